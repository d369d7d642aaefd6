// ArchiveReader opens a file as a Vok archive (also one attached to a
// self-extracting module), checks the main block and hands out the blocks one
// at a time, decrypting encrypted headers. It also reads the archive comment
// and service data, and moves on to the next volume of a set.
//
// Typical use:
//     ArchiveReader reader(settingsPassword);   // or no argument
//     if (!reader.OpenArchive(name, wideName)) ...;
//     while (uint32_t size = reader.ReadHeader()) {
//         switch (reader.lastBlockType) { ... reader.fileHeader ... }
//         reader.SeekToNextBlock();
//         if (reader.lastBlockType == BlockEnd) break;
//     }
#pragma once
#include <cstdint>

#include "archive/block.h"
#include "common/dynarray.h"
#include "crypto/aes.h"
#include "decode/datapipe.h"
#include "platform/file.h"

// Only the first this many bytes of a file are searched for the marker (a
// marker must start at an offset below kMarkerSearchLimit - 16 + 7).
constexpr uint32_t kMarkerSearchBuffer = 0x80000;

class ArchiveReader : public FileHandle {
public:
    // password: a kPasswordCapacity-byte buffer shared with the caller (the
    // extraction settings), empty until known; the reader fills it when it
    // has to ask for the password of encrypted headers. Null: the reader uses
    // a buffer of its own.
    explicit ArchiveReader(char* password = nullptr);
    ~ArchiveReader() override;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the file (reporting "Cannot open") and detects the archive in it;
    // on a detection failure reports "unknown format or damaged", closes the
    // file and returns false.
    bool OpenArchive(const char* name, const WideChar* wideName);
    // Detects the archive in the file already open; failure ends the run.
    void RecheckArchive(bool acceptBroken);
    // Finds the marker (searching a module's first half-megabyte), reads the
    // main block and looks ahead for a comment block.
    bool DetectArchive(bool acceptBroken);

    // Decodes the block at the file position. Returns its header size, or 0
    // when no block could be read. A block whose header check fails is
    // reported; an unreadable one (a size below the base header, a block of
    // an unknown type whose check fails, a position that overflows) gives 0
    // and exit code 3. The end of the file at a block boundary without an
    // end block in this volume is reported as an unexpected end (exit code
    // 1) when EndBlockExpected(), once per volume.
    uint32_t ReadHeader();
    // Moves to the block after the one read last.
    void SeekToNextBlock();
    // Reads blocks until one of the type; stops (0) at an end block unless
    // the end type itself is wanted. Returns the header size.
    uint32_t FindBlock(uint8_t type);
    // Reads blocks until a service block with that stored name; 0 at an end
    // block or when no block could be read.
    uint32_t FindServiceBlock(const char* name);

    // An archive that ends without an end block may have lost whole entries:
    // true when requireEndBlock is set or the main block has a flag that
    // writers always pair with an end block (kMainFlagsWithEndBlock).
    bool EndBlockExpected() const;
    // This volume belongs to a set and no end block has been read in it
    // (it was cut, or a header in it could not be read): the entries of the
    // following volumes can still be read by switching to the next one.
    bool VolumeEndMissing() const;

    bool IsFolder() const { return fileHeader.IsFolder(); }
    bool IsVolumeLabel() const;
    // Host systems without DOS attributes get 0x10 (folder) or 0x20 (file).
    void NormalizeAttributes();

    // The archive comment as ANSI text (not zero-terminated; the array's
    // count is its length) and, when wide is given, as zero-terminated
    // UTF-16. True when a non-empty comment was read. Keeps the position.
    bool ReadComment(DynArray& text, DynArray* wide);
    // Unpacks the data of the service block read last into bytes (when file
    // is null) or into file, checking its CRC. True on success.
    bool ReadServiceData(DynArray* bytes, FileHandle* file);

