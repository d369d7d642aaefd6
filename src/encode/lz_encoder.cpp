#include "encode/lz_encoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/error.h"
#include "common/memory.h"
#include "decode/lz_format.h"
#include "encode/filters.h"
#include "encode/huffman_builder.h"
#include "encode/ppmd_encoder.h"

// One parsed step of the stream.
struct LzToken {
    enum Kind : uint8_t { kLiteral, kMatch, kRepeatLast, kRepeatOld, kShort, kFilter };
    uint8_t kind;
    uint8_t index;       // kRepeatOld: which old distance
    uint16_t length;     // literal: the byte; filter: record size
    uint32_t distance;   // filter: offset of the record in `records`
};

namespace {

// Lookup tables derived from the format's numbers, built once before main.
struct Tables {
    uint8_t lengthSlot[256];   // length code value 0..255 -> slot
    uint8_t shortSlot[256];    // distance - 1 (0..255) -> short symbol index
    Tables() {
        for (uint32_t v = 0, s = 0; v < 256; v++) {
            while (s + 1 < kLzLengthSymbolCount && kLzLengthBase[s + 1] <= v)
                s++;
            lengthSlot[v] = uint8_t(s);
        }
        for (uint32_t v = 0, s = 0; v < 256; v++) {
            while (s + 1 < kLzShortDistanceCount && kLzShortBase[s + 1] <= v)
                s++;
            shortSlot[v] = uint8_t(s);
        }
    }
};
const Tables kTables;

// The distance slot of d = distance - 1 (0 .. window size - 1): below
// 0x20000 two slots per power of two, then slots of 16 and of 18 extra bits.
inline uint32_t DistSlot(uint32_t d) {
    if (d < 4)
        return d;
    if (d < 0x20000) {
        uint32_t top = 31 - uint32_t(__builtin_clz(d));
        return 2 * top + ((d >> (top - 1)) & 1);
    }
    if (d < 0x100000)
        return 34 + ((d - 0x20000) >> 16);
    return 48 + ((d - 0x100000) >> 18);
}
static_assert(kLzDistance.base[34] == 0x20000 && kLzDistance.bits[34] == 16 &&
                  kLzDistance.base[48] == 0x100000 && kLzDistance.bits[48] == 18 &&
                  kLzDistance.bits[33] == 15,
              "DistSlot follows the slot table");

// How much the decoder adds to a main-code match length at this distance.
inline uint32_t LengthBonus(uint32_t distance) {
    return (distance >= kLzLongDistance) + (distance >= kLzVeryLongDistance);
}

// The longest main-code match at this distance, and the longest repeat of
// an old distance (the repeat-last symbol repeats any length).
inline uint32_t LongestMatch(uint32_t distance) {
    return kLzMaxMatchLength - 2 + LengthBonus(distance);
}
const uint32_t kLongestRepeat = kLzRepeatMinLength + 255;
// The cost-based parse looks for two-byte matches (the short-distance code)
// up to this distance. Farther ones cost 6 extra bits; on the programs and
// sound measured they made the stream larger more often than smaller.
const uint32_t kPairDistance = 64;

// Buffer room beyond the dictionary: input is taken in pieces of this size
// (and the lookahead), or of the dictionary's size when that is larger
// (the lookahead included). Every piece moves the
// history down and rewrites the match finder's tables (a dictionary's worth
// of both); pieces as large as the dictionary keep that to a few bytes per
// byte of input (4 MiB dictionary, 20 MB of input: level 1 twice as fast as
// with 1 MiB pieces).
const uint32_t kChunk = 1u << 20;
// Bytes kept unparsed at the end of the buffer until the input ends, so that
// the parsers always see a full match length (and the optimal parser a
// whole segment) ahead.
const uint32_t kOptimalSegment = 4096;
const uint32_t kLookahead = kOptimalSegment + 2 * MatchFinder::kMaxLength;

// The low distance bits that the low-distance table codes.
const uint32_t kLowMask = (1u << kLzLowDistanceBits) - 1;
// Short-distance symbols reach distances up to this.
const uint32_t kShortDistanceLimit = kLzShortBase[kLzShortDistanceCount - 1] +
                                     (1u << kLzShortBits[kLzShortDistanceCount - 1]);

// Prices are in 1/16 bit.
const uint32_t kPriceShift = 4;
const uint32_t kInfinite = 0x7FFFFFFF;

struct LevelConfig {
    MatchFinder::Kind finder;
    uint32_t depth;
    uint32_t nice;
    enum Parser { kGreedy, kLazy, kOptimal } parser;
    uint32_t blockTokens;
    // Text blocks: the model's order and memory (order 0: no text blocks).
    uint32_t textOrder;
    uint32_t textHeapMiB;
    // Percent that a text block must save against LZ blocks, tried on the
    // item's first stretch that looks like text, before the item gets text
    // blocks (0: no trial). Text blocks decode many times slower than LZ
    // blocks; the middle levels take them only where they pay clearly.
    uint32_t textMargin;
    // Bitmaps at a lazy level: the cost-based parse instead, where a
    // repeated distance that gives a match of this many bytes is taken
    // without a search for new distances (0: the lazy parse). Drawings and
    // pictures repeat rows at a few distances, and weighing repeated
    // distances against new ones by their price pays there (level 3: 5.4%
    // smaller on the bitmaps measured, at about a third of the lazy parse's
    // speed, still more than twice that of xz -6).
    uint32_t bitmapRepeatEnough;
};

const uint32_t kTextMargin = 25;
// From this level on, delta and audio regions are filtered only where a
// trial finds that the filter pays (the fastest level filters them whole).
const uint32_t kJudgedFiltersFrom = 2;
// From this level on, tables of records in programs are found by trials.
const uint32_t kThoroughFiltersFrom = 4;
// Tokens one block may hold at most (in whole segments of blockTokens).
const uint32_t kMaxBlockTokens = 0x8000;

const LevelConfig kLevels[6] = {
    {MatchFinder::kHashChain, 4, 32, LevelConfig::kGreedy, 0x8000, 0, 0, 0, 0},        // (0: unused)
    {MatchFinder::kHashChain, 4, 32, LevelConfig::kGreedy, 0x4000, 0, 0, 0, 0},        // 1
    {MatchFinder::kHashChain, 12, 48, LevelConfig::kLazy, 0x2000, 4, 8, kTextMargin, 0},    // 2
    {MatchFinder::kHashChain, 48, 128, LevelConfig::kLazy, 0x2000, 6, 16, kTextMargin, 32},  // 3
    {MatchFinder::kBinaryTree, 64, 128, LevelConfig::kOptimal, 0x2000, 6, 32, 0, 0},   // 4
    {MatchFinder::kBinaryTree, 256, 257, LevelConfig::kOptimal, 0x800, 8, 64, 0, 0},   // 5
};

// Text blocks are chosen stretch by stretch: the data is judged in pieces of
// this size (the test hook alternates shorter ones).
const uint32_t kTextStretch = 0x10000;
const uint32_t kForcedTextStretch = 1500;
// Greedy parse: matches longer than this are indexed at their last
// kGreedyIndexTail positions only.
const uint32_t kGreedyIndexLimit = 16;
const uint32_t kGreedyIndexTail = 4;
// Searches without a match before positions are passed over, greedy and
// lazy parse.
const uint32_t kGreedySkipAfter = 64;
const uint32_t kLazySkipAfter = 256;
// Text model orders for short items (measured on the fixtures' texts of
// 4..194 KiB: order 4 packs them smaller than orders 5, 6 and 8).
const uint64_t kSmallText = 0x40000;
const uint32_t kSmallTextOrder = 4;
const uint64_t kMediumText = 0x200000;
const uint32_t kMediumTextOrder = 6;

// The trial of a bitmap's coding (see ChooseBitmapCoding): the margin in
// percent by which text blocks must be smaller, the pieces tried and their
// size, the least pixel bytes and the largest header of a bitmap tried. The
// model gains more than LZ blocks from what it has seen (on the line drawing
// measured it saved 1% on 64 KiB, 8% on 128 KiB, 19% on the whole), and one
// piece from the middle can mislead (a screen picture whose middle the model
// codes 12% smaller codes 2% larger whole). Two pieces of 64 KiB at a
// quarter and three quarters of the pixels: the drawing 6.6% (level 3) and
// 4.7% (level 5) smaller as text, the screens 3% to 210% larger.
const uint32_t kBitmapTextMargin = 3;
const uint32_t kBitmapTrialPieces = 2;
const uint32_t kBitmapTrialPiece = 0x10000;
const uint32_t kBitmapTrialMin = 0x4000;
const uint32_t kBitmapHeaderLimit = 0x1000;

// Long repeats: a table of the last position of the 16 bytes at every
// 16th stream position of the text stretches. Any repeat of 31 bytes or
// more holds such a block whole, so looking up the 16 bytes at every
// position finds it.
const uint32_t kRepeatHashBits = 15;
const uint32_t kRepeatBlock = 16;
// Repeats this long are cheaper as matches than as text-model symbols.
const uint32_t kLongRepeat = 64;
// Runs of repeated bytes at least this long go into a text block as text
// matches of kLzMaxTextMatchLength bytes. An LZ symbol costs at least a bit
// and stands for at most kLzMaxMatchLength bytes; the text model learns the
// matches' repeated escape, distance and length bytes and codes them in a
// small fraction of a bit each. Switching to a text block and back costs a
// table header and a few bytes: worth it from about this length.
const uint32_t kLongRun = 0x40000;
// The model made for runs when the stream has none (a text stretch later
// starts a model of its own): order and memory in MiB.
const uint32_t kRunModelOrder = 4;
const uint32_t kRunModelHeapMiB = 1;

}  // namespace

