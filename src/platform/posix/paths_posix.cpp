/*
 * Builds an absolute path purely by text. A name that starts with a separator is taken as it is;
 * any other name is joined to the current folder, which is converted from UTF-8 through wide to
 * ANSI. The "." and ".." components are then resolved without touching the file system, and a
 * trailing separator on the input is kept.
 */
#include <unistd.h>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/posix/native_name.h"

// The absolute form: the current folder joined with a relative name, with
// "." and ".." components resolved by text (the name need not exist).
char* GetFullPath(const char* name, char* out) {
    char joined[kPathCapacity * 2];
    if (IsPathSeparator(static_cast<uint8_t>(name[0]))) {
        StrCopyBounded(joined, name, sizeof(joined));
    } else {
        char cwd[kNativeNameSize];
        WideChar wideCwd[kPathCapacity];
        char ansiCwd[kPathCapacity];
        // If the current folder cannot be read or converted, the name is returned unchanged,
        // copied to out unless out is name itself.
        if (getcwd(cwd, sizeof(cwd)) == nullptr || !Utf8ToWide(cwd, wideCwd, kPathCapacity) ||
            !WideToAnsi(wideCwd, ansiCwd, kPathCapacity)) {
            if (out != name) StrCopyBounded(out, name, kPathCapacity);
            return out;
        }
        StrCopyBounded(joined, ansiCwd, sizeof(joined));
        StrAppendBounded(joined, "/", sizeof(joined));
        StrAppendBounded(joined, name, sizeof(joined));
    }
    // Resolve the components into result.
    char result[kPathCapacity * 2];
    size_t len = 0;
    const char* p = joined;
    while (*p != 0) {
        while (IsPathSeparator(static_cast<uint8_t>(*p))) p++;
        const char* end = p;
        while (*end != 0 && !IsPathSeparator(static_cast<uint8_t>(*end))) end++;
        size_t n = static_cast<size_t>(end - p);
        if (n == 0) break;
        if (n == 1 && p[0] == '.') {
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 0 && result[len - 1] != '/') len--;
            if (len > 0) len--;
        } else if (len + 1 + n < sizeof(result)) {
            result[len++] = '/';
            for (size_t i = 0; i < n; i++) result[len++] = p[i];
        }
        p = end;
    }
    // An empty result stands for the root.
    if (len == 0) result[len++] = '/';
    size_t nameLen = StrLen(name);
    // A trailing separator on the input is kept: "dir/" in the folder "/home" gives "/home/dir/".
    if (nameLen > 0 && IsPathSeparator(static_cast<uint8_t>(name[nameLen - 1])) && result[len - 1] != '/')
        result[len++] = '/';
    result[len] = 0;
    StrCopyBounded(out, result, kPathCapacity);
    return out;
}
