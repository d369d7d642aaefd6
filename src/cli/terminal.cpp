// The terminal helpers every system shares: the progress figure and bar.
#include "cli/terminal.h"

#include <cstdio>
#include <cstring>

// Example: a total of 4,000,000 with 2,000,000 done shifts to 15625 and 7812, giving 781200 /
// 15625 = 49.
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
    // The line is redrawn only when the percentage changes, on the first call or after a Clear.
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
    // 48 spaces cover the 47 characters Update writes; setting lastPercent_ to -1 forces the next
    // Update to redraw.
    std::fprintf(stdout, "\r%*s\r", 48, "");
    std::fflush(stdout);
    shown_ = false;
    lastPercent_ = -1;
}
