// The context model of text blocks, shared by the decoder (decode/ppmd.h)
// and the encoder (encode/ppmd_encoder.h), and the text block's format:
// header flags, model orders and the escape codes.
//
// Both directions run the same model code: the per-symbol step is a template
// over the range coder, and the two coders differ only in how a decision is
// taken (the decoder compares the count it read with the cumulative
// frequencies, the encoder compares the symbol it was given with the state's
// symbol). Everything else (frequency updates, secondary escape estimation,
// model growth, rescaling, the heap and its resets) is one piece of code, so
// the two sides cannot drift apart. See ppmd_model.cpp for the model itself.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/ppmd_alloc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- text block header -------------------------------------------------------
//
// A text block starts on a byte boundary with a flags byte:
//   0x80  the block is a text block (an LZ table header has this bit clear)
//   0x40  a byte with a new escape symbol follows
//   0x20  a new model is built: a byte with the heap size in MiB minus one
//         follows (before the escape byte); without it the model of the
//         previous text block of the stream continues
//   0x1F  the model order code (OrderFromCode); read only with 0x20
// Then come the range coder's bytes. The escape codes that may follow the
// escape symbol inside the block are those of decode/lz_format.h.
namespace ppmd_block {

const uint32_t kTextBlock = 0x80;
const uint32_t kEscapeFollows = 0x40;
const uint32_t kNewModel = 0x20;
const uint32_t kOrderMask = 0x1F;

const uint32_t kMinOrder = 2;
const uint32_t kMaxOrder = 64;
const uint32_t kMaxHeapMiB = 256;

// Orders 1..16 are coded as order - 1; above 16 only every third order up to
// 64 can be written (code 16 + k is order 16 + 3k).
inline uint32_t OrderFromCode(uint32_t code) {
    uint32_t order = (code & kOrderMask) + 1;
    return order > 16 ? 16 + (order - 16) * 3 : order;
}
// The code of an order, or -1 when the order cannot be written.
inline int32_t CodeFromOrder(uint32_t order) {
    if (order < kMinOrder || order > kMaxOrder) return -1;
    if (order <= 16) return static_cast<int32_t>(order - 1);
    if ((order - 16) % 3 != 0) return -1;
    return static_cast<int32_t>(16 + (order - 16) / 3 - 1);
}

}  // namespace ppmd_block

// --- range coder constants ---------------------------------------------------
//
// The coder is carry-less: a byte leaves the coder (or enters the decoder's
// code register) as soon as the top byte of low can no longer change, or when
// range has become so small (below kBottom) that it is cut down to end at the
// next multiple of kBottom. Encoder and decoder keep the same low and range.
namespace ppmd_coder {
const uint32_t kTop = 1u << 24;
const uint32_t kBottom = 1u << 15;
const uint32_t kBinShift = 14;              // binary contexts code with a total of 2^14
// Bytes that the encoder writes at the end of a block and the decoder reads
// at its start (the code register).
const int kFlushBytes = 4;
}  // namespace ppmd_coder

// --- model -----------------------------------------------------------------------

// Field access to model records by heap position (see ppmd_model.cpp for the
// record layouts).
struct PpmdHeap {
    static const uint32_t kStateSize = 6;

    uint8_t* b;

    uint32_t StateCount(uint32_t c) const { return ppmd_field::Load16(b + c); }
    void SetStateCount(uint32_t c, uint32_t v) { ppmd_field::Store16(b + c, static_cast<uint16_t>(v)); }
    uint32_t TotalFreq(uint32_t c) const { return ppmd_field::Load16(b + c + 2); }
    void SetTotalFreq(uint32_t c, uint32_t v) { ppmd_field::Store16(b + c + 2, static_cast<uint16_t>(v)); }
    uint32_t States(uint32_t c) const { return ppmd_field::Load32(b + c + 4); }
    void SetStates(uint32_t c, uint32_t v) { ppmd_field::Store32(b + c + 4, v); }
    uint32_t Parent(uint32_t c) const { return ppmd_field::Load32(b + c + 8); }
    void SetParent(uint32_t c, uint32_t v) { ppmd_field::Store32(b + c + 8, v); }
    static uint32_t OnlyState(uint32_t c) { return c + 2; }