uint32_t DictionaryFor(uint64_t size, uint32_t maxDict) {
    uint32_t dict = 0x10000;
    while (dict < maxDict && dict < kLzWindowSize && dict < size)
        dict <<= 1;
    return dict;
}

// Symbol prices for the optimal parser.
// Symbol counts of a run of tokens, table by table.
struct LzEncoder::Counts {
    uint32_t main[kLzMainSymbolCount];
    uint32_t dist[kLzDistanceSymbolCount];
    uint32_t low[kLzLowDistanceSymbolCount];
    uint32_t rep[kLzRepeatLengthSymbolCount];

    void Clear() { memset(this, 0, sizeof(*this)); }
    void Add(const Counts& other) {
        for (uint32_t s = 0; s < kLzMainSymbolCount; s++)
            main[s] += other.main[s];
        for (uint32_t s = 0; s < kLzDistanceSymbolCount; s++)
            dist[s] += other.dist[s];
        for (uint32_t s = 0; s < kLzLowDistanceSymbolCount; s++)
            low[s] += other.low[s];
        for (uint32_t s = 0; s < kLzRepeatLengthSymbolCount; s++)
            rep[s] += other.rep[s];
    }
    // Adds the symbols of n tokens.
    void Count(const LzToken* tokens, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            const LzToken& t = tokens[i];
            switch (t.kind) {
            case LzToken::kLiteral: main[t.length]++; break;
            case LzToken::kMatch: {
                uint32_t v = t.length - kLzMinMatchLength - LengthBonus(t.distance);
                main[kLzLengthSymbol + kTables.lengthSlot[v]]++;
                uint32_t d = t.distance - 1;
                uint32_t slot = DistSlot(d);
                dist[slot]++;
                if (slot >= kLzFirstLowDistanceSlot)
                    low[d & kLowMask]++;
                break;
            }
            case LzToken::kRepeatLast: main[kLzRepeatLast]++; break;
            case LzToken::kRepeatOld:
                main[kLzRepeatDistance + t.index]++;
                rep[kTables.lengthSlot[t.length - kLzRepeatMinLength]]++;
                break;
            case LzToken::kShort: main[kLzShortDistance + kTables.shortSlot[t.distance - 1]]++; break;
            case LzToken::kFilter: main[kLzFilterRecord]++; break;
            }
        }
    }
    // Builds the code lengths of the four tables (one run of
    // kLzTableLengthCount) and returns the bits of the symbols' codes (extra
    // bits, the same however the tokens are cut into blocks, left out).
    uint64_t Lengths(uint8_t* lengths) const {
        const uint32_t* all[4] = {main, dist, low, rep};
        const uint32_t sizes[4] = {kLzMainSymbolCount, kLzDistanceSymbolCount, kLzLowDistanceSymbolCount,
                                   kLzRepeatLengthSymbolCount};
        uint64_t bits = 0;
        uint8_t* at = lengths;
        for (uint32_t k = 0; k < 4; k++) {
            BuildCodeLengths(all[k], sizes[k], kLzMaxCodeLength, at);
            for (uint32_t s = 0; s < sizes[k]; s++)
                bits += uint64_t(all[k][s]) * at[s];
            at += sizes[k];
        }
        return bits;
    }
};

struct LzEncoder::Costs {
    uint32_t main[kLzMainSymbolCount];
    uint32_t dist[kLzDistanceSymbolCount];
    uint32_t low[kLzLowDistanceSymbolCount];
    uint32_t rep[kLzRepeatLengthSymbolCount];

    void Guess() {
        for (uint32_t s = 0; s < kLzMainSymbolCount; s++)
            main[s] = (s < 256 ? 9 : s >= kLzLengthSymbol ? 8 : 7) << kPriceShift;
        for (uint32_t s = 0; s < kLzDistanceSymbolCount; s++)
            dist[s] = 6 << kPriceShift;
        for (uint32_t s = 0; s < kLzLowDistanceSymbolCount; s++)
            low[s] = 4 << kPriceShift;
        for (uint32_t s = 0; s < kLzRepeatLengthSymbolCount; s++)
            rep[s] = 5 << kPriceShift;
        Tabulate();
    }

    // Prices from counts: -log2 of the smoothed probability.
    static void FromCounts(const uint32_t* counts, uint32_t n, uint32_t* price) {
        double total = 0;
        for (uint32_t s = 0; s < n; s++)
            total += counts[s];
        total += 0.5 * n;
        for (uint32_t s = 0; s < n; s++) {
            double bits = std::log2(total / (counts[s] + 0.5));
            if (bits > 15)
                bits = 15;
            price[s] = uint32_t(bits * (1 << kPriceShift) + 0.5);
        }
    }

    void From(const Counts& counts) {
        FromCounts(counts.main, kLzMainSymbolCount, main);
        FromCounts(counts.dist, kLzDistanceSymbolCount, dist);
        FromCounts(counts.low, kLzLowDistanceSymbolCount, low);
        FromCounts(counts.rep, kLzRepeatLengthSymbolCount, rep);
        Tabulate();
    }

    // The length prices by length, for the parser's inner loops: main-code
    // matches by the distance's length bonus, and repeat lengths.
    uint32_t matchLength[3][MatchFinder::kMaxLength + 1];
    uint32_t repeatLength[MatchFinder::kMaxLength + 1];
    void Tabulate() {
        for (uint32_t bonus = 0; bonus < 3; bonus++)
            for (uint32_t l = 0; l <= MatchFinder::kMaxLength; l++) {
                uint32_t price = kInfinite;
                if (l >= kLzMinMatchLength + bonus && l - kLzMinMatchLength - bonus < 256) {
                    uint32_t slot = kTables.lengthSlot[l - kLzMinMatchLength - bonus];
                    price = main[kLzLengthSymbol + slot] + (uint32_t(kLzLengthBits[slot]) << kPriceShift);
                }
                matchLength[bonus][l] = price;
            }
        for (uint32_t l = 0; l <= MatchFinder::kMaxLength; l++) {
            uint32_t price = kInfinite;
            if (l >= kLzRepeatMinLength && l - kLzRepeatMinLength < 256) {
                uint32_t slot = kTables.lengthSlot[l - kLzRepeatMinLength];
                price = rep[slot] + (uint32_t(kLzLengthBits[slot]) << kPriceShift);
            }
            repeatLength[l] = price;
        }
    }

    uint32_t Distance(uint32_t distance) const {
        uint32_t d = distance - 1;
        uint32_t slot = DistSlot(d);
        uint32_t bits = kLzDistance.bits[slot];
        if (slot >= kLzFirstLowDistanceSlot) {
            uint32_t high = bits - kLzLowDistanceBits;
            return dist[slot] + (high << kPriceShift) + low[d & kLowMask];
        }
        return dist[slot] + (bits << kPriceShift);
    }
};

// The text encoder's bytes go into the bit output, which stands at a byte
// boundary while a text block is open.
struct LzEncoder::TextOutput final : PpmdByteSink {
    explicit TextOutput(BitOutput& out) : out(out) {}
    void PutByte(uint8_t value) override { out.Put(value, 8); }
    BitOutput& out;
};

// Sizes the filter planner's trials: the fastest level with a 64 KiB
// dictionary, no filters and no text blocks; set up at the first trial and
// reused.
class LzEncoder::TrialSizer final : public PackedSizer {
public:
    uint64_t PackedSize(const uint8_t* data, uint32_t size) override {
        if (!ready) {
            LzSettings s;
            s.level = 1;
            s.dictSize = 0x10000;
            s.filters = false;
            s.text = LzSettings::kTextOff;
            lz.Setup(s);
            ready = true;
        }
        Counter sink;
        lz.StartItem(false, size);
        lz.Write(data, size, sink);
        lz.FinishItem(sink);
        return sink.count;
    }

private:
    struct Counter : PackedSink {
        void WritePacked(const uint8_t*, size_t size) override { count += size; }
        uint64_t count = 0;
    };
    LzEncoder lz;
    bool ready = false;
};

