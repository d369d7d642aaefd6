// Tables whose quick entries carry a symbol's meaning with its extra bits
// added (BuildResolvedTable), against decoding the long way: the code found
// by its length, then the extra bits read plainly after it. Code lengths of
// every kind: complete codes, codes longer than the quick table covers, an
// incomplete and an overfull code (damaged data sends such lengths too).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/huffman.h"

namespace {

struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
};

TEST(ResolvedTable, QuickEntriesAgreeWithTheLongWay) {
    const Case cases[] = {
        {"complete, mixed lengths", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
        {"complete, all 4 bits", std::vector<uint8_t>(16, 4)},
        {"a full alphabet of 9-bit codes", std::vector<uint8_t>(kHuffMaxSymbols, 9)},
        {"codes past the quick table", {2, 2, 2, 4, 4, 6, 9, 11, 11, 12, 12, 12, 13, 14, 15, 15, 15}},
        {"incomplete", {0, 3, 0, 0, 5}},
        {"overfull", {1, 1, 1, 2, 2, 3}},
        {"unused symbols between", {0, 0, 3, 0, 3, 3, 0, 3, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t count = uint32_t(c.lengths.size()) < kHuffMaxSymbols
                                   ? uint32_t(c.lengths.size())
                                   : kHuffMaxSymbols;
        // Every kind of meaning: no extra bits, extra bits added plainly or
        // shifted, and codes whose extra bits do not fit either sent the
        // slow way or kept as the code alone with a value of their own.
        std::vector<HuffMeaning> meanings(count);
        for (uint32_t s = 0; s < count; s++) {
            const uint8_t extra = uint8_t(s % 7 == 6 ? 14 : s % 7);
            const uint32_t partial = s % 2 ? kHuffSlowEntry : 0x70000 + s;
            meanings[s] = {1000 * s + 7, extra, uint8_t(s % 3 == 0 ? 4 : 0), partial};
        }
        HuffTable table;
        BuildResolvedTable(table, c.lengths.data(), count, meanings.data());

        uint32_t resolved = 0;
        uint32_t seed = 99;
        for (uint32_t v = 0; v < 0x10000; v++) {
            // The next 32 bits of the stream: v, then any bits.
            seed = seed * 1103515245u + 12345u;
            const uint32_t stream = v << 16 | (seed >> 16);
            uint32_t len;
            const uint32_t symbol = LookupSymbol(table, v & 0xFFFE, &len);
            ASSERT_LT(symbol, count);
            const HuffMeaning& m = meanings[symbol];
            const uint32_t total = len + m.extraBits;
            const uint32_t extra =
                m.extraBits == 0 ? 0 : (stream >> (32 - total)) & ((1u << m.extraBits) - 1);
            const uint32_t entry = table.quick[v >> (16 - kHuffQuickBits)];
            const uint32_t entryLength = entry & kHuffLengthMask;
            const uint32_t value = entry >> kHuffLengthBits;
            SCOPED_TRACE(testing::Message() << "bits " << v << " symbol " << symbol);
            if (total <= kHuffQuickBits) {
                ASSERT_EQ(entryLength, total);
                ASSERT_EQ(value, m.value + (extra << m.extraShift));
                resolved++;
            } else if (len <= kHuffQuickBits && m.partial != kHuffSlowEntry) {
                ASSERT_EQ(entryLength, len);
                ASSERT_EQ(value, m.partial);
            } else {
                ASSERT_EQ(entry, kHuffSlowEntry);
            }
        }
        // The quick table is used: short codes with their bits resolve.
        EXPECT_GT(resolved, 0u);
    }
}

}  // namespace
