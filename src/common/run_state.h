// The run state the engine watches and its periodic check.
#pragma once
#include <cstdint>

enum class RunState : int32_t {
    Normal = 0,     // nothing has stopped the run
    Cancelled = 1,  // the user cancelled or declined
    Closing = 2,    // the dialog is ending
};

// The process-wide run state (Normal at start). Any value other than Normal
// tells the engine to stop at its next check.
RunState GetRunState();
void SetRunState(RunState state);
inline bool RunIsNormal() { return GetRunState() == RunState::Normal; }

// The engine's periodic check, called after every packed read and unpacked
// write and every 128 blocks of a block search. The first call records the
// tick count; later calls within 100 ms of that first time return at once
// (the time is never renewed). After that every call ends the run through
// FatalExit(255) when the run state is not Normal, and otherwise runs the
// pump hook (the front end's PumpOneMessage: dispatch at most one waiting
// window message).
void PumpIfDue();

using PumpHook = void (*)();
// Installs the pump hook (null: nothing is pumped); returns the previous one.
PumpHook SetPumpHook(PumpHook hook);

// Millisecond tick source (the platform's tick count by default); tests may
// install their own clock. Null restores the default.
using TickSource = uint32_t (*)();
TickSource SetTickSource(TickSource source);

// Forgets the recorded first time, so that the next PumpIfDue starts anew.
void ResetPumpTimer();
