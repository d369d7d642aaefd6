// Text block decoding: the block header and the range decoder. The model
// itself (ppmd_model.h, ppmd_model.cpp) is shared with the encoder.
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

void PpmdRangeDecoder::Normalise() {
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
        if (order < kMinOrder) {
            ReleaseHeap();
            return false;
        }
        model.alloc.ReserveHeap(heapMiB);
        model.InitModel(order);
    }
    return model.HasModel();
}
