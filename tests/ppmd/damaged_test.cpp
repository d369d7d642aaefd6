// Text items with one changed byte: decoding must end (with damage or any
// other end), everything decoded before the changed byte was read must be
// what the undamaged item gives, and the model object must decode the
// undamaged item exactly when it starts over with a new model.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.h"
#include "text_stream.h"

namespace {

// Records, for each byte handed out, how much output existed at that moment:
// output present before byte k was read cannot depend on byte k.
class RecordingSource : public MemoryByteSource {
public:
    RecordingSource(std::vector<uint8_t> bytes, const std::vector<uint8_t>& output)
        : MemoryByteSource(std::move(bytes)), out(output) {}
    int32_t GetByte() override {
        if (pos < data.size()) outputBefore.push_back(out.size());
        return MemoryByteSource::GetByte();
    }
    const std::vector<uint8_t>& out;
    std::vector<size_t> outputBefore;
};

struct Damage {
    size_t offset;
    uint8_t flip;
};

const Damage kDamages[] = {
    {8, 0x01},    {8, 0xFF},    {60, 0x80},   {60, 0x5A},   {700, 0x01},
    {700, 0xFF},  {2500, 0x10}, {2500, 0xA5}, {5000, 0x02}, {5000, 0xFF},
};

TEST(PpmdDamaged, ChangedByteKeepsTheEarlierOutputAndNeverPassesAsTheWholeItem) {
    VOK_REQUIRE_FIXTURES();
    ArchiveEntry e = FindEntry(ReadEntries(FixturePath("ppmd-best.vok")),
                               "LibarchiveAddingTest.html");
    ASSERT_GT(e.packed.size(), 5500u);
    const size_t limit = e.unpackedSize + 1000;

    std::vector<uint8_t> clean;
    RecordingSource cleanIn(e.packed, clean);
    PpmdModel model;
    int32_t escape = 2;
    ASSERT_TRUE(model.StartBlock(cleanIn, escape));
    ASSERT_EQ(DecodeTextItem(model, escape, clean, limit), StreamEnd::EndCode);
    ASSERT_EQ(clean.size(), e.unpackedSize);

    for (const Damage& d : kDamages) {
        SCOPED_TRACE(testing::Message() << "byte " << d.offset << " ^ " << int(d.flip));
        ASSERT_LT(d.offset, cleanIn.outputBefore.size());
        std::vector<uint8_t> bytes = e.packed;
        bytes[d.offset] ^= d.flip;

        MemoryByteSource in(bytes);
        int32_t esc = 2;
        std::vector<uint8_t> out;
        StreamEnd end = StreamEnd::Damaged;
        if (model.StartBlock(in, esc)) end = DecodeTextItem(model, esc, out, limit);
        EXPECT_LE(out.size(), limit);

        size_t same = cleanIn.outputBefore[d.offset];
        ASSERT_GE(out.size(), same) << "output lost before the changed byte";
        EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + same, out.begin()))
            << "output before the changed byte differs";
        EXPECT_FALSE(end == StreamEnd::EndCode && out == clean)
            << "the changed item decoded to the whole original";

        // The same model object, given the undamaged item, builds a new
        // model and decodes it exactly.
        MemoryByteSource again(e.packed);
        int32_t escAgain = 2;
        ASSERT_TRUE(model.StartBlock(again, escAgain));
        std::vector<uint8_t> redo;
        EXPECT_EQ(DecodeTextItem(model, escAgain, redo, limit), StreamEnd::EndCode);
        EXPECT_TRUE(redo == clean) << "decoding after damage differs from a fresh decode";
    }
}

}  // namespace
