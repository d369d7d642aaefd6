// Filters on the encoding side: content analysis that picks a standard filter
// for a region, the forward transforms (the decoder runs the inverse, see
// decode/vm_standard.cpp), and the filter records that tell the decoder to.
//
// The planner sees each stretch of an item's input once, before the matcher
// does, transforms the regions it chooses in place and queues one planned
// filter per transformed block. The LZ encoder asks for the next planned
// filter as its parse reaches the block and writes its record.
//
// Standard filters used: x86 call (E8) and call/jump (E8/E9) for executable
// code, the Itanium branch filter for IA-64 code, delta for fixed-size records
// and for bitmaps, and the audio predictor for PCM sound. Their program bytes
// are the ones the decoder recognises (filter machine byte code; the decoder
// runs native routines for them).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/dynarray.h"

enum EncodeFilterType : uint32_t {
    kFilterCall = 0,       // x86 E8
    kFilterCallJump,       // x86 E8 and E9
    kFilterItanium,
    kFilterDelta,          // R0 = channels
    kFilterAudio,          // R0 = channels
    kFilterTypeCount
};

struct PlannedFilter {
    uint64_t start;        // stream position of the block
    uint32_t length;
    uint32_t type;         // EncodeFilterType
    uint32_t channels;     // R0 of delta and audio
};

// The program bytes of a standard filter type.
const uint8_t* FilterProgram(uint32_t type, uint32_t* size);

// Forward transforms over one block (the decoder's filters undo them).
// fileOffset: the block's offset in its item. CallForward returns false and
// leaves the block unchanged when some address cannot be coded.
bool CallForward(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo);
void ItaniumForward(uint8_t* data, uint32_t length, uint32_t fileOffset);
// Delta and audio need scratch room of length bytes.
void DeltaForward(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* scratch);
void AudioForward(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* scratch);

// An item that starts with data is a bitmap (size: the bytes of it at hand).
bool IsBitmap(const uint8_t* data, uint32_t size);
// Where the pixels of an uncompressed bitmap of 24 or 32 bits per pixel
// start in it (*offset) and the bytes per pixel (*channels); false for any
// other item.
bool BitmapPixels(const uint8_t* data, uint32_t size, uint32_t* offset, uint32_t* channels);

// Sizes a stretch of bytes as an LZ coder packs it on its own. The planner
// asks it whether a region codes clearly smaller filtered than as it is.
class PackedSizer {
public:
    virtual ~PackedSizer() = default;
    virtual uint64_t PackedSize(const uint8_t* data, uint32_t size) = 0;
};

class FilterPlanner {
public:
    FilterPlanner();
    ~FilterPlanner();
    FilterPlanner(const FilterPlanner&) = delete;
    FilterPlanner& operator=(const FilterPlanner&) = delete;

    // A new stream: no filters defined; enabled = analyse at all; force = the
    // test mode that filters everything, cycling through the types. sizer:
    // when given, delta and audio regions are filtered piece by piece only
    // where a trial finds that it pays (every filtered byte costs decoding
    // time); without it they are filtered whole. With a sizer, the data
    // after a program's code is searched for tables of fixed-size records,
    // which the delta filter packs better; thorough: by trials at every
    // record size (slower), else by a quick test of the bytes.
    void Reset(bool enabled, bool force, PackedSizer* sizer = nullptr, bool thorough = false);

    // Analyses size bytes of an item (its offset in the item is itemOffset,
    // its stream position streamPos), transforms the regions chosen in place
    // and queues their filters. final: the item ends with this stretch.
    void Plan(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset, bool final);

    // The first queued filter, if any.
    bool Next(PlannedFilter& filter) const;
    // Where the first queued filter's block starts (UINT64_MAX: none queued).
    uint64_t NextStart() const { return queueHead < queueCount ? queue[queueHead].start : UINT64_MAX; }
    void Pop();

    // Appends the filter record for filter (its block starts offset bytes
    // after the position where the record stands) to records: the first byte,
    // the length bytes and the body, as the decoder reads them after symbol
    // 257. Returns the number of bytes appended. Keeps the filter numbering.
    uint32_t WriteRecord(const PlannedFilter& filter, uint32_t offset, DynArray& records);

private:
    enum Mode { kNone, kExecutableX86, kExecutableItanium, kFrames, kAudio };

    void Queue(uint64_t start, uint32_t length, uint32_t type, uint32_t channels);
    void Detect(const uint8_t* data, uint32_t size);
    void CodeSections(const uint8_t* data, uint32_t size, uint32_t pe);
    void PlanForced(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset);
    void PlanJudged(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset,
                    uint32_t type);
    void PlanRecords(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset);
    uint32_t RecordSizeByTrial(const uint8_t* piece, uint32_t length);
    bool FilterPays(const uint8_t* piece, uint32_t length, uint32_t type);
    void Apply(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset,
               uint32_t type, uint32_t channels, uint32_t blockSize);

    bool enabled;
    bool force;
    PackedSizer* sizer;
    bool thorough;
    uint8_t* trial;         // a piece transformed for the trial
    uint32_t forceTurn;
    // What the current item holds (decided at its first bytes).
    Mode mode;
    uint32_t channels;
    uint64_t regionStart;   // item offsets of the region to filter
    uint64_t regionEnd;

    PlannedFilter* queue;
    uint32_t queueHead;
    uint32_t queueCount;
    uint32_t queueCapacity;
    uint8_t* scratch;

    // Filter numbering as the decoder keeps it.
    int32_t numberOf[kFilterTypeCount];
    uint32_t defined;
    uint32_t lastNumber;
    uint32_t lastLength[kFilterTypeCount];
};
