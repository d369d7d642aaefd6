// Bit input over a fixed byte buffer, most significant bit of each byte first.
//
// The LZ decoder reads its packed stream through one of these (topped up from
// the packed input by the decoder, see lz.h); filter records and filter
// programs are read through readers over a private copy of their bytes.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

// The 16 bits that start bitIndex bits into buffer[byteIndex], first bit in
// bit 15. Uses the three bytes at byteIndex, fetched with one 32-bit load
// (little-endian hosts, swapped to stream order); the fourth byte is not
// used and must lie inside the buffer's slack.
inline uint32_t LoadBigEndian32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
#endif
}

inline uint32_t PeekBits16At(const uint8_t* buffer, uint32_t byteIndex, uint32_t bitIndex) {
    return (LoadBigEndian32(buffer + byteIndex) >> (16 - bitIndex)) & 0xFFFF;
}

class BitReader {
public:
    // Capacity of the buffer in bytes. The allocation is a little larger and
    // zero-filled, so that a 16-bit peek a few bytes past the last valid byte
    // (which damaged data can cause) still reads inside the reader's memory.
    static const int32_t kBufferSize = 32768;
    static const int32_t kBufferSlack = 64;

    // Allocates the buffer (memory error when it cannot be had).
    BitReader();
    ~BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Starts again at the first bit of the buffer.
    void Rewind() { byteIndex = 0; bitIndex = 0; }

    // Copies up to kBufferSize bytes into the buffer, zero-fills the
    // kLoadClear bytes after them (or up to the end of the slack) and
    // rewinds. Returns the number of bytes copied. Used for readers over
    // filter records, which read at most a few fields past their data
    // before they check their position.
    static const uint32_t kLoadClear = 128;
    uint32_t Load(const uint8_t* data, size_t size);

    // The next 16 bits of the stream, first bit in bit 15; consumes nothing.
    // Callers keep byteIndex inside the buffer (see the refill rules of the
    // LZ decoder); the zero-filled slack covers the load's fourth byte.
    uint32_t PeekBits16() const {
        return PeekBits16At(buffer, uint32_t(byteIndex), uint32_t(bitIndex));
    }

    // Consumes n bits, n from 0 to 16.
    void SkipBits(uint32_t n) {
        uint32_t t = uint32_t(bitIndex) + n;
        byteIndex += int32_t(t >> 3);
        bitIndex = int32_t(t & 7);
    }

    // Reads n bits (1..16) as an unsigned value.
    uint32_t ReadBits(uint32_t n) {
        uint32_t v = PeekBits16() >> (16 - n);
        SkipBits(n);
        return v;
    }

    // Skips to the start of the next byte unless already there.
    void AlignToByte() { SkipBits((8 - uint32_t(bitIndex)) & 7); }

    // Reads one variable-length number: a 2-bit prefix selects a 4-bit value,
    // an 8-bit value (or, when its top four bits are zero, a negative 8-bit
    // value), a 16-bit value or a 32-bit value.
    uint32_t ReadNumber();

    uint8_t* buffer;    // kBufferSize bytes (+ slack), owned
    int32_t byteIndex;  // byte holding the next unread bit
    int32_t bitIndex;   // bits of that byte already consumed, 0..7
};

class PackedIO;

// Tops up the reader's buffer from io. readTop is one past the last valid
// byte. When the reader has run past the valid data (byteIndex > readTop)
// nothing is read and the result is false. When more than half of the buffer
// is consumed, the unread bytes move to its start first. Then io is asked for
// the free room rounded down to a multiple of 16 bytes (room for in-place
// block decryption), and what it returns is appended. False only when io
// reports failure (-1); a short or empty read is not a failure.
bool RefillInput(BitReader& in, int32_t& readTop, PackedIO& io);
