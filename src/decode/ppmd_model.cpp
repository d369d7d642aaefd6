// The text model's construction, resets, rescaling and growth: the parts of
// the model that do not depend on the direction of coding (the per-symbol
// step is in ppmd_model.h).
//
// Records in the heap (little-endian, no padding):
//   context, 12 bytes: stateCount u16, totalFreq u16, states u32, parent u32;
//     with one state the six bytes from offset 2 hold that state instead.
//   state, 6 bytes: symbol u8, freq u8, child u32.
// A child at or below textPos points into the raw text area: its context has
// not been built yet.
#include "decode/ppmd_model.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Frequency limits of a symbol counted again in the parent context (the
// model's own constants, kStateSize, kMaxFreq and the others, are in scope
// in its member functions).
const uint32_t kMaxParentFreq = PpmdContextModel::kMaxFreq - 9;
const uint32_t kMaxBinaryParentFreq = 32;

const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

PpmdContextModel::PpmdContextModel()
    : currentContext(0), topContext(0), lastState(0), maskedCount(0),
      escapeInit(0), orderDrop(0), maxOrder(0), runCount(0), runReset(0), restarts(0),
      maskedSymbolCount(0), rootContext(0), rootFreqSum(0), lastHit(0), highBitFlag(0) {
    memset(seeTable, 0, sizeof(seeTable));
    memset(&seeDummy, 0, sizeof(seeDummy));
    memset(rootFreq, 0, sizeof(rootFreq));
    memset(rootIndex, 0, sizeof(rootIndex));
    memset(symbolKeep, 0xFF, sizeof(symbolKeep));
    memset(maskedSymbols, 0, sizeof(maskedSymbols));
    memset(diffToSeeRow, 0, sizeof(diffToSeeRow));
    memset(countToBinColumn, 0, sizeof(countToBinColumn));
    memset(symbolHighFlag, 0, sizeof(symbolHighFlag));
    memset(binaryProb, 0, sizeof(binaryProb));
}

void PpmdContextModel::InitModel(uint32_t order) {
    restarts = 0;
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

void PpmdContextModel::ResetModel() {
    memset(symbolKeep, 0xFF, sizeof(symbolKeep));
    maskedSymbolCount = 0;
    alloc.InitHeap();
    PpmdHeap h{alloc.Bytes()};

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
    rootContext = root;
    memset(rootFreq, 1, sizeof(rootFreq));
    rootFreqSum = 256;
    for (uint32_t i = 0; i < 256; ++i) rootIndex[i] = static_cast<uint8_t>(i);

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
// Frequency scaling

void PpmdContextModel::HalveFrequencies(uint32_t ctx) {
    PpmdHeap h{alloc.Bytes()};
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
            lastState = PpmdHeap::OnlyState(ctx);
            h.SetState(lastState, symbol, static_cast<uint8_t>(freq), child);
            if (ctx == rootContext) RebuildRootFreq();
            return;
        }
    }
    h.SetTotalFreq(ctx, h.TotalFreq(ctx) + static_cast<uint32_t>(esc - (esc >> 1)));
    uint32_t oldUnits = (oldCount + 1) >> 1, newUnits = (count + 1) >> 1;
    if (oldUnits != newUnits) h.SetStates(ctx, alloc.ShrinkBlock(first, oldUnits, newUnits));
    lastState = h.States(ctx);
    if (ctx == rootContext) RebuildRootFreq();
}

// rootFreq after the root's frequencies changed all at once. Only a root of
// 256 states uses it (a sound model's root always has them all).
void PpmdContextModel::RebuildRootFreq() {
    PpmdHeap h{alloc.Bytes()};
    memset(rootFreq, 0, sizeof(rootFreq));
    rootFreqSum = 0;
    uint32_t n = h.StateCount(rootContext);
    if (n == 1 || !StatesFit(h.States(rootContext), n)) return;
    uint32_t s = h.States(rootContext);
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) {
        rootFreq[h.Symbol(s)] = h.Freq(s);
        rootIndex[h.Symbol(s)] = static_cast<uint8_t>(i);
        rootFreqSum += h.Freq(s);
    }
}

