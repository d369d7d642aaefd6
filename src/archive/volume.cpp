// Volume sets: the next volume's name, and the switch to it.
#include <cstring>

#include "archive/reader.h"
#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/ui_callbacks.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The last dot of the name part, or null.
char* Extension(char* path) { return const_cast<char*>(GetExtension(path)); }

// The wide form of the next volume's name `next`: the folder of the volume
// being left as its wide name has it (a folder the code page cannot hold
// stays reachable), then the new name part. Null when the volume being left
// has no wide name, or its name part does not convert back whole.
const WideChar* WideVolumeName(const char* previous, const WideChar* previousWide, const char* next,
                               WideChar* out) {
    if (!previousWide[0]) return nullptr;
    size_t folder = 0;
    for (size_t i = 0; previousWide[i]; i++)
        if (previousWide[i] == u'\\' || previousWide[i] == u'/' || previousWide[i] == u':') folder = i + 1;
    WideChar name[kNameCapacity];
    if (!AnsiToWide(PointToName(previous), name, kNameCapacity) || WStrCompare(name, previousWide + folder) != 0)
        return nullptr;
    if (!AnsiToWide(PointToName(next), name, kNameCapacity) || folder + WStrLen(name) + 1 > kNameCapacity)
        return nullptr;
    WStrCopyBounded(out, previousWide, folder + 1);
    WStrAppendBounded(out, name, kNameCapacity);
    return out;
}

}  // namespace

char* FindPartNumber(char* name) {
    char* found = nullptr;
    for (char* p = PointToName(name); *p; p++) {
        // A '.' is never the second byte of a character, so "part" after
        // one starts a character of its own.
        if (*p != '.' || CompareNoCaseN(p + 1, "part", 4) != 0 || !IsDigit(p[5])) continue;
        char* q = p + 5;
        while (IsDigit(*q)) q++;
        if (*q == '.' || *q == 0) found = q - 1;
    }
    return found;
}

char* FindVolumeNumber(char* name) {
    if (char* part = FindPartNumber(name)) return part;
    const ptrdiff_t len = (ptrdiff_t)StrLen(name);
    ptrdiff_t last = 0;
    for (ptrdiff_t i = len - 1; i >= 0; i--) {
        if (IsDigit(name[i])) {
            last = i;
            break;
        }
    }
    ptrdiff_t q = last;
    while (q >= 0 && IsDigit(name[q])) q--;
    // q is now just before the digit run (-1 when the run starts the name).
    for (; q > 0; q--) {
        if (name[q] == '.') return name + last;
        if (IsDigit(name[q])) {
            char* dot = FindCharMb(PointToName(name), '.');
            if (dot && name + q > dot) return name + q;
            return name + last;
        }
    }
    return name + last;
}

bool NextVolumeName(char* name, bool oldScheme) {
    size_t len = StrLen(name);
    char* dot = Extension(name);
    if (!dot) {
        if (len + 4 >= kNameCapacity) return false;
        StrAppend(name, ".vok");
        dot = name + len;
    } else if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 ||
               CompareNoCase(dot + 1, "sfx") == 0) {
        if ((size_t)(dot + 1 - name) + 3 >= kNameCapacity) return false;
        StrCopy(dot + 1, "vok");
    }

    if (!oldScheme) {
        const ptrdiff_t start = FindVolumeNumber(name) - name;
        ptrdiff_t p = start;
        for (;;) {
            if (++name[p] != ':') break;
            name[p] = '0';
            p--;
            if (p < 0 || !IsDigit(name[p])) {
                size_t total = StrLen(name);
                if (total + 1 >= kNameCapacity) {
                    // Undo the carry so that the name is left as it was.
                    for (ptrdiff_t i = p + 1; i <= start; i++) name[i] = '9';
                    return false;
                }
                char* at = name + p + 1;
                memmove(at + 1, at, total - (size_t)(at - name) + 1);
                *at = '1';
                break;
            }
        }
        return true;
    }

    // Old scheme: the number is in the extension (.vok, .v00, .v01, ...).
    if (!(IsDigit(dot[2]) && IsDigit(dot[3]))) {
        if ((size_t)(dot + 2 - name) + 3 > kNameCapacity) return false;
        StrCopy(dot + 2, "00");
        return true;
    }
    char* p = dot + 3;
    for (;;) {
        if (++*p != ':') break;
        if (p - 1 == dot) {
            *p = 'A';
            break;
        }
        *p = '0';
        p--;
    }
    return true;
}

bool ArchiveReader::NextVolumePresent() {
    const bool numbered = (mainHeader.blockFlags & MainNumberedVolumes) != 0;
    for (int pass = 0; pass < (numbered ? 2 : 1); pass++) {
        char next[kNameCapacity];
        StrCopyBounded(next, narrowName, sizeof(next));
        WideChar nextWide[kNameCapacity];
        if (NextVolumeName(next, !numbered || pass == 1) &&
            FileExists(next, WideVolumeName(narrowName, wideName, next, nextWide)))
            return true;
    }
    return false;
}