    // Closes this volume and opens the next one on the same object, asking
    // the user when it is missing; positions the reader (and the pipe, when
    // given) at the continuation of the split entry. False (previous volume
    // reopened at its position) when the next volume could not be had.
    //
    // Contract for the extraction driver (it passes no pipe):
    //  - at an end block with EndNextVolume, or when ReadHeader returned 0
    //    while the last entry continues (FileContinues) or while
    //    VolumeEndMissing(): call OpenNextVolume(nullptr, commandLetter).
    //  - false: "The required volume is absent" has been logged and the
    //    reader is open again on the previous volume at the old position;
    //    the exit code is NOT touched here: the driver merges 1 and stops.
    //  - true: the reader is on the new volume with its main block read
    //    (isSolid, headersEncrypted, commentPresent describe it) and
    //    "Extracting from <name>" has gone to OnArchiveLine. After a switch
    //    at an end block the first block of the new volume has been read
    //    (lastBlockType, curBlockPos): seek to curBlockPos so that the next
    //    ReadHeader returns it again (likewise after a switch at a volume
    //    that ended without its end block and no split entry). After a
    //    switch inside a split entry the entry's continuation block has been
    //    read (FindBlock), and the file position is at its packed data.
    //  - a new volume that is not an archive ends the run (message 120,
    //    exit code 2) through the fatal exit.
    //  - a split entry whose continuation is not the first entry block of
    //    the new volume (a continued part of the same name): the entry is
    //    reported as damaged (its header is corrupt, exit code 3),
    //    continuationMissing is set and the reader stands at the block that
    //    was found instead, or at the end of the volume, so that the next
    //    ReadHeader goes on from there; a pipe gets no more data
    //    (splitAfter cleared, packedLeft 0). The result is true.
    // The data pipe calls it itself (with itself as pipe) when an entry's
    // packed data in this volume is used up and splitAfter is set; then the
    // pipe's packedLeft, splitAfter, packedCrc, packedRead and progressTotal
    // are set for the continuation, and a failure sets volumeSwitchFailed.
    bool OpenNextVolume(DataPipe* pipe, char command);
    // Whether a file stands under a name the volume switch would try first
    // for the volume after this one (its own scheme, and for a numbered set
    // the extension scheme too). A volume that stops without its end block
    // while no entry continues may well have been the last one: without a
    // next file there is nothing to ask for.
    bool NextVolumePresent();

    // --- state, read by the extraction driver and the volume switch ---
    char* password;                 // kPasswordCapacity bytes
    AesContext headerCipher;
    uint8_t headerSalt[8];
    DataPipe dataPipe;
    uint8_t markerBytes[kMarkerSize];
    BlockHeader lastBlock;
    uint8_t lastBlockType;
    MainHeader mainHeader;
    FileHeader fileHeader;
    FileHeader serviceHeader;
    EndHeader endHeader;
    int64_t curBlockPos;
    int64_t nextBlockPos;
    uint32_t moduleOffset;
    int64_t dataEnd;                // where a signed self-extractor's signature starts; -1: the file's end
    bool isSolid;
    bool commentPresent;
    bool headersEncrypted;
    bool brokenHeader;
    uint16_t lastHeaderCrc;
    // Option: every archive must end with an end block (see
    // EndBlockExpected). Off by default; the command-line tool sets it.
    bool requireEndBlock;
    // The last volume switch inside a split entry did not find the entry's
    // continuation (see OpenNextVolume).
    bool continuationMissing;

private:
    bool endBlockRead;        // in this volume
    bool endMissingReported;  // in this volume
    // The block being read is judged by the caller or read again (the main
    // block, the comment look-ahead, the first block of a new volume): a
    // missing end block is not reported and a block of an unknown type is
    // not checked on this read.
    bool quietRead;
    // Whether only padding stands from position to the end of the archive's
    // data: nothing, or fewer than 8 zero bytes (what a signature's
    // alignment or an end block's zero tail adds).
    bool OnlyPaddingFrom(int64_t position);
    char ownPassword[kPasswordCapacity];
    DynArray headerBytes;  // the growable header buffer, reused per header
    friend class HeaderBuffer;
};

// --- volume names ----------------------------------------------------------

// Turns a volume name (kNameCapacity-byte buffer) into the next volume's name
// in place. oldScheme: the number is in the extension (.vok, .v00, .v01, ...).
// Returns false, leaving the name unchanged, when the result would not fit.
bool NextVolumeName(char* name, bool oldScheme);
// Position of the last digit of the volume number in a numbered-scheme name
// (the first character when the name has no digit). The number of a
// "name.partN.ext" or "name.partN" name is N, whatever other digits the
// name holds.
char* FindVolumeNumber(char* name);
// Position of the last digit of N when the name part has the form
// "name.partN.ext" or "name.partN" (N one or more digits, "part" in any
// case; the last such N); null otherwise.
char* FindPartNumber(char* name);
