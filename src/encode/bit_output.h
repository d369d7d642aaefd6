// Bit output for the packed stream, most significant bit of each byte first
// (the order the decoders' bit readers take them). Bytes collect in a growable
// buffer that the owner drains whenever it likes.
#pragma once
#include <cstddef>
#include <cstdint>

class BitOutput {
public:
    BitOutput() : buffer(nullptr), count(0), capacity(0), acc(0), used(0) {}
    ~BitOutput();
    BitOutput(const BitOutput&) = delete;
    BitOutput& operator=(const BitOutput&) = delete;

    // Appends the low n bits of value, n 0..32. A failed allocation is the
    // memory error.
    void Put(uint32_t value, uint32_t n) {
        if (n == 0)
            return;
        if (n < 32)
            value &= (1u << n) - 1;
        acc = (acc << n) | value;
        used += n;
        if (used >= 8) {
            if (count + 8 > capacity)
                Grow();
            while (used >= 8) {
                used -= 8;
                buffer[count++] = uint8_t(acc >> used);
            }
        }
    }

    // A variable-length number in the shortest of the four forms the filter
    // records use (4, 8, 16 or 32 bits after a 2-bit prefix).
    void PutNumber(uint32_t value);

    // Fills the current byte with zero bits.
    void AlignToByte() {
        if (used > 0)
            Put(0, 8 - used);
    }

    // Bits written so far, including those not yet in whole bytes.
    uint64_t BitCount() const { return uint64_t(count) * 8 + used; }
    // Whole bytes waiting to be taken.
    size_t ByteCount() const { return count; }
    const uint8_t* Data() const { return buffer; }
    // Drops the first n whole bytes (after the owner has passed them on).
    void Consume(size_t n);
    // Drops everything written, the pending bits too.
    void Clear() {
        count = 0;
        acc = 0;
        used = 0;
    }

private:
    void Grow();

    uint8_t* buffer;
    size_t count;
    size_t capacity;
    uint64_t acc;    // pending bits in the low `used` bits
    uint32_t used;   // 0..7 between calls
};
