// Operating-system services of extraction beyond files and names: moving a
// file by name, security descriptors with the restore privileges, named
// streams and putting raw file times back on an open handle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "platform/fsops.h"

class FileHandle;

// The platform has security descriptors and alternate data streams at all
// (Windows); whether a given system and volume keeps them is checked where
// they are applied.
bool NtfsDataSupported();

// Renames a file (single-byte names).
bool MoveByName(const char* from, const char* to);

// Enables the security and restore privileges of the process, once per run
// of the process; true when the security privilege (needed to set a SACL)
// was granted.
bool EnableRestorePrivileges();

// Sets the self-relative security descriptor on the named file or folder
// (wide name when not null, else the single-byte one). securityInfo holds
// the OWNER/GROUP/DACL/SACL bits.
bool ApplySecurityDescriptor(const char* name, const WideChar* wide, const uint8_t* descriptor,
                             size_t size, uint32_t securityInfo);

// The volume that holds the path keeps named streams ("file:stream"); where
// it does not, such a name would make a file of its own.
bool NamedStreamsAt(const WideChar* path);

// Sets the three times of an open file as the system reported them.
bool SetRawTimes(FileHandle& file, const FileTime& created, const FileTime& accessed,
                 const FileTime& modified);
