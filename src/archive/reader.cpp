// Archive reader: marker search, main block, block headers (plain and
// encrypted) and the block searches.
#include "archive/reader.h"
#include "archive/signature.h"

#include <cstring>

#include "common/crc32.h"
#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "common/ui_callbacks.h"
#include "platform/charset.h"

namespace {

const char kUnknownName[] = "???";
// At most this many zero bytes may stand after the last block as padding.
const int64_t kMaxPaddingBytes = 7;

}  // namespace

// Collects the bytes of one header (decrypting them when needed) in the
// reader's growable buffer and decodes them with the header codec. Bytes the
// file could not supply, and fields past the header, read as zero.
class HeaderBuffer {
public:
    HeaderBuffer(ArchiveReader& reader, AesContext* cipher)
        : reader(reader), cipher(cipher), validBytes(0), decryptedBytes(0) {}

    // Reads n more header bytes from the file.
    void Fill(uint32_t n);
    // The base header from the bytes read so far (the buffer is left as it
    // is: with a cipher it holds decrypted bytes that are not read yet).
    BlockHeader Base() {
        BlockRecord rec;
        DecodeBlockHeader(Data(), validBytes, rec);
        return rec;
    }
    // Decodes the bytes read so far, after the last Fill. Returns where the
    // fields end; the buffer then holds at least that many bytes (zeros past
    // validBytes), and the record's parts point into it.
    uint32_t Decode(BlockRecord& rec) {
        uint32_t end = DecodeBlockHeader(Data(), validBytes, rec);
        if (end > validBytes) {
            Ensure(end);
            memset(Data() + validBytes, 0, end - validBytes);
            DecodeBlockHeader(Data(), end, rec);
        }
        return end;
    }
    // Checksum of the first n bytes (n <= the bytes read or decoded).
    uint16_t Checksum(uint32_t n) { return HeaderChecksum(Data(), n); }

    ArchiveReader& reader;
    AesContext* cipher;
    uint32_t validBytes;
    uint32_t decryptedBytes;  // with a cipher: bytes read and decrypted so far

private:
    uint8_t* Data() { return (uint8_t*)reader.headerBytes.Data(); }
    // Grows the buffer to at least n bytes.
    void Ensure(uint32_t n) {
        DynArray& a = reader.headerBytes;
        if (n > a.Count()) a.Resize(n);
    }
    int32_t ReadFile(uint8_t* dst, uint32_t n) {
        int32_t r = reader.Read(dst, n);
        return r < 0 ? 0 : r;
    }
};

void HeaderBuffer::Fill(uint32_t n) {
    if (!cipher) {
        Ensure(validBytes + n);
        // The buffer may hold bytes of an earlier header beyond validBytes.
        memset(Data() + validBytes, 0, n);
        int32_t r = ReadFile(Data() + validBytes, n);
        validBytes += (uint32_t)r;
        return;
    }
    uint32_t want = validBytes + n;
    if (want <= decryptedBytes) {
        validBytes = want;
        return;
    }
    uint32_t shortfall = want - decryptedBytes;
    uint32_t toRead = (shortfall + 15) & ~15u;
    Ensure(decryptedBytes + toRead);
    uint8_t* dst = Data() + decryptedBytes;
    memset(dst, 0, toRead);
    int32_t r = ReadFile(dst, toRead);
    cipher->DecryptBlocks(dst, toRead);
    decryptedBytes += toRead;
    if (r > 0) validBytes = want;
}

ArchiveReader::ArchiveReader(char* passwordBuffer)
    : password(passwordBuffer ? passwordBuffer : ownPassword),
      lastBlockType(0),
      curBlockPos(0),
      nextBlockPos(0),
      moduleOffset(0),
      dataEnd(-1),
      isSolid(false),
      commentPresent(false),
      headersEncrypted(false),
      brokenHeader(false),
      lastHeaderCrc(0),
      requireEndBlock(false),
      continuationMissing(false),
      endBlockRead(false),
      endMissingReported(false),
      quietRead(false),
      headerBytes(1) {
    ownPassword[0] = 0;
    memset(headerSalt, 0, sizeof(headerSalt));
    memset(markerBytes, 0, sizeof(markerBytes));
    mainHeader.blockType = BlockMain;
    mainHeader.headerSize = kMainHeaderSize;
}

ArchiveReader::~ArchiveReader() {
    memset(ownPassword, 0, sizeof(ownPassword));
}

