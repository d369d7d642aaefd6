// Terminal helpers of the vok tool: whether a terminal is there, reading a
// line (optionally without echo) into a fixed buffer, a one-line progress
// bar, standard output as a file for entry data, and the separator shown in
// names. The system-specific parts live in terminal.posix.cpp and
// terminal.win32.cpp; the build takes the one of its system.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

// The separator between folder names in the names vok shows: '/' on POSIX,
// '\' on Windows, as the system's own tools show paths.
extern const char kShownSeparator;

// Standard output as a FileHandle, so that the engine can write entry data
// there with its error policy (a failed write ends the run with exit code
// 5). The handle is never closed by this object.
class StandardOutput : public FileHandle {
public:
    StandardOutput();
    ~StandardOutput() override;
};

// True when standard input and standard error are both terminals, so that a
// question can be asked (on standard error) and its answer read.
bool InteractiveTerminal();

// True when standard output is a terminal (the progress bar goes there).
bool ProgressTerminal();

// Writes prompt to standard error and reads one line from standard input
// into line (capacity bytes, always terminated; the line end is dropped and
// a longer line is cut, its rest read and discarded). With hideInput the
// terminal's echo is off while the line is typed. False at the end of input.
bool ReadTerminalLine(const char* prompt, char* line, size_t capacity, bool hideInput);

// Percentage for a progress display: both values shifted down by 8 bits when
// done exceeds 1,000,000; 0 for a zero total; 100 when done exceeds total.
int ProgressPercent(uint64_t total, uint64_t done);

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Clear(); }
    void Update(uint64_t total, uint64_t done);
    // Removes the bar from the line so that a log line can be written.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    int lastPercent_ = -1;
};