LzEncoder::LzEncoder()
    : planner(nullptr),
      sizer(nullptr),
      maxDistance(0),
      buffer(nullptr),
      bufferSize(0),
      bufferEnd(0),
      parsePos(0),
      indexedPos(0),
      filteredPos(0),
      bufferStream(0),
      itemStart(0),
      itemSize(0),
      lastDist(0),
      lastLength(0),
      tokens(nullptr),
      tokenCount(0),
      tokenCapacity(0),
      records(1),
      haveTables(false),
      costs(nullptr),
      openCounts(nullptr),
      segmentStart(0),
      segments(0),
      maxSegments(1),
      started(false),
      textOn(false),
      text(nullptr),
      textOutput(nullptr),
      inText(false),
      textModel(false),
      runModel(false),
      stretchEnd(0),
      stretchIsText(false),
      runDistance(0),
      itemBitmap(false),
      itemText(false),
      itemPlain(false),
      forcedTurn(0),
      textTrial(kTextUntried),
      repeatTable(nullptr),
      repeatBase(0),
      itemHint(UINT64_MAX),
      pairTable(nullptr) {
    memset(oldDist, 0, sizeof(oldDist));
    memset(oldLengths, 0, sizeof(oldLengths));
}

LzEncoder::~LzEncoder() {
    MemFree(buffer);
    MemFree(tokens);
    MemFree(repeatTable);
    MemFree(pairTable);
    delete costs;
    delete openCounts;
    delete planner;
    delete sizer;
    delete text;
    delete textOutput;
}

void LzEncoder::Setup(const LzSettings& s) {
    settings = s;
    if (settings.level < 1)
        settings.level = 1;
    if (settings.level > 5)
        settings.level = 5;
    uint32_t dict = 0x10000;
    while (dict < settings.dictSize && dict < kLzWindowSize)
        dict <<= 1;
    settings.dictSize = dict;
    const LevelConfig& level = kLevels[settings.level];
    if (settings.blockTokens == 0)
        settings.blockTokens = level.blockTokens;
    maxDistance = dict - 1;
    finder.Setup(level.finder, dict, maxDistance, level.depth, level.nice);

    MemFree(buffer);
    bufferSize = dict + (dict > kChunk + kLookahead ? dict : kChunk + kLookahead);
    buffer = static_cast<uint8_t*>(MemAllocOrDie(bufferSize));
    MemFree(tokens);
    // The block's segments, one more that is judged at the end of an item,
    // and room for filter records.
    maxSegments = kMaxBlockTokens / settings.blockTokens;
    if (maxSegments == 0)
        maxSegments = 1;
    tokenCapacity = settings.blockTokens * (maxSegments + 1) + 4096;
    tokens = static_cast<LzToken*>(MemAllocOrDie(sizeof(LzToken) * tokenCapacity));
    if (pairTable == nullptr && (level.parser == LevelConfig::kOptimal || level.bitmapRepeatEnough > 0))
        pairTable = static_cast<uint32_t*>(MemAllocOrDie(sizeof(uint32_t) << 16));
    if (costs == nullptr) {
        costs = new (std::nothrow) Costs;
        openCounts = new (std::nothrow) Counts;
        if (costs == nullptr || openCounts == nullptr)
            ReportMemoryError();
    }
    if (planner == nullptr) {
        planner = new (std::nothrow) FilterPlanner;
        if (planner == nullptr)
            ReportMemoryError();
    }
    if (settings.level >= kJudgedFiltersFrom && sizer == nullptr) {
        sizer = new (std::nothrow) TrialSizer;
        if (sizer == nullptr)
            ReportMemoryError();
    }
    textOn = settings.text == LzSettings::kTextForced ||
             (settings.text == LzSettings::kTextAuto && level.textOrder > 0);
    if (textOn && text == nullptr) {
        text = new (std::nothrow) PpmdEncoder;
        textOutput = new (std::nothrow) TextOutput(out);
        if (text == nullptr || textOutput == nullptr)
            ReportMemoryError();
    }
    started = false;
}

void LzEncoder::StartItem(bool solid, uint64_t sizeHint) {
    if (!solid || !started) {
        finder.Reset(solid || sizeHint > settings.dictSize ? settings.dictSize : uint32_t(sizeHint));
        bufferEnd = 0;
        parsePos = 0;
        indexedPos = 0;
        filteredPos = 0;
        bufferStream = 0;
        memset(oldDist, 0, sizeof(oldDist));
        lastDist = 0;
        lastLength = 0;
        memset(oldLengths, 0, sizeof(oldLengths));
        haveTables = false;
        out.Clear();  // what an abandoned item left
        costs->Guess();
        planner->Reset(settings.filters, settings.forceFilters,
                       settings.level >= kJudgedFiltersFrom ? sizer : nullptr,
                       settings.level >= kThoroughFiltersFrom);
        textModel = false;
        runModel = false;
        forcedTurn = 0;
        if (repeatTable != nullptr)
            memset(repeatTable, 0, sizeof(uint64_t) << kRepeatHashBits);
        if (pairTable != nullptr)
            memset(pairTable, 0, sizeof(uint32_t) << 16);
    }
    repeatBase = solid && started ? 0 : bufferStream + bufferEnd;
    if (text)
        text->StartItem(solid && started);
    inText = false;
    runDistance = 0;
    itemBitmap = false;
    itemText = false;
    itemPlain = false;
    textTrial = kTextUntried;
    started = true;
    itemStart = bufferStream + bufferEnd;
    stretchEnd = itemStart;
    itemSize = 0;
    itemHint = sizeHint;
    tokenCount = 0;
    segmentStart = 0;
    segments = 0;
    records.Clear();
}

void LzEncoder::Write(const uint8_t* data, size_t size, PackedSink& sink) {
    while (size > 0) {
        if (bufferEnd == bufferSize) {
            Process(false, sink);
            Slide();
        }
        size_t room = bufferSize - bufferEnd;
        size_t n = size < room ? size : room;
        memcpy(buffer + bufferEnd, data, n);
        bufferEnd += uint32_t(n);
        itemSize += n;
        data += n;
        size -= n;
    }
}

void LzEncoder::FinishItem(PackedSink& sink) {
    Process(true, sink);
    if (inText) {
        EndText(true);
        PassBytes(sink);
    } else {
        FlushBlock(true, sink);
    }
}

void LzEncoder::Slide() {
    uint32_t keep = settings.dictSize;
    if (parsePos <= keep)
        return;
    uint32_t shift = parsePos - keep;
    memmove(buffer, buffer + shift, bufferEnd - shift);
    bufferEnd -= shift;
    parsePos -= shift;
    indexedPos -= shift;
    filteredPos -= shift;
    bufferStream += shift;
    finder.Slide(shift);
}

void LzEncoder::Process(bool final, PackedSink& sink) {
    if (filteredPos < bufferEnd) {
        // A bitmap is judged before the filters see it: coded as text or
        // with plain LZ blocks, its pixels stay as they are.
        if (bufferStream + filteredPos == itemStart) {
            itemBitmap = IsBitmap(buffer + filteredPos, bufferEnd - filteredPos);
            if (itemBitmap && textOn && settings.text == LzSettings::kTextAuto)
                ChooseBitmapCoding(filteredPos);
        }
        if (!itemText && !itemPlain)
            planner->Plan(buffer + filteredPos, bufferEnd - filteredPos, bufferStream + filteredPos,
                          bufferStream + filteredPos - itemStart, final);
        filteredPos = bufferEnd;
    }
    uint32_t end = bufferEnd;
    if (!final)
        end = bufferEnd > kLookahead ? bufferEnd - kLookahead : 0;
    while (parsePos < end) {
        uint32_t stop = end;
        if (textOn) {
            if (bufferStream + parsePos >= stretchEnd)
                Classify(parsePos);
            uint64_t stretchStop = stretchEnd - bufferStream;
            if (stretchStop < stop)
                stop = uint32_t(stretchStop);
        }
        if (textOn && stretchIsText) {
            // Text after runs gets a model of its own.
            if (inText && runModel && runDistance == 0)
                EndText(false);
            EncodeText(stop, sink);
        } else {
            if (inText)
                EndText(false);
            Parse(stop, sink);
        }
    }
}