bool ArchiveReader::OpenArchive(const char* name, const WideChar* wideName) {
    if (!OpenExistingOrReport(name, wideName)) return false;
    if (!DetectArchive(false)) {
        ReportError(narrowName, LoadMessage(MSG_UNKNOWN_FORMAT));
        Close();
        return false;
    }
    // A header failure during the comment look-ahead (a wrong password for
    // encrypted headers) has closed the file and reported the damage.
    return IsOpen();
}

void ArchiveReader::RecheckArchive(bool acceptBroken) {
    if (!DetectArchive(acceptBroken)) {
        ReportError(narrowName, LoadMessage(MSG_UNKNOWN_FORMAT));
        FatalExit(kExitFatal);
    }
}

bool ArchiveReader::DetectArchive(bool acceptBroken) {
    headersEncrypted = false;
    endBlockRead = false;
    endMissingReported = false;
    if (Read(markerBytes, kMarkerSize) != (int32_t)kMarkerSize) return false;
    moduleOffset = 0;
    dataEnd = -1;
    if (memcmp(markerBytes, kArchiveMarker, kMarkerSize) != 0) {
        // Search the module. The buffer holds the bytes after the first 7;
        // every start position up to the last one allowed is compared with
        // real file bytes, so the read covers 6 bytes past that position.
        const int64_t start = kMarkerSize;
        const uint32_t lastStart = kMarkerSearchBuffer - 16 + 6;  // file offset
        const uint32_t toRead = lastStart - (uint32_t)start + kMarkerSize;
        struct Buffer {
            uint8_t* p;
            ~Buffer() { MemFree(p); }
        } owned{(uint8_t*)MemAllocOrDie(kMarkerSearchBuffer)};
        uint8_t* buffer = owned.p;
        int32_t got = Read(buffer, toRead);
        int64_t found = -1;
        if (got >= (int32_t)kMarkerSize) {
            uint32_t limit = (uint32_t)got - kMarkerSize;
            for (uint32_t i = 0; i <= limit; i++) {
                if (buffer[i] == kArchiveMarker[0] &&
                    memcmp(buffer + i, kArchiveMarker, kMarkerSize) == 0) {
                    found = start + i;
                    break;
                }
            }
        }
        if (found < 0) return false;
        if (markerBytes[0] == 'M' && markerBytes[1] == 'Z')
            dataEnd = CertificateTableStart(buffer, (size_t)got, start, found, Length());
        moduleOffset = (uint32_t)found;
        SeekTo(moduleOffset, 0);
        Read(markerBytes, kMarkerSize);
    }

    quietRead = true;  // what stands here is judged below
    uint32_t size = ReadHeader();
    quietRead = false;
    bool isMain = size != 0 && lastBlockType == BlockMain;
    if (size != 0) SeekToNextBlock();
    if (!isMain || lastHeaderCrc != mainHeader.headerCrc) {
        ReportError(narrowName, LoadMessage(MSG_ARCHIVE_HEADER_CORRUPT));
        if (!acceptBroken) return false;
    }
    if (!IsOpen()) return false;

    isSolid = (mainHeader.blockFlags & MainSolid) != 0;
    commentPresent = (mainHeader.blockFlags & MainOldComment) != 0;
    headersEncrypted = (mainHeader.blockFlags & MainEncryptedHeaders) != 0;

    if (mainHeader.encryptionVersion > kMaxUnpackVersion) {
        MergeExitCode(kExitWarning);
        return false;
    }

    // Look ahead for a comment among the service blocks right after the
    // main block.
    {
        PositionGuard guard(*this);
        int64_t savedCur = curBlockPos, savedNext = nextBlockPos;
        quietRead = true;
        while (ReadHeader() != 0 && lastBlockType == BlockService) {
            if (StrCompare(serviceHeader.oemName, "CMT") == 0) commentPresent = true;
            SeekToNextBlock();
        }
        quietRead = false;
        curBlockPos = savedCur;
        nextBlockPos = savedNext;
    }
    return true;
}