bool ArchiveReader::OpenNextVolume(DataPipe* pipe, char command) {
    (void)command;  // the extraction command letter; passed through unchanged
    const uint8_t t = lastBlockType;
    FileHeader& h = t == BlockService ? serviceHeader : fileHeader;
    const bool split = (t == BlockFile || t == BlockService) && (h.blockFlags & FileContinues);
    continuationMissing = false;

    if (pipe && split && h.unpackVersion >= 20 && h.dataCrc != 0xFFFFFFFFu &&
        ~pipe->packedCrc != h.dataCrc)
        ReportError(narrowName, LoadMessage(MSG_PACKED_CRC_FAILED), h.oemName);

    // The split entry's name: its continuation must carry the same one.
    char partName[kNameCapacity];
    StrCopyBounded(partName, h.oemName, sizeof(partName));

    const int64_t position = Position();
    Close();

    // The names of the volume being left; OpenExisting keeps the object's
    // names on failure, but the copies are needed for the fallbacks.
    char previous[kNameCapacity];
    WideChar previousWide[kNameCapacity];
    StrCopyBounded(previous, narrowName, sizeof(previous));
    WStrCopyBounded(previousWide, wideName, kNameCapacity);

    char next[kNameCapacity];
    StrCopyBounded(next, previous, sizeof(next));
    const bool numbered = (mainHeader.blockFlags & MainNumberedVolumes) != 0;
    WideChar nextWide[kNameCapacity];
    bool opened = NextVolumeName(next, !numbered) &&
                  OpenExisting(next, WideVolumeName(previous, previousWide, next, nextWide), false, false);
    if (!opened) {
        char old[kNameCapacity];
        StrCopyBounded(old, previous, sizeof(old));
        if (numbered && NextVolumeName(old, true) &&
            OpenExisting(old, WideVolumeName(previous, previousWide, old, nextWide), false, false)) {
            StrCopyBounded(next, old, sizeof(next));
            opened = true;
        }
    }
    while (!opened) {
        char asked[kReplaceNameSize];
        StrCopyBounded(asked, next, sizeof(asked));
        if (!Ui().AskNextVolume(asked)) break;
        asked[sizeof(asked) - 1] = 0;
        StrCopyBounded(next, asked, sizeof(next));
        opened = OpenExisting(next, nullptr, false, false);
    }

    if (!opened) {
        ReportError(previous, LoadMessage(MSG_VOLUME_ABSENT));
        if (OpenExisting(previous, previousWide[0] ? previousWide : nullptr, false, false))
            SeekTo(position, kSeekBegin);
        return false;
    }

    RecheckArchive(true);
    {
        char line[kNameCapacity + 256];
        FormatText(line, sizeof(line), LoadMessage(MSG_EXTRACTING_FROM), PointToName(next));
        Ui().OnArchiveLine(line);
    }

    if (split) {
        // The continuation is the first entry block of the new volume. When
        // the volume was cut before it, or its header cannot be read, or the
        // first entry block is another entry, the entry has lost its tail:
        // the packed data of the part before must not pass for the whole.
        const uint32_t size = FindBlock(t);
        if (size == 0 || lastBlockType != t || !(h.blockFlags & FileContinued) ||
            StrCompare(h.oemName, partName) != 0) {
            ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), OemToAnsi(partName));
            MergeExitCode(kExitCrc);
            continuationMissing = true;
            if (IsOpen()) {
                if (size != 0 || (lastBlockType == BlockEnd && endBlockRead)) {
                    // Another entry or the end block: read on from there.
                    SeekTo(curBlockPos, kSeekBegin);
                } else {
                    // Nothing more can be read here; the end of this volume
                    // has been reported already.
                    endMissingReported = true;
                    SeekTo(Length(), kSeekBegin);
                }
            }
            if (pipe) {
                pipe->splitAfter = false;
                pipe->packedLeft = 0;
                pipe->progressTotal = Length();
                pipe->packedRead = 0;
            }
            return true;
        }
    } else {
        quietRead = true;
        ReadHeader();
        quietRead = false;
    }

    if (lastBlockType == BlockFile) {
        NormalizeAttributes();
        SeekTo(nextBlockPos - fileHeader.fullPackedSize, kSeekBegin);
    }

    if (pipe) {
        if (t == BlockEnd) {
            pipe->splitAfter = false;
        } else {
            pipe->splitAfter = (h.blockFlags & FileContinues) != 0;
            pipe->packedLeft = h.fullPackedSize;
        }
        pipe->progressTotal = Length();
        pipe->packedRead = 0;
        pipe->packedCrc = 0xFFFFFFFFu;
    }
    return true;
}
