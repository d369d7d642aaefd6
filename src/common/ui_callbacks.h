// The only front-end operations the engine calls. The front end installs
// its implementation with SetUi; tests and the command-line tool install
// their own. Without one, a silent implementation answers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// Answers of AskReplace.
enum ReplaceAnswer : char {
    kReplaceNone = 0,      // the prompt ended without an answer: ask again
    kReplaceYes = 'Y',     // replace the existing file
    kReplaceNo = 'N',      // keep the existing file (skip this entry)
    kReplaceRename = 'R',  // extract under the new name now in the name buffer
    kReplaceCancel = 'C',  // stop the run (the caller ends it with exit code 255)
};

// Buffer sizes of the callbacks.
constexpr size_t kReplaceNameSize = 1024;  // AskReplace / AskNextVolume name buffer
constexpr size_t kPasswordSize = 128;      // AskPassword output

class UiCallbacks {
public:
    virtual ~UiCallbacks();

    // Appends a finished text as a plain log line (for example "Extracting
    // from %s" already formatted with the volume name).
    virtual void OnArchiveLine(const char* text);

    // Logs "Extracting %s" (or "Skipping %s" when skipping) with the name and
    // dispatches one window message. False when the run state is not Normal:
    // the driver then stops.
    virtual bool OnFileStart(const char* name, bool skipping);

    // The entry about to be started (not one only decoded to keep a solid
    // stream in step) by its names as stored: the single-byte name and its
    // wide form (null when it has none). Called before OnFileStart, so that
    // a front end can tell which of its masks took entries whose names its
    // code page cannot show. The default does nothing.
    virtual void OnEntrySelected(const char* name, const WideChar* wideName);

    // Packed bytes in total and done so far; moves the progress bar and
    // dispatches one window message.
    virtual void OnProgress(uint64_t total, uint64_t done);

    // Asks what to do with an existing output file. name is a buffer of
    // kReplaceNameSize bytes holding the output name; for kReplaceRename it
    // holds the new name afterwards. dosTime is the archived file's
    // modification time (date in the high 16 bits), size its unpacked size.
    // Answers for all later files (the script's or the prompt's "all"
    // buttons) are honoured by the implementation. An implementation that
    // answers kReplaceYes has already cleared the existing file's attributes.
    virtual ReplaceAnswer AskReplace(char* name, uint32_t dosTime, uint64_t size);

    // The expected volume name in a buffer of kReplaceNameSize bytes; true
    // with a (possibly edited) name to try, false to give up.
    virtual bool AskNextVolume(char* name);

    // Fills password (kPasswordSize bytes) for the named item; true when the
    // password is not empty. Asked once per run by the front end.
    virtual bool AskPassword(const char* name, char* password);

    // A check showed the password to be wrong for the named item: the CRC of
    // an encrypted header, or of an encrypted entry's data. Called before
    // the failure is reported. True: the run stops here and the failure is
    // not reported (the caller asks for the password again and runs anew);
    // false, the default: it is reported as always.
    virtual bool RetryPassword(const char* name);
};

// The default: logs nothing, keeps existing files (kReplaceNo), gives up on
// a missing volume, has no password; OnFileStart returns whether the run
// state is Normal.
class SilentUi : public UiCallbacks {};

// The current implementation (the silent one until SetUi is called).
UiCallbacks& Ui();
// Installs ui (null restores the silent one); returns the previous one
// (never null). The object must outlive its installation.
UiCallbacks* SetUi(UiCallbacks* ui);
