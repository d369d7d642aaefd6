// The LZ decoder on valid packed streams. The fuzz bytes choose what the
// stream says (tables, literals, matches of every kind, filter records, new
// tables, text blocks, the end of the data) and the stream is written the way
// the decoder reads it: code lengths that form prefix codes, sent with the
// run-length codes of the code-length alphabet (deltas against the previous
// tables when the header asks for that), canonical codes for the symbols,
// extra bits, variable-length numbers in every form; text blocks (bytes,
// matches, runs, filter records, the way back to LZ tables) are coded with
// the text block encoder. Beside the stream the target keeps the bytes it
// must decode to, so that coverage goes far past the table reader and the
// output is checked byte for byte:
//  - every output byte whose value the stream fixes (not one copied from
//    window bytes this input never wrote) is what the stream says;
//  - a stream without filters that change data delivers exactly
//    min(expected size, its length) bytes and ends cleanly;
//  - nothing is written past the expected size.
// Filters run programs that keep their block as it is (register operands
// only) or that may change it (memory operands, checked up to the first such
// block); both kinds run each command at most once. A second, solid item may
// follow on the same decoder and refer back into the first. Some inputs
// damage the stream they made (changed bytes, a cut) and check only that
// nothing is written past the expected size, the sanitizers watching the
// rest. Built as fuzz_lz_window, every input first fills the window almost to
// its end, so that the window wraps inside the checked data, and some end
// with a text block of arbitrary data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/lz.h"
#include "decode/lz_format.h"
#include "encode/ppmd_encoder.h"
#include "check.h"
#include "input_limit.h"
#include "stream_writer.h"
#include "vm_program.h"

FUZZ_INPUT_LIMIT_AND_FLAG(2048, "-len_control=0")

namespace {

using fuzzsupport::BitWriter;
using fuzzsupport::Choices;

// Output of a normal input, and how far an input that fills the window first
// gets past the window's size.
const size_t kOutputCap = 32 << 10;
const size_t kWrapCap = kLzWindowSize + (32 << 10);
// Filter records per item (each waits until its block is decoded), and the
// largest start offset and block length of a filter that keeps its block.
const uint32_t kFiltersPerItem = 24;
const uint32_t kMaxFilterStart = 2048;
const uint32_t kMaxFilterBlock = 4096;

// A canonical prefix code over an alphabet, from code lengths that the
// decoder receives: codes of one length are consecutive, in symbol order,
// shorter lengths first.
struct PrefixCode {
    uint32_t count = 0;
    uint8_t length[kLzMainSymbolCount] = {};
    uint32_t code[kLzMainSymbolCount] = {};
    std::vector<uint32_t> used;

    void Assign(const uint8_t* lengths, uint32_t n) {
        count = n;
        used.clear();
        uint32_t perLength[kLzMaxCodeLength + 1] = {};
        for (uint32_t s = 0; s < n; s++) {
            length[s] = lengths[s];
            if (lengths[s] != 0) {
                perLength[lengths[s]]++;
                used.push_back(s);
            }
        }
        uint32_t next[kLzMaxCodeLength + 1] = {};
        uint32_t first = 0;
        for (uint32_t len = 2; len <= kLzMaxCodeLength; len++) {
            first = (first + perLength[len - 1]) << 1;
            next[len] = first;
        }
        for (uint32_t s = 0; s < n; s++)
            if (length[s] != 0)
                code[s] = next[length[s]]++;
    }
    bool Has(uint32_t s) const { return s < count && length[s] != 0; }
};

// Code lengths for the symbols of used (others 0) that form a prefix code:
// lengths from the choices, then the shortest codes lengthened until the
// Kraft sum is at most one.
void ChooseLengths(Choices& in, const std::vector<uint32_t>& used, uint8_t* lengths) {
    if (used.empty())
        return;
    uint32_t bits = 1;
    while ((1u << bits) < used.size())
        bits++;
    for (uint32_t s : used)
        lengths[s] = uint8_t(bits);
    // A few symbols get another length.
    for (uint32_t k = in.Byte() % 16; k > 0; k--) {
        uint32_t s = used[in.Below(uint32_t(used.size()))];
        lengths[s] = uint8_t(1 + in.Byte() % kLzMaxCodeLength);
    }
    for (;;) {
        uint32_t sum = 0;
        uint32_t shortest = used[0];
        for (uint32_t s : used) {
            sum += 1u << (kLzMaxCodeLength - lengths[s]);
            if (lengths[s] < lengths[shortest])
                shortest = s;
        }
        if (sum <= (1u << kLzMaxCodeLength))
            break;
        lengths[shortest]++;
    }
}

// A run of symbols from [0, n): first and count from the choices.
void ChooseRange(Choices& in, uint32_t n, std::vector<uint32_t>& out) {
    uint32_t first = in.Below(n);
    uint32_t count = 1 + in.Below(n);
    for (uint32_t i = 0; i < count && first + i < n; i++)
        out.push_back(first + i);
}

// One token of the code-length alphabet with its extra bits.
struct LengthToken {
    uint32_t symbol;
    uint32_t extra;
    uint32_t extraBits;
};

class StreamMaker {
public:
    // --- what the output must be --------------------------------------------
    // The bytes of this input's items from position base on; the base bytes
    // before (a window fill) are all zero.
    size_t base = 0;
    std::vector<uint8_t> expect;
    std::vector<uint8_t> known;   // 1 where the stream fixes the byte
    // Output from this position on is not compared (a filter that changes
    // data, or a text block of arbitrary data, starts there).
    size_t checkLimit = SIZE_MAX;
    // The item ends in a text block of arbitrary data (or in one the encoder
    // gave up on): how much it decodes to is not known.
    bool arbitraryEnd = false;

