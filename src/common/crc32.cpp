#include "common/crc32.h"

namespace {

uint32_t table[256];
bool tableReady = false;

void BuildTable() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    tableReady = true;
}

}  // namespace

uint32_t Crc32Update(uint32_t reg, const void* data, size_t size) {
    if (!tableReady) BuildTable();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Four bytes per round keeps the loop short without a larger table.
    while (size >= 4) {
        reg = table[(reg ^ p[0]) & 0xFF] ^ (reg >> 8);
        reg = table[(reg ^ p[1]) & 0xFF] ^ (reg >> 8);
        reg = table[(reg ^ p[2]) & 0xFF] ^ (reg >> 8);
        reg = table[(reg ^ p[3]) & 0xFF] ^ (reg >> 8);
        p += 4;
        size -= 4;
    }
    while (size-- > 0) reg = table[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t Crc32(const void* data, size_t size) {
    return ~Crc32Update(0xFFFFFFFFu, data, size);
}
