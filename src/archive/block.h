// Vok archive block format: the marker, the block layout, the block types
// and flag bits, the header records the reader fills, and the pure helpers
// (no file access, no decryption, no messages): the header codec, the
// header checksum, names and extended times.
//
// An archive is the marker followed by blocks; the first block is the main
// block, the last one the end block. Every block is a header, optionally
// followed by data (the packed bytes of an entry). All integers are
// little-endian. Offsets below are from the start of the block.
//
// BASE HEADER (every block)
//   OFFSET SIZE FIELD          INVARIANT
//      0    2   headerCrc      low 16 bits of the CRC-32 of header bytes
//                              2 .. headerSize-1 (file blocks with
//                              FileOldComment: of bytes 2 up to the end of
//                              the fields, the comment after them excluded)
//      2    1   blockType      BlockMain, BlockFile, ...; blocks of any other
//                              type are stepped over by their sizes
//      3    2   blockFlags     BlockHasData, BlockSkipIfUnknown and the bits
//                              of the block type
//      5    2   headerSize     >= 7: the header's bytes, checksum included;
//                              the data (or the next block) starts here
//      7    4   packedSize     blocks of other types, only with BlockHasData:
//                              the size of the data after the header
//
// MAIN BLOCK (BlockMain; headerSize 13, or 14 with the version byte)
//      7    2   mainReserved16 written as 0
//      9    4   mainReserved32 written as 0
//     13    1   encryptionVersion  only with MainHasEncryptionVersion; the
//                              key derivation's version, <= kMaxUnpackVersion
//
// FILE AND SERVICE BLOCKS (BlockFile, BlockService; BlockHasData always set)
//      7    4   packedSize     low 32 bits of the packed bytes after this
//                              header (of this part, for a split entry)
//     11    4   unpackedSize   low 32 bits of the whole entry's size;
//                              0xFFFFFFFF without FileLargeSizes: unknown
//     15    1   hostSystem     the system that wrote the entry; up to
//                              kHostLastWithDosAttributes the attributes are
//                              DOS attribute bits (Attr*)
//     16    4   dataCrc        CRC-32 of the entry's unpacked bytes; in a part
//                              with FileContinues: of this part's packed bytes
//     20    4   dosTime        modification time, DOS format (local time)
//     24    1   unpackVersion  decoder version the entry needs,
//                              <= kMaxUnpackVersion to be read; below 20 (old
//                              writers) a folder is marked by AttrFolder only
//     25    1   method         MethodStore .. MethodBest
//     26    2   nameLength     bytes of the stored name
//     28    4   attributes     Attr* bits (file blocks); CommentIsUtf16 and
//                              such (service blocks)
//     32    4   packedSizeHigh     only with FileLargeSizes
//     36    4   unpackedSizeHigh   only with FileLargeSizes
//   32/40   N   name           nameLength bytes. File blocks: OEM code page
//                              with "\" separators; with FileUnicodeName and
//                              no zero byte: UTF-8; with FileUnicodeName and a
//                              zero byte: OEM name, zero, compressed UTF-16.
//                              Service blocks: the service name ("CMT", ...)
//     +    M    serviceData    service blocks only: every byte up to the salt
//                              (M = headerSize - fixed part - N - salt)
//     +    8    salt           only with FileHasSalt: key derivation salt
//     +   2..   extraTimes     only with FileExtraTimes (file blocks): a mode
//                              word, four 4-bit groups from the top for the
//                              modification, creation, access and archive
//                              times (8: present, 4: one second more, low two
//                              bits: remainder bytes); per present time but
//                              the first, its 4-byte DOS time; then that many
//                              bytes of the 24-bit 100 ns remainder, its most
//                              significant ones, lowest first
//   A service block has no room for extended times: with FileExtraTimes they
//   are read after the salt, past the header. Writers never set it there.
//
// END BLOCK (BlockEnd; the last block of every volume)
//      7    4   archiveDataCrc only with EndHasDataCrc
//      +    2   volumeNumber   only with EndHasVolumeNumber
//
// ENCRYPTED HEADERS (MainEncryptedHeaders)
//   Every header after the main block is stored as an 8-byte salt and the
//   header encrypted with AES, padded with zeros to a multiple of 16 bytes;
//   headerCrc is the checksum of the plain bytes. The data follows the
//   padded header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/dynarray.h"
#include "common/endian.h"
#include "platform/charset.h"
#include "platform/fsops.h"

// The 7 bytes that start every archive: "Vok!" 0x1A 0x07 0x00.
constexpr size_t kMarkerSize = 7;
extern const uint8_t kArchiveMarker[kMarkerSize];