    // --- the decoder's state, followed as it reads the stream --------------
    uint8_t oldLengths[kLzTableLengthCount] = {};
    uint32_t oldDist[4] = {};
    uint32_t lastDist = 0;
    uint32_t lastLength = 0;
    uint32_t prevLowDist = 0;
    uint32_t lowDistRepeat = 0;
    PrefixCode mainCode, distCode, lowCode, repCode;
    uint32_t filterCount = 0;
    uint32_t lastFilter = 0;
    std::vector<uint32_t> filterLengths;
    std::vector<bool> filterKeeps;

    BitWriter w;

    // Starts a new input whose choices come from choices.
    void Reset(Choices& choices) {
        in = &choices;
        textSink.w = &w;
        textModel = false;
        base = 0;
        expect.clear();
        known.clear();
        checkLimit = SIZE_MAX;
        arbitraryEnd = false;
        memset(oldLengths, 0, sizeof(oldLengths));
        memset(oldDist, 0, sizeof(oldDist));
        lastDist = lastLength = prevLowDist = lowDistRepeat = 0;
        filterCount = lastFilter = 0;
        filterLengths.clear();
        filterKeeps.clear();
        filterEnd = 0;
        keptStart = keptLength = 0;
    }

    size_t Produced() const { return base + expect.size(); }

    // Writes one item's packed data into w. solid: the item goes on from the
    // one before. withHeader: the item starts with a block header (LZ tables,
    // or text blocks first). wrapTo: first fill the window up to about this
    // many bytes (0: no), with a fill coded in the stream when decodeFill,
    // else with zeros the decoder is told to start with. textEnd: the item ends with a text block of
    // arbitrary data instead of the end-of-data code. keep: the choices left
    // for later items. Returns whether the next item of a solid stream starts
    // with a block header.
    bool MakeItem(bool solid, bool withHeader, size_t wrapTo, bool decodeFill, bool textEnd, size_t keep) {
        w.Clear();
        filtersInItem = 0;
        itemEnded = false;
        text.StartItem(solid);
        if (withHeader && wrapTo == 0 && (in->Byte() & 3) == 3) {
            while (TextBlock()) {
                if (in->Byte() & 1)
                    break;
            }
            if (itemEnded)
                return true;
        }
        if (withHeader)
            WriteTables(decodeFill);
        if (decodeFill)
            FillWindow(wrapTo);
        else if (wrapTo != 0)
            base = wrapTo;  // zeros the decoder puts in front of the item
        // A text block decodes whatever its bytes give until the decoder next
        // flushes the window, which may be 4 MiB later: it comes only after
        // a window fill, before the first flush, so that this flush is near.
        const size_t cap = textEnd ? kLzWindowSize - 1024 : wrapTo != 0 ? kWrapCap : kOutputCap;
        // The bytes a text block at the end takes as its data.
        const size_t textBytes = textEnd ? 16 + in->Below(113) : 0;
        while (in->Left() > keep + textBytes && Produced() < cap) {
            Step();
            if (itemEnded)
                return true;  // a text block ended the item's data
        }
        // Filters that keep their blocks get the whole block decoded.
        while (Produced() < filterEnd)
            Literal(mainCode.used[0]);
        PutMain(kLzEndOfBlock);
        if (textEnd) {
            w.Put(1, 1);
            RawTextBlock(textBytes);
            return false;
        }
        w.Put(0, 1);
        bool nextTables = in->Flag();
        w.Put(nextTables ? 1 : 0, 1);
        return nextTables;
    }

private:
    // Where the text block encoder's bytes go: the packed stream.
    struct Sink : PpmdByteSink {
        BitWriter* w = nullptr;
        void PutByte(uint8_t value) override { w->Put(value, 8); }
    };

    Choices* in = nullptr;
    PpmdEncoder text;
    Sink textSink;
    bool textModel = false;  // a text block of this input built a model
    bool itemEnded = false;
    // The end of the blocks of filters that keep their bytes, and the block
    // of the last such filter.
    size_t filterEnd = 0;
    size_t keptStart = 0;
    uint32_t keptLength = 0;
    uint32_t filtersInItem = 0;

    void PutMain(uint32_t s) { Put(mainCode, s); }
    void Put(const PrefixCode& c, uint32_t s) {
        CHECK(c.Has(s));
        w.Put(c.code[s], c.length[s]);
    }

