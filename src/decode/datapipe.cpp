// The data pipe between the archive file, the cipher, the decoder and the
// output.
#include "decode/datapipe.h"

#include <cstring>

#include "archive/reader.h"
#include "common/crc32.h"
#include "common/memory.h"
#include "common/run_state.h"
#include "common/ui_callbacks.h"
#include "platform/file.h"
#include "platform/mapped_view.h"

DataPipe::DataPipe() { Reset(); }

DataPipe::~DataPipe() {}

void DataPipe::Reset() {
    memoryOutput = false;
    memoryRoom = 0;
    memoryCursor = nullptr;
    memoryArray = nullptr;
    packedLeft = 0;
    progressEnabled = true;
    testOnly = false;
    skipUnpackedCrc = false;
    source = nullptr;
    target = nullptr;
    splitHeader = nullptr;
    commandLetter = 0;
    splitAfter = false;
    volumeSwitchFailed = false;
    progressTotal = 0;
    packedRead = 0;
    unpackedWritten = 0;
    unpackedCrc = 0xFFFFFFFFu;
    packedCrc = 0xFFFFFFFFu;
    encryptVersion = 0;
    decryptVersion = 0;
}

void DataPipe::SetFiles(ArchiveReader* src, FileHandle* dst) {
    if (src) source = src;
    if (dst) target = dst;
}

void DataPipe::SetMemoryOutput(uint8_t* buffer, uint32_t size) {
    memoryOutput = true;
    memoryArray = nullptr;
    memoryCursor = buffer;
    memoryRoom = size;
}

void DataPipe::SetArrayOutput(DynArray* array, uint32_t limit) {
    memoryOutput = array != nullptr;
    memoryArray = array;
    memoryCursor = nullptr;
    memoryRoom = array ? limit : 0;
}

void DataPipe::SetEncryption(const char* password, uint8_t version, bool strongHash,
                             bool encrypt, const uint8_t* salt) {
    bool havePassword = password != nullptr && password[0] != 0;
    if (encrypt) {
        encryptVersion = havePassword ? version : 0;
        if (havePassword) encryptor.DeriveAndSetKey(password, salt, strongHash, false, true);
    } else {
        decryptVersion = havePassword ? version : 0;
        if (havePassword && version >= 29)
            decryptor.DeriveAndSetKey(password, salt, strongHash, false, false);
    }
}

int32_t DataPipe::ReadPacked(uint8_t* buffer, uint32_t count) {
    int64_t total = 0;
    int32_t last = 0;
    uint8_t* pos = buffer;
    while (count > 0) {
        int64_t n = count;
        if (packedLeft < n) n = packedLeft < 0 ? 0 : packedLeft;
        if (!source || !source->IsOpen()) return -1;
        last = source->Read(pos, (uint32_t)n);
        const BlockHeader* governing = splitHeader ? splitHeader : &source->fileHeader;
        if (governing->blockFlags & FileContinues) {
            // The packed CRC covers the bytes actually read in this pass.
            if (last > 0) packedCrc = Crc32Update(packedCrc, pos, (size_t)last);
        }
        if (last < 0) break;
        packedRead += last;
        total += last;
        pos += last;
        count -= (uint32_t)last;
        packedLeft -= last;
        if (packedLeft == 0 && splitAfter) {
            if (!source->OpenNextVolume(this, commandLetter)) {
                volumeSwitchFailed = true;
                return -1;
            }
            continue;
        }
        break;
    }

    if (source && progressEnabled)
        Ui().OnProgress((uint64_t)(progressTotal > 0 ? progressTotal : 0),
                        (uint64_t)(source->curBlockPos + packedRead));

    int32_t result = last < 0 ? -1 : (int32_t)total;
    if (result > 0 && decryptVersion != 0) {
        // Whole 16-byte units: the caller's buffer has room for the rounding.
        uint32_t rounded = ((uint32_t)result + 15) & ~15u;
        decryptor.DecryptBlocks(buffer, rounded);
    }
    PumpIfDue();
    return result;
}

