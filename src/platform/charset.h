// Text in three encodings: the ANSI code page (single-byte strings that may
// hold double-byte characters), the OEM code page (names stored in
// archives) and UTF-16.
//
// Windows uses the process's code pages. The POSIX backend has built-in
// tables: code page 1252 as ANSI and 437 as OEM, both single-byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// The system headers define these two names as macros for their own
// conversion functions; ours take their place wherever this header is seen.
#ifdef OemToAnsi
#undef OemToAnsi
#endif
#ifdef AnsiToOem
#undef AnsiToOem
#endif

// Builds the lead-byte table of the ANSI code page; the first step of
// start-up, before any text is handled. Calling it again rebuilds it.
void InitLeadByteTable();

// Replaces the lead-byte table: leadBytes holds 256 flags (non-zero: a lead
// byte). multiByte says whether NextChar steps over double-byte characters.
// For tests that need a double-byte code page; InitLeadByteTable restores
// the system's table.
void SetLeadByteTable(const uint8_t leadBytes[256], bool multiByte);

// The ANSI code page has characters of more than one byte.
bool IsMultiByteCodePage();
// The byte is a lead byte of the ANSI code page (whatever multiByte says).
bool IsLeadByte(uint8_t c);

// Code page numbers in use (1252 and 437 on POSIX).
uint32_t AnsiCodePage();
uint32_t OemCodePage();

// ANSI → UTF-16 of the whole string with its terminator; capacity is in
// units. False when it does not fit or cannot be converted.
bool AnsiToWide(const char* src, WideChar* dst, size_t capacity);
// UTF-16 → ANSI; characters the code page cannot show become '?' (no
// look-alike substitution). False when it does not fit.
bool WideToAnsi(const WideChar* src, char* dst, size_t capacity);

// OEM → ANSI and back, byte for byte; src and dst may be the same buffer.
// Characters the target cannot show become '?'.
void OemToAnsi(const char* src, char* dst);
void AnsiToOem(const char* src, char* dst);
// For names made into file names: each byte of an OEM name that has no
// character in the ANSI code page becomes '_' (where OemToAnsi would give
// '?', a valid file name character on POSIX); ASCII stays. On Windows the
// name is left as it is: characters the file system refuses are replaced
// when the file is made.
void ReplaceUnmappableOemChars(char* oemName);
// OemToAnsi into one process-wide buffer of kPathCapacity bytes (the source
// is cut to fit); valid until the next call of this form.
const char* OemToAnsi(const char* src);

// The next character of an ANSI string: two bytes on when the code page is
// multi-byte and the byte is a lead byte (but never past a terminator),
// else one.
const char* NextChar(const char* p);
char* NextChar(char* p);
// The first / last byte equal to c that starts a character (double-byte
// characters are stepped over whole), or null.
const char* FindCharMb(const char* s, int c);
char* FindCharMb(char* s, int c);
const char* FindLastCharMb(const char* s, int c);
char* FindLastCharMb(char* s, int c);

// Case-insensitive comparison of ANSI strings: 0 when equal, <0 when a
// sorts before b, >0 after.
int CompareNoCase(const char* a, const char* b);
// The same over at most n bytes of each.
int CompareNoCaseN(const char* a, const char* b, size_t n);

// Upper-case of one ANSI byte (single-character CharUpper).
uint8_t UpperAnsiChar(uint8_t c);
// Upper-case of one UTF-16 unit, as the system's CharUpperW gives it on
// Windows; on POSIX from built-in tables (Latin, Greek, Cyrillic,
// Armenian, the fullwidth forms; other characters are unchanged).
WideChar UpperWideChar(WideChar c);
// Upper-case of one OEM byte: to ANSI, upper-cased, back to OEM.
uint8_t UpperOemChar(uint8_t c);

// Every character lies between 32 and 127 inclusive.
bool IsPlainAscii(const char* s);
bool IsPlainAscii(const WideChar* s);

// UTF-16 ↔ UTF-8 (used for names on POSIX file systems). Unpaired
// surrogates and malformed UTF-8 become U+FFFD. capacity counts bytes or
// units including the terminator; false when the result does not fit (the
// output is then terminated but cut).
bool WideToUtf8(const WideChar* src, char* dst, size_t capacity);
bool Utf8ToWide(const char* src, WideChar* dst, size_t capacity);

// The UTF-8 sequence at p (not at its terminator): its code point and how
// many bytes it takes. False for a stray byte, a sequence cut short (length
// then covers the lead byte and the continuation bytes that are there), an
// overlong form, a surrogate or a value above U+10FFFF.
bool DecodeUtf8(const uint8_t* p, uint32_t* codePoint, size_t* length);
