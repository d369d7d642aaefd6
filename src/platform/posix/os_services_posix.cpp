// The POSIX side of os_services.h: renaming by name; the Windows-only data
// (security descriptors, named streams, raw times) is honestly not supported.
#include <cstdio>

#include "platform/file.h"
#include "platform/os_services.h"

// POSIX file systems have neither NTFS security descriptors nor alternate
// data streams; the driver reports such data as not applied.
bool NtfsDataSupported() { return false; }

bool MoveByName(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool EnableRestorePrivileges() { return false; }

bool ApplySecurityDescriptor(const char*, const WideChar*, const uint8_t*, size_t, uint32_t) {
    return false;
}

bool NamedStreamsAt(const WideChar*) { return false; }

bool SetRawTimes(FileHandle&, const FileTime&, const FileTime&, const FileTime&) { return false; }

