// Checks shared by the name and path fuzz targets: a relative local name
// must never reach outside the folder it is joined to, nor name a device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <cstdio>

#include "platform/charset.h"

// Ends the run with the failed check's line, so that a finding says which
// property broke.
#define FUZZ_FAIL()                                                   \
    do {                                                              \
        fprintf(stderr, "check failed at %s:%d\n", __FILE__, __LINE__); \
        abort();                                                      \
    } while (0)

namespace fuzzcheck {

template <typename C>
bool IsSep(C c) {
    return c == '\\' || c == '/';
}

template <typename C>
C Up(C c) {
    return c >= 'a' && c <= 'z' ? static_cast<C>(c - 32) : c;
}

// The part before the first dot or colon, without trailing blanks, is one
// of the reserved device names.
template <typename C>
bool NamesDevice(const C* part, size_t len) {
    size_t n = 0;
    while (n < len && part[n] != '.' && part[n] != ':') n++;
    while (n > 0 && part[n - 1] == ' ') n--;
    char word[8];
    if (n < 3 || n > 7) return false;
    for (size_t i = 0; i < n; i++) {
        C c = Up(part[i]);
        if (static_cast<uint32_t>(c) > 0x7F && !(n == 4 && i == 3)) return false;
        word[i] = static_cast<char>(c);
    }
    word[n] = 0;
    static const char* const kThree[] = {"CON", "PRN", "AUX", "NUL"};
    if (n == 3) {
        for (const char* w : kThree)
            if (word[0] == w[0] && word[1] == w[1] && word[2] == w[2]) return true;
        return false;
    }
    if (n == 4) {
        uint32_t d = static_cast<uint32_t>(part[3]) & (sizeof(C) == 1 ? 0xFFu : 0xFFFFu);
        bool digit = (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
        bool com = word[0] == 'C' && word[1] == 'O' && word[2] == 'M';
        bool lpt = word[0] == 'L' && word[1] == 'P' && word[2] == 'T';
        return digit && (com || lpt);
    }
    auto same = [&](const char* w) {
        for (size_t i = 0; i < n; i++)
            if (word[i] != w[i]) return false;
        return w[n] == 0;
    };
    return same("CONIN$") || same("CONOUT$");
}

// Aborts when a local name is absolute, has a drive or stream prefix, holds
// a parent reference anywhere but as its very last component, or (unless
// devices is false) has a component that names a device; or when it is not
// terminated in time.
template <typename C>
void CheckLocal(const C* name, size_t capacity, bool devices = true) {
    size_t len = 0;
    while (len < capacity && name[len] != 0) len++;
    if (len >= capacity) FUZZ_FAIL();  // not terminated inside the buffer
    if (len == 0) return;
    if (IsSep(name[0])) FUZZ_FAIL();
    if (len >= 2 && name[1] == ':') FUZZ_FAIL();
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && !IsSep(name[i])) continue;
        size_t partLen = i - start;
        bool parent = partLen == 2 && name[start] == '.' && name[start + 1] == '.';
        if (parent && (start == 0 || i != len)) FUZZ_FAIL();
        if (devices && partLen > 0 && NamesDevice(name + start, partLen)) FUZZ_FAIL();
        start = i + 1;
    }
}

// Installs a double-byte lead-byte table when asked (so that the stepping
// code runs), else the system's.
inline void ChooseCodePage(bool doubleByte) {
    if (!doubleByte) {
        InitLeadByteTable();
        return;
    }
    uint8_t lead[256] = {};
    for (int b = 0x81; b <= 0xFE; b++) lead[b] = 1;
    SetLeadByteTable(lead, true);
}

}  // namespace fuzzcheck