// For debug builds: rootFreq agrees with the root's states.
bool PpmdContextModel::RootFreqMatches() const {
    PpmdHeap h{alloc.Bytes()};
    uint32_t n = h.StateCount(rootContext);
    if (n != 256 || !StatesFit(h.States(rootContext), n)) return false;
    uint32_t s = h.States(rootContext), sum = 0;
    for (uint32_t i = 0; i < n; ++i, s += kStateSize) {
        if (rootFreq[h.Symbol(s)] != h.Freq(s)) return false;
        sum += h.Freq(s);
    }
    return sum == rootFreqSum;
}

// ---------------------------------------------------------------------------
// Model growth

uint32_t PpmdContextModel::FindState(uint32_t ctx, uint8_t symbol) const {
    PpmdHeap h{alloc.Bytes()};
    uint32_t s = h.States(ctx);
    uint32_t n = h.StateCount(ctx);
    if (ctx == rootContext) {
        uint32_t at = s + rootIndex[symbol] * kStateSize;
        if (rootIndex[symbol] < n && h.Symbol(at) == symbol) return at;
    }
    // Several states per step, their matches gathered in a bit mask: arrays
    // are kept roughly sorted by frequency, so the symbol is mostly in the
    // first group and the loop's end is rarely mispredicted, where one state
    // per step ended it at a different place each time. The last group may
    // read past the array (the heap has slack after its end for that);
    // matches there are dropped.
    const uint8_t* p = h.b + s;
#if defined(__SSE2__)
    // Eight states (48 bytes) per step; a match's bit in the 48-bit mask is
    // six times its state's place.
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
    const uint64_t kSymbolBytes = 0x041041041041ull;  // bits 0, 6, ..., 42
    for (uint32_t i = 0; i < n; i += 8, p += 8 * kStateSize) {
        uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
        uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), wanted)));
        uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), wanted)));
        uint32_t rest = n - i < 8 ? n - i : 8;
        uint64_t valid = (1ull << (6 * rest)) - 1;
        uint64_t found = (m0 | (m1 << 16) | (m2 << 32)) & kSymbolBytes & valid;
        if (found != 0)
            return s + (i + static_cast<uint32_t>(__builtin_ctzll(found)) / 6) * kStateSize;
    }
#else
    for (uint32_t i = 0; i < n; i += 4, p += 4 * kStateSize) {
        uint32_t rest = n - i;
        uint32_t valid = rest >= 4 ? 0xFu : (1u << rest) - 1;
        uint32_t found = (p[0] == symbol ? 1u : 0u) | (p[kStateSize] == symbol ? 2u : 0u) |
                         (p[2 * kStateSize] == symbol ? 4u : 0u) |
                         (p[3 * kStateSize] == symbol ? 8u : 0u);
        found &= valid;
        if (found != 0) return s + (i + static_cast<uint32_t>(__builtin_ctz(found))) * kStateSize;
    }
#endif
    return 0;
}

uint32_t PpmdContextModel::BuildChildren(bool skip, uint32_t q) {
    PpmdHeap h{alloc.Bytes()};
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
                    s = PpmdHeap::OnlyState(x);
                } else {
                    if (!StatesFit(h.States(x), n)) return 0;
                    s = FindState(x, symbol);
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
        newFreq = h.Freq(PpmdHeap::OnlyState(x));
    } else {
        if (x <= alloc.textPos || !StatesFit(h.States(x), h.StateCount(x))) return 0;
        uint32_t s = FindState(x, newSymbol);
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
        h.SetState(PpmdHeap::OnlyState(c), newSymbol, static_cast<uint8_t>(newFreq), newChild);
        h.SetParent(c, x);
        h.SetChild(list[--listCount], c);
        x = c;
    }
    return x;
}

