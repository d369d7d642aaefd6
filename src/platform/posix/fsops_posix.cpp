// By-name file-system operations, finding files and local time on POSIX.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/posix/native_name.h"

namespace {

constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 → 1970 in 100 ns

// A name that cannot be made native is reported as ENOENT, so callers see it as an absent file.
// stat follows symbolic links.
bool StatName(const char* name, const WideChar* wide, struct stat* st) {
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) {
        errno = ENOENT;
        return false;
    }
    return stat(native, st) == 0;
}

uint32_t AttributesOf(const struct stat& st) {
    // Any non-directory gets kAttrArchive. Read-only comes from the owner write bit alone; the
    // group and other bits are ignored.
    uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    return attributes;
}

FileTime FromTimespec(const timespec& ts) {
    // Example: tv_sec 0 gives exactly kEpochDelta. Sub-100 ns parts are truncated, and times
    // before the 1601 base are clamped to 0.
    int64_t v = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kEpochDelta;
    if (v < 0) v = 0;
    return FileTimeFromU64(static_cast<uint64_t>(v));
}

}  // namespace

uint32_t WideApiAvailable() { return 6; }

// Goes through stat, so a symbolic link whose target is missing counts as absent.
bool FileExists(const char* name, const WideChar* wide) {
    return GetAttributesByName(name, wide) != kInvalidAttributes;
}

bool IsLinkByName(const char* name, const WideChar* wide) {
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) return false;
    struct stat st;
    return lstat(native, &st) == 0 && S_ISLNK(st.st_mode);
}

uint32_t GetAttributesByName(const char* name, const WideChar* wide) {
    struct stat st;
    if (!StatName(name, wide, &st)) return kInvalidAttributes;
    return AttributesOf(st);
}

bool UnixModesApply() { return true; }

bool SetUnixModeByName(const char* name, const WideChar* wide, uint32_t mode) {
    // The umask is read once (reading it means setting it).
    static const mode_t processMask = [] {
        const mode_t m = umask(022);
        umask(m);
        return m;
    }();
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) return false;
    struct stat st;
    // Links are refused because chmod would change their target instead.
    if (lstat(native, &st) != 0 || S_ISLNK(st.st_mode)) return false;
    // The setuid, setgid and sticky bits are dropped, then the process mask is removed: mode 0777
    // under mask 022 becomes 0755.
    return chmod(native, static_cast<mode_t>(mode & 0777) & ~processMask) == 0;
}

bool MakeSymbolicLink(const char* target, const char* name, const WideChar* wide) {
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) return false;
    // The target bytes are passed as given; only the link's own name is converted.
    return symlink(target, native) == 0;
}

bool SetAttributesByName(const char* name, const WideChar* wide, uint32_t attributes) {
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) return false;
    struct stat st;
    if (lstat(native, &st) != 0 || S_ISLNK(st.st_mode)) return false;
    // Read-only clears all three write bits (0664 → 0444). Otherwise only the owner write bit is
    // added (0444 → 0644). Other attribute bits have no effect.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= static_cast<mode_t>(~0222);
    else
        mode |= S_IWUSR;
    return chmod(native, mode) == 0;
}

bool DeleteByName(const char* name, const WideChar* wide) {
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) return false;
    struct stat st;
    // lstat is used so that a link is removed itself, never its target. Links skip the read-only
    // test because their own mode bits are not checked.
    if (lstat(native, &st) != 0) return false;
    // Like the system this engine was made for, folders and read-only files
    // are not deleted: the caller clears the attribute first.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        errno = EACCES;
        return false;
    }
    return unlink(native) == 0;
}

