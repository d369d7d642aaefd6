// The extraction driver: archives, blocks, entries.
#include "extract/extractor.h"

#include "archive/reader.h"
#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/ui_callbacks.h"
#include "crypto/secure_zero.h"
#include "extract/masks.h"
#include "extract/output.h"
#include "extract/service.h"
#include "extract/unix_entry.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

// Above this claimed size the output's length is reserved only when the
// archive file is longer than the entry's packed data.
constexpr int64_t kLargeReserve = 100000000;
// A claimed unpacked size of this many times the packed size or more is
// implausible; no length is reserved for it.
constexpr int64_t kImplausibleRatio = 2048;
// At most this many names of further volumes are looked up per scheme.
constexpr uint32_t kMaxVolumeLookups = 100000;

// Folders made for Unix entries keep the owner's read, write and search
// bits while the run puts entries into them.
constexpr uint32_t kModeOwnerAll = 0700;
// Longest link target taken (longer ones are not created).
constexpr uint32_t kLinkTargetLimit = 4095;

const WideChar* WideOrNull(const WideChar* s) { return (s != nullptr && s[0] != 0) ? s : nullptr; }

// The reader keeps at most kNameCapacity - 1 bytes of a stored name and
// kNameCapacity - 3 units of its Unicode form (a surrogate pair may not
// fit the last two): a name that fills that room may have been cut.
bool StoredNameMayBeCut(const FileHeader& h) {
    if ((h.blockFlags & FileUnicodeName) && WStrLen(h.unicodeName) >= kNameCapacity - 3) return true;
    return StrLen(h.oemName) >= kNameCapacity - 1 && h.nameLength > kNameCapacity - 1;
}

// The times to set, as the settings choose them.
struct ChosenTimes {
    TimeValue modified, created, accessed;
    bool useModified, useCreated, useAccessed;
    const TimeValue* Modified() const { return useModified ? &modified : nullptr; }
    const TimeValue* Created() const { return useCreated ? &created : nullptr; }
    const TimeValue* Accessed() const { return useAccessed ? &accessed : nullptr; }
};

ChosenTimes ChooseTimes(const ExtractionSettings& settings, const FileHeader& h) {
    ChosenTimes t;
    t.modified = h.modified;
    t.created = h.created;
    t.accessed = h.accessed;
    t.useModified = settings.setModified != 0;
    t.useCreated = settings.setCreated != 0;
    t.useAccessed = settings.setAccessed != 0;
    return t;
}

}  // namespace

// --- settings ----------------------------------------------------------------

ExtractionSettings::ExtractionSettings()
    : command('X'),
      restoreSecurity(true),
      testOnly(false),
      dataOutput(nullptr),
      overwriteMode(kOverwriteAsk),
      requireEndBlock(false),
      setModified(4),
      setCreated(0),
      setAccessed(0),
      ntfsDataNotApplied(0) {
    destination[0] = 0;
    wideDestination[0] = 0;
    password[0] = 0;
}

ExtractionSettings::~ExtractionSettings() { SecureZero(password, sizeof(password)); }

// --- driver ------------------------------------------------------------------

Extractor::Extractor()
    : decoder(*this),
      filesDone(0),
      lastOutputReady(false),
      avSeen(false),
      stoppedByPassword(false),
      splitLost(false),
      nameTooLong(false),
      unixEntry(false),
      unixMode(0),
      linkTarget(1),
      ntfsDataNotApplied(0) {
    archiveName[0] = 0;
    wideArchiveName[0] = 0;
    password[0] = 0;
    outputName[0] = 0;
    wideOutputName[0] = 0;
    splitName[0] = 0;
    decoder.AllocateWindow();
}

Extractor::~Extractor() { SecureZero(password, sizeof(password)); }

void Extractor::ExtractArchives(ExtractionSettings& settings) {
    commandLetter = settings.command;
    stoppedByPassword = false;
    // Every archive of the run is kept from being overwritten, also by the
    // entries of an archive extracted before it.
    settings.archives.Rewind();
    while (settings.archives.NextCopy(archiveName, wideArchiveName, kPathCapacity))
        protectedFiles.AddByName(archiveName, WideOrNull(wideArchiveName));
    settings.archives.Rewind();
    while (settings.archives.NextCopy(archiveName, wideArchiveName, kPathCapacity))
        ExtractArchive(settings);
    if (filesDone == 0) MergeExitCode(kExitWarning);
    settings.ntfsDataNotApplied = ntfsDataNotApplied;
}