    // --- output ------------------------------------------------------------------
    void Emit(uint8_t b, bool fixed) {
        expect.push_back(b);
        known.push_back(fixed ? 1 : 0);
    }
    void Copy(uint32_t length, uint32_t distance) {
        for (uint32_t i = 0; i < length; i++) {
            size_t n = Produced();
            if (distance == 0 || distance > n)
                Emit(0, false);  // window bytes this input never wrote
            else if (n - distance < base)
                Emit(0, true);
            else
                Emit(expect[n - distance - base], known[n - distance - base] != 0);
        }
    }
    void PushDistance(uint32_t d) {
        oldDist[3] = oldDist[2];
        oldDist[2] = oldDist[1];
        oldDist[1] = oldDist[0];
        oldDist[0] = d;
    }

    // --- tables ------------------------------------------------------------------
    void WriteTables(bool forFill) {
        // The symbols each table will have.
        std::vector<uint32_t> mainUsed, distUsed, lowUsed, repUsed;
        {
            uint32_t first = in->Byte(), n = 1 + in->Byte();
            for (uint32_t i = 0; i < n; i++)
                mainUsed.push_back((first + i) & 0xFF);
            if (forFill && first != 0 && first + n <= 256)
                mainUsed.push_back(0);
        }
        const uint32_t kinds = in->Byte();
        mainUsed.push_back(kLzEndOfBlock);
        if (kinds & 1)
            mainUsed.push_back(kLzFilterRecord);
        if ((kinds & 2) || forFill)
            mainUsed.push_back(kLzRepeatLast);
        if (kinds & 4) {
            for (uint32_t i = 0; i < kLzRepeatDistanceCount; i++)
                mainUsed.push_back(kLzRepeatDistance + i);
            ChooseRange(*in, kLzRepeatLengthSymbolCount, repUsed);
        }
        if (kinds & 8) {
            for (uint32_t i = 0; i < kLzShortDistanceCount; i++)
                mainUsed.push_back(kLzShortDistance + i);
        }
        if ((kinds & 16) || forFill) {
            std::vector<uint32_t> slots;
            ChooseRange(*in, kLzLengthSymbolCount, slots);
            if (forFill && slots.back() != kLzLengthSymbolCount - 1)
                slots.push_back(kLzLengthSymbolCount - 1);
            for (uint32_t s : slots)
                mainUsed.push_back(kLzLengthSymbol + s);
            ChooseRange(*in, kLzDistanceSymbolCount, distUsed);
            if (forFill && distUsed[0] != 0)
                distUsed.insert(distUsed.begin(), 0);
            if (distUsed.back() >= kLzFirstLowDistanceSlot)
                ChooseRange(*in, kLzLowDistanceSymbolCount, lowUsed);
        }

        uint8_t lengths[kLzTableLengthCount] = {};
        ChooseLengths(*in, mainUsed, lengths);
        ChooseLengths(*in, distUsed, lengths + kLzMainSymbolCount);
        ChooseLengths(*in, lowUsed, lengths + kLzMainSymbolCount + kLzDistanceSymbolCount);
        ChooseLengths(*in, repUsed,
                      lengths + kLzMainSymbolCount + kLzDistanceSymbolCount +
                          kLzLowDistanceSymbolCount);

        // The header: an LZ block, lengths as deltas or not.
        const uint32_t how = in->Byte();
        const bool keep = (how & 1) != 0;
        w.AlignToByte();
        w.Put(0, 1);
        w.Put(keep ? 1 : 0, 1);
        if (!keep)
            memset(oldLengths, 0, sizeof(oldLengths));

        // The lengths as code-length tokens, runs coded as runs where the
        // choices say so.
        // equal[i]: how many lengths from i on equal lengths[i].
        uint32_t equal[kLzTableLengthCount + 1];
        equal[kLzTableLengthCount] = 0;
        for (uint32_t i = kLzTableLengthCount; i > 0; i--)
            equal[i - 1] = i < kLzTableLengthCount && lengths[i] == lengths[i - 1] ? equal[i] + 1 : 1;
        std::vector<LengthToken> tokens;
        for (uint32_t i = 0; i < kLzTableLengthCount;) {
            const uint32_t same = i > 0 && lengths[i] == lengths[i - 1] ? equal[i] : 0;
            const uint32_t zeros = lengths[i] == 0 ? equal[i] : 0;
            const uint32_t pick = in->Byte();
            const bool ofZeros = zeros >= 3 && (pick & 1);
            uint32_t run = ofZeros ? zeros : same >= 3 && (pick & 2) ? same : 0;
            if (run != 0) {
                // A run that reaches the end may be coded longer than what is left.
                if (i + run == kLzTableLengthCount && (pick & 4))
                    run += pick >> 3;
                if (run >= kLzRunLongBase) {
                    if (run > kLzRunLongBase + 127)
                        run = kLzRunLongBase + 127;
                    tokens.push_back({ofZeros ? kLzCodeLengthZerosLong : kLzCodeLengthRepeatLong,
                                      run - kLzRunLongBase, kLzRunLongBits});
                } else {
                    if (run > kLzRunShortBase + 7)
                        run = kLzRunShortBase + 7;
                    tokens.push_back({ofZeros ? kLzCodeLengthZerosShort : kLzCodeLengthRepeatShort,
                                      run - kLzRunShortBase, kLzRunShortBits});
                }
                i += run;
                continue;
            }
            tokens.push_back({uint32_t(lengths[i] - oldLengths[i]) & 15, 0, 0});
            i++;
        }

        // The code-length alphabet's own lengths.
        uint8_t tokenLengths[kLzCodeLengthSymbolCount] = {};
        {
            bool seen[kLzCodeLengthSymbolCount] = {};
            std::vector<uint32_t> used;
            for (const LengthToken& t : tokens)
                if (!seen[t.symbol]) {
                    seen[t.symbol] = true;
                    used.push_back(t.symbol);
                }
            // Sometimes unused symbols get lengths too.
            if (how & 2) {
                uint32_t extra = in->Below(kLzCodeLengthSymbolCount);
                if (!seen[extra])
                    used.push_back(extra);
            }
            ChooseLengths(*in, used, tokenLengths);
        }
        for (uint32_t i = 0; i < kLzCodeLengthSymbolCount;) {
            uint32_t zeros = 0;
            while (i + zeros < kLzCodeLengthSymbolCount && tokenLengths[i + zeros] == 0)
                zeros++;
            const uint32_t pick = in->Byte();
            if (zeros >= 3 && (pick & 1)) {
                uint32_t n = zeros > 17 ? 17 : zeros;
                if (i + zeros == kLzCodeLengthSymbolCount && (pick & 2))
                    n = 3 + (pick >> 2) % 15;  // may run past the end
                w.Put(kLzCodeLengthEscape, kLzCodeLengthFieldBits);
                w.Put(n - kLzCodeLengthZeroRunBias, kLzCodeLengthFieldBits);
                i += n;
            } else if (tokenLengths[i] == kLzCodeLengthEscape) {
                w.Put(kLzCodeLengthEscape, kLzCodeLengthFieldBits);
                w.Put(0, kLzCodeLengthFieldBits);
                i++;
            } else {
                w.Put(tokenLengths[i], kLzCodeLengthFieldBits);
                i++;
            }
        }
        PrefixCode tokenCode;
        tokenCode.Assign(tokenLengths, kLzCodeLengthSymbolCount);
        for (const LengthToken& t : tokens) {
            Put(tokenCode, t.symbol);
            w.Put(t.extra, t.extraBits);
        }

        memcpy(oldLengths, lengths, sizeof(oldLengths));
        const uint8_t* p = lengths;
        mainCode.Assign(p, kLzMainSymbolCount);
        distCode.Assign(p += kLzMainSymbolCount, kLzDistanceSymbolCount);
        lowCode.Assign(p += kLzDistanceSymbolCount, kLzLowDistanceSymbolCount);
        repCode.Assign(p += kLzLowDistanceSymbolCount, kLzRepeatLengthSymbolCount);
        prevLowDist = 0;
        lowDistRepeat = 0;
    }

