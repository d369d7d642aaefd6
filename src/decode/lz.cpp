// The LZ decoder: reads the blocks of an item's packed stream (the format is
// described in decode/lz_format.h) and writes the decoded bytes through the
// window.
//
// Stream state, all of which a solid item inherits from the one before:
//   - the window (kLzWindowSize bytes) with writePos, where the next decoded
//     byte goes, and flushedPos, up to which bytes were handed to the output
//     (or are waiting for a filter). The bytes from flushedPos to writePos
//     are decoded and not written out yet; every other byte is old output
//     that matches may still copy from, up to a full window back;
//   - the four most recent distances (oldDist), the last match (lastDist,
//     lastLength) and the low-distance repeat state (prevLowDist,
//     lowDistRepeat);
//   - the Huffman tables and the code lengths they were built from
//     (oldLengths, the base of the next header's deltas), and whether the
//     current block is an LZ block or a text block (then the text model and
//     its escape byte carry the state);
//   - the filters: definitions by number (their parsed programs and use
//     counts, the last block length of each) and the filters waiting for
//     their blocks to be decoded.
//
// The decoding loop alternates decoding steps with flushes: before the free
// room of the window (from writePos up to flushedPos) falls below the
// longest step, the decoded bytes are written out, and a filter whose block
// is complete is run over it first. So a step never overwrites bytes that
// were not written out yet.
#include "decode/lz.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/error.h"
#include "common/memory.h"
#include "decode/lz_copy.h"

// A filter definition: a parsed program and how often later records used it.
struct FilterDefinition {
    FilterProgram program;
    uint32_t useCount = 0;
};

// A filter waiting to be applied to a stretch of the window.
struct PendingFilter {
    uint32_t blockStart = 0;
    uint32_t blockLength = 0;
    uint32_t useCount = 0;
    // The block begins only after the decoder has wrapped past the flushed
    // position; the next flush passes over it once.
    bool startsNextTurn = false;
    FilterProgram program;
};

namespace {

// Filters that may wait for their blocks at one time; a record beyond that
// is treated as damaged data.
const uint32_t kMaxPendingFilters = 1024;
// The window in 64 chunks, for keeping track of which parts were written.
const uint32_t kDirtyChunkSize = kLzWindowSize / 64;
// Input bytes the decoder keeps ahead of its reader: it refills the input
// buffer when fewer are left. More than one symbol with all its extra bits
// takes (a main code, a length's bits, a distance code, its bits and a low
// distance code: under 10 bytes), plus the reader's 4-byte loads.
const int32_t kRefillMargin = 30;
// The most input one LZ symbol takes: a main code with a length's extra bits
// (20 bits at most), a distance code with the extra bits read plainly (29)
// and a low-distance code (15).
const uint32_t kMaxSymbolBytes = 8;
static_assert(kMaxSymbolBytes * 8 >= 15 + 5 + 15 + 14 + 15, "");
// The same before a table header (its code-length part is at most 162 bits)
// and before each code of the code lengths (a code and 7 bits).
const int32_t kHeaderRefillMargin = 25;
const int32_t kCodeLengthRefillMargin = 5;
// Free window positions below which the window is flushed before the next
// step. The longest single step is a text-block match; keeping more room
// than that means no step can overwrite bytes that were not written out
// yet, nor catch up with the flushed position.
const uint32_t kFlushMargin = kLzMaxTextMatchLength + 1;
static_assert(kLzMaxTextMatchLength >= kLzMaxMatchLength, "");

// Whether a step that wrote the window from `from` up to `to` stayed within
// the free room: none of the bytes it wrote may be decoded output that is not
// written out yet (from flushed up to `from`), and the write must not catch
// up with flushed, which would make the unwritten bytes look written. When
// flushed equals `from` everything is written out and the whole window is
// free.
[[maybe_unused]] bool WroteWithinRoom(uint32_t flushed, uint32_t from, uint32_t to) {
    if (flushed == from)
        return true;
    return ((to - from) & kLzWindowMask) < ((flushed - from) & kLzWindowMask);
}

// A match copy in the LZ loop, on the loop's local copies of the window and
// the write position.
inline uint32_t CopyInRun(uint8_t* w, uint32_t wp, uint32_t length, uint32_t distance,
                          [[maybe_unused]] uint32_t flushed) {
    uint32_t end = LzCopyMatchWithRoom(w, wp, length, distance);
    assert(WroteWithinRoom(flushed, wp, end & kLzWindowMask));
    return end;
}

// What the LZ loop finds in the quick entries of its tables
// (BuildResolvedTable), so that one load gives a symbol's meaning with its
// extra bits already added where the code and the bits fit the quick table.
//
// Main table: literals and control symbols as themselves; a length symbol as
// kMainMatch | the match length (extra bits added). Codes with extra bits
// that do not fit go the slow way.
const uint32_t kMainMatch = 1u << 12;
const uint32_t kMainLengthMask = (1u << 9) - 1;
// Distance table: distance base + 1 with the extra bits read before any
// low-distance symbol added (shifted past the low four bits for the slots
// whose low bits come from the low-distance table, which are marked with
// kDistLowSymbol). Where those extra bits do not fit, the entry holds the
// code alone and their number << kDistBitsShift.
const uint32_t kDistBitsShift = 23;
const uint32_t kDistBaseMask = (1u << kDistBitsShift) - 1;
const uint32_t kDistLowSymbol = 1u << 27;
// Repeat-length table: the match length (extra bits added), else the slow way.

struct LzMeanings {
    HuffMeaning main[kLzMainSymbolCount] = {};
    HuffMeaning dist[kLzDistanceSymbolCount] = {};
    HuffMeaning repLen[kLzRepeatLengthSymbolCount] = {};
    HuffMeaning lowDist[kLzLowDistanceSymbolCount] = {};
};

constexpr LzMeanings MakeLzMeanings() {
    LzMeanings m;
    for (uint32_t s = 0; s < kLzLengthSymbol; s++)
        m.main[s] = {s, 0, 0, kHuffSlowEntry};
    for (uint32_t s = 0; s < kLzLowDistanceSymbolCount; s++)
        m.lowDist[s] = {s, 0, 0, kHuffSlowEntry};
    for (uint32_t i = 0; i < kLzLengthSymbolCount; i++) {
        m.main[kLzLengthSymbol + i] = {kMainMatch | (kLzLengthBase[i] + kLzMinMatchLength),
                                       kLzLengthBits[i], 0, kHuffSlowEntry};
        m.repLen[i] = {kLzLengthBase[i] + kLzRepeatMinLength, kLzLengthBits[i], 0, kHuffSlowEntry};
    }
    for (uint32_t d = 0; d < kLzDistanceSymbolCount; d++) {
        uint32_t bits = kLzDistance.bits[d];
        uint32_t low = 0, shift = 0;
        if (d >= kLzFirstLowDistanceSlot) {
            bits -= kLzLowDistanceBits;
            low = kDistLowSymbol;
            shift = kLzLowDistanceBits;
        }
        const uint32_t value = (kLzDistance.base[d] + 1) | low;
        m.dist[d] = {value, uint8_t(bits), uint8_t(shift), value | bits << kDistBitsShift};
    }
    return m;
}

constexpr LzMeanings kLzMeanings = MakeLzMeanings();
static_assert(kLzLengthBase[kLzLengthSymbolCount - 1] + (1u << kLzLengthBits[kLzLengthSymbolCount - 1]) - 1 +
                      kLzMinMatchLength <= kMainLengthMask, "");
static_assert(kLzDistance.base[kLzDistanceSymbolCount - 1] + (1u << kLzDistance.bits[kLzDistanceSymbolCount - 1]) <=
                  kDistBaseMask, "extra bits never carry into the other fields");
static_assert(kLzDistance.bits[kLzDistanceSymbolCount - 1] - kLzLowDistanceBits < 16, "");
static_assert((kDistLowSymbol | 15u << kDistBitsShift | kLzWindowSize) < kHuffMaxValue,
              "distance values fit a quick entry and differ from the slow one");
static_assert(kLzFirstLowDistanceSlot > 0 && kLzDistance.bits[kLzFirstLowDistanceSlot - 1] < kLzLowDistanceBits,
              "the slots before the low-distance ones read all their bits at once");

// True when the reader has consumed bits past the first `size` bytes.
bool PastEnd(const BitReader& r, uint32_t size) {
    return uint64_t(r.byteIndex) * 8 + uint32_t(r.bitIndex) > uint64_t(size) * 8;
}

}  // namespace

