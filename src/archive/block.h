// Vok archive block format: the marker, the block types and flag bits, the
// header records the reader fills, and the pure decoding helpers for names
// and extended times. All integers in the file are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/dynarray.h"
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
    MainVolume = 0x0001,           // part of a volume set (written, not acted on)
    MainOldComment = 0x0002,
    MainLocked = 0x0004,           // not acted on
    MainSolid = 0x0008,
    MainNumberedVolumes = 0x0010,
    MainEncryptedHeaders = 0x0080,
    MainFirstVolume = 0x0100,      // first volume of a set (written, not acted on)
    MainHasEncryptionVersion = 0x0200,
};

// File and service block flags.
enum : uint16_t {
    FileContinued = 0x0001,
    FileContinues = 0x0002,
    FileEncrypted = 0x0004,
    FileOldComment = 0x0008,
    FileSolid = 0x0010,
    FileWindowBits = 0x00E0,  // all three set: a folder entry
    FileLargeSizes = 0x0100,
    FileUnicodeName = 0x0200,
    FileHasSalt = 0x0400,
    FileVersioned = 0x0800,
    FileExtraTimes = 0x1000,
};

// End block flags.
enum : uint16_t {
    EndNextVolume = 0x0001,
    EndHasDataCrc = 0x0002,
    EndZeroTail = 0x0004,
    EndHasVolumeNumber = 0x0008,
};

// Service attributes of a "CMT" block.
enum : uint32_t { CommentIsUtf16 = 0x0001 };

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

// --- pure helpers (no file access) ---------------------------------------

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

// Reads a little-endian value from a byte array.
inline uint16_t GetLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