// Size of the base header every block starts with.
constexpr uint32_t kBaseHeaderSize = 7;
// Size of a main block without and with the encryption version byte.
constexpr uint32_t kMainHeaderSize = 13;
constexpr uint32_t kMainHeaderSizeWithVersion = 14;
// Fixed part of a file or service block (before the high sizes and the name).
constexpr uint32_t kFileHeaderFixedSize = 32;
// Name buffers: 1023 bytes or units and a terminator.
constexpr size_t kNameCapacity = 1024;
// At most this many stored name bytes are looked at.
constexpr uint32_t kMaxStoredNameBytes = 4095;
// Password buffers: 127 characters and a terminator.
constexpr size_t kPasswordCapacity = 128;
// Highest unpack/encryption version this engine reads.
constexpr uint8_t kMaxUnpackVersion = 36;
// Decoder version written by our own writer.
constexpr uint8_t kWriterUnpackVersion = 29;

// Block types.
enum : uint8_t {
    BlockMain = 0x73,
    BlockFile = 0x74,
    BlockOldComment = 0x75,
    BlockAv1 = 0x76,
    BlockAv2 = 0x79,
    BlockService = 0x7A,
    BlockEnd = 0x7B,
};

// Flag bits common to every block.
enum : uint16_t {
    BlockSkipIfUnknown = 0x4000,  // written by archivers; not acted on here
    BlockHasData = 0x8000,        // a 4-byte data size follows the base header
};

// Main block flags.
enum : uint16_t {
    MainVolume = 0x0001,           // part of a volume set
    MainOldComment = 0x0002,
    MainLocked = 0x0004,           // not acted on
    MainSolid = 0x0008,
    MainNumberedVolumes = 0x0010,
    MainEncryptedHeaders = 0x0080,
    MainFirstVolume = 0x0100,      // first volume of a set
    MainHasEncryptionVersion = 0x0200,
};
// Main block flags that writers only ever set in archives they end with an
// end block: an archive that has one of them and stops at a block boundary
// before its end block has lost its tail. (Old archives without any of
// them may legitimately end without an end block.)
constexpr uint16_t kMainFlagsWithEndBlock = MainVolume | MainNumberedVolumes | MainFirstVolume |
                                            MainEncryptedHeaders | MainHasEncryptionVersion;

// File and service block flags.
enum : uint16_t {
    FileContinued = 0x0001,
    FileContinues = 0x0002,
    FileEncrypted = 0x0004,
    FileOldComment = 0x0008,
    FileSolid = 0x0010,
    FileWindowBits = 0x00E0,  // dictionary 64 KiB << n (n 0..6); all set: a folder
    FileLargeSizes = 0x0100,
    FileUnicodeName = 0x0200,
    FileHasSalt = 0x0400,
    FileVersioned = 0x0800,
    FileExtraTimes = 0x1000,
};

// Position of the dictionary size n in the flags (FileWindowBits).
constexpr uint32_t kFileWindowShift = 5;

// End block flags.
enum : uint16_t {
    EndNextVolume = 0x0001,
    EndHasDataCrc = 0x0002,
    EndZeroTail = 0x0004,
    EndHasVolumeNumber = 0x0008,
};

// Service attributes of a "CMT" block.
enum : uint32_t { CommentIsUtf16 = 0x0001 };

// DOS attribute bits of file blocks written on hosts up to
// kHostLastWithDosAttributes.
enum : uint32_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolumeLabel = 0x08,
    AttrFolder = 0x10,
    AttrArchive = 0x20,  // also what a plain file gets when it has none
};

// Host systems: up to kHostLastWithDosAttributes the attributes are DOS bits;
// from kHostFirstUnknown on, the reader replaces them by AttrFolder or
// AttrArchive as soon as the header is read. kHostWindows is what our writer
// records.
constexpr uint8_t kHostWindows = 2;
constexpr uint8_t kHostLastWithDosAttributes = 2;
constexpr uint8_t kHostFirstUnknown = 6;

// Storage methods: 0x30 stores, 0x31..0x35 compress.
enum : uint8_t { MethodStore = 0x30, MethodBest = 0x35 };

// Base header of every block.
struct BlockHeader {
    uint16_t headerCrc = 0;
    uint8_t blockType = 0;
    uint16_t blockFlags = 0;
    uint16_t headerSize = 0;
};

struct MainHeader : BlockHeader {
    uint16_t mainReserved16 = 0;
    uint32_t mainReserved32 = 0;
    uint8_t encryptionVersion = 0;
};

// A file block or a service block, with the values derived when it is read.
struct FileHeader : BlockHeader {
    FileHeader();
    FileHeader(const FileHeader&) = delete;
    FileHeader& operator=(const FileHeader&) = delete;

    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint8_t hostSystem = 0;
    uint32_t dataCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpackVersion = 0;
    uint8_t method = 0;
    uint16_t nameLength = 0;
    uint32_t attributes = 0;
    uint32_t packedSizeHigh = 0;
    uint32_t unpackedSizeHigh = 0;
    uint8_t salt[8] = {};

