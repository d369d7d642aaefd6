// Decoder of text blocks: the context model of decode/ppmd_model.h
// (prediction by partial matching with information inheritance, secondary
// escape estimation and binary contexts) driven by a carry-less range
// decoder. All model records live in the heap of PpmdAllocator and are
// addressed by 32-bit positions.
#pragma once
#include <cstdint>
#include "decode/ppmd_model.h"

// Where the text model takes its packed bytes from: the LZ decoder's input at
// its current byte position.
class PpmdByteSource {
public:
    // The next packed byte 0..255. Past the end of the data any value may be
    // returned (a negative one counts as 0); the caller ends the item at its
    // next input check.
    virtual int32_t GetByte() = 0;

protected:
    ~PpmdByteSource() = default;
};

// The range decoder, in the form the model's coding step expects (see
// PpmdContextModel): it narrows low and range exactly as the encoder did.
// The count of a decision, (code - low) / range after range was divided by
// the total, is never computed: count < high holds exactly when
// code - low < high * range, so each decision costs a multiplication instead
// of a division (the product is taken in 64 bits, so it is exact for any
// high a damaged model may give).
class PpmdRangeDecoder {
public:
    static const bool kDecodes = true;

    PpmdRangeDecoder()
        : input(nullptr), low(0), code(0), range(0), intervalLow(0), intervalHigh(0),
          broken(false) {}

    // Starts on the byte source: reads the four bytes of the code register.
    void Start(PpmdByteSource& in);

    void ScaleTo(uint32_t total) {
        range /= total;
        // The total exceeds the coder's precision: no valid count exists.
        if (range == 0) broken = true;
    }
    void ScaleToBinary() {
        range >>= ppmd_coder::kBinShift;
        if (range == 0) broken = true;
    }
    bool Broken() const { return broken; }
    bool CountFits(uint32_t total) const { return Below(total); }
    bool Picks(uint32_t high, uint8_t) const { return Below(high); }
    // The count of the current decision itself, for a search among many
    // intervals at once (after ScaleTo and CountFits, so range is not 0).
    uint32_t Count() const { return (code - low) / range; }
    void Consume() {
        low += range * intervalLow;
        range *= intervalHigh - intervalLow;
    }
    // Moves whole bytes in while the top byte of low is settled or range
    // is too small; most symbols need none.
    void Normalise() {
        if ((low ^ (low + range)) >= ppmd_coder::kTop && range >= ppmd_coder::kBottom) return;
        NormaliseSlow();
    }

    PpmdByteSource* input;
    uint32_t low, code, range;
    uint32_t intervalLow, intervalHigh;
    bool broken;

private:
    // count < high, for the count of the current decision.
    bool Below(uint32_t high) const {
        return code - low < static_cast<uint64_t>(high) * range;
    }
    void NormaliseSlow();
    uint32_t NextByte() {
        int32_t value = input->GetByte();
        return value < 0 ? 0u : static_cast<uint32_t>(value & 0xFF);
    }
};

class PpmdModel {
public:
    PpmdModel() {}
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // Reads a text block header from in (flags byte, optional heap size byte,
    // optional escape byte stored into ppmEscape), starts the range decoder
    // and builds a new model when the header asks for one. The model keeps
    // `in` for the following DecodeByte calls. False when the header asks
    // for order 1 or continues a model that does not exist. A heap that
    // cannot be had is the memory error.
    bool StartBlock(PpmdByteSource& in, int32_t& ppmEscape);

    // The next symbol 0..255, or -1 for damaged data.
    int32_t DecodeByte() {
        if (coder.broken || coder.input == nullptr) return -1;
        return model.CodeSymbol(coder);
    }

    // Frees the heap; the next block must build a new model.
    void ReleaseHeap();

    // For tests: the model's order and heap size in MiB (0 = none).
    uint32_t MaxOrder() const { return model.MaxOrder(); }
    uint32_t HeapMiB() const { return model.alloc.HeapSize() >> 20; }

private:
    PpmdRangeDecoder coder;
    PpmdContextModel model;
};
