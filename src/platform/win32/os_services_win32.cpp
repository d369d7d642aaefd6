// The Windows side of os_services.h: security descriptors with the restore
// privileges, named streams and raw file times by Win32 calls.
#include <windows.h>

#include "platform/file.h"
#include "platform/os_services.h"

// Windows: the NT family applies the data; the older family reads past it
// without effect (checked where the data is applied).
bool NtfsDataSupported() { return true; }

bool MoveByName(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

namespace {
bool privilegesTried = false;
bool saclAllowed = false;

bool EnablePrivilege(HANDLE token, const char* privilege) {
    TOKEN_PRIVILEGES tp;
    if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Success with a last error of 0 means the privilege was really granted
    // (ERROR_NOT_ALL_ASSIGNED otherwise).
    return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == 0;
}
}  // namespace

bool EnableRestorePrivileges() {
    if (privilegesTried) return saclAllowed;
    privilegesTried = true;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
    saclAllowed = EnablePrivilege(token, "SeSecurityPrivilege");
    EnablePrivilege(token, "SeRestorePrivilege");
    CloseHandle(token);
    return saclAllowed;
}

bool ApplySecurityDescriptor(const char* name, const WideChar* wide, const uint8_t* descriptor,
                             size_t size, uint32_t securityInfo) {
    (void)size;
    PSECURITY_DESCRIPTOR sd = (PSECURITY_DESCRIPTOR)descriptor;
    if (wide != nullptr && wide[0] != 0)
        return SetFileSecurityW(reinterpret_cast<const wchar_t*>(wide), securityInfo, sd) != 0;
    return SetFileSecurityA(name, securityInfo, sd) != 0;
}

bool NamedStreamsAt(const WideChar* path) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(path), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return false;
    // The root: "X:\" or "\\server\share\".
    size_t end = 0;
    if (full[0] != 0 && full[1] == L':' && full[2] == L'\\') {
        end = 3;
    } else if (full[0] == L'\\' && full[1] == L'\\') {
        int separators = 0;
        for (end = 2; full[end] != 0; end++) {
            if (full[end] == L'\\' && ++separators == 2) {
                end++;
                break;
            }
        }
        if (separators < 2) return false;
    } else {
        return false;
    }
    full[end] = 0;
    DWORD flags = 0;
    if (!GetVolumeInformationW(full, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
    return (flags & FILE_NAMED_STREAMS) != 0;
}

bool SetRawTimes(FileHandle& file, const FileTime& created, const FileTime& accessed,
                 const FileTime& modified) {
    FILETIME c = {created.low, created.high};
    FILETIME a = {accessed.low, accessed.high};
    FILETIME m = {modified.low, modified.high};
    return SetFileTime(reinterpret_cast<HANDLE>(file.Handle()), &c, &a, &m) != 0;
}

