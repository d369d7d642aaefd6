// Include masks: folder-aware mask matching and the wildcard matcher.
#include "extract/masks.h"

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

inline uint8_t Up(char c) { return UpperAnsiChar((uint8_t)c); }

}  // namespace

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
bool MatchWildcard(const char* mask, const char* name) {
    const size_t m = StrLen(mask), n = StrLen(name);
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
        const char c = mask[i];
        if (c == '*') {
            const char* after = mask + i + 1;
            // -1: the general rule; otherwise the answer for rests with
            // exactly one dot (the extension rule).
            int extensionRule = -1;
            if (after[0] == '.' && after[1] != 0 && !(after[1] == '*' && after[2] == 0) &&
                !HasWildcards(after + 1, nullptr)) {
                const size_t dot = firstDot[0];
                // With exactly one dot in a rest, it is the name's last dot.
                size_t last = dot;
                while (last < n && firstDot[last + 1] < n) last = firstDot[last + 1];
                extensionRule = last < n && CompareNoCase(after + 1, name + last + 1) == 0;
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
                if (j < n && (c == '?' || Up(c) == Up(name[j])))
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

bool MatchMask(const char* mask, const char* name, int mode) {
    (void)mode;
    const size_t maskLength = StrLen(mask);
    if (CompareNoCaseN(name, mask, maskLength) == 0) {
        // The mask names the entry itself or a folder that holds it. The
        // bounded comparison stops at a terminator, so the name is known to
        // be at least maskLength bytes long here.
        const char next = name[maskLength];
        if (next == 0 || IsPathSeparator((uint8_t)next)) return true;
    }

    char maskPath[kPathCapacity];
    char namePath[kPathCapacity];
    GetPathPart(mask, maskPath);
    GetPathPart(name, namePath);
    if (CompareNoCase(mask, namePath) == 0) return true;

    if (HasWildcards(maskPath, nullptr)) return MatchWildcard(mask, name);

    if (HasWildcards(mask, nullptr)) {
        if (maskPath[0] != 0 && CompareNoCaseN(namePath, maskPath, StrLen(maskPath)) != 0)
            return false;
    } else if (CompareNoCase(maskPath, namePath) != 0) {
        return false;
    }

    const char* maskName = PointToName(mask);
    const char* entryName = PointToName(name);
    if (CompareNoCaseN(entryName, kTempFilePrefix, sizeof(kTempFilePrefix) - 1) == 0) return false;
    return MatchWildcard(maskName, entryName);
}

uint32_t SelectFile(StringList& masks, const char* name, const WideChar* wideName) {
    (void)wideName;
    masks.Rewind();
    const char* mask;
    const WideChar* wideMask;
    for (uint32_t number = 1; masks.Next(&mask, &wideMask); number++)
        if (MatchMask(mask, name, kMatchSubfolders)) return number;
    return 0;
}
