// The terminal on Windows: the console's handles, input without echo read
// as UTF-16 and handed on as UTF-8, and standard output as a file handle.
#include "cli/terminal.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "crypto/secure_zero.h"

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

const char kShownSeparator = '\\';

bool InteractiveTerminal() { return IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE); }

bool ProgressTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool ReadTerminalLine(const char* prompt, char* line, size_t capacity, bool hideInput) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool console = GetConsoleMode(in, &saved) != 0;
    bool restore = false;
    if (hideInput && console) restore = SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    // One character at a time, so that nothing of the line (it may be a
    // password) stays in a buffer of the runtime.
    wchar_t typed[1024];
    size_t n = 0;
    bool got = false;
    for (;;) {
        wchar_t c = 0;
        DWORD read = 0;
        BOOL ok = console ? ReadConsoleW(in, &c, 1, &read, nullptr) : ReadFile(in, &c, 1, &read, nullptr);
        if (!ok || read != 1) break;
        if (!console) c &= 0xFF;  // a byte from a pipe
        got = true;
        if (c == L'\n') break;
        if (n + 1 < sizeof(typed) / sizeof(typed[0])) typed[n++] = c;
    }
    if (restore) {
        SetConsoleMode(in, saved);
        std::fputs("\n", stderr);
    }
    if (n > 0 && typed[n - 1] == L'\r') n--;
    if (capacity > 0) {
        int bytes = n == 0 ? 0
                           : WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(n), line,
                                                 static_cast<int>(capacity - 1), nullptr, nullptr);
        line[bytes > 0 ? bytes : 0] = 0;
    }
    SecureZero(typed, sizeof(typed));
    if (!got) std::fputs("\n", stderr);
    return got;
}

StandardOutput::StandardOutput() {
    handle = reinterpret_cast<OsHandle>(GetStdHandle(STD_OUTPUT_HANDLE));
    std::strcpy(narrowName, "standard output");
}

StandardOutput::~StandardOutput() {
    // Standard output stays open for the rest of the process.
    handle = kInvalidOsHandle;
}
