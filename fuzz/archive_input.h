// Shared by the archive fuzz targets: the input is written to a file of its
// own (the reader works on files), the fatal exit unwinds instead of ending
// the process, and the front end answers with a fixed password and never
// offers another volume.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// A file name without digits, so that the next-volume names derived from it
// never point at another process's input.
inline const std::string& InputPath(const char* target) {
    static std::string path;
    if (path.empty()) {
        std::string tag;
        for (unsigned v = (unsigned)getpid(); v; v /= 10) tag += (char)('a' + v % 10);
        path = std::string("/tmp/vokfuzz-") + target + "-" + tag + ".vok";
    }
    return path;
}

inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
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
