// The LZ decoder for compressed items of unpack versions 29 and 36.
//
// The packed stream is a sequence of blocks of two kinds: LZ blocks, coded
// with canonical Huffman alphabets over a 4 MiB sliding window, and text
// blocks coded with the context model (decode/ppmd*.h). Both kinds can carry
// filter records: small programs (decode/vm*.h) that are run over a stretch of
// the window right before that stretch is written out.
//
// Decoded bytes collect in the window and go out through PackedIO::WriteUnpacked
// whenever the window is about to be overwritten and when the item ends.
// Packed bytes come in through PackedIO::ReadPacked in chunks of at most 32768
// bytes; a result of -1 is the end of the input.
//
// Use:
//     LzDecoder decoder(pipe);          // pipe implements PackedIO
//     decoder.AllocateWindow();         // once per run (4 MiB)
//     for each item:
//         prepare the pipe for the item (packed size, CRC register, output)
//         decoder.SetExpectedSize(unpackedSize);
//         decoder.Decode(unpackVersion, solidFlag);
//         judge the item by the pipe's unpacked CRC
//
// In a solid archive one decoder decodes all items as one continuous stream:
// Decode with solid = true keeps the window, distances, tables, block kind,
// text model and filters of the previous item. Decode with solid = false
// starts from an empty state.
//
// Damaged packed data never raises an error here: any inconsistency (tables
// that cannot be read, a failed filter record, a text-model error, input that
// runs out) ends the item's decoding, what was decoded so far is written, and
// Decode returns; the caller finds the damage through the CRC check. Only a
// failed allocation (window, filter records) is reported, as the memory error,
// which ends the run.
#pragma once
#include <cstdint>
#include "common/dynarray.h"
#include "decode/bitreader.h"
#include "decode/huffman.h"
#include "decode/lz_format.h"
#include "decode/packed_io.h"
#include "decode/ppmd.h"
#include "decode/vm.h"

struct FilterDefinition;
struct PendingFilter;
class LzDecoder;

// The text model's byte input: the decoder's input buffer at its current byte
// position, refilled as needed.
class LzByteSource final : public PpmdByteSource {
public:
    explicit LzByteSource(LzDecoder& owner) : decoder(owner) {}
    int32_t GetByte() override;

private:
    LzDecoder& decoder;
};

// A growable array of owned-elsewhere pointers; a failed allocation is the
// memory error. Entries may be null.
struct PointerArray {
    PointerArray() : items(nullptr), count(0), capacity(0) {}
    ~PointerArray();
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;
    // Appends one null entry; returns its index.
    uint32_t AddNull();

    void** items;
    uint32_t count;
    uint32_t capacity;
};

class LzDecoder {
public:
    // Allocates the input buffer and sets up the text model and the filter
    // machine (without their memory). No window yet. The decoder keeps the
    // reference to io for its whole life.
    explicit LzDecoder(PackedIO& io);
    // Frees the window, all filters, the input buffer, the filter machine's
    // memory and the text model's memory.
    ~LzDecoder();
    LzDecoder(const LzDecoder&) = delete;
    LzDecoder& operator=(const LzDecoder&) = delete;

    // Allocates the 4 MiB window (only the first call allocates) and resets
    // the decoder to a non-solid start. Decode calls it itself when it has not
    // been called.
    void AllocateWindow();

    // The unpacked size of the next item. Output beyond it is not written,
    // and decoding stops as soon as the decoded bytes pass it (a sound item
    // never decodes more than its size; damaged data would otherwise decode
    // up to the next flush, megabytes later): at once when no filter waits
    // for its block, else when a flush (made then once) has written past it
    // or at a later flush whose output passes it.
    void SetExpectedSize(int64_t size) { expectedSize = size; }

    // For tests and fuzzing: the commands one filter run may execute before
    // the filter counts as failed (kVmInstructionBudget by default).
    void SetFilterBudget(uint32_t commands) { vm.instructionBudget = commands; }

    // For tests and fuzzing: the next item that is not solid starts as if
    // count zero bytes (fewer than the window holds) had been decoded in
    // front of it and written out already; they count as the item's output
    // (its expected size includes them) but are not handed to the output.
    // Its own data then reaches the window's edge without megabytes decoded
    // or written first; only the parts of the window that earlier items
    // wrote are cleared. Applies to one item.
    void StartNextItemAfterZeros(uint32_t count) { zeroLead = count & kLzWindowMask; }