    uint8_t Symbol(uint32_t s) const { return b[s]; }
    uint8_t Freq(uint32_t s) const { return b[s + 1]; }
    void SetFreq(uint32_t s, uint32_t v) { b[s + 1] = static_cast<uint8_t>(v); }
    uint32_t Child(uint32_t s) const { return ppmd_field::Load32(b + s + 2); }
    void SetChild(uint32_t s, uint32_t v) { ppmd_field::Store32(b + s + 2, v); }
    void SetState(uint32_t s, uint8_t symbol, uint8_t freq, uint32_t child) {
        b[s] = symbol;
        b[s + 1] = freq;
        SetChild(s, child);
    }
    void SwapStates(uint32_t a, uint32_t c) {
        // Both read before either is written, so that no overlap can matter
        // and every copy is a fixed-size one the compiler does inline.
        uint8_t ta[kStateSize], tc[kStateSize];
        memcpy(ta, b + a, kStateSize);
        memcpy(tc, b + c, kStateSize);
        memcpy(b + a, tc, kStateSize);
        memcpy(b + c, ta, kStateSize);
    }
};

// The model: contexts, their statistics, the heap they live in, and the
// coding of one symbol through them with a range coder.
//
// A Coder provides:
//   static const bool kDecodes;
//   uint32_t intervalLow, intervalHigh;   set by the model before Consume
//   void ScaleTo(uint32_t total);         range /= total; the decoder's
//                                         count is then (code - low) / range
//   void ScaleToBinary();                 range >>= kBinShift (likewise)
//   bool Broken() const;                  the coder cannot go on
//   bool CountFits(uint32_t total) const; decoder: count < total; encoder: true
//   bool Picks(uint32_t high, uint8_t symbol) const;
//                                         whether the state whose interval
//                                         ends at high and that holds symbol
//                                         is the one coded: decoder: count <
//                                         high; encoder: the symbol matches
//   void Consume();                       narrow to [intervalLow, intervalHigh)
//   void Normalise();                     move whole bytes out (or in)
class PpmdContextModel {
public:
    static const uint32_t kMaxFreq = 124;
    static const uint32_t kBinScale = 1u << ppmd_coder::kBinShift;
    static const uint32_t kPeriodBits = 7;
    static const uint32_t kInterval = 1u << kPeriodBits;
    static const uint32_t kStateSize = PpmdHeap::kStateSize;
    // Bound of every walk along parent links and of the context list built
    // while growing the model: a sound model is never deeper than its order
    // (at most 64); only a damaged one could make a chain longer.
    static const uint32_t kMaxChain = 256;

    PpmdContextModel();
    PpmdContextModel(const PpmdContextModel&) = delete;
    PpmdContextModel& operator=(const PpmdContextModel&) = delete;

    // Builds a new model of the given order (2..64) in the heap, which must
    // have been reserved.
    void InitModel(uint32_t order);
    // Drops the model (the heap stays); HasModel is false until InitModel.
    void Forget() { currentContext = topContext = lastState = 0; }
    bool HasModel() const { return currentContext != 0; }
    uint32_t MaxOrder() const { return maxOrder; }
    // Times the model started over since InitModel because its heap was full.
    uint32_t Restarts() const { return restarts; }

    // Codes one symbol: decodes it (the result) or encodes coder's symbol
    // (returned too), then updates the model. -1 when the model or the coder
    // is inconsistent (damaged input when decoding).
    template <class Coder>
    int32_t CodeSymbol(Coder& coder);

    PpmdAllocator alloc;

private:
    struct See {
        uint16_t escSum;
        uint8_t escShift;
        uint8_t escCountdown;
    };

    template <class Coder>
    bool CodeBinary(Coder& coder, uint32_t ctx);
    template <class Coder>
    bool CodeInContext(Coder& coder, uint32_t ctx);
    template <class Coder>
    bool CodeAfterEscape(Coder& coder, uint32_t ctx);

