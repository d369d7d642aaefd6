// The terminal on POSIX systems: isatty, termios for input without echo,
// and standard output as descriptor 1.
#include "cli/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/run_state.h"

bool InteractiveTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool ProgressTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool ReadTerminalLine(const char* prompt, char* line, size_t capacity, bool hideInput) {
    // The echo goes off before the prompt appears, so that nothing typed in
    // answer to it is shown; type-ahead is kept.
    termios saved{};
    bool restore = false;
    if (hideInput && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        restore = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    // Byte by byte straight from the descriptor, so that no copy of the line
    // stays in a stream buffer (the line may be a password). An interrupted
    // read (Ctrl-C) ends the input. A signal that comes just before the read
    // starts interrupts nothing, so the wait wakes now and then to see
    // whether the run was stopped meanwhile.
    size_t n = 0;
    bool got = false;
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 200);
        if (ready == 0) {
            if (!RunIsNormal()) break;
            continue;
        }
        if (ready < 0) break;
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) break;
        got = true;
        if (c == '\n') break;
        if (n + 1 < capacity) line[n++] = c;
    }
    if (restore) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (n > 0 && line[n - 1] == '\r') n--;
    if (capacity > 0) line[n] = 0;
    if (!got) std::fputs("\n", stderr);
    return got;
}

const char kShownSeparator = '/';

StandardOutput::StandardOutput() {
    handle = STDOUT_FILENO;
    std::strcpy(narrowName, "standard output");
}

StandardOutput::~StandardOutput() {
    // Standard output stays open for the rest of the process.
    handle = kInvalidOsHandle;
}
