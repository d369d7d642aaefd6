// Data stored after an archive entry in service blocks and applied to the
// extracted file or folder: "ACL" (its security descriptor) and "STM" (one
// alternate data stream).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

struct ExtractionSettings;
class ArchiveReader;

// Service block names handled here (compared exactly).
constexpr const char kSecurityBlockName[] = "ACL";
constexpr const char kStreamBlockName[] = "STM";

// Applies the service block the reader stands on to the output name (wide
// name when not null and not empty). Other block names are ignored. False
// when the block holds security data or a stream and this system has no
// place for such data at all (POSIX): it is passed over without a warning,
// as data the system does not know. Where the system has such data but the
// volume cannot hold it, exit code 1 is merged and a warning logged.
bool RestoreServiceData(const ExtractionSettings& settings, ArchiveReader& reader,
                        const char* name, const WideChar* wide);

// The bytes form a self-relative security descriptor whose owner, group and
// access lists (with their entries) all lie within size bytes. Archive data
// is checked with it before the system reads it as a descriptor.
bool SecurityDescriptorFits(const uint8_t* data, size_t size);

// Sets the security descriptor of the block onto the output.
void RestoreSecurity(ArchiveReader& reader, const char* name, const WideChar* wide);

// Writes the block's data into the stream named by its service data.
void RestoreStream(ArchiveReader& reader, const char* name, const WideChar* wide);
