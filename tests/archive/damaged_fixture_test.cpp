// Damaged fixture archives: opening and walking them as the extraction does
// must give the specified messages and exit codes, never a crash.
#include <gtest/gtest.h>

#include "archive/reader.h"
#include "archive_test_util.h"
#include "common/fatal_signal.h"
#include "support/support.h"

namespace {

struct DamagedCase {
    const char* file;
    bool opens;                // OpenArchive (strict detection) succeeds
    const char* openLines;     // error lines of OpenArchive, "|"-separated
    const char* walkLines;     // error lines of a tolerant walk
    int32_t walkExitCode;
    int blocksAfterMain;       // blocks ReadHeader returns after detection
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) s += (i ? "|" : "") + lines[i];
    return s;
}

const DamagedCase kCases[] = {
    // The entry is intact; the archive just stops: no message.
    {"damaged-no-end.vok", true, "", "", 0, 1},
    // A block claims data past the end of the file.
    {"damaged-truncated.vok", true, "", "Unexpected end of archive", 1, 1},
    // No main block: the block after the marker is taken for one and fails
    // its check; the tolerant walk goes on after it.
    {"fuzz-end-huge.vok", false,
     "The archive header is corrupt|The archive is either in unknown format or damaged", "The archive header is corrupt", 0, 0},
    // The same with a block that reaches far past the end of the file: the
    // end is met once by the comment look-ahead and once by the walk.
    {"fuzz-file-huge.vok", false,
     "The archive header is corrupt|The archive is either in unknown format or damaged",
     "The archive header is corrupt|Unexpected end of archive|Unexpected end of archive", 1, 0},
    {"fuzz-service-huge.vok", false,
     "The archive header is corrupt|The archive is either in unknown format or damaged",
     "The archive header is corrupt|Unexpected end of archive|Unexpected end of archive", 1, 0},
};

}  // namespace

TEST(DamagedFixtures, MessagesAndExitCodes) {
    VOK_REQUIRE_FIXTURES();
    ScopedThrowingFatalExit throwing;
    for (const DamagedCase& c : kCases) {
        SCOPED_TRACE(c.file);
        std::string path = FixturePath(c.file);
        {
            LogCapture log;
            ArchiveReader reader;
            EXPECT_EQ(reader.OpenArchive(path.c_str(), nullptr), c.opens);
            EXPECT_EQ(Joined(log.Lines()), c.openLines);
            EXPECT_EQ(log.ExitCode(), 0);
            EXPECT_EQ(reader.IsOpen(), c.opens);
        }
        {
            LogCapture log;
            ArchiveReader reader;
            ASSERT_TRUE(reader.OpenExisting(path.c_str(), nullptr));
            int blocks = 0;
            try {
                ASSERT_TRUE(reader.DetectArchive(true));
                while (reader.ReadHeader() != 0) {
                    blocks++;
                    if (reader.lastBlockType == BlockEnd) break;
                    reader.SeekToNextBlock();
                }
            } catch (const FatalExitSignal& s) {
                ADD_FAILURE() << "fatal exit " << s.code;
            }
            EXPECT_EQ(Joined(log.Lines()), c.walkLines);
            EXPECT_EQ(log.ExitCode(), c.walkExitCode);
            EXPECT_EQ(blocks, c.blocksAfterMain);
        }
    }
}

// A file block whose header checksum fails is still returned, reported with
// its name and a warning; the walk goes on.
TEST(DamagedFixtures, CorruptFileHeaderIsReportedWithItsName) {
    VOK_REQUIRE_FIXTURES();
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenExisting(FixturePath("fuzz-ppmd-1.vok").c_str(), nullptr));
    ASSERT_TRUE(reader.DetectArchive(true));
    ASSERT_NE(reader.ReadHeader(), 0u);
    EXPECT_EQ(reader.lastBlockType, BlockFile);
    EXPECT_TRUE(reader.brokenHeader);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0].rfind("The file \"", 0), 0u) << log.Lines()[0];
    EXPECT_NE(log.Lines()[0].find("BBBB\\unset"), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(log.ExitCode(), 1);
}

// Reading every entry's data of the damaged fixtures through the pipe and
// the decoders (opened as the extraction driver opens them, accepting a
// damaged main block) ends without a crash or a fatal exit. The intact
// entry passes its CRC check, and so do the two whose filters are unusable
// (their CRCs were taken over what is decoded without those filters);
// nothing of the fuzzing cases does.
TEST(DamagedFixtures, DataReadsEndCleanly) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        int entries;  // -1: whatever the damaged headers give
        size_t intact;
    };
    const Case cases[] = {
        {"damaged-no-end.vok", 1, 1},
        {"damaged-truncated.vok", 1, 0},
        {"damaged-filter.vok", 1, 1},
        {"damaged-lz-static.vok", 1, 1},
        {"fuzz-overflow.vok", -1, 0},
        {"fuzz-ppmd-1.vok", -1, 0},
        {"fuzz-end-huge.vok", -1, 0},
        {"fuzz-file-huge.vok", -1, 0},
        {"fuzz-service-huge.vok", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(FixturePath(c.file), "");
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.fatal) << r.fatalCode;
        if (c.entries >= 0) {
            EXPECT_EQ(r.entries.size(), (size_t)c.entries);
        }
        size_t intact = 0;
        for (const ExtractedEntry& e : r.entries)
            if (e.crcOk) intact++;
        EXPECT_EQ(intact, c.intact);
        EXPECT_EQ(ui.passwordAsks, 0);
    }
}