// --- PointerArray ------------------------------------------------------------

PointerArray::~PointerArray() {
    MemFree(items);
}

uint32_t PointerArray::AddNull() {
    if (count == capacity) {
        uint32_t grown = capacity + capacity / 4 + 32;
        void* p = MemRealloc(items, size_t(grown) * sizeof(void*));
        if (p == nullptr)
            ReportMemoryError();
        items = static_cast<void**>(p);
        capacity = grown;
    }
    items[count] = nullptr;
    return count++;
}

// --- byte input of the text model ---------------------------------------------

int32_t LzByteSource::GetByte() {
    BitReader& in = decoder.input;
    if (in.byteIndex > BitReader::kBufferSize - kRefillMargin)
        decoder.Refill();
    // Past the end of damaged data the reader may stand at the buffer's end;
    // it stays there, and the decoding loop ends the item at its next check.
    if (in.byteIndex >= BitReader::kBufferSize)
        return 0;
    return in.buffer[in.byteIndex++];
}

// --- construction --------------------------------------------------------------

LzDecoder::LzDecoder(PackedIO& packedIo)
    : io(packedIo),
      readTop(0),
      readBorder(0),
      ppmSource(*this),
      ppmEscape(2),
      oldFilterLengths(4),
      lastFilter(0),
      tablesRead(false),
      lastDist(0),
      lastLength(0),
      writePos(0),
      flushedPos(0),
      blockIsPpm(false),
      window(nullptr),
      expectedSize(0),
      zeroLead(0),
      dirtyChunks(0),
      markPos(0),
      flushedPastExpected(false),
      writtenSize(0),
      ppmFailed(false),
      endedCleanly(false),
      prevLowDist(0),
      lowDistRepeat(0) {
    memset(oldDist, 0, sizeof(oldDist));
    memset(oldLengths, 0, sizeof(oldLengths));
    memset(&mainTable, 0, sizeof(mainTable));
    memset(&distTable, 0, sizeof(distTable));
    memset(&lowDistTable, 0, sizeof(lowDistTable));
    memset(&repLenTable, 0, sizeof(repLenTable));
    memset(&bitLenTable, 0, sizeof(bitLenTable));
}

LzDecoder::~LzDecoder() {
    ResetFilters();
    MemFree(window);
    ppm.ReleaseHeap();
}

void LzDecoder::AllocateWindow() {
    if (window == nullptr) {
        window = static_cast<uint8_t*>(MemAllocOrDie(kLzWindowSize));
        // Damaged data may copy from positions never written; keep them
        // defined.
        memset(window, 0, kLzWindowSize);
        dirtyChunks = 0;
    }
    StartItem(false);
}

void LzDecoder::StartItem(bool solid) {
    if (!solid) {
        tablesRead = false;
        memset(oldDist, 0, sizeof(oldDist));
        lastDist = 0;
        lastLength = 0;
        memset(oldLengths, 0, sizeof(oldLengths));
        writePos = 0;
        flushedPos = 0;
        ppmEscape = 2;
        ResetFilters();
    }
    input.Rewind();
    flushedPastExpected = false;
    ppmFailed = false;
    writtenSize = 0;
    readTop = 0;
    readBorder = 0;
}

