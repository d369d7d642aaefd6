// Encoder of text blocks: writes the bytes that the LZ decoder's text block
// reader (decode/ppmd.h, called from decode/lz.cpp) consumes. It runs the
// same context model as the decoder (decode/ppmd_model.h) with a range
// encoder that mirrors the range decoder, so both sides take every decision,
// every model update and every model reset at the same symbol.
//
// Use inside a packed stream (the LZ encoder owns the stream):
//     PpmdEncoder text;
//     text.StartItem(solid);                 // at the start of every item
//     ... the LZ writer pads to a whole byte (a text block, like an LZ table
//         header, starts on a byte boundary) ...
//     text.StartBlock(sink, options);        // header, range coder start
//     text.EncodeBytes(data, size);          // data (matches, runs, filter
//                                            // records are optional)
//     text.EndBlock(PpmdEncoder::kNextBlock);
//     ... the next block header (LZ tables or another text block) follows
//         at the very next byte, its first bit in the byte's top bit ...
// or EndBlock(kEndOfData) to end the item's data. In a solid stream the next
// item starts with a block header again: a text block may then continue the
// model (options.newModel = false), as a later text block of the same item
// may.
#pragma once
#include <cstddef>
#include <cstdint>

#include "decode/ppmd_model.h"

// Where the encoder puts its bytes, in stream order.
class PpmdByteSink {
public:
    virtual void PutByte(uint8_t value) = 0;

protected:
    ~PpmdByteSink() = default;
};

// The range encoder, in the form the model's coding step expects (see
// PpmdContextModel): a decision is taken by comparing the symbol to code
// with the state's symbol; low and range change exactly as the decoder's do,
// and a byte goes out whenever the decoder takes one in.
class PpmdRangeEncoder {
public:
    static const bool kDecodes = false;

    PpmdRangeEncoder()
        : sink(nullptr), low(0), range(0), intervalLow(0), intervalHigh(0), symbol(0),
          broken(false) {}

    void Start(PpmdByteSink& out) {
        sink = &out;
        low = 0;
        range = 0xFFFFFFFFu;
        broken = false;
    }
    void ScaleTo(uint32_t total) {
        range /= total;
        // A total beyond the coder's precision: the decoder would refuse the
        // stream, so the encoder stops here too.
        if (range == 0) broken = true;
    }
    void ScaleToBinary() {
        range >>= ppmd_coder::kBinShift;
        if (range == 0) broken = true;
    }
    bool Broken() const { return broken; }
    bool CountFits(uint32_t) const { return true; }
    bool Picks(uint32_t, uint8_t stateSymbol) const { return stateSymbol == symbol; }
    void Consume() {
        low += range * intervalLow;
        range *= intervalHigh - intervalLow;
    }
    void Normalise() {
        using ppmd_coder::kBottom;
        using ppmd_coder::kTop;
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBottom) return;
                range = (0u - low) & (kBottom - 1);
            }
            sink->PutByte(static_cast<uint8_t>(low >> 24));
            range <<= 8;
            low <<= 8;
        }
    }
    // The last bytes: all of low, which the decoder's code register takes in
    // and which lies inside every interval coded so far.
    void Flush() {
        for (int i = 0; i < ppmd_coder::kFlushBytes; ++i) {
            sink->PutByte(static_cast<uint8_t>(low >> 24));
            low <<= 8;
        }
    }

    PpmdByteSink* sink;
    uint32_t low, range;
    uint32_t intervalLow, intervalHigh;
    uint8_t symbol;   // the symbol being coded
    bool broken;
};

// Parameters of one text block.
struct PpmdBlockOptions {
    // Build a new model (with the order and heap below); otherwise the model
    // of the previous text block of the stream goes on.
    bool newModel = true;
    uint32_t order = 6;      // 2..16, then 19, 22, ... 64 (every third)
    uint32_t heapMiB = 16;   // 1..256
    // A new escape symbol 0..255, or -1 to keep the current one. Written into
    // the header only when it differs from the current one.
    int32_t escape = -1;
};

class PpmdEncoder {
public:
    enum BlockEnd {
        kNextBlock,   // a block header follows at the next byte
        kEndOfData,   // the item's data ends
    };

    PpmdEncoder();
    PpmdEncoder(const PpmdEncoder&) = delete;
    PpmdEncoder& operator=(const PpmdEncoder&) = delete;

    // The start of an item. A non-solid item sets the escape symbol back to
    // 2 (as the decoder does) and its first text block must build a new
    // model (the decoder of a non-solid item may not have seen the earlier
    // ones). A solid item keeps the escape symbol and the model.
    void StartItem(bool solid);

    // Writes the text block header to out and starts the range coder. The
    // sink stands at a byte boundary of the packed stream. False (nothing
    // written) when the options cannot be written: an order that has no code,
    // a heap size outside 1..256 MiB, an escape outside 0..255, a model to
    // continue that does not exist, or a block already open.
    bool StartBlock(PpmdByteSink& out, const PpmdBlockOptions& options);

    // Data bytes; the escape symbol goes out as escape, 1. False when the
    // encoder has failed (see Failed).
    bool EncodeByte(uint8_t value);
    bool EncodeBytes(const uint8_t* data, size_t size);
    // A copy of length 32..287 bytes from distance 2..16777217 back in the
    // decoder's window (distance 1 is a run). The data it stands for is not
    // coded, so the model does not learn it.
    bool EncodeMatch(uint32_t length, uint32_t distance);
    // length (4..259) copies of the byte before.
    bool EncodeRun(uint32_t length);
    // A filter record whose first byte has the flag bits (0xF8) of flags;
    // the length code (0x07) is chosen here for the body's size (1..65535).
    bool EncodeFilterRecord(uint8_t flags, const uint8_t* body, uint32_t size);

    // Ends the block with the escape code for `end` and the range coder's
    // last four bytes. The decoder has then consumed exactly the bytes
    // written since StartBlock.
    bool EndBlock(BlockEnd end);

    // The current escape symbol (the decoder's, at the same point).
    int32_t Escape() const { return escape; }
    bool InBlock() const { return inBlock; }
    bool HasModel() const { return model.HasModel(); }
    // Times the model started over because its heap was full, since it was
    // built.
    uint32_t ModelRestarts() const { return model.Restarts(); }
    // True once a symbol could not be coded (a model or coder limit that a
    // sound stream never reaches); the block written so far is then unusable
    // and the caller falls back to another way of coding the data.
    bool Failed() const { return failed; }

    // Frees the model's heap; the next block must build a new model.
    void ReleaseHeap();

private:
    bool EncodeSymbol(uint8_t symbol);
    bool EncodeEscape(uint32_t code);

    PpmdRangeEncoder coder;
    PpmdContextModel model;
    int32_t escape;
    bool inBlock;
    bool failed;
    bool needNewModel;
};
