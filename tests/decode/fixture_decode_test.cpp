// Whole-entry decoding of the shared fixture archives: every compressed entry
// must come out with the size and CRC-32 its header gives.
#include <gtest/gtest.h>

#include <memory>

#include "decode/lz.h"
#include "decode_support.h"
#include "support/support.h"

namespace {

struct EntryResult {
    std::string name;
    uint64_t expectedSize;
    uint32_t expectedCrc;
    std::vector<uint8_t> output;
};

bool Compressed(const FixtureEntry& e) {
    return e.method >= 0x31 && e.method <= 0x35 && !e.Folder();
}

// Decodes every compressed entry of the archives (a volume set is given as
// its parts in order: a split entry's packed parts are joined) with one
// decoder, as an extraction run would.
std::vector<EntryResult> DecodeArchive(const std::vector<std::string>& parts, uint32_t chunk = 0,
                                       int forceVersion = 0) {
    std::vector<FixtureEntry> entries;
    for (const std::string& part : parts) {
        for (FixtureEntry& e : ReadFixtureEntries(FixturePath(part))) {
            if (e.Continued() && !entries.empty() && entries.back().Continues()) {
                FixtureEntry& prev = entries.back();
                prev.packed.insert(prev.packed.end(), e.packed.begin(), e.packed.end());
                prev.flags = uint16_t((prev.flags & ~0x02) | (e.flags & 0x02));
                prev.crc = e.crc;
                continue;
            }
            entries.push_back(std::move(e));
        }
    }
    std::vector<EntryResult> results;
    MemoryIO io({}, chunk);
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    for (const FixtureEntry& e : entries) {
        if (!Compressed(e) && forceVersion == 0)
            continue;
        io.SetPacked(e.packed);
        io.output.clear();
        decoder.SetExpectedSize(int64_t(e.unpackedSize));
        decoder.Decode(forceVersion ? uint32_t(forceVersion) : e.unpackVersion, e.Solid());
        results.push_back({e.name, e.unpackedSize, e.crc, io.output});
    }
    return results;
}

struct ValidCase {
    const char* label;
    std::vector<std::string> parts;
    size_t compressedEntries;  // how many entries the archive has to decode
    uint32_t chunk;            // largest packed read (0 = as much as asked)
};

class ValidFixtures : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidFixtures, EveryEntryMatchesItsSizeAndCrc) {
    VOK_REQUIRE_FIXTURES();
    const ValidCase& c = GetParam();
    std::vector<EntryResult> results = DecodeArchive(c.parts, c.chunk);
    ASSERT_EQ(results.size(), c.compressedEntries);
    for (const EntryResult& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.output.size(), r.expectedSize);
        EXPECT_EQ(Crc32Of(r.output), r.expectedCrc);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ValidFixtures,
    ::testing::Values(
        ValidCase{"LzNormal", {"lz-normal.vok"}, 3, 0},
        // Packed bytes arriving one at a time and in odd pieces exercise
        // every refill path.
        ValidCase{"LzNormalByteReads", {"lz-normal.vok"}, 3, 1},
        ValidCase{"LzNormalOddReads", {"lz-normal.vok"}, 3, 4093},
        ValidCase{"LzMultiblock", {"lz-multiblock.vok"}, 1, 0},
        ValidCase{"CompressedComment", {"comment-service.vok"}, 1, 0},
        ValidCase{"SplitOverVolumes",
                  {"vol-lz.part1.vok", "vol-lz.part2.vok", "vol-lz.part3.vok"}, 2, 0},
        ValidCase{"TextModel", {"ppmd-best.vok"}, 3, 0},
        ValidCase{"TextModelByteReads", {"ppmd-best.vok"}, 3, 1},
        ValidCase{"TextModelDosHost", {"locked-ppmd.vok"}, 1, 0},
        ValidCase{"SolidTextModel", {"solid-ppmd.vok"}, 2, 0},
        ValidCase{"AudioFilter", {"filter-audio-1.vok"}, 5, 0},
        ValidCase{"ImageFilter", {"filter-rgb-1.vok"}, 7, 0},
        ValidCase{"CallFilters", {"filter-exe-dll-1.vok"}, 3, 0},
        ValidCase{"WrappingWindowWithFilters", {"filter-exe-large.vok"}, 1, 0},
        ValidCase{"ItaniumFilter", {"filter-exe-multiarch.vok"}, 11, 0},
        ValidCase{"MixedFilters", {"filter-mixed-exe-bmp.vok"}, 4, 0}),
    [](const ::testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.label); });

// Damaged and hostile data: decoding ends without a crash, hang or
// out-of-bounds access (the sanitizer build checks that), never writes more
// than the expected size, and a damaged entry does not pass its CRC check.
enum class Crc { Fails, Matches, Any };

struct DamagedCase {
    const char* label;
    const char* file;
    int forceVersion;  // decode even entries whose header names another version
    Crc crc;
};

class DamagedFixtures : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFixtures, EndsQuietlyWithinTheExpectedSize) {
    VOK_REQUIRE_FIXTURES();
    const DamagedCase& c = GetParam();
    std::vector<EntryResult> results = DecodeArchive({c.file}, 0, c.forceVersion);
    ASSERT_FALSE(results.empty());
    for (const EntryResult& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_LE(r.output.size(), r.expectedSize);
        if (c.crc == Crc::Fails) {
            EXPECT_NE(Crc32Of(r.output), r.expectedCrc);
        } else if (c.crc == Crc::Matches) {
            EXPECT_EQ(Crc32Of(r.output), r.expectedCrc);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, DamagedFixtures,
    ::testing::Values(
        // The data ends before a filtered block is complete: the filter never
        // runs and the block is written as decoded, which is what the
        // entry's CRC was taken over.
        DamagedCase{"IncompleteFilterBlock", "damaged-filter.vok", 0, Crc::Matches},
        // Its filter's output is longer than the entry: only the entry's
        // size is written.
        DamagedCase{"FilterWithBadStaticData", "damaged-lz-static.vok", 0, Crc::Any},
        DamagedCase{"TruncatedTextModel", "damaged-truncated.vok", 0, Crc::Fails},
        DamagedCase{"GarbageLz", "fuzz-overflow.vok", 29, Crc::Any},
        DamagedCase{"GarbageTextModel", "fuzz-ppmd-1.vok", 29, Crc::Any}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.label); });

}  // namespace