void LzEncoder::Parse(uint32_t end, PackedSink& sink) {
    const LevelConfig& level = kLevels[settings.level];
    if (level.parser == LevelConfig::kOptimal) {
        ParseOptimal(end, level.nice, kInfinite, sink);
        return;
    }
    if (level.bitmapRepeatEnough > 0 && itemBitmap) {
        ParseOptimal(end, level.nice, level.bitmapRepeatEnough, sink);
        return;
    }
    ParseGreedy(end, level.parser == LevelConfig::kLazy, sink);
}

// --- text blocks ------------------------------------------------------------------

namespace {

// Whether bytes look like text: hardly any zero bytes or control codes
// other than tab, line and page breaks and escape. Bytes from 0x80 up count
// as text (UTF-8 and the code pages).
bool LooksLikeText(const uint8_t* data, uint32_t size) {
    uint32_t zeros = 0, controls = 0;
    for (uint32_t i = 0; i < size; i++) {
        uint8_t c = data[i];
        if (c == 0)
            zeros++;
        else if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 27)
            controls++;
    }
    return zeros * 1000 <= size && controls * 100 <= size;
}


uint32_t RepeatHash(const uint8_t* p) {
    uint64_t a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
    return uint32_t(((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full)) >> (64 - kRepeatHashBits));
}

}  // namespace

uint32_t LzEncoder::LongRepeats(uint32_t pos, uint32_t length) {
    if (repeatTable == nullptr) {
        repeatTable = static_cast<uint64_t*>(MemAllocOrDie(sizeof(uint64_t) << kRepeatHashBits));
        memset(repeatTable, 0, sizeof(uint64_t) << kRepeatHashBits);
    }
    const uint64_t lowest = bufferStream > repeatBase ? bufferStream : repeatBase;
    uint32_t covered = 0;
    const uint32_t end = pos + length;
    uint32_t insertAt = pos;  // the next position that may go into the table
    auto insertUpTo = [&](uint32_t limit) {
        for (; insertAt < limit && insertAt + kRepeatBlock <= bufferEnd; insertAt++)
            if ((bufferStream + insertAt) % kRepeatBlock == 0)
                repeatTable[RepeatHash(buffer + insertAt)] = bufferStream + insertAt + 1;
    };
    for (uint32_t p = pos; p + kRepeatBlock <= end;) {
        const uint64_t here = bufferStream + p;
        const uint64_t at = repeatTable[RepeatHash(buffer + p)];
        uint32_t run = 0;
        if (at != 0 && at - 1 >= lowest && at - 1 < here && here - (at - 1) <= maxDistance) {
            const uint8_t* from = buffer + (at - 1 - bufferStream);
            while (p + run < end && from[run] == buffer[p + run])
                run++;
        }
        if (run >= kLongRepeat) {
            covered += run;
            insertUpTo(p + run);
            p += run;
        } else {
            insertUpTo(p + 1);
            p++;
        }
    }
    insertUpTo(end);
    return covered;
}

// The longest run at pos that repeats the bytes at one of the distances the
// stream has used last (a long run is found by the LZ parse first, and its
// distance then leads the old distances). Returns its length; *distance.
uint32_t LzEncoder::LongRunAt(uint32_t pos, uint32_t* distance) const {
    uint32_t best = 0;
    *distance = 0;
    for (uint32_t r = 0; r < kLzRepeatDistanceCount; r++) {
        uint32_t d = oldDist[r];
        if (d < kLzTextMatchDistanceBias || d > pos || d > maxDistance)
            continue;
        uint32_t run = MatchingBytes(buffer + pos, buffer + pos - d, 0, bufferEnd - pos);
        if (run > best) {
            best = run;
            *distance = d;
        }
    }
    return best;
}

void LzEncoder::Classify(uint32_t pos) {
    uint32_t length = bufferEnd - pos;
    const uint32_t runBefore = runDistance;
    runDistance = 0;
    if (settings.text == LzSettings::kTextAuto) {
        // A long run of repeated bytes (or the rest of the one the open text
        // block codes) becomes a stretch of text matches.
        uint32_t distance;
        uint32_t run = LongRunAt(pos, &distance);
        bool goesOn = inText && runBefore != 0 && distance == runBefore;
        const uint32_t longRun = settings.longRun ? settings.longRun : kLongRun;
        if (run >= longRun || (goesOn && run >= kLzTextMatchLengthBias)) {
            PlannedFilter f;
            uint64_t end = bufferStream + pos + run;
            // A filter's record needs an LZ block: the stretch ends before it.
            if (planner->Next(f) && f.start < end)
                end = f.start > bufferStream + pos ? f.start : bufferStream + pos;
            if (end - (bufferStream + pos) >= (goesOn ? kLzTextMatchLengthBias : longRun)) {
                stretchIsText = true;
                runDistance = distance;
                stretchEnd = end;
                return;
            }
        }
    }
    if (itemText) {
        stretchIsText = true;
        stretchEnd = bufferStream + pos + (length < kTextStretch ? length : kTextStretch);
        return;
    }
    if (settings.text == LzSettings::kTextForced) {
        if (length > kForcedTextStretch)
            length = kForcedTextStretch;
        stretchIsText = (forcedTurn++ & 1) == 0;
    } else {
        if (length > kTextStretch)
            length = kTextStretch;
        // Text, unless long repeats cover a quarter of it (matches code
        // those far smaller than the model does). Repeats are looked for in
        // the text stretches only.
        stretchIsText = LooksLikeText(buffer + pos, length) && LongRepeats(pos, length) * 4 < length;
        if (stretchIsText && kLevels[settings.level].textMargin > 0) {
            if (textTrial == kTextUntried)
                textTrial = TextPays(pos, length) ? kTextPays : kTextLoses;
            stretchIsText = textTrial == kTextPays;
        }
    }
    stretchEnd = bufferStream + pos + length;
    // A filter that starts in the stretch needs its record in an LZ block.
    PlannedFilter f;
    if (planner->Next(f) && f.start < stretchEnd)
        stretchIsText = false;
}

namespace {

struct CountingSink : PackedSink, PpmdByteSink {
    void WritePacked(const uint8_t*, size_t size) override { count += size; }
    void PutByte(uint8_t) override { count++; }
    uint64_t count = 0;
};

}  // namespace

// What size bytes of data pack to on their own with LZ blocks at this
// level, with the filters the planner chooses or without filters.
uint64_t LzEncoder::TrialLzSize(const uint8_t* data, uint32_t size, bool filters) const {
    LzSettings s;
    s.level = settings.level;
    s.dictSize = DictionaryFor(size, settings.dictSize);
    s.filters = filters;
    s.text = LzSettings::kTextOff;
    LzEncoder lz;
    lz.Setup(s);
    lz.StartItem(false, size);
    CountingSink counter;
    lz.Write(data, size, counter);
    lz.FinishItem(counter);
    return counter.count;
}

// What size bytes of data pack to as one text block with the item's model;
// UINT64_MAX when the model fails on them.
uint64_t LzEncoder::TrialTextSize(const uint8_t* data, uint32_t size) const {
    PpmdEncoder model;
    model.StartItem(false);
    PpmdBlockOptions options;
    TextModelFor(options.order, options.heapMiB);
    CountingSink counter;
    if (!model.StartBlock(counter, options) || !model.EncodeBytes(data, size) ||
        !model.EndBlock(PpmdEncoder::kEndOfData))
        return UINT64_MAX;
    return counter.count;
}

// Codes the stretch at pos on its own both ways: with LZ blocks at this
// level and as one text block with the item's model. True when the text
// block is the level's margin smaller.
bool LzEncoder::TextPays(uint32_t pos, uint32_t length) {
    const uint64_t lz = TrialLzSize(buffer + pos, length, false);
    const uint64_t text = TrialTextSize(buffer + pos, length);
    return text != UINT64_MAX && text * 100 <= lz * (100 - kLevels[settings.level].textMargin);
}

