// The LZ encoder: the writing half of the LZ decoder (decode/lz.h), for unpack
// version 29. It turns the bytes of one item after another into the packed
// stream that LzDecoder::Decode turns back into them.
//
// The input collects in a buffer that keeps up to the dictionary size of
// history. Regions that hold executable code, fixed-size records, bitmaps or
// audio are transformed by a standard filter (encode/filters.h) before the
// matcher sees them, and a filter record in the stream makes the decoder undo
// the transform. The matcher (encode/match_finder.h) feeds one of three
// parsers: greedy, lazy, or a cost-based optimal parse priced with the code
// lengths of the previous block. Tokens collect into blocks; each block gets
// its own Huffman tables (sent as deltas against the previous ones when that
// is shorter). Stretches that look like text are coded instead as text
// blocks with the context model (encode/ppmd_encoder.h); the stream goes
// back to LZ blocks where the data stops looking like text. The matcher
// indexes text stretches too, so later LZ blocks find matches in them.
//
// Use:
//     LzEncoder encoder;
//     encoder.Setup(settings);                 // allocates
//     for each item:
//         encoder.StartItem(solid);            // solid: continue the stream
//         encoder.Write(data, size, sink);     // as often as needed
//         encoder.FinishItem(sink);            // ends the item's packed data
//
// In a solid run the window, distances, tables, filters and the text model
// carry over from one item to the next exactly as the decoder continues
// them; every item still starts with a block header (the previous item ends
// with the "next item has new tables" mark, or with a text block's end of
// data), which keeps each item's packed data self-delimiting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/dynarray.h"
#include "decode/lz_format.h"
#include "encode/bit_output.h"
#include "common/entry_packer.h"
#include "encode/match_finder.h"

class FilterPlanner;
class PpmdEncoder;

struct LzSettings {
    // 1 (fastest) .. 5 (best).
    uint32_t level = 3;
    // History kept for matches: a power of two from 64 KiB to 4 MiB.
    uint32_t dictSize = kLzWindowSize;
    // Analyse the data and filter regions that profit.
    bool filters = true;
    // Test hook: filter every region of at least a few bytes with one of the
    // standard filters in turn, whether it profits or not.
    bool forceFilters = false;
    // Tokens per segment: a block may end after every this many tokens,
    // where new tables pay (0: the level's default).
    uint32_t blockTokens = 0;
    // Text blocks (coded with the context model): kTextAuto codes stretches
    // that look like text that way from level 2 on (at levels 2 and 3 only
    // when a trial on the item's first such stretch finds the text block a
    // quarter smaller than LZ blocks); kTextForced is a test
    // hook that makes every other stretch of any data a text block.
    enum TextBlocks { kTextAuto, kTextOff, kTextForced };
    TextBlocks text = kTextAuto;
    // The text model's order and memory in MiB (0: the level's).
    uint32_t textOrder = 0;
    uint32_t textHeapMiB = 0;
    // Test hook: runs of repeated bytes from this length on become text
    // matches (0: the default, 256 KiB).
    uint32_t longRun = 0;
    // The items form one solid stream (vok create -s): the size of the first
    // says nothing of the text that follows, so text models are not made
    // smaller for it.
    bool solidStream = false;
};

struct LzToken;

// The dictionary size worth setting up for one item of size bytes (the
// smallest power of two from 64 KiB that covers it), at most maxDict.
uint32_t DictionaryFor(uint64_t size, uint32_t maxDict);

class LzEncoder {
public:
    LzEncoder();
    ~LzEncoder();
    LzEncoder(const LzEncoder&) = delete;
    LzEncoder& operator=(const LzEncoder&) = delete;

    // Sets up buffers and the matcher; a failed allocation is the memory
    // error. Resets the stream state.
    void Setup(const LzSettings& settings);

    // Starts an item; solid = false starts from an empty state. sizeHint:
    // the item's size when it is known; a non-solid item then prepares only
    // what that much data needs (starting many small items stays cheap). It
    // is a hint: any amount of data may follow.
    void StartItem(bool solid, uint64_t sizeHint = UINT64_MAX);
    // Encodes the next size bytes of the item; packed bytes may go to sink.
    void Write(const uint8_t* data, size_t size, PackedSink& sink);
    // Ends the item: all its packed bytes go to sink.
    void FinishItem(PackedSink& sink);

    // The dictionary size set up (a power of two, 64 KiB .. 4 MiB).
    uint32_t DictSize() const { return settings.dictSize; }
    // Unpacked bytes of the current item so far.
    uint64_t ItemSize() const { return itemSize; }

private:
    struct Costs;
    struct Counts;

    struct TextOutput;
    class TrialSizer;

