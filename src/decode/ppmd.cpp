// Text model: contexts of up to maxOrder preceding bytes, each with the
// symbols seen after it and their frequencies, decoded with a carry-less
// range decoder. The model changes itself after every symbol exactly as the
// encoder's did, so every rule here (including when the heap runs out) is
// part of the data format.
//
// Records in the heap (little-endian, no padding):
//   context, 12 bytes: stateCount u16, totalFreq u16, states u32, parent u32;
//     with one state the six bytes from offset 2 hold that state instead.
//   state, 6 bytes: symbol u8, freq u8, child u32.
// A child at or below textPos points into the raw text area: its context has
// not been built yet.
//
// Besides the model's own consistency checks, every reference taken from the
// heap is checked before it is followed, every search through a state array
// is bounded by the array, and the range decoder refuses empty intervals, so
// damaged input can make decoding fail but never reach outside the heap.
#include "decode/ppmd.h"

#include <cstddef>
#include <cstring>

namespace {

const uint32_t kTop = 1u << 24;
const uint32_t kBottom = 1u << 15;
const uint32_t kMaxFreq = 124;
const uint32_t kBinScale = 1u << 14;
const uint32_t kPeriodBits = 7;
const uint32_t kInterval = 1u << kPeriodBits;
const uint32_t kStateSize = 6;
const uint32_t kMaxChain = 256;

const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                 0x64A1, 0x5ABC, 0x6632, 0x6051};
const uint8_t kEscapeShare[16] = {25, 14, 9, 7, 5, 5, 4, 4,
                                  4,  3,  3, 3, 2, 2, 2, 2};

using ppmd_field::Load16;
using ppmd_field::Load32;
using ppmd_field::Store16;
using ppmd_field::Store32;

// Field access by heap position.
struct Heap {
    uint8_t* b;

    uint32_t StateCount(uint32_t c) const { return Load16(b + c); }
    void SetStateCount(uint32_t c, uint32_t v) { Store16(b + c, static_cast<uint16_t>(v)); }
    uint32_t TotalFreq(uint32_t c) const { return Load16(b + c + 2); }
    void SetTotalFreq(uint32_t c, uint32_t v) { Store16(b + c + 2, static_cast<uint16_t>(v)); }
    uint32_t States(uint32_t c) const { return Load32(b + c + 4); }
    void SetStates(uint32_t c, uint32_t v) { Store32(b + c + 4, v); }
    uint32_t Parent(uint32_t c) const { return Load32(b + c + 8); }
    void SetParent(uint32_t c, uint32_t v) { Store32(b + c + 8, v); }
    static uint32_t OnlyState(uint32_t c) { return c + 2; }

    uint8_t Symbol(uint32_t s) const { return b[s]; }
    uint8_t Freq(uint32_t s) const { return b[s + 1]; }
    void SetFreq(uint32_t s, uint32_t v) { b[s + 1] = static_cast<uint8_t>(v); }
    uint32_t Child(uint32_t s) const { return Load32(b + s + 2); }
    void SetChild(uint32_t s, uint32_t v) { Store32(b + s + 2, v); }
    void SetState(uint32_t s, uint8_t symbol, uint8_t freq, uint32_t child) {
        b[s] = symbol;
        b[s + 1] = freq;
        SetChild(s, child);
    }
    void SwapStates(uint32_t a, uint32_t c) {
        uint8_t t[kStateSize];
        memcpy(t, b + a, kStateSize);
        memmove(b + a, b + c, kStateSize);
        memcpy(b + c, t, kStateSize);
    }
};

}  // namespace

PpmdModel::PpmdModel()
    : input(nullptr), low(0), code(0), range(0), intervalLow(0),
      intervalHigh(0), intervalTotal(0), coderBroken(false),
      currentContext(0), topContext(0), lastState(0), maskedCount(0),
      escapeInit(0), orderDrop(0), maxOrder(0), runCount(0), runReset(0),
      maskStamp(0), lastHit(0), highBitFlag(0) {
    memset(seeTable, 0, sizeof(seeTable));
    memset(&seeDummy, 0, sizeof(seeDummy));
    memset(symbolMask, 0, sizeof(symbolMask));
    memset(diffToSeeRow, 0, sizeof(diffToSeeRow));
    memset(countToBinColumn, 0, sizeof(countToBinColumn));
    memset(symbolHighFlag, 0, sizeof(symbolHighFlag));
    memset(binaryProb, 0, sizeof(binaryProb));
}

