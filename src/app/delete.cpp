/*
 * Runs one Delete line against a DeleteSystem. The value is joined to the current directory as a
 * mask, the matches are enumerated, and each loses its attributes, is deleted as a tree when it is
 * a folder, and is removed as a file. A match that still exists and cannot be removed is renamed
 * to a free "<path>.<n>.tmp" and scheduled for deletion at restart. IsRootFolder keeps wildcard
 * values out of drive roots, and EndFind closes every enumeration.
 */
#include "app/delete.h"

#include "common/memory.h"
#include "platform/paths.h"

bool IsRootFolder(const char* dir) {
    size_t length = StrLen(dir);
    // Anything shorter than 4 characters, such as "C:\" or "C:", counts as a root without asking
    // GetPathRoot.
    if (length < 4)
        return true;
    char root[kPathCapacity];
    GetPathRoot(dir, root);
    size_t rootLength = StrLen(root);
    // A root without a final separator is counted one longer, so dir equal to the root with or
    // without its separator still counts as the root. An empty root becomes 1 and never marks dir
    // as a root.
    if (rootLength == 0 || !IsPathSeparator(static_cast<uint8_t>(root[rootLength - 1])))
        ++rootLength;
    return rootLength > 1 && length <= rootLength;
}

bool FreeTemporaryName(const char* path, DeleteSystem& system, char* out) {
    for (int n = 0; n < 100000; ++n) {
        int written = FormatText(out, kPathCapacity, "%s.%d.tmp", path, n);
        // A result that fills the buffer may have been cut, so it is refused; example:
        // "C:\d\a.dll" with n = 0 gives "C:\d\a.dll.0.tmp".
        if (written <= 0 || static_cast<size_t>(written) + 1 >= kPathCapacity)
            return false;
        if (!system.Exists(out))
            return true;
    }
    return false;
}

void DeleteMatches(const char* value, DeleteSystem& system) {
    char current[kPathCapacity];
    // Without a current directory nothing is deleted.
    if (!system.CurrentDirectory(current))
        return;
    // A wildcard in a root folder would sweep the whole drive: such a line
    // deletes nothing at all.
    bool wildcards = StrFindChar(value, '*') || StrFindChar(value, '?');
    if (wildcards && IsRootFolder(current))
        return;

    char mask[kPathCapacity];
    StrCopy(mask, current);
    size_t length = StrLen(mask);
    if (length == 0 || !IsPathSeparator(static_cast<uint8_t>(mask[length - 1])))
        StrAppendBounded(mask, "\\", sizeof(mask));
    if (StrLen(mask) + StrLen(value) + 1 > sizeof(mask))
        return;  // a cut mask would name something else
    StrAppend(mask, value);

    uint32_t nt = system.NtVersion();
    char path[kPathCapacity];
    bool isFolder = false;
    for (bool found = system.FindFirstMatch(mask, path, &isFolder); found; found = system.FindNextMatch(path, &isFolder)) {
        // Attributes are cleared first so read-only entries can be removed.
        system.ClearAttributes(path);
        // With NT major version 4 a folder skips the tree deletion and goes on to the remove and
        // rename step below.
        if (isFolder && nt != 4)
            system.DeleteTree(path);
        // The Exists check skips the rename when the tree deletion has already removed the match.
        if (system.Exists(path) && !system.RemoveFile(path)) {
            // In use: out of the way now, gone at the next start of Windows.
            char moved[kPathCapacity];
            // On the older family (nt 0) the file is only renamed and stays under its temporary
            // name.
            if (FreeTemporaryName(path, system, moved) && system.RenameFile(path, moved) && nt != 0)
                system.DeleteAtRestart(moved);
        }
    }
    system.EndFind();
}
