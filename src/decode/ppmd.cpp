// Text block decoding: the block header and the range decoder around the
// context model (ppmd_model.h, ppmd_model.cpp), which the encoder shares.
//
// How a text block is coded
// -------------------------
// The data is a sequence of byte symbols, each coded with the statistics of
// the contexts that precede it: the last k bytes for k = maxOrder down to 0.
// The model keeps a tree of contexts in its heap (ppmd_alloc.h): each context
// has the states (symbol, frequency, child context) of the symbols seen
// after it, and a link to its parent, the context one byte shorter. The root
// (order 0) holds all 256 symbols, so every symbol can always be coded.
//
// The model state between symbols:
//   currentContext  where the next symbol is coded first; after a symbol it
//                   is the child (one order longer) of that symbol's state
//   topContext      the longest context of the current position
//   orderDrop       how many orders currentContext lies below maxOrder
//   lastState       the state of the previous symbol (0 after an escape)
//   symbolKeep, maskedSymbols
//                   the symbols already excluded for the current symbol:
//                   a masked symbol's entry is 0, any other 0xFF; the list
//                   of masked symbols undoes the masking once the symbol is
//                   found, without touching the other entries
//   rootFreq        the order-0 context's frequencies by symbol and their
//                   sum, so that a symbol coded there after escapes needs
//                   no pass over all 256 states to find the unmasked total
//   binaryProb      probabilities for contexts with one state, by the state's
//                   frequency and its neighbourhood (parent size, previous
//                   hit, symbol classes, run of hits)
//   seeTable        secondary escape estimation: adaptive escape counts for
//                   contexts reached after an escape
//
// Coding one symbol (PpmdContextModel::CodeSymbol):
//   1. In currentContext: a one-state context codes "that symbol or escape"
//      with binaryProb on a total of 2^14; a larger context codes the
//      symbol's frequency interval on its totalFreq, the part above the sum
//      of the frequencies being the escape.
//   2. After an escape, the symbols of that context are masked and the
//      coder moves to the parent, skipping parents that hold no other
//      symbol; there the unmasked symbols and an escape count from seeTable
//      share the interval. This repeats until the symbol is found.
//   3. The found state's frequency grows (the array stays roughly sorted by
//      frequency, largest first; above 124 all frequencies of the context
//      are halved), and the model grows (GrowModel): the symbol is added to
//      every longer context that was escaped from, and the context for the
//      next position is found or built.
// When the heap cannot hold more, the model starts over from the root
// (ResetModel); the encoder does the same at the same symbol.
//
// The range decoder is carry-less: it keeps low, range and code (the next
// four stream bytes); each decision narrows [low, low + range) to the coded
// interval, and whole bytes are shifted in as soon as the top byte of low is
// settled (or range falls below 2^15, which then is cut to end at the next
// multiple of 2^15). The encoder keeps the same low and range and writes
// the byte that the decoder shifts in.
//
// Besides the model's own consistency checks, every reference taken from the
// heap is checked before it is followed, every search through a state array
// is bounded by the array, and the range decoder refuses empty intervals, so
// damaged input can make decoding fail but never reach outside the heap.
#include "decode/ppmd.h"

namespace {

// A header byte; a negative value (no more input) counts as 0.
uint32_t HeaderByte(PpmdByteSource& in) {
    int32_t value = in.GetByte();
    return value < 0 ? 0u : static_cast<uint32_t>(value & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// Range decoder

void PpmdRangeDecoder::Start(PpmdByteSource& in) {
    input = &in;
    low = 0;
    code = 0;
    range = 0xFFFFFFFFu;
    broken = false;
    for (int i = 0; i < ppmd_coder::kFlushBytes; ++i) code = (code << 8) | NextByte();
}

void PpmdRangeDecoder::NormaliseSlow() {
    using ppmd_coder::kBottom;
    using ppmd_coder::kTop;
    for (;;) {
        if (range == 0) {
            // An empty interval would keep the loop shifting forever.
            broken = true;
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
// Block start

void PpmdModel::ReleaseHeap() {
    model.alloc.ReleaseHeap();
    model.Forget();
}

bool PpmdModel::StartBlock(PpmdByteSource& in, int32_t& ppmEscape) {
    using namespace ppmd_block;
    coder.input = &in;
    uint32_t flags = HeaderByte(in);
    uint32_t heapMiB = 0;
    if (flags & kNewModel) {
        heapMiB = HeaderByte(in) + 1;
    } else if (!model.alloc.HasHeap()) {
        return false;
    }
    if (flags & kEscapeFollows) ppmEscape = static_cast<int32_t>(HeaderByte(in));

    coder.Start(in);

    if (flags & kNewModel) {
        uint32_t order = OrderFromCode(flags);
        // Forget the old model first: if the heap cannot be had the run
        // ends, and nothing may point into a released heap meanwhile.
        model.Forget();
        if (order < kMinOrder)
            return false;  // no model; the heap stays for the next one
        model.alloc.ReserveHeap(heapMiB);
        model.InitModel(order);
    }
    return model.HasModel();
}