// How the bitmap item that starts at pos is coded: pieces of the pixels at
// hand are coded with LZ blocks as this level codes bitmaps, filtered (as
// the filters choose) and plain, with the header before them so that they
// are taken for one; and as a text block with the item's model. The plain
// LZ blocks are taken when they are no larger than the filtered ones (they
// decode faster too), text blocks when they are kBitmapTextMargin percent
// smaller than both. A line drawing with few colours coded a fifth smaller
// with the model; screen pictures with large even areas did not, and coded
// 5% smaller unfiltered (the filters judge pieces on their own, without the
// rows before them that the parse repeats).
void LzEncoder::ChooseBitmapCoding(uint32_t pos) {
    const uint32_t avail = bufferEnd - pos;
    uint32_t pixels, channels;
    if (!BitmapPixels(buffer + pos, avail, &pixels, &channels) || pixels > kBitmapHeaderLimit ||
        avail - pixels < kBitmapTrialMin)
        return;
    // The header and the pieces, as one made-up bitmap.
    const uint32_t have = avail - pixels;
    const uint32_t pieces = have < kBitmapTrialPieces * kBitmapTrialPiece ? 1 : kBitmapTrialPieces;
    const uint32_t piece = pieces == 1 && have < kBitmapTrialPiece ? have : kBitmapTrialPiece;
    const uint32_t size = pixels + pieces * piece;
    uint8_t* sample = static_cast<uint8_t*>(MemAllocOrDie(size));
    memcpy(sample, buffer + pos, pixels);
    for (uint32_t k = 0; k < pieces; k++) {
        uint32_t at = pixels + uint32_t(uint64_t(have - piece) * (2 * k + 1) / (2 * pieces));
        at -= (at - pixels) % channels;
        memcpy(sample + pixels + k * piece, buffer + pos + at, piece);
    }

    const uint64_t plain = TrialLzSize(sample, size, false);
    // Filtered, when the filters would filter any of the pieces (else the
    // same bytes, the same size).
    uint64_t filtered = UINT64_MAX;
    if (settings.filters) {
        FilterPlanner judge;
        judge.Reset(true, false, settings.level >= kJudgedFiltersFrom ? sizer : nullptr,
                    settings.level >= kThoroughFiltersFrom);
        uint8_t* copy = static_cast<uint8_t*>(MemAllocOrDie(size));
        memcpy(copy, sample, size);
        judge.Plan(copy, size, 0, 0, true);
        MemFree(copy);
        PlannedFilter f;
        filtered = judge.Next(f) ? TrialLzSize(sample, size, true) : plain;
    }

    const uint64_t text = TrialTextSize(sample, size);
    MemFree(sample);
    itemPlain = plain <= filtered;
    const uint64_t lz = itemPlain ? plain : filtered;
    itemText = text != UINT64_MAX && text * 100 <= lz * (100 - kBitmapTextMargin);
}

// The model for the item that starts it. A short item on its own gets a
// lower order (a high-order model learns too slowly on a few hundred KiB of
// text) and only the memory it can fill; in a solid stream more text may
// follow, so the level's model is taken.
void LzEncoder::TextModelFor(uint32_t& order, uint32_t& heapMiB) const {
    const LevelConfig& level = kLevels[settings.level];
    order = level.textOrder ? level.textOrder : 6;
    heapMiB = level.textHeapMiB ? level.textHeapMiB : 16;
    if (!settings.solidStream && itemHint != UINT64_MAX) {
        if (itemHint <= kSmallText && order > kSmallTextOrder)
            order = kSmallTextOrder;
        else if (itemHint <= kMediumText && order > kMediumTextOrder)
            order = kMediumTextOrder;
        // About 16 bytes of model per byte of text, at least 2 MiB.
        const uint64_t need = (itemHint * 16 + (1u << 20) - 1) >> 20;
        if (need < heapMiB)
            heapMiB = need < 2 ? 2 : uint32_t(need);
    }
    if (settings.textOrder)
        order = settings.textOrder;
    if (settings.textHeapMiB)
        heapMiB = settings.textHeapMiB;
}

void LzEncoder::EncodeText(uint32_t end, PackedSink& sink) {
    if (!inText) {
        // An LZ block ends with "new tables follow"; the text block header
        // then stands at the next byte boundary (at an item's start no LZ
        // block is open).
        if (tokenCount > 0)
            FlushBlock(false, sink);
        out.AlignToByte();
        PpmdBlockOptions options;
        options.newModel = !textModel || (runModel && runDistance == 0);
        TextModelFor(options.order, options.heapMiB);
        if (options.newModel && runDistance != 0) {
            // Runs alone need little of a model (the matches' few symbols):
            // the decoder then needs little memory for it.
            options.order = kRunModelOrder;
            options.heapMiB = kRunModelHeapMiB;
        }
        if (!text->StartBlock(*textOutput, options)) {
            stretchIsText = false;
            runDistance = 0;
            return;
        }
        inText = true;
        if (options.newModel)
            runModel = runDistance != 0;
        textModel = true;
    }
    uint32_t pos = parsePos;
    if (runDistance != 0) {
        EncodeRun(end);
        PassBytes(sink);
        return;
    }
    if (!text->EncodeBytes(buffer + pos, end - pos)) {
        // A model limit that sound data never reaches; the stream written
        // so far would not decode, so the run cannot go on.
        ReportError(nullptr, "The text model failed on this data");
        FatalExit(kExitFatal);
    }
    // Later LZ blocks may refer into the text.
    for (uint32_t p = pos; p < end; p++)
        finder.Skip(buffer, p, bufferEnd - p);
    parsePos = end;
    indexedPos = end;
    PassBytes(sink);
}

// Codes the run stretch from parsePos on as text matches at runDistance,
// up to end or a little beyond (never past the stretch's end): the longest
// matches, the last two split so that neither is too short to code.
void LzEncoder::EncodeRun(uint32_t end) {
    const uint32_t stop = uint32_t(stretchEnd - bufferStream);
    uint32_t p = parsePos;
    bool ok = true;
    while (ok && p < end) {
        uint32_t rest = stop - p;
        if (rest < kLzTextMatchLengthBias) {
            ok = text->EncodeBytes(buffer + p, rest);
            p = stop;
            break;
        }
        uint32_t n = rest < kLzMaxTextMatchLength ? rest : kLzMaxTextMatchLength;
        if (rest - n > 0 && rest - n < kLzTextMatchLengthBias)
            n = rest - kLzTextMatchLengthBias;
        ok = text->EncodeMatch(n, runDistance);
        p += n;
    }
    if (!ok) {
        ReportError(nullptr, "The text model failed on this data");
        FatalExit(kExitFatal);
    }
    // The run's bytes are where they were first seen; only its last
    // positions are indexed, for the matches that may start near its end.
    uint32_t from = stop > MatchFinder::kMaxLength ? stop - MatchFinder::kMaxLength : 0;
    for (uint32_t q = from > indexedPos ? from : indexedPos; q < p; q++)
        finder.Skip(buffer, q, bufferEnd - q);
    parsePos = p;
    indexedPos = p;
}

void LzEncoder::EndText(bool endOfItem) {
    text->EndBlock(endOfItem ? PpmdEncoder::kEndOfData : PpmdEncoder::kNextBlock);
    inText = false;
}

uint32_t LzEncoder::RepeatIndex(uint32_t distance) const {
    for (uint32_t i = 0; i < kLzRepeatDistanceCount; i++)
        if (oldDist[i] == distance)
            return i;
    return kLzRepeatDistanceCount;
}

// --- tokens ---------------------------------------------------------------------

void LzEncoder::EmitDueFilters(uint32_t pos, uint32_t length) {
    uint64_t streamPos = bufferStream + pos;
    PlannedFilter f;
    while (planner->Next(f) && f.start < streamPos + length) {
        uint32_t offset = uint32_t(f.start >= streamPos ? f.start - streamPos : 0);
        size_t at = records.Count();
        uint32_t size = planner->WriteRecord(f, offset, records);
        planner->Pop();
        LzToken t{LzToken::kFilter, 0, uint16_t(size), uint32_t(at)};
        tokens[tokenCount++] = t;
    }
}

void LzEncoder::AddToken(const LzToken& token, PackedSink& sink) {
    tokens[tokenCount++] = token;
    if (tokenCount - segmentStart >= settings.blockTokens)
        EndSegment(sink);
}

void LzEncoder::AddLiteral(uint32_t pos, PackedSink& sink) {
    if (planner->NextStart() <= bufferStream + pos)
        EmitDueFilters(pos, 1);
    AddToken(LzToken{LzToken::kLiteral, 0, buffer[pos], 0}, sink);
}

void LzEncoder::AddMatch(uint32_t pos, uint32_t length, uint32_t distance, PackedSink& sink) {
    if (planner->NextStart() < bufferStream + pos + length)
        EmitDueFilters(pos, length);
    LzToken t{LzToken::kMatch, 0, uint16_t(length), distance};
    uint32_t r = RepeatIndex(distance);
    if (lastLength != 0 && distance == lastDist && length == lastLength) {
        t.kind = LzToken::kRepeatLast;
    } else if (r < kLzRepeatDistanceCount && length <= kLongestRepeat) {
        t.kind = LzToken::kRepeatOld;
        t.index = uint8_t(r);
        for (uint32_t i = r; i > 0; i--)
            oldDist[i] = oldDist[i - 1];
        oldDist[0] = distance;
    } else {
        if (length == kLzShortMatchLength)
            t.kind = LzToken::kShort;
        oldDist[3] = oldDist[2];
        oldDist[2] = oldDist[1];
        oldDist[1] = oldDist[0];
        oldDist[0] = distance;
    }
    lastDist = distance;
    lastLength = length;
    AddToken(t, sink);
}