void LzDecoder::ResetFilters() {
    oldFilterLengths.Clear();
    lastFilter = 0;
    for (uint32_t i = 0; i < filters.count; i++)
        delete Definition(i);
    filters.count = 0;
    for (uint32_t i = 0; i < pending.count; i++)
        delete Pending(i);
    pending.count = 0;
}

// --- input -----------------------------------------------------------------------

bool LzDecoder::Refill() {
    bool ok = RefillInput(input, readTop, io);
    readBorder = readTop - kRefillMargin;
    return ok;
}

// --- decoding loop -------------------------------------------------------------

void LzDecoder::Decode(uint32_t version, bool solid) {
    if (version != kLzVersion && version != kLzVersionStrongHash)
        return;
    if (window == nullptr)
        AllocateWindow();
    endedCleanly = false;
    StartItem(solid);
    if (!solid && zeroLead != 0) {
        ClearWindowStart(zeroLead);
        writePos = flushedPos = zeroLead;
        writtenSize = zeroLead;
    }
    zeroLead = 0;
    markPos = writePos;
    if (!Refill())
        return;
    if ((!solid || !tablesRead) && !ReadTables())
        return;

    for (;;) {
        writePos &= kLzWindowMask;
        if (input.byteIndex > readBorder && !Refill())
            break;
        if (flushedPos != writePos && ((flushedPos - writePos) & kLzWindowMask) < kFlushMargin) {
            FlushWindow();
            if (writtenSize > expectedSize) {
                endedCleanly = true;
                return;
            }
        } else if (writtenSize + Unflushed() > expectedSize) {
            // The decoded bytes passed the expected size. Waiting filters
            // whose blocks are complete run at a flush and may change the
            // output's length: flush once to run them.
            if (pending.count != 0 && !flushedPastExpected) {
                FlushWindow();
                flushedPastExpected = true;
            }
            if (PastExpectedSize() || writtenSize > expectedSize) {
                FlushWindow();
                endedCleanly = true;
                return;
            }
        }
        Step step = blockIsPpm ? DecodePpmStep() : DecodeLzRun();
        if (step == kContinue)
            continue;
        endedCleanly = step == kEndOfData;
        break;
    }
    FlushWindow();
}

void LzDecoder::PushDistance(uint32_t distance) {
    oldDist[3] = oldDist[2];
    oldDist[2] = oldDist[1];
    oldDist[1] = oldDist[0];
    oldDist[0] = distance;
}

uint32_t LzCopyMatchWrapping(uint8_t* w, uint32_t dst, uint32_t length, uint32_t distance) {
    uint32_t src = (dst - distance) & kLzWindowMask;
    if (src > dst && src + length <= kLzWindowSize) {
        // The source lies ahead (the distance reaches behind the window's
        // start) and does not wrap, and neither does the destination, which
        // ends before the source does. A byte-at-a-time copy would read
        // every source byte before writing over it: a block move gives the
        // same bytes.
        memmove(w + dst, w + src, length);
        return (dst + length) & kLzWindowMask;
    }
    for (uint32_t i = 0; i < length; i++) {
        w[dst] = w[src];
        dst = (dst + 1) & kLzWindowMask;
        src = (src + 1) & kLzWindowMask;
    }
    return dst;
}

uint32_t LzDecoder::CopyMatch(uint32_t dst, uint32_t length, uint32_t distance) {
    uint32_t end = LzCopyMatch(window, dst, length, distance);
    assert(WroteWithinRoom(flushedPos, dst, end));
    return end;
}

namespace {

// The bit input of the LZ loop, kept in locals: stores into the window
// (bytes) could otherwise alias the reader's fields and force the compiler to
// reload them after every literal.
#if UINTPTR_MAX > 0xFFFFFFFFu
// On 64-bit hosts the next bits wait left-aligned in a 64-bit register,
// topped up 32 bits at a time, so that each code costs a shift instead of
// a load. The register runs at most 8 bytes ahead of the bits consumed; the
// reader's zero-filled slack covers that.
struct LocalBits {
    const uint8_t* buffer;
    uint32_t next;    // next byte to move into bits
    uint64_t bits;    // unconsumed bits, first one in bit 63
    uint32_t count;   // how many of them are valid

    LocalBits(const uint8_t* data, uint32_t byteIndex, uint32_t bitIndex)
        : buffer(data), next(byteIndex), bits(0), count(0) {
        Fill();
        Skip(bitIndex);
    }
    // At least 32 valid bits afterwards.
    void Fill() {
        if (count < 32) {
            // The refill margin keeps the reader inside the buffer and its
            // zero-filled slack.
            assert(next + 4 <= uint32_t(BitReader::kBufferSize + BitReader::kBufferSlack));
            bits |= uint64_t(LoadBigEndian32(buffer + next)) << (32 - count);
            next += 4;
            count += 32;
        }
    }
    void Skip(uint32_t n) {
        bits <<= n;
        count -= n;
    }
    uint32_t Peek() {
        Fill();
        return uint32_t(bits >> 48);
    }
    // Consumes a code of codeLen bits (1..15) and returns the extra bits
    // (0..14) that follow it, in one shift of the register; Peek has made
    // sure that enough bits are there.
    uint32_t Take(uint32_t codeLen, uint32_t extra) {
        const uint32_t total = codeLen + extra;
        assert(total >= 1 && total <= count);
        const uint32_t v = uint32_t(bits >> (64 - total)) & ((1u << extra) - 1);
        Skip(total);
        return v;
    }
    // The position of the next unconsumed bit.
    uint32_t BytePosition() const { return (next * 8 - count) >> 3; }
    // A byte position at or up to 8 bytes past BytePosition(), for the
    // run's input check: one load instead of a computation.
    uint32_t Ahead() const { return next; }
    uint32_t BitPosition() const { return (next * 8 - count) & 7; }
};
#else
// On 32-bit hosts wide shifts are dear: peek at the bytes directly.
struct LocalBits {
    const uint8_t* buffer;
    uint32_t byteIndex;
    uint32_t bitIndex;