void Extractor::ExtractArchive(ExtractionSettings& settings) {
    ArchiveReader reader(settings.password);
    reader.requireEndBlock = settings.requireEndBlock;
    if (!reader.OpenExistingOrReport(archiveName, WideOrNull(wideArchiveName))) {
        MergeExitCode(kExitOpen);
        return;
    }
    if (!reader.DetectArchive(true)) {
        if (CompareExtension(archiveName, "vok")) MergeExitCode(kExitWarning);
        return;
    }
    if (!reader.IsOpen()) return;
    ProtectArchiveFiles(reader);

    progressTotal = reader.Length();
    if (settings.password[0] != 0) StrCopyBounded(password, settings.password, sizeof(password));
    splitAfter = false;
    splitName[0] = 0;
    splitLost = false;
    lastOutputReady = false;
    avSeen = false;

    // A reader closed by a failed header (wrong password for encrypted
    // headers) has nothing more to give.
    while (reader.IsOpen() && ProcessHeader(settings, reader, reader.ReadHeader())) {
    }
}

bool Extractor::SwitchVolume(ArchiveReader& reader) {
    if (!reader.IsOpen() || !reader.OpenNextVolume(nullptr, commandLetter)) {
        MergeExitCode(kExitWarning);
        return false;
    }
    // The user may have named a volume of another name.
    FileIdentity id;
    if (reader.GetIdentity(id)) protectedFiles.Add(id);
    avSeen = false;
    return true;
}

void Extractor::ProtectArchiveFiles(ArchiveReader& reader) {
    FileIdentity id;
    if (reader.GetIdentity(id)) protectedFiles.Add(id);
    // The names the volume switch tries: the set's own scheme, and for a
    // numbered set also the extension scheme it falls back to.
    const bool numbered = (reader.mainHeader.blockFlags & MainNumberedVolumes) != 0;
    for (int pass = 0; pass < (numbered ? 2 : 1); pass++) {
        const bool oldScheme = !numbered || pass == 1;
        char name[kNameCapacity];
        StrCopyBounded(name, reader.NarrowName(), sizeof(name));
        for (uint32_t i = 0; i < kMaxVolumeLookups; i++)
            if (!NextVolumeName(name, oldScheme) || !protectedFiles.AddByName(name, nullptr)) break;
    }
}

void Extractor::ReportProtected(const char* name) {
    ReportError(name, LoadMessage(MSG_ARCHIVE_NOT_REPLACED), name);
    MergeExitCode(kExitWarning);
}

void Extractor::ReportNotCreated(const OutputResult& result) {
    if (result.protectedFile)
        ReportProtected(outputName);
    else if (result.linkInPath)
        ReportLinkInPath(outputName);
    else if (!result.declined) {
        ReportError(outputName, LoadMessage(MSG_CANNOT_CREATE), outputName);
        MergeExitCode(kExitCreate);
    }
}

void Extractor::ReportNameTooLong(const char* localName) {
    ReportError(localName, LoadMessage(MSG_PATH_TOO_LONG), localName);
    MergeExitCode(kExitCreate);
}

void Extractor::ReportLinkInPath(const char* name) {
    ReportError(name, LoadMessage(MSG_LINK_IN_PATH), name);
    MergeExitCode(kExitCreate);
}

