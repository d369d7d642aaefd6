// By-name file-system operations, finding files and time conversion on
// Windows.
#include <windows.h>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

// Returns the major version of an NT-family system, or 0 on the other family. The answer is asked
// once and kept in statics. A nonzero value is what lets UseWide choose the W functions.
uint32_t WideApiAvailable() {
    static bool asked = false;
    static uint32_t major = 0;
    if (!asked) {
        OSVERSIONINFOA info;
        ZeroMemory(&info, sizeof(info));
        info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // GetVersionExA is deprecated, hence the suppressed warning. major stays 0 when the call
        // fails or the platform is not NT.
        if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT) major = info.dwMajorVersion;
#pragma GCC diagnostic pop
        asked = true;
    }
    return major;
}

bool FileExists(const char* name, const WideChar* wide) {
    return GetAttributesByName(name, wide) != kInvalidAttributes;
}

// True only for an existing entry with the reparse-point attribute; an invalid attributes result
// counts as not a link.
bool IsLinkByName(const char* name, const WideChar* wide) {
    const uint32_t attributes = GetAttributesByName(name, wide);
    return attributes != kInvalidAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The wide name is used when UseWide allows it, otherwise the narrow name. With neither name the
// invalid value is returned.
uint32_t GetAttributesByName(const char* name, const WideChar* wide) {
    if (UseWide(wide)) return GetFileAttributesW(W(wide));
    if (name == nullptr) return kInvalidAttributes;
    return GetFileAttributesA(name);
}

bool SetAttributesByName(const char* name, const WideChar* wide, uint32_t attributes) {
    if (UseWide(wide)) return SetFileAttributesW(W(wide), attributes) != 0;
    return name != nullptr && SetFileAttributesA(name, attributes) != 0;
}

// Entries made on Unix keep the attribute rules of every other entry here.
bool UnixModesApply() { return false; }

bool SetUnixModeByName(const char*, const WideChar*, uint32_t) { return false; }

bool MakeSymbolicLink(const char*, const char*, const WideChar*) { return false; }

bool DeleteByName(const char* name, const WideChar* wide) {
    if (UseWide(wide)) return DeleteFileW(W(wide)) != 0;
    return name != nullptr && DeleteFileA(name) != 0;
}

// Identifies a file or folder by its volume serial number and 64-bit file index, so that two names
// can be checked for being the same object. Returns false when the entry cannot be opened or
// queried.
bool GetFileIdentity(const char* name, const WideChar* wide, FileIdentity& id) {
    // No access is asked for: only the file's information is read. Backup
    // semantics let a folder be opened too. The older family knows no
    // delete sharing.
    const DWORD share =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (WideApiAvailable() != 0 ? FILE_SHARE_DELETE : 0);
    HANDLE h;
    if (UseWide(wide))
        h = CreateFileW(W(wide), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    else if (name != nullptr)
        h = CreateFileA(name, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    else
        return false;
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    // The handle is closed before the result is checked, so it is released on both outcomes.
    CloseHandle(h);
    if (!ok) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Returns kMakeDirCreated on success and kMakeDirNoParent when the system reports a missing file
// or path. Any other error, such as an existing folder, gives kMakeDirFailed.
int MakeDirectory(const char* name, const WideChar* wide, uint32_t attributes) {
    BOOL ok;
    if (UseWide(wide))
        ok = CreateDirectoryW(W(wide), nullptr);
    else
        ok = name != nullptr && CreateDirectoryA(name, nullptr);
    if (ok) {
        // The attributes are applied after creation; a failure here does not change the result.
        SetAttributesByName(name, wide, attributes);
        return kMakeDirCreated;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kMakeDirNoParent : kMakeDirFailed;
}

// Sets the entry's times by name. A null pointer or a year of 0 leaves that time unchanged,
// because SetFileTime skips null pointers.
void SetTimesByName(const char* name, const WideChar* wide, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed) {
    if (WideApiAvailable() == 0) return;  // folders cannot be opened there
    uint32_t attributes = GetAttributesByName(name, wide);
    bool cleared = false;
    // A read-only entry refuses write access, so its attributes are set to 0 for the call. They
    // are restored afterwards only if that clearing succeeded.
    if (attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0)
        cleared = SetAttributesByName(name, wide, 0);
    // The link itself, never what it leads to.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = UseWide(wide) ? CreateFileW(W(wide), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr)
                             : CreateFileA(name, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FILETIME m, c, a;
        const FILETIME* pm = nullptr;
        const FILETIME* pc = nullptr;
        const FILETIME* pa = nullptr;
        FileTime t;
        if (modified != nullptr && modified->year != 0) {
            t = TimeToFileTime(*modified);
            m = {t.low, t.high};
            pm = &m;
        }
        if (created != nullptr && created->year != 0) {
            t = TimeToFileTime(*created);
            c = {t.low, t.high};
            pc = &c;
        }
        if (accessed != nullptr && accessed->year != 0) {
            t = TimeToFileTime(*accessed);
            a = {t.low, t.high};
            pa = &a;
        }
        // SetFileTime takes the times in the order creation, access, write, unlike this function's
        // modified-first parameters.
        SetFileTime(h, pc, pa, pm);
        CloseHandle(h);
    }
    if (cleared) SetAttributesByName(name, wide, attributes);
}

// Converts a UTC file time to local broken-down fields. If a conversion fails, every field is 0,
// and SetTimesByName reads year 0 as no time.
TimeValue TimeFromFileTime(const FileTime& ft) {
    TimeValue tv{};
    FILETIME utc = {ft.low, ft.high};
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return tv;
    tv.year = st.wYear;
    tv.month = st.wMonth;
    tv.day = st.wDay;
    tv.hour = st.wHour;
    tv.minute = st.wMinute;
    tv.second = st.wSecond;
    tv.weekday = st.wDayOfWeek;
    // dayOfYear is zero-based: 15 March of a leap year gives 14 + 31 + 28 + 1 = 74.
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    tv.dayOfYear = tv.day - 1;
    for (int m = 1; m < tv.month && m <= 12; m++) tv.dayOfYear += kMonthDays[m - 1];
    if (tv.month > 2 && IsLeapYear(tv.year)) tv.dayOfYear++;
    // remainder holds the sub-second part in 100 ns units: the local time minus the same time cut
    // to whole seconds. For example, 12:00:00.5 gives 5000000. Subtracting only the low words is
    // exact here because the difference is under one second and 32-bit wraparound cancels out.
    st.wMilliseconds = 0;
    FILETIME whole;
    if (SystemTimeToFileTime(&st, &whole)) tv.remainder = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
    return tv;
}

// Reverses TimeFromFileTime: the local fields become a FILETIME, the remainder is added back, and
// the result is converted from local time to UTC. A conversion that fails leaves its output at
// zero.
FileTime TimeToFileTime(const TimeValue& tv) {
    SYSTEMTIME st;
    ZeroMemory(&st, sizeof(st));
    st.wYear = static_cast<WORD>(tv.year);
    st.wMonth = static_cast<WORD>(tv.month);
    st.wDay = static_cast<WORD>(tv.day);
    st.wHour = static_cast<WORD>(tv.hour);
    st.wMinute = static_cast<WORD>(tv.minute);
    st.wSecond = static_cast<WORD>(tv.second);
    FILETIME local = {0, 0};
    SystemTimeToFileTime(&st, &local);
    uint64_t v = (static_cast<uint64_t>(local.dwHighDateTime) << 32) + local.dwLowDateTime +
                 static_cast<uint32_t>(tv.remainder);
    local.dwLowDateTime = static_cast<DWORD>(v);
    local.dwHighDateTime = static_cast<DWORD>(v >> 32);
    FILETIME utc = {0, 0};
    LocalFileTimeToFileTime(&local, &utc);
    return FileTime{utc.dwLowDateTime, utc.dwHighDateTime};
}

// --- finding files ----------------------------------------------------------

namespace {

FileTime Raw(const FILETIME& ft) { return FileTime{ft.dwLowDateTime, ft.dwHighDateTime}; }

// One step of a search: FindFirstFile without a handle, FindNextFile with
// one. Returns the handle (the same one for a next step), or none.
HANDLE FindCore(HANDLE handle, const char* pattern, const WideChar* widePattern, FindData& data) {
    FileTime created, accessed, modified;
    // On the NT family the search uses the wide pattern, converting the narrow one when no wide
    // one is given. On the other family it uses the narrow pattern, converting the other way.
    if (WideApiAvailable() != 0) {
        WideChar wide[kPathCapacity];
        if (widePattern != nullptr && widePattern[0] != 0)
            WStrCopyBounded(wide, widePattern, kPathCapacity);
        else if (pattern == nullptr || !AnsiToWide(pattern, wide, kPathCapacity))
            return INVALID_HANDLE_VALUE;
        WIN32_FIND_DATAW fd;
        if (handle == INVALID_HANDLE_VALUE) {
            handle = FindFirstFileW(W(wide), &fd);
            if (handle == INVALID_HANDLE_VALUE) return handle;
        } else if (!FindNextFileW(handle, &fd)) {
            return INVALID_HANDLE_VALUE;
        }
        // The full name is built by copying the pattern, cutting it at PointToName and appending
        // the found name within the remaining capacity.
        WStrCopy(data.wideName, wide);
        WideChar* namePart = PointToName(data.wideName);
        *namePart = 0;
        WStrCopyBounded(namePart, reinterpret_cast<const WideChar*>(fd.cFileName),
                        kPathCapacity - static_cast<size_t>(namePart - data.wideName));
        WideToAnsi(data.wideName, data.name, kPathCapacity);
        WideToAnsi(reinterpret_cast<const WideChar*>(fd.cAlternateFileName), data.shortName, kPathCapacity);
        data.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        data.attributes = fd.dwFileAttributes;
        created = Raw(fd.ftCreationTime);
        accessed = Raw(fd.ftLastAccessTime);
        modified = Raw(fd.ftLastWriteTime);
        // A name that IsPlainAscii accepts keeps only its narrow form. The emptied wide name makes
        // UseWide pick the A functions for it later.
        if (IsPlainAscii(data.wideName)) data.wideName[0] = 0;
    } else {
        char narrow[kPathCapacity];
        if (pattern != nullptr && pattern[0] != 0)
            StrCopyBounded(narrow, pattern, kPathCapacity);
        else if (widePattern == nullptr || !WideToAnsi(widePattern, narrow, kPathCapacity))
            return INVALID_HANDLE_VALUE;
        WIN32_FIND_DATAA fd;
        if (handle == INVALID_HANDLE_VALUE) {
            handle = FindFirstFileA(narrow, &fd);
            if (handle == INVALID_HANDLE_VALUE) return handle;
        } else if (!FindNextFileA(handle, &fd)) {
            return INVALID_HANDLE_VALUE;
        }
        StrCopy(data.name, narrow);
        char* namePart = PointToName(data.name);
        *namePart = 0;
        StrCopyBounded(namePart, fd.cFileName, kPathCapacity - static_cast<size_t>(namePart - data.name));
        AnsiToWide(data.name, data.wideName, kPathCapacity);
        StrCopyBounded(data.shortName, fd.cAlternateFileName, kPathCapacity);
        data.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        data.attributes = fd.dwFileAttributes;
        created = Raw(fd.ftCreationTime);
        accessed = Raw(fd.ftLastAccessTime);
        modified = Raw(fd.ftLastWriteTime);
        if (IsPlainAscii(data.name)) data.wideName[0] = 0;
    }
    data.rawCreated = created;
    data.rawAccessed = accessed;
    data.rawModified = modified;
    // The raw UTC times are kept next to their local broken-down forms.
    data.modified = TimeFromFileTime(modified);
    data.created = TimeFromFileTime(created);
    data.accessed = TimeFromFileTime(accessed);
    return handle;
}

// True for the "." and ".." entries of a listing, judged on the name part only.
bool IsDotEntry(const char* name) {
    const char* part = PointToName(name);
    return (part[0] == '.' && part[1] == 0) || (part[0] == '.' && part[1] == '.' && part[2] == 0);
}

}  // namespace

// handle -1 means no search is open. first makes the next call to Next start a new search with
// mask and wideMask. An empty mask makes Next return false.
FindFile::FindFile() : first(true), handle(-1) {
    mask[0] = 0;
    wideMask[0] = 0;
}

FindFile::~FindFile() {
    if (handle != -1) FindClose(reinterpret_cast<HANDLE>(handle));
}

// Returns the next entry that is not "." or "..", looping past those two. While first is set, any
// old handle is closed and the search starts again. Returns false at the end of the listing or on
// any failure; the handle stays open until a restart or the destructor.
bool FindFile::Next(FindData& data) {
    for (;;) {
        if (mask[0] == 0) return false;
        if (first) {
            if (handle != -1) {
                FindClose(reinterpret_cast<HANDLE>(handle));
                handle = -1;
            }
            HANDLE h = FindCore(INVALID_HANDLE_VALUE, mask, wideMask, data);
            if (h == INVALID_HANDLE_VALUE) return false;
            handle = reinterpret_cast<intptr_t>(h);
        } else {
            if (handle == -1) return false;
            if (FindCore(reinterpret_cast<HANDLE>(handle), mask, wideMask, data) == INVALID_HANDLE_VALUE)
                return false;
        }
        data.isDirectory = IsDirectoryAttr(data.attributes);
        first = false;
        if (!IsDotEntry(data.name)) return true;
    }
}

// Looks up one exact name. A name with wildcards is refused so that a pattern cannot match some
// other entry, and the search handle is closed at once.
bool FindSingle(const char* name, const WideChar* wide, FindData& data) {
    if (HasWildcards(name, wide)) return false;
    HANDLE h = FindCore(INVALID_HANDLE_VALUE, name, wide, data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    data.isDirectory = IsDirectoryAttr(data.attributes);
    return true;
}