    LocalBits(const uint8_t* data, uint32_t byteAt, uint32_t bitAt)
        : buffer(data), byteIndex(byteAt), bitIndex(bitAt) {}
    uint32_t Peek() const {
        assert(byteIndex + 4 <= uint32_t(BitReader::kBufferSize + BitReader::kBufferSlack));
        return PeekBits16At(buffer, byteIndex, bitIndex);
    }
    void Skip(uint32_t n) {
        uint32_t t = bitIndex + n;
        byteIndex += t >> 3;
        bitIndex = t & 7;
    }
    // Consumes a code of codeLen bits and returns the extra bits (0..14)
    // that follow it.
    uint32_t Take(uint32_t codeLen, uint32_t extra) {
        Skip(codeLen);
        if (extra == 0)
            return 0;
        const uint32_t v = Peek() >> (16 - extra);
        Skip(extra);
        return v;
    }
    uint32_t BytePosition() const { return byteIndex; }
    uint32_t BitPosition() const { return bitIndex; }
    uint32_t Ahead() const { return byteIndex; }
};
#endif

// n from 1 to 16.
inline uint32_t ReadBits(LocalBits& in, uint32_t n) {
    uint32_t v = in.Peek() >> (16 - n);
    in.Skip(n);
    return v;
}

// The quick entry of the next code of a table built by BuildResolvedTable
// with meanings, with the code consumed when the entry holds its length
// (and its extra bits too when they fit); a code the quick table does not
// hold is decoded the long way, with all its extra bits, into an entry of
// length 0 and the resolved value.
inline uint32_t NextEntry(LocalBits& in, const HuffTable& table, const HuffMeaning* meanings) {
    const uint32_t v = in.Peek();
    uint32_t entry = table.quick[v >> (16 - kHuffQuickBits)];
    if (__builtin_expect(entry == kHuffSlowEntry, 0)) {
        uint32_t len;
        const HuffMeaning& m = meanings[LookupSymbol(table, v & 0xFFFE, &len)];
        in.Skip(len);
        const uint32_t extra = m.extraBits != 0 ? ReadBits(in, m.extraBits) : 0;
        return (m.value + (extra << m.extraShift)) << kHuffLengthBits;
    }
    in.Skip(entry & kHuffLengthMask);
    return entry;
}

// The last four distances in a ring: a new distance takes the place of the
// oldest, and the most recent is at top.
struct DistanceRing {
    uint32_t d[4];
    uint32_t top;

    explicit DistanceRing(const uint32_t* oldDist) : top(0) {
        memcpy(d, oldDist, sizeof(d));
    }
    uint32_t operator[](uint32_t i) const { return d[(top + i) & 3]; }
    void Push(uint32_t distance) {
        top = (top - 1) & 3;
        d[top] = distance;
    }
    // Moves the i-th most recent distance to the front; returns it.
    uint32_t Promote(uint32_t i) {
        const uint32_t distance = (*this)[i];
        for (; i > 0; i--)
            d[(top + i) & 3] = d[(top + i - 1) & 3];
        d[top] = distance;
        return distance;
    }
    void Store(uint32_t* oldDist) const {
        for (uint32_t i = 0; i < 4; i++)
            oldDist[i] = (*this)[i];
    }
};

}  // namespace

