// DynArray: growth rule, element sizes and the memory error.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/dynarray.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/run_state.h"

namespace {

TEST(DynArray, GrowthRule) {
    // Each row adds elements to a fresh byte array one request at a time and
    // lists the capacity after every request: capacity + capacity/4 + 32, or
    // the needed count when that is larger.
    struct Case {
        std::vector<size_t> adds;
        std::vector<size_t> capacities;
    };
    const Case cases[] = {
        {{1}, {32}},
        {{32, 1}, {32, 72}},
        {{1, 31, 1, 49, 41}, {32, 32, 72, 122, 184}},
        {{100}, {100}},
        {{100, 1}, {100, 157}},
        {{10, 500}, {32, 510}},
        {{0}, {0}},
    };
    for (const Case& c : cases) {
        DynArray a;
        for (size_t i = 0; i < c.adds.size(); i++) {
            a.Add(c.adds[i]);
            EXPECT_EQ(a.Capacity(), c.capacities[i]) << "request " << i;
        }
    }
}

TEST(DynArray, ReserveUsesTheSameRuleAndKeepsTheCount) {
    DynArray a(4);
    a.Push(7);
    a.Reserve(10);  // 0 → 1 element took 32; 10 fits
    EXPECT_EQ(a.Capacity(), 32u);
    a.Reserve(33);
    EXPECT_EQ(a.Capacity(), 72u);
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(a.Words()[0], 7u);
}

TEST(DynArray, ElementSizesKeepTheirValues) {
    struct Case {
        size_t size;
        uint32_t pushed;
        uint32_t stored;
    };
    const Case cases[] = {{1, 0x1234ABCDu, 0xCDu}, {2, 0x1234ABCDu, 0xABCDu}, {4, 0x1234ABCDu, 0x1234ABCDu}};
    for (const Case& c : cases) {
        DynArray a(c.size);
        for (uint32_t i = 0; i < 300; i++) a.Push(c.pushed + i);
        ASSERT_EQ(a.Count(), 300u);
        for (uint32_t i = 0; i < 300; i++) {
            uint32_t mask = c.size == 4 ? 0xFFFFFFFFu : (1u << (8 * c.size)) - 1;
            uint32_t got = c.size == 1 ? a.Bytes()[i] : c.size == 2 ? a.Units()[i] : a.Words()[i];
            ASSERT_EQ(got, (c.stored + i) & mask) << "size " << c.size << " index " << i;
        }
    }
}

TEST(DynArray, AppendResizeClearResetSwap) {
    DynArray a(2);
    const WideChar text[] = {'a', 'b', 'c'};
    a.Append(text, 3);
    a.Resize(6);  // new elements are zero
    ASSERT_EQ(a.Count(), 6u);
    EXPECT_EQ(a.Units()[2], 'c');
    EXPECT_EQ(a.Units()[3], 0);
    EXPECT_EQ(a.Units()[5], 0);
    size_t first = a.Add(2);
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(a.Count(), 8u);
    a.Resize(2);
    EXPECT_EQ(a.Count(), 2u);
    a.Resize(4);  // shrinking then growing again zeroes the old contents
    EXPECT_EQ(a.Units()[2], 0);

    size_t capacity = a.Capacity();
    a.Clear();
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), capacity);

    DynArray b(2);
    b.Push('z');
    a.Swap(b);
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(a.Units()[0], 'z');
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(b.Capacity(), capacity);

    a.Reset();
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
}

TEST(DynArray, ElementSizeChangesOnlyWhenEmpty) {
    DynArray a(1);
    a.Push(1);
    EXPECT_FALSE(a.SetElementSize(4));
    EXPECT_EQ(a.ElementSize(), 1u);
    a.Clear();
    EXPECT_TRUE(a.SetElementSize(4));
    EXPECT_EQ(a.ElementSize(), 4u);
    EXPECT_FALSE(a.SetElementSize(0));
}

TEST(DynArray, ImpossibleSizeIsTheMemoryError) {
    SetRunState(RunState::Normal);
    ResetErrorState();
    ScopedThrowingFatalExit throwing;
    struct Case {
        size_t elementSize;
        size_t count;
    };
    std::vector<Case> cases = {{4, SIZE_MAX / 2}, {4, SIZE_MAX / 4 + 1}, {2, SIZE_MAX / 2 + 1}};
#if !defined(__SANITIZE_ADDRESS__)
    // A size that fits but that no heap can give (the sanitizer's allocator
    // aborts on such requests instead of failing them).
    cases.push_back({1, SIZE_MAX - 64});
#endif
    for (const Case& c : cases) {
        DynArray a(c.elementSize);
        a.Push(1);
        int32_t code = -1;
        try {
            a.Reserve(c.count);
        } catch (const FatalExitSignal& s) {
            code = s.code;
        }
        EXPECT_EQ(code, kExitMemory) << c.elementSize << " x " << c.count;
        EXPECT_EQ(a.Count(), 1u);  // the array is left as it was
        ResetErrorState();
    }
    DynArray b(1);
    b.Push(1);
    int32_t code = -1;
    try {
        b.Add(SIZE_MAX);  // count + n overflows
    } catch (const FatalExitSignal& s) {
        code = s.code;
    }
    EXPECT_EQ(code, kExitMemory);
    ResetErrorState();
}

}  // namespace
