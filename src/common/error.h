// The error reporter: the exit code being built, error lines for the message
// log, and the one fatal exit of the process.
//
// Exit codes: 0 success, 1 warning, 2 fatal error (read, positioning, close),
// 3 damaged data (CRC), 5 write error, 6 archive cannot be opened, 8 not
// enough memory, 9 file or folder cannot be created, 255 user break.
#pragma once
#include <cstdarg>
#include <cstdint>

enum ExitCode : int32_t {
    kExitSuccess = 0,
    kExitWarning = 1,
    kExitFatal = 2,
    kExitCrc = 3,
    kExitWrite = 5,
    kExitOpen = 6,
    kExitMemory = 8,
    kExitCreate = 9,
    kExitUserBreak = 255,
};

struct ErrorState {
    int32_t exitCode;    // the exit code being built
    int32_t errorCount;  // number of MergeExitCode calls
};

// The process-wide error state.
ErrorState& Errors();
// Back to (0, 0); done when the comment is read and when extraction starts.
void ResetErrorState();

// Codes 1 and 255 are stored only when exitCode is 0; code 2 only when
// exitCode is 0 or 1; every other code always replaces exitCode. errorCount
// grows by one in every case.
void MergeExitCode(int32_t code);

// Writes an error line to the message log. Nothing happens when the run
// state is not Normal or the format is empty (""). A null format writes no
// text but still counts one error line (the sink receives null). The format
// takes %s %d %u %x %X %c %% with optional '-', '0', width, precision and
// the l / ll / I64 length prefixes (see FormatTextV); the text is cut at
// 4095 bytes. The system's last-error value is kept across the call.
// The context (usually a file or archive name) is informational only.
void ReportError(const char* context, const char* format, ...);
void ReportErrorV(const char* context, const char* format, va_list args);

// Receives every error line; text is null for an error without text. The
// front end appends it to the message log; the default writes it to stderr.
using ErrorLineSink = void (*)(const char* text);
// Installs a sink (null restores the default); returns the previous one.
ErrorLineSink SetErrorLineSink(ErrorLineSink sink);

// Ends the run: MergeExitCode(code), then the fatal-exit hook with the
// merged exit code. The hook never returns to the caller:
//  - The default hook (the module) runs the fatal clean-up (which closes
//    every open file and deletes files still being created), runs the dialog-wait hook so
//    that the user can read the log, and ends the process with the merged
//    exit code.
//  - The command-line tool and tests install a hook that closes the files
//    and throws FatalExitSignal (see common/fatal_signal.h, usable only
//    where exceptions are enabled) or exits the process cleanly. Engine code
//    owns its buffers through destructors so that such an unwinding leaks
//    nothing.
// If an installed hook returns anyway, the default ending follows. A fatal
// exit that happens while another one is running ends the process at once.
[[noreturn]] void FatalExit(int32_t code);

// Writes message 107 "Not enough memory" as an error line, then FatalExit(8).
[[noreturn]] void ReportMemoryError();

// Called with the merged exit code; must not return (see FatalExit).
using FatalExitHook = void (*)(int32_t exitCode);
// Installs a hook (null restores the default); returns the previous one.
FatalExitHook SetFatalExitHook(FatalExitHook hook);
// The default ending: the fatal clean-up, the dialog-wait hook, process exit.
[[noreturn]] void DefaultFatalExit(int32_t exitCode);

// The clean-up every fatal ending runs first. The platform layer registers
// the closing of every open file (deleting those still being created) when
// the first file enters its table of open files; the shared code knows no
// files itself. Returns the previous clean-up (null when none).
using FatalCleanup = bool (*)();
FatalCleanup SetFatalCleanup(FatalCleanup cleanup);
// Runs the registered clean-up; nothing when none is registered.
void RunFatalCleanup();

// Front-end hook run by the default fatal exit after the files are closed:
// shows the dialog with its Close button and returns when the user has
// closed it. Without a hook nothing is waited for.
using DialogWaitHook = void (*)();
DialogWaitHook SetDialogWaitHook(DialogWaitHook hook);

// The exception type a throwing fatal-exit hook uses (tests, vok tool).
struct FatalExitSignal {
    int32_t code;  // the merged exit code
};