    // --- symbols -------------------------------------------------------------------
    void Literal(uint32_t s) {
        PutMain(s);
        Emit(uint8_t(s), true);
    }

    // A length symbol's match with the given distance slot; extra bits from
    // the choices.
    void Match(uint32_t slot, uint32_t d) {
        PutMain(kLzLengthSymbol + slot);
        uint32_t length = kLzLengthBase[slot] + kLzMinMatchLength;
        if (kLzLengthBits[slot] != 0) {
            uint32_t e = in->EdgeBits(kLzLengthBits[slot]);
            w.Put(e, kLzLengthBits[slot]);
            length += e;
        }
        Put(distCode, d);
        uint32_t distance = kLzDistance.base[d] + 1;
        const uint32_t bits = kLzDistance.bits[d];
        if (bits > 0) {
            if (d >= kLzFirstLowDistanceSlot) {
                if (bits > kLzLowDistanceBits) {
                    uint32_t high = in->EdgeBits(bits - kLzLowDistanceBits);
                    w.Put(high, bits - kLzLowDistanceBits);
                    distance += high << kLzLowDistanceBits;
                }
                if (lowDistRepeat > 0) {
                    lowDistRepeat--;
                    distance += prevLowDist;
                } else {
                    uint32_t t = lowCode.used[in->Below(uint32_t(lowCode.used.size()))];
                    Put(lowCode, t);
                    if (t == kLzLowDistanceRepeat) {
                        lowDistRepeat = kLzLowDistanceRepeatCount;
                        distance += prevLowDist;
                    } else {
                        distance += t;
                        prevLowDist = t;
                    }
                }
            } else {
                uint32_t e = in->EdgeBits(bits);
                w.Put(e, bits);
                distance += e;
            }
        }
        if (distance >= kLzLongDistance) {
            length++;
            if (distance >= kLzVeryLongDistance)
                length++;
        }
        PushDistance(distance);
        lastDist = distance;
        lastLength = length;
        Copy(length, distance);
    }

