/*
 * Walks an LZ packed stream symbol by symbol and counts what it meets, without rebuilding any
 * output bytes. Bits reads the stream most significant bit first, and Walker keeps the state that
 * decoding needs across blocks: the four Huffman tables, the previous code lengths, the last match
 * length, the pending low-distance repeats and the filter numbering. Run reads one table header
 * first, then symbols until an end-of-data mark, a text-model header, a bad table or filter
 * record, or reading past the data ends the walk. result.ok is set only by the end-of-data mark.
 */
#include "stream_walk.h"

#include "decode/huffman.h"
#include "decode/lz_format.h"
#include "decode/ppmd_model.h"

namespace {

// Bits most significant first over a byte vector; past the end reads zeros.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& d) : data(d) {}
    // Packs three bytes from the current byte into 24 bits, then shifts right by 8 - pos%8 so that
    // bit pos comes out on top; at pos = 3 the result is bits 3..18.
    uint32_t Peek16() const {
        uint32_t v = 0;
        for (size_t i = 0; i < 3; i++) {
            size_t at = pos / 8 + i;
            v = (v << 8) | (at < data.size() ? data[at] : 0);
        }
        return (v >> (8 - pos % 8)) & 0xFFFF;
    }
    void Skip(uint32_t n) { pos += n; }
    // n may be at most 16, since the bits come from Peek16.
    uint32_t Read(uint32_t n) {
        uint32_t v = Peek16() >> (16 - n);
        pos += n;
        return v;
    }
    uint32_t Symbol(const HuffTable& t) {
        uint32_t len;
        uint32_t s = LookupSymbol(t, Peek16() & 0xFFFE, &len);
        pos += len;
        return s;
    }
    // The top two bits choose the form. 00 gives a 4-bit value and uses 6 bits. 01 gives an 8-bit
    // value and uses 10 bits; if that value's top four bits are zero, 14 bits are used instead,
    // and the low 8 are returned with all higher bits set. 10 gives 16 bits and 11 gives 32. For
    // example, 0x4A40 takes form 01 and returns 0x29.
    uint32_t Number() {
        uint32_t d = Peek16();
        switch (d & 0xC000) {
        case 0x0000: Skip(6); return (d >> 10) & 0x0F;
        case 0x4000:
            if ((d & 0x3C00) == 0) {
                Skip(14);
                return 0xFFFFFF00u | ((d >> 2) & 0xFF);
            }
            Skip(10);
            return (d >> 6) & 0xFF;
        case 0x8000: Skip(2); return Read(16);
        default: {
            Skip(2);
            uint32_t high = Read(16);
            return (high << 16) | Read(16);
        }
        }
    }
    void Align() { pos = (pos + 7) & ~size_t(7); }
    // Ending exactly on the last bit still counts as inside the data.
    bool Past() const { return pos > data.size() * 8; }

private:
    const std::vector<uint8_t>& data;
    size_t pos = 0;
};

struct Walker {
    Bits in;
    StreamWalk result;
    HuffTable main, dist, low, rep, bitLen;
    // The code lengths of the last table header, kept so that a kept-lengths header can add its
    // values to them.
    uint8_t old[kLzTableLengthCount] = {};
    // lowRepeat counts further low-distance slots that reuse the last low-distance code without
    // reading a symbol.
    uint32_t lastLength = 0, lowRepeat = 0;
    uint32_t filterCount = 0, lastFilter = 0;
    std::vector<uint32_t> oldFilterLengths;

    explicit Walker(const std::vector<uint8_t>& packed) : in(packed) {}

