// CRC-32: the standard check values and the raw-register convention.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/crc32.h"

namespace {

struct CheckCase {
    const char* text;
    uint32_t crc;
};

TEST(Crc32, StandardCheckValues) {
    const CheckCase cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const CheckCase& c : cases) EXPECT_EQ(Crc32(c.text, strlen(c.text)), c.crc) << c.text;
}

TEST(Crc32, RegisterIsRawWithoutInversionInside) {
    // Callers start at all ones and complement the final register.
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "123456789", 9), ~0xCBF43926u);
    // A register of 0 and one byte b reads table entry b directly.
    struct Entry {
        uint8_t index;
        uint32_t value;
    };
    const Entry entries[] = {{0, 0x00000000u}, {1, 0x77073096u}, {2, 0xEE0E612Cu}, {128, 0xEDB88320u},
                             {255, 0x2D02EF8Du}};
    for (const Entry& e : entries) EXPECT_EQ(Crc32Update(0, &e.index, 1), e.value) << int(e.index);
    // No bytes leave the register alone, whatever it holds.
    EXPECT_EQ(Crc32Update(0x12345678u, "", 0), 0x12345678u);
}

TEST(Crc32, SplitUpdatesEqualOneUpdate) {
    std::vector<uint8_t> data(37);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 73 + 5);
    uint32_t whole = Crc32Update(0xFFFFFFFFu, data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split++) {
        uint32_t reg = Crc32Update(0xFFFFFFFFu, data.data(), split);
        reg = Crc32Update(reg, data.data() + split, data.size() - split);
        EXPECT_EQ(reg, whole) << "split at " << split;
    }
    // Byte by byte, as a stream that updates after every single byte.
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t b : data) reg = Crc32Update(reg, &b, 1);
    EXPECT_EQ(reg, whole);
}

// The folding path (where the processor has it) and the sixteen-byte table
// path against the byte-at-a-time definition: every length around the
// paths' block sizes and thresholds, every start alignment, and registers
// other than all ones.
TEST(Crc32, EveryPathMatchesTheBytewiseDefinition) {
    std::vector<uint8_t> data(4096 + 64);
    uint32_t seed = 7;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    auto bytewise = [](uint32_t reg, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            reg ^= p[i];
            for (int bit = 0; bit < 8; bit++) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        }
        return reg;
    };
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 300; n++) sizes.push_back(n);
    for (size_t n : {511u, 512u, 513u, 1023u, 1024u, 1040u, 1279u, 1280u, 1297u, 2047u, 2048u, 4095u, 4096u})
        sizes.push_back(n);
    const uint32_t registers[] = {0xFFFFFFFFu, 0u, 0x80000001u, 0x12345678u};
    // Each folding width the processor has, and none.
    const CpuFeatures all = Cpu();
    std::vector<CpuFeatures> paths = {all};
    if (all.clmulWide) {
        paths.push_back(all);
        paths.back().clmulWide = false;
    }
    SCOPED_TRACE(all.clmulWide ? "with 512-bit folding" : "no 512-bit folding on this processor");
    SCOPED_TRACE(Crc32HasFolding() ? "with folding" : "no folding on this processor");
    for (const CpuFeatures& use : paths) {
        CpuAllow(use);
        for (size_t offset = 0; offset < 16; offset++) {
            for (size_t n : sizes) {
                const uint8_t* p = data.data() + offset;
                for (uint32_t reg : registers) {
                    uint32_t want = bytewise(reg, p, n);
                    ASSERT_EQ(Crc32Update(reg, p, n), want)
                        << "offset " << offset << " size " << n << " wide " << use.clmulWide;
                    ASSERT_EQ(Crc32UpdatePortable(reg, p, n), want) << "offset " << offset << " size " << n;
                }
            }
        }
    }
    CpuAllow(all);
}

TEST(Crc32, DetectsEverySingleBitFlip) {
    std::string text = "voksfx checks every byte";
    uint32_t good = Crc32(text.data(), text.size());
    for (size_t i = 0; i < text.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string bad = text;
            bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
            EXPECT_NE(Crc32(bad.data(), bad.size()), good) << i << ":" << bit;
        }
    }
}

}  // namespace
