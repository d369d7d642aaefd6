/*
 * Windows backends of the process services: the tick from GetTickCount, the thread's last error,
 * process exit, stderr diagnostics and the process heap for engine memory.
 */
#include <windows.h>

#include <cstdio>

#include "common/memory.h"
#include "platform/system.h"

uint32_t TickCount() { return GetTickCount(); }

uint32_t LastSystemError() { return GetLastError(); }

void SetLastSystemError(uint32_t value) { SetLastError(value); }

void EndProcess(int32_t exitCode) {
    fflush(stdout);
    fflush(stderr);
    ExitProcess(static_cast<UINT>(exitCode));
}

void WriteDiagnosticLine(const char* text) {
    fputs(text, stderr);
    fputc('\n', stderr);
}

// All engine memory comes from the process heap.
void* MemAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

// A null block is a fresh allocation, as with realloc, and a size of 0 still yields a one-byte
// block.
void* MemRealloc(void* block, size_t size) {
    if (block == nullptr) return MemAlloc(size);
    return HeapReAlloc(GetProcessHeap(), 0, block, size ? size : 1);
}

void MemFree(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
