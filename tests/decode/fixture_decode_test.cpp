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
    uint32_t expectedCrc;      // from the entry's header
    bool listed;               // MANIFEST.json lists the entry
    uint64_t manifestSize;
    uint32_t manifestCrc;
    std::vector<uint8_t> output;
};

bool Compressed(const FixtureEntry& e) {
    return e.method >= 0x31 && e.method <= 0x35 && !e.Folder();
}

bool Stored(const FixtureEntry& e) {
    return e.method == 0x30 && !e.Folder() && e.unpackedSize > 0;
}

struct ListedEntry {
    FixtureEntry entry;
    bool listed = false;
    ManifestEntry manifest;
};

// Decodes every compressed entry of the archives (a volume set is given as
// its parts in order: a split entry's packed parts are joined) with one
// decoder, as an extraction run would. Stored entries are passed through
// when withStored is set. Each entry is paired with what the manifest lists
// for it (by position; the names must agree).
std::vector<EntryResult> DecodeArchive(const std::vector<std::string>& parts, uint32_t chunk = 0,
                                       int forceVersion = 0, bool withStored = false) {
    std::vector<ListedEntry> entries;
    for (const std::string& part : parts) {
        std::vector<ManifestEntry> manifest = ManifestEntries(part);
        std::vector<FixtureEntry> found = ReadFixtureEntries(FixturePath(part));
        for (size_t i = 0; i < found.size(); i++) {
            FixtureEntry& e = found[i];
            bool listed = i < manifest.size() && manifest[i].nameBytes == e.name;
            if (e.Continued() && !entries.empty() && entries.back().entry.Continues()) {
                ListedEntry& prev = entries.back();
                prev.entry.packed.insert(prev.entry.packed.end(), e.packed.begin(),
                                         e.packed.end());
                prev.entry.flags = uint16_t((prev.entry.flags & ~0x02) | (e.flags & 0x02));
                prev.entry.crc = e.crc;
                // The last part's record holds the CRC of the whole data.
                prev.listed = prev.listed && listed;
                if (listed)
                    prev.manifest = manifest[i];
                continue;
            }
            ListedEntry le;
            le.entry = std::move(e);
            le.listed = listed;
            if (listed)
                le.manifest = manifest[i];
            entries.push_back(std::move(le));
        }
    }
    std::vector<EntryResult> results;
    MemoryIO io({}, chunk);
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    for (const ListedEntry& le : entries) {
        const FixtureEntry& e = le.entry;
        EntryResult r{e.name, e.unpackedSize, e.crc, le.listed, le.manifest.size,
                      le.manifest.crc, {}};
        if (withStored && Stored(e) && forceVersion == 0) {
            r.output = e.packed;
            results.push_back(std::move(r));
            continue;
        }
        if (!Compressed(e) && forceVersion == 0)
            continue;
        io.SetPacked(e.packed);
        io.output.clear();
        decoder.SetExpectedSize(int64_t(e.unpackedSize));
        decoder.Decode(forceVersion ? uint32_t(forceVersion) : e.unpackVersion, e.Solid());
        r.output = io.output;
        results.push_back(std::move(r));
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
        ASSERT_TRUE(r.listed) << "entry not found in MANIFEST.json";
        EXPECT_EQ(r.output.size(), r.manifestSize);
        EXPECT_EQ(Crc32Of(r.output), r.manifestCrc);
        // The manifest and the header agree; a mismatch means the walk over
        // the blocks went wrong.
        EXPECT_EQ(r.manifestCrc, r.expectedCrc);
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

// Every unencrypted archive with intact entries, stored entries included:
// the whole set of the fixtures' data entries comes out as the manifest
// records it.
TEST(AllPlainFixtures, EveryDataEntryMatchesTheManifest) {
    VOK_REQUIRE_FIXTURES();
    const std::vector<std::vector<std::string>> sets = {
        {"comment-service.vok"},
        {"damaged-no-end.vok"},
        {"filter-audio-1.vok"},
        {"filter-exe-dll-1.vok"},
        {"filter-exe-large.vok"},
        {"filter-exe-multiarch.vok"},
        {"filter-mixed-exe-bmp.vok"},
        {"filter-rgb-1.vok"},
        {"locked-ppmd.vok"},
        {"lz-multiblock.vok"},
        {"lz-normal.vok"},
        {"ppmd-best.vok"},
        {"solid-ppmd.vok"},
        {"stored-basic.vok"},
        {"unicode-names.vok"},
        {"vol-lz.part1.vok", "vol-lz.part2.vok", "vol-lz.part3.vok"},
        {"volsingle.part1.vok", "volsingle.part2.vok", "volsingle.part3.vok"},
        {"win-exttime.vok"},
    };
    size_t total = 0;
    for (const auto& parts : sets) {
        SCOPED_TRACE(parts[0]);
        std::vector<EntryResult> results = DecodeArchive(parts, 0, 0, true);
        EXPECT_FALSE(results.empty());
        for (const EntryResult& r : results) {
            SCOPED_TRACE(r.name);
            ASSERT_TRUE(r.listed) << "entry not found in MANIFEST.json";
            EXPECT_EQ(r.output.size(), r.manifestSize);
            EXPECT_EQ(Crc32Of(r.output), r.manifestCrc);
            total++;
        }
    }
    // Entries with data in these archives (split ones counted once), as the
    // manifest lists them.
    EXPECT_EQ(total, 61u);
}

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