bool Extractor::ProcessHeader(ExtractionSettings& settings, ArchiveReader& reader,
                              uint32_t headerSize) {
    if (headerSize == 0) {
        // The volume ends without an end block (cut, or a header that
        // cannot be read) while the last entry goes on in the next one, or
        // while further volumes may hold more entries: continue there with
        // the block the switch read.
        if (!splitAfter && !reader.VolumeEndMissing()) return false;
        const bool split = splitAfter;
        // Without an entry that goes on, a volume without its end block and
        // without a next volume file was the last one that exists: its
        // missing end has been reported; nothing is asked for.
        if (!split && !reader.NextVolumePresent()) return false;
        if (!SwitchVolume(reader)) return false;
        if (reader.continuationMissing) {
            // Reported by the switch; the switch placed the reader.
            splitLost = true;
            return true;
        }
        if (!split) {
            // Read the first block of the new volume again through the loop.
            reader.SeekTo(reader.curBlockPos, kSeekBegin);
            return true;
        }
    }

    switch (reader.lastBlockType) {
    case BlockFile:
        break;
    case BlockAv1:
    case BlockAv2:
        avSeen = true;
        reader.SeekToNextBlock();
        return true;
    case BlockService:
        if (StrCompare(reader.serviceHeader.oemName, "AV") == 0) avSeen = true;
        if (lastOutputReady && !RestoreServiceData(settings, reader, outputName, WideOrNull(wideOutputName))) {
            // Counted once per entry.
            ntfsDataNotApplied++;
            lastOutputReady = false;
        }
        if (reader.IsOpen()) reader.SeekToNextBlock();
        return true;
    case BlockEnd:
        if (!(reader.endHeader.blockFlags & EndNextVolume)) return false;
        if (!SwitchVolume(reader)) return false;
        // Read the first block of the new volume again through the loop.
        reader.SeekTo(reader.curBlockPos, kSeekBegin);
        return true;
    default:
        reader.SeekToNextBlock();
        return true;
    }

    // --- a file block: name and selection ---
    lastOutputReady = false;
    if (avSeen) return false;

    FileHeader& h = reader.fileHeader;
    // Unix archivers store UTF-8 names without the Unicode flag.
    WideChar utf8Name[kNameCapacity];
    const WideChar* storedWide = EntryWideName(h, utf8Name, kNameCapacity);
    // Other names go through the code pages, a character without a place
    // in them becoming '_'.
    char oemName[kNameCapacity];
    StrCopyBounded(oemName, h.oemName, sizeof(oemName));
    if (storedWide == nullptr) ReplaceUnmappableOemChars(oemName);
    char ansiName[kPathCapacity];
    OemToAnsi(oemName, ansiName);
    bool selected = SelectFile(settings.includeMasks, ansiName, storedWide) != 0 &&
                    SelectFile(settings.excludeMasks, ansiName, storedWide) == 0;

    char localName[kPathCapacity];
    WideChar wideLocalName[kPathCapacity];
    // A name that was cut anywhere on its way is never used: two entries
    // could end up under one name.
    nameTooLong = !MakeLocalName(oemName, storedWide, localName, wideLocalName) ||
                  StoredNameMayBeCut(h);

    if (reader.IsVolumeLabel()) {
        // Passed over; a label carries no data, but should one claim some,
        // it is not read as the next header.
        reader.SeekToNextBlock();
        return true;
    }
    if (h.blockFlags & FileVersioned) selected = false;
    // A continued part is met as a block of its own when the part before it
    // was passed over (not selected, or not extracted): it is passed over
    // too. Otherwise the entry's beginning is in an earlier volume that the
    // run did not read (the set was started later), or it was lost with a
    // cut or damaged volume: said once per entry, and the entry counts as
    // not extracted.
    const bool continued = (h.blockFlags & FileContinued) != 0;
    const bool expected = continued && splitName[0] != 0 && StrCompare(splitName, h.oemName) == 0;
    const bool passOver = continued && (!expected || splitLost);
    if (passOver && !expected && selected) {
        ReportError(localName, LoadMessage(MSG_BEGINNING_MISSING), localName);
        MergeExitCode(kExitWarning);
    }
    StrCopyBounded(splitName, (h.blockFlags & FileContinues) ? h.oemName : "", sizeof(splitName));
    splitLost = passOver;
    if (passOver) {
        reader.SeekToNextBlock();
        return true;
    }
    unixEntry = h.hostSystem == kHostUnix && UnixModesApply();
    unixMode = h.attributes;
    reader.NormalizeAttributes();
    splitAfter = (h.blockFlags & FileContinues) != 0;
    volumeSwitchFailed = false;
    reader.SeekTo(reader.nextBlockPos - h.fullPackedSize, kSeekBegin);

    bool solidSkip = false;
    if (!selected) {
        if (!reader.isSolid) {
            reader.SeekToNextBlock();
            return true;
        }
        solidSkip = true;
    }

    if (!solidSkip) Ui().OnEntrySelected(ansiName, storedWide);
    if (!Ui().OnFileStart(localName, solidSkip)) return false;

    if ((h.blockFlags & FileEncrypted) && password[0] == 0) {
        if (!Ui().AskPassword(localName, password) || password[0] == 0) {
            password[0] = 0;
            ReportError(localName, nullptr);
            ReportError(localName, LoadMessage(MSG_WRONG_PASSWORD), localName);
            stoppedByPassword = true;
            return false;
        }
    }

    if (StrLen(settings.destination) + StrLen(localName) >= sizeof(outputName)) nameTooLong = true;
    StrCopyBounded(outputName, settings.destination, sizeof(outputName));
    StrAppendBounded(outputName, localName, sizeof(outputName));
    wideOutputName[0] = 0;
    if (storedWide != nullptr && wideLocalName[0] != 0) {
        if (settings.wideDestination[0] != 0)
            WStrCopyBounded(wideOutputName, settings.wideDestination, kPathCapacity);
        else if (!AnsiToWide(settings.destination, wideOutputName, kPathCapacity))
            wideOutputName[0] = 0;
        if (WStrLen(wideOutputName) + WStrLen(wideLocalName) >= kPathCapacity) nameTooLong = true;
        WStrAppendBounded(wideOutputName, wideLocalName, kPathCapacity);
    }

    // The data of a continued part was extracted with its first part.
    bool extract = !solidSkip && !(h.blockFlags & FileContinued);
    if (!(h.unpackVersion == 29 || h.unpackVersion == 36 || h.method == MethodStore)) {
        ReportError(localName, LoadMessage(MSG_UNKNOWN_METHOD), localName);
        extract = false;
        MergeExitCode(kExitWarning);
    }

    if (h.IsFolder()) return ProcessFolder(settings, reader, extract, localName);
    return ProcessFile(settings, reader, localName, extract, solidSkip);
}