    // Fills the window to about `to` bytes with zeros: a literal, a long
    // match at distance 1 and repeats of it. The reference keeps them as its
    // base.
    void FillWindow(size_t to) {
        PutMain(0);
        const uint32_t slot = kLzLengthSymbolCount - 1;
        const uint32_t extra = (1u << kLzLengthBits[slot]) - 1;
        const uint32_t length = kLzLengthBase[slot] + kLzMinMatchLength + extra;
        PutMain(kLzLengthSymbol + slot);
        w.Put(extra, kLzLengthBits[slot]);
        Put(distCode, 0);
        PushDistance(1);
        lastDist = 1;
        lastLength = length;
        const size_t repeats = to > 1 + 2 * length ? (to - 1 - length) / length : 0;
        CHECK(mainCode.Has(kLzRepeatLast));
        w.PutRepeated(mainCode.code[kLzRepeatLast], mainCode.length[kLzRepeatLast], repeats);
        base = 1 + length * (1 + repeats);
    }

    // One step of the stream.
    void Step() {
        const uint32_t kind = in->Byte();
        switch (kind % 10) {
        case 0:
        case 1:
        case 2: {
            // A literal among those the table has.
            std::vector<uint32_t>& used = mainCode.used;
            uint32_t literals = 0;
            while (literals < used.size() && used[literals] < kLzLiteralCount)
                literals++;
            Literal(used[in->Below(literals)]);
            return;
        }
        case 3:
        case 4: {
            if (distCode.used.empty())
                return;
            std::vector<uint32_t> slots;
            for (uint32_t s : mainCode.used)
                if (s >= kLzLengthSymbol)
                    slots.push_back(s - kLzLengthSymbol);
            if (slots.empty())
                return;
            // Mostly distances that reach bytes already decoded.
            uint32_t d = distCode.used[in->Below(uint32_t(distCode.used.size()))];
            if (kind & 0x80) {
                for (size_t i = distCode.used.size(); i > 0; i--)
                    if (kLzDistance.base[distCode.used[i - 1]] < Produced()) {
                        d = distCode.used[in->Below(uint32_t(i))];
                        break;
                    }
            }
            Match(slots[in->Below(uint32_t(slots.size()))], d);
            return;
        }
        case 5: {
            if (!mainCode.Has(kLzRepeatDistance) || repCode.used.empty())
                return;
            uint32_t i = in->Below(kLzRepeatDistanceCount);
            PutMain(kLzRepeatDistance + i);
            uint32_t distance = oldDist[i];
            for (; i > 0; i--)
                oldDist[i] = oldDist[i - 1];
            oldDist[0] = distance;
            uint32_t r = repCode.used[in->Below(uint32_t(repCode.used.size()))];
            Put(repCode, r);
            uint32_t length = kLzLengthBase[r] + kLzRepeatMinLength;
            if (kLzLengthBits[r] != 0) {
                uint32_t e = in->Bits(kLzLengthBits[r]);
                w.Put(e, kLzLengthBits[r]);
                length += e;
            }
            lastDist = distance;
            lastLength = length;
            Copy(length, distance);
            return;
        }
        case 6: {
            if ((kind & 0x10) && mainCode.Has(kLzRepeatLast)) {
                PutMain(kLzRepeatLast);
                if (lastLength != 0)
                    Copy(lastLength, lastDist);
                return;
            }
            if (!mainCode.Has(kLzShortDistance))
                return;
            uint32_t i = in->Below(kLzShortDistanceCount);
            PutMain(kLzShortDistance + i);
            uint32_t e = in->Bits(kLzShortBits[i]);
            w.Put(e, kLzShortBits[i]);
            uint32_t distance = kLzShortBase[i] + 1 + e;
            PushDistance(distance);
            lastDist = distance;
            lastLength = kLzShortMatchLength;
            Copy(kLzShortMatchLength, distance);
            return;
        }
        case 7:
        case 8:
            if (mainCode.Has(kLzFilterRecord) && filtersInItem < kFiltersPerItem)
                FilterRecord(false);
            return;
        default:
            // A new block: LZ tables, or a text block that goes back to LZ
            // tables or on to another text block when it ends.
            PutMain(kLzEndOfBlock);
            w.Put(1, 1);
            while ((in->Byte() & 3) == 3) {
                if (!TextBlock())
                    return;
            }
            WriteTables(false);
            return;
        }
    }