// Decodes a run of LZ-block symbols: as many as the input and the window
// have room for, so that the checks for a refill and for a flush are made
// once per run instead of once per symbol, and the bit position, the write
// position and the distances live in locals for the whole run (the members
// are written back when the run ends or a symbol needs the slow path).
//
// Why the run may go on: every symbol consumes less than kRefillMargin bytes
// of input, and writes at most kLzMaxMatchLength bytes, which the flush
// margin keeps free. The run also stops before the window's end: inside it
// the write position never wraps, so that a literal is one store and one
// increment. Control symbols (end of block, filter record) end the run,
// since they change the tables or the waiting filters.
//
// At least one symbol is decoded per call, so that a stream whose input has
// run dry still moves on until the reader passes the valid data; that one
// may wrap (a literal then leaves the write position at the window's size,
// reduced when the run ends).
LzDecoder::Step LzDecoder::DecodeLzRun() {
    LocalBits in(input.buffer, uint32_t(input.byteIndex), uint32_t(input.bitIndex));
    uint8_t* const w = window;
    uint32_t wp = writePos;
    const uint32_t flushed = flushedPos;
    // readBorder may be negative (less valid bytes than the margin): compare
    // signed.
    const int32_t border = readBorder;
    // The run writes at most `budget` bytes before its last symbol: it stops
    // with kFlushMargin positions still free (the main loop has flushed when
    // fewer were), as soon as the item's decoded bytes pass its expected
    // size (the main loop then ends the item or, the first time with
    // filters waiting, flushes), and where its last symbol could reach the
    // window's end.
    const uint32_t start = wp;
    uint32_t budget = (flushed == wp ? kLzWindowSize : (flushed - wp) & kLzWindowMask) - kFlushMargin;
    if (pending.count == 0 || !flushedPastExpected) {
        int64_t left = expectedSize - writtenSize - int64_t(Unflushed());
        if (left < int64_t(budget))
            budget = left > 0 ? uint32_t(left) : 0;
    }
    if (start + kLzMaxMatchLength >= kLzWindowSize)
        budget = 0;
    else if (budget > kLzWindowSize - kLzMaxMatchLength - 1 - start)
        budget = kLzWindowSize - kLzMaxMatchLength - 1 - start;

    // Distances and the low-distance repeat state live in locals for the
    // run: window stores could otherwise alias the members. The last match's
    // distance is always the most recent one.
    assert(lastDist == oldDist[0]);
    DistanceRing dist(oldDist);
    uint32_t lastLen = lastLength;
    uint32_t lowRepeat = lowDistRepeat;
    uint32_t lowPrev = prevLowDist;
    const HuffTable& mainT = mainTable;
    // The control symbol that ended the run, if one did.
    uint32_t control = 0;
    // Symbols come in batches that need no checks between them: a batch is
    // only as long as the run's checks would let each of its symbols start.
    // The bit register runs at most 8 bytes ahead of the bits consumed and
    // a symbol consumes at most kMaxSymbolBytes, so the input check holds
    // for the symbols up to (border - Ahead() - 8) / kMaxSymbolBytes on; a
    // symbol writes at most kLzMaxMatchLength bytes.
    static_assert(kMaxSymbolBytes == 8, "");
    for (;;) {
        const int32_t ahead = border - int32_t(in.Ahead());
        const uint32_t byInput = ahead >= 16 ? uint32_t(ahead) / kMaxSymbolBytes - 1 : 1;
        const uint32_t byOutput = 1 + (budget - (wp - start)) / kLzMaxMatchLength;
        uint32_t batch = byInput < byOutput ? byInput : byOutput;
        do {
            uint32_t e = mainT.quick[in.Peek() >> (16 - kHuffQuickBits)];
            // A slow entry has no length: skipping it consumes nothing.
            in.Skip(e & kHuffLengthMask);
            if (__builtin_expect(e < kLzLiteralCount << kHuffLengthBits, 1)) {
                w[wp++] = uint8_t(e >> kHuffLengthBits);
                continue;
            }
            if (__builtin_expect(e == kHuffSlowEntry, 0)) {
                e = NextEntry(in, mainT, kLzMeanings.main);
                if (e < kLzLiteralCount << kHuffLengthBits) {
                    w[wp++] = uint8_t(e >> kHuffLengthBits);
                    continue;
                }
            }
            const uint32_t v = e >> kHuffLengthBits;
            uint32_t length, distance;
            if (v >= kMainMatch) {
                length = v & kMainLengthMask;
                const uint32_t de = NextEntry(in, distTable, kLzMeanings.dist);
                const uint32_t dv = de >> kHuffLengthBits;
                distance = dv & kDistBaseMask;
                // Extra bits that the entry could not hold (none in most).
                const uint32_t bits = (dv >> kDistBitsShift) & 15;
                if (__builtin_expect(bits != 0, 0))
                    distance += in.Take(0, bits) << (dv & kDistLowSymbol ? kLzLowDistanceBits : 0);
                if (dv & kDistLowSymbol) {
                    if (lowRepeat > 0) {
                        lowRepeat--;
                        distance += lowPrev;
                    } else {
                        const uint32_t t = NextEntry(in, lowDistTable, kLzMeanings.lowDist) >> kHuffLengthBits;
                        if (t == kLzLowDistanceRepeat) {
                            lowRepeat = kLzLowDistanceRepeatCount;
                            distance += lowPrev;
                        } else {
                            distance += t;
                            lowPrev = t;
                        }
                    }
                }
                length += uint32_t(distance >= kLzLongDistance) + uint32_t(distance >= kLzVeryLongDistance);
                dist.Push(distance);
            } else if (v == kLzRepeatLast) {
                if (lastLen == 0)
                    continue;
                length = lastLen;
                distance = dist[0];
            } else if (v - kLzRepeatDistance < kLzRepeatDistanceCount) {
                distance = dist.Promote(v - kLzRepeatDistance);
                length = NextEntry(in, repLenTable, kLzMeanings.repLen) >> kHuffLengthBits;
            } else if (v >= kLzShortDistance) {
                // A short distance, a match of fixed length.
                const uint32_t i = v - kLzShortDistance;
                distance = kLzShortBase[i] + 1 + ReadBits(in, kLzShortBits[i]);
                length = kLzShortMatchLength;
                dist.Push(distance);
            } else {
                // End of block or a filter record: out-of-line work on the
                // members, after the run's state is handed back.
                control = v;
                goto done;
            }
            lastLen = length;
            wp = CopyInRun(w, wp, length, distance, flushed);
        } while (--batch != 0);
        if (int32_t(in.Ahead()) > border || wp - start > budget)
            break;
    }
done:
    dist.Store(oldDist);
    lastDist = oldDist[0];
    lastLength = lastLen;
    lowDistRepeat = lowRepeat;
    prevLowDist = lowPrev;
    input.byteIndex = int32_t(in.BytePosition());
    input.bitIndex = int32_t(in.BitPosition());
    writePos = wp & kLzWindowMask;
    if (control == kLzEndOfBlock)
        return EndOfBlock();
    if (control == kLzFilterRecord)
        return ReadFilterFromBits() ? kContinue : kDamaged;
    return kContinue;
}

LzDecoder::Step LzDecoder::DecodePpmStep() {
    int32_t ch = ppm.DecodeByte();
    if (ch < 0) {
        ppmFailed = true;
        return kDamaged;
    }
    if (ch != ppmEscape) {
        assert(WroteWithinRoom(flushedPos, writePos, writePos + 1));
        window[writePos] = uint8_t(ch);
        writePos = (writePos + 1) & kLzWindowMask;
        return kContinue;
    }
    int32_t e = ppm.DecodeByte();
    if (e < 0)
        return kDamaged;
    switch (uint32_t(e)) {
    case kLzTextNewTables:
        return ReadTables() ? kContinue : kDamaged;
    case kLzTextEndOfData:
        return kEndOfData;
    case kLzTextFilter:
        return ReadFilterFromPpm() ? kContinue : kDamaged;
    case kLzTextMatch: {
        uint32_t distance = 0;
        for (int k = 0; k < 3; k++) {
            int32_t b = ppm.DecodeByte();
            if (b < 0)
                return kDamaged;
            distance = (distance << 8) + uint32_t(b);
        }
        int32_t b4 = ppm.DecodeByte();
        if (b4 < 0)
            return kDamaged;
        writePos = CopyMatch(writePos, uint32_t(b4) + kLzTextMatchLengthBias,
                             distance + kLzTextMatchDistanceBias);
        return kContinue;
    }
    case kLzTextRun: {
        int32_t b = ppm.DecodeByte();
        if (b < 0)
            return kDamaged;
        writePos = CopyMatch(writePos, uint32_t(b) + kLzTextRunLengthBias, 1);
        return kContinue;
    }
    default:
        window[writePos] = uint8_t(ppmEscape);
        writePos = (writePos + 1) & kLzWindowMask;
        return kContinue;
    }
}