    void ResetModel();
    void GrowModel();
    // Masking: a masked symbol's symbolKeep entry is 0 (else 0xFF, so that
    // a frequency can be and-ed with it); maskedSymbols lists the masked
    // symbols (the root's unmasked sum is taken from it). Unmasking rewrites
    // the whole table: a few wide stores and no loop whose length varies
    // from symbol to symbol (its end was a branch mispredicted time and
    // again).
    void MaskSymbol(uint8_t symbol) {
        symbolKeep[symbol] = 0;
        maskedSymbols[maskedSymbolCount++] = symbol;
    }
    void UnmaskAll() {
        memset(symbolKeep, 0xFF, sizeof(symbolKeep));
        maskedSymbolCount = 0;
    }
    // The root's frequencies by symbol and their sum, kept beside the root's
    // state array (see rootFreq).
    void AddRootFreq(uint32_t ctx, uint8_t symbol, uint32_t add) {
        if (ctx != rootContext) return;
        rootFreq[symbol] = static_cast<uint8_t>(rootFreq[symbol] + add);
        rootFreqSum += add;
    }
    void RebuildRootFreq();
    bool RootFreqMatches() const;
    // Swaps state s of ctx with the one before it; in the root the symbols'
    // places in rootIndex follow.
    void MoveStateUp(uint32_t ctx, uint32_t s) {
        PpmdHeap h{alloc.Bytes()};
        h.SwapStates(s, s - kStateSize);
        if (ctx != rootContext) return;
        uint32_t i = (s - h.States(ctx)) / kStateSize;
        rootIndex[h.Symbol(s)] = static_cast<uint8_t>(i);
        rootIndex[h.Symbol(s - kStateSize)] = static_cast<uint8_t>(i - 1);
    }
    // How many of ends[0..n) are at most count (n <= 256; ends holds at
    // least eight entries above count after them, and count < 2^16).
    static uint32_t CountEndsUpTo(const uint16_t* ends, uint32_t n, uint32_t count) {
        uint32_t padded = (n + 7) & ~7u;
#if defined(__SSE2__)
        // Eight ends per step, compared as signed numbers after the top bit
        // is flipped; each lane adds -1 for an end above count.
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i limit = _mm_set1_epi16(static_cast<short>(count ^ 0x8000));
        __m128i above = _mm_setzero_si128();
        for (uint32_t i = 0; i < padded; i += 8) {
            __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + i)), flip);
            above = _mm_add_epi16(above, _mm_cmpgt_epi16(v, limit));
        }
        __m128i pairs = _mm_madd_epi16(above, _mm_set1_epi16(1));
        pairs = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
        pairs = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
        return padded + static_cast<uint32_t>(_mm_cvtsi128_si32(pairs));
#else
        uint32_t index = 0;
        for (uint32_t i = 0; i < padded; ++i) index += ends[i] <= count ? 1 : 0;
        return index;
