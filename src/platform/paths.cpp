// Pure path functions; nothing here touches the file system.
#include "platform/paths.h"

#include "common/memory.h"
#include "platform/charset.h"

namespace {

// IsValidName rejects these characters and ReplaceInvalidChars turns them into underscores; colons
// and control characters are handled there separately.
const char kInvalidNameChars[] = "?*<>|\"";

bool IsInvalidNameChar(uint8_t c) {
    for (const char* p = kInvalidNameChars; *p != 0; p++)
        if (static_cast<uint8_t>(*p) == c) return true;
    return false;
}

template <typename C>
bool IsSep(C c) {
    return c == '\\' || c == '/';
}

template <typename C>
const C* FindFrom(const C* p, C c) {
    for (; *p != 0; p++)
        if (*p == c) return p;
    return nullptr;
}

// Returns a pointer into name past every prefix that could reach outside the target folder, and
// copies the rest into out when given. The passes repeat because removing one prefix can expose
// another: /C:/x loses its separator, then C:, then the next separator, leaving x. a\..\..\b keeps
// only b.
template <typename C>
const C* Strip(const C* name, C* out) {
    const C* start = name;
    // Everything up to the last parent reference with separators on both
    // sides goes.
    for (const C* p = name; *p != 0; p++)
        if (IsSep(p[0]) && p[1] == '.' && p[2] == '.' && IsSep(p[3])) start = p + 4;
    while (*start != 0) {
        const C* p = start;
        if (start[1] == ':') p = start + 2;  // drive prefix
        if (p[0] == '\\' && p[1] == '\\') {  // \\server\share\ prefix
            const C* a = FindFrom(p + 2, static_cast<C>('\\'));
            if (a != nullptr) {
                const C* b = FindFrom(a + 1, static_cast<C>('\\'));
                if (b != nullptr) p = b + 1;
            }
        }
        // Leading separators and dot components.
        const C* s = p;
        // A run of separators and dots is dropped only up to its last separator, so .\x becomes x
        // while .hidden keeps its dot.
        for (const C* q = p; *q != 0 && (IsSep(*q) || *q == '.'); q++)
            if (IsSep(*q)) s = q + 1;
        if (s == start) break;
        start = s;
    }
    // A bare .. left at this point becomes the empty name.
    if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
    if (out != nullptr) {
        size_t i = 0;
        for (; i + 1 < kPathCapacity && start[i] != 0; i++) out[i] = start[i];
        out[i] = 0;
    }
    return start;
}

}  // namespace

bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }

// Steps by NextChar, so a trail byte equal to a separator does not split a multi-byte character.
// With no separator, a drive prefix is skipped only when the first byte is not a lead byte: C:file
// gives file, dir\f.txt gives f.txt.
const char* PointToName(const char* path) {
    const char* name = nullptr;
    for (const char* p = path; *p != 0; p = NextChar(p))
        if (IsPathSeparator(static_cast<uint8_t>(*p))) name = p + 1;
    if (name != nullptr) return name;
    bool singleByteFirst = path[0] != 0 && !(IsMultiByteCodePage() && IsLeadByte(static_cast<uint8_t>(path[0])));
    if (singleByteFirst && path[1] == ':') return path + 2;
    return path;
}

char* PointToName(char* path) { return const_cast<char*>(PointToName(static_cast<const char*>(path))); }

const WideChar* PointToName(const WideChar* path) {
    const WideChar* name = nullptr;
    for (const WideChar* p = path; *p != 0; p++)
        if (IsSep(*p)) name = p + 1;
    if (name != nullptr) return name;
    if (path[0] != 0 && path[1] == ':') return path + 2;
    return path;
}

WideChar* PointToName(WideChar* path) {
    return const_cast<WideChar*>(PointToName(static_cast<const WideChar*>(path)));
}

// For an empty string the string itself is returned.
const char* PointToLastChar(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != 0; p = NextChar(p)) last = p;
    return last;
}

// Only the name part is searched, so dir.d\file has no extension; the result points at the dot.
const char* GetExtension(const char* path) { return FindLastCharMb(PointToName(path), '.'); }

