// The two operations a decoder needs from the stream that feeds it: packed
// bytes in, unpacked bytes out. The data pipe implements it; tests can supply
// their own memory-backed implementation.
#pragma once
#include <cstdint>

class PackedIO {
public:
    // Reads up to count packed bytes; returns the number read, or -1 when the
    // input has failed (the decoder treats -1 as the end of its input).
    virtual int32_t ReadPacked(uint8_t* buffer, uint32_t count) = 0;
    // Delivers unpacked bytes.
    virtual void WriteUnpacked(const uint8_t* data, uint32_t size) = 0;

protected:
    ~PackedIO() = default;
};
