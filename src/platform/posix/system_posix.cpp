/*
 * POSIX backends of the process services: a millisecond tick from the monotonic clock, errno as
 * the system error, process exit, stderr diagnostics and the C heap.
 */
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "common/memory.h"

uint32_t TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from an arbitrary start, cut to 32 bits, so the value wraps about every 49.7
    // days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

void SetLastSystemError(uint32_t value) { errno = static_cast<int>(value); }

void EndProcess(int32_t exitCode) {
    fflush(stdout);
    fflush(stderr);
    // _exit skips atexit handlers and stdio flushing, hence the flushes above. Only the low 8 bits
    // of the code reach the parent.
    _exit(exitCode & 0xFF);
}

void WriteDiagnosticLine(const char* text) {
    fputs(text, stderr);
    fputc('\n', stderr);
}

// The engine's heap is the C heap here.
void* MemAlloc(size_t size) { return malloc(size ? size : 1); }

void* MemRealloc(void* block, size_t size) { return realloc(block, size ? size : 1); }

void MemFree(void* block) { free(block); }