// Updates the model after a symbol was coded in currentContext (state f):
//  - the symbol is also counted in the parent context (q), since the parent
//    will see it too whenever this context is unknown;
//  - at the longest order the next context is the symbol's child, built if
//    needed, and nothing else changes;
//  - below it, the symbol's byte is appended to the text area (contexts are
//    created lazily, see BuildChildren), and the symbol is added as a new
//    state to every longer context from topContext down that escaped; its
//    first frequency is estimated from how likely the symbol was where it
//    was found relative to those contexts' totals, and each context's total
//    grows by the escape estimate that its new symbol count implies.
// The next current context is the found symbol's child. When the heap runs
// out at any point the model starts over.
void PpmdContextModel::GrowModel() {
    PpmdHeap h{alloc.Bytes()};
    uint32_t f = lastState;
    uint8_t fsSymbol = h.Symbol(f);
    uint32_t fsFreq = h.Freq(f);
    uint32_t fsChild = h.Child(f);
    uint32_t q = 0;

    // A rare symbol in this context: count it in the parent as well (not
    // for frequent ones, whose parent statistics are already dominated by
    // them).
    uint32_t parent = h.Parent(currentContext);
    if (fsFreq < kMaxFreq / 4 && parent != 0) {
        if (!IsContext(parent)) goto reset;
        uint32_t n = h.StateCount(parent);
        if (n != 1) {
            if (!StatesFit(h.States(parent), n)) goto reset;
            q = FindState(parent, fsSymbol);
            if (q == 0) goto reset;
            if (q != h.States(parent) && h.Freq(q) >= h.Freq(q - kStateSize)) {
                MoveStateUp(parent, q);
                q -= kStateSize;
            }
            if (h.Freq(q) < kMaxParentFreq) {
                h.SetFreq(q, h.Freq(q) + 2);
                AddRootFreq(parent, fsSymbol, 2);
                h.SetTotalFreq(parent, h.TotalFreq(parent) + 2);
            }
        } else {
            q = PpmdHeap::OnlyState(parent);
            if (h.Freq(q) < kMaxBinaryParentFreq) h.SetFreq(q, h.Freq(q) + 1);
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
        // succ is what the new states' child will be: the text position after
        // this symbol (their context is built when it is next needed), or
        // the real context once the longest order is reached.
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
                // A one-state context gets a state array of its own.
                uint32_t states = alloc.TakeUnits(1);
                if (states == 0) goto reset;
                uint32_t only = PpmdHeap::OnlyState(pc);
                uint32_t freq = h.Freq(only);
                h.SetState(states, h.Symbol(only), static_cast<uint8_t>(freq), h.Child(only));
                h.SetStates(pc, states);
                freq = freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4;
                h.SetFreq(states, freq);
                h.SetTotalFreq(pc, freq + escapeInit + (n > 3 ? 1 : 0));
            }
            // The new symbol's frequency: its share fsFreq / (s0 + fsFreq)
            // where it was found, scaled to this context's total.
            uint32_t tf = h.TotalFreq(pc);
            uint32_t cf = 2 * fsFreq * (tf + 6);
            uint32_t sf = s0 + tf;
            // Both estimates are computed and one is chosen by a mask: which
            // applies follows no pattern a branch could predict.
            uint32_t rare = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            uint32_t common = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) +
                              (cf >= 15 * sf ? 1 : 0);
            uint32_t isRare = 0u - (cf < 6 * sf ? 1u : 0u);
            uint32_t newFreq = common ^ ((rare ^ common) & isRare);
            h.SetTotalFreq(pc, tf + (common ^ ((3 ^ common) & isRare)));
            h.SetState(h.States(pc) + k * kStateSize, fsSymbol, static_cast<uint8_t>(newFreq), succ);
            h.SetStateCount(pc, k + 1);
        }
        topContext = currentContext = fsChild;
        return;
    }

reset:
    ++restarts;
    ResetModel();
}