    // Derived values.
    int64_t fullPackedSize = 0;
    int64_t fullUnpackedSize = 0;
    char oemName[kNameCapacity];       // OEM code page, zero-terminated
    WideChar unicodeName[kNameCapacity];  // UTF-16, empty when there is none
    TimeValue modified, created, accessed, archived;
    DynArray serviceData;  // bytes; service blocks only

    // Copies every field but the service data.
    void CopyFrom(const FileHeader& other);
    // Resets every field to its initial value.
    void Clear();
    bool IsFolder() const { return (blockFlags & FileWindowBits) == FileWindowBits; }
};

struct EndHeader : BlockHeader {
    uint32_t archiveDataCrc = 0;
    uint16_t volumeNumber = 0;
};

// --- the header codec (pure: no file access, no decryption, no messages) --

// Every field of a block header as stored (see the layout above). Fields of
// other block types stay zero. The variable-length parts point into the bytes
// the record was decoded from, or, for encoding, at the caller's bytes.
struct BlockRecord : BlockHeader {
    // Main blocks.
    uint16_t mainReserved16 = 0;
    uint32_t mainReserved32 = 0;
    uint8_t encryptionVersion = 0;
    // File and service blocks; packedSize is also the data size of blocks of
    // other types that have BlockHasData.
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint8_t hostSystem = 0;
    uint32_t dataCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpackVersion = 0;
    uint8_t method = 0;
    uint16_t nameLength = 0;
    uint32_t attributes = 0;
    uint32_t packedSizeHigh = 0;
    uint32_t unpackedSizeHigh = 0;
    const uint8_t* name = nullptr;         // nameLength bytes
    const uint8_t* serviceData = nullptr;  // service blocks only
    uint32_t serviceDataSize = 0;
    uint8_t salt[8] = {};                  // zero without FileHasSalt
    const uint8_t* extraTimes = nullptr;   // the whole extended time record
    uint32_t extraTimesSize = 0;
    // End blocks.
    uint32_t archiveDataCrc = 0;
    uint16_t volumeNumber = 0;
};

// Decodes the header at bytes (size bytes there) into rec, every field the
// block type and flags give. Fields past size read as zero. Returns where
// the fields end (the bytes the header checksum of a file block with
// FileOldComment covers). When that is more than size, the variable-length
// parts are left null: decode again from the bytes zero-extended to the
// returned size to have them.
uint32_t DecodeBlockHeader(const uint8_t* bytes, uint32_t size, BlockRecord& rec);

// The header size the record encodes to (its fields' end), or 0 when it
// cannot be encoded: above 0xFFFF bytes, a part that is missing (a null
// pointer with a non-zero size), a time record whose length is not the one
// its mode word gives, or extended times in a service block.
uint32_t EncodedBlockSize(const BlockRecord& rec);

// Encodes the record into out (room for capacity bytes): every field of its
// block type and flags, headerSize set to the encoded size and headerCrc to
// the checksum (the record's own headerSize and headerCrc are not used).
// Returns the size, 0 when it cannot be encoded (see EncodedBlockSize) or
// does not fit.
uint32_t EncodeBlockHeader(const BlockRecord& rec, uint8_t* out, uint32_t capacity);

// --- other pure helpers ----------------------------------------------------

// Low 16 bits of the header checksum of the given header bytes: the CRC-32
// over bytes 2..size-1 (0 when size is 2 or less).
uint16_t HeaderChecksum(const uint8_t* header, size_t size);

// Decodes a UTF-8 name into at most maxUnits UTF-16 units plus a terminator
// (out must hold maxUnits + 1). Stops at the first malformed sequence, at a
// code point above 0x10FFFF or when the next character does not fit. Returns
// the number of units written.
size_t DecodeUtf8Name(const uint8_t* src, size_t size, WideChar* out, size_t maxUnits);

// Encodes UTF-16 units (a zero unit ends early) as UTF-8 into out (room for
// capacity bytes, no terminator written). Unpaired surrogates are encoded as
// three-byte sequences. Returns the number of bytes, or 0 when the result
// would not fit.
size_t EncodeUtf8Name(const WideChar* src, uint8_t* out, size_t capacity);

// Decodes the compressed UTF-16 form of a name. stored/storedSize are the
// whole stored name bytes (the plain part that runs copy from), encoded and
// encodedSize the bytes after the first zero byte. out holds kNameCapacity
// units; the result is always zero-terminated. Returns the number of units
// before the terminator.
size_t DecodeCompressedName(const uint8_t* stored, size_t storedSize,
                            const uint8_t* encoded, size_t encodedSize,
                            WideChar* out);

// Parses an extended time record starting at data (size bytes available).
// The four times are updated as the record says; modified starts from
// dosTime. Returns the number of bytes consumed; bytes past size read as 0.
size_t ParseExtendedTimes(const uint8_t* data, size_t size, uint32_t dosTime,
                          TimeValue* modified, TimeValue* created,
                          TimeValue* accessed, TimeValue* archived);