bool Extractor::ProcessFolder(ExtractionSettings& settings, ArchiveReader& reader, bool extract,
                              const char* localName) {
    const FileHeader& h = reader.fileHeader;
    // A folder has no packed data; should it claim some, that is passed over.
    reader.SeekToNextBlock();
    if (!extract) return true;
    if (settings.testOnly || settings.dataOutput) {
        filesDone++;
        return true;
    }
    if (localName[0] == 0) {
        // Nothing to make: the name was empty once made safe. The
        // destination itself is never taken for the entry.
        filesDone++;
        ReportError(outputName, LoadMessage(MSG_CANNOT_CREATE_FOLDER), outputName);
        MergeExitCode(kExitCreate);
        return true;
    }
    if (nameTooLong) {
        filesDone++;
        ReportNameTooLong(localName);
        return true;
    }

    filesDone++;
    WideChar* wide = wideOutputName[0] ? wideOutputName : nullptr;
    if (LinkInFolders(settings, outputName, wide)) {
        ReportLinkInPath(outputName);
        return true;
    }
    // A link where the folder goes is never followed: it is replaced like a
    // file standing there.
    const bool link = IsLinkByName(outputName, wide);
    int r = link ? kMakeDirFailed : MakeDirectory(outputName, wide, h.attributes);
    bool existed = false;
    if (r != kMakeDirCreated) {
        existed = link || FileExists(outputName, wide);
        if (existed && (link || !IsDirectoryAttr(GetAttributesByName(outputName, wide)))) {
            // A file stands where the folder goes: remove it if the user agrees.
            OutputResult removed = CreateOutput(settings, nullptr, outputName, wideOutputName,
                                                h.dosTime, h.fullUnpackedSize,
                                                settings.overwriteMode, &protectedFiles);
            if (removed.protectedFile || removed.linkInPath) {
                ReportNotCreated(removed);
                return true;
            }
            wide = wideOutputName[0] ? wideOutputName : nullptr;
            existed = false;
        }
        MakePath(outputName, wide, true);
        r = MakeDirectory(outputName, wide, h.attributes);
    }
    if (r == kMakeDirCreated) {
        lastOutputReady = true;
    } else if (existed) {
        if (!unixEntry) SetAttributesByName(outputName, wide, h.attributes);
        lastOutputReady = true;
    } else {
        ReportError(outputName, LoadMessage(MSG_CANNOT_CREATE_FOLDER), outputName);
        MergeExitCode(kExitCreate);
    }
    if (lastOutputReady) {
        if (unixEntry) SetUnixModeByName(outputName, wide, unixMode | kModeOwnerAll);
        ChosenTimes t = ChooseTimes(settings, h);
        SetTimesByName(outputName, wide, t.Modified(), t.Created(), t.Accessed());
    }
    return true;
}

