/*
 * Expands a name through GetFullPathNameA. On failure, or when the result does not fit, the name
 * is returned unchanged.
 */
#include <windows.h>

#include "common/memory.h"
#include "platform/paths.h"

char* GetFullPath(const char* name, char* out) {
    char full[kPathCapacity];
    char* namePart = nullptr;
    DWORD n = GetFullPathNameA(name, sizeof(full), full, &namePart);
    if (n == 0 || n >= sizeof(full)) {
        if (out != name) StrCopyBounded(out, name, kPathCapacity);
        return out;
    }
    StrCopyBounded(out, full, kPathCapacity);
    return out;
}