#endif
    }
    // The state of symbol in ctx (whose state array was checked), 0 when
    // the context does not hold it (only a damaged model).
    uint32_t FindState(uint32_t ctx, uint8_t symbol) const;
    uint32_t BuildChildren(bool skip, uint32_t q);
    void HalveFrequencies(uint32_t ctx);

    // Asks for the bytes at a heap position ahead of their use (a position
    // outside the heap asks for the heap's start instead, which costs no
    // branch): in a large model the contexts of
    // consecutive symbols lie far apart in memory, so that nearly every step
    // to another context waits for memory unless it was asked for early.
    void Prefetch(uint32_t pos) const {
#if defined(__GNUC__)
        __builtin_prefetch(alloc.Bytes() + (pos <= alloc.heapEnd ? pos : 0));
#else
        (void)pos;
#endif
    }

    // A real context: above the text area, and its 12 bytes inside the heap.
    bool IsContext(uint32_t ref) const {
        return ref > alloc.textPos && ref <= alloc.heapEnd;
    }
    // A state array of count states above the text area and inside the heap.
    bool StatesFit(uint32_t states, uint32_t count) const {
        if (count == 0 || count > 256) return false;
        if (states <= alloc.textPos || states > alloc.heapEnd) return false;
        return alloc.heapEnd + PpmdAllocator::kUnitSize - states >= count * kStateSize;
    }

    See seeTable[25][16];
    See seeDummy;
    uint32_t currentContext;
    uint32_t topContext;
    uint32_t lastState;
    uint32_t maskedCount;
    uint32_t escapeInit;
    int32_t orderDrop;
    uint32_t maxOrder;
    int32_t runCount;
    int32_t runReset;
    uint32_t restarts;
    uint32_t maskedSymbolCount;
    // The order-0 context holds all 256 symbols; when a symbol is coded
    // there after escapes, the sum of its unmasked frequencies is rootFreqSum
    // less the masked symbols' rootFreq, so that only the walk to the coded
    // symbol reads the state array.
    uint32_t rootContext;
    uint32_t rootFreqSum;
    uint8_t rootFreq[256];
    // Where each symbol's state stands in the root's array, so that finding
    // it there needs no walk over the 256 states. A hint only: FindState
    // checks the state's symbol and walks when it does not match.
    uint8_t rootIndex[256];
    uint8_t symbolKeep[256];
    // One spare entry: the masking loop after an escape writes a slot before
    // it knows whether the symbol takes it.
    uint8_t maskedSymbols[257];
    uint8_t diffToSeeRow[256];
    uint8_t countToBinColumn[256];
    uint8_t symbolHighFlag[256];
    uint8_t lastHit;
    uint8_t highBitFlag;
    uint16_t binaryProb[128][64];
};

// --- coding one symbol (shared by decoder and encoder) -----------------------

template <class Coder>
int32_t PpmdContextModel::CodeSymbol(Coder& coder) {
    if (!alloc.HasHeap()) return -1;
    PpmdHeap h{alloc.Bytes()};
    uint32_t ctx = currentContext;
    if (!IsContext(ctx)) return -1;
    // Masks left by a symbol that failed half-way.
    if (maskedSymbolCount != 0) UnmaskAll();
    // The parent is where an escape goes next.
    uint32_t parent = h.Parent(ctx);
    Prefetch(parent);
    if (h.StateCount(ctx) == 1) {
        if (!CodeBinary(coder, ctx)) return -1;
    } else {
        if (!StatesFit(h.States(ctx), h.StateCount(ctx))) return -1;
        if (!CodeInContext(coder, ctx)) return -1;
    }
    // The parent's states are read next either way: by the escape, or to
    // count the symbol there too (GrowModel).
    // (Chosen without a branch: the parent's record may still be on its way
    // from memory, and a branch on it would wait for it when mispredicted.)
    {
        uint32_t at = parent <= alloc.heapEnd ? parent : 0;
        uint32_t states = h.States(at);
        Prefetch(h.StateCount(at) != 1 ? states : at);
    }
    coder.Consume();

    // Escaped: go down to shorter contexts until one holds a symbol that the
    // longer ones did not (a context with no new symbol is skipped without
    // coding anything).
    while (lastState == 0) {
        coder.Normalise();
        if (coder.Broken()) return -1;
        uint32_t steps = 0;
        do {
            ++orderDrop;
            ctx = h.Parent(ctx);
            if (!IsContext(ctx) || ++steps > kMaxChain) return -1;
        } while (h.StateCount(ctx) == maskedCount);
        currentContext = ctx;
        if (!CodeAfterEscape(coder, ctx)) return -1;
        coder.Consume();
    }

    // The symbol's context one order up becomes the next current context; it
    // is built first when it does not exist yet.
    int32_t symbol = h.Symbol(lastState);
    uint32_t child = h.Child(lastState);
    // The next symbol starts in this child when it is a real context; else
    // it is the position in the text area that GrowModel builds it from.
    Prefetch(child);
    if (orderDrop == 0 && child > alloc.textPos) {
        currentContext = topContext = child;
    } else {
        GrowModel();
    }
    coder.Normalise();
    return symbol;
}

