// The unit heap: size classes, the layout of a fresh heap, where blocks come
// from, splitting, merging of free blocks, the text-area last resort, and a
// randomised run against a shadow list of live blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "decode/ppmd_alloc.h"

namespace {

const uint32_t kUnit = PpmdAllocator::kUnitSize;

TEST(PpmdAllocClasses, RoundUpToTheSmallestFittingClass) {
    struct Case { uint32_t units; int index; uint32_t classUnits; };
    const Case cases[] = {{1, 0, 1}, {4, 3, 4}, {5, 4, 6}, {13, 8, 15},
                          {25, 12, 28}, {127, 37, 128}, {128, 37, 128}};
    for (const Case& c : cases) {
        EXPECT_EQ(PpmdAllocator::ClassOf(c.units), c.index) << c.units;
        EXPECT_EQ(PpmdAllocator::UnitsOf(c.index), c.classUnits) << c.units;
    }
    // Every size lands in the smallest class that holds it.
    for (uint32_t n = 1; n <= 128; ++n) {
        int i = PpmdAllocator::ClassOf(n);
        EXPECT_GE(PpmdAllocator::UnitsOf(i), n);
        if (i > 0) {
            EXPECT_LT(PpmdAllocator::UnitsOf(i - 1), n);
        }
    }
}

TEST(PpmdAllocLayout, SevenEighthsOfTheHeapAreUnits) {
    struct Case { uint32_t mib; uint32_t unitsPart; uint32_t textPart; };
    const Case cases[] = {{1, 917448, 131128}, {2, 1834980, 262172}};
    for (const Case& c : cases) {
        PpmdAllocator a;
        ASSERT_TRUE(a.ReserveHeap(c.mib));
        EXPECT_EQ(a.textPos, a.heapStart);
        EXPECT_EQ(a.textLimit - a.heapStart, c.textPart);
        EXPECT_EQ(a.unitsStart, a.textLimit);
        EXPECT_EQ(a.lowUnit, a.unitsStart);
        EXPECT_EQ(a.highUnit - a.lowUnit, c.unitsPart);
        EXPECT_GE(a.heapEnd + kUnit, a.highUnit + 2) << "units area must end inside the block";
    }
}

TEST(PpmdAllocLayout, ReserveKeepsASameSizedHeapAndReleaseForgetsIt) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    uint8_t* first = a.Bytes();
    a.TakeContextUnit();
    EXPECT_TRUE(a.ReserveHeap(1));
    EXPECT_EQ(a.Bytes(), first);
    EXPECT_TRUE(a.ReserveHeap(2));
    EXPECT_EQ(a.HeapSize(), 2u << 20);
    a.ReleaseHeap();
    EXPECT_FALSE(a.HasHeap());
    EXPECT_EQ(a.Bytes(), nullptr);
    EXPECT_FALSE(a.ReserveHeap(0));
    EXPECT_FALSE(a.ReserveHeap(257));
}

// A smaller heap reuses the larger block before it, with exactly the layout
// a fresh heap of its own size has, and the bytes after its units area zero
// (they are read as a free-block stamp while merging).
TEST(PpmdAllocLayout, ASmallerHeapReusesTheBlockWithItsOwnLayout) {
    for (uint32_t mib : {1u, 3u}) {
        SCOPED_TRACE(mib);
        PpmdAllocator fresh;
        ASSERT_TRUE(fresh.ReserveHeap(mib));
        PpmdAllocator a;
        ASSERT_TRUE(a.ReserveHeap(4));
        uint8_t* block = a.Bytes();
        memset(block, 0xA5, 4u << 20);  // what a used model leaves behind
        ASSERT_TRUE(a.ReserveHeap(mib));
        EXPECT_EQ(a.Bytes(), block);
        EXPECT_EQ(a.HeapSize(), mib << 20);
        EXPECT_EQ(a.heapEnd, fresh.heapEnd);
        EXPECT_EQ(a.textLimit, fresh.textLimit);
        EXPECT_EQ(a.unitsStart, fresh.unitsStart);
        EXPECT_EQ(a.highUnit, fresh.highUnit);
        for (uint32_t i = mib << 20; i < a.heapEnd + kUnit; i++)
            ASSERT_EQ(block[i], 0) << i;
    }
}

// Takes every unit of the gap as context units, each marked so that it never
// looks like a free block (as the model's records never do).
std::vector<uint32_t> FillGap(PpmdAllocator& a) {
    std::vector<uint32_t> units;
    while (a.highUnit != a.lowUnit) {
        uint32_t u = a.TakeContextUnit();
        memset(a.Bytes() + u, 0, kUnit);
        units.push_back(u);
    }
    return units;
}

