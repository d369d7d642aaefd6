// A growable array of fixed-size elements (bytes, UTF-16 units or 32-bit
// values). It grows to capacity + capacity / 4 + 32 elements, or to the
// needed count when that is larger; a failed allocation is the fatal memory
// error (ReportMemoryError), so growing never fails for the caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

class DynArray {
public:
    // elementSize: 1 (bytes, the default), 2 (UTF-16 units) or 4.
    explicit DynArray(size_t elementSize = 1);
    ~DynArray();
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;

    size_t ElementSize() const { return elementSize; }
    // Changes the element size of an empty array (used count 0); false when
    // elements are held.
    bool SetElementSize(size_t size);

    size_t Count() const { return count; }
    size_t Capacity() const { return capacity; }
    bool Empty() const { return count == 0; }

    // Start of the storage (null while nothing was ever allocated).
    void* Data() { return data; }
    const void* Data() const { return data; }
    uint8_t* Bytes() { return static_cast<uint8_t*>(data); }
    const uint8_t* Bytes() const { return static_cast<const uint8_t*>(data); }
    WideChar* Units() { return static_cast<WideChar*>(data); }
    const WideChar* Units() const { return static_cast<const WideChar*>(data); }
    uint32_t* Words() { return static_cast<uint32_t*>(data); }
    const uint32_t* Words() const { return static_cast<const uint32_t*>(data); }

    // Makes room for at least n elements without changing the count.
    void Reserve(size_t n);
    // Sets the count to n (growing as needed; new elements are zero).
    void Resize(size_t n);
    // Adds n zero elements at the end; returns the index of the first.
    size_t Add(size_t n);
    // Appends n elements copied from items.
    void Append(const void* items, size_t n);
    // Appends one element of the array's size from value's low bytes.
    void Push(uint32_t value);
    // Count becomes 0; the memory is kept.
    void Clear() { count = 0; }
    // Count and capacity become 0; the memory is released.
    void Reset();
    // Exchanges the contents of two arrays.
    void Swap(DynArray& other);

private:
    void Grow(size_t needed);

    void* data;
    size_t count;
    size_t capacity;
    size_t elementSize;
};
