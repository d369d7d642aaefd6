// Text-only items of real archives decode to their recorded size and CRC.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "support/support.h"
#include "text_stream.h"

namespace {

// One fixture archive and the entry inside it whose packed bytes form a single text-model item.
struct FixtureCase {
    const char* archive;
    const char* entry;
};

class TextFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TextFixtureTest, DecodesToRecordedCrc) {
    VOK_REQUIRE_FIXTURES();
    const FixtureCase& c = GetParam();
    ArchiveEntry e = FindEntry(ReadEntries(FixturePath(c.archive)), c.entry);
    ASSERT_FALSE(e.packed.empty());
    // The 0x80 bit of the first byte selects the text model, as the header built in the memory
    // test shows.
    ASSERT_NE(e.packed[0] & 0x80, 0) << "item does not start with a text block";

    MemoryByteSource in(e.packed);
    PpmdModel model;
    // The escape symbol starts at 2 and goes through StartBlock before DecodeTextItem uses it to
    // tell escape sequences from literals.
    int32_t escape = 2;
    ASSERT_TRUE(model.StartBlock(in, escape));
    std::vector<uint8_t> out;
    // The limit lies 1000 bytes past the recorded size, so an item that decodes too long still
    // stops and the size check below reports it.
    StreamEnd end = DecodeTextItem(model, escape, out, e.unpackedSize + 1000);
    EXPECT_EQ(end, StreamEnd::EndCode);
    EXPECT_EQ(out.size(), e.unpackedSize);
    EXPECT_EQ(Crc32(out.data(), out.size()), e.crc);
    // No read went past the packed bytes.
    EXPECT_EQ(in.overrun, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, TextFixtureTest,
    ::testing::Values(FixtureCase{"ppmd-best.vok", "LibarchiveAddingTest.html"},
                      FixtureCase{"ppmd-best.vok", "testdir\\test.txt"},
                      FixtureCase{"locked-ppmd.vok", "testfile.txt"},
                      FixtureCase{"solid-ppmd.vok", "testfile.png"}));

}  // namespace