PpmdModel::~PpmdModel() {}

void PpmdModel::ReleaseHeap() {
    alloc.ReleaseHeap();
    currentContext = topContext = lastState = 0;
}

// ---------------------------------------------------------------------------
// Range decoder

uint32_t PpmdModel::NextByte() {
    int32_t value = input->GetByte();
    return value < 0 ? 0u : static_cast<uint32_t>(value & 0xFF);
}

uint32_t PpmdModel::CountFor(uint32_t total) {
    intervalTotal = total;
    range /= total;
    if (range == 0) {
        // The total exceeds the coder's precision: no valid count exists.
        coderBroken = true;
        return total;
    }
    return (code - low) / range;
}

uint32_t PpmdModel::CountForShift14() {
    range >>= 14;
    if (range == 0) {
        coderBroken = true;
        return kBinScale;
    }
    return (code - low) / range;
}

void PpmdModel::Consume() {
    low += range * intervalLow;
    range *= intervalHigh - intervalLow;
}

void PpmdModel::Normalise() {
    for (;;) {
        if (range == 0) {
            // An empty interval would keep the loop shifting forever.
            coderBroken = true;
            return;
        }
        if ((low ^ (low + range)) >= kTop) {
            if (range >= kBottom) return;
            range = (0u - low) & (kBottom - 1);
        }
        code = (code << 8) | NextByte();
        range <<= 8;
        low <<= 8;
    }
}

// ---------------------------------------------------------------------------
// Block start and model (re)building

bool PpmdModel::StartBlock(PpmdByteSource& in, int32_t& ppmEscape) {
    input = &in;
    uint32_t flags = NextByte();
    uint32_t heapMiB = 0;
    if (flags & 0x20) {
        heapMiB = NextByte() + 1;
    } else if (!alloc.HasHeap()) {
        return false;
    }
    if (flags & 0x40) ppmEscape = static_cast<int32_t>(NextByte());

    low = 0;
    code = 0;
    range = 0xFFFFFFFFu;
    coderBroken = false;
    for (int i = 0; i < 4; ++i) code = (code << 8) | NextByte();

    if (flags & 0x20) {
        uint32_t order = (flags & 0x1F) + 1;
        if (order > 16) order = 16 + (order - 16) * 3;
        // Forget the old model first: if the heap cannot be had the run
        // ends, and nothing may point into a released heap meanwhile.
        currentContext = topContext = lastState = 0;
        if (order == 1) {
            ReleaseHeap();
            return false;
        }
        alloc.ReserveHeap(heapMiB);
        InitModel(order);
    }
    return currentContext != 0;
}

void PpmdModel::InitModel(uint32_t order) {
    maskStamp = 1;
    maxOrder = order;
    ResetModel();

    countToBinColumn[0] = 0;
    countToBinColumn[1] = 2;
    for (int i = 2; i < 11; ++i) countToBinColumn[i] = 4;
    for (int i = 11; i < 256; ++i) countToBinColumn[i] = 6;

    for (int i = 0; i < 3; ++i) diffToSeeRow[i] = static_cast<uint8_t>(i);
    int value = 3, left = 1;
    for (int i = 3; i < 256; ++i) {
        diffToSeeRow[i] = static_cast<uint8_t>(value);
        if (--left == 0) {
            ++value;
            left = value - 2;
        }
    }

    for (int i = 0; i < 256; ++i) symbolHighFlag[i] = i < 0x40 ? 0 : 0x08;
    seeDummy.escShift = kPeriodBits;
}

