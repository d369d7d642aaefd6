#include "cli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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
    // read (Ctrl-C) ends the input.
    size_t n = 0;
    bool got = false;
    for (;;) {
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

int ProgressPercent(uint64_t total, uint64_t done) {
    if (done > 1000000) {
        done >>= 8;
        total >>= 8;
    }
    if (total == 0) return 0;
    if (done > total) return 100;
    return static_cast<int>(done * 100 / total);
}

void ProgressBar::Update(uint64_t total, uint64_t done) {
    if (!enabled_) return;
    int percent = ProgressPercent(total, done);
    if (percent == lastPercent_ && shown_) return;
    lastPercent_ = percent;
    const int width = 40;
    int filled = percent * width / 100;
    char bar[width + 1];
    std::memset(bar, '#', static_cast<size_t>(filled));
    std::memset(bar + filled, '.', static_cast<size_t>(width - filled));
    bar[width] = 0;
    std::fprintf(stdout, "\r[%s] %3d%%", bar, percent);
    std::fflush(stdout);
    shown_ = true;
}

void ProgressBar::Clear() {
    if (!enabled_ || !shown_) return;
    std::fprintf(stdout, "\r%*s\r", 48, "");
    std::fflush(stdout);
    shown_ = false;
    lastPercent_ = -1;
}