    // A filter record, in an LZ block (inText false) or a text block.
    void FilterRecord(bool inText) {
        const uint32_t flags = in->Byte() & 0xF8;
        // The filter number: the last one used, or one given (a new one is
        // the next free number; 0 forgets all filters first).
        uint32_t number = lastFilter;
        uint32_t given = 0;
        if (flags & kLzFilterHasNumber) {
            given = in->Below(filterCount + 2);
            if (given == 0) {
                filterCount = 0;
                filterLengths.clear();
                filterKeeps.clear();
                keptStart = keptLength = 0;
                number = 0;
            } else {
                number = given - 1;
            }
        }
        const bool isNew = number == filterCount;
        const bool keeps = isNew ? (in->Byte() & 1) != 0 : filterKeeps[number];
        uint32_t start = in->Below(kMaxFilterStart);
        uint32_t length = isNew ? 0 : filterLengths[number];
        const uint32_t pick = in->Byte();
        if (flags & kLzFilterHasLength)
            length = keeps || !(pick & 1) ? in->Below(kMaxFilterBlock) : in->Bits(32);
        if (keeps) {
            // Blocks that keep their bytes do not overlap; a filter may stack
            // on the last one (same block, run on its output).
            if ((pick & 2) && keptStart >= Produced() &&
                ((flags & kLzFilterHasLength) || length == keptLength)) {
                start = uint32_t(keptStart - Produced());
                length = keptLength;
            } else if (Produced() + start < filterEnd) {
                start = uint32_t(filterEnd - Produced());
            }
        }
        if ((flags & kLzFilterStartBias) && start < kLzFilterStartBiasValue)
            start += kLzFilterStartBiasValue;

        BitWriter body;
        if (flags & kLzFilterHasNumber)
            body.PutNumber(given, in->Byte());
        body.PutNumber(start - ((flags & kLzFilterStartBias) ? kLzFilterStartBiasValue : 0),
                       in->Byte());
        if (flags & kLzFilterHasLength)
            body.PutNumber(length, pick >> 2);
        if (flags & kLzFilterHasRegisters) {
            uint32_t mask = in->Bits(kLzFilterRegisterCount);
            body.Put(mask, kLzFilterRegisterCount);
            for (uint32_t i = 0; i < kLzFilterRegisterCount; i++)
                if (mask & (1u << i))
                    body.PutNumber(in->Bits(32), in->Byte());
        }
        if (isNew) {
            fuzzsupport::MeantProgram program;
            fuzzsupport::WriteProgram(*in,
                                      keeps ? fuzzsupport::ProgramKind::Identity
                                            : fuzzsupport::ProgramKind::Terminating,
                                      24, program);
            body.PutNumber(uint32_t(program.code.size()), in->Byte());
            for (uint8_t b : program.code)
                body.Put(b, 8);
        }
        if (flags & kLzFilterHasGlobal) {
            uint32_t n = in->Below(64);
            body.PutNumber(n, in->Byte());
            for (uint32_t i = 0; i < n; i++)
                body.Put(in->Byte(), 8);
        }
        std::vector<uint8_t> bytes = body.Bytes();
        // Trailing bytes the record does not read, sometimes.
        if (in->Byte() & 1)
            bytes.resize(bytes.size() + in->Byte() % 8, 0);
        const uint32_t size = uint32_t(bytes.size());
        const uint32_t sizeForm = in->Byte() % 3;
        if (inText) {
            text.EncodeFilterRecord(uint8_t(flags), bytes.data(), size);
        } else {
            PutMain(kLzFilterRecord);
            if (size <= kLzFilterSizeByte && sizeForm == 0) {
                w.Put(flags | (size - 1), 8);
            } else if (size >= kLzFilterSizeByteBias && size - kLzFilterSizeByteBias <= 0xFF &&
                       sizeForm != 2) {
                w.Put(flags | kLzFilterSizeByte, 8);
                w.Put(size - kLzFilterSizeByteBias, 8);
            } else {
                w.Put(flags | kLzFilterSizeWord, 8);
                w.Put(size, 16);
            }
            for (uint8_t b : bytes)
                w.Put(b, 8);
        }

        // The decoder's bookkeeping of filter numbers.
        lastFilter = number;
        if (isNew) {
            filterCount++;
            filterLengths.push_back(length);
            filterKeeps.push_back(keeps);
        } else {
            filterLengths[number] = length;
        }
        filtersInItem++;
        const size_t blockStart = Produced() + start;
        if (keeps) {
            keptStart = blockStart;
            keptLength = length;
            if (blockStart + length > filterEnd)
                filterEnd = blockStart + length;
        } else if (blockStart < checkLimit) {
            checkLimit = blockStart;
        }
    }