    void Process(bool final, PackedSink& sink);
    void Parse(uint32_t end, PackedSink& sink);
    void Classify(uint32_t pos);
    uint32_t LongRunAt(uint32_t pos, uint32_t* distance) const;
    void EncodeText(uint32_t end, PackedSink& sink);
    void EncodeRun(uint32_t end);
    void EndText(bool endOfItem);
    uint32_t LongRepeats(uint32_t pos, uint32_t length);
    uint64_t TrialLzSize(const uint8_t* data, uint32_t size, bool filters) const;
    uint64_t TrialTextSize(const uint8_t* data, uint32_t size) const;
    bool TextPays(uint32_t pos, uint32_t length);
    void ChooseBitmapCoding(uint32_t pos);
    void TextModelFor(uint32_t& order, uint32_t& heapMiB) const;
    void Slide();
    void ParseGreedy(uint32_t end, bool lazy, PackedSink& sink);
    void ParseOptimal(uint32_t end, uint32_t nice, uint32_t repeatEnough, PackedSink& sink);
    uint32_t NearestPair(uint32_t pos);
    void AddLiteral(uint32_t pos, PackedSink& sink);
    void AddMatch(uint32_t pos, uint32_t length, uint32_t distance, PackedSink& sink);
    void AddToken(const LzToken& token, PackedSink& sink);
    void EmitDueFilters(uint32_t pos, uint32_t length);
    void EndSegment(PackedSink& sink);
    bool JoinPays(const Counts& segment);
    void FlushBlock(bool endOfItem, PackedSink& sink);
    void WriteBlock(uint32_t count, bool endOfItem, PackedSink& sink, const Counts* known = nullptr);
    void WriteTables(const uint8_t* lengths);
    void PassBytes(PackedSink& sink);
    uint32_t RepeatIndex(uint32_t distance) const;

    LzSettings settings;
    MatchFinder finder;
    FilterPlanner* planner;
    TrialSizer* sizer;      // the planner's trials (levels from 2)
    uint32_t maxDistance;

    uint8_t* buffer;        // history + input not yet parsed
    uint32_t bufferSize;    // capacity
    uint32_t bufferEnd;     // bytes held
    uint32_t parsePos;      // next position to parse
    uint32_t indexedPos;    // positions below this are in the matcher
    uint32_t filteredPos;   // positions below this have been analysed
    uint64_t bufferStream;  // stream position of buffer[0]
    uint64_t itemStart;     // stream position of the item's first byte
    uint64_t itemSize;

    // Decoder state the parser must track.
    uint32_t oldDist[kLzRepeatDistanceCount];
    uint32_t lastDist;
    uint32_t lastLength;

    // The current block.
    LzToken* tokens;
    uint32_t tokenCount;
    uint32_t tokenCapacity;
    DynArray records;          // filter record bytes of the block's filter tokens
    uint8_t oldLengths[kLzTableLengthCount];   // the decoder's previous code lengths
    bool haveTables;           // a table header was written in this stream
    Costs* costs;              // prices for the optimal parse
    Counts* openCounts;        // symbols of the open block's finished segments
    uint32_t segmentStart;     // first token of the segment being filled
    uint32_t segments;         // finished segments in the open block
    uint32_t maxSegments;      // segments a block may hold
    BitOutput out;
    bool started;

    // Text blocks.
    bool textOn;               // text blocks may be written
    PpmdEncoder* text;         // made at the first text block
    TextOutput* textOutput;    // the text encoder's bytes into `out`
    bool inText;               // a text block is open
    bool textModel;            // a model the next text block may go on with
    bool runModel;             // that model is the small one made for runs
    uint64_t stretchEnd;       // stream position where the current stretch ends
    bool stretchIsText;        // how the current stretch is coded
    // A text stretch that repeats the bytes this far back, coded as text
    // block matches only (0: the stretch's bytes go through the model).
    uint32_t runDistance;
    // The item is a bitmap (LZ blocks: the parse for bitmaps), coded as
    // text blocks throughout (unfiltered), or with LZ blocks unfiltered.
    bool itemBitmap;
    bool itemText;
    bool itemPlain;
    uint32_t forcedTurn;       // kTextForced: alternates text and LZ stretches
    // The middle levels' trial of text against LZ blocks, once per item.
    enum TextTrial { kTextUntried, kTextPays, kTextLoses } textTrial;
    // Long repeats (for the choice of text blocks): stream position + 1 of
    // the last 16-byte block with each hash; repeats start at repeatBase.
    uint64_t* repeatTable;
    uint64_t repeatBase;
    uint64_t itemHint;         // StartItem's size hint
    // The cost-based parse's two-byte matches: position + 1 of the last
    // position seen with each pair of bytes.
    uint32_t* pairTable;
};