bool CompareExtension(const char* path, const char* ext) {
    const char* dot = GetExtension(path);
    // ext is given without its dot and matched ignoring case.
    return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool HasWildcards(const char* name, const WideChar* wide) {
    // A non-empty wide name decides alone; the narrow one is then not looked at.
    if (wide != nullptr && wide[0] != 0) {
        for (; *wide != 0; wide++)
            if (*wide == '*' || *wide == '?') return true;
        return false;
    }
    if (name == nullptr) return false;
    for (; *name != 0; name++)
        if (*name == '*' || *name == '?') return true;
    return false;
}

// Copies everything up to and including the last separator, or the drive prefix: a\b\c gives a\b\,
// and C:x gives C:.
void GetPathPart(const char* path, char* out) {
    size_t len = static_cast<size_t>(PointToName(path) - path);
    if (len >= kPathCapacity) len = kPathCapacity - 1;
    for (size_t i = 0; i < len; i++) out[i] = path[i];
    out[len] = 0;
}

void GetPathPart(const WideChar* path, WideChar* out) {
    size_t len = static_cast<size_t>(PointToName(path) - path);
    if (len >= kPathCapacity) len = kPathCapacity - 1;
    for (size_t i = 0; i < len; i++) out[i] = path[i];
    out[len] = 0;
}

namespace {

// Drops the name and the separator before it, except a separator that is the root: a\b gives a, \x
// gives \, C:\x gives C:\, and C:x gives C:.
template <typename C>
void CutName(C* path, C* name) {
    C* cut = name;
    if (cut > path && IsSep(cut[-1])) {
        bool root = cut - 1 == path || (cut - 1 == path + 2 && path[1] == ':');
        if (!root) cut--;
    }
    *cut = 0;
}

}  // namespace

void RemoveNameFromPath(char* path) { CutName(path, PointToName(path)); }
void RemoveNameFromPath(WideChar* path) { CutName(path, PointToName(path)); }

// Converts in place when out is null or src; otherwise it copies first. When src does not fit in
// size characters, out becomes empty and src is left alone.
char* SlashesToBackslashes(char* src, char* out, size_t size) {
    char* target = src;
    if (out != nullptr && out != src) {
        if (StrLen(src) >= size) {
            if (size > 0) out[0] = 0;
            return out;
        }
        StrCopy(out, src);
        target = out;
    }
    for (char* p = target; *p != 0; p = NextChar(p))
        if (*p == '/') *p = '\\';
    return target;
}

bool IsDriveLetter(const char* path) {
    if (path[0] == 0) return false;
    uint8_t c = UpperOemChar(static_cast<uint8_t>(path[0]));
    return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void GetPathRoot(const char* path, char* out) {
    out[0] = 0;
    if (IsDriveLetter(path)) {
        FormatText(out, kPathCapacity, "%c:\\", path[0]);
        return;
    }
    if (path[0] == '\\' && path[1] == '\\') {
        const char* server = StrFindChar(path + 2, '\\');
        if (server == nullptr) return;
        const char* share = StrFindChar(server + 1, '\\');
        size_t len = share != nullptr ? static_cast<size_t>(share + 1 - path) : StrLen(path);
        if (len >= kPathCapacity) len = kPathCapacity - 1;
        for (size_t i = 0; i < len; i++) out[i] = path[i];
        out[len] = 0;
    }
}

const char* StripUnsafePrefix(const char* name, char* out) { return Strip(name, out); }
const WideChar* StripUnsafePrefix(const WideChar* name, WideChar* out) { return Strip(name, out); }

bool IsValidName(const char* name) {
    if (name[0] == 0) return false;
    // A colon is allowed only as the second character, as in a drive prefix; the name[1] check
    // keeps name + 2 inside the string.
    if (name[1] != 0 && StrFindChar(name + 2, ':') != nullptr) return false;
    for (const char* p = name; *p != 0; p = NextChar(p))
        if (static_cast<uint8_t>(*p) < 32) return false;
    for (const char* p = name; *p != 0; p++)
        if (IsInvalidNameChar(static_cast<uint8_t>(*p))) return false;
    return true;
}

void ReplaceInvalidChars(char* name) {
    for (char* p = name; *p != 0; p = NextChar(p)) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (IsInvalidNameChar(c) || c < 32) *p = '_';
        // Colons at the first two positions survive, so ab:c becomes ab_c but a:b is kept.
        if (p - name >= 2 && *p == ':') *p = '_';
    }
}

namespace {

template <typename C>
C Upper(C c) {
    return c >= 'a' && c <= 'z' ? static_cast<C>(c - 32) : c;
}

// Windows opens a device instead of a file for these names in any folder,
// whatever extension follows them: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also
// with the superscript digits 1-3), CONIN$ and CONOUT$. The name is the
// text before the first dot or colon, without trailing blanks.
template <typename C>
bool IsDeviceName(const C* part, size_t len) {
    // con.txt and COM1 .log reduce to CON and COM1 and match; CONSOLE is seven characters and
    // matches nothing.
    size_t n = 0;
    while (n < len && part[n] != '.' && part[n] != ':') n++;
    while (n > 0 && part[n - 1] == ' ') n--;
    auto is = [&](const char* word) {
        size_t k = 0;
        for (; word[k] != 0; k++)
            if (k >= n || Upper(part[k]) != static_cast<C>(word[k])) return false;
        return k == n;
    };
    if (n == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    if (n == 4) {
        C d = part[3];
        bool digit = (d >= '0' && d <= '9') || static_cast<uint32_t>(d & 0xFF) == 0xB9 ||
                     static_cast<uint32_t>(d & 0xFF) == 0xB2 || static_cast<uint32_t>(d & 0xFF) == 0xB3;
        // Otherwise a wide character above 0xFF could pass the byte-masked tests through its low
        // byte.
        if (sizeof(C) > 1 && static_cast<uint32_t>(d) > 0xFF) digit = false;
        bool com = Upper(part[0]) == 'C' && Upper(part[1]) == 'O' && Upper(part[2]) == 'M';
        bool lpt = Upper(part[0]) == 'L' && Upper(part[1]) == 'P' && Upper(part[2]) == 'T';
        return digit && (com || lpt);
    }
    return (n == 6 && is("CONIN$")) || (n == 7 && is("CONOUT$"));
}

// Puts an underscore before every path component that names a device, so
// that an archive entry can never open one; the text is cut to the buffer.
// Like StripUnsafePrefix it tests byte by byte: a trail byte that equals a
// separator splits the name here, which can only rename more, never less.
template <typename C>
bool ProtectDeviceNames(C* name) {
    bool whole = true;
    size_t len = 0;
    while (name[len] != 0) len++;
    C* start = name;
    for (C* p = name;; p++) {
        // Each component ends at a separator or the terminator; empty ones, as between two
        // separators, are never tested.
        if (*p != 0 && !IsSep(*p)) continue;
        size_t partLen = static_cast<size_t>(p - start);
        if (partLen > 0 && IsDeviceName(start, partLen)) {
            size_t at = static_cast<size_t>(start - name);
            size_t newLen = len + 1 < kPathCapacity ? len + 1 : kPathCapacity - 1;
            if (newLen == len) whole = false;
            // Shifts the component and all after it one place right and puts an underscore in
            // front: dir\con.txt becomes dir\_con.txt. At full capacity the last character falls
            // off and the result becomes false.
            for (size_t i = newLen; i > at + 1; i--) name[i - 1] = name[i - 2];
            name[at] = '_';
            name[newLen] = 0;
            len = newLen;
            p++;
            // The shift may have pushed p past the clipped end, so the walk stops.
            if (static_cast<size_t>(p - name) >= len) break;
        }
        if (*p == 0) break;
        start = p + 1;
    }
    return whole;
}

}  // namespace

// The OEM name, turned into ANSI, is the narrow fallback. A non-empty Unicode name is stripped
// into wideLocalName and replaces that fallback when it converts to a valid ANSI name. Both
// results then have device names protected; false means text was cut off.
bool MakeLocalName(const char* oemName, const WideChar* unicodeName, char* localName, WideChar* wideLocalName) {
    char ansi[kPathCapacity];
    StrCopyBounded(ansi, oemName, sizeof(ansi));
    OemToAnsi(ansi, ansi);
    if (unicodeName != nullptr && unicodeName[0] != 0) {
        StripUnsafePrefix(unicodeName, wideLocalName);
        char converted[kPathCapacity];
        // If conversion fails or gives an invalid name, the narrow result comes from the OEM name
        // while the wide result keeps the Unicode name.
        if (WideToAnsi(wideLocalName, converted, sizeof(converted)) && IsValidName(converted))
            StrCopy(ansi, converted);
    } else {
        wideLocalName[0] = 0;
    }
    StripUnsafePrefix(ansi, localName);
    const bool narrowWhole = ProtectDeviceNames(localName);
    const bool wideWhole = ProtectDeviceNames(wideLocalName);
    return narrowWhole && wideWhole;
}