    // A text block of coded text: bytes, matches, runs and filter records,
    // coded with the text block encoder (the model the decoder runs). It
    // ends with the code for another block header (true) or with the end of
    // the item's data (false; itemEnded is set).
    bool TextBlock() {
        w.AlignToByte();
        const size_t blockStart = Produced();
        const uint32_t pick = in->Byte();
        static const uint32_t kOrders[] = {2, 3, 4, 5, 6, 8, 12, 16, 19, 25, 34, 64};
        PpmdBlockOptions options;
        options.newModel = !textModel || (pick & 1) != 0;
        options.order = kOrders[(pick >> 1) % (sizeof(kOrders) / sizeof(kOrders[0]))];
        options.heapMiB = 1;  // the decoder keeps this heap from input to input
        options.escape = (pick & 0x80) ? int32_t(in->Byte()) : -1;
        CHECK(text.StartBlock(textSink, options));
        textModel = true;
        for (uint32_t n = 1 + in->Below(12); n > 0 && !in->Empty(); n--) {
            const uint32_t kind = in->Byte();
            switch (kind % 8) {
            case 0:
            case 1:
            case 2: {
                // Bytes of a small alphabet make the contexts grow.
                const uint32_t count = 1 + in->Below(8);
                for (uint32_t i = 0; i < count; i++) {
                    uint8_t b = uint8_t((kind & 0x80) ? in->Byte() : 'a' + in->Byte() % 4);
                    text.EncodeByte(b);
                    Emit(b, true);
                }
                break;
            }
            case 3: {
                const size_t produced = Produced();
                if (produced < kLzTextMatchDistanceBias)
                    break;
                const uint32_t reach = uint32_t(produced < kLzWindowSize ? produced : kLzWindowSize);
                const uint32_t distance =
                    kLzTextMatchDistanceBias + in->Below(reach - kLzTextMatchDistanceBias + 1);
                const uint32_t length = kLzTextMatchLengthBias + in->Below(256);
                text.EncodeMatch(length, distance);
                Copy(length, distance);
                break;
            }
            case 4: {
                const uint32_t length = kLzTextRunLengthBias + in->Below(256);
                text.EncodeRun(length);
                Copy(length, 1);
                break;
            }
            case 5:
                if (filtersInItem < kFiltersPerItem)
                    FilterRecord(true);
                break;
            default:
                text.EncodeByte(uint8_t(text.Escape()));
                Emit(uint8_t(text.Escape()), true);
                break;
            }
        }
        const bool end = (in->Byte() & 7) == 0;
        if (end) {
            // Filters that keep their blocks get the whole block decoded.
            while (Produced() < filterEnd) {
                text.EncodeByte('z');
                Emit('z', true);
            }
        }
        text.EndBlock(end ? PpmdEncoder::kEndOfData : PpmdEncoder::kNextBlock);
        if (text.Failed()) {
            // A model limit the encoder could not code past: the stream is
            // not sound from this block on.
            if (blockStart < checkLimit)
                checkLimit = blockStart;
            arbitraryEnd = true;
        }
        itemEnded = end || text.Failed();
        return !itemEnded;
    }

    // A text block that ends the item: a header that starts a new model
    // (1 MiB heap, the order and escape byte chosen), then `bytes` more bytes
    // as its coded data (whatever they decode to). Nothing from here on is
    // compared.
    void RawTextBlock(size_t bytes) {
        w.AlignToByte();
        const uint32_t pick = in->Byte();
        uint32_t flags = 0x80 | 0x20 | (pick & 0x40) | (1 + pick % 31);
        w.Put(flags, 8);
        w.Put(0, 8);  // heap of 1 MiB
        if (flags & 0x40)
            w.Put(in->Byte(), 8);
        for (; bytes > 0; bytes--)
            w.Put(in->Byte(), 8);
        arbitraryEnd = true;
        if (Produced() < checkLimit)
            checkLimit = Produced();
    }
};

// Compares n output bytes, the stream's bytes from position `from` on, with
// the bytes the stream fixes there (up to the end of the checked part).
void CheckOutput(const StreamMaker& maker, const uint8_t* out, size_t n, size_t from) {
    size_t end = from + n;
    if (end > maker.checkLimit)
        end = maker.checkLimit;
    if (from < maker.base || end <= from)
        return;
    const uint8_t* known = maker.known.data() - maker.base;
    const uint8_t* expect = maker.expect.data() - maker.base;
    for (size_t i = from; i < end;) {
        // Known bytes in runs, compared a run at a time.
        const void* gap = memchr(known + i, 0, end - i);
        size_t j = gap ? size_t(static_cast<const uint8_t*>(gap) - known) : end;
        if (j > i)
            CHECK(memcmp(out + (i - from), expect + i, j - i) == 0);
        if (j == end)
            break;
        const void* next = memchr(known + j, 1, end - j);
        i = next ? size_t(static_cast<const uint8_t*>(next) - known) : end;
    }
}

class FuzzIO : public PackedIO {
public:
    // skipZeros: the first this many output bytes must be zero and are not
    // compared otherwise. check: compare the output after them, as it
    // passes, with what the stream fixes from position checkFrom on (null:
    // a damaged stream, not compared).
    void Start(const uint8_t* d, size_t n, uint32_t c, size_t skipZeros,
               const StreamMaker* check, size_t checkFrom) {
        data = d;
        size = n;
        chunk = c;
        pos = 0;
        skip = skipZeros;
        delivered = 0;
        maker = check;
        outputPos = checkFrom;
    }
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
        size_t n = count;
        if (chunk != 0 && n > chunk)
            n = chunk;
        if (n > size - pos)
            n = size - pos;
        memcpy(buffer, data + pos, n);
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t* bytes, uint32_t n) override {
        static const uint8_t kZeros[4096] = {};
        delivered += n;
        while (skip > 0 && n > 0) {
            uint32_t k = uint32_t(skip < sizeof(kZeros) ? skip : sizeof(kZeros));
            if (k > n)
                k = n;
            CHECK(memcmp(bytes, kZeros, k) == 0);
            bytes += k;
            n -= k;
            skip -= k;
        }
        if (maker != nullptr)
            CheckOutput(*maker, bytes, n, outputPos);
        outputPos += n;
    }

    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint32_t chunk = 0;
    size_t skip = 0;
    uint64_t delivered = 0;
    const StreamMaker* maker = nullptr;
    size_t outputPos = 0;  // stream position of the next byte after the skipped ones
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    Choices in(data, size);
    const uint32_t mode = in.Byte();
    static const uint32_t kChunks[4] = {0, 5, 61, 4096};
    const uint32_t chunk = kChunks[mode & 3];
    const uint32_t version = (mode & 4) ? kLzVersionStrongHash : kLzVersion;
    const bool solid = (mode & 8) != 0;
    const uint32_t features = in.Byte();
    // A window filled almost to its end first (then the window wraps inside
    // the checked data), and sometimes a text block of arbitrary data at the
    // end of the first item (see MakeItem). fuzz_lz_window fills the window
    // for every input, fuzz_lz_stream never. A fill the stream codes decodes
    // 4 MiB, so most inputs have the decoder start the item after as many
    // zeros instead; one in 64 decodes the fill (such an input costs about
    // three ordinary ones).
#ifdef FUZZ_LZ_WINDOW
    const bool wrap = true;
#else
    const bool wrap = false;
#endif
    const bool textEnd = wrap && (features & 3) == 3;
    const size_t wrapTo = !wrap ? 0 : textEnd ? kLzWindowSize - 2048 - in.Bits(10)
                                              : kLzWindowSize - 1 - in.Bits(11);
    const bool decodeFill = wrap && (features & 0xFC) == 0xFC;
    // Some inputs damage the stream they made (bytes changed, or the stream
    // cut short) and are checked for safety only: the decoder meets damaged
    // data in states that random bytes hardly reach.
    uint32_t damage[8];
    const uint32_t damageCount = (mode & 0xF0) == 0xF0 ? 1 + in.Below(4) : 0;
    for (uint32_t i = 0; i < damageCount; i++)
        damage[i] = in.Bits(32);

