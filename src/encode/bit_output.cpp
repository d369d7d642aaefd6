/*
 * Out-of-line parts of BitOutput: freeing, buffer growth, the variable-length number form and
 * dropping drained bytes. Put calls Grow when eight more bytes might not fit.
 */
#include "encode/bit_output.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"

BitOutput::~BitOutput() {
    MemFree(buffer);
}

void BitOutput::Grow() {
    // Half again plus 4096, so one call always covers the eight bytes Put needs: 0 becomes 4096,
    // then 10240.
    size_t grown = capacity + capacity / 2 + 4096;
    void* p = MemRealloc(buffer, grown);
    if (p == nullptr)
        ReportMemoryError();
    buffer = static_cast<uint8_t*>(p);
    capacity = grown;
}

void BitOutput::PutNumber(uint32_t value) {
    if (value < 16) {
        Put(0, 2);
        Put(value, 4);
    } else if (value < 256) {
        Put(1, 2);
        Put(value, 8);
    } else if (value >= 0xFFFFFF00u) {
        // The short negative form: "01", four zero bits, then the low byte.
        Put(1, 2);
        Put(0, 4);
        Put(value & 0xFF, 8);
    } else if (value < 0x10000) {
        Put(2, 2);
        Put(value, 16);
    } else {
        Put(3, 2);
        Put(value >> 16, 16);
        Put(value & 0xFFFF, 16);
    }
}

void BitOutput::Consume(size_t n) {
    if (n >= count) {
        count = 0;
        return;
    }
    // Overlapping ranges, hence memmove; pending bits stay.
    memmove(buffer, buffer + n, count - n);
    count -= n;
}
