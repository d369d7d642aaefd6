// Damaged archives made by our writer and extracted by the driver: an entry
// is either extracted whole or reported, and whole entries never vanish while
// the run ends with exit code 0. Volume sets with a cut or changed middle
// volume, a cut first or last volume; single archives cut at every block
// boundary or with a changed block type (an unknown one or the end type).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/writer.h"
#include "archive_test_util.h"
#include "common/fatal_signal.h"
#include "extract/extractor.h"
#include "support/support.h"

namespace {

struct Outcome {
    int32_t code = -1;
    std::string errors;  // "|"-separated
    bool fatal = false;
};

// Extracts (or tests) archive into dest the way the tools do, with every
// entry selected; a missing volume is not given.
Outcome RunDriver(const std::string& archive, const std::string& dest, bool testOnly,
            bool requireEndBlock) {
    Outcome o;
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ScriptedUi ui;
    ExtractionSettings settings;
    // The front ends make the destination folder before they extract.
    std::error_code ec;
    std::filesystem::create_directories(dest, ec);
    std::string prefix = dest + "/";
    strncpy(settings.destination, prefix.c_str(), sizeof(settings.destination) - 1);
    settings.includeMasks.Add("*");
    settings.archives.Add(archive.c_str());
    settings.testOnly = testOnly;
    settings.requireEndBlock = requireEndBlock;
    try {
        o.code = RunExtraction(settings, &ui);
    } catch (const FatalExitSignal& s) {
        o.fatal = true;
        o.code = s.code;
    }
    for (size_t i = 0; i < log.Lines().size(); i++) o.errors += (i ? "|" : "") + log.Lines()[i];
    return o;
}

struct Entry {
    std::string name;
    Bytes data;
};

bool Write(const std::string& path, const std::vector<Entry>& entries, int64_t volumeSize) {
    ArchiveWriter w;
    WriterOptions o;
    o.volumeSize = volumeSize;
    if (!w.Create(path.c_str(), o)) return false;
    for (const Entry& e : entries) {
        WriterEntry we;
        we.name = e.name.c_str();
        we.data = e.data.data();
        we.size = e.data.size();
        if (!w.Add(we)) return false;
    }
    return w.Finish();
}

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

// The names of entries present in dir with exactly the bytes expected.
std::string Intact(const ScratchDir& dir, const std::string& sub, const std::vector<Entry>& entries) {
    std::string found;
    for (const Entry& e : entries) {
        const std::string path = dir.Join(sub + "/" + e.name);
        if (FileExists(path) && ReadWholeFile(path) == e.data) found += (found.empty() ? "" : " ") + e.name;
    }
    return found;
}

}  // namespace

// A stored 3 MB file over 1 MB volumes, between a small entry in the first
// volume and one in the last. Whatever is damaged, the run ends with the
// exit code and messages of the table in both test and extraction runs; the
// entries that survive are extracted whole and nothing else is left behind.
TEST(DamagedVolumes, SplitEntryAndCutVolumes) {
    const std::vector<Entry> entries = {
        {"a.txt", Pattern(100, 1)}, {"big.bin", Pattern(3000000, 2)}, {"z.txt", Pattern(200, 3)}};
    ScratchDir made;
    ASSERT_TRUE(Write(made.Join("set.part1.vok"), entries, 1 << 20));
    std::vector<Bytes> parts;
    for (int i = 1; FileExists(made.Join("set.part" + std::to_string(i) + ".vok")); i++)
        parts.push_back(ReadWholeFile(made.Join("set.part" + std::to_string(i) + ".vok")));
    ASSERT_EQ(parts.size(), 3u);
    // The layout the cases rely on: a.txt and big.bin's first part in volume
    // 1, its middle part alone in volume 2, its last part and z.txt in 3.
    const size_t bigStart = FindBlockOffset(parts[0], BlockFile, 1);
    const size_t middle = FindBlockOffset(parts[1], BlockFile, 0);
    const size_t zStart = FindBlockOffset(parts[2], BlockFile, 1);
    const size_t lastEnd = FindBlockOffset(parts[2], BlockEnd);
    ASSERT_NE(bigStart, SIZE_MAX);
    ASSERT_EQ(middle, kMarkerSize + kMainHeaderSize);
    ASSERT_EQ(FindBlockOffset(parts[1], BlockFile, 1), SIZE_MAX);
    ASSERT_NE(zStart, SIZE_MAX);

    const std::string bigLost = "The file \"big.bin\" header is corrupt";
    struct Case {
        const char* what;
        int part;           // 0-based volume to damage
        size_t cutAt;       // cut the volume to this size (0: no cut)
        int typeAt;         // or change the type byte of the block here (-1: none)
        uint8_t newType;
        int32_t code;
        std::string errors;
        const char* intact;  // entries extracted with their bytes
        bool absent = false;  // the damaged volume's file is missing altogether
        int firstPart = 0;    // the run starts at this volume
    };
    const std::string bigBegins = "big.bin: the file begins in an earlier volume, not read or lost";
    const std::vector<Case> cases = {
        {"intact", 0, 0, -1, 0, 0, "", "a.txt big.bin z.txt"},
        {"middle volume cut to its marker and main block", 1, middle, -1, 0, 3,
         "Unexpected end of archive|" + bigLost, "a.txt z.txt"},
        {"continuation block of an unknown type", 1, 0, (int)middle, 0x70, 3,
         "The file \"???\" header is corrupt|" + bigLost, "a.txt z.txt"},
        {"continuation block turned into a service block", 1, 0, (int)middle, BlockService, 3,
         "The file \"big.bin- ???\" header is corrupt|The file \"big.bin- ???\" header is corrupt|" +
             bigLost,
         "a.txt z.txt"},
        {"continuation block turned into an end block", 1, 0, (int)middle, BlockEnd, 3,
         "The file \"???\" header is corrupt|" + bigLost, "a.txt z.txt"},
        // The rest of the set is still read: only what was in the cut part
        // of the first volume is lost, and the split entry's later parts
        // say once that its beginning is missing.
        {"first volume cut after its first entry", 0, bigStart, -1, 0, 1,
         "Unexpected end of archive|" + bigBegins, "a.txt z.txt"},
        {"split entry's first block of an unknown type", 0, 0, (int)bigStart, 0x70, 3,
         "The file \"???\" header is corrupt|" + bigBegins, "a.txt z.txt"},
        {"run started at the middle volume", 1, 0, -1, 0, 1, bigBegins, "z.txt", false, 1},
        // A last volume without its end block is reported as such; no
        // further volume is asked for when no file of its name exists.
        {"last volume cut before its last entry", 2, zStart, -1, 0, 1, "Unexpected end of archive",
         "a.txt big.bin"},
        {"last volume without its end block", 2, lastEnd, -1, 0, 1, "Unexpected end of archive",
         "a.txt big.bin z.txt"},
        // While an entry goes on, the next volume is asked for; without it
        // the entry fails its check.
        {"middle volume missing", 1, 0, -1, 0, 3, "The required volume is absent|CRC failed in big.bin",
         "a.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (size_t i = 0; i < parts.size(); i++) {
            Bytes v = parts[i];
            if ((int)i == c.part) {
                if (c.absent) continue;
                if (c.cutAt) v.resize(c.cutAt);
                if (c.typeAt >= 0) v[(size_t)c.typeAt + 2] = c.newType;
            }
            ASSERT_TRUE(WriteWholeFile(dir.Join("set.part" + std::to_string(i + 1) + ".vok"), v));
        }
        for (bool testOnly : {true, false}) {
            SCOPED_TRACE(testOnly ? "test" : "extract");
            const std::string first = "set.part" + std::to_string(c.firstPart + 1) + ".vok";
            Outcome o = RunDriver(dir.Join(first), dir.Join("out"), testOnly, true);
            EXPECT_FALSE(o.fatal);
            EXPECT_EQ(o.code, c.code);
            EXPECT_EQ(o.errors, c.errors);
        }
        EXPECT_EQ(Intact(dir, "out", entries), c.intact);
        // A damaged entry leaves no file behind.
        EXPECT_EQ(FileExists(dir.Join("out/big.bin")), std::string(c.intact).find("big") != std::string::npos);
    }
}