void PpmdModel::ResetModel() {
    memset(symbolMask, 0, sizeof(symbolMask));
    alloc.InitHeap();
    Heap h{alloc.Bytes()};

    runReset = -static_cast<int32_t>(maxOrder < 12 ? maxOrder : 12) - 1;

    uint32_t root = alloc.TakeContextUnit();
    currentContext = topContext = root;
    h.SetParent(root, 0);
    orderDrop = static_cast<int32_t>(maxOrder);
    h.SetStateCount(root, 256);
    h.SetTotalFreq(root, 257);
    uint32_t states = alloc.TakeUnits(128);
    h.SetStates(root, states);
    lastState = states;
    runCount = runReset;
    lastHit = 0;
    for (uint32_t i = 0; i < 256; ++i)
        h.SetState(states + i * kStateSize, static_cast<uint8_t>(i), 1, 0);

    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 64; j += 8)
                binaryProb[i][k + j] =
                    static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));

    for (int i = 0; i < 25; ++i)
        for (int k = 0; k < 16; ++k) {
            seeTable[i][k].escSum = static_cast<uint16_t>((5 * i + 10) << (kPeriodBits - 4));
            seeTable[i][k].escShift = kPeriodBits - 4;
            seeTable[i][k].escCountdown = 4;
        }
}

// ---------------------------------------------------------------------------
// Reference checks

// A real context: above the text area, and its 12 bytes inside the heap.
bool PpmdModel::IsContext(uint32_t ref) const {
    return ref > alloc.textPos && ref <= alloc.heapEnd;
}

// A state array of count states above the text area and inside the heap.
bool PpmdModel::StatesFit(uint32_t states, uint32_t count) const {
    if (count == 0 || count > 256) return false;
    if (states <= alloc.textPos || states > alloc.heapEnd) return false;
    return alloc.heapEnd + PpmdAllocator::kUnitSize - states >= count * kStateSize;
}

// ---------------------------------------------------------------------------
// Decoding one symbol

int32_t PpmdModel::DecodeByte() {
    if (coderBroken || input == nullptr || !alloc.HasHeap()) return -1;
    Heap h{alloc.Bytes()};
    uint32_t ctx = currentContext;
    if (!IsContext(ctx)) return -1;
    if (h.StateCount(ctx) == 1) {
        if (!DecodeBinary(ctx)) return -1;
    } else {
        if (!StatesFit(h.States(ctx), h.StateCount(ctx))) return -1;
        if (!DecodeInContext(ctx)) return -1;
    }
    Consume();

    while (lastState == 0) {
        Normalise();
        if (coderBroken) return -1;
        uint32_t steps = 0;
        do {
            ++orderDrop;
            ctx = h.Parent(ctx);
            if (!IsContext(ctx) || ++steps > kMaxChain) return -1;
        } while (h.StateCount(ctx) == maskedCount);
        currentContext = ctx;
        if (!DecodeAfterEscape(ctx)) return -1;
        Consume();
    }

    int32_t symbol = h.Symbol(lastState);
    uint32_t child = h.Child(lastState);
    if (orderDrop == 0 && child > alloc.textPos) {
        currentContext = topContext = child;
    } else {
        GrowModel();
        if (maskStamp == 0) {
            maskStamp = 1;
            memset(symbolMask, 0, sizeof(symbolMask));
        }
    }
    Normalise();
    return symbol;
}

bool PpmdModel::DecodeBinary(uint32_t ctx) {
    Heap h{alloc.Bytes()};
    uint32_t t = Heap::OnlyState(ctx);
    uint32_t parent = h.Parent(ctx);
    if (!IsContext(parent)) return false;
    uint32_t parentCount = h.StateCount(parent);
    uint32_t freq = h.Freq(t);
    if (parentCount == 0 || parentCount > 256 || freq == 0 || freq > 128) return false;

    highBitFlag = symbolHighFlag[h.Symbol(lastState)];
    uint16_t& prob = binaryProb[freq - 1]
        [countToBinColumn[parentCount - 1] + lastHit + highBitFlag +
         2 * symbolHighFlag[h.Symbol(t)] + ((runCount >> 26) & 0x20)];
    uint32_t p = prob;
    uint32_t count = CountForShift14();
    if (coderBroken) return false;
    if (count < p) {
        lastState = t;
        if (freq < 128) h.SetFreq(t, freq + 1);
        intervalLow = 0;
        intervalHigh = p;
        prob = static_cast<uint16_t>(p + kInterval - ((p + 32) >> 7));
        lastHit = 1;
        ++runCount;
    } else {
        intervalLow = p;
        p -= (p + 32) >> 7;
        prob = static_cast<uint16_t>(p);
        intervalHigh = kBinScale;
        escapeInit = kEscapeShare[p >> 10];
        maskedCount = 1;
        symbolMask[h.Symbol(t)] = maskStamp;
        lastHit = 0;
        lastState = 0;
    }
    return true;
}