// A context with one state: the symbol is either that state's (probability
// from binaryProb, chosen by the state's frequency and its surroundings) or
// an escape.
template <class Coder>
bool PpmdContextModel::CodeBinary(Coder& coder, uint32_t ctx) {
    PpmdHeap h{alloc.Bytes()};
    uint32_t t = PpmdHeap::OnlyState(ctx);
    uint32_t parent = h.Parent(ctx);
    if (!IsContext(parent)) return false;
    uint32_t parentCount = h.StateCount(parent);
    uint32_t freq = h.Freq(t);
    if (parentCount == 0 || parentCount > 256 || freq == 0 || freq > 128) return false;

    // The state's child is likely the next context: ask for it while the
    // decision is taken.
    Prefetch(h.Child(t));
    highBitFlag = symbolHighFlag[h.Symbol(lastState)];
    uint16_t& prob = binaryProb[freq - 1]
        [countToBinColumn[parentCount - 1] + lastHit + highBitFlag +
         2 * symbolHighFlag[h.Symbol(t)] + ((runCount >> 26) & 0x20)];
    uint32_t p = prob;
    coder.ScaleToBinary();
    if (coder.Broken()) return false;
    if (coder.Picks(p, h.Symbol(t))) {
        lastState = t;
        if (freq < 128) h.SetFreq(t, freq + 1);
        coder.intervalLow = 0;
        coder.intervalHigh = p;
        prob = static_cast<uint16_t>(p + kInterval - ((p + 32) >> 7));
        lastHit = 1;
        ++runCount;
    } else {
        coder.intervalLow = p;
        p -= (p + 32) >> 7;
        prob = static_cast<uint16_t>(p);
        coder.intervalHigh = kBinScale;
        static const uint8_t kEscapeShare[16] = {25, 14, 9, 7, 5, 5, 4, 4,
                                                 4,  3,  3, 3, 2, 2, 2, 2};
        escapeInit = kEscapeShare[p >> 10];
        maskedCount = 1;
        MaskSymbol(h.Symbol(t));
        lastHit = 0;
        lastState = 0;
    }
    return true;
}

// A context with several states, none masked: states in array order, each
// with its frequency; the escape takes the rest of totalFreq.
template <class Coder>
bool PpmdContextModel::CodeInContext(Coder& coder, uint32_t ctx) {
    PpmdHeap h{alloc.Bytes()};
    uint32_t n = h.StateCount(ctx);
    uint32_t s = h.States(ctx);
    uint32_t total = h.TotalFreq(ctx);
    if (total == 0) return false;
    coder.ScaleTo(total);
    if (coder.Broken() || !coder.CountFits(total)) return false;

    // The first state is the most frequent one: its child is likely the
    // next context.
    Prefetch(h.Child(s));
    uint32_t hi = h.Freq(s);
    if (coder.Picks(hi, h.Symbol(s))) {
        coder.intervalHigh = hi;
        lastHit = 2 * hi > total ? 1 : 0;
        runCount += lastHit;
        h.SetFreq(s, hi + 4);
        AddRootFreq(ctx, h.Symbol(s), 4);
        h.SetTotalFreq(ctx, total + 4);
        lastState = s;
        if (hi + 4 > kMaxFreq) HalveFrequencies(ctx);
        coder.intervalLow = 0;
        return true;
    }
    if (lastState == 0) return false;
    lastHit = 0;

    for (uint32_t i = 1; i < n; ++i) {
        s += kStateSize;
        uint32_t freq = h.Freq(s);
        hi += freq;
        if (coder.Picks(hi, h.Symbol(s))) {
            coder.intervalHigh = hi;
            coder.intervalLow = hi - freq;
            h.SetFreq(s, freq + 4);
            AddRootFreq(ctx, h.Symbol(s), 4);
            h.SetTotalFreq(ctx, h.TotalFreq(ctx) + 4);
            lastState = s;
            // Keep the array roughly sorted by frequency: a state that now
            // outweighs its predecessor moves up one place.
            if (freq + 4 > h.Freq(s - kStateSize)) {
                MoveStateUp(ctx, s);
                lastState = s - kStateSize;
                if (h.Freq(lastState) > kMaxFreq) HalveFrequencies(ctx);
            }
            return true;
        }
    }

    // Escape: none of this context's symbols. They are masked in the
    // shorter contexts that follow.
    highBitFlag = symbolHighFlag[h.Symbol(lastState)];
    coder.intervalLow = hi;
    coder.intervalHigh = total;
    s = h.States(ctx);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) MaskSymbol(h.Symbol(s));
    maskedCount = n;
    lastState = 0;
    return true;
}