bool GetFileIdentity(const char* name, const WideChar* wide, FileIdentity& id) {
    struct stat st;
    if (!StatName(name, wide, &st)) return false;
    // Same device-and-inode pair as GetHandleIdentity, so a name and an open handle can be
    // compared.
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

int MakeDirectory(const char* name, const WideChar* wide, uint32_t attributes) {
    char native[kNativeNameSize];
    // An empty native name is reported as a missing parent.
    if (!MakeNativeName(name, wide, native) || native[0] == 0) return kMakeDirNoParent;
    if (mkdir(native, 0777) == 0) {
        // mkdir's 0777 is reduced by the umask before the attributes are applied. Whether applying
        // them succeeds does not change the result.
        SetAttributesByName(name, wide, attributes);
        return kMakeDirCreated;
    }
    // ENOENT and ENOTDIR mean a parent is missing or is not a folder; anything else, EEXIST
    // included, is a plain failure.
    return errno == ENOENT || errno == ENOTDIR ? kMakeDirNoParent : kMakeDirFailed;
}

void SetTimesByName(const char* name, const WideChar* wide, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed) {
    (void)created;  // no settable creation time here
    // A year of 0 marks a time as absent; TimeFromFileTime returns that all-zero value when it
    // fails.
    bool hasModified = modified != nullptr && modified->year != 0;
    bool hasAccessed = accessed != nullptr && accessed->year != 0;
    uint32_t attributes = GetAttributesByName(name, wide);
    bool cleared = attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0 &&
                   SetAttributesByName(name, wide, 0);
    char native[kNativeNameSize];
    if (MakeNativeName(name, wide, native) && (hasModified || hasAccessed)) {
        timespec times[2];
        for (int i = 0; i < 2; i++) {
            // utimensat takes the access time first and the modification time second. UTIME_OMIT
            // leaves a time unchanged.
            const TimeValue* tv = i == 0 ? (hasAccessed ? accessed : nullptr) : (hasModified ? modified : nullptr);
            if (tv == nullptr) {
                times[i].tv_sec = 0;
                times[i].tv_nsec = UTIME_OMIT;
                continue;
            }
            // The TimeValue is read as local time through TimeToFileTime. The division floors: v =
            // -5 gives sec -1 and rem 9999995.
            int64_t v = static_cast<int64_t>(FileTimeToU64(TimeToFileTime(*tv))) - kEpochDelta;
            int64_t sec = v / 10000000, rem = v % 10000000;
            if (rem < 0) {
                rem += 10000000;
                sec--;
            }
            times[i].tv_sec = static_cast<time_t>(sec);
            times[i].tv_nsec = static_cast<long>(rem * 100);
        }
        // AT_SYMLINK_NOFOLLOW sets the times of a link itself.
        utimensat(AT_FDCWD, native, times, AT_SYMLINK_NOFOLLOW);
    }
    // The saved attributes are put back only when the read-only bit was actually cleared above.
    if (cleared) SetAttributesByName(name, wide, attributes);
}

TimeValue TimeFromFileTime(const FileTime& ft) {
    int64_t v = static_cast<int64_t>(FileTimeToU64(ft)) - kEpochDelta;
    int64_t sec = v / 10000000, rem = v % 10000000;
    if (rem < 0) {
        rem += 10000000;
        sec--;
    }
    time_t t = static_cast<time_t>(sec);
    struct tm tm;
    TimeValue tv{};
    if (localtime_r(&t, &tm) == nullptr) return tv;
    tv.year = tm.tm_year + 1900;
    tv.month = tm.tm_mon + 1;
    tv.day = tm.tm_mday;
    tv.hour = tm.tm_hour;
    tv.minute = tm.tm_min;
    // A leap second (tm_sec 60) is shown as 59.
    tv.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    tv.weekday = tm.tm_wday;
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // dayOfYear counts from 0. For 1 March of a leap year: 0 + 31 + 28, plus 1 for the leap day,
    // gives 60.
    tv.dayOfYear = tv.day - 1;
    for (int m = 1; m < tv.month && m <= 12; m++) tv.dayOfYear += kMonthDays[m - 1];
    if (tv.month > 2 && IsLeapYear(tv.year)) tv.dayOfYear++;
    // The sub-second part, in 100 ns units, is kept so that TimeToFileTime can add it back.
    tv.remainder = static_cast<int32_t>(rem);
    return tv;
}

FileTime TimeToFileTime(const TimeValue& tv) {
    struct tm tm{};
    tm.tm_year = tv.year - 1900;
    tm.tm_mon = tv.month - 1;
    tm.tm_mday = tv.day;
    tm.tm_hour = tv.hour;
    tm.tm_min = tv.minute;
    tm.tm_sec = tv.second;
    // -1 lets mktime choose whether daylight saving applies; mktime also normalizes fields that
    // are out of range.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    int64_t v = static_cast<int64_t>(t) * 10000000 + kEpochDelta + tv.remainder;
    if (v < 0) v = 0;
    return FileTimeFromU64(static_cast<uint64_t>(v));
}

// --- finding files ----------------------------------------------------------

namespace {

WideChar FoldCase(WideChar c) {
    // Only ASCII letters and the 0xE0..0xFE block are folded; every other unit must match exactly.
    if (c >= 'a' && c <= 'z') return static_cast<WideChar>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WideChar>(c - 32);
    return c;
}

// '*' any run, '?' one character; case is ignored as the system it stands
// in for does.
bool MatchPattern(const WideChar* pattern, const WideChar* name) {
    // starP/starN remember the pattern just after the last '*' and where in the name it began. On
    // a mismatch the star takes one more character and matching resumes. "*.*" against "abc" ends
    // with the name used up and ".*" left, which the final test accepts.
    const WideChar* starP = nullptr;
    const WideChar* starN = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            starP = ++pattern;
            starN = name;
        } else if (*pattern == '?' || (*pattern != 0 && FoldCase(*pattern) == FoldCase(*name))) {
            pattern++;
            name++;
        } else if (starP != nullptr) {
            pattern = starP;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    if (*pattern == 0) return true;
    // "*.*" (and a trailing ".*") also match names without a dot.
    return pattern[0] == '.' && pattern[1] == '*' && pattern[2] == 0;
}

// Allocated per search; FindFile::handle holds its address as an integer, with -1 for none.
struct Search {
    DIR* dir;
    char folder[kNativeNameSize];  // native folder with a trailing '/', or ""
};

// Fills data for the entry 'found' (UTF-8) in the folder of the wide pattern.
bool Fill(const WideChar* widePattern, const char* nativeFolder, const char* found, FindData& data) {
    WideChar foundWide[kPathCapacity];
    if (!Utf8ToWide(found, foundWide, kPathCapacity)) return false;
    WStrCopyBounded(data.wideName, widePattern, kPathCapacity);
    *PointToName(data.wideName) = 0;
    size_t used = WStrLen(data.wideName);
    // The result is the pattern's folder part followed by the found name, and it must fit in
    // kPathCapacity units.
    if (used + WStrLen(foundWide) >= kPathCapacity) return false;
    WStrAppend(data.wideName, foundWide);
    WideToAnsi(data.wideName, data.name, kPathCapacity);
    data.shortName[0] = 0;
    char native[kNativeNameSize * 2];
    StrCopyBounded(native, nativeFolder, sizeof(native));
    StrAppendBounded(native, found, sizeof(native));
    struct stat st;
    // The lstat fallback still lists a link whose target is missing, using the link's own data.
    if (stat(native, &st) != 0 && lstat(native, &st) != 0) return false;
    data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data.attributes = AttributesOf(st);
    data.isDirectory = IsDirectoryAttr(data.attributes);
    data.rawModified = FromTimespec(st.st_mtim);
    data.rawAccessed = FromTimespec(st.st_atim);
    data.rawCreated = data.rawModified;  // no creation time on POSIX file systems
    data.modified = TimeFromFileTime(data.rawModified);
    data.accessed = TimeFromFileTime(data.rawAccessed);
    data.created = TimeFromFileTime(data.rawCreated);
    // When IsPlainAscii holds, only the byte name is kept.
    if (IsPlainAscii(data.wideName)) data.wideName[0] = 0;
    return true;
}

// The native folder of a wide pattern ("" for the current folder).
bool PatternFolder(const WideChar* widePattern, char* nativeFolder) {
    WideChar folder[kPathCapacity];
    GetPathPart(widePattern, folder);
    // An empty folder part means the current folder; Next then opens ".".
    if (folder[0] == 0) {
        nativeFolder[0] = 0;
        return true;
    }
    // The folder keeps its trailing separator, turned into '/', so an entry name can be appended
    // directly.
    return MakeNativeName(nullptr, folder, nativeFolder);
}

}  // namespace

FindFile::FindFile() : first(true), handle(-1) {
    mask[0] = 0;
    wideMask[0] = 0;
}

FindFile::~FindFile() {
    if (handle != -1) {
        Search* s = reinterpret_cast<Search*>(handle);
        closedir(s->dir);
        MemFree(s);
    }
}

bool FindFile::Next(FindData& data) {
    // With no mask set there is nothing to search. A wide mask takes precedence over the byte
    // mask.
    if (mask[0] == 0 && wideMask[0] == 0) return false;
    WideChar pattern[kPathCapacity];
    if (wideMask[0] != 0)
        WStrCopy(pattern, wideMask);
    else
        AnsiToWide(mask, pattern, kPathCapacity);
    Search* s;
    // While first is set, any earlier directory is closed and the folder is reopened; later calls
    // keep reading the same stream.
    if (first) {
        if (handle != -1) {
            s = reinterpret_cast<Search*>(handle);
            closedir(s->dir);
            MemFree(s);
            handle = -1;
        }
        first = false;
        s = static_cast<Search*>(MemAlloc(sizeof(Search)));
        if (s == nullptr) return false;
        if (!PatternFolder(pattern, s->folder) || (s->dir = opendir(s->folder[0] ? s->folder : ".")) == nullptr) {
            MemFree(s);
            return false;
        }
        handle = reinterpret_cast<intptr_t>(s);
    } else {
        if (handle == -1) return false;
        s = reinterpret_cast<Search*>(handle);
    }
    const WideChar* namePattern = PointToName(pattern);
    // Entries come in readdir order, unsorted. Names that fail Utf8ToWide, the pattern or Fill are
    // skipped, not reported.
    while (dirent* e = readdir(s->dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        WideChar wideFound[kPathCapacity];
        if (!Utf8ToWide(e->d_name, wideFound, kPathCapacity)) continue;
        if (!MatchPattern(namePattern, wideFound)) continue;
        if (Fill(pattern, s->folder, e->d_name, data)) return true;
    }
    return false;
}

bool FindSingle(const char* name, const WideChar* wide, FindData& data) {
    if (HasWildcards(name, wide)) return false;
    WideChar pattern[kPathCapacity];
    if (wide != nullptr && wide[0] != 0)
        WStrCopyBounded(pattern, wide, kPathCapacity);
    else if (name == nullptr || !AnsiToWide(name, pattern, kPathCapacity))
        return false;
    char folder[kNativeNameSize];
    char found[kNativeNameSize];
    // A name part that is empty, as in "dir/", fails. The exact name is looked up by stat rather
    // than by reading the folder.
    if (!PatternFolder(pattern, folder) || !WideToUtf8(PointToName(pattern), found, sizeof(found)) ||
        found[0] == 0)
        return false;
    return Fill(pattern, folder, found, data);
}
