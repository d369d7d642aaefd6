#include "extract/unix_entry.h"

#include <cstring>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/fsops.h"

bool IsUtf8Name(const char* name) {
    const uint8_t* p = (const uint8_t*)name;
    bool wide = false;
    while (*p != 0) {
        uint32_t cp;
        size_t length;
        // A zero byte inside a sequence cuts it and fails this test too.
        if (!DecodeUtf8(p, &cp, &length)) return false;
        wide = wide || cp >= 0x80;
        p += length;
    }
    return wide;
}

const WideChar* EntryWideName(const FileHeader& h, WideChar* buffer, size_t capacity) {
    if (h.blockFlags & FileUnicodeName) return h.unicodeName;
    if (h.hostSystem == kHostUnix && IsUtf8Name(h.oemName) && Utf8ToWide(h.oemName, buffer, capacity))
        return buffer;
    return nullptr;
}

bool LinkTargetStaysInside(const char* linkName, const WideChar* wideLinkName, int depth, const char* target) {
    if (target[0] == 0 || target[0] == '/') return false;
    // A backslash is a plain character of a Unix name but a separator to
    // this program's paths: such targets are not judged, only refused.
    if (StrFindChar(target, '\\') != nullptr) return false;
    // The path resolved so far: the link's folder, then the target's parts.
    WideChar path[kPathCapacity];
    if (wideLinkName != nullptr && wideLinkName[0] != 0)
        WStrCopyBounded(path, wideLinkName, kPathCapacity);
    else if (!AnsiToWide(linkName, path, kPathCapacity))
        return false;
    size_t n = WStrLen(path);
    while (n > 0 && path[n - 1] != u'\\' && path[n - 1] != u'/') path[--n] = 0;
    bool named = false;
    const char* part = target;
    while (*part != 0) {
        const char* end = part;
        while (*end != 0 && *end != '/') end++;
        const size_t length = (size_t)(end - part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (named || --depth < 0) return false;
            // Back to the folder above.
            if (n > 0) path[--n] = 0;
            while (n > 0 && path[n - 1] != u'\\' && path[n - 1] != u'/') path[--n] = 0;
        } else if (length > 1 || (length == 1 && part[0] != '.')) {
            named = true;
            depth++;
            char name[kPathCapacity];
            if (length >= sizeof(name)) return false;
            memcpy(name, part, length);
            name[length] = 0;
            WideChar wideName[kPathCapacity];
            if (!Utf8ToWide(name, wideName, kPathCapacity)) return false;
            const size_t add = WStrLen(wideName);
            if (n + add + 2 >= kPathCapacity) return false;
            memcpy(path + n, wideName, add * sizeof(WideChar));
            n += add;
            path[n] = 0;
            if (IsLinkByName(nullptr, path)) return false;
            path[n++] = u'/';
            path[n] = 0;
        }
        part = *end != 0 ? end + 1 : end;
    }
    return true;
}