TEST(PpmdAllocBlocks, ContextsFromTheTopStateArraysFromTheBottom) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    uint32_t low = a.lowUnit, high = a.highUnit;
    EXPECT_EQ(a.TakeContextUnit(), high - kUnit);
    EXPECT_EQ(a.TakeUnits(5), low);          // class of 6 units
    EXPECT_EQ(a.lowUnit, low + 6 * kUnit);
    uint32_t block = a.TakeUnits(2);
    EXPECT_EQ(block, low + 6 * kUnit);
    a.FreeUnits(block, 2);
    EXPECT_EQ(a.TakeUnits(2), block) << "a freed block is reused first";
}

TEST(PpmdAllocBlocks, ShrinkingSplitsOffTheTail) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    uint32_t block = a.TakeUnits(12);
    uint32_t lowAfter = a.lowUnit;
    // 12 units down to 4: the 8-unit tail goes to its free list.
    EXPECT_EQ(a.ShrinkBlock(block, 12, 4), block);
    EXPECT_EQ(a.TakeUnits(8), block + 4 * kUnit);
    EXPECT_EQ(a.lowUnit, lowAfter) << "the tail came from the free list, not the gap";
}

TEST(PpmdAllocBlocks, ShrinkingMovesIntoAFreeBlockOfTheSmallerClass) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    uint32_t small = a.TakeUnits(2);
    uint32_t big = a.TakeUnits(6);
    memset(a.Bytes() + big, 0x5A, 2 * kUnit);
    a.FreeUnits(small, 2);
    EXPECT_EQ(a.ShrinkBlock(big, 6, 2), small);
    EXPECT_EQ(a.Bytes()[small], 0x5A);
    EXPECT_EQ(a.Bytes()[small + 2 * kUnit - 1], 0x5A);
    EXPECT_EQ(a.TakeUnits(6), big) << "the old block went back to its list";
}

TEST(PpmdAllocBlocks, GrowingMovesOnlyAcrossAClassBoundary) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    uint32_t block = a.TakeUnits(5);  // 6-unit class
    EXPECT_EQ(a.GrowBlock(block, 5), block);
    memset(a.Bytes() + block, 0x33, 6 * kUnit);
    uint32_t grown = a.GrowBlock(block, 6);  // 7 units: 8-unit class
    ASSERT_NE(grown, 0u);
    EXPECT_NE(grown, block);
    EXPECT_EQ(a.Bytes()[grown + 6 * kUnit - 1], 0x33);
    EXPECT_EQ(a.TakeUnits(6), block) << "the old block went back to its list";
}

TEST(PpmdAllocMerge, AdjacentFreeBlocksAreJoinedWhenTheGapRunsOut) {
    struct Take { uint32_t units; uint32_t offset; };  // offset in units from the first block
    struct Case {
        std::vector<uint32_t> freed;  // unit counts of adjacent blocks, low to high
        std::vector<Take> takes;      // requests no list could serve before the merge
    };
    const Case cases[] = {
        {{1, 1}, {{2, 0}}},                       // 2 units: exactly a class
        {{1, 3}, {{4, 0}}},                       // 4 units
        {{2, 3}, {{4, 0}, {1, 4}}},               // 5: a 4-unit block and a 1-unit tail
        {{2, 2, 3}, {{6, 0}, {1, 6}}},            // 7: 6 + 1
        {{96, 96, 96}, {{128, 128}, {128, 0}, {32, 256}}},  // 288: 128 + 128 + 32
    };
    for (const Case& c : cases) {
        PpmdAllocator a;
        ASSERT_TRUE(a.ReserveHeap(1));
        std::vector<uint32_t> blocks;
        for (uint32_t n : c.freed) {
            ASSERT_EQ(PpmdAllocator::UnitsOf(PpmdAllocator::ClassOf(n)), n);
            blocks.push_back(a.TakeUnits(n));
        }
        FillGap(a);
        for (size_t i = 0; i < blocks.size(); ++i) a.FreeUnits(blocks[i], c.freed[i]);
        uint32_t textLimit = a.textLimit;
        for (const Take& t : c.takes)
            EXPECT_EQ(a.TakeUnits(t.units), blocks[0] + t.offset * kUnit)
                << c.freed.size() << " blocks, request " << t.units;
        EXPECT_EQ(a.textLimit, textLimit) << "nothing was taken from the text area";
    }
}