// A context reached after escapes: the symbols of the longer contexts are
// masked out, and the escape frequency comes from the secondary escape
// estimation table (seeTable), chosen by how many symbols are left, how many
// the parent has, the context's total and the previous symbol.
template <class Coder>
bool PpmdContextModel::CodeAfterEscape(Coder& coder, uint32_t ctx) {
    PpmdHeap h{alloc.Bytes()};
    uint32_t n = h.StateCount(ctx);
    uint32_t masked = maskedCount;
    if (n <= masked || !StatesFit(h.States(ctx), n)) return false;
    uint32_t diff = n - masked;

    See* see;
    uint32_t esc;
    if (n != 256) {
        uint32_t parent = h.Parent(ctx);
        if (!IsContext(parent)) return false;
        int32_t parentSpare = static_cast<int32_t>(h.StateCount(parent)) - static_cast<int32_t>(n);
        uint32_t column = (static_cast<int32_t>(diff) < parentSpare ? 1 : 0) +
                          2 * (h.TotalFreq(ctx) < 11 * n ? 1 : 0) +
                          4 * (masked > diff ? 1 : 0) + highBitFlag;
        see = &seeTable[diffToSeeRow[diff - 1]][column];
        uint32_t r = see->escSum >> see->escShift;
        see->escSum = static_cast<uint16_t>(see->escSum - r);
        esc = r != 0 ? r : 1;
    } else {
        see = &seeDummy;
        esc = 1;
    }

    // The unmasked states share the interval below the escape: hi is the
    // sum of their frequencies. In the root it comes from rootFreq; elsewhere
    // a pass over the states adds them up (a masked state's frequency is
    // and-ed with 0, since whether a state is masked follows no pattern a
    // branch could predict).
    const uint8_t* const first = h.b + h.States(ctx);
    const uint8_t* const end = first + n * kStateSize;
    const uint8_t* const keep = symbolKeep;
    uint32_t hi = 0;
    // Elsewhere the decoder keeps the running sums (ends[i]: where the
    // interval of state i ends), padded to a multiple of eight with ends
    // above any count.
    const bool inRoot = ctx == rootContext && n == 256;
    uint16_t ends[256 + 8 + 3];
    if (inRoot) {
        assert(RootFreqMatches());
        if (maskedSymbolCount != masked) return false;
        uint32_t maskedSum = 0;
        for (uint32_t i = 0; i < maskedSymbolCount; ++i) maskedSum += rootFreq[maskedSymbols[i]];
        hi = rootFreqSum - maskedSum;
    } else {
        // Four states per step; the last step may read up to three states
        // past the array (the heap has slack after its end), which count as
        // masked. The ends past the array are then set above any count.
        uint32_t kept = 0;
        const uint8_t* p = first;
        for (uint32_t i = 0; i < n; i += 4, p += 4 * kStateSize) {
            uint32_t rest = n - i;
            uint32_t k0 = keep[p[0]];
            uint32_t k1 = keep[p[kStateSize]] & (0u - (rest > 1 ? 1u : 0u));
            uint32_t k2 = keep[p[2 * kStateSize]] & (0u - (rest > 2 ? 1u : 0u));
            uint32_t k3 = keep[p[3 * kStateSize]] & (0u - (rest > 3 ? 1u : 0u));
            uint32_t e0 = hi + (p[1] & k0);
            uint32_t e1 = e0 + (p[kStateSize + 1] & k1);
            uint32_t e2 = e1 + (p[2 * kStateSize + 1] & k2);
            hi = e2 + (p[3 * kStateSize + 1] & k3);
            kept += k0 + k1 + k2 + k3;
            ends[i] = static_cast<uint16_t>(e0);
            ends[i + 1] = static_cast<uint16_t>(e1);
            ends[i + 2] = static_cast<uint16_t>(e2);
            ends[i + 3] = static_cast<uint16_t>(hi);
        }
        if (kept != diff * 0xFF) return false;
        static const uint16_t kAboveAll[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                              0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        memcpy(ends + n, kAboveAll, sizeof(kAboveAll));
    }

    uint32_t total = esc + hi;
    coder.ScaleTo(total);
    if (coder.Broken() || !coder.CountFits(total)) return false;

    // Outside the root the decoder takes its count and finds the coded state
    // by counting the intervals that end at or below it (no branch per
    // state; the compiler vectorises the count). In the root, the decoder
    // only walks when its count lies among the symbols, and stops at the
    // first state whose interval ends above it (a masked state adds nothing,
    // so it can never be the first); the encoder walks to find its symbol,
    // or learns that it must escape.
    const uint8_t* picked = nullptr;
    uint32_t sum = 0;
    bool walk = !Coder::kDecodes;
    if constexpr (Coder::kDecodes) {
        if (!inRoot) {
            uint32_t count = coder.Count();
            if (count < hi) {
                // Every sum is at most 255 * 256, so a count below hi fits
                // the 16-bit ends.
                uint32_t index = CountEndsUpTo(ends, n, count);
                picked = first + index * kStateSize;
                sum = ends[index];
            }
        } else {
            walk = coder.Picks(hi, 0);
        }
    }
    if (walk) {
        const uint8_t* p = first;
        if (Coder::kDecodes) {
            // Four states at a time, one decision for the four; the state is
            // then found within the group that holds the count.
            while (end - p >= static_cast<ptrdiff_t>(4 * kStateSize)) {
                uint32_t groupSum = sum + (p[1] & keep[p[0]]) + (p[7] & keep[p[6]]) +
                                    (p[13] & keep[p[12]]) + (p[19] & keep[p[18]]);
                if (coder.Picks(groupSum, 0)) break;
                sum = groupSum;
                p += 4 * kStateSize;
            }
        }
        for (; p != end; p += kStateSize) {
            uint32_t k = keep[p[0]];
            sum += p[1] & k;
            if ((Coder::kDecodes || k != 0) && coder.Picks(sum, p[0])) {
                picked = p;
                break;
            }
        }
    }
    if (picked != nullptr) {
        uint32_t s = static_cast<uint32_t>(picked - h.b);
        coder.intervalHigh = sum;
        coder.intervalLow = sum - h.Freq(s);
        if (see->escShift < kPeriodBits && --see->escCountdown == 0) {
            see->escSum = static_cast<uint16_t>(see->escSum * 2);
            see->escCountdown = static_cast<uint8_t>(3 << see->escShift);
            ++see->escShift;
        }
        lastState = s;
        h.SetFreq(s, h.Freq(s) + 4);
        AddRootFreq(ctx, h.Symbol(s), 4);
        h.SetTotalFreq(ctx, h.TotalFreq(ctx) + 4);
        if (h.Freq(s) > kMaxFreq) HalveFrequencies(ctx);
        UnmaskAll();
        runCount = runReset;
    } else {
        coder.intervalLow = hi;
        coder.intervalHigh = total;
        // Every symbol of this context is masked now; only those not masked
        // before join the list.
        for (const uint8_t* p = first; p != end; p += kStateSize) {
            uint8_t symbol = p[0];
            maskedSymbols[maskedSymbolCount] = symbol;
            maskedSymbolCount += symbolKeep[symbol] & 1;
            symbolKeep[symbol] = 0;
        }
        see->escSum = static_cast<uint16_t>(see->escSum + total);
        maskedCount = n;
    }
    return true;
}
