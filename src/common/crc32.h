// CRC-32 with the reflected polynomial 0xEDB88320.
#pragma once
#include <cstddef>
#include <cstdint>

// Updates a raw CRC register with size bytes; no inversion inside. Callers
// start the register at 0xFFFFFFFF and take ~register as the checksum.
// Uses carry-less multiplication where the processor has it (see cpu.h),
// with the same results as the tables.
uint32_t Crc32Update(uint32_t reg, const void* data, size_t size);

// Checksum of a whole buffer (register started at all ones, complemented).
uint32_t Crc32(const void* data, size_t size);

// Crc32Update with table lookups only, on any processor.
uint32_t Crc32UpdatePortable(uint32_t reg, const void* data, size_t size);

// Whether Crc32Update folds with carry-less multiplication here.
bool Crc32HasFolding();