TEST(PpmdAllocMerge, FreeGapIsNeverMistakenForAFreeBlock) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    while (a.highUnit - a.lowUnit > 3 * kUnit) memset(a.Bytes() + a.TakeContextUnit(), 0, kUnit);
    uint32_t block = a.TakeUnits(1);
    ASSERT_EQ(a.highUnit - a.lowUnit, 2 * kUnit);
    // The two gap units right above the block look like a free 2-unit block.
    const uint8_t stampLike[4] = {0xFF, 0xFF, 2, 0};
    memcpy(a.Bytes() + a.lowUnit, stampLike, 4);
    a.FreeUnits(block, 1);
    uint32_t limit = a.textLimit;
    // Too big for the gap: merges, finds nothing, takes from the text area.
    EXPECT_EQ(a.TakeUnits(3), limit - 3 * kUnit);
    EXPECT_EQ(a.TakeUnits(1), block) << "the free block kept its single unit";
}

TEST(PpmdAllocLastResort, UnitsComeFromTheTopOfTheTextAreaUntilItIsFull) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    FillGap(a);
    uint32_t limit = a.textLimit;
    uint32_t got = a.TakeUnits(3);
    EXPECT_EQ(got, limit - 3 * kUnit);
    EXPECT_EQ(a.textLimit, limit - 3 * kUnit);
    EXPECT_EQ(a.unitsStart, limit - 3 * kUnit);
    EXPECT_EQ(a.TakeContextUnit(), limit - 4 * kUnit);

    // Fill the text area up to a few bytes below its limit: nothing fits.
    while (a.textLimit - a.textPos > kUnit) a.AppendText('x');
    EXPECT_EQ(a.TakeUnits(1), 0u);
    EXPECT_EQ(a.TakeContextUnit(), 0u);

    // A fresh start gives the whole heap back.
    a.InitHeap();
    EXPECT_EQ(a.textPos, a.heapStart);
    EXPECT_EQ(a.textLimit, limit);
    EXPECT_NE(a.TakeUnits(128), 0u);
}

// Random takes, grows, shrinks and frees until the heap runs dry several
// times; every live block keeps its contents and no two live blocks overlap.
TEST(PpmdAllocRandom, LiveBlocksNeverOverlapAndKeepTheirContents) {
    PpmdAllocator a;
    ASSERT_TRUE(a.ReserveHeap(1));
    std::mt19937 rng(12345);
    struct Live { uint32_t units; uint8_t tag; };
    std::map<uint32_t, Live> live;  // position -> block
    uint8_t nextTag = 1;
    auto mark = [&](uint32_t pos, uint32_t units, uint8_t tag) {
        memset(a.Bytes() + pos, tag, units * kUnit);
        a.Bytes()[pos] = 0;  // first bytes never look like a free stamp
    };
    auto intact = [&](uint32_t pos, const Live& b) {
        const uint8_t* p = a.Bytes() + pos;
        for (uint32_t i = 1; i < b.units * kUnit; ++i)
            if (p[i] != b.tag) return false;
        return true;
    };
    int resets = 0, failures = 0;
    for (int step = 0; step < 400000 && resets < 3; ++step) {
        uint32_t op = rng() % 10;
        if (op < 5 || live.empty()) {
            uint32_t units = 1 + rng() % (rng() % 4 == 0 ? 128 : 8);
            uint32_t pos = op == 0 ? a.TakeContextUnit() : a.TakeUnits(units);
            if (op == 0) units = 1;
            if (pos == 0) {
                ++failures;
                if (failures % 50 == 0) {  // the model would reset here
                    a.InitHeap();
                    live.clear();
                    ++resets;
                }
                continue;
            }
            uint8_t tag = nextTag++ | 1;
            mark(pos, units, tag);
            live[pos] = Live{units, tag};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            uint32_t pos = it->first;
            Live b = it->second;
            ASSERT_TRUE(intact(pos, b)) << "block at " << pos << " was overwritten";
            live.erase(it);
            if (op < 7 && b.units < 128) {
                uint32_t grown = a.GrowBlock(pos, b.units);
                if (grown == 0) {
                    a.FreeUnits(pos, b.units);
                    continue;
                }
                b.units += 1;
                mark(grown, b.units, b.tag);
                live[grown] = b;
            } else if (op < 9 && b.units > 1) {
                uint32_t newUnits = 1 + rng() % (b.units - 1);
                uint32_t moved = a.ShrinkBlock(pos, b.units, newUnits);
                b.units = newUnits;
                ASSERT_TRUE(intact(moved, b)) << "contents lost while shrinking";
                live[moved] = b;
            } else {
                a.FreeUnits(pos, b.units);
            }
        }
        // No overlap with the neighbours and inside the units area.
        if (step % 64 != 0) continue;
        uint32_t end = 0;
        for (const auto& kv : live) {
            ASSERT_GE(kv.first, end) << "overlapping blocks";
            ASSERT_GT(kv.first, a.textPos);
            end = kv.first + kv.second.units * kUnit;
            ASSERT_LE(end, a.heapEnd + kUnit);
        }
    }
    EXPECT_EQ(resets, 3) << "the heap never ran dry";
}

}  // namespace
