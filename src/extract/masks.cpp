// Include masks: folder-aware mask matching and the wildcard matcher.
#include "extract/masks.h"

#include <type_traits>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

// The matcher reads two forms of text: ANSI bytes (names as the code page
// has them, compared as the platform compares them) and code points (the
// wide forms, a surrogate pair taken as one character, so that '?' stands
// for one character and not for half of one).
using CodePoint = uint32_t;

inline uint32_t Folded(char c) { return UpperAnsiChar((uint8_t)c); }
inline uint32_t Folded(CodePoint c) { return c <= 0xFFFF ? UpperWideChar((WideChar)c) : c; }

inline size_t Length(const char* s) { return StrLen(s); }
size_t Length(const CodePoint* s) {
    size_t n = 0;
    while (s[n] != 0) n++;
    return n;
}

inline bool Wild(const char* s) { return HasWildcards(s, nullptr); }
bool Wild(const CodePoint* s) {
    for (; *s != 0; s++)
        if (*s == '*' || *s == '?') return true;
    return false;
}

inline bool SameNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }
inline bool SameNoCaseN(const char* a, const char* b, size_t n) { return CompareNoCaseN(a, b, n) == 0; }
// The first n characters of each (fewer when a string ends before) are
// equal, case folded.
bool SameNoCaseN(const CodePoint* a, const CodePoint* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (Folded(a[i]) != Folded(b[i])) return false;
        if (a[i] == 0) break;
    }
    return true;
}
bool SameNoCase(const CodePoint* a, const CodePoint* b) { return SameNoCaseN(a, b, SIZE_MAX); }

inline const char* NamePart(const char* path) { return PointToName(path); }
// Just after the last separator; with none, after a drive prefix "X:".
const CodePoint* NamePart(const CodePoint* path) {
    const CodePoint* name = nullptr;
    for (const CodePoint* p = path; *p != 0; p++)
        if (IsPathSeparator((int)*p)) name = p + 1;
    if (name != nullptr) return name;
    if (path[0] != 0 && path[1] == ':') return path + 2;
    return path;
}

// The text before NamePart(path) into out (kPathCapacity characters).
inline void FolderPart(const char* path, char* out) { GetPathPart(path, out); }
void FolderPart(const CodePoint* path, CodePoint* out) {
    size_t len = (size_t)(NamePart(path) - path);
    if (len >= kPathCapacity) len = kPathCapacity - 1;
    for (size_t i = 0; i < len; i++) out[i] = path[i];
    out[len] = 0;
}

template <typename C>
bool IsTempFileName(const C* name) {
    for (size_t i = 0; kTempFilePrefix[i] != 0; i++)
        if (Folded(name[i]) != Folded((C)kTempFilePrefix[i])) return false;
    return true;
}

// UTF-16 into code points (kPathCapacity of them, the last a terminator;
// a longer text is cut, which no name or mask of the engine is).
void ToCodePoints(const WideChar* s, CodePoint* out) {
    size_t n = 0;
    for (size_t i = 0; s[i] != 0 && n < kPathCapacity - 1; i++) {
        CodePoint c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (CodePoint)(s[i + 1] - 0xDC00);
            i++;
        }
        out[n++] = c;
    }
    out[n] = 0;
}

// Whether mask[i..] matches name[j..] is decided for every j at once, one
// mask position at a time from the mask's end (each row from the row of the
// next position), so the work is (mask length + 1) x (name length + 1) steps
// whatever the number of stars; trying every split for every star costs
// name length to the power of the star count. The rules per position:
//   end of mask   the name must end too;
//   '?'           one character, not the name's end;
//   a character   the same character, any case; a '.' also matches the
//                 name's end (a mask "abc." matches "abc");
//   '*'           nothing more in the mask: anything; "*.*" at the end:
//                 anything; "*." at the end: a rest without a dot, or with
//                 one that ends it; "*.ext" (no wildcards in ext) against a
//                 rest with exactly one dot: the extensions compared;
//                 otherwise the rest of the mask matched at some position
//                 of the name from here up to its end (so "a**" matches
//                 "a" as "a*" does).
template <typename C>
bool WildcardMatch(const C* mask, const C* name) {
    const size_t m = Length(mask), n = Length(name);
    // Per name position: the first dot at or after it (n: none); and two
    // rows, next (mask position i + 1) and row (position i).
    struct Buffers {
        uint8_t* p;
        ~Buffers() { MemFree(p); }
    } owned{(uint8_t*)MemAllocOrDie((n + 1) * (sizeof(size_t) + 2))};
    size_t* firstDot = (size_t*)owned.p;
    uint8_t* next = owned.p + (n + 1) * sizeof(size_t);
    uint8_t* row = next + (n + 1);
    firstDot[n] = n;
    for (size_t j = n; j-- > 0;) firstDot[j] = name[j] == '.' ? j : firstDot[j + 1];

    for (size_t j = 0; j <= n; j++) next[j] = j == n;
    for (size_t i = m; i-- > 0;) {
        const C c = mask[i];
        if (c == '*') {
            const C* after = mask + i + 1;
            // -1: the general rule; otherwise the answer for rests with
            // exactly one dot (the extension rule).
            int extensionRule = -1;
            if (after[0] == '.' && after[1] != 0 && !(after[1] == '*' && after[2] == 0) &&
                !Wild(after + 1)) {
                const size_t dot = firstDot[0];
                // With exactly one dot in a rest, it is the name's last dot.
                size_t last = dot;
                while (last < n && firstDot[last + 1] < n) last = firstDot[last + 1];
                extensionRule = last < n && SameNoCase(after + 1, name + last + 1);
            }
            bool later = false;  // the general rule for position j + 1
            for (size_t j = n + 1; j-- > 0;) {
                const bool general = next[j] || (j < n && later);
                later = general;
                const size_t dot = firstDot[j];
                if (after[0] == 0 || (after[0] == '.' && after[1] == '*' && after[2] == 0))
                    row[j] = 1;
                else if (after[0] == '.' && after[1] == 0)
                    row[j] = dot >= n || dot == n - 1;
                else if (extensionRule >= 0 && dot < n && firstDot[dot + 1] == n)
                    row[j] = (uint8_t)extensionRule;
                else
                    row[j] = general;
            }
        } else {
            for (size_t j = 0; j <= n; j++) {
                if (j < n && (c == '?' || Folded(c) == Folded(name[j])))
                    row[j] = next[j + 1];
                else
                    row[j] = c == '.' && j == n && next[j];
            }
        }
        uint8_t* t = next;
        next = row;
        row = t;
    }
    return next[0] != 0;
}