bool PpmdModel::DecodeInContext(uint32_t ctx) {
    Heap h{alloc.Bytes()};
    uint32_t n = h.StateCount(ctx);
    uint32_t s = h.States(ctx);
    uint32_t total = h.TotalFreq(ctx);
    if (total == 0) return false;
    uint32_t count = CountFor(total);
    if (count >= total) return false;

    uint32_t hi = h.Freq(s);
    if (count < hi) {
        intervalHigh = hi;
        lastHit = 2 * hi > total ? 1 : 0;
        runCount += lastHit;
        h.SetFreq(s, hi + 4);
        h.SetTotalFreq(ctx, total + 4);
        lastState = s;
        if (hi + 4 > kMaxFreq) HalveFrequencies(ctx);
        intervalLow = 0;
        return true;
    }
    if (lastState == 0) return false;
    lastHit = 0;

    for (uint32_t i = 1; i < n; ++i) {
        s += kStateSize;
        uint32_t freq = h.Freq(s);
        hi += freq;
        if (hi > count) {
            intervalHigh = hi;
            intervalLow = hi - freq;
            h.SetFreq(s, freq + 4);
            h.SetTotalFreq(ctx, h.TotalFreq(ctx) + 4);
            lastState = s;
            if (freq + 4 > h.Freq(s - kStateSize)) {
                h.SwapStates(s, s - kStateSize);
                lastState = s - kStateSize;
                if (h.Freq(lastState) > kMaxFreq) HalveFrequencies(ctx);
            }
            return true;
        }
    }

    // Escape: none of this context's symbols.
    highBitFlag = symbolHighFlag[h.Symbol(lastState)];
    intervalLow = hi;
    intervalHigh = total;
    s = h.States(ctx);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) symbolMask[h.Symbol(s)] = maskStamp;
    maskedCount = n;
    lastState = 0;
    return true;
}

