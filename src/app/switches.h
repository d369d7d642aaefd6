// The switches of unattended runs in the module's command-line tail, besides
// the silent switch:
//   -d PATH    extract into PATH, over the script's destination
//   -pf FILE   the password: the first line of FILE (a password itself never
//              goes on the command line)
// Each begins with '-' or '/' (any case) at the start of the tail or after a
// blank, outside double quotes; the value follows after blanks, in double
// quotes when it holds blanks. The tail keeps them: Setup receives them too.
#pragma once
#include <cstddef>

struct RunSwitches {
    char destination[1024];   // -d, or empty
    char passwordFile[1024];  // -pf, or empty
};

// Reads the switches from the tail; the first of each kind counts.
void ParseRunSwitches(const char* tail, RunSwitches* switches);

// The first line of `text` (`length` bytes; up to CR, LF, a zero byte or the
// end), without a leading UTF-8 byte-order mark, into `out` (outSize bytes,
// cut to fit, always terminated).
void FirstLine(const char* text, size_t length, char* out, size_t outSize);

// The password from the first line of a file, into `password` (size bytes).
// False (and an empty password) when the file cannot be read.
bool ReadPasswordFile(const char* path, char* password, size_t size);