    // One decoder for every input, as one extraction run keeps one. The text
    // model needs no reset: the only text block this target writes starts a
    // new model (and keeps the 1 MiB heap of the inputs before).
    static FuzzIO io;
    static LzDecoder decoder(io);
    // The programs this target writes run each command at most once; a
    // damaged stream may turn one into a loop, which ends far sooner than
    // at the decoder's default budget.
    decoder.SetFilterBudget(100000);

    // Made once: its arrays keep their room from input to input.
    static StreamMaker* maker = new StreamMaker;
    maker->Reset(in);

    static std::vector<uint8_t> damaged;
    bool tables = true;
    size_t itemStart = 0;
    for (int item = 0; item < 2; item++) {
        // The expected size: the item's length, or less, or more.
        const uint32_t pick = in.Byte();
        const uint32_t amount = in.Byte();
        const bool first = item == 0;
        tables = maker->MakeItem(!first, tables, first ? wrapTo : 0, first && decodeFill,
                                 first && textEnd,
                                 first && solid ? in.Left() / 2 : 0);
        const std::vector<uint8_t>* packed = &maker->w.Bytes();
        const size_t total = maker->Produced() - itemStart;
        int64_t expected = int64_t(total);
        if ((pick & 3) == 1)
            expected = int64_t(total * amount / 256);
        else if ((pick & 3) == 2)
            expected += amount;
        if (first && damageCount > 0 && !packed->empty()) {
            damaged = *packed;
            for (uint32_t i = 0; i < damageCount && !damaged.empty(); i++) {
                const size_t at = (damage[i] >> 8) % damaged.size();
                if ((damage[i] & 0xFF) == 0)
                    damaged.resize(at);
                else if (at < damaged.size())
                    damaged[at] ^= uint8_t(damage[i]);
            }
            packed = &damaged;
        }

        // A decoded window fill is checked as it passes and not kept. Zeros
        // the decoder starts with count as output written before the item's
        // own bytes.
        const bool lead = first && wrapTo != 0 && !decodeFill;
        const size_t skip = first && decodeFill && damageCount == 0 ? maker->base : 0;
        io.Start(packed->data(), packed->size(), chunk, skip, damageCount == 0 ? maker : nullptr,
                 itemStart + (lead ? wrapTo : skip));
        decoder.SetExpectedSize(expected);
        if (lead) {
            decoder.StartNextItemAfterZeros(uint32_t(wrapTo));
            io.delivered = uint64_t(expected) < wrapTo ? uint64_t(expected) : wrapTo;
        }
        decoder.Decode(version, !first);

        CHECK(io.delivered <= uint64_t(expected));
        if (damageCount > 0)
            break;
        const bool exact = !maker->arbitraryEnd && maker->checkLimit == SIZE_MAX;
        if (exact) {
            CHECK(io.delivered == (uint64_t(expected) < total ? uint64_t(expected) : total));
            CHECK(decoder.EndedCleanly());
        }
        // A second, solid item follows only on a first that was decoded in
        // full and checked.
        if (!exact || expected < int64_t(total) || !solid)
            break;
        itemStart = maker->Produced();
    }
    // The filters the stream defined go now, not when the next input starts
    // an item: an input that ends holding more blocks than it began with
    // makes libFuzzer run it again to look for a leak.
    decoder.AllocateWindow();
    return 0;
}
