// A signed self-extractor carries its signature, the executable's
// certificate table, at the very end of the file, after the archive. The
// archive's blocks end where that table begins.
#pragma once
#include <cstddef>
#include <cstdint>

// For a file that starts with an executable's "MZ": head holds the file's
// bytes from offset headStart on (headStart at most 0x3C, where the offset
// of the executable's headers is). Returns the file offset of the
// certificate table when the headers are those of a Windows executable
// whose table starts at or after archiveStart and ends at fileLength;
// otherwise -1.
int64_t CertificateTableStart(const uint8_t* head, size_t headSize, int64_t headStart, int64_t archiveStart,
                              int64_t fileLength);
