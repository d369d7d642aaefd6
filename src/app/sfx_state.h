// The process-wide state of one self-extractor run, from entry to exit.
// Window handles are kept as opaque pointers so that the run logic (script
// passes, exit codes) builds and is tested without the window system. What
// the dialogs, prompts and the log share with the run is the DialogState.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/switches.h"
#include "common/run_state.h"  // GetRunState / SetRunState, watched by the engine
#include "common/types.h"
#include "ui/dialog_state.h"

struct SfxState {
    char commandTail[1024];        // module arguments from the first blank or slash
    int32_t silentMode;            // 0 normal, 1 hidden, 2+ visible and starting by itself
    bool silentFromCommandLine;    // silentMode came from the -s switch
    char modulePath[1024];         // the module's own executable file
    WideChar wideModulePath[1024]; // the same in UTF-16 on the NT family, else empty
    void* icon;                    // icon 100 (HICON) or null
    void* bitmap;                  // bitmap 101 (HBITMAP) or null
    bool extracting;               // Install is between the destination and pass 6
    bool finished;                 // Install has become Close
    bool fatalStop;                // the run ends after a fatal error
    bool tempMode;                 // extract into a temporary folder
    bool tempDeclined;             // the temporary-mode question was answered No
    bool savePath;                 // remember the destination in the registry
    char* comment;                 // archive comment, zero-terminated, or null
    int32_t commentLength;         // its length in bytes
    char* scriptText;              // collected by Text
    char* licenseText;             // collected by License
    char scriptPath[1024];         // destination given by Path
    RunSwitches switches;          // -d and -pf of the command-line tail
};

// The one state of the process.
SfxState& Sfx();
// Back to the initial (all zero) state, releasing the heap texts; the
// dialog state too.
void ResetSfxState();

// The wide name when there is one, else null.
inline const WideChar* WideOrNull(const WideChar* name) {
    return name[0] ? name : nullptr;
}

// The process exit code at the normal end of a run: a run the user stopped
// (run state not Normal) ends as a user break (255) when it would otherwise
// end with success or with the warning the extraction gives when nothing was
// handled; every other code stands.
int32_t FinalExitCode(int32_t exitCode, bool stoppedByUser);

// Message id of the box that tells how a run with logged errors ended;
// `passwordRejected`: the password was found wrong and not asked again.
int OutcomeMessageId(int32_t exitCode, bool passwordRejected = false);

// Takes the command-line tail and the silent switch from the process command
// line (Part of start-up). `tail` holds `tailSize` bytes.
void ParseCommandLine(const char* commandLine, char* tail, size_t tailSize, int32_t* silentMode,
                      bool* silentFromCommandLine);
