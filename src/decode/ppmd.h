// Context model for text blocks: prediction by partial matching (variant H:
// information inheritance, secondary escape estimation, binary contexts)
// driven by a carry-less range decoder. All model records live in the heap
// of PpmdAllocator and are addressed by 32-bit positions.
#pragma once
#include <cstdint>
#include "decode/ppmd_alloc.h"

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

class PpmdModel {
public:
    PpmdModel();
    ~PpmdModel();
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
    int32_t DecodeByte();

    // Frees the heap; the next block must build a new model.
    void ReleaseHeap();

    // For tests: the model's order and heap size in MiB (0 = none).
    uint32_t MaxOrder() const { return maxOrder; }
    uint32_t HeapMiB() const { return alloc.HeapSize() >> 20; }

private:
    struct See {
        uint16_t escSum;
        uint8_t escShift;
        uint8_t escCountdown;
    };

    // Range decoder.
    uint32_t NextByte();
    uint32_t CountFor(uint32_t total);
    uint32_t CountForShift14();
    void Consume();
    void Normalise();

    void InitModel(uint32_t order);
    void ResetModel();
    bool DecodeBinary(uint32_t ctx);
    bool DecodeInContext(uint32_t ctx);
    bool DecodeAfterEscape(uint32_t ctx);
    void GrowModel();
    uint32_t BuildChildren(bool skip, uint32_t q);
    void HalveFrequencies(uint32_t ctx);

    bool IsContext(uint32_t ref) const;
    bool StatesFit(uint32_t states, uint32_t count) const;

    PpmdByteSource* input;
    uint32_t low, code, range;
    uint32_t intervalLow, intervalHigh, intervalTotal;
    bool coderBroken;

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
    uint8_t symbolMask[256];
    uint8_t diffToSeeRow[256];
    uint8_t countToBinColumn[256];
    uint8_t symbolHighFlag[256];
    uint8_t maskStamp;
    uint8_t lastHit;
    uint8_t highBitFlag;
    uint16_t binaryProb[128][64];

    PpmdAllocator alloc;
};
