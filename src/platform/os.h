// The primitives each backend (platform/posix, platform/win32) provides to
// the shared platform code. Not for use outside src/platform.
#pragma once
#include <cstdint>

#include "common/types.h"
#include "platform/file.h"
#include "platform/fsops.h"

namespace os {

// Opens (create false) or creates/truncates (create true) a file. Reading
// is always allowed; write adds writing. With noFollow a symbolic link (a
// reparse point on Windows) at the name makes it fail instead of being
// followed. Returns kInvalidOsHandle on failure.
OsHandle OpenFile(const char* name, const WideChar* wide, bool write, bool shareWrite, bool create,
                  bool noFollow = false);
bool CloseFile(OsHandle h);
// One read / write; done receives the byte count (also on a partial failure).
bool ReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done);
// Moves the position (method: kSeekBegin/Current/End); newPosition gets the
// resulting position when given.
bool SeekFile(OsHandle h, int64_t offset, int method, int64_t* newPosition);
bool TruncateAtPosition(OsHandle h);
// Null times are left unchanged.
bool SetFileTimes(OsHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified);
bool IsStreamDevice(OsHandle h);
bool GetHandleIdentity(OsHandle h, FileIdentity* id);
// Setting a new file's length before it is written pays on this system.
bool PresizeHelps();
// Asks the file system to allocate the next length bytes from the current
// position without changing the file's length, so that a long sequential
// write goes into blocks already there instead of allocating them page by
// page. A hint: false where there is no such call, the file is not a regular
// file or the space is not there. Space left past the end by a shorter write
// is freed by cutting the file at its end.
bool ReserveSpaceAhead(OsHandle h, int64_t length);

}  // namespace os