// --- parsers ----------------------------------------------------------------------

namespace {

// A main-code match must be long enough for its distance.
inline bool Codable(uint32_t length, uint32_t distance) {
    return length >= kLzMinMatchLength + LengthBonus(distance);
}

}  // namespace

void LzEncoder::ParseGreedy(uint32_t end, bool lazy, PackedSink& sink) {
    MatchCandidate found[MatchFinder::kMaxCandidates];
    const uint32_t nice = kLevels[settings.level].nice;
    // The best match at a position: the longest codable candidate, or a
    // repeated distance that comes close to it (it costs far fewer bits).
    auto best = [&](uint32_t pos, uint32_t* length, uint32_t* distance) {
        uint32_t avail = bufferEnd - pos;
        uint32_t n = finder.Find(buffer, pos, avail, found);
        indexedPos = pos + 1;
        uint32_t bestLen = 0, bestDist = 0;
        for (uint32_t i = n; i-- > 0;) {
            if (Codable(found[i].length, found[i].distance)) {
                uint32_t longestHere = LongestMatch(found[i].distance);
                bestLen = found[i].length < longestHere ? found[i].length : longestHere;
                bestDist = found[i].distance;
                break;
            }
        }
        uint32_t limit = avail < kLongestRepeat ? avail : kLongestRepeat;
        for (uint32_t r = 0; r < kLzRepeatDistanceCount; r++) {
            uint32_t d = oldDist[r];
            if (d == 0 || d > pos || d > maxDistance || buffer[pos] != buffer[pos - d])
                continue;
            uint32_t len = MatchingBytes(buffer + pos, buffer + pos - d, 0, limit);
            // A repeat within a byte of the match (or as long as repeats
            // go) costs far fewer bits than the match's distance.
            uint32_t reach = bestLen < kLongestRepeat ? bestLen : kLongestRepeat;
            if (len >= 2 && len + 1 >= reach) {
                if (len > bestLen || bestDist != d || bestLen > kLongestRepeat) {
                    bestLen = len;
                    bestDist = d;
                }
                break;
            }
        }
        *length = bestLen;
        *distance = bestDist;
    };

    uint32_t pos = parsePos;
    uint32_t curLen = 0, curDist = 0;
    bool haveCurrent = false;
    uint32_t misses = 0;
    const uint32_t skipAfter = lazy ? kLazySkipAfter : kGreedySkipAfter;
    while (pos < end) {
        if (!haveCurrent)
            best(pos, &curLen, &curDist);
        haveCurrent = false;
        if (curLen < 2) {
            AddLiteral(pos, sink);
            pos++;
            // Matches are looked for less often the longer none has been
            // found (data already compressed): after skipAfter misses at
            // every second position, then every third, and so on.
            // Positions passed are not indexed.
            uint32_t skip = ++misses / skipAfter;
            for (; skip > 0 && pos < end; skip--) {
                AddLiteral(pos, sink);
                pos++;
            }
            continue;
        }
        misses = 0;
        if (lazy && curLen < nice && pos + 1 < bufferEnd) {
            uint32_t nextLen, nextDist;
            best(pos + 1, &nextLen, &nextDist);
            if (nextLen > curLen + (nextDist > curDist * 8 ? 1 : 0)) {
                AddLiteral(pos, sink);
                pos++;
                curLen = nextLen;
                curDist = nextDist;
                haveCurrent = true;
                continue;
            }
            AddMatch(pos, curLen, curDist, sink);
            for (uint32_t p = pos + 2; p < pos + curLen; p++)
                finder.Skip(buffer, p, bufferEnd - p);
        } else {
            // The fastest level indexes the inside of a long match only at
            // its end: the same bytes are indexed where they were first seen.
            AddMatch(pos, curLen, curDist, sink);
            uint32_t p = pos + 1;
            if (curLen > kGreedyIndexLimit)
                p = pos + curLen - kGreedyIndexTail;
            for (; p < pos + curLen; p++)
                finder.Skip(buffer, p, bufferEnd - p);
        }
        pos += curLen;
        indexedPos = pos;
    }
    parsePos = pos;
}

namespace {

struct OptNode {
    uint32_t cost;
    uint32_t from;       // node index the best path comes from
    uint32_t length;     // 1 = literal
    uint32_t distance;
    uint32_t reps[kLzRepeatDistanceCount];    // distances after this step (reps[0] is the last)
    uint32_t lastLength;
};

}  // namespace

uint32_t LzEncoder::NearestPair(uint32_t pos) {
    uint32_t pair = buffer[pos] | (buffer[pos + 1] << 8);
    uint32_t last = pairTable[pair];
    pairTable[pair] = pos + 1;
    // The table's positions are checked here instead of being kept exact
    // across slides and items: any earlier position with the same two bytes
    // is a match.
    if (last == 0 || last - 1 >= pos)
        return 0;
    uint32_t distance = pos - (last - 1);
    if (distance > kPairDistance || distance > maxDistance || buffer[pos - distance] != buffer[pos] ||
        buffer[pos - distance + 1] != buffer[pos + 1])
        return 0;
    return distance;
}

