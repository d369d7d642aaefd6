// A fatal-exit hook that unwinds instead of ending the process, for the
// command-line tool and the tests (code built with exceptions only; the
// module never includes this header).
//
//   SetFatalExitHook(ThrowFatalExitSignal);
//   try { ... } catch (const FatalExitSignal& s) { /* s.code */ }
#pragma once
#include "common/error.h"

[[noreturn]] inline void ThrowFatalExitSignal(int32_t exitCode) {
    RunFatalCleanup();
    throw FatalExitSignal{exitCode};
}

// Installs ThrowFatalExitSignal for the lifetime of the object and puts the
// previous hook back afterwards.
class ScopedThrowingFatalExit {
public:
    ScopedThrowingFatalExit() : previous(SetFatalExitHook(ThrowFatalExitSignal)) {}
    ~ScopedThrowingFatalExit() { SetFatalExitHook(previous); }
    ScopedThrowingFatalExit(const ScopedThrowingFatalExit&) = delete;
    ScopedThrowingFatalExit& operator=(const ScopedThrowingFatalExit&) = delete;

private:
    FatalExitHook previous;
};