    // Decodes one item. Does nothing unless version is 29 or 36.
    void Decode(uint32_t version, bool solid);

    // How the last Decode ended: true when the stream itself marked the end of
    // the item's data (or the expected size was reached); false when it ended
    // on damaged or missing input. Informational only: the CRC check is what
    // judges an item.
    bool EndedCleanly() const { return endedCleanly; }

private:
    friend class LzByteSource;

    // Result of one step of the decoding loop.
    enum Step { kContinue, kEndOfData, kDamaged };

    void StartItem(bool solid);
    bool Refill();
    bool ReadTables();
    Step EndOfBlock();
    Step DecodeLzRun();
    Step DecodePpmStep();
    bool ReadFilterFromBits();
    bool ReadFilterFromPpm();
    bool AddFilter(uint32_t firstByte, const uint8_t* body, uint32_t size);
    void ResetFilters();
    void FlushWindow();
    // Records the window bytes decoded since the last call (from markPos up
    // to writePos) in dirtyChunks.
    void MarkWritten();
    // Zeroes the first count bytes of the window where they may be non-zero.
    void ClearWindowStart(uint32_t count);
    // Decoded bytes not written out yet: from flushedPos up to writePos.
    uint32_t Unflushed() const { return (writePos - flushedPos) & kLzWindowMask; }
    // Whether the item's decoded bytes have passed its expected size with no
    // filter waiting, so that they all go out as they are and the rest of the
    // item can only be cut off.
    bool PastExpectedSize() const {
        return pending.count == 0 && writtenSize + Unflushed() > expectedSize;
    }
    void RunFilter(PendingFilter& filter);
    void WriteArea(uint32_t from, uint32_t to);
    void WriteBounded(const uint8_t* data, uint32_t size);
    // Copies a match to window position to (LzCopyMatch); returns the new
    // write position.
    uint32_t CopyMatch(uint32_t to, uint32_t length, uint32_t distance);
    void PushDistance(uint32_t distance);
    // The waiting filters' stated limits hold (checked in debug builds).
    bool PendingFiltersSound() const;
    FilterDefinition* Definition(uint32_t i) const {
        return static_cast<FilterDefinition*>(filters.items[i]);
    }
    PendingFilter* Pending(uint32_t i) const {
        return static_cast<PendingFilter*>(pending.items[i]);
    }

    PackedIO& io;
    BitReader input;           // packed input
    int32_t readTop;           // one past the last valid byte of input.buffer
    int32_t readBorder;        // refill when the reader passes it (a margin below readTop)
    PpmdModel ppm;             // text model
    LzByteSource ppmSource;    // its byte input
    int32_t ppmEscape;         // escape symbol of text blocks
    FilterVm vm;               // filter machine
    BitReader recordReader;    // reads the fields of one filter record

    PointerArray filters;         // FilterDefinition* by filter number
    PointerArray pending;         // PendingFilter* in stream order; may hold nulls
    DynArray oldFilterLengths;    // 32-bit: last block length per filter number
    uint32_t lastFilter;

    bool tablesRead;
    HuffTable mainTable;      // literals, lengths, control symbols
    HuffTable distTable;      // distance slots
    HuffTable lowDistTable;   // low four distance bits
    HuffTable repLenTable;    // lengths of repeated distances
    HuffTable bitLenTable;    // code-length alphabet

    uint32_t oldDist[4];      // last four distances, most recent first
    uint32_t lastDist;
    uint32_t lastLength;
    uint32_t writePos;        // window position of the next decoded byte
    uint32_t flushedPos;      // window position up to which output is written
    uint8_t oldLengths[kLzTableLengthCount];  // code lengths of the previous tables
    bool blockIsPpm;
    uint8_t* window;          // kLzWindowSize bytes, owned

    int64_t expectedSize;
    uint32_t zeroLead;        // see StartNextItemAfterZeros
    // Which 64th parts of the window may hold non-zero bytes (bit i: part
    // i), and the write position up to which that is recorded.
    uint64_t dirtyChunks;
    uint32_t markPos;
    // This item's decoded bytes passed its expected size with filters
    // waiting, and the window was flushed once for that.
    bool flushedPastExpected;
    int64_t writtenSize;
    bool ppmFailed;
    bool endedCleanly;
    uint32_t prevLowDist;
    uint32_t lowDistRepeat;
};
