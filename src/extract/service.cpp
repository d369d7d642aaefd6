// Security descriptors and alternate data streams of extracted entries.
#include "extract/service.h"

#include "archive/reader.h"
#include "common/error.h"
#include "common/memory.h"
#include "extract/extractor.h"
#include "platform/os_services.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"

namespace {

// Room of the stream path in UTF-16 units (with the terminator).
constexpr size_t kStreamPathUnits = kPathCapacity + 2;

// Security information bits.
constexpr uint32_t kOwnerGroupDacl = 0x7;
constexpr uint32_t kSacl = 0x8;

// Logged where the file system has no place for the data.
const char kNotAppliedFormat[] = "NTFS %s data not applied to %s";

// Self-relative security descriptor layout.
constexpr size_t kDescriptorHeader = 20;
constexpr uint16_t kSelfRelative = 0x8000;

bool SidFits(const uint8_t* data, size_t size, uint32_t offset) {
    if (offset == 0) return true;  // absent
    if (offset > size || size - offset < 8) return false;
    const uint8_t* sid = data + offset;
    if (sid[0] != 1 || sid[1] > 15) return false;
    return size - offset >= 8 + 4 * (size_t)sid[1];
}

bool AclFits(const uint8_t* data, size_t size, uint32_t offset) {
    if (offset == 0) return true;  // absent
    if (offset > size || size - offset < 8) return false;
    const uint8_t* acl = data + offset;
    const size_t aclSize = GetLe16(acl + 2);
    const uint32_t aces = GetLe16(acl + 4);
    if (aclSize < 8 || aclSize > size - offset) return false;
    size_t at = 8;
    for (uint32_t i = 0; i < aces; i++) {
        if (aclSize - at < 4) return false;
        const size_t aceSize = GetLe16(acl + at + 2);
        if (aceSize < 4 || aceSize > aclSize - at) return false;
        at += aceSize;
    }
    return true;
}

}  // namespace

bool SecurityDescriptorFits(const uint8_t* data, size_t size) {
    if (size < kDescriptorHeader || data[0] != 1) return false;
    if (!(GetLe16(data + 2) & kSelfRelative)) return false;
    return SidFits(data, size, GetLe32(data + 4)) && SidFits(data, size, GetLe32(data + 8)) &&
           AclFits(data, size, GetLe32(data + 12)) && AclFits(data, size, GetLe32(data + 16));
}

bool RestoreServiceData(const ExtractionSettings& settings, ArchiveReader& reader,
                        const char* name, const WideChar* wide) {
    const char* block = reader.serviceHeader.oemName;
    const bool securityBlock = StrCompare(block, kSecurityBlockName) == 0;
    const bool stream = StrCompare(block, kStreamBlockName) == 0;
    // Where the system has no place for such data it is never written as a
    // plain file next to the output; the caller counts the entry.
    if ((securityBlock || stream) && !NtfsDataSupported()) return false;
    const bool security = securityBlock && settings.restoreSecurity;
    if (!security && !stream) return true;
    if (security)
        RestoreSecurity(reader, name, wide);
    else
        RestoreStream(reader, name, wide);
    return true;
}

void RestoreSecurity(ArchiveReader& reader, const char* name, const WideChar* wide) {
    if (WideApiAvailable() == 0) return;
    DynArray descriptor;
    if (!reader.ReadServiceData(&descriptor, nullptr)) return;
    // The system would follow the offsets inside the descriptor wherever
    // they point: one that does not fit its data is refused like one the
    // system refuses.
    if (!SecurityDescriptorFits(descriptor.Bytes(), descriptor.Count())) {
        MergeExitCode(kExitWarning);
        return;
    }
    const bool sacl = EnableRestorePrivileges();
    const uint32_t info = kOwnerGroupDacl | (sacl ? kSacl : 0);
    if (!ApplySecurityDescriptor(name, wide, descriptor.Bytes(), descriptor.Count(), info))
        MergeExitCode(kExitWarning);
}

void RestoreStream(ArchiveReader& reader, const char* name, const WideChar* wide) {
    if (WideApiAvailable() == 0) return;
    WideChar path[kStreamPathUnits];
    path[0] = 0;
    if (wide != nullptr && wide[0] != 0)
        WStrCopyBounded(path, wide, kPathCapacity);
    else if (!AnsiToWide(name, path, kPathCapacity))
        path[0] = 0;
    if (path[0] != 0 && path[1] == 0) {
        // ".\a:stream", so that a one-letter name is not read as a drive.
        WideChar one = path[0];
        path[0] = u'.';
        path[1] = u'\\';
        path[2] = one;
        path[3] = 0;
    }
    const DynArray& data = reader.serviceHeader.serviceData;
    const size_t units = data.Count() / 2;
    size_t length = WStrLen(path);
    if (length + units >= kStreamPathUnits) {
        MergeExitCode(kExitCrc);
        return;
    }
    const uint8_t* bytes = (const uint8_t*)data.Data();
    for (size_t i = 0; i < units; i++)
        path[length + i] = (WideChar)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    path[length + units] = 0;
    // The stored name must begin with the colon that separates it from the
    // file name, and hold no further separators or drive: anything else
    // would write a file of its own rather than a stream of this one.
    if (units < 2 || path[length] != u':') return;
    for (size_t i = length; i < length + units; i++)
        if (path[i] == u'\\' || path[i] == u'/' || path[i] == 0) return;

    if (!NamedStreamsAt(path)) {
        ReportError(name, kNotAppliedFormat, "stream", name);
        MergeExitCode(kExitWarning);
        return;
    }

    FindData base;
    const bool found = FindSingle(name, wide, base);
    const bool wasReadOnly = found && (base.attributes & kAttrReadOnly) != 0;
    if (wasReadOnly) SetAttributesByName(name, wide, base.attributes & ~kAttrReadOnly);

    char narrowPath[kStreamPathUnits * 2];
    if (!WideToAnsi(path, narrowPath, sizeof(narrowPath))) narrowPath[0] = 0;
    {
        FileHandle stream;
        if (stream.CreateForWriteOrReport(narrowPath, path)) {
            if (reader.ReadServiceData(nullptr, &stream)) stream.Close();
        }
        // A stream whose data could not be read is deleted here.
    }

    if (found) {
        FileHandle file;
        if (file.OpenExisting(name, wide, true, true)) {
            SetRawTimes(file, base.rawCreated, base.rawAccessed, base.rawModified);
            file.Close();
        }
    }
    if (wasReadOnly) SetAttributesByName(name, wide, base.attributes);
}
