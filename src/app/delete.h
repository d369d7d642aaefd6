// The Delete command: removes files and folders that match a name (with
// wildcards allowed) in the destination before extraction. A file that is
// in use is renamed out of the way and deleted when Windows starts next.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// What the command does to the file system; the module implements it with
// the system's functions, the tests with a made-up folder.
class DeleteSystem {
public:
    virtual ~DeleteSystem() {}
    // The current directory into out (kPathCapacity bytes); false on failure.
    virtual bool CurrentDirectory(char* out) = 0;
    // Enumerates the matches of a mask ('.' and '..' left out): each match
    // as its full path (kPathCapacity bytes) and whether it is a folder.
    virtual bool FindFirstMatch(const char* mask, char* path, bool* isFolder) = 0;
    virtual bool FindNextMatch(char* path, bool* isFolder) = 0;
    virtual void EndFind() = 0;
    virtual void ClearAttributes(const char* path) = 0;
    // The NT major version, 0 on the older Windows family.
    virtual uint32_t NtVersion() = 0;
    // Deletes a folder with everything in it.
    virtual void DeleteTree(const char* path) = 0;
    virtual bool Exists(const char* path) = 0;
    virtual bool RemoveFile(const char* path) = 0;
    virtual bool RenameFile(const char* from, const char* to) = 0;
    // Has the file deleted when Windows starts next.
    virtual void DeleteAtRestart(const char* path) = 0;
};

// A folder that is the root of its drive or share (or too short to be
// anything else).
bool IsRootFolder(const char* dir);

// The first free name "<path>.<n>.tmp" for n = 0, 1, ...; false when none
// fits into kPathCapacity bytes.
bool FreeTemporaryName(const char* path, DeleteSystem& system, char* out);

// Runs one Delete line with `value` (relative to the current directory).
// A value with wildcards in a root folder deletes nothing.
void DeleteMatches(const char* value, DeleteSystem& system);

// --- module only (delete.win32.cpp) -----------------------------------------
// Runs one Delete line with the system's file functions.
void RunDeleteCommand(const char* value);
