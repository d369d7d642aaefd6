// Runs vok.exe (env VOK_BIN) as a child process with empty standard input
// and its output captured; kept apart from the engine's headers, whose
// names clash with the system's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs vok.exe with args in cwd ("" : the current folder); VOK_PASSWORD is
// set only when password is given.
RunResult RunVok(const std::vector<std::string>& args, const char* password = nullptr, const std::string& cwd = "");

// The bytes of a file named in UTF-8 (empty when it cannot be read).
std::vector<uint8_t> ReadFileByUtf8Name(const std::string& path);
