// Shared by the archive fuzz targets: the input is handed to the reader as a
// file (the reader works on files), the fatal exit unwinds instead of ending
// the process, and the front end answers with a fixed password and never
// offers another volume.
//
// The file is an anonymous in-memory file, made once per process and
// rewritten for every input. It stands in for standard input, so the reader
// opens it by the name /dev/stdin: a name without digits, so that the
// next-volume names derived from it never point at another file, and nothing
// is written to disk or left behind when the run ends, however it ends.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/ui_callbacks.h"

namespace fuzzsupport {

class FuzzUi : public UiCallbacks {
public:
    bool givePassword = false;
    bool AskPassword(const char*, char* password) override {
        if (!givePassword) {
            password[0] = 0;
            return false;
        }
        strcpy(password, "fuzz");
        return true;
    }
    bool AskNextVolume(char*) override { return false; }
};

// The name under which the reader opens the input. Made on the first call:
// an in-memory file takes the place of standard input (which no target
// reads). The target's name is kept for callers that pass it.
inline const std::string& InputPath(const char*) {
    static std::string path;
    if (path.empty()) {
        int fd = memfd_create("vokfuzz-input", MFD_CLOEXEC);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
            perror("vokfuzz: in-memory input file");
            abort();
        }
        if (fd != STDIN_FILENO)
            close(fd);
        path = "/dev/stdin";
    }
    return path;
}

// Replaces the in-memory file's contents with the input. The reader opens the
// file afresh for every input, with a position of its own.
inline bool WriteInput(const std::string&, const uint8_t* data, size_t size) {
    if (ftruncate(STDIN_FILENO, 0) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(STDIN_FILENO, data + done, size - done, off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

inline void DropLine(const char*) {}

// Installs the hooks once for the whole fuzzing run.
inline void InstallHooks(FuzzUi& ui) {
    static bool done = false;
    if (done) return;
    done = true;
    SetFatalExitHook(ThrowFatalExitSignal);
    SetErrorLineSink(DropLine);
    SetUi(&ui);
}

}  // namespace fuzzsupport
