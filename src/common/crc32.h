// CRC-32 with the reflected polynomial 0xEDB88320.
#pragma once
#include <cstddef>
#include <cstdint>

// Updates a raw CRC register with size bytes; no inversion inside. Callers
// start the register at 0xFFFFFFFF and take ~register as the checksum.
uint32_t Crc32Update(uint32_t reg, const void* data, size_t size);

// Checksum of a whole buffer (register started at all ones, complemented).
uint32_t Crc32(const void* data, size_t size);
