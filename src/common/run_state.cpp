/*
 * Holds the process-wide run state and the throttled check PumpIfDue, which measures time from its
 * first call with the installed tick source or the platform tick count and, once 100 ms have
 * passed, ends the run or pumps.
 */
#include "common/run_state.h"

#include "common/error.h"
#include "common/process.h"

namespace {

RunState runState = RunState::Normal;
PumpHook pumpHook = nullptr;
TickSource tickSource = nullptr;
bool timerStarted = false;
uint32_t firstTick = 0;

constexpr uint32_t kQuietPeriodMs = 100;

}  // namespace

RunState GetRunState() { return runState; }
void SetRunState(RunState state) { runState = state; }

PumpHook SetPumpHook(PumpHook hook) {
    PumpHook previous = pumpHook;
    pumpHook = hook;
    return previous;
}

TickSource SetTickSource(TickSource source) {
    // Never hands back null, so passing the result to a later call restores exactly what was in
    // effect.
    TickSource previous = tickSource ? tickSource : TickCount;
    tickSource = source;
    return previous;
}

void ResetPumpTimer() { timerStarted = false; }

void PumpIfDue() {
    uint32_t now = tickSource ? tickSource() : TickCount();
    if (!timerStarted) {
        timerStarted = true;
        firstTick = now;
    }
    // Unsigned difference: correct across the wrap of the tick counter.
    if (now - firstTick < kQuietPeriodMs) return;
    if (runState != RunState::Normal) FatalExit(kExitUserBreak);
    if (pumpHook != nullptr) pumpHook();
}