void DataPipe::WriteUnpacked(const uint8_t* data, uint32_t size) {
    if (memoryOutput) {
        // A block that does not fit is dropped whole.
        if (size <= memoryRoom) {
            if (memoryArray) {
                memoryArray->Append(data, size);
            } else {
                memcpy(memoryCursor, data, size);
                memoryCursor += size;
            }
            memoryRoom -= size;
        }
    } else if (!testOnly && target) {
        target->Write(data, size);
    }
    unpackedWritten += size;
    if (!skipUnpackedCrc) unpackedCrc = Crc32Update(unpackedCrc, data, size);
    PumpIfDue();
}

namespace {

// One piece of a mapped stored item: its CRC, read under the fault guard.
struct CrcPiece {
    const MappedView* view;
    size_t at;
    uint32_t size;
    uint32_t crc;
};

void UpdatePieceCrc(void* context) {
    CrcPiece* piece = static_cast<CrcPiece*>(context);
    // Its pages mapped in one call first (a fault every few pages costs more).
    piece->view->Prepare(piece->at, piece->size);
    piece->crc = Crc32Update(piece->crc, piece->view->Data() + piece->at, piece->size);
}

}  // namespace

int64_t DataPipe::CopyStoredMapped(int64_t unpackedSize) {
    // Views cover this much of the archive at a time (address space stays
    // small); each is checked and written in pieces that stay in the cache
    // between the check and the write.
    const size_t kViewBytes = size_t(64) << 20;
    const uint32_t kPiece = 1 << 20;
    const uint32_t kWritePiece = 65536;
    const BlockHeader* governing = splitHeader ? splitHeader : &source->fileHeader;
    if (memoryOutput || decryptVersion != 0 || splitAfter || (governing->blockFlags & FileContinues) ||
        !source->IsOpen() || packedLeft <= 0)
        return 0;
    int64_t wanted = packedLeft;
    if (unpackedSize >= 0 && unpackedSize < wanted) wanted = unpackedSize;
    const int64_t start = source->Position();
    if (start < 0 || wanted <= 0 || start + wanted > source->Length()) return 0;

    MappedView view;
    int64_t done = 0;
    bool faulted = false;
    while (done < wanted && !faulted) {
        size_t span = wanted - done < int64_t(kViewBytes) ? size_t(wanted - done) : kViewBytes;
        if (!view.Map(source->Handle(), start + done, span)) break;
        for (size_t at = 0; at < span;) {
            CrcPiece piece = {&view, at, uint32_t(span - at < kPiece ? span - at : kPiece), unpackedCrc};
            if (!skipUnpackedCrc) {
                if (!ReadViewGuarded(UpdatePieceCrc, &piece)) {
                    // A page could not be read: the reads below take over
                    // from here and meet the fault as a short or failed read.
                    faulted = true;
                    break;
                }
                unpackedCrc = piece.crc;
            }
            if (!testOnly && target) {
                const uint8_t* bytes = view.Data() + at;
                for (uint32_t w = 0; w < piece.size; w += kWritePiece)
                    target->Write(bytes + w, piece.size - w < kWritePiece ? piece.size - w : kWritePiece);
            }
            at += piece.size;
            done += piece.size;
            unpackedWritten += piece.size;
            packedRead += piece.size;
            packedLeft -= piece.size;
            if (progressEnabled)
                Ui().OnProgress((uint64_t)(progressTotal > 0 ? progressTotal : 0),
                                (uint64_t)(source->curBlockPos + packedRead));
            PumpIfDue();
        }
    }
    view.Unmap();
    if (done > 0) source->SeekTo(start + done, kSeekBegin);
    return done;
}

void DataPipe::CopyStored(int64_t unpackedSize) {
    int64_t remaining = unpackedSize;
    // Straight from the archive's pages to the output where the system
    // allows it; what is left (all of it otherwise) goes through the buffer.
    const int64_t mapped = CopyStoredMapped(unpackedSize);
    if (remaining >= 0) remaining -= mapped;
    const uint32_t kChunk = 65536;
    struct Buffer {
        uint8_t* p;
        ~Buffer() { MemFree(p); }
    } owned{(uint8_t*)MemAllocOrDie(kChunk + 16)};
    uint8_t* buffer = owned.p;
    for (;;) {
        int32_t n = ReadPacked(buffer, kChunk);
        if (n <= 0) break;
        uint32_t give = (uint32_t)n;
        if (remaining >= 0) {
            if ((int64_t)give > remaining) give = (uint32_t)remaining;
            remaining -= give;
        }
        if (give > 0) WriteUnpacked(buffer, give);
    }
}
