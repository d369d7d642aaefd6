// Character sets through the system's code pages.
#include <windows.h>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/win32/wide.h"

void InitLeadByteTable() {
    uint8_t lead[256];
    for (int i = 0; i < 256; i++) lead[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) ? 1 : 0;
    CPINFO info;
    bool multiByte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
    SetLeadByteTable(lead, multiByte);
}

uint32_t AnsiCodePage() { return GetACP(); }
uint32_t OemCodePage() { return GetOEMCP(); }

bool AnsiToWide(const char* src, WideChar* dst, size_t capacity) {
    if (capacity == 0) return false;
    int n = MultiByteToWideChar(CP_ACP, 0, src, -1, W(dst), static_cast<int>(capacity));
    if (n == 0) {
        dst[capacity - 1] = 0;
        return false;
    }
    return true;
}

namespace {

// Characters the code page cannot show become its default character, never
// a look-alike (a look-alike could be a separator or a dot). Systems that
// do not know the flag convert without it.
int WideToCodePage(UINT codePage, const WideChar* src, int srcLen, char* dst, int capacity) {
    int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, W(src), srcLen, dst, capacity, nullptr, nullptr);
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS)
        n = WideCharToMultiByte(codePage, 0, W(src), srcLen, dst, capacity, nullptr, nullptr);
    return n;
}

// Converts between two byte code pages through UTF-16; the result is never
// longer than the source (cut when it would be).
void Recode(UINT from, UINT to, const char* src, char* dst) {
    WideChar wide[kPathCapacity * 2];
    size_t len = StrLen(src);
    if (len == 0) {
        dst[0] = 0;
        return;
    }
    char out[kPathCapacity * 2];
    int units = len < kPathCapacity * 2 ? MultiByteToWideChar(from, 0, src, static_cast<int>(len), W(wide),
                                                              static_cast<int>(kPathCapacity * 2))
                                        : 0;
    int n = units > 0 ? WideToCodePage(to, wide, units, out, static_cast<int>(sizeof(out))) : 0;
    if (n <= 0) {
        // Too long for the buffers: a plain byte copy is the best left.
        if (dst != src) StrCopy(dst, src);
        return;
    }
    size_t keep = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    for (size_t i = 0; i < keep; i++) dst[i] = out[i];
    dst[keep] = 0;
}

}  // namespace

bool WideToAnsi(const WideChar* src, char* dst, size_t capacity) {
    if (capacity == 0) return false;
    int n = WideToCodePage(CP_ACP, src, -1, dst, static_cast<int>(capacity));
    if (n == 0) {
        dst[capacity - 1] = 0;
        return false;
    }
    return true;
}

void OemToAnsi(const char* src, char* dst) { Recode(CP_OEMCP, CP_ACP, src, dst); }

void ReplaceUnmappableOemChars(char*) {}

void AnsiToOem(const char* src, char* dst) { Recode(CP_ACP, CP_OEMCP, src, dst); }

uint8_t UpperAnsiChar(uint8_t c) {
    // The single-character form of CharUpperA: the character in the low word.
    return static_cast<uint8_t>(reinterpret_cast<UINT_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(c)))));
}

WideChar UpperWideChar(WideChar c) {
    // The single-character form of CharUpperW: the character in the low word.
    return static_cast<WideChar>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

int CompareNoCase(const char* a, const char* b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    // Never look past a terminator: each length is at most the string's own.
    size_t la = 0, lb = 0;
    while (la < n && a[la] != 0) la++;
    while (lb < n && b[lb] != 0) lb++;
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, static_cast<int>(la), b,
                          static_cast<int>(lb)) -
           2;
}
