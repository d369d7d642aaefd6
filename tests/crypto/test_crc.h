// Plain bitwise CRC-32 (reflected polynomial 0xEDB88320) for checking
// decrypted fixture data.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint32_t TestCrc32(const uint8_t* data, size_t size)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        reg ^= data[i];
        for (int b = 0; b < 8; b++)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
    }
    return ~reg;
}