void LzEncoder::ParseOptimal(uint32_t end, uint32_t nice, uint32_t repeatEnough, PackedSink& sink) {
    static thread_local OptNode nodes[kOptimalSegment + MatchFinder::kMaxLength + 1];
    MatchCandidate found[MatchFinder::kMaxCandidates];
    const Costs& c = *costs;

    uint32_t pos = parsePos;
    while (pos < end) {
        uint32_t span = end - pos < kOptimalSegment ? end - pos : kOptimalSegment;
        nodes[0].cost = 0;
        memcpy(nodes[0].reps, oldDist, sizeof(oldDist));
        nodes[0].lastLength = lastLength;
        // Nodes are cleared as the positions come within a match's reach: a
        // long match can end the segment after a few positions.
        uint32_t cleared = 0;
        uint32_t stop = span;
        for (uint32_t i = 0; i < stop; i++) {
            for (; cleared < i + MatchFinder::kMaxLength; cleared++)
                nodes[cleared + 1].cost = kInfinite;
            OptNode& node = nodes[i];
            uint32_t p = pos + i;
            if (i > 0) {
                // The distances after the best step into this node.
                const OptNode& prev = nodes[node.from];
                if (node.length == 1) {
                    memcpy(node.reps, prev.reps, sizeof(node.reps));
                    node.lastLength = prev.lastLength;
                } else {
                    uint32_t d = node.distance;
                    uint32_t r = 0;
                    while (r < kLzRepeatDistanceCount && prev.reps[r] != d)
                        r++;
                    // A repeat too long for the repeat codes goes as a new
                    // distance (unless it is the repeat-last symbol).
                    if (r == kLzRepeatDistanceCount ||
                        (node.length > kLongestRepeat && !(r == 0 && node.length == prev.lastLength)))
                        r = kLzRepeatDistanceCount - 1;
                    for (uint32_t k = 0; k < kLzRepeatDistanceCount; k++)
                        node.reps[k] = prev.reps[k];
                    for (uint32_t k = r; k > 0; k--)
                        node.reps[k] = node.reps[k - 1];
                    node.reps[0] = d;
                    node.lastLength = node.length;
                }
            }
            uint32_t avail = bufferEnd - p;
            uint32_t limit = avail < MatchFinder::kMaxLength ? avail : MatchFinder::kMaxLength;
            uint32_t base = node.cost;
            uint32_t nearPair = avail >= 2 ? NearestPair(p) : 0;
            auto relax = [&](uint32_t j, uint32_t cost, uint32_t length, uint32_t distance) {
                if (cost < nodes[j].cost) {
                    nodes[j].cost = cost;
                    nodes[j].from = i;
                    nodes[j].length = length;
                    nodes[j].distance = distance;
                }
            };
            relax(i + 1, base + c.main[buffer[p]], 1, 0);

            // Repeated distances. The longest step priced from here (its
            // end node has a price): by a repeat, by any step.
            uint32_t longestRep = 0;
            uint32_t longestRepeatStep = 0;
            for (uint32_t r = 0; r < kLzRepeatDistanceCount; r++) {
                uint32_t d = node.reps[r];
                if (d == 0 || d > p || d > maxDistance)
                    continue;
                bool seen = false;
                for (uint32_t k = 0; k < r; k++)
                    seen |= node.reps[k] == d;
                if (seen)
                    continue;
                uint32_t len = MatchingBytes(buffer + p, buffer + p - d, 0, limit);
                if (len < 2)
                    continue;
                if (r == 0 && node.lastLength > kLongestRepeat && node.lastLength <= len) {
                    relax(i + node.lastLength, base + c.main[kLzRepeatLast], node.lastLength, d);
                    if (node.lastLength > longestRepeatStep)
                        longestRepeatStep = node.lastLength;
                }
                if (len > kLongestRepeat)
                    len = kLongestRepeat;
                if (len > longestRep)
                    longestRep = len;
                if (len > longestRepeatStep)
                    longestRepeatStep = len;
                uint32_t symbol = base + c.main[kLzRepeatDistance + r];
                for (uint32_t l = 2; l <= len; l++)
                    relax(i + l, symbol + c.repeatLength[l], l, d);
                if (r == 0 && node.lastLength >= 2 && node.lastLength <= len)
                    relax(i + node.lastLength, base + c.main[kLzRepeatLast], node.lastLength, d);
            }

            uint32_t longestStep = longestRepeatStep;

            // New distances (not looked for where a repeated distance gives
            // a match of repeatEnough bytes).
            uint32_t n = 0;
            if (longestRep < repeatEnough)
                n = finder.Find(buffer, p, avail, found);
            else
                finder.Skip(buffer, p, avail);
            uint32_t shorter = 2;
            for (uint32_t k = 0; k < n; k++) {
                uint32_t d = found[k].distance;
                uint32_t len = found[k].length;
                bool isRep = false;
                for (uint32_t r = 0; r < kLzRepeatDistanceCount; r++)
                    isRep |= node.reps[r] == d;
                // Repeated distances have their lengths priced above; longer
                // matches at them go as new distances.
                uint32_t from = isRep ? kLongestRepeat + 1 : shorter + 1;
                uint32_t minLen = kLzMinMatchLength + LengthBonus(d);
                if (from < minLen)
                    from = minLen;
                uint32_t to = len < LongestMatch(d) ? len : LongestMatch(d);
                if (from <= to) {
                    uint32_t distPrice = c.Distance(d);
                    const uint32_t* lengthPrice = c.matchLength[LengthBonus(d)];
                    for (uint32_t l = from; l <= to; l++)
                        relax(i + l, base + distPrice + lengthPrice[l], l, d);
                    if (to > longestStep)
                        longestStep = to;
                }
                shorter = len;
            }
            // A two-byte match at a short distance: the nearest one that
            // the pair table knows, and the nearest longer match.
            uint32_t shortCandidates[2] = {nearPair, n > 0 ? found[0].distance : 0};
            for (uint32_t d : shortCandidates) {
                if (d == 0 || d > kShortDistanceLimit)
                    continue;
                bool isRep = false;
                for (uint32_t r = 0; r < kLzRepeatDistanceCount; r++)
                    isRep |= node.reps[r] == d;
                if (!isRep) {
                    uint32_t s = kTables.shortSlot[d - 1];
                    relax(i + kLzShortMatchLength,
                          base + c.main[kLzShortDistance + s] + (uint32_t(kLzShortBits[s]) << kPriceShift),
                          kLzShortMatchLength, d);
                }
            }

            // A long step: a repeat when that is long enough (a new
            // distance a few bytes longer costs more than it saves), else
            // the longest.
            uint32_t top = 0;
            if (longestRepeatStep >= nice || longestRep >= repeatEnough)
                top = longestRepeatStep;
            else if (longestStep >= nice)
                top = longestStep;
            if (top > 0) {
                // A long match: take it from here without weighing the
                // positions it covers.
                for (uint32_t q = p + 1; q < p + top; q++) {
                    finder.Skip(buffer, q, bufferEnd - q);
                    if (q + 1 < bufferEnd)
                        pairTable[buffer[q] | (buffer[q + 1] << 8)] = q + 1;
                }
                stop = i + top;
                break;
            }
        }
        // Walk the best path back from the stop position and emit it.
        uint32_t at = stop;
        // Reverse the links in place: each node learns its successor.
        uint32_t next = kInfinite;
        while (true) {
            uint32_t from = at == 0 ? kInfinite : nodes[at].from;
            nodes[at].from = next;
            if (at == 0)
                break;
            next = at;
            at = from;
        }
        for (uint32_t i = 0; i != stop;) {
            uint32_t j = nodes[i].from;
            uint32_t length = nodes[j].length;
            if (length == 1)
                AddLiteral(pos + i, sink);
            else
                AddMatch(pos + i, length, nodes[j].distance, sink);
            i = j;
        }
        pos += stop;
        indexedPos = pos;
    }
    parsePos = pos;
}

// --- blocks -----------------------------------------------------------------------


namespace {

// The code-length symbols that carry a table's lengths: values 0..15 added
// to the previous lengths (old; all zero for a fresh table) modulo 16,
// repeats of the previous length and runs of zeros, with their extra bits.
struct LengthSymbols {
    uint8_t symbol[kLzTableLengthCount];
    uint8_t extra[kLzTableLengthCount];
    uint32_t count = 0;
    uint32_t freq[kLzCodeLengthSymbolCount] = {};

    LengthSymbols(const uint8_t* lengths, const uint8_t* old) {
        const uint32_t kLongest = kLzRunLongBase + (1u << kLzRunLongBits) - 1;  // 138
        const uint32_t kShortest = kLzRunLongBase - 1;                           // 10
        for (uint32_t i = 0; i < kLzTableLengthCount;) {
            uint32_t len = lengths[i];
            uint32_t run = 1;
            while (i + run < kLzTableLengthCount && lengths[i + run] == len)
                run++;
            if (run >= kLzRunShortBase && (len == 0 || (i > 0 && lengths[i - 1] == len))) {
                uint32_t n = run > kLongest ? kLongest : run;
                bool shortRun = n <= kShortest;
                uint32_t s = len == 0 ? (shortRun ? kLzCodeLengthZerosShort : kLzCodeLengthZerosLong)
                                      : (shortRun ? kLzCodeLengthRepeatShort : kLzCodeLengthRepeatLong);
                Add(s, shortRun ? n - kLzRunShortBase : n - kLzRunLongBase);
                i += n;
                continue;
            }
            Add((len - (old ? old[i] : 0)) & 15, 0);
            i++;
        }
    }
    void Add(uint32_t s, uint32_t extraValue) {
        symbol[count] = uint8_t(s);
        extra[count++] = uint8_t(extraValue);
        freq[s]++;
    }
    static uint32_t ExtraBits(uint32_t s) {
        if (s == kLzCodeLengthRepeatShort || s == kLzCodeLengthZerosShort)
            return kLzRunShortBits;
        if (s == kLzCodeLengthRepeatLong || s == kLzCodeLengthZerosLong)
            return kLzRunLongBits;
        return 0;
    }
    // Bits of the header: the two flag bits, the code-length code's lengths
    // and the symbols.
    uint32_t Bits(const uint8_t* bl) const {
        uint32_t bits = 2;
        for (uint32_t s = 0; s < kLzCodeLengthSymbolCount; s++) {
            bits += kLzCodeLengthFieldBits * (bl[s] == kLzCodeLengthEscape ? 2 : 1);
            bits += freq[s] * (bl[s] + ExtraBits(s));
        }
        return bits;
    }
};

}  // namespace

namespace {

// The bits of the table header that sends lengths: the shorter of the fresh
// form and the form with deltas against old (null: the decoder has none).
uint32_t TableHeaderBits(const uint8_t* lengths, const uint8_t* old) {
    uint8_t bl[kLzCodeLengthSymbolCount];
    LengthSymbols fresh(lengths, nullptr);
    BuildCodeLengths(fresh.freq, kLzCodeLengthSymbolCount, kLzMaxCodeLength, bl);
    uint32_t bits = fresh.Bits(bl);
    if (old != nullptr) {
        LengthSymbols delta(lengths, old);
        BuildCodeLengths(delta.freq, kLzCodeLengthSymbolCount, kLzMaxCodeLength, bl);
        uint32_t deltaBits = delta.Bits(bl);
        if (deltaBits < bits)
            bits = deltaBits;
    }
    return bits;
}

}  // namespace