    // False for a text block or unreadable tables.
    bool Tables() {
        // Table headers start on a byte boundary, including those that follow an end-of-block
        // symbol.
        in.Align();
        uint32_t bits = in.Peek16();
        if (bits & kLzHeaderTextBlock) {
            result.textBlock = true;
            // The flags byte, then the memory in MiB - 1 for a new model.
            if ((bits >> 8) & ppmd_block::kNewModel)
                result.textHeapMiB = (bits & 0xFF) + 1;
            return false;
        }
        result.tableHeaders++;
        // Without the keep flag, the old lengths are cleared, so the deltas read below become
        // absolute lengths.
        if (bits & kLzHeaderKeepLengths)
            result.keptTables++;
        else
            for (uint8_t& o : old) o = 0;
        lowRepeat = 0;
        in.Skip(2);
        uint8_t bl[kLzCodeLengthSymbolCount];
        for (uint32_t i = 0; i < kLzCodeLengthSymbolCount;) {
            uint32_t len = in.Read(kLzCodeLengthFieldBits);
            // The escape value followed by 0 stands for itself as a length. Any other count is a
            // run of zeros of that count plus the bias, cut off at the table's end.
            if (len == kLzCodeLengthEscape) {
                uint32_t z = in.Read(kLzCodeLengthFieldBits);
                if (z == 0)
                    bl[i++] = kLzCodeLengthEscape;
                else
                    for (z += kLzCodeLengthZeroRunBias; z > 0 && i < kLzCodeLengthSymbolCount; z--) bl[i++] = 0;
            } else {
                bl[i++] = uint8_t(len);
            }
        }
        BuildTable(bitLen, bl, kLzCodeLengthSymbolCount);
        uint8_t l[kLzTableLengthCount];
        for (uint32_t i = 0; i < kLzTableLengthCount;) {
            uint32_t k = in.Symbol(bitLen);
            // Small symbols are deltas added to the previous header's length, modulo 16.
            if (k < kLzCodeLengthRepeatShort) {
                l[i] = uint8_t((k + old[i]) & 15);
                i++;
                continue;
            }
            bool shortRun = k == kLzCodeLengthRepeatShort || k == kLzCodeLengthZerosShort;
            uint32_t n = shortRun ? kLzRunShortBase + in.Read(kLzRunShortBits)
                                  : kLzRunLongBase + in.Read(kLzRunLongBits);
            if (k <= kLzCodeLengthRepeatLong) {
                // A repeat run needs a previous length to copy, so one at the very first position
                // makes the table unreadable.
                if (i == 0)
                    return false;
                for (; n > 0 && i < kLzTableLengthCount; n--, i++) l[i] = l[i - 1];
            } else {
                for (; n > 0 && i < kLzTableLengthCount; n--) l[i++] = 0;
            }
            if (in.Past())
                return false;
        }
        // The single length array is split into four tables in a fixed order: main, distance, low
        // distance, then repeat length.
        const uint8_t* p = l;
        BuildTable(main, p, kLzMainSymbolCount);
        BuildTable(dist, p += kLzMainSymbolCount, kLzDistanceSymbolCount);
        BuildTable(low, p += kLzDistanceSymbolCount, kLzLowDistanceSymbolCount);
        BuildTable(rep, p += kLzLowDistanceSymbolCount, kLzRepeatLengthSymbolCount);
        for (uint32_t i = 0; i < kLzTableLengthCount; i++) old[i] = l[i];
        return true;
    }

    bool Filter() {
        uint32_t first = in.Read(8);
        // The size field either gives length - 1 directly, or marks that the length follows in one
        // byte (plus a bias) or in 16 bits.
        uint32_t length = (first & kLzFilterSizeMask) + 1;
        if ((first & kLzFilterSizeMask) == kLzFilterSizeByte)
            length = in.Read(8) + kLzFilterSizeByteBias;
        else if ((first & kLzFilterSizeMask) == kLzFilterSizeWord)
            length = in.Read(16);
        std::vector<uint8_t> body(length);
        for (uint8_t& b : body) b = uint8_t(in.Read(8));
        if (in.Past())
            return false;
        // The record body is parsed with its own Bits, so reading past it is checked separately
        // from the stream.
        Bits r(body);
        WalkFilter f;
        f.position = result.unpacked;
        f.number = lastFilter;
        if (first & kLzFilterHasNumber) {
            uint32_t n = r.Number();
            // Number 0 resets the set of known filters. Any other n selects filter n - 1. Without
            // a number, the record reuses the last filter.
            if (n == 0) {
                filterCount = 0;
                oldFilterLengths.clear();
            }
            f.number = n == 0 ? 0 : n - 1;
        }
        // A number may name a known filter or the next new one, never one further on.
        if (f.number > filterCount)
            return false;
        lastFilter = f.number;
        f.isNew = f.number == filterCount;
        if (f.isNew) {
            filterCount++;
            oldFilterLengths.push_back(0);
        }
        uint32_t start = r.Number();
        if (first & kLzFilterStartBias)
            start += kLzFilterStartBiasValue;
        f.blockStart = result.unpacked + start;
        // If no length is given, the filter's previous block length is reused, kept per filter
        // number.
        f.blockLength = (first & kLzFilterHasLength) ? r.Number() : oldFilterLengths[f.number];
        oldFilterLengths[f.number] = f.blockLength;
        if (first & kLzFilterHasRegisters) {
            f.registerMask = r.Read(kLzFilterRegisterCount);
            for (uint32_t i = 0; i < kLzFilterRegisterCount; i++)
                if (f.registerMask & (1u << i))
                    f.registers[i] = r.Number();
        }
        if (f.isNew) {
            uint32_t size = r.Number();
            // A new filter must bring 1 to 0xFFFF program bytes.
            if (size == 0 || size > 0xFFFF)
                return false;
            f.code.resize(size);
            for (uint8_t& b : f.code) b = uint8_t(r.Read(8));
        }
        if (r.Past())
            return false;
        result.filters.push_back(f);
        return true;
    }

