// Heap of the text model: one block of 12-byte units handed out in 38 size
// classes, plus a text area that records the raw symbols the model has seen.
//
// Every position is a 32-bit offset from the start of the block (0 = none);
// the model reads and writes records through Bytes(). The encoder ran the
// same rules over a heap of the same size, so the order in which units are
// handed out is part of the data format and must not change.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>

// Little-endian fields of heap records at any byte position (records are
// packed, so fields need not be aligned). Shared by the heap and the model.
namespace ppmd_field {
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
}  // namespace ppmd_field

class PpmdAllocator {
public:
    static const uint32_t kUnitSize = 12;
    static const int kClassCount = 38;
    static const uint32_t kMaxUnits = 128;
    // Bytes after the last unit that may be read but are never used: a
    // search through a state array reads a few states past its end.
    static const uint32_t kReadSlack = 64;

    PpmdAllocator();
    ~PpmdAllocator();
    PpmdAllocator(const PpmdAllocator&) = delete;
    PpmdAllocator& operator=(const PpmdAllocator&) = delete;

    // Makes sure a heap of mib MiB (1..256) exists, in the block of the
    // heap before when that is large enough. A block that cannot be had is
    // the memory error (does not return).
    bool ReserveHeap(uint32_t mib);
    void ReleaseHeap();
    bool HasHeap() const { return heapSize != 0; }
    uint32_t HeapSize() const { return heapSize; }

    // Empties the heap for a model reset.
    void InitHeap();

    // Each returns a position, or 0 when the heap has no room. The common
    // cases (the free gap has room, the free list has a block, the block
    // keeps its class) are inline: the model asks for units on nearly every
    // new symbol.
    uint32_t TakeContextUnit() {
        if (highUnit != lowUnit) {
            highUnit -= kUnitSize;
            assert(UnitsInHeap(highUnit, 1));
            return highUnit;
        }
        if (freeLists[0] != 0) return Pop(0);
        return TakeUnitsSlow(0);
    }
    uint32_t TakeUnits(uint32_t units) {  // 1..128
        assert(units >= 1 && units <= kMaxUnits);
        int index = ClassOf(units);
        if (freeLists[index] != 0) return Pop(index);
        uint32_t block = lowUnit;
        uint32_t bytes = indexToUnits[index] * kUnitSize;
        if (highUnit - lowUnit >= bytes) {
            lowUnit += bytes;
            assert(UnitsInHeap(block, indexToUnits[index]));
            return block;
        }
        return TakeUnitsSlow(index);
    }
    uint32_t GrowBlock(uint32_t block, uint32_t units) {  // to units + 1
        assert(UnitsInHeap(block, units));
        if (ClassOf(units) == ClassOf(units + 1)) return block;
        return MoveToLargerClass(block, units);
    }
    uint32_t ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
    void FreeUnits(uint32_t block, uint32_t units) { Push(block, ClassOf(units)); }

    // Stores a byte at textPos and advances it; the caller checks textLimit
    // before the next call.
    void AppendText(uint8_t value) {
        assert(textPos < textLimit && textLimit <= unitsStart);
        base[textPos++] = value;
    }

    // Debug builds check every block handed out or taken back: whole units
    // of the units area (which starts at unitsStart, above the text area,
    // and ends with the heap), counted from unitsStart.
    bool UnitsInHeap(uint32_t block, uint32_t units) const {
        return block >= unitsStart && block >= textLimit && (block - unitsStart) % kUnitSize == 0 &&
               units >= 1 && block + units * kUnitSize <= heapEnd + kUnitSize;
    }

    uint8_t* Bytes() const { return base; }

    // Size class of a block of n units (1..128) and the units of a class.
    static int ClassOf(uint32_t units) { return unitsToIndex[units - 1]; }
    static uint32_t UnitsOf(int index) { return indexToUnits[index]; }

    uint32_t heapStart;   // start of the heap (always 0 here)
    uint32_t heapEnd;     // start of the last whole unit of the block
    uint32_t textPos;     // end of the text area (next free byte)
    uint32_t textLimit;   // the text area may grow up to here
    uint32_t unitsStart;  // start of the units area
    uint32_t lowUnit;     // bottom of the free gap (grows upward)
    uint32_t highUnit;    // top of the free gap (grows downward)

private:
    uint32_t Pop(int index) {
        uint32_t block = freeLists[index];
        assert(UnitsInHeap(block, indexToUnits[index]));
        freeLists[index] = ppmd_field::Load32(base + block);
        return block;
    }
    void Push(uint32_t block, int index) {
        assert(UnitsInHeap(block, indexToUnits[index]));
        ppmd_field::Store32(base + block, freeLists[index]);
        freeLists[index] = block;
    }
    uint32_t MoveToLargerClass(uint32_t block, uint32_t units);
    uint32_t TakeUnitsSlow(int index);
    void SplitBlock(uint32_t block, int oldIndex, int newIndex);
    void MergeFreeBlocks();
    void CopyUnits(uint32_t to, uint32_t from, uint32_t units);

    uint8_t* base;
    uint32_t heapSize;    // requested size in bytes; 0 = no heap
    uint32_t allocated;   // bytes in the block
    uint32_t freeLists[kClassCount];
    uint8_t glueCountdown;

    static const uint8_t indexToUnits[kClassCount];
    static const uint8_t unitsToIndex[kMaxUnits];
};