void LzEncoder::WriteTables(const uint8_t* lengths) {
    // The header: two flag bits (an LZ block; keep = deltas against the
    // previous lengths), the 20 lengths of the code-length code, then the
    // table lengths coded with it. Both forms are sized when the decoder
    // has previous lengths, and the shorter one is written.
    LengthSymbols fresh(lengths, nullptr);
    uint8_t bl[kLzCodeLengthSymbolCount];
    BuildCodeLengths(fresh.freq, kLzCodeLengthSymbolCount, kLzMaxCodeLength, bl);
    const LengthSymbols* chosen = &fresh;
    bool keep = false;
    LengthSymbols delta(lengths, oldLengths);
    if (haveTables) {
        uint8_t deltaBl[kLzCodeLengthSymbolCount];
        BuildCodeLengths(delta.freq, kLzCodeLengthSymbolCount, kLzMaxCodeLength, deltaBl);
        if (delta.Bits(deltaBl) < fresh.Bits(bl)) {
            chosen = &delta;
            keep = true;
            memcpy(bl, deltaBl, sizeof(bl));
        }
    }
    uint16_t codes[kLzCodeLengthSymbolCount];
    BuildCanonicalCodes(bl, kLzCodeLengthSymbolCount, codes);

    out.AlignToByte();
    out.Put(keep ? 1 : 0, 2);
    for (uint32_t i = 0; i < kLzCodeLengthSymbolCount;) {
        if (bl[i] == 0) {
            // A run of zero lengths: the escape value and the run length.
            uint32_t run = 1;
            while (i + run < kLzCodeLengthSymbolCount && bl[i + run] == 0 &&
                   run < 15 + kLzCodeLengthZeroRunBias)
                run++;
            if (run > kLzCodeLengthZeroRunBias) {
                out.Put(kLzCodeLengthEscape, kLzCodeLengthFieldBits);
                out.Put(run - kLzCodeLengthZeroRunBias, kLzCodeLengthFieldBits);
                i += run;
                continue;
            }
        }
        out.Put(bl[i], kLzCodeLengthFieldBits);
        if (bl[i] == kLzCodeLengthEscape)
            out.Put(0, kLzCodeLengthFieldBits);
        i++;
    }
    for (uint32_t k = 0; k < chosen->count; k++) {
        uint32_t s = chosen->symbol[k];
        out.Put(codes[s], bl[s]);
        out.Put(chosen->extra[k], LengthSymbols::ExtraBits(s));
    }
    memcpy(oldLengths, lengths, kLzTableLengthCount);
    haveTables = true;
}

// The open block's tokens are judged in segments of blockTokens. A finished
// segment joins the block when one set of tables for both codes them in
// fewer bits than two sets with a table header between them (up to
// kMaxBlockTokens per block); otherwise the block is written and the segment
// opens the next one. Blocks thus end where the statistics change.
void LzEncoder::EndSegment(PackedSink& sink) {
    Counts segment;
    segment.Clear();
    segment.Count(tokens + segmentStart, tokenCount - segmentStart);
    if (segments > 0) {
        if (segments < maxSegments && JoinPays(segment)) {
            openCounts->Add(segment);
            segments++;
        } else {
            WriteBlock(segmentStart, false, sink, openCounts);
            *openCounts = segment;
            segments = 1;
        }
    } else {
        *openCounts = segment;
        segments = 1;
    }
    segmentStart = tokenCount;
    // The parse is priced with the latest statistics (a block's end
    // included, as the block's own counts have it).
    segment.main[kLzEndOfBlock]++;
    costs->From(segment);
}

bool LzEncoder::JoinPays(const Counts& segment) {
    uint8_t open[kLzTableLengthCount], next[kLzTableLengthCount], joined[kLzTableLengthCount];
    Counts both = *openCounts;
    both.Add(segment);
    uint64_t apart = openCounts->Lengths(open) + segment.Lengths(next) + TableHeaderBits(next, open);
    return both.Lengths(joined) <= apart;
}

void LzEncoder::FlushBlock(bool endOfItem, PackedSink& sink) {
    if (tokenCount == 0 && !endOfItem)
        return;
    if (segments > 0 && segmentStart < tokenCount) {
        // The last, unfinished segment joins the block or gets its own.
        Counts segment;
        segment.Clear();
        segment.Count(tokens + segmentStart, tokenCount - segmentStart);
        if (!JoinPays(segment))
            WriteBlock(segmentStart, false, sink, openCounts);
    }
    WriteBlock(tokenCount, endOfItem, sink);
    segmentStart = 0;
    segments = 0;
}

// Writes the first count tokens as one block (a table header, the symbols,
// the end-of-block mark) and moves the others to the front. known: their
// symbol counts when the caller has them (the open block's segments).
void LzEncoder::WriteBlock(uint32_t count, bool endOfItem, PackedSink& sink, const Counts* known) {
    Counts counts;
    if (known != nullptr) {
        counts = *known;
    } else {
        counts.Clear();
        counts.Count(tokens, count);
    }
    counts.main[kLzEndOfBlock]++;

    uint8_t lengths[kLzTableLengthCount];
    counts.Lengths(lengths);
    uint16_t codes[kLzTableLengthCount];
    BuildCanonicalCodes(lengths, kLzMainSymbolCount, codes);
    BuildCanonicalCodes(lengths + kLzMainSymbolCount, kLzDistanceSymbolCount, codes + kLzMainSymbolCount);
    BuildCanonicalCodes(lengths + kLzMainSymbolCount + kLzDistanceSymbolCount, kLzLowDistanceSymbolCount,
                        codes + kLzMainSymbolCount + kLzDistanceSymbolCount);
    BuildCanonicalCodes(lengths + kLzMainSymbolCount + kLzDistanceSymbolCount + kLzLowDistanceSymbolCount, kLzRepeatLengthSymbolCount,
                        codes + kLzMainSymbolCount + kLzDistanceSymbolCount + kLzLowDistanceSymbolCount);
    const uint8_t* distLen = lengths + kLzMainSymbolCount;
    const uint16_t* distCode = codes + kLzMainSymbolCount;
    const uint8_t* lowLen = distLen + kLzDistanceSymbolCount;
    const uint16_t* lowCode = distCode + kLzDistanceSymbolCount;
    const uint8_t* repLen = lowLen + kLzLowDistanceSymbolCount;
    const uint16_t* repCode = lowCode + kLzLowDistanceSymbolCount;

    WriteTables(lengths);
    for (uint32_t i = 0; i < count; i++) {
        const LzToken& t = tokens[i];
        switch (t.kind) {
        case LzToken::kLiteral: out.Put(codes[t.length], lengths[t.length]); break;
        case LzToken::kMatch: {
            uint32_t v = t.length - kLzMinMatchLength - LengthBonus(t.distance);
            uint32_t ls = kTables.lengthSlot[v];
            out.Put(codes[kLzLengthSymbol + ls], lengths[kLzLengthSymbol + ls]);
            out.Put(v - kLzLengthBase[ls], kLzLengthBits[ls]);
            uint32_t d = t.distance - 1;
            uint32_t slot = DistSlot(d);
            out.Put(distCode[slot], distLen[slot]);
            uint32_t bits = kLzDistance.bits[slot];
            uint32_t extraValue = d - kLzDistance.base[slot];
            if (slot >= kLzFirstLowDistanceSlot) {
                out.Put(extraValue >> kLzLowDistanceBits, bits - kLzLowDistanceBits);
                out.Put(lowCode[d & kLowMask], lowLen[d & kLowMask]);
            } else {
                out.Put(extraValue, bits);
            }
            break;
        }
        case LzToken::kRepeatLast: out.Put(codes[kLzRepeatLast], lengths[kLzRepeatLast]); break;
        case LzToken::kRepeatOld: {
            uint32_t s = kLzRepeatDistance + t.index;
            out.Put(codes[s], lengths[s]);
            uint32_t v = t.length - kLzRepeatMinLength;
            uint32_t ls = kTables.lengthSlot[v];
            out.Put(repCode[ls], repLen[ls]);
            out.Put(v - kLzLengthBase[ls], kLzLengthBits[ls]);
            break;
        }
        case LzToken::kShort: {
            uint32_t s = kTables.shortSlot[t.distance - 1];
            out.Put(codes[kLzShortDistance + s], lengths[kLzShortDistance + s]);
            out.Put(t.distance - 1 - kLzShortBase[s], kLzShortBits[s]);
            break;
        }
        case LzToken::kFilter: {
            out.Put(codes[kLzFilterRecord], lengths[kLzFilterRecord]);
            const uint8_t* r = records.Bytes() + t.distance;
            for (uint32_t k = 0; k < t.length; k++)
                out.Put(r[k], 8);
            break;
        }
        }
    }
    // End of block: "1" = new tables follow; "0" then "1" = the item ends
    // and the next one starts with a table header.
    out.Put(codes[kLzEndOfBlock], lengths[kLzEndOfBlock]);
    if (endOfItem) {
        out.Put(1, 2);
        out.AlignToByte();
    } else {
        out.Put(1, 1);
    }

    // Prices for the next block's parse.
    costs->From(counts);

    memmove(tokens, tokens + count, sizeof(LzToken) * (tokenCount - count));
    tokenCount -= count;
    segmentStart = segmentStart > count ? segmentStart - count : 0;
    if (tokenCount == 0)
        records.Clear();
    PassBytes(sink);
}

void LzEncoder::PassBytes(PackedSink& sink) {
    size_t n = out.ByteCount();
    if (n > 0) {
        sink.WritePacked(out.Data(), n);
        out.Consume(n);
    }
}