uint32_t ArchiveReader::ReadHeader() {
    curBlockPos = Position();
    const bool encrypted =
        headersEncrypted && curBlockPos >= (int64_t)moduleOffset + 20;
    if (encrypted) {
        int32_t r = Read(headerSalt, sizeof(headerSalt));
        if (r != (int32_t)sizeof(headerSalt)) return 0;
        if (password[0] == 0) {
            bool got = Ui().AskPassword(narrowName, password);
            if (!got || password[0] == 0) {
                // Whatever the prompt left in the buffer goes with it.
                memset(password, 0, kPasswordCapacity);
                Close();
                FatalExit(kExitUserBreak);
            }
        }
        headerCipher.DeriveAndSetKey(password, headerSalt,
                                     mainHeader.encryptionVersion >= 36, false, false);
    }
    HeaderBuffer hb(*this, encrypted ? &headerCipher : nullptr);

    // A signature after the archive is not a block.
    if (dataEnd < 0 || curBlockPos < dataEnd) hb.Fill(kBaseHeaderSize);
    // Zeros between the last block and a signature (signing aligns the
    // signature's table) end the archive as the end of the file would.
    if (!encrypted && dataEnd >= 0 && hb.validBytes > 0 && OnlyPaddingFrom(curBlockPos))
        hb.validBytes = 0;
    if (hb.validBytes == 0) {
        int64_t length = dataEnd < 0 ? Length() : dataEnd;
        if (curBlockPos > length || nextBlockPos > length) {
            ReportError(narrowName, LoadMessage(MSG_UNEXPECTED_END));
            MergeExitCode(kExitWarning);
        } else if (!endBlockRead && !endMissingReported && !quietRead && EndBlockExpected()) {
            // The file stops at a block boundary, but its end block is not
            // there: whole entries after this point may be lost.
            endMissingReported = true;
            ReportError(narrowName, LoadMessage(MSG_UNEXPECTED_END));
            MergeExitCode(kExitWarning);
        }
        return 0;
    }

    const BlockHeader base = hb.Base();
    lastBlock = base;

    // Under a wrong password an encrypted header decrypts into random bytes:
    // its check decides before any field of it is believed or reported, and
    // the one message is the wrong password.
    // A front end that asks for the password again takes the failure as a
    // wrong password, not as damage: nothing is reported then.
    auto wrongPassword = [&]() -> uint32_t {
        const bool retry = Ui().RetryPassword(narrowName);
        if (!retry) ReportError(narrowName, LoadMessage(MSG_CRC_FAILED_ENCRYPTED), narrowName);
        Close();
        brokenHeader = true;
        if (!retry) MergeExitCode(kExitCrc);
        return 0;
    };

    if (base.headerSize < kBaseHeaderSize) {
        if (encrypted) return wrongPassword();
        ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), kUnknownName);
        brokenHeader = true;
        MergeExitCode(kExitCrc);
        return 0;
    }

    // An old-layout comment stands right after the main block's fields, and
    // only there are just its first 13 bytes read and its check not judged;
    // a block of that type anywhere else is read like an unknown type.
    const bool oldCommentInPlace = base.blockType == BlockOldComment &&
                                   (mainHeader.blockFlags & MainOldComment) != 0 &&
                                   curBlockPos == (int64_t)(moduleOffset + kMarkerSize + kMainHeaderSize);
    if (oldCommentInPlace || (base.blockType == BlockMain && (base.blockFlags & MainOldComment)))
        hb.Fill(6);
    else
        hb.Fill(base.headerSize - kBaseHeaderSize);
    BlockRecord rec;
    const uint32_t fieldsEnd = hb.Decode(rec);
    if (encrypted && hb.Checksum(hb.validBytes) != base.headerCrc) {
        // An end block may be followed by zeros the check does not cover.
        bool zeroTail = false;
        if (base.blockType == BlockEnd && (base.blockFlags & EndZeroTail)) {
            PositionGuard guard(*this);
            SeekTo(Position() - 7, 0);
            zeroTail = true;
            for (int i = 0; i < 7; i++)
                if (ReadByte() != 0) zeroTail = false;
        }
        if (!zeroTail) return wrongPassword();
    }

    // Block positions are kept below 2^63; anything that would pass that is
    // a corrupt header.
    uint64_t next = (uint64_t)curBlockPos + base.headerSize;
    bool overflow = false;
    auto addToNext = [&](uint64_t amount) {
        if (amount > (uint64_t)INT64_MAX - next)
            overflow = true;
        else
            next += amount;
    };

    switch (base.blockType) {
    case BlockMain:
        static_cast<BlockHeader&>(mainHeader) = base;
        mainHeader.mainReserved16 = rec.mainReserved16;
        mainHeader.mainReserved32 = rec.mainReserved32;
        if (base.blockFlags & MainHasEncryptionVersion)
            mainHeader.encryptionVersion = rec.encryptionVersion;
        break;
    case BlockEnd:
        static_cast<BlockHeader&>(endHeader) = base;
        if (base.blockFlags & EndHasDataCrc) endHeader.archiveDataCrc = rec.archiveDataCrc;
        if (base.blockFlags & EndHasVolumeNumber) endHeader.volumeNumber = rec.volumeNumber;
        break;
    case BlockFile:
    case BlockService: {
        const bool service = base.blockType == BlockService;
        FileHeader& h = service ? serviceHeader : fileHeader;
        static_cast<BlockHeader&>(h) = base;
        h.packedSize = rec.packedSize;
        h.unpackedSize = rec.unpackedSize;
        h.hostSystem = rec.hostSystem;
        h.dataCrc = rec.dataCrc;
        h.dosTime = rec.dosTime;
        h.unpackVersion = rec.unpackVersion;
        h.method = rec.method;
        h.nameLength = rec.nameLength;
        h.attributes = rec.attributes;
        h.packedSizeHigh = rec.packedSizeHigh;
        h.unpackedSizeHigh = rec.unpackedSizeHigh;
        if (!(h.blockFlags & FileLargeSizes) && h.unpackedSize == 0xFFFFFFFFu) {
            // An unknown size: taken as "very large".
            h.unpackedSize = 0;
            h.unpackedSizeHigh = 0x7FFFFFFF;
        }
        uint64_t packed = ((uint64_t)h.packedSizeHigh << 32) | h.packedSize;
        uint64_t unpacked = ((uint64_t)h.unpackedSizeHigh << 32) | h.unpackedSize;
        // Sizes beyond 2^63 cannot be positions; they mark a corrupt header.
        if (packed > (uint64_t)INT64_MAX) overflow = true;
        h.fullPackedSize = (int64_t)(packed & (uint64_t)INT64_MAX);
        h.fullUnpackedSize = (int64_t)(unpacked & (uint64_t)INT64_MAX);

        // The name.
        const uint8_t* stored = rec.name;
        uint32_t used = h.nameLength < kMaxStoredNameBytes ? h.nameLength : kMaxStoredNameBytes;
        uint32_t zero = used;
        for (uint32_t i = 0; i < used; i++) {
            if (stored[i] == 0) {
                zero = i;
                break;
            }
        }
        uint32_t narrow = zero < kNameCapacity - 1 ? zero : (uint32_t)(kNameCapacity - 1);
        memcpy(h.oemName, stored, narrow);
        h.oemName[narrow] = 0;
        h.unicodeName[0] = 0;
        if (!service && (h.blockFlags & FileUnicodeName)) {
            if (zero == used) {
                DecodeUtf8Name(stored, used, h.unicodeName, kNameCapacity - 2);
                char ansi[kNameCapacity];
                if (!WideToAnsi(h.unicodeName, ansi, kNameCapacity - 1)) ansi[0] = 0;
                ansi[kNameCapacity - 1] = 0;
                AnsiToOem(ansi, h.oemName);
            } else {
                DecodeCompressedName(stored, used, stored + zero + 1, used - zero - 1,
                                     h.unicodeName);
            }
            if (h.unicodeName[0] == 0) h.blockFlags &= (uint16_t)~FileUnicodeName;
        }
        if (!service) {
            for (char* p = h.oemName; *p;) {
                if (*p == '/') *p = '\\';
                p = NextChar(p);
            }
            for (WideChar* p = h.unicodeName; *p; p++)
                if (*p == u'/') *p = u'\\';
        }

        if (service) {
            h.serviceData.Resize(0);
            if (rec.serviceDataSize > 0) h.serviceData.Append(rec.serviceData, rec.serviceDataSize);
        }
        if (h.blockFlags & FileHasSalt) memcpy(h.salt, rec.salt, sizeof(h.salt));
        h.modified = TimeFromDosTime(h.dosTime);
        h.created.year = h.accessed.year = h.archived.year = 0;
        if (!service && (h.blockFlags & FileExtraTimes))
            ParseExtendedTimes(rec.extraTimes, rec.extraTimesSize, h.dosTime, &h.modified,
                               &h.created, &h.accessed, &h.archived);
        if (!service) {
            if (h.unpackVersion < 20 && (h.attributes & AttrFolder))
                h.blockFlags |= FileWindowBits;
            if (h.hostSystem >= kHostFirstUnknown)
                h.attributes = h.IsFolder() ? AttrFolder : AttrArchive;
        }
        addToNext(packed & (uint64_t)INT64_MAX);

        const bool partial = (h.blockFlags & FileOldComment) != 0;
        if (hb.Checksum(partial ? fieldsEnd : hb.validBytes) != h.headerCrc) {
            if (service)
                StrAppendBounded(h.oemName, "- ???", sizeof(h.oemName));
            brokenHeader = true;
            MergeExitCode(kExitWarning);
            ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), OemToAnsi(h.oemName));
        }
        break;
    }
    default:
        if (base.blockFlags & BlockHasData) addToNext(rec.packedSize);
        break;
    }

    lastHeaderCrc = hb.Checksum(hb.validBytes);
    lastBlockType = base.blockType;

    // A block that is only stepped over (an unknown type, the authenticity
    // types, an old-layout comment out of its place) is stepped over by its
    // sizes, which only its header check vouches for: a failed check (a
    // damaged type byte, say) must not make the block and what follows it
    // vanish unreported. The authenticity types would also end the
    // extraction of the volume without a word.
    const bool judgedElsewhere = base.blockType == BlockMain || base.blockType == BlockFile ||
                                 base.blockType == BlockService || base.blockType == BlockEnd ||
                                 oldCommentInPlace;
    if (!judgedElsewhere && !encrypted && !quietRead && lastHeaderCrc != base.headerCrc) {
        ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), kUnknownName);
        brokenHeader = true;
        MergeExitCode(kExitCrc);
        return 0;
    }
    // An end block is taken as the end only when its check passes or
    // nothing but padding follows it: a block whose type byte was damaged
    // into the end type would otherwise end the archive, and every entry
    // after it would vanish unreported. The volume's walk ends here as at
    // any unreadable header (the driver goes on with the next volume).
    if (base.blockType == BlockEnd && !encrypted && lastHeaderCrc != base.headerCrc &&
        !OnlyPaddingFrom(overflow ? INT64_MAX : (int64_t)next)) {
        if (!quietRead) {
            ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), kUnknownName);
            MergeExitCode(kExitCrc);
            brokenHeader = true;
        }
        return 0;
    }
    if (base.blockType == BlockEnd) endBlockRead = true;

    if (encrypted) addToNext(8 + (hb.decryptedBytes - hb.validBytes));

    nextBlockPos = overflow ? curBlockPos : (int64_t)next;
    if (nextBlockPos <= curBlockPos) {
        ReportError(narrowName, LoadMessage(MSG_FILE_HEADER_CORRUPT), kUnknownName);
        brokenHeader = true;
        MergeExitCode(kExitCrc);
        return 0;
    }
    return hb.validBytes;
}

