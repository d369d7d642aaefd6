/*
 * Keeps the exit code and error count for the whole process, plus four installable hooks: the line
 * sink, the fatal-exit hook, the fatal clean-up and the dialog wait. ReportError formats a line
 * and passes it to the sink. FatalExit merges the code, runs the hook, and falls back to
 * DefaultFatalExit, which runs the clean-up, then the dialog wait, then ends the process.
 * fatalDepth stops a fatal exit from re-entering itself.
 */
#include "common/error.h"

#include "common/memory.h"
#include "common/messages.h"
#include "common/process.h"
#include "common/run_state.h"

namespace {

ErrorState errorState = {0, 0};
ErrorLineSink lineSink = nullptr;
FatalExitHook fatalHook = nullptr;
FatalCleanup fatalCleanup = nullptr;
DialogWaitHook dialogWait = nullptr;
int fatalDepth = 0;

void DefaultSink(const char* text) {
    if (text != nullptr) WriteDiagnosticLine(text);
}

}  // namespace

ErrorState& Errors() { return errorState; }

void ResetErrorState() {
    errorState.exitCode = 0;
    errorState.errorCount = 0;
}

void MergeExitCode(int32_t code) {
    switch (code) {
        case kExitWarning:
        case kExitUserBreak:
            if (errorState.exitCode == 0) errorState.exitCode = code;
            break;
        case kExitFatal:
            // A fatal code outranks a warning but not a stored damaged-data or write code: 1 then
            // 2 gives 2, while 3 then 2 stays 3.
            if (errorState.exitCode == 0 || errorState.exitCode == kExitWarning) errorState.exitCode = code;
            break;
        default:
            errorState.exitCode = code;
            break;
    }
    errorState.errorCount++;
}

void ReportErrorV(const char* context, const char* format, va_list args) {
    (void)context;
    if (!RunIsNormal()) return;
    if (format != nullptr && format[0] == 0) return;
    ErrorLineSink sink = lineSink ? lineSink : DefaultSink;
    // The value is read before formatting and the sink run, since they may change it, and it is
    // restored only when it was nonzero.
    uint32_t lastError = LastSystemError();
    if (format == nullptr) {
        sink(nullptr);
    } else {
        char text[4096];
        FormatTextV(text, sizeof(text), format, args);
        sink(text);
    }
    if (lastError != 0) SetLastSystemError(lastError);
}

void ReportError(const char* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportErrorV(context, format, args);
    va_end(args);
}

ErrorLineSink SetErrorLineSink(ErrorLineSink sink) {
    // The setter returns DefaultSink rather than null, so passing the result back restores the
    // same behaviour; the clean-up and dialog-wait setters return null when none was set.
    ErrorLineSink previous = lineSink ? lineSink : DefaultSink;
    lineSink = sink;
    return previous;
}

FatalExitHook SetFatalExitHook(FatalExitHook hook) {
    FatalExitHook previous = fatalHook ? fatalHook : DefaultFatalExit;
    fatalHook = hook;
    return previous;
}

DialogWaitHook SetDialogWaitHook(DialogWaitHook hook) {
    DialogWaitHook previous = dialogWait;
    dialogWait = hook;
    return previous;
}

FatalCleanup SetFatalCleanup(FatalCleanup cleanup) {
    FatalCleanup previous = fatalCleanup;
    fatalCleanup = cleanup;
    return previous;
}

void RunFatalCleanup() {
    if (fatalCleanup != nullptr) fatalCleanup();
}

void DefaultFatalExit(int32_t exitCode) {
    RunFatalCleanup();
    if (dialogWait != nullptr) dialogWait();
    EndProcess(exitCode);
}

void FatalExit(int32_t code) {
    MergeExitCode(code);
    // A nested call ends the process with the merged code, skipping the clean-up and the dialog
    // wait.
    if (fatalDepth > 0) {
        // A fatal error inside the fatal exit itself (for example while the
        // dialog waits): nothing sensible is left to do but to end.
        EndProcess(errorState.exitCode);
    }
    fatalDepth++;
    FatalExitHook hook = fatalHook ? fatalHook : DefaultFatalExit;
    // The guard lowers the depth when a hook throws FatalExitSignal, so the next FatalExit after
    // the catch runs its hook again instead of ending at once.
    struct DepthGuard {
        ~DepthGuard() { fatalDepth--; }
    } guard;
    hook(errorState.exitCode);
    // The hook came back: end the default way.
    DefaultFatalExit(errorState.exitCode);
}

void ReportMemoryError() {
    ReportError(nullptr, LoadMessage(MSG_NOT_ENOUGH_MEMORY));
    FatalExit(kExitMemory);
}
