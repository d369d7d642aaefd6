// File primitives on Windows: W functions on the NT family with a wide
// name, A functions otherwise.
#include <windows.h>

#include "platform/fsops.h"
#include "platform/os.h"
#include "platform/win32/wide.h"

// True when a nonempty wide name is given and an NT-family system is running. Every by-name
// function here uses it to choose between its W and A call.
bool UseWide(const WideChar* wide) { return wide != nullptr && wide[0] != 0 && WideApiAvailable() != 0; }

namespace os {

OsHandle OpenFile(const char* name, const WideChar* wide, bool write, bool shareWrite, bool create,
                  bool noFollow) {
    // With noFollow, a reparse point is refused before it is opened, and
    // ERROR_CANT_RESOLVE_FILENAME is set as the last error.
    if (noFollow && IsLinkByName(name, wide)) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return reinterpret_cast<OsHandle>(INVALID_HANDLE_VALUE);
    }
    DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
    // Creating replaces or makes the file; opening an existing file adds the sequential-scan hint.
    DWORD disposition = create ? CREATE_ALWAYS : OPEN_EXISTING;
    DWORD flags = create ? 0 : FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h;
    if (UseWide(wide))
        h = CreateFileW(W(wide), access, share, nullptr, disposition, flags, nullptr);
    else if (name != nullptr)
        h = CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    else
        h = INVALID_HANDLE_VALUE;
    return reinterpret_cast<OsHandle>(h);
}

bool CloseFile(OsHandle h) { return CloseHandle(reinterpret_cast<HANDLE>(h)) != 0; }

bool ReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(reinterpret_cast<HANDLE>(h), buffer, count, &n, nullptr);
    *done = n;
    // A pipe whose writer has gone reports the end, not an error.
    if (!ok && GetLastError() == ERROR_BROKEN_PIPE) {
        *done = 0;
        return true;
    }
    return ok != 0;
}

bool WriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD n = 0;
    BOOL ok = ::WriteFile(reinterpret_cast<HANDLE>(h), buffer, count, &n, nullptr);
    *done = n;
    // A short write counts as a failure even when the call succeeds; done still holds the bytes
    // written.
    return ok != 0 && n == count;
}

// The 64-bit offset is passed as low and high halves. INVALID_SET_FILE_POINTER can also be a valid
// low half, so the last error, cleared beforehand, decides whether the call failed.
bool SeekFile(OsHandle h, int64_t offset, int method, int64_t* newPosition) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(h), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                               static_cast<DWORD>(method));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    // High and low are rejoined; for example, high 1 and low 0x10 give 0x100000010.
    if (newPosition) *newPosition = (static_cast<int64_t>(high) << 32) | low;
    return true;
}

bool TruncateAtPosition(OsHandle h) { return SetEndOfFile(reinterpret_cast<HANDLE>(h)) != 0; }

bool SetFileTimes(OsHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
    // Null pointers pass through and leave that time unchanged. The pointer casts rely on the
    // asserted matching size.
    static_assert(sizeof(FileTime) == sizeof(FILETIME), "same layout");
    return ::SetFileTime(reinterpret_cast<HANDLE>(h), reinterpret_cast<const FILETIME*>(created),
                         reinterpret_cast<const FILETIME*>(accessed),
                         reinterpret_cast<const FILETIME*>(modified)) != 0;
}

// Character devices, such as consoles, and pipes count as streams; disk files do not.
bool IsStreamDevice(OsHandle h) {
    DWORD type = GetFileType(reinterpret_cast<HANDLE>(h));
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// The length set ahead keeps a large file in few pieces on the disk.
bool PresizeHelps() { return true; }

// The length itself is set ahead here (PresizeHelps).
bool ReserveSpaceAhead(OsHandle, int64_t) { return false; }

// Gives the same volume and index identity as GetFileIdentity, taken from an already open handle.
bool GetHandleIdentity(OsHandle h, FileIdentity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(h), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace os