// A single archive cut at each block boundary ends with the entries before
// the cut. An archive without volume or encryption flags may legitimately
// have no end block (old writers): quiet by default, a warning when the end
// block is required (as the command-line tool does). A block whose type byte
// was changed to an unknown type, or to the end type while data follows it,
// is a damaged header: the run stops there with exit code 3.
TEST(DamagedVolumes, SingleArchiveCutOrChanged) {
    const std::vector<Entry> entries = {
        {"a.txt", Pattern(10, 4)}, {"b.txt", Pattern(20, 5)}, {"c.txt", Pattern(30, 6)}};
    ScratchDir made;
    ASSERT_TRUE(Write(made.Join("s.vok"), entries, 0));
    const Bytes image = ReadWholeFile(made.Join("s.vok"));
    std::vector<size_t> files;
    for (int i = 0; i < 3; i++) files.push_back(FindBlockOffset(image, BlockFile, i));
    const size_t end = FindBlockOffset(image, BlockEnd);
    ASSERT_NE(files[2], SIZE_MAX);
    ASSERT_NE(end, SIZE_MAX);

    struct Case {
        const char* what;
        size_t cutAt;  // 0: no cut
        int typeAt;    // -1: none
        int32_t code, strictCode;
        const char* errors;
        const char* strictErrors;
        const char* intact;
        uint8_t newType = 0x70;  // the type byte written at typeAt
    };
    const char* kEnd = "Unexpected end of archive";
    const Case cases[] = {
        {"whole", 0, -1, 0, 0, "", "", "a.txt b.txt c.txt"},
        {"cut after the main block", files[0], -1, 1, 1, "", kEnd, ""},
        {"cut after the first entry", files[1], -1, 0, 1, "", kEnd, "a.txt"},
        {"cut after the second entry", files[2], -1, 0, 1, "", kEnd, "a.txt b.txt"},
        {"end block cut off", end, -1, 0, 1, "", kEnd, "a.txt b.txt c.txt"},
        {"second entry's type byte changed", 0, (int)files[1], 3, 3,
         "The file \"???\" header is corrupt", "The file \"???\" header is corrupt", "a.txt"},
        {"second entry's type byte changed to the end type", 0, (int)files[1], 3, 3,
         "The file \"???\" header is corrupt", "The file \"???\" header is corrupt", "a.txt", BlockEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Bytes v = image;
        if (c.cutAt) v.resize(c.cutAt);
        if (c.typeAt >= 0) v[(size_t)c.typeAt + 2] = c.newType;
        ASSERT_TRUE(WriteWholeFile(dir.Join("s.vok"), v));
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "end block required" : "default");
            // An archive with no entry at all ends with the warning that
            // nothing was extracted.
            Outcome o = RunDriver(dir.Join("s.vok"), dir.Join(strict ? "strict" : "out"), false, strict);
            EXPECT_FALSE(o.fatal);
            EXPECT_EQ(o.code, strict ? c.strictCode : c.code);
            EXPECT_EQ(o.errors, strict ? c.strictErrors : c.errors);
            EXPECT_EQ(Intact(dir, strict ? "strict" : "out", entries), c.intact);
        }
    }
}
