// What the start dialog, the prompts and the message log share with the run
// sequence: the windows, the answers given for all later files, the
// password and the count of logged errors. Window handles are kept as
// opaque pointers so that the run logic builds and is tested without the
// window system.
#pragma once
#include <cstdint>

struct DialogState {
    void* instance;       // module instance (HINSTANCE)
    void* mainDialog;     // the start dialog (HWND) while it exists; owner of every prompt
    bool overwriteAll;    // replace later files without asking
    bool skipAll;         // keep later existing files without asking
    uint32_t loggedErrors;  // error lines in the log plus failed destinations
    bool logActive;       // the text area shows the log instead of the start text
    char password[128];   // entered once (or given by -pf) for all encrypted items
    bool unattended;      // silent mode 1: nobody answers; questions end the run
    uint32_t passwordRetries;  // times the password was found wrong and asked again
    bool passwordRejected;     // found wrong and not asked again
    const char* unreadPasswordFile;  // the -pf file when it could not be read, else null
};

// The one dialog state of the process.
DialogState& Dialogs();
// Back to the initial (all zero) state; the password is overwritten.
void ResetDialogState();
