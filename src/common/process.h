// Small process-level services of the operating system that the shared code
// (error reporting, the fatal exit, the pump timer) relies on. They are
// declared here, below every other layer, and defined by each platform
// backend (platform/posix/system_posix.cpp, platform/win32/system_win32.cpp);
// platform/system.h offers them to the rest of the program.
#pragma once
#include <cstdint>

// Milliseconds since some fixed point; wraps around after 2^32 ms.
uint32_t TickCount();

// The calling thread's last system error value (GetLastError / errno).
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);

// Ends the process at once with the exit code (ExitProcess / _exit after
// flushing the standard streams).
[[noreturn]] void EndProcess(int32_t exitCode);

// Writes one line of text to the process's diagnostic output (stderr), if
// it has one.
void WriteDiagnosticLine(const char* text);