template <typename C>
bool MaskMatch(const C* mask, const C* name) {
    const size_t maskLength = Length(mask);
    if (SameNoCaseN(name, mask, maskLength)) {
        // The mask names the entry itself or a folder that holds it. The
        // bounded comparison stops at a terminator, so the name is known to
        // be at least maskLength bytes long here.
        const C next = name[maskLength];
        if (next == 0 || IsPathSeparator((int)(std::make_unsigned_t<C>)next)) return true;
    }

    C maskPath[kPathCapacity];
    C namePath[kPathCapacity];
    FolderPart(mask, maskPath);
    FolderPart(name, namePath);
    if (SameNoCase(mask, namePath)) return true;

    if (Wild(maskPath)) return WildcardMatch(mask, name);

    if (Wild(mask)) {
        if (maskPath[0] != 0 && !SameNoCaseN(namePath, maskPath, Length(maskPath))) return false;
    } else if (!SameNoCase(maskPath, namePath)) {
        return false;
    }

    const C* maskName = NamePart(mask);
    const C* entryName = NamePart(name);
    if (IsTempFileName(entryName)) return false;
    return WildcardMatch(maskName, entryName);
}

}  // namespace

bool MatchWildcard(const char* mask, const char* name) { return WildcardMatch(mask, name); }

bool MatchMask(const char* mask, const char* name, int mode) {
    (void)mode;
    return MaskMatch(mask, name);
}

bool MatchMask(const WideChar* mask, const WideChar* name, int mode) {
    (void)mode;
    struct Buffers {
        CodePoint* p;
        ~Buffers() { MemFree(p); }
    } owned{(CodePoint*)MemAllocOrDie(2 * kPathCapacity * sizeof(CodePoint))};
    CodePoint* maskPoints = owned.p;
    CodePoint* namePoints = owned.p + kPathCapacity;
    ToCodePoints(mask, maskPoints);
    ToCodePoints(name, namePoints);
    return MaskMatch(maskPoints, namePoints);
}

bool MaskSelects(const char* mask, const WideChar* wideMask, const char* name, const WideChar* wideName) {
    if (wideMask != nullptr && wideMask[0] == 0) wideMask = nullptr;
    if (wideName != nullptr && wideName[0] == 0) wideName = nullptr;
    if (wideMask == nullptr && wideName == nullptr) return MatchMask(mask, name, kMatchSubfolders);
    // Either side has a wide form: both are matched as wide text. A mask's
    // single-byte form may hold '?' for characters outside the code page,
    // and a name's for characters the code page cannot show: neither must
    // pass for a wildcard.
    WideChar maskText[kPathCapacity];
    WideChar nameText[kPathCapacity];
    if (wideMask == nullptr) {
        if (!AnsiToWide(mask, maskText, kPathCapacity)) return false;
        wideMask = maskText;
    }
    if (wideName == nullptr) {
        if (!AnsiToWide(name, nameText, kPathCapacity)) return false;
        wideName = nameText;
    }
    return MatchMask(wideMask, wideName, kMatchSubfolders);
}

uint32_t SelectFile(StringList& masks, const char* name, const WideChar* wideName) {
    masks.Rewind();
    const char* mask;
    const WideChar* wideMask;
    for (uint32_t number = 1; masks.Next(&mask, &wideMask); number++)
        if (MaskSelects(mask, wideMask, name, wideName)) return number;
    return 0;
}
