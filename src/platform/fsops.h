// File-system operations by name: attributes, deletion, folders, times,
// finding files, and the broken-down local time type with its conversions.
//
// Every operation that takes a name takes it twice: an ANSI byte string and
// a UTF-16 string (either may be null or empty). The wide name is used when
// WideApiAvailable() is non-zero and it is non-empty, else the byte string.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// Windows file attribute bits (the POSIX backend maps them to mode bits:
// read-only clears the write bits, folders are folders).
enum : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
    kInvalidAttributes = 0xFFFFFFFFu,
};

// A point in time in the system's file-time form: 100 ns units since
// 1601-01-01 UTC, in two 32-bit halves (same layout as FILETIME).
struct FileTime {
    uint32_t low;
    uint32_t high;
};
inline uint64_t FileTimeToU64(const FileTime& ft) { return (uint64_t(ft.high) << 32) | ft.low; }
inline FileTime FileTimeFromU64(uint64_t v) { return FileTime{uint32_t(v), uint32_t(v >> 32)}; }

// A broken-down local date and time; year 0 means "unset".
struct TimeValue {
    int32_t year;       // full year; 0: no time
    int32_t month;      // 1..12
    int32_t day;        // 1..31
    int32_t hour;       // 0..23
    int32_t minute;     // 0..59
    int32_t second;     // 0..59
    int32_t remainder;  // below the second, in 100 ns units (0..9,999,999)
    int32_t weekday;    // 0 (Sunday)..6, as the system reports it
    int32_t dayOfYear;  // 0 for January 1
    void Clear() { year = 0; }
    bool IsSet() const { return year != 0; }
};

bool IsLeapYear(int32_t year);
// UTC file time → local broken-down time (weekday and dayOfYear filled,
// remainder = everything below the second).
TimeValue TimeFromFileTime(const FileTime& ft);
// Local broken-down time (with remainder) → UTC file time.
FileTime TimeToFileTime(const TimeValue& tv);
// DOS date and time (date in the high 16 bits) → TimeValue; remainder 0,
// weekday and dayOfYear 0. A zero value gives 1980-00-00 00:00:00.
TimeValue TimeFromDosTime(uint32_t dosTime);
// TimeValue → DOS date and time (seconds rounded down to even; years
// outside 1980..2107 are clamped to the nearest end).
uint32_t TimeToDosTime(const TimeValue& tv);

// The NT major version when the wide (W) file functions are used, 0 when
// the ANSI ones are. POSIX always works with wide names and reports 6.
uint32_t WideApiAvailable();

// The name leads to a file or folder (symbolic links are followed: a link
// whose target is missing does not count).
bool FileExists(const char* name, const WideChar* wide);
// The name itself is a symbolic link (on Windows any reparse point, such as
// a junction), whether its target exists or not.
bool IsLinkByName(const char* name, const WideChar* wide);
// kInvalidAttributes when the entry does not exist.
uint32_t GetAttributesByName(const char* name, const WideChar* wide);
// Never changes what a symbolic link leads to: on POSIX, where a link has
// no attributes of its own, a link is left alone (false).
bool SetAttributesByName(const char* name, const WideChar* wide, uint32_t attributes);
bool ClearAttributesByName(const char* name, const WideChar* wide);
bool IsDirectoryAttr(uint32_t attributes);
bool DeleteByName(const char* name, const WideChar* wide);

// What makes a file the same file under every name it has (hard links,
// symbolic links, other spellings of its path): the device and inode on
// POSIX, the volume serial number and file index on Windows.
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
};
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}
// The identity of the file or folder the name leads to (links followed);
// false when there is none.
bool GetFileIdentity(const char* name, const WideChar* wide, FileIdentity& id);

// Unix permission bits of entries made on Unix apply on this system: POSIX
// yes; Windows keeps its attribute bits.
bool UnixModesApply();
// Gives the named file or folder the read, write and execute bits of mode
// for user, group and others, less the process umask; set-user-id,
// set-group-id and sticky are never set. A symbolic link is left alone
// (false).
bool SetUnixModeByName(const char* name, const WideChar* wide, uint32_t mode);
// Creates the symbolic link name with the target text as given (false where
// the system has no such links, or when it fails). Whether the target is
// acceptable is the caller's decision.
bool MakeSymbolicLink(const char* target, const char* name, const WideChar* wide);

// Results of MakeDirectory.
enum : int {
    kMakeDirCreated = 0,
    kMakeDirFailed = 1,         // any other error, including "already exists"
    kMakeDirNoParent = 2,       // a folder of the path is missing
};
// Creates one folder and gives it the attributes.
int MakeDirectory(const char* name, const WideChar* wide, uint32_t attributes);
// Creates every missing folder of a backslash-separated path, from the root
// down; with skipLast the last component (a file name) is not made a folder.
void MakePath(const char* path, const WideChar* wide, bool skipLast);

// Sets a file's or folder's times by name (absent: null or year 0),
// clearing a read-only attribute for the time of the change. A symbolic
// link is not followed.
void SetTimesByName(const char* name, const WideChar* wide, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed);

// What is known about one found file.
struct FindData {
    char name[kPathCapacity];          // folder part of the pattern + found name (ANSI)
    WideChar wideName[kPathCapacity];  // the same in UTF-16; empty when plain ASCII
    uint64_t size;
    uint32_t attributes;
    bool isDirectory;
    TimeValue modified, created, accessed;
    char shortName[kPathCapacity];     // 8.3 alias (ANSI); empty when none
    FileTime rawCreated, rawAccessed, rawModified;  // as the system reports them (UTC)
};

// An enumerator over one search pattern ('*' and '?' in the name part).
class FindFile {
public:
    FindFile();
    ~FindFile();
    FindFile(const FindFile&) = delete;
    FindFile& operator=(const FindFile&) = delete;

    // mask = pattern; the wide mask becomes AnsiToWide(pattern) when it is
    // empty; the next Next starts a new search.
    void SetMask(const char* pattern);
    // Sets the wide mask (before SetMask, to search by a wide pattern).
    void SetWideMask(const WideChar* pattern);
    // The next match, skipping "." and "..". False when there is none.
    bool Next(FindData& data);

private:
    char mask[kPathCapacity];
    WideChar wideMask[kPathCapacity];
    bool first;
    intptr_t handle;  // the backend's search handle, -1 when none
};

// Looks up one file by exact name; false for names with wildcards.
bool FindSingle(const char* name, const WideChar* wide, FindData& data);