LzDecoder::Step LzDecoder::EndOfBlock() {
    uint32_t bits = input.PeekBits16();
    if (bits & kLzEndNewTables) {
        input.SkipBits(1);
        tablesRead = false;
        return ReadTables() ? kContinue : kDamaged;
    }
    input.SkipBits(2);
    if (bits & kLzEndNextItemHasTables)
        tablesRead = false;
    return kEndOfData;
}

// --- tables ----------------------------------------------------------------------

bool LzDecoder::ReadTables() {
    if (input.byteIndex > readTop - kHeaderRefillMargin && !Refill())
        return false;
    input.AlignToByte();
    uint32_t bits = input.PeekBits16();
    if (bits & kLzHeaderTextBlock) {
        blockIsPpm = true;
        return ppm.StartBlock(ppmSource, ppmEscape);
    }
    blockIsPpm = false;
    prevLowDist = 0;
    lowDistRepeat = 0;
    if (!(bits & kLzHeaderKeepLengths))
        memset(oldLengths, 0, sizeof(oldLengths));
    input.SkipBits(2);

    const uint32_t field = kLzCodeLengthFieldBits;
    uint8_t bitLengths[kLzCodeLengthSymbolCount];
    for (uint32_t i = 0; i < kLzCodeLengthSymbolCount;) {
        uint32_t len = input.ReadBits(field);
        if (len == kLzCodeLengthEscape) {
            uint32_t zeros = input.ReadBits(field);
            if (zeros == 0) {
                bitLengths[i++] = uint8_t(kLzCodeLengthEscape);
            } else {
                for (zeros += kLzCodeLengthZeroRunBias;
                     zeros > 0 && i < kLzCodeLengthSymbolCount; zeros--)
                    bitLengths[i++] = 0;
            }
        } else {
            bitLengths[i++] = uint8_t(len);
        }
    }
    BuildTable(bitLenTable, bitLengths, kLzCodeLengthSymbolCount);

    const uint32_t total = sizeof(oldLengths);
    uint8_t lengths[sizeof(oldLengths)];
    for (uint32_t i = 0; i < total;) {
        if (input.byteIndex > readTop - kCodeLengthRefillMargin && !Refill())
            return false;
        uint32_t k = DecodeSymbol(input, bitLenTable);
        if (k < kLzCodeLengthRepeatShort) {
            lengths[i] = uint8_t((k + oldLengths[i]) & kLzMaxCodeLength);
            i++;
        } else if (k <= kLzCodeLengthRepeatLong) {
            uint32_t n = k == kLzCodeLengthRepeatShort
                             ? kLzRunShortBase + input.ReadBits(kLzRunShortBits)
                             : kLzRunLongBase + input.ReadBits(kLzRunLongBits);
            // A repeat with nothing before it cannot come from a sound
            // stream: the tables are damaged.
            if (i == 0)
                return false;
            for (; n > 0 && i < total; n--, i++)
                lengths[i] = lengths[i - 1];
        } else {
            uint32_t n = k == kLzCodeLengthZerosShort
                             ? kLzRunShortBase + input.ReadBits(kLzRunShortBits)
                             : kLzRunLongBase + input.ReadBits(kLzRunLongBits);
            for (; n > 0 && i < total; n--)
                lengths[i++] = 0;
        }
    }
    tablesRead = true;
    if (input.byteIndex > readTop)
        return false;
    const uint8_t* next = lengths;
    BuildResolvedTable(mainTable, next, kLzMainSymbolCount, kLzMeanings.main);
    next += kLzMainSymbolCount;
    BuildResolvedTable(distTable, next, kLzDistanceSymbolCount, kLzMeanings.dist);
    next += kLzDistanceSymbolCount;
    BuildResolvedTable(lowDistTable, next, kLzLowDistanceSymbolCount, kLzMeanings.lowDist);
    next += kLzLowDistanceSymbolCount;
    BuildResolvedTable(repLenTable, next, kLzRepeatLengthSymbolCount, kLzMeanings.repLen);
    memcpy(oldLengths, lengths, total);
    return true;
}

// --- filter records ------------------------------------------------------------------

bool LzDecoder::ReadFilterFromBits() {
    uint32_t first = input.ReadBits(8);
    uint32_t length = (first & kLzFilterSizeMask) + 1;
    if ((first & kLzFilterSizeMask) == kLzFilterSizeByte)
        length = input.ReadBits(8) + kLzFilterSizeByteBias;
    else if ((first & kLzFilterSizeMask) == kLzFilterSizeWord)
        length = input.ReadBits(16);
    uint8_t* body = static_cast<uint8_t*>(MemAllocOrDie(length + 1));
    for (uint32_t i = 0; i < length; i++) {
        if (input.byteIndex >= readTop - 1 && !Refill() && i + 1 < length) {
            MemFree(body);
            return false;
        }
        body[i] = uint8_t(input.ReadBits(8));
    }
    bool ok = AddFilter(first, body, length);
    MemFree(body);
    return ok;
}

bool LzDecoder::ReadFilterFromPpm() {
    int32_t first = ppm.DecodeByte();
    if (first < 0)
        return false;
    uint32_t size = uint32_t(first) & kLzFilterSizeMask;
    uint32_t length = size + 1;
    if (size == kLzFilterSizeByte) {
        int32_t b = ppm.DecodeByte();
        if (b < 0)
            return false;
        length = uint32_t(b) + kLzFilterSizeByteBias;
    } else if (size == kLzFilterSizeWord) {
        int32_t hi = ppm.DecodeByte();
        if (hi < 0)
            return false;
        int32_t lo = ppm.DecodeByte();
        if (lo < 0)
            return false;
        length = uint32_t(hi) * 256 + uint32_t(lo);
    }
    uint8_t* body = static_cast<uint8_t*>(MemAllocOrDie(length + 1));
    for (uint32_t i = 0; i < length; i++) {
        int32_t b = ppm.DecodeByte();
        if (b < 0) {
            MemFree(body);
            return false;
        }
        body[i] = uint8_t(b);
    }
    bool ok = AddFilter(uint32_t(first), body, length);
    MemFree(body);
    return ok;
}

