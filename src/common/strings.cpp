// Byte-string and UTF-16 string helpers, and the text formatter.
#include "common/error.h"
#include "common/memory.h"

// On a null allocation it calls ReportMemoryError, the fatal memory error described in memory.h;
// otherwise the block is returned.
void* MemAllocOrDie(size_t size) {
    void* block = MemAlloc(size);
    if (block == nullptr) ReportMemoryError();
    return block;
}

namespace {

template <typename C>
size_t Len(const C* s) {
    size_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

template <typename C>
C* Copy(C* dst, const C* src) {
    C* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

// Unlike CopyBounded, a src of n or more characters leaves dst unterminated: src "abc" with n 2
// writes only 'a' and 'b'. A shorter src stops after copying its terminator and leaves the rest of
// dst untouched.
template <typename C>
C* CopyN(C* dst, const C* src, size_t n) {
    for (size_t i = 0; i < n; i++) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
    return dst;
}

// Copies only while room remains for a terminator: "hello" with dstSize 4 gives "hel", dstSize 1
// gives "" and dstSize 0 writes nothing.
template <typename C>
C* CopyBounded(C* dst, const C* src, size_t dstSize) {
    if (dstSize == 0) return dst;
    size_t i = 0;
    for (; i + 1 < dstSize && src[i] != 0; i++) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// The scan for the end of dst is capped at dstSize, so an unterminated buffer is never read past
// its size. The copy then gets only the room left: dst "ab" in 5 bytes plus "xyz" gives "abxy".
template <typename C>
C* AppendBounded(C* dst, const C* src, size_t dstSize) {
    size_t used = 0;
    while (used < dstSize && dst[used] != 0) used++;
    if (used >= dstSize) return dst;  // not terminated: leave it alone
    CopyBounded(dst + used, src, dstSize - used);
    return dst;
}

// The match is tested before the terminator, so searching for 0 returns a pointer to the
// terminator rather than null.
template <typename C>
const C* FindChar(const C* s, C c) {
    for (;; s++) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

// Remembers each match and returns the last one seen when the terminator is reached; with c 0 that
// is the terminator itself.
template <typename C>
const C* FindLastChar(const C* s, C c) {
    const C* found = nullptr;
    for (;; s++) {
        if (*s == c) found = s;
        if (*s == 0) return found;
    }
}

// U is the unsigned type of the unit, so units above 0x7F sort after ASCII. The loop ends at the
// first difference, at a terminator shared by both strings, or after n units; n 0 gives 0.
template <typename U, typename C>
int CompareN(const C* a, const C* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        U x = static_cast<U>(a[i]);
        U y = static_cast<U>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

// Works in unsigned 32-bit arithmetic so that overflow wraps instead of being undefined:
// "4294967297" gives 1 and "-2147483648" gives INT32_MIN. A sign without digits, or no digits at
// all, gives 0.
template <typename C>
int32_t ToInt(const C* s) {
    while (*s == ' ' || *s == '\t') s++;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    uint32_t value = 0;
    while (*s >= '0' && *s <= '9') value = value * 10u + static_cast<uint32_t>(*s++ - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

}  // namespace

size_t StrLen(const char* s) { return Len(s); }
char* StrCopy(char* dst, const char* src) { return Copy(dst, src); }
char* StrCopyN(char* dst, const char* src, size_t n) { return CopyN(dst, src, n); }
char* StrCopyBounded(char* dst, const char* src, size_t dstSize) { return CopyBounded(dst, src, dstSize); }
char* StrAppend(char* dst, const char* src) {
    Copy(dst + Len(dst), src);
    return dst;
}
char* StrAppendBounded(char* dst, const char* src, size_t dstSize) { return AppendBounded(dst, src, dstSize); }
const char* StrFindChar(const char* s, int c) { return FindChar(s, static_cast<char>(c)); }
char* StrFindChar(char* s, int c) { return const_cast<char*>(FindChar<char>(s, static_cast<char>(c))); }
const char* StrFindLastChar(const char* s, int c) { return FindLastChar(s, static_cast<char>(c)); }
char* StrFindLastChar(char* s, int c) { return const_cast<char*>(FindLastChar<char>(s, static_cast<char>(c))); }
// SIZE_MAX serves as no bound: the comparison then ends only at a difference or a shared
// terminator.
int StrCompare(const char* a, const char* b) { return CompareN<uint8_t>(a, b, SIZE_MAX); }
int StrCompareN(const char* a, const char* b, size_t n) { return CompareN<uint8_t>(a, b, n); }
int32_t StrToInt(const char* s) { return ToInt(s); }

size_t WStrLen(const WideChar* s) { return Len(s); }
WideChar* WStrCopy(WideChar* dst, const WideChar* src) { return Copy(dst, src); }
WideChar* WStrCopyN(WideChar* dst, const WideChar* src, size_t n) { return CopyN(dst, src, n); }
WideChar* WStrCopyBounded(WideChar* dst, const WideChar* src, size_t dstSize) {
    return CopyBounded(dst, src, dstSize);
}
WideChar* WStrAppend(WideChar* dst, const WideChar* src) {
    Copy(dst + Len(dst), src);
    return dst;
}
WideChar* WStrAppendBounded(WideChar* dst, const WideChar* src, size_t dstSize) {
    return AppendBounded(dst, src, dstSize);
}
const WideChar* WStrFindChar(const WideChar* s, WideChar c) { return FindChar(s, c); }
WideChar* WStrFindChar(WideChar* s, WideChar c) { return const_cast<WideChar*>(FindChar<WideChar>(s, c)); }
const WideChar* WStrFindLastChar(const WideChar* s, WideChar c) { return FindLastChar(s, c); }
WideChar* WStrFindLastChar(WideChar* s, WideChar c) {
    return const_cast<WideChar*>(FindLastChar<WideChar>(s, c));
}
int WStrCompare(const WideChar* a, const WideChar* b) { return CompareN<uint16_t>(a, b, SIZE_MAX); }
int WStrCompareN(const WideChar* a, const WideChar* b, size_t n) { return CompareN<uint16_t>(a, b, n); }
int32_t WStrToInt(const WideChar* s) { return ToInt(s); }

// --- formatter --------------------------------------------------------------

namespace {

// Writes only while one byte stays free for the terminator and drops the rest, so used counts the
// bytes actually written and never exceeds size - 1.
struct Out {
    char* buf;
    size_t size;
    size_t used;
    void Put(char c) {
        if (used + 1 < size) buf[used++] = c;
    }
};

// fill is taken from the full length before a leading '-' is moved ahead of the zeros, so "-42" in
// width 6 with pad '0' comes out as "-00042", six characters.
void PutPadded(Out& out, const char* text, size_t len, int width, bool left, char pad) {
    size_t fill = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
    if (!left) {
        // Zero padding goes after a sign.
        if (pad == '0' && len > 0 && text[0] == '-') {
            out.Put('-');
            text++;
            len--;
        }
        for (size_t i = 0; i < fill; i++) out.Put(pad);
    }
    for (size_t i = 0; i < len; i++) out.Put(text[i]);
    if (left)
        for (size_t i = 0; i < fill; i++) out.Put(' ');
}

// Produces the digits least significant first and then reverses them. 24 bytes hold the 20 decimal
// digits of the largest 64-bit value, and a zero value still gives the single digit "0".
size_t Digits(char* tmp, uint64_t v, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[24];
    size_t n = 0;
    do {
        rev[n++] = digits[v % base];
        v /= base;
    } while (v != 0);
    for (size_t i = 0; i < n; i++) tmp[i] = rev[n - 1 - i];
    return n;
}

}  // namespace

int FormatTextV(char* buffer, size_t outSize, const char* format, va_list args) {
    // Without room even for a terminator, nothing is written, not even the terminator.
    if (outSize == 0) return 0;
    Out out{buffer, outSize, 0};
    const char* f = format ? format : "";
    while (*f != 0) {
        if (*f != '%') {
            out.Put(*f++);
            continue;
        }
        f++;
        bool left = false;
        char pad = ' ';
        // Flags may repeat in any order. With '-' the padding is always spaces, because the
        // numeric cases pass ' ' when left is set and PutPadded fills the right side with spaces.
        for (;; f++) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                pad = '0';
            else
                break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        // 'l' and 'h' are consumed and ignored, so those values are read as 32-bit; only ll and
        // I64 select 64-bit arguments.
        bool wide64 = false;
        if (f[0] == 'l' && f[1] == 'l') {
            wide64 = true;
            f += 2;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            wide64 = true;
            f += 3;
        } else if (*f == 'l' || *f == 'h') {
            f++;
        }
        char tmp[32];
        char conv = *f;
        // A '%' at the very end, possibly after flags or a width, ends formatting without output.
        if (conv == 0) break;
        f++;
        switch (conv) {
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                size_t len = 0;
                while (s[len] != 0 && (precision < 0 || len < static_cast<size_t>(precision))) len++;
                PutPadded(out, s, len, width, left, ' ');
                break;
            }
            case 'S': {
                const WideChar* s = va_arg(args, const WideChar*);
                if (s == nullptr) {
                    PutPadded(out, "(null)", 6, width, left, ' ');
                    break;
                }
                size_t len = 0;
                while (s[len] != 0 && (precision < 0 || len < static_cast<size_t>(precision))) len++;
                // Padded by hand rather than through PutPadded because each unit is narrowed as it
                // is written; zero padding does not apply here.
                size_t fill = width > 0 && static_cast<size_t>(width) > len ? width - len : 0;
                if (!left)
                    for (size_t i = 0; i < fill; i++) out.Put(' ');
                for (size_t i = 0; i < len; i++) out.Put(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
                if (left)
                    for (size_t i = 0; i < fill; i++) out.Put(' ');
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                PutPadded(out, &c, 1, width, left, ' ');
                break;
            }
            case 'd':
            case 'i': {
                // The 32-bit argument is sign-extended to 64 bits, so one path handles both sizes.
                int64_t v = wide64 ? va_arg(args, int64_t) : va_arg(args, int32_t);
                size_t n = 0;
                // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN,
                // whose negation as a signed value would overflow.
                uint64_t mag = static_cast<uint64_t>(v);
                if (v < 0) {
                    tmp[n++] = '-';
                    mag = 0 - mag;
                }
                n += Digits(tmp + n, mag, 10, false);
                PutPadded(out, tmp, n, width, left, left ? ' ' : pad);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint64_t v = wide64 ? va_arg(args, uint64_t) : va_arg(args, uint32_t);
                size_t n = Digits(tmp, v, conv == 'u' ? 10 : 16, conv == 'X');
                PutPadded(out, tmp, n, width, left, left ? ' ' : pad);
                break;
            }
            case '%':
                out.Put('%');
                break;
            default:
                // Unknown conversion: shown as it stands.
                out.Put('%');
                out.Put(conv);
                break;
        }
    }
    // used is at most outSize - 1, so the terminator always fits.
    buffer[out.used] = 0;
    return static_cast<int>(out.used);
}

int FormatText(char* out, size_t outSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatTextV(out, outSize, format, args);
    va_end(args);
    return n;
}
