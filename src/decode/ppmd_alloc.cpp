// Unit heap of the text model. The rules for handing out, splitting and
// merging blocks must match the encoder's exactly: when the heap runs out
// the model resets, and both sides have to do that at the same symbol.
#include "decode/ppmd_alloc.h"

#include <cstring>

#include "common/memory.h"

namespace {

const uint32_t kUnit = PpmdAllocator::kUnitSize;
const uint16_t kFreeStamp = 0xFFFF;

using ppmd_field::Load16;
using ppmd_field::Load32;
using ppmd_field::Store16;
using ppmd_field::Store32;

}  // namespace

const uint8_t PpmdAllocator::indexToUnits[kClassCount] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
    32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
    84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

const uint8_t PpmdAllocator::unitsToIndex[kMaxUnits] = {
    // 1..16
    0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 8, 9,
    // 17..32
    9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13,
    // 33..48
    14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17,
    // 49..64
    18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21,
    // 65..80
    22, 22, 22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25,
    // 81..96
    26, 26, 26, 26, 27, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 29,
    // 97..112
    30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 33,
    // 113..128
    34, 34, 34, 34, 35, 35, 35, 35, 36, 36, 36, 36, 37, 37, 37, 37};

PpmdAllocator::PpmdAllocator()
    : heapStart(0), heapEnd(0), textPos(0), textLimit(0), unitsStart(0),
      lowUnit(0), highUnit(0), base(nullptr), heapSize(0), allocated(0),
      glueCountdown(0) {
    memset(freeLists, 0, sizeof(freeLists));
}

PpmdAllocator::~PpmdAllocator() { ReleaseHeap(); }

bool PpmdAllocator::ReserveHeap(uint32_t mib) {
    if (mib < 1 || mib > 256) return false;
    uint32_t size = mib << 20;
    if (size == heapSize && base != nullptr) return true;
    // Whole units plus one, so the last unit and the two bytes after the
    // units area are always inside the block.
    uint32_t bytes = size / kUnit * kUnit + kUnit;
    // A block at least that large is kept: a heap smaller than the last one
    // (or one after a model of order 1 was asked for) costs no new block.
    uint8_t* block = base;
    if (block == nullptr || allocated < bytes) {
        ReleaseHeap();
        block = static_cast<uint8_t*>(MemAllocOrDie(bytes + kReadSlack));
        allocated = bytes;
    }
    // The tail past the units area is read as a free-block stamp while
    // merging; zero it so it never looks like one (and the slack, so that
    // what a search reads there is defined).
    memset(block + size, 0, bytes + kReadSlack - size);
    base = block;
    heapStart = 0;
    heapEnd = bytes - kUnit;
    heapSize = size;
    InitHeap();
    return true;
}

void PpmdAllocator::ReleaseHeap() {
    MemFree(base);
    base = nullptr;
    heapSize = 0;
    allocated = 0;
    heapEnd = textPos = textLimit = unitsStart = lowUnit = highUnit = 0;
    memset(freeLists, 0, sizeof(freeLists));
}

void PpmdAllocator::InitHeap() {
    memset(freeLists, 0, sizeof(freeLists));
    textPos = heapStart;
    // Seven eighths of the heap in whole units, the rest for the text.
    uint32_t unitsPart = 84 * (heapSize / 96);
    uint32_t textPart = heapSize - unitsPart;
    unitsStart = lowUnit = textLimit = heapStart + textPart;
    highUnit = lowUnit + unitsPart;
    glueCountdown = 0;
}

// The two blocks never overlap (the target is taken while the source is
// still in use). Blocks are mostly one to a few units: a copy in place costs
// less than a call to the library's.
void PpmdAllocator::CopyUnits(uint32_t to, uint32_t from, uint32_t units) {
    uint8_t* d = base + to;
    const uint8_t* s = base + from;
    for (uint32_t i = 0; i < units; ++i, d += kUnit, s += kUnit) {
        uint32_t a = Load32(s), b = Load32(s + 4), c = Load32(s + 8);
        Store32(d, a);
        Store32(d + 4, b);
        Store32(d + 8, c);
    }
}

uint32_t PpmdAllocator::TakeUnitsSlow(int index) {
    if (glueCountdown == 0) {
        glueCountdown = 255;
        MergeFreeBlocks();
        if (freeLists[index] != 0) return Pop(index);
    }
    for (int larger = index + 1; larger < kClassCount; ++larger) {
        if (freeLists[larger] != 0) {
            uint32_t block = Pop(larger);
            SplitBlock(block, larger, index);
            return block;
        }
    }
    --glueCountdown;
    uint32_t bytes = indexToUnits[index] * kUnit;
    // Last resort: units from the top of the text area.
    if (textLimit - textPos > bytes) {
        textLimit -= bytes;
        unitsStart -= bytes;
        return unitsStart;
    }
    return 0;
}

void PpmdAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
    uint32_t rest = indexToUnits[oldIndex] - indexToUnits[newIndex];
    uint32_t piece = block + indexToUnits[newIndex] * kUnit;
    int k = ClassOf(rest);
    if (indexToUnits[k] != rest) {
        --k;
        Push(piece, k);
        piece += indexToUnits[k] * kUnit;
        rest -= indexToUnits[k];
        k = ClassOf(rest);
    }
    Push(piece, k);
}

// A block that grows into the next class moves to a block of that class.
uint32_t PpmdAllocator::MoveToLargerClass(uint32_t block, uint32_t units) {
    int oldIndex = ClassOf(units);
    uint32_t grown = TakeUnits(units + 1);
    if (grown != 0) {
        CopyUnits(grown, block, units);
        Push(block, oldIndex);
    }
    return grown;
}

uint32_t PpmdAllocator::ShrinkBlock(uint32_t block, uint32_t oldUnits,
                                    uint32_t newUnits) {
    int oldIndex = ClassOf(oldUnits);
    int newIndex = ClassOf(newUnits);
    if (oldIndex == newIndex) return block;
    if (freeLists[newIndex] != 0) {
        uint32_t smaller = Pop(newIndex);
        CopyUnits(smaller, block, newUnits);
        Push(block, oldIndex);
        return smaller;
    }
    SplitBlock(block, oldIndex, newIndex);
    return block;
}

// Free blocks being merged are laid out as: stamp (16 bits, 0xFFFF), unit
// count (16 bits), next and previous block of the ring (32 bits each). The
// ring's head lives outside the heap; position 0 (the start of the text
// area, never a block) stands for it.
void PpmdAllocator::MergeFreeBlocks() {
    uint32_t headNext = 0, headPrev = 0;
    auto next = [&](uint32_t p) -> uint32_t {
        return p == 0 ? headNext : Load32(base + p + 4);
    };
    auto prev = [&](uint32_t p) -> uint32_t {
        return p == 0 ? headPrev : Load32(base + p + 8);
    };
    auto setNext = [&](uint32_t p, uint32_t v) {
        if (p == 0) headNext = v; else Store32(base + p + 4, v);
    };
    auto setPrev = [&](uint32_t p, uint32_t v) {
        if (p == 0) headPrev = v; else Store32(base + p + 8, v);
    };

    // The free gap must never look like a free block.
    if (lowUnit != highUnit) base[lowUnit] = 0;

    for (int index = 0; index < kClassCount; ++index) {
        while (freeLists[index] != 0) {
            uint32_t block = Pop(index);
            Store16(base + block, kFreeStamp);
            Store16(base + block + 2, indexToUnits[index]);
            uint32_t after = headNext;
            setNext(block, after);
            setPrev(block, 0);
            setPrev(after, block);
            headNext = block;
        }
    }

    // Join each block with the free blocks that follow it in memory. A
    // follower must lie wholly inside the heap; only a damaged model could
    // make a stamp appear anywhere else.
    for (uint32_t block = headNext; block != 0; block = next(block)) {
        for (;;) {
            uint32_t count = Load16(base + block + 2);
            uint32_t follower = block + count * kUnit;
            if (follower > heapSize) break;
            if (Load16(base + follower) != kFreeStamp) break;
            uint32_t followerCount = Load16(base + follower + 2);
            if (count + followerCount >= 0x10000) break;
            if (follower + followerCount * kUnit > heapSize) break;
            uint32_t before = prev(follower), after = next(follower);
            setNext(before, after);
            setPrev(after, before);
            Store16(base + block + 2, static_cast<uint16_t>(count + followerCount));
        }
    }

    uint32_t block = headNext;
    while (block != 0) {
        uint32_t following = next(block);
        uint32_t units = Load16(base + block + 2);
        while (units > kMaxUnits) {
            Push(block, kClassCount - 1);
            block += kMaxUnits * kUnit;
            units -= kMaxUnits;
        }
        if (units != 0) {
            int index = ClassOf(units);
            if (indexToUnits[index] != units) {
                --index;
                uint32_t tail = units - indexToUnits[index];
                Push(block + (units - tail) * kUnit, tail - 1);
            }
            Push(block, index);
        }
        block = following;
    }
}
