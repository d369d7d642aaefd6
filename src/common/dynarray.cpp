/*
 * Holds count elements of elementSize bytes in one block reallocated through MemRealloc. Grow is
 * the only place that allocates, and Add and Append check the count for overflow before growing.
 * Resize and Add zero new elements, Append copies them in, and Push narrows a 32-bit value to the
 * element size.
 */
#include "common/dynarray.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"

// A size of 0 becomes 1, so Grow's division by elementSize never divides by zero.
DynArray::DynArray(size_t size) : data(nullptr), count(0), capacity(0), elementSize(size ? size : 1) {}

DynArray::~DynArray() { MemFree(data); }

bool DynArray::SetElementSize(size_t size) {
    if (count != 0 || size == 0) return false;
    if (size != elementSize) {
        // The old block's capacity counts elements of the old size, so the block is freed rather
        // than reinterpreted.
        Reset();
        elementSize = size;
    }
    return true;
}

void DynArray::Grow(size_t needed) {
    if (needed <= capacity) return;
    // For example, capacity 0 grows to 32 and capacity 100 grows to 157; a request for 200 at
    // capacity 100 takes 200.
    size_t grown = capacity + capacity / 4 + 32;
    if (grown < needed) grown = needed;
    // An element count whose byte size does not fit is a memory error too.
    if (grown > SIZE_MAX / elementSize) ReportMemoryError();
    void* block = MemRealloc(data, grown * elementSize);
    if (block == nullptr) ReportMemoryError();
    data = block;
    capacity = grown;
}

void DynArray::Reserve(size_t n) { Grow(n); }

void DynArray::Resize(size_t n) {
    if (n > count) {
        Grow(n);
        // Zeroing is needed because elements past count may still hold old bytes after Clear or a
        // shrinking Resize.
        memset(static_cast<uint8_t*>(data) + count * elementSize, 0, (n - count) * elementSize);
    }
    count = n;
}

size_t DynArray::Add(size_t n) {
    size_t first = count;
    if (n > SIZE_MAX - count) ReportMemoryError();
    Resize(count + n);
    return first;
}

void DynArray::Append(const void* items, size_t n) {
    if (n == 0) return;
    if (n > SIZE_MAX - count) ReportMemoryError();
    Grow(count + n);
    memcpy(static_cast<uint8_t*>(data) + count * elementSize, items, n * elementSize);
    count += n;
}

void DynArray::Push(uint32_t value) {
    switch (elementSize) {
        case 1: {
            uint8_t v = static_cast<uint8_t>(value);
            Append(&v, 1);
            break;
        }
        case 2: {
            uint16_t v = static_cast<uint16_t>(value);
            Append(&v, 1);
            break;
        }
        case 4:
            Append(&value, 1);
            break;
        // Other sizes copy value's first bytes, at most four, into the new element, which Add has
        // zeroed.
        default: {
            size_t i = Add(1);
            memcpy(static_cast<uint8_t*>(data) + i * elementSize, &value,
                   elementSize < sizeof(value) ? elementSize : sizeof(value));
            break;
        }
    }
}

void DynArray::Reset() {
    MemFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

void DynArray::Swap(DynArray& other) {
    void* d = data;
    size_t c = count, cap = capacity, es = elementSize;
    data = other.data;
    count = other.count;
    capacity = other.capacity;
    elementSize = other.elementSize;
    other.data = d;
    other.count = c;
    other.capacity = cap;
    other.elementSize = es;
}
