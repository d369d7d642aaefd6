// The parts of the character handling that are the same on every backend:
// the lead-byte table, stepping through ANSI strings, UTF-8.
#include "platform/charset.h"

#include "common/memory.h"

namespace {

// One flag per byte value. As a zero-initialised namespace-scope array, no byte counts as a lead
// byte until a table is set.
uint8_t leadTable[256];
// Gates only the double-byte stepping of NextChar; IsLeadByte reads the table whatever this says.
bool multiByteCodePage = false;
// Shared by every call of the one-argument OemToAnsi, so each call overwrites the text the
// previous one returned.
char oemToAnsiBuffer[kPathCapacity];

}  // namespace

void SetLeadByteTable(const uint8_t leadBytes[256], bool multiByte) {
    // Flags are copied and reduced to 0 or 1, so the caller's array need not outlive the call.
    for (int i = 0; i < 256; i++) leadTable[i] = leadBytes[i] ? 1 : 0;
    multiByteCodePage = multiByte;
}

bool IsMultiByteCodePage() { return multiByteCodePage; }

bool IsLeadByte(uint8_t c) { return leadTable[c] != 0; }

const char* NextChar(const char* p) {
    // The p[1] check keeps a lead byte just before the terminator from stepping past it: in
    // "A\x81" with 0x81 a lead byte, stepping from the 0x81 lands on the terminator, not after it.
    if (multiByteCodePage && leadTable[static_cast<uint8_t>(*p)] && p[1] != 0) return p + 2;
    return p + 1;
}

char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }

const char* FindCharMb(const char* s, int c) {
    char ch = static_cast<char>(c);
    // The match is tested before the terminator, so c == 0 returns the terminator itself. Trail
    // bytes are stepped over, never compared, so a trail byte equal to '\\' is not found.
    for (const char* p = s;; p = NextChar(p)) {
        if (*p == ch) return p;
        if (*p == 0) return nullptr;
    }
}

char* FindCharMb(char* s, int c) { return const_cast<char*>(FindCharMb(static_cast<const char*>(s), c)); }

const char* FindLastCharMb(const char* s, int c) {
    char ch = static_cast<char>(c);
    const char* found = nullptr;
    // The whole string is always walked, keeping the latest match; c == 0 again yields the
    // terminator.
    for (const char* p = s;; p = NextChar(p)) {
        if (*p == ch) found = p;
        if (*p == 0) return found;
    }
}

char* FindLastCharMb(char* s, int c) {
    return const_cast<char*>(FindLastCharMb(static_cast<const char*>(s), c));
}

const char* OemToAnsi(const char* src) {
    // The source is cut to the buffer first, then converted in place.
    StrCopyBounded(oemToAnsiBuffer, src, sizeof(oemToAnsiBuffer));
    OemToAnsi(oemToAnsiBuffer, oemToAnsiBuffer);
    return oemToAnsiBuffer;
}

uint8_t UpperOemChar(uint8_t c) {
    // The terminator is kept as it is, since the conversions below work on strings and would read
    // 0 as the end.
    if (c == 0) return 0;
    // Case is mapped in the ANSI code page, so the byte goes there as a one-character string and
    // is converted back after upper-casing.
    char one[2] = {static_cast<char>(c), 0};
    OemToAnsi(one, one);
    one[0] = static_cast<char>(UpperAnsiChar(static_cast<uint8_t>(one[0])));
    AnsiToOem(one, one);
    return static_cast<uint8_t>(one[0]);
}

bool IsPlainAscii(const char* s) {
    for (; *s != 0; s++) {
        uint8_t c = static_cast<uint8_t>(*s);
        // 127 still counts as plain; control bytes below 32 and every byte above 127 do not.
        if (c < 32 || c > 127) return false;
    }
    return true;
}

bool IsPlainAscii(const WideChar* s) {
    for (; *s != 0; s++)
        if (*s < 32 || *s > 127) return false;
    return true;
}

bool WideToUtf8(const WideChar* src, char* dst, size_t capacity) {
    if (capacity == 0) return false;
    size_t used = 0;
    for (size_t i = 0; src[i] != 0; i++) {
        uint32_t cp = src[i];
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. Reading src[i + 1] stays within the string, since src[i] is
        // non-zero.
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired surrogate of either kind becomes U+FFFD, encoded in three bytes.
            cp = 0xFFFD;
        }
        char bytes[4];
        size_t n;
        if (cp < 0x80) {
            bytes[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        // The +1 keeps room for the terminator. On overflow the output ends after the last whole
        // character, never inside a sequence.
        if (used + n + 1 > capacity) {
            dst[used] = 0;
            return false;
        }
        for (size_t k = 0; k < n; k++) dst[used++] = bytes[k];
    }
    dst[used] = 0;
    return true;
}

bool DecodeUtf8(const uint8_t* p, uint32_t* codePoint, size_t* length) {
    uint32_t cp;
    size_t len;
    const uint8_t b = *p;
    // 0xC0 and 0xC1 are refused as leads because they only start overlong two-byte forms; leads
    // above 0xF4 could only give values above U+10FFFF.
    if (b < 0x80) {
        cp = b;
        len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        cp = b & 0x1F;
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        cp = b & 0x0F;
        len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        cp = b & 0x07;
        len = 4;
    } else {
        *length = 1;  // a stray byte
        return false;
    }
    size_t k = 1;
    for (; k < len; k++) {
        // Any byte that is not a continuation ends the loop, the terminator included, so a
        // sequence is never read past the string's end.
        if ((p[k] & 0xC0) != 0x80) break;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (k < len) {
        *length = k;  // cut sequence: what was valid of it
        return false;
    }
    *length = len;
    *codePoint = cp;
    // E0 80 80 decodes to 0 in three bytes and is refused as overlong; F4 90 80 80 gives 0x110000
    // and is refused as out of range.
    return !((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
             (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)));  // overlong, surrogate, out of range
}

bool Utf8ToWide(const char* src, WideChar* dst, size_t capacity) {
    if (capacity == 0) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(src);
    size_t used = 0;
    while (*p != 0) {
        uint32_t cp;
        size_t len;
        // A bad sequence still advances by at least one byte, so the loop always progresses.
        if (!DecodeUtf8(p, &cp, &len)) cp = 0xFFFD;
        p += len;
        size_t units = cp >= 0x10000 ? 2 : 1;
        if (used + units + 1 > capacity) {
            dst[used] = 0;
            return false;
        }
        if (units == 2) {
            // U+1F600 becomes 0xF600, then D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            cp -= 0x10000;
            dst[used++] = static_cast<WideChar>(0xD800 + (cp >> 10));
            dst[used++] = static_cast<WideChar>(0xDC00 + (cp & 0x3FF));
        } else {
            dst[used++] = static_cast<WideChar>(cp);
        }
    }
    dst[used] = 0;
    return true;
}