bool Extractor::ProcessFile(ExtractionSettings& settings, ArchiveReader& reader,
                            const char* localName, bool extract, bool solidSkip) {
    // The header object is the reader's: a volume switch inside the data
    // refills it with the header of the entry's next part.
    const FileHeader& h = reader.fileHeader;
    const uint32_t attributes = h.attributes;
    const ChosenTimes times = ChooseTimes(settings, h);
    const int64_t packedSize = h.fullPackedSize;
    const int64_t unpackedSize = h.fullUnpackedSize;
    const uint16_t flags = h.blockFlags;
    const uint32_t dosTime = h.dosTime;

    FileHandle output;
    const bool toFile = !settings.testOnly && settings.dataOutput == nullptr;
    // A Unix link is made from its data once that is read and checked.
    const bool link = toFile && unixEntry && (unixMode & kModeTypeMask) == kModeSymbolicLink;
    if (extract && toFile) {
        if (localName[0] == 0) {
            // An empty safe name would make the destination itself the file.
            ReportError(outputName, LoadMessage(MSG_CANNOT_CREATE), outputName);
            MergeExitCode(kExitCreate);
            extract = false;
        } else if (nameTooLong) {
            ReportNameTooLong(localName);
            extract = false;
        } else if (!link) {
            OutputResult r = CreateOutput(settings, &output, outputName, wideOutputName, h.dosTime,
                                          unpackedSize, settings.overwriteMode, &protectedFiles);
            if (!r.created) {
                extract = false;
                ReportNotCreated(r);
                if (!r.protectedFile && !r.linkInPath && !r.declined && !IsValidName(outputName)) {
                    // Characters the system refuses become underscores.
                    ReplaceInvalidChars(outputName);
                    wideOutputName[0] = 0;
                    MakePath(outputName, nullptr, true);
                    r = CreateOutput(settings, &output, outputName, wideOutputName, h.dosTime, unpackedSize,
                                     settings.overwriteMode, &protectedFiles);
                    extract = r.created;
                    if (!r.created) ReportNotCreated(r);
                }
            }
        }
    }

    // In a solid archive every entry is decoded to keep the stream in step.
    if (!extract && reader.isSolid) {
        solidSkip = true;
        extract = true;
    }

    if (extract) {
        if (!solidSkip) {
            if (output.IsStreamDevice()) {
                // The name opened a device or a pipe (archived device names
                // are renamed when the local name is made, so this takes a
                // rename answer or a special file already in the
                // destination). It is closed first: the fatal exit deletes
                // the files still being created, and a device node must
                // never be deleted.
                output.Close();
                ReportError(outputName, LoadMessage(MSG_WRITE_ERROR), outputName);
                FatalExit(kExitWrite);
            }
            filesDone++;
        }

        packedRead = 0;
        unpackedWritten = 0;
        unpackedCrc = 0xFFFFFFFFu;
        packedCrc = 0xFFFFFFFFu;
        const bool encrypted = (flags & FileEncrypted) != 0;
        SetEncryption(password, encrypted ? h.unpackVersion : 0, h.unpackVersion >= 36, false,
                      (flags & FileHasSalt) ? h.salt : nullptr);
        packedLeft = packedSize;
        memoryOutput = false;
        memoryArray = nullptr;
        linkTarget.Clear();
        if (link && !solidSkip) SetArrayOutput(&linkTarget, kLinkTargetLimit);
        splitHeader = nullptr;
        progressEnabled = true;
        source = &reader;
        target = settings.dataOutput ? settings.dataOutput : &output;
        testOnly = solidSkip || settings.testOnly;
        skipUnpackedCrc = solidSkip;

        if (!solidSkip && toFile && !link && !reader.brokenHeader && packedSize > unpackedSize / kImplausibleRatio &&
            (unpackedSize < kLargeReserve || reader.Length() > packedSize))
            output.ExpectLength(unpackedSize);

        reader.continuationMissing = false;
        if (!(flags & FileContinued)) {
            if (h.method == MethodStore) {
                CopyStored(unpackedSize);
            } else {
                decoder.SetExpectedSize(unpackedSize);
                decoder.Decode(h.unpackVersion, (flags & FileSolid) != 0);
            }
        }
        target = nullptr;
        memoryOutput = false;
        memoryArray = nullptr;

        // A split entry whose next part was not found has been reported as
        // damaged; the reader stands at the block to read next.
        const bool partMissing = reader.continuationMissing;
        if (partMissing) splitLost = true;
        if (reader.IsOpen() && !partMissing) reader.SeekToNextBlock();

        // After a split entry the reader holds the header of its last part,
        // whose CRC covers the whole file.
        bool crcError = partMissing && !solidSkip;
        if (!solidSkip && !partMissing && ~unpackedCrc != reader.fileHeader.dataCrc &&
            (reader.fileHeader.blockFlags & FileEncrypted) && Ui().RetryPassword(localName)) {
            // The front end asks for the password again and runs anew; the
            // output, never closed, is deleted with its handle.
            return false;
        }
        if (!solidSkip && !partMissing && ~unpackedCrc != reader.fileHeader.dataCrc) {
            if (reader.fileHeader.blockFlags & FileEncrypted)
                ReportError(localName, LoadMessage(MSG_CRC_FAILED_ENCRYPTED), localName);
            else
                ReportError(localName, LoadMessage(MSG_CRC_FAILED), localName);
            MergeExitCode(kExitCrc);
            crcError = true;
        }

        // With a CRC error the output is left unclosed: its handle deletes it.
        if (!solidSkip && !crcError && link) {
            // The link's own times (the target is not followed).
            if (CreateLink(settings, localName, dosTime))
                SetTimesByName(outputName, WideOrNull(wideOutputName), times.Modified(), times.Created(),
                               times.Accessed());
        } else if (!solidSkip && !crcError && toFile) {
            output.SetTimes(times.Modified(), times.Created(), times.Accessed());
            output.Close();
            if (unixEntry)
                SetUnixModeByName(outputName, WideOrNull(wideOutputName), unixMode);
            else
                output.SetAttributes(attributes);
            lastOutputReady = true;
        }
    }

    if (volumeSwitchFailed || !reader.IsOpen()) return false;
    if (!extract) reader.SeekToNextBlock();
    return true;
}