// Turns one filter record (first byte f, body of size bytes) into a filter
// waiting for its block. The record names a filter number; a new number
// brings the filter's byte code, which is parsed once into a definition that
// later records reuse (they only say where the next block is and how long).
// Each waiting filter gets its own copy of the program's data (registers,
// global and static data), because several uses of one definition can wait
// at the same time and each one runs with its own values. The block lies
// ahead of the write position: the filter runs when a flush reaches the
// block's end (FlushWindow), and the filtered bytes go out in place of the
// window's.
bool LzDecoder::AddFilter(uint32_t f, const uint8_t* body, uint32_t size) {
    BitReader& r = recordReader;
    // Fields are read only from the record's own bytes: a field that would
    // end past them fails the record.
    uint32_t limit = r.Load(body, size);
    vm.EnsureMemory();

    uint32_t number = lastFilter;
    if (f & kLzFilterHasNumber) {
        uint32_t n = r.ReadNumber();
        if (n == 0) {
            ResetFilters();
            number = 0;
        } else {
            number = n - 1;
        }
    }
    if (number > filters.count || number > oldFilterLengths.Count())
        return false;
    lastFilter = number;
    bool isNew = number == filters.count;
    FilterDefinition* def;
    if (isNew) {
        uint32_t slot = filters.AddNull();
        oldFilterLengths.Push(0);
        def = new (std::nothrow) FilterDefinition;
        if (def == nullptr)
            ReportMemoryError();
        filters.items[slot] = def;
    } else {
        def = Definition(number);
        def->useCount++;
    }

    // Compact the waiting filters, keeping their order, and take the first
    // free slot after them.
    uint32_t used = 0;
    for (uint32_t i = 0; i < pending.count; i++) {
        if (pending.items[i] != nullptr)
            pending.items[used++] = pending.items[i];
    }
    for (uint32_t i = used; i < pending.count; i++)
        pending.items[i] = nullptr;
    // A sound stream has only a few filters waiting at a time (each waits
    // until its block is decoded); a flood of them is damaged data, and each
    // one holds copies of global and static data.
    if (used >= kMaxPendingFilters)
        return false;
    uint32_t slot = used < pending.count ? used : pending.AddNull();
    PendingFilter* pf = new (std::nothrow) PendingFilter;
    if (pf == nullptr)
        ReportMemoryError();
    pending.items[slot] = pf;
    pf->useCount = def->useCount;

    bool ok = false;
    do {
        uint32_t startOffset = r.ReadNumber();
        if (f & kLzFilterStartBias)
            startOffset += kLzFilterStartBiasValue;
        pf->blockStart = (writePos + startOffset) & kLzWindowMask;
        uint32_t blockLength =
            (f & kLzFilterHasLength) ? r.ReadNumber() : oldFilterLengths.Words()[number];
        if (PastEnd(r, limit))
            break;
        pf->blockLength = blockLength;
        pf->startsNextTurn = flushedPos != writePos &&
                             startOffset >= ((flushedPos - writePos) & kLzWindowMask);
        oldFilterLengths.Words()[number] = blockLength;

        uint32_t* regs = pf->program.initRegisters;
        memset(regs, 0, sizeof(pf->program.initRegisters));
        regs[3] = kVmGlobalAddress;
        regs[4] = blockLength;
        regs[5] = pf->useCount;
        if (f & kLzFilterHasRegisters) {
            uint32_t mask = r.ReadBits(kLzFilterRegisterCount);
            for (uint32_t i = 0; i < kLzFilterRegisterCount; i++) {
                if (mask & (1u << i))
                    regs[i] = r.ReadNumber();
                if (PastEnd(r, limit))
                    break;
            }
            if (PastEnd(r, limit))
                break;
        }

        if (isNew) {
            uint32_t codeSize = r.ReadNumber();
            if (codeSize == 0 || codeSize > kVmMaxCodeLength || PastEnd(r, limit))
                break;
            if (uint64_t(r.byteIndex) * 8 + uint32_t(r.bitIndex) + uint64_t(codeSize) * 8 >
                uint64_t(limit) * 8)
                break;
            uint8_t* code = static_cast<uint8_t*>(MemAllocOrDie(codeSize));
            for (uint32_t i = 0; i < codeSize; i++)
                code[i] = uint8_t(r.ReadBits(8));
            vm.Parse(code, codeSize, def->program);
            MemFree(code);
        }

        pf->program.ShareCommands(def->program);
        if (def->program.staticDataSize >= 1 && def->program.staticDataSize < kVmGlobalSize)
            pf->program.SetStaticData(def->program.staticData, def->program.staticDataSize);

        uint8_t* global = pf->program.SetGlobalDataSize(kVmFixedGlobalSize);
        memset(global, 0, kVmFixedGlobalSize);
        for (uint32_t i = 0; i < 7; i++)
            VmStore32(global + 4 * i, regs[i]);
        VmStore32(global + kVmGlobalBlockLength, blockLength);
        VmStore32(global + kVmGlobalUseCount, pf->useCount);

        if (f & kLzFilterHasGlobal) {
            uint32_t extra = r.ReadNumber();
            if (extra >= kLzFilterMaxGlobal || PastEnd(r, limit))
                break;
            if (uint64_t(r.byteIndex) * 8 + uint32_t(r.bitIndex) + uint64_t(extra) * 8 >
                uint64_t(limit) * 8)
                break;
            global = pf->program.SetGlobalDataSize(kVmFixedGlobalSize + extra);
            for (uint32_t i = 0; i < extra; i++)
                global[kVmFixedGlobalSize + i] = uint8_t(r.ReadBits(8));
        }
        ok = true;
    } while (false);

    if (!ok) {
        // A half-read record must not run: drop its waiting filter.
        delete pf;
        pending.items[slot] = nullptr;
    }
    assert(PendingFiltersSound());
    return ok;
}

