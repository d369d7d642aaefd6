// Heap memory and the byte-string / UTF-16 string helpers.
//
// All dynamic memory of the engine comes from here (the process heap on
// Windows). Freeing null does nothing.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// Null on failure.
void* MemAlloc(size_t size);
// For memory the engine must have: a failure is the fatal memory error
// (ReportMemoryError, exit code 8); never returns null.
void* MemAllocOrDie(size_t size);
// Null on failure, the old block then stays valid. MemRealloc(null, n) is
// MemAlloc(n).
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);

// --- byte strings (zero-terminated) ---------------------------------------
size_t StrLen(const char* s);
// Copies src with its terminator; returns dst.
char* StrCopy(char* dst, const char* src);
// Copies at most n characters: stops after copying the terminator, adds none
// when src is longer than n (the classic bounded copy). Returns dst.
char* StrCopyN(char* dst, const char* src, size_t n);
// Copies at most dstSize - 1 bytes and always terminates (dstSize > 0).
// Returns dst.
char* StrCopyBounded(char* dst, const char* src, size_t dstSize);
// Appends src; returns dst.
char* StrAppend(char* dst, const char* src);
// Appends as much of src as fits into a buffer of dstSize bytes (always
// terminated). Returns dst.
char* StrAppendBounded(char* dst, const char* src, size_t dstSize);
// First / last byte equal to c (c may be 0: the terminator), or null. No
// multi-byte stepping: see FindCharMb in platform/charset.h for that.
const char* StrFindChar(const char* s, int c);
char* StrFindChar(char* s, int c);
const char* StrFindLastChar(const char* s, int c);
char* StrFindLastChar(char* s, int c);
// Byte-wise comparison: <0, 0, >0 (bytes compared as unsigned).
int StrCompare(const char* a, const char* b);
int StrCompareN(const char* a, const char* b, size_t n);
// Decimal parse: optional blanks, optional sign, digits; stops at the first
// other character. Wraps like a 32-bit signed integer on overflow.
int32_t StrToInt(const char* s);

// --- UTF-16 strings (zero-terminated, one unit at a time) -----------------
size_t WStrLen(const WideChar* s);
WideChar* WStrCopy(WideChar* dst, const WideChar* src);
WideChar* WStrCopyN(WideChar* dst, const WideChar* src, size_t n);
WideChar* WStrCopyBounded(WideChar* dst, const WideChar* src, size_t dstSize);
WideChar* WStrAppend(WideChar* dst, const WideChar* src);
WideChar* WStrAppendBounded(WideChar* dst, const WideChar* src, size_t dstSize);
const WideChar* WStrFindChar(const WideChar* s, WideChar c);
WideChar* WStrFindChar(WideChar* s, WideChar c);
const WideChar* WStrFindLastChar(const WideChar* s, WideChar c);
WideChar* WStrFindLastChar(WideChar* s, WideChar c);
int WStrCompare(const WideChar* a, const WideChar* b);
int WStrCompareN(const WideChar* a, const WideChar* b, size_t n);
int32_t WStrToInt(const WideChar* s);

// --- formatting -------------------------------------------------------------
// A small printf for the system's texts, the same on every platform:
// %s (byte string; null prints "(null)"), %S (UTF-16 string, units above
// 0x7F become '?'), %c, %d, %i, %u, %x, %X, %%; flags '-' and '0', a width,
// a precision for %s; length prefixes l (ignored, 32-bit), ll and I64 (64-bit).
// Writes at most outSize - 1 bytes and always terminates (outSize > 0);
// returns the number of bytes written (without the terminator).
int FormatText(char* out, size_t outSize, const char* format, ...);
int FormatTextV(char* out, size_t outSize, const char* format, va_list args);
