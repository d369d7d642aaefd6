// Shared by the structure-aware targets: a reader of choices from the fuzz
// bytes and a writer of bit streams in the order the decoders read them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzsupport {

// Hands out the fuzz bytes as choices. Once the bytes are used up every
// choice is 0, so a generator driven by it always ends.
class Choices {
public:
    Choices(const uint8_t* bytes, size_t count) : data(bytes), size(count), pos(0) {}

    bool Empty() const { return pos >= size; }
    size_t Left() const { return size - pos; }
    uint32_t Byte() { return pos < size ? data[pos++] : 0; }
    bool Flag() { return (Byte() & 1) != 0; }
    // n bits, n from 0 to 32, from as many bytes as they need.
    uint32_t Bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t got = 0; got < n; got += 8)
            v = (v << 8) | Byte();
        return n == 0 ? 0 : n >= 32 ? v : (v & ((1u << n) - 1));
    }
    // n bits (0..32) where the edges count most: all zeros, all ones, or
    // any value.
    uint32_t EdgeBits(uint32_t n) {
        const uint32_t all = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
        switch (Byte() % 4) {
        case 0:
            return 0;
        case 1:
            return all;
        default:
            return Bits(n);
        }
    }
    // A value below n (n > 0).
    uint32_t Below(uint32_t n) {
        if (n <= 1)
            return 0;
        uint32_t v = n <= 0x100 ? Byte() : n <= 0x10000 ? Bits(16) : Bits(32);
        return v % n;
    }
    // The rest of the bytes, consumed.
    const uint8_t* Rest(size_t* count) {
        const uint8_t* p = data + pos;
        *count = size - pos;
        pos = size;
        return p;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Writes bits most significant first.
class BitWriter {
public:
    void Clear() {
        out.clear();
        pending = 0;
        pendingBits = 0;
        bitCount = 0;
    }
    // The low n bits of value, n from 0 to 32.
    void Put(uint32_t value, uint32_t n) {
        if (n == 0)
            return;
        if (n < 32)
            value &= (1u << n) - 1;
        pending = (pending << n) | value;
        pendingBits += n;
        bitCount += n;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            out.push_back(uint8_t(pending >> pendingBits));
        }
    }
    // The low n bits of value (n from 1 to 16), count times. Eight values
    // make n whole bytes, the same bytes each time once the bits left over
    // from before have gone out: those are written once and then copied.
    void PutRepeated(uint32_t value, uint32_t n, size_t count) {
        for (uint32_t i = 0; i < 8 && count > 0; i++, count--)
            Put(value, n);
        if (count >= 16) {
            const size_t start = out.size();
            for (uint32_t i = 0; i < 8; i++)
                Put(value, n);
            count -= 8;
            uint8_t period[16];
            std::copy(out.begin() + start, out.begin() + start + n, period);
            const size_t periods = count / 8;
            out.reserve(out.size() + periods * n);
            for (size_t p = 0; p < periods; p++)
                out.insert(out.end(), period, period + n);
            bitCount += periods * 8 * n;
            count -= periods * 8;
        }
        for (; count > 0; count--)
            Put(value, n);
    }
    void AlignToByte() { Put(0, (8 - uint32_t(bitCount & 7)) & 7); }
    // The variable-length number the decoders read with ReadNumber. form
    // picks one of the encodings that can hold the value (0 = the shortest;
    // others give longer ones where they exist), so that those get covered.
    void PutNumber(uint32_t value, uint32_t form = 0) {
        if (value < 16 && form % 3 == 0) {
            Put(0, 2);
            Put(value, 4);
        } else if (value >= 16 && value < 256 && form % 3 == 0) {
            Put(1, 2);
            Put(value, 8);
        } else if (value >= 0xFFFFFF00u && form % 2 == 0) {
            Put(1, 2);
            Put(0, 4);
            Put(value & 0xFF, 8);
        } else if (value < 0x10000 && form % 3 != 2) {
            Put(2, 2);
            Put(value, 16);
        } else {
            Put(3, 2);
            Put(value >> 16, 16);
            Put(value & 0xFFFF, 16);
        }
    }
    size_t BitCount() const { return bitCount; }
    // The bytes written, a partial last byte padded with zero bits.
    const std::vector<uint8_t>& Bytes() {
        AlignToByte();
        return out;
    }

private:
    std::vector<uint8_t> out;
    uint64_t pending = 0;      // the last pendingBits bits, not yet in out
    uint32_t pendingBits = 0;  // 0..7 between calls
    size_t bitCount = 0;
};

}  // namespace fuzzsupport
