// Built-in code pages: 1252 as the ANSI and 437 as the OEM code page, both
// single-byte. Bytes below 0x80 are ASCII in both.
#include "platform/charset.h"

#include "common/memory.h"

namespace {

// Code page 1252, bytes 0x80..0x9F (0xA0..0xFF equal their code points). The
// five unassigned bytes map to the C1 controls of the same value.
const uint16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code page 437, bytes 0x80..0xFF.
const uint16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 and from 0xA0 up keep their own value as the unit; only 0x80..0x9F go through
// kAnsiHigh, indexed from 0 (byte 0x85 reads entry 5).
WideChar AnsiUnit(uint8_t b) {
    if (b < 0x80 || b >= 0xA0) return b;
    return kAnsiHigh[b - 0x80];
}

// Every byte from 0x80 up goes through kOemHigh.
WideChar OemUnit(uint8_t b) { return b < 0x80 ? b : kOemHigh[b - 0x80]; }

// The byte of a unit in the code page, or 0 when it has none.
uint8_t AnsiByte(WideChar u) {
    // Inverse of AnsiUnit: the same-value ranges return at once, and every other unit (0x80..0x9F
    // and anything above 0xFF) is searched in kAnsiHigh.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<uint8_t>(u);
    for (int i = 0; i < 32; i++)
        if (kAnsiHigh[i] == u) return static_cast<uint8_t>(0x80 + i);
    return 0;
}

uint8_t OemByte(WideChar u) {
    // Only ASCII returns at once; every other unit is searched in all 128 entries, so it has a
    // byte only when kOemHigh holds it.
    if (u < 0x80) return static_cast<uint8_t>(u);
    for (int i = 0; i < 128; i++)
        if (kOemHigh[i] == u) return static_cast<uint8_t>(0x80 + i);
    return 0;
}

}  // namespace

// Both built-in code pages are single-byte, so the table handed over is zero in all 256 entries.
void InitLeadByteTable() {
    static const uint8_t none[256] = {};
    SetLeadByteTable(none, false);
}

uint32_t AnsiCodePage() { return 1252; }
uint32_t OemCodePage() { return 437; }

// One unit per byte, through AnsiUnit. On overflow dst is still terminated and holds the first
// capacity-1 units: with capacity 4, "abcd" leaves "abc" and returns false.
bool AnsiToWide(const char* src, WideChar* dst, size_t capacity) {
    if (capacity == 0) return false;
    size_t i = 0;
    for (; src[i] != 0; i++) {
        if (i + 1 >= capacity) {
            dst[i] = 0;
            return false;
        }
        dst[i] = AnsiUnit(static_cast<uint8_t>(src[i]));
    }
    dst[i] = 0;
    return true;
}

// Same truncation rule as AnsiToWide; i counts the units read and used counts the bytes written.
bool WideToAnsi(const WideChar* src, char* dst, size_t capacity) {
    if (capacity == 0) return false;
    size_t used = 0;
    for (size_t i = 0; src[i] != 0; i++) {
        if (used + 1 >= capacity) {
            dst[used] = 0;
            return false;
        }
        WideChar u = src[i];
        // A surrogate pair is one character: one default character for it.
        if (u >= 0xD800 && u <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) i++;
        // For a pair, u stays the high surrogate, which AnsiByte never maps, so the pair yields
        // one '?'. A lone surrogate also yields '?'.
        uint8_t b = AnsiByte(u);
        dst[used++] = b ? static_cast<char>(b) : '?';
    }
    dst[used] = 0;
    return true;
}

// There is no capacity parameter: dst gets one byte per source byte plus the terminator, so it
// needs strlen(src)+1 bytes. Each byte goes OEM → unit → ANSI, and '?' stands in for an unmappable
// one.
void OemToAnsi(const char* src, char* dst) {
    size_t i = 0;
    for (; src[i] != 0; i++) {
        uint8_t b = AnsiByte(OemUnit(static_cast<uint8_t>(src[i])));
        dst[i] = b ? static_cast<char>(b) : '?';
    }
    dst[i] = 0;
}

// Works in place and keeps the length: '_' goes exactly where OemToAnsi would write '?'.
void ReplaceUnmappableOemChars(char* oemName) {
    for (char* p = oemName; *p != 0; p++)
        if (AnsiByte(OemUnit(static_cast<uint8_t>(*p))) == 0) *p = '_';
}

// The reverse route of OemToAnsi, with the same sizing rule.
void AnsiToOem(const char* src, char* dst) {
    size_t i = 0;
    for (; src[i] != 0; i++) {
        uint8_t b = OemByte(AnsiUnit(static_cast<uint8_t>(src[i])));
        dst[i] = b ? static_cast<char>(b) : '?';
    }
    dst[i] = 0;
}

// a-z and the 0xE0..0xFE block (0xF7 excepted) move down by 32, e.g. 0xE9 → 0xC9. Four more bytes
// map through the switch; all others are returned unchanged.
uint8_t UpperAnsiChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9E: return 0x8E;
        case 0xFF: return 0x9F;
        default: return c;
    }
}

WideChar UpperWideChar(WideChar w) {
    const uint32_t c = w;
    // Pairs whose upper case is the even (or the odd) one of the two.
    auto evenUpper = [](uint32_t x) { return static_cast<WideChar>(x & ~1u); };
    auto oddUpper = [](uint32_t x) { return static_cast<WideChar>((x & 1u) ? x : x - 1); };
    // Units in no listed range keep their value. evenUpper fits pairs that start at an even unit
    // (0x101 → 0x100); oddUpper fits pairs that start at an odd one (0x13A → 0x139, while 0x139
    // stays).
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WideChar>(c - 32) : w;
    if (c < 0x100) {
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WideChar>(c - 32);
        if (c == 0xFF) return 0x178;
        if (c == 0xB5) return 0x39C;
        return w;
    }
    // Tested before the 0x100..0x137 range, where evenUpper would turn it into 0x130.
    if (c == 0x131) return 'I';
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return evenUpper(c);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return oddUpper(c);
    if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : static_cast<WideChar>(c - 0x20);
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<WideChar>(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<WideChar>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F) return static_cast<WideChar>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<WideChar>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return evenUpper(c);
    if (c >= 0x4C1 && c <= 0x4CE) return oddUpper(c);
    if (c == 0x4CF) return 0x4C0;
    if (c >= 0x561 && c <= 0x586) return static_cast<WideChar>(c - 0x30);
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return evenUpper(c);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WideChar>(c - 0x20);
    return w;
}

// Compares upper-cased unsigned bytes. The loop stops early only at a terminator both strings
// share, so a shorter string sorts first: "ab" against "abc" gives -1.
int CompareNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint8_t x = UpperAnsiChar(static_cast<uint8_t>(a[i]));
        uint8_t y = UpperAnsiChar(static_cast<uint8_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

int CompareNoCase(const char* a, const char* b) { return CompareNoCaseN(a, b, SIZE_MAX); }