    void Run() {
        if (!Tables())
            return;
        for (;;) {
            if (in.Past())
                return;
            uint32_t s = in.Symbol(main);
            if (s < kLzLiteralCount) {
                result.literals++;
                result.unpacked++;
            } else if (s >= kLzLengthSymbol) {
                uint32_t i = s - kLzLengthSymbol;
                uint32_t length = kLzLengthBase[i] + kLzMinMatchLength +
                                  (kLzLengthBits[i] ? in.Read(kLzLengthBits[i]) : 0);
                uint32_t d = in.Symbol(dist);
                uint32_t distance = kLzDistance.base[d] + 1;
                uint32_t bits = kLzDistance.bits[d];
                if (bits > 0) {
                    // For the low-distance slots, only the high extra bits are read here. The low
                    // part comes from the low table, or is repeated while lowRepeat lasts; on a
                    // repeat symbol, that many following slots read no symbol.
                    if (d >= kLzFirstLowDistanceSlot) {
                        if (bits > kLzLowDistanceBits)
                            distance += in.Read(bits - kLzLowDistanceBits) << kLzLowDistanceBits;
                        if (lowRepeat > 0) {
                            lowRepeat--;
                        } else if (in.Symbol(low) == kLzLowDistanceRepeat) {
                            lowRepeat = kLzLowDistanceRepeatCount;
                            result.lowRepeats++;
                        }
                    } else {
                        distance += in.Read(bits);
                    }
                }
                // The low bits are not tracked: the adjustment thresholds
                // are multiples of 16.
                if (distance >= kLzLongDistance)
                    length += distance >= kLzVeryLongDistance ? 2 : 1;
                result.matches++;
                result.unpacked += length;
                if (length > result.longestMatch)
                    result.longestMatch = length;
                lastLength = length;
            } else if (s == kLzEndOfBlock) {
                // After the end-of-block symbol, a set first bit means new tables follow after
                // that one bit. Otherwise two bits end the data.
                uint32_t bits = in.Peek16();
                if (bits & kLzEndNewTables) {
                    in.Skip(1);
                    if (!Tables())
                        return;
                } else {
                    in.Skip(2);
                    result.ok = !in.Past();
                    return;
                }
            } else if (s == kLzFilterRecord) {
                if (!Filter())
                    return;
            } else if (s == kLzRepeatLast) {
                // Adds the last match length again; it is 0 before any match.
                result.repeatLast++;
                result.unpacked += lastLength;
            } else if (s < kLzShortDistance) {
                uint32_t r = in.Symbol(rep);
                uint32_t length = kLzLengthBase[r] + kLzRepeatMinLength +
                                  (kLzLengthBits[r] ? in.Read(kLzLengthBits[r]) : 0);
                result.repeatOld++;
                result.unpacked += length;
                lastLength = length;
            } else {
                // The distance bits are read only to keep the position and are not used.
                in.Read(kLzShortBits[s - kLzShortDistance]);
                result.shortMatches++;
                result.unpacked += kLzShortMatchLength;
                lastLength = kLzShortMatchLength;
            }
        }
    }
};

}  // namespace

// Each call walks the whole packed vector from bit 0 with fresh state, so solid continuation is
// never modelled.
StreamWalk WalkLzStream(const std::vector<uint8_t>& packed) {
    Walker w(packed);
    w.Run();
    return w.result;
}