void ArchiveReader::SeekToNextBlock() {
    // A block that claims to reach past the end of the file leaves the
    // reader at the end, where the next ReadHeader reports the unexpected
    // end; positions far beyond it would fail on some file systems.
    int64_t length = Length();
    SeekTo(nextBlockPos > length ? length : nextBlockPos, kSeekBegin);
}

bool ArchiveReader::OnlyPaddingFrom(int64_t position) {
    const int64_t length = dataEnd < 0 ? Length() : dataEnd;
    if (position >= length) return true;
    if (length - position > kMaxPaddingBytes) return false;
    PositionGuard guard(*this);
    SeekTo(position, kSeekBegin);
    for (int64_t i = position; i < length; i++)
        if (ReadByte() != 0) return false;
    return true;
}

bool ArchiveReader::EndBlockExpected() const {
    return requireEndBlock || (mainHeader.blockFlags & kMainFlagsWithEndBlock) != 0;
}

bool ArchiveReader::VolumeEndMissing() const {
    return IsOpen() && (mainHeader.blockFlags & MainVolume) != 0 && !endBlockRead;
}

uint32_t ArchiveReader::FindBlock(uint8_t type) {
    uint32_t count = 0;
    for (;;) {
        uint32_t size = ReadHeader();
        if (size == 0) return 0;
        if (lastBlockType == BlockEnd && type != BlockEnd) return 0;
        if (++count % 128 == 0) PumpIfDue();
        if (lastBlockType == type) return size;
        SeekToNextBlock();
    }
}

uint32_t ArchiveReader::FindServiceBlock(const char* name) {
    for (;;) {
        uint32_t size = ReadHeader();
        if (size == 0 || lastBlockType == BlockEnd) return 0;
        if (lastBlockType == BlockService && StrCompare(serviceHeader.oemName, name) == 0)
            return size;
        SeekToNextBlock();
    }
}

bool ArchiveReader::IsVolumeLabel() const {
    return fileHeader.hostSystem <= kHostLastWithDosAttributes &&
           (fileHeader.attributes & AttrVolumeLabel) != 0;
}

void ArchiveReader::NormalizeAttributes() {
    if (fileHeader.hostSystem > kHostLastWithDosAttributes)
        fileHeader.attributes = fileHeader.IsFolder() ? AttrFolder : AttrArchive;
}
