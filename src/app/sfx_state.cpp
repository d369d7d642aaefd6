/*
 * Keeps the single SfxState of the process and the window-free rules of a run: the final exit
 * code, the outcome message and the parsing of the command line. ResetSfxState frees the three
 * heap texts before zeroing the state, because the memset would otherwise lose those pointers and
 * leak them.
 */
#include "app/sfx_state.h"

#include <cstring>

#include "common/memory.h"

namespace {
SfxState g_state;
}

SfxState& Sfx() {
    return g_state;
}

void ResetSfxState() {
    MemFree(g_state.comment);
    MemFree(g_state.scriptText);
    MemFree(g_state.licenseText);
    std::memset(&g_state, 0, sizeof(g_state));
    ResetDialogState();
}

// Example: (0, true) and (1, true) give 255; (2, true) stays 2; (0, false) stays 0.
int32_t FinalExitCode(int32_t exitCode, bool stoppedByUser) {
    if (stoppedByUser && (exitCode == 0 || exitCode == 1))
        return 255;
    return exitCode;
}

// Code 3 with a rejected password is checked first, so it takes the password message instead of
// the damaged-files one.
int OutcomeMessageId(int32_t exitCode, bool passwordRejected) {
    if (exitCode == 3 && passwordRejected)
        return 137;  // a wrong password, not damaged files
    if (exitCode == 9)
        return 131;  // files could not be created
    if (exitCode == 3)
        return 132;  // damaged installation files
    return 127;      // errors, see the log
}

// The tail starts at the first blank or '/' after the program name and includes that character.
// For a quoted name, scanning starts at its closing quote; without one, the tail stays empty.
void ParseCommandLine(const char* commandLine, char* tail, size_t tailSize, int32_t* silentMode,
                      bool* silentFromCommandLine) {
    tail[0] = 0;
    const char* start = commandLine;
    if (*start == '"') {
        // A quoted program name: the arguments begin after its closing quote.
        start = std::strchr(start + 1, '"');
        if (!start)
            return;
    }
    while (*start && *start != ' ' && *start != '/')
        ++start;
    if (!*start)
        return;
    size_t n = std::strlen(start);
    if (n > tailSize - 1)
        n = tailSize - 1;
    std::memcpy(tail, start, n);
    tail[n] = 0;

    bool metNonBlank = false;
    int quotes = 0;
    for (size_t i = 0; tail[i]; ++i) {
        char c = tail[i];
        if (c != ' ')
            metNonBlank = true;
        if (c == '"')
            ++quotes;
        if (quotes & 1)
            continue;  // inside double quotes
        // '-' opens a switch only at the start or after a blank, while '/' opens one anywhere.
        // "-s" or "/S" must be followed by a blank or the end. Example: " -S -d" matches, "/sx"
        // does not, and a quoted "/s" is skipped.
        bool opener = (c == '-' && (i == 0 || tail[i - 1] == ' ')) || c == '/';
        if (opener && (tail[i + 1] == 's' || tail[i + 1] == 'S') &&
            (tail[i + 2] == 0 || tail[i + 2] == ' ')) {
            *silentMode = 1;
            *silentFromCommandLine = true;
            break;
        }
    }
    // A tail made only of blanks is cleared.
    if (!metNonBlank)
        tail[0] = 0;
}
