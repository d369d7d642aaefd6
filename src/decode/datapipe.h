// The stream object through which one item's data flows: packed bytes come
// from the archive file (and from further volumes when the item is split),
// are counted, checksummed and decrypted, and go to the decoder or the stored
// copy; unpacked bytes come back, are counted and checksummed and go to the
// output file or to a memory buffer.
#pragma once
#include <cstdint>

#include "archive/block.h"
#include "common/dynarray.h"
#include "crypto/aes.h"
#include "decode/packed_io.h"

class ArchiveReader;
class FileHandle;

class DataPipe : public PackedIO {
public:
    DataPipe();
    virtual ~DataPipe();
    DataPipe(const DataPipe&) = delete;
    DataPipe& operator=(const DataPipe&) = delete;

    // Sets every per-item field to its reset value (see the fields below).
    void Reset();
    // Stores each argument that is given; a null one leaves the field alone.
    void SetFiles(ArchiveReader* source, FileHandle* target);
    // Unpacked data goes to buffer (size bytes of room) instead of a file.
    void SetMemoryOutput(uint8_t* buffer, uint32_t size);
    // Unpacked data is appended to array (bytes) while the total stays within
    // limit; null turns memory output off again.
    void SetArrayOutput(DynArray* array, uint32_t limit);
    // Keys the encryptor (encrypt) or the decryptor from the password (ANSI,
    // zero-terminated) and the salt (8 bytes or null). version is the
    // entry's unpack version; 0 (or an empty password) turns decryption off.
    // Decryption keys only for versions 29 and above; an encrypted item of an
    // older version is read as it is stored and fails its CRC check.
    void SetEncryption(const char* password, uint8_t version, bool strongHash,
                       bool encrypt, const uint8_t* salt);

    // Reads up to count packed bytes of the current item, moving on to the
    // next volume when the item continues there. Returns the number read, or
    // -1 when the source is not open or the volume switch failed. When the
    // data is encrypted the buffer must have room for count rounded up to 16.
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override;
    // Delivers unpacked bytes to memory, to the target file or (testOnly)
    // nowhere; counts them and updates the unpacked CRC.
    void WriteUnpacked(const uint8_t* data, uint32_t size) override;

    // Copies a stored item's data through the pipe: reads until the packed
    // data (in this and any following volume) is exhausted and writes at most
    // unpackedSize bytes of it (all of them when unpackedSize is negative).
    void CopyStored(int64_t unpackedSize);
    // The part of CopyStored that reads the archive through a view of its
    // pages (no copy into a buffer): unencrypted items in one volume going to
    // a file or nowhere. Returns the bytes moved (0: not possible here).
    int64_t CopyStoredMapped(int64_t unpackedSize);

    // --- per-item fields, set directly by the code that prepares an item ---
    bool memoryOutput;        // reset: false
    uint32_t memoryRoom;
    uint8_t* memoryCursor;
    DynArray* memoryArray;    // with SetArrayOutput: the growing array
    int64_t packedLeft;       // reset: 0
    bool progressEnabled;     // reset: true
    bool testOnly;            // reset: false
    bool skipUnpackedCrc;     // reset: false
    ArchiveReader* source;    // reset: none
    FileHandle* target;       // reset: none
    // The header whose split-after flag decides whether packedCrc is updated;
    // none means the source's current file header.
    const BlockHeader* splitHeader;  // reset: none
    AesContext encryptor;
    AesContext decryptor;
    char commandLetter;       // reset: 0
    bool splitAfter;          // reset: false
    bool volumeSwitchFailed;  // reset: false
    int64_t progressTotal;
    int64_t packedRead;       // reset: 0
    uint64_t unpackedWritten; // reset: 0
    uint32_t unpackedCrc;     // reset: 0xFFFFFFFF
    uint32_t packedCrc;       // reset: 0xFFFFFFFF
    uint32_t encryptVersion;  // reset: 0
    uint32_t decryptVersion;  // reset: 0
};
