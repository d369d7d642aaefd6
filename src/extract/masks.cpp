// Include masks: folder-aware mask matching and the wildcard matcher.
#include "extract/masks.h"

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

inline uint8_t Up(char c) { return UpperAnsiChar((uint8_t)c); }

}  // namespace

bool MatchWildcard(const char* mask, const char* name) {
    for (;;) {
        const char m = *mask;
        if (m == 0) return *name == 0;
        if (m == '?') {
            if (*name == 0) return false;
            mask++;
            name++;
            continue;
        }
        if (m == '*') {
            const char* after = mask + 1;
            if (*after == 0) return true;
            if (after[0] == '.') {
                // "*.*" at the end: anything.
                if (after[1] == '*' && after[2] == 0) return true;
                // "*." at the end: names without an extension (a dot that
                // ends the name counts as none).
                if (after[1] == 0) {
                    const char* dot = StrFindChar(name, '.');
                    return dot == nullptr || dot[1] == 0;
                }
                // "*.ext" with a plain extension against a name with exactly
                // one dot: compare the extensions.
                const char* ext = after + 1;
                const char* dot = StrFindChar(name, '.');
                if (!HasWildcards(ext, nullptr) && dot != nullptr &&
                    StrFindChar(dot + 1, '.') == nullptr)
                    return CompareNoCase(ext, dot + 1) == 0;
            }
            for (const char* p = name; *p != 0; p++)
                if (MatchWildcard(after, p)) return true;
            return false;
        }
        if (Up(m) == Up(*name) && *name != 0) {
            mask++;
            name++;
            continue;
        }
        if (m == '.' && *name == 0) return MatchWildcard(mask + 1, name);
        return false;
    }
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