bool PpmdModel::DecodeAfterEscape(uint32_t ctx) {
    Heap h{alloc.Bytes()};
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

    // Collect the diff states not masked by the contexts already tried.
    // Whether a state is masked follows no pattern the processor could
    // predict, so the loop takes no branch on it: every state is written to
    // the next slot, and the slot only advances (and the frequency only
    // counts) for an unmasked one. Four states go in one step while at least
    // four more unmasked ones are wanted; the search stops at the diff-th
    // unmasked state, so at most diff slots are ever written.
    uint32_t found[256];
    uint32_t foundCount = 0;
    uint32_t hi = 0;
    uint32_t s = h.States(ctx);
    {
        const uint8_t* p = h.b + s;
        const uint8_t* end = p + n * kStateSize;
        const uint8_t stamp = maskStamp;
        const uint8_t* mask = symbolMask;
        while (end - p >= static_cast<ptrdiff_t>(4 * kStateSize) && diff - foundCount >= 4) {
            uint32_t k0 = mask[p[0]] != stamp ? 1u : 0u;
            uint32_t k1 = mask[p[kStateSize]] != stamp ? 1u : 0u;
            uint32_t k2 = mask[p[2 * kStateSize]] != stamp ? 1u : 0u;
            uint32_t k3 = mask[p[3 * kStateSize]] != stamp ? 1u : 0u;
            hi += (p[1] & (0u - k0)) + (p[kStateSize + 1] & (0u - k1)) +
                  (p[2 * kStateSize + 1] & (0u - k2)) + (p[3 * kStateSize + 1] & (0u - k3));
            found[foundCount] = s;
            foundCount += k0;
            found[foundCount] = s + kStateSize;
            foundCount += k1;
            found[foundCount] = s + 2 * kStateSize;
            foundCount += k2;
            found[foundCount] = s + 3 * kStateSize;
            foundCount += k3;
            p += 4 * kStateSize;
            s += 4 * kStateSize;
        }
        for (; p != end && foundCount < diff; p += kStateSize, s += kStateSize) {
            uint32_t keep = mask[p[0]] != stamp ? 1u : 0u;
            found[foundCount] = s;
            hi += p[1] & (0u - keep);
            foundCount += keep;
        }
    }
    if (foundCount != diff) return false;

    uint32_t total = esc + hi;
    uint32_t count = CountFor(total);
    if (count >= total) return false;

    if (count < hi) {
        uint32_t sum = 0, k = 0;
        for (;;) {
            sum += h.Freq(found[k]);
            if (sum > count) break;
            ++k;
        }
        s = found[k];
        intervalHigh = sum;
        intervalLow = sum - h.Freq(s);
        if (see->escShift < kPeriodBits && --see->escCountdown == 0) {
            see->escSum = static_cast<uint16_t>(see->escSum * 2);
            see->escCountdown = static_cast<uint8_t>(3 << see->escShift);
            ++see->escShift;
        }
        lastState = s;
        h.SetFreq(s, h.Freq(s) + 4);
        h.SetTotalFreq(ctx, h.TotalFreq(ctx) + 4);
        if (h.Freq(s) > kMaxFreq) HalveFrequencies(ctx);
        ++maskStamp;
        runCount = runReset;
    } else {
        intervalLow = hi;
        intervalHigh = total;
        for (uint32_t i = 0; i < foundCount; ++i) symbolMask[h.Symbol(found[i])] = maskStamp;
        see->escSum = static_cast<uint16_t>(see->escSum + total);
        maskedCount = n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Frequency scaling

void PpmdModel::HalveFrequencies(uint32_t ctx) {
    Heap h{alloc.Bytes()};
    uint32_t oldCount = h.StateCount(ctx);
    uint32_t first = h.States(ctx);

    // Bring the last symbol to the front.
    for (uint32_t s = lastState; s != first; s -= kStateSize) h.SwapStates(s, s - kStateSize);
    h.SetFreq(first, h.Freq(first) + 4);
    h.SetTotalFreq(ctx, h.TotalFreq(ctx) + 4);

    int32_t esc = static_cast<int32_t>(h.TotalFreq(ctx)) - h.Freq(first);
    uint32_t adder = orderDrop != 0 ? 1 : 0;
    uint32_t total = (h.Freq(first) + adder) >> 1;
    h.SetFreq(first, total);

    uint32_t s = first;
    for (uint32_t i = 1; i < oldCount; ++i) {
        s += kStateSize;
        esc -= h.Freq(s);
        uint32_t freq = (h.Freq(s) + adder) >> 1;
        h.SetFreq(s, freq);
        total += freq;
        if (freq > h.Freq(s - kStateSize)) {
            // Insertion: keep the array in non-increasing order.
            uint8_t moving[kStateSize];
            memcpy(moving, h.b + s, kStateSize);
            uint32_t p = s;
            do {
                memcpy(h.b + p, h.b + p - kStateSize, kStateSize);
                p -= kStateSize;
            } while (p != first && freq > h.Freq(p - kStateSize));
            memcpy(h.b + p, moving, kStateSize);
        }
    }
    h.SetTotalFreq(ctx, total);

    uint32_t last = first + (oldCount - 1) * kStateSize;
    uint32_t count = oldCount;
    if (h.Freq(last) == 0) {
        uint32_t zeros = 0;
        while (count > 1 && h.Freq(last) == 0) {
            ++zeros;
            --count;
            last -= kStateSize;
        }
        esc += static_cast<int32_t>(zeros);
        h.SetStateCount(ctx, count);
        if (count == 1) {
            uint8_t symbol = h.Symbol(first);
            uint32_t freq = h.Freq(first);
            uint32_t child = h.Child(first);
            do {
                freq -= freq >> 1;
                esc >>= 1;
            } while (esc > 1);
            alloc.FreeUnits(first, (oldCount + 1) >> 1);
            lastState = Heap::OnlyState(ctx);
            h.SetState(lastState, symbol, static_cast<uint8_t>(freq), child);
            return;
        }
    }
    h.SetTotalFreq(ctx, h.TotalFreq(ctx) + static_cast<uint32_t>(esc - (esc >> 1)));
    uint32_t oldUnits = (oldCount + 1) >> 1, newUnits = (count + 1) >> 1;
    if (oldUnits != newUnits) h.SetStates(ctx, alloc.ShrinkBlock(first, oldUnits, newUnits));
    lastState = h.States(ctx);
}

// ---------------------------------------------------------------------------
// Model growth

// Finds the state with the given symbol in a context with several states;
// 0 when the context does not hold it (only a damaged model).
static uint32_t FindState(const Heap& h, uint32_t ctx, uint8_t symbol) {
    uint32_t s = h.States(ctx);
    uint32_t n = h.StateCount(ctx);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize)
        if (h.Symbol(s) == symbol) return s;
    return 0;
}

uint32_t PpmdModel::BuildChildren(bool skip, uint32_t q) {
    Heap h{alloc.Bytes()};
    uint32_t up = h.Child(lastState);
    uint32_t x = currentContext;
    uint8_t symbol = h.Symbol(lastState);
    uint32_t list[kMaxChain];
    uint32_t listCount = 0;
    if (up > alloc.textPos) return 0;

    bool walk = true;
    if (!skip) {
        list[listCount++] = lastState;
        if (h.Parent(x) == 0) walk = false;
    }
    if (walk) {
        uint32_t s = 0;
        bool haveState = false;
        if (q != 0) {
            s = q;
            x = h.Parent(x);
            if (!IsContext(x)) return 0;
            haveState = true;
        }
        for (;;) {
            if (!haveState) {
                x = h.Parent(x);
                if (!IsContext(x)) return 0;
                uint32_t n = h.StateCount(x);
                if (n == 1) {
                    s = Heap::OnlyState(x);
                } else {
                    if (!StatesFit(h.States(x), n)) return 0;
                    s = FindState(h, x, symbol);
                    if (s == 0) return 0;
                }
            }
            haveState = false;
            if (h.Child(s) != up) {
                x = h.Child(s);
                break;
            }
            if (listCount == kMaxChain) return 0;
            list[listCount++] = s;
            if (h.Parent(x) == 0) break;
        }
    }
    if (listCount == 0) return x;

    uint8_t newSymbol = h.b[up];
    uint32_t newChild = up + 1;
    uint32_t newFreq;
    if (x > alloc.heapEnd) return 0;
    if (h.StateCount(x) == 1) {
        newFreq = h.Freq(Heap::OnlyState(x));
    } else {
        if (x <= alloc.textPos || !StatesFit(h.States(x), h.StateCount(x))) return 0;
        uint32_t s = FindState(h, x, newSymbol);
        if (s == 0) return 0;
        uint32_t cf = h.Freq(s) - 1u;
        uint32_t s0 = h.TotalFreq(x) - h.StateCount(x) - cf;
        if (2 * cf <= s0) {
            newFreq = 1 + (5 * cf > s0 ? 1 : 0);
        } else {
            // s0 is 0 only in a damaged model; the division must not trap.
            uint32_t divisor = 2 * s0;
            if (divisor == 0) return 0;
            newFreq = 1 + (2 * cf + 3 * s0 - 1) / divisor;
        }
    }

    while (listCount > 0) {
        uint32_t c = alloc.TakeContextUnit();
        if (c == 0) return 0;
        h.SetStateCount(c, 1);
        h.SetState(Heap::OnlyState(c), newSymbol, static_cast<uint8_t>(newFreq), newChild);
        h.SetParent(c, x);
        h.SetChild(list[--listCount], c);
        x = c;
    }
    return x;
}

void PpmdModel::GrowModel() {
    Heap h{alloc.Bytes()};
    uint32_t f = lastState;
    uint8_t fsSymbol = h.Symbol(f);
    uint32_t fsFreq = h.Freq(f);
    uint32_t fsChild = h.Child(f);
    uint32_t q = 0;

    uint32_t parent = h.Parent(currentContext);
    if (fsFreq < kMaxFreq / 4 && parent != 0) {
        if (!IsContext(parent)) goto reset;
        uint32_t n = h.StateCount(parent);
        if (n != 1) {
            if (!StatesFit(h.States(parent), n)) goto reset;
            q = FindState(h, parent, fsSymbol);
            if (q == 0) goto reset;
            if (q != h.States(parent) && h.Freq(q) >= h.Freq(q - kStateSize)) {
                h.SwapStates(q, q - kStateSize);
                q -= kStateSize;
            }
            if (h.Freq(q) < kMaxFreq - 9) {
                h.SetFreq(q, h.Freq(q) + 2);
                h.SetTotalFreq(parent, h.TotalFreq(parent) + 2);
            }
        } else {
            q = Heap::OnlyState(parent);
            if (h.Freq(q) < 32) h.SetFreq(q, h.Freq(q) + 1);
        }
    }

    if (orderDrop == 0) {
        uint32_t child = BuildChildren(true, q);
        h.SetChild(f, child);
        currentContext = topContext = child;
        if (child == 0) goto reset;
        return;
    }

    {
        alloc.AppendText(fsSymbol);
        uint32_t succ = alloc.textPos;
        if (alloc.textPos >= alloc.textLimit) goto reset;

        if (fsChild != 0) {
            if (fsChild <= alloc.textPos) {
                fsChild = BuildChildren(false, q);
                if (fsChild == 0) goto reset;
            }
            if (--orderDrop == 0) {
                succ = fsChild;
                if (topContext != currentContext) --alloc.textPos;
            }
        } else {
            h.SetChild(f, succ);
            fsChild = currentContext;
        }

        uint32_t n = h.StateCount(currentContext);
        uint32_t s0 = h.TotalFreq(currentContext) - n - (fsFreq - 1);
        uint32_t steps = 0;
        for (uint32_t pc = topContext; pc != currentContext; pc = h.Parent(pc)) {
            if (!IsContext(pc) || ++steps > kMaxChain) goto reset;
            uint32_t k = h.StateCount(pc);
            if (k != 1) {
                if (k > 255 || !StatesFit(h.States(pc), k)) goto reset;
                if ((k & 1) == 0) {
                    uint32_t grown = alloc.GrowBlock(h.States(pc), k >> 1);
                    if (grown == 0) goto reset;
                    h.SetStates(pc, grown);
                }
                uint32_t tf = h.TotalFreq(pc);
                tf += (2 * k < n ? 1 : 0) + 2 * ((4 * k <= n ? 1 : 0) & (tf <= 8 * k ? 1 : 0));
                h.SetTotalFreq(pc, tf);
            } else {
                uint32_t states = alloc.TakeUnits(1);
                if (states == 0) goto reset;
                uint32_t only = Heap::OnlyState(pc);
                uint32_t freq = h.Freq(only);
                h.SetState(states, h.Symbol(only), static_cast<uint8_t>(freq), h.Child(only));
                h.SetStates(pc, states);
                freq = freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4;
                h.SetFreq(states, freq);
                h.SetTotalFreq(pc, freq + escapeInit + (n > 3 ? 1 : 0));
            }
            uint32_t tf = h.TotalFreq(pc);
            uint32_t cf = 2 * fsFreq * (tf + 6);
            uint32_t sf = s0 + tf;
            uint32_t newFreq;
            if (cf < 6 * sf) {
                newFreq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
                h.SetTotalFreq(pc, tf + 3);
            } else {
                newFreq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) +
                          (cf >= 15 * sf ? 1 : 0);
                h.SetTotalFreq(pc, tf + newFreq);
            }
            h.SetState(h.States(pc) + k * kStateSize, fsSymbol, static_cast<uint8_t>(newFreq), succ);
            h.SetStateCount(pc, k + 1);
        }
        topContext = currentContext = fsChild;
        return;
    }

reset:
    ResetModel();
    maskStamp = 0;
}