// --- output ----------------------------------------------------------------------------

void LzDecoder::WriteBounded(const uint8_t* data, uint32_t size) {
    if (size == 0 || writtenSize >= expectedSize)
        return;
    int64_t room = expectedSize - writtenSize;
    uint32_t n = int64_t(size) < room ? size : uint32_t(room);
    io.WriteUnpacked(data, n);
    writtenSize += size;
}

void LzDecoder::WriteArea(uint32_t from, uint32_t to) {
    if (to < from) {
        WriteBounded(window + from, kLzWindowSize - from);
        WriteBounded(window, to);
    } else {
        WriteBounded(window + from, to - from);
    }
}

void LzDecoder::RunFilter(PendingFilter& filter) {
    FilterProgram& program = filter.program;
    if (program.globalData != nullptr && program.globalDataSize >= kVmFixedGlobalSize) {
        uint64_t written = uint64_t(writtenSize);
        program.initRegisters[6] = uint32_t(written);
        VmStore32(program.globalData + kVmGlobalWrittenLow, uint32_t(written));
        VmStore32(program.globalData + kVmGlobalWrittenHigh, uint32_t(written >> 32));
    }
    vm.Execute(program);
}

bool LzDecoder::PendingFiltersSound() const {
    // At most kMaxPendingFilters wait, each for a block that starts inside the
    // window.
    uint32_t live = 0;
    for (uint32_t i = 0; i < pending.count; i++) {
        const PendingFilter* pf = Pending(i);
        if (pf == nullptr)
            continue;
        live++;
        if (pf->blockStart >= kLzWindowSize)
            return false;
    }
    return live <= kMaxPendingFilters;
}

void LzDecoder::MarkWritten() {
    const uint32_t n = (writePos - markPos) & kLzWindowMask;
    if (n == 0)
        return;
    const uint32_t first = markPos / kDirtyChunkSize;
    const uint32_t last = ((markPos + n - 1) & kLzWindowMask) / kDirtyChunkSize;
    auto upTo = [](uint32_t i) { return i == 63 ? ~uint64_t(0) : (uint64_t(2) << i) - 1; };
    if (markPos + n <= kLzWindowSize)
        dirtyChunks |= upTo(last) & ~(upTo(first) >> 1);
    else  // wraps: from first to the end, and from the start to last
        dirtyChunks |= ~(upTo(first) >> 1) | upTo(last);
    markPos = writePos;
}

void LzDecoder::ClearWindowStart(uint32_t count) {
    for (uint32_t i = 0; i * kDirtyChunkSize < count; i++) {
        if (!(dirtyChunks >> i & 1))
            continue;
        const uint32_t from = i * kDirtyChunkSize;
        const uint32_t size = count - from < kDirtyChunkSize ? count - from : kDirtyChunkSize;
        memset(window + from, 0, size);
        if (size == kDirtyChunkSize)
            dirtyChunks &= ~(uint64_t(1) << i);
    }
}

void LzDecoder::FlushWindow() {
    assert(PendingFiltersSound());
    MarkWritten();
    uint32_t start = flushedPos;
    uint32_t size = (writePos - start) & kLzWindowMask;
    for (uint32_t i = 0; i < pending.count; i++) {
        PendingFilter* pf = Pending(i);
        if (pf == nullptr)
            continue;
        if (pf->startsNextTurn) {
            pf->startsNextTurn = false;
            continue;
        }
        uint32_t blockStart = pf->blockStart;
        uint32_t blockLength = pf->blockLength;
        if (((blockStart - start) & kLzWindowMask) >= size)
            continue;  // not reached yet
        if (start != blockStart) {
            WriteArea(start, blockStart);
            start = blockStart;
            size = (writePos - start) & kLzWindowMask;
        }
        if (blockLength > size) {
            // Not complete yet: wait for more data.
            for (uint32_t j = i; j < pending.count; j++) {
                if (pending.items[j] != nullptr)
                    Pending(j)->startsNextTurn = false;
            }
            flushedPos = start;
            return;
        }

        if (blockStart + blockLength <= kLzWindowSize) {
            vm.SetMemory(0, window + blockStart, blockLength);
        } else {
            uint32_t first = kLzWindowSize - blockStart;
            vm.SetMemory(0, window + blockStart, first);
            vm.SetMemory(first, window, blockLength - first);
        }
        RunFilter(*pf);
        uint32_t outPos = pf->program.output;
        uint32_t outSize = pf->program.outputSize;
        delete pf;
        pending.items[i] = nullptr;

        // Filters stacked on the same block run on the previous output.
        while (i + 1 < pending.count) {
            PendingFilter* next = Pending(i + 1);
            if (next == nullptr || next->blockStart != blockStart ||
                next->blockLength != outSize || next->startsNextTurn)
                break;
            vm.SetMemory(0, vm.memory + outPos, outSize);
            RunFilter(*next);
            outPos = next->program.output;
            outSize = next->program.outputSize;
            delete next;
            pending.items[i + 1] = nullptr;
            i++;
        }

        // Filter output counts like any other output: nothing is written
        // past the item's expected size.
        WriteBounded(vm.memory + outPos, outSize);
        start = (blockStart + blockLength) & kLzWindowMask;
        size = (writePos - start) & kLzWindowMask;
    }
    WriteArea(start, writePos);
    flushedPos = writePos;
    // Run filters leave empty slots; with none at the end of the list, an
    // empty list says at once that no filter waits.
    while (pending.count > 0 && pending.items[pending.count - 1] == nullptr)
        pending.count--;
}
