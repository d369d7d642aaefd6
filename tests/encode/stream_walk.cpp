#include "stream_walk.h"

#include "decode/huffman.h"

namespace {

// Bits most significant first over a byte vector; past the end reads zeros.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& d) : data(d) {}
    uint32_t Peek16() const {
        uint32_t v = 0;
        for (size_t i = 0; i < 3; i++) {
            size_t at = pos / 8 + i;
            v = (v << 8) | (at < data.size() ? data[at] : 0);
        }
        return (v >> (8 - pos % 8)) & 0xFFFF;
    }
    void Skip(uint32_t n) { pos += n; }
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
    bool Past() const { return pos > data.size() * 8; }

private:
    const std::vector<uint8_t>& data;
    size_t pos = 0;
};

const uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
const uint8_t kSlotsPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

struct Walker {
    Bits in;
    StreamWalk result;
    HuffTable main, dist, low, rep, bitLen;
    uint8_t old[404] = {};
    uint32_t distBase[60], distBits[60];
    uint32_t lastLength = 0, lowRepeat = 0;
    uint32_t filterCount = 0, lastFilter = 0;
    std::vector<uint32_t> oldFilterLengths;

    explicit Walker(const std::vector<uint8_t>& packed) : in(packed) {
        uint32_t slot = 0, running = 0;
        for (uint32_t b = 0; b < 19; b++)
            for (uint32_t k = 0; k < kSlotsPerBitCount[b]; k++, slot++) {
                distBase[slot] = running;
                distBits[slot] = b;
                running += 1u << b;
            }
    }

    // False for a text block or unreadable tables.
    bool Tables() {
        in.Align();
        uint32_t bits = in.Peek16();
        if (bits & 0x8000) {
            result.textBlock = true;
            return false;
        }
        result.tableHeaders++;
        if (bits & 0x4000)
            result.keptTables++;
        else
            for (uint8_t& o : old) o = 0;
        lowRepeat = 0;
        in.Skip(2);
        uint8_t bl[20];
        for (uint32_t i = 0; i < 20;) {
            uint32_t len = in.Read(4);
            if (len == 15) {
                uint32_t z = in.Read(4);
                if (z == 0)
                    bl[i++] = 15;
                else
                    for (z += 2; z > 0 && i < 20; z--) bl[i++] = 0;
            } else {
                bl[i++] = uint8_t(len);
            }
        }
        BuildTable(bitLen, bl, 20);
        uint8_t l[404];
        for (uint32_t i = 0; i < 404;) {
            uint32_t k = in.Symbol(bitLen);
            if (k < 16) {
                l[i] = uint8_t((k + old[i]) & 15);
                i++;
            } else if (k < 18) {
                uint32_t n = k == 16 ? 3 + in.Read(3) : 11 + in.Read(7);
                if (i == 0)
                    return false;
                for (; n > 0 && i < 404; n--, i++) l[i] = l[i - 1];
            } else {
                uint32_t n = k == 18 ? 3 + in.Read(3) : 11 + in.Read(7);
                for (; n > 0 && i < 404; n--) l[i++] = 0;
            }
            if (in.Past())
                return false;
        }
        BuildTable(main, l, 299);
        BuildTable(dist, l + 299, 60);
        BuildTable(low, l + 359, 17);
        BuildTable(rep, l + 376, 28);
        for (uint32_t i = 0; i < 404; i++) old[i] = l[i];
        return true;
    }

    bool Filter() {
        uint32_t first = in.Read(8);
        uint32_t length = (first & 7) + 1;
        if (length == 7)
            length = in.Read(8) + 7;
        else if (length == 8)
            length = in.Read(16);
        std::vector<uint8_t> body(length);
        for (uint8_t& b : body) b = uint8_t(in.Read(8));
        if (in.Past())
            return false;
        Bits r(body);
        WalkFilter f;
        f.position = result.unpacked;
        f.number = lastFilter;
        if (first & 0x80) {
            uint32_t n = r.Number();
            if (n == 0) {
                filterCount = 0;
                oldFilterLengths.clear();
            }
            f.number = n == 0 ? 0 : n - 1;
        }
        if (f.number > filterCount)
            return false;
        lastFilter = f.number;
        f.isNew = f.number == filterCount;
        if (f.isNew) {
            filterCount++;
            oldFilterLengths.push_back(0);
        }
        uint32_t start = r.Number();
        if (first & 0x40)
            start += 258;
        f.blockStart = result.unpacked + start;
        f.blockLength = (first & 0x20) ? r.Number() : oldFilterLengths[f.number];
        oldFilterLengths[f.number] = f.blockLength;
        if (first & 0x10) {
            f.registerMask = r.Read(7);
            for (uint32_t i = 0; i < 7; i++)
                if (f.registerMask & (1u << i))
                    f.registers[i] = r.Number();
        }
        if (f.isNew) {
            uint32_t size = r.Number();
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
            if (s < 256) {
                result.literals++;
                result.unpacked++;
            } else if (s >= 271) {
                uint32_t i = s - 271;
                uint32_t length = kLengthBase[i] + 3 + (kLengthBits[i] ? in.Read(kLengthBits[i]) : 0);
                uint32_t d = in.Symbol(dist);
                uint32_t distance = distBase[d] + 1;
                uint32_t bits = distBits[d];
                if (bits > 0) {
                    if (d > 9) {
                        if (bits > 4)
                            distance += in.Read(bits - 4) << 4;
                        if (lowRepeat > 0) {
                            lowRepeat--;
                        } else if (in.Symbol(low) == 16) {
                            lowRepeat = 15;
                            result.lowRepeats++;
                        }
                    } else {
                        distance += in.Read(bits);
                    }
                }
                // The low bits are not tracked: the adjustment thresholds
                // are multiples of 16.
                if (distance >= 0x2000)
                    length += distance >= 0x40000 ? 2 : 1;
                result.matches++;
                result.unpacked += length;
                lastLength = length;
            } else if (s == 256) {
                uint32_t bits = in.Peek16();
                if (bits & 0x8000) {
                    in.Skip(1);
                    if (!Tables())
                        return;
                } else {
                    in.Skip(2);
                    result.ok = !in.Past();
                    return;
                }
            } else if (s == 257) {
                if (!Filter())
                    return;
            } else if (s == 258) {
                result.repeatLast++;
                result.unpacked += lastLength;
            } else if (s < 263) {
                uint32_t r = in.Symbol(rep);
                uint32_t length = kLengthBase[r] + 2 + (kLengthBits[r] ? in.Read(kLengthBits[r]) : 0);
                result.repeatOld++;
                result.unpacked += length;
                lastLength = length;
            } else {
                in.Read(kShortBits[s - 263]);
                result.shortMatches++;
                result.unpacked += 2;
                lastLength = 2;
            }
        }
    }
};

}  // namespace

StreamWalk WalkLzStream(const std::vector<uint8_t>& packed) {
    Walker w(packed);
    w.Run();
    return w.result;
}