bool Extractor::CreateLink(ExtractionSettings& settings, const char* localName, uint32_t dosTime) {
    char target[kLinkTargetLimit + 1];
    const size_t size = linkTarget.Count();
    bool whole = size == unpackedWritten && size > 0 && size <= kLinkTargetLimit;
    if (whole) {
        memcpy(target, linkTarget.Bytes(), size);
        target[size] = 0;
        whole = StrLen(target) == size;
    } else {
        target[0] = 0;
    }
    // The link's depth below the destination: the folders of its name.
    int depth = 0;
    for (const char* p = localName; *p != 0; p++)
        if (*p == '\\' || *p == '/') depth++;
    if (!whole || !LinkTargetStaysInside(outputName, WideOrNull(wideOutputName), depth, target)) {
        ReportError(outputName, LoadMessage(MSG_LINK_LEADS_OUTSIDE), outputName);
        MergeExitCode(kExitWarning);
        return false;
    }
    WideChar* wide = wideOutputName[0] ? wideOutputName : nullptr;
    if (FileExists(outputName, wide) || IsLinkByName(outputName, wide)) {
        // Something stands where the link goes: replaced if the user agrees.
        OutputResult r = CreateOutput(settings, nullptr, outputName, wideOutputName, dosTime,
                                      (int64_t)size, settings.overwriteMode, &protectedFiles);
        if (!r.created) {
            ReportNotCreated(r);
            return false;
        }
        wide = wideOutputName[0] ? wideOutputName : nullptr;
    } else if (LinkInFolders(settings, outputName, wide)) {
        ReportLinkInPath(outputName);
        return false;
    } else {
        MakePath(outputName, wide, true);
    }
    if (!MakeSymbolicLink(target, outputName, wide)) {
        ReportError(outputName, LoadMessage(MSG_CANNOT_CREATE), outputName);
        MergeExitCode(kExitCreate);
        return false;
    }
    return true;
}

// --- one run -----------------------------------------------------------------

namespace {
// Puts the former callbacks back however the run ends.
class UiScope {
public:
    explicit UiScope(UiCallbacks* ui) : installed(ui != nullptr), previous(nullptr) {
        if (installed) previous = SetUi(ui);
    }
    ~UiScope() {
        if (installed) SetUi(previous);
    }
    UiScope(const UiScope&) = delete;
    UiScope& operator=(const UiScope&) = delete;

private:
    bool installed;
    UiCallbacks* previous;
};
}  // namespace

int32_t RunExtraction(ExtractionSettings& settings, UiCallbacks* ui) {
    UiScope scope(ui);
    {
        Extractor extractor;
        extractor.ExtractArchives(settings);
    }
    return Errors().exitCode;
}
