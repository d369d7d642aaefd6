// The LZ encoder's output decoded by the project's LZ decoder: every level,
// solid and not, with and without filters, on made-up data that exercises the
// codes (runs, repeats, long distances, incompressible stretches) and on the
// contents of the fixture archives.
#include <gtest/gtest.h>

#include <string>

#include "decode/decode_support.h"
#include "decode/lz.h"
#include "encode_support.h"
#include "stream_walk.h"
#include "support/support.h"

namespace {

// LZ blocks only, unless a test asks for text blocks: the tests walk the
// LZ symbols of the streams.
LzSettings Settings(uint32_t level, uint32_t dict = 0x400000, bool force = false,
                    LzSettings::TextBlocks text = LzSettings::kTextOff) {
    LzSettings s;
    s.level = level;
    s.dictSize = dict;
    s.forceFilters = force;
    s.text = text;
    return s;
}

// Data whose best coding needs every kind of code: literals, short matches,
// repeated distances (records with a changing field), the repeat-last code
// (a long run), matches farther than 0x40000 and an incompressible stretch.
Bytes MixedData() {
    Bytes b = WordText(50000, 1);
    for (uint32_t i = 0; i < 3000; i++) {
        const char rec[] = {'I', 'D', char(i & 0xFF), ':', 'x', 'y', 'z', char(i % 7)};
        b.insert(b.end(), rec, rec + sizeof(rec));
    }
    b.insert(b.end(), 70000, 'z');
    Bytes noise = RandomBytes(300000, 2);
    b.insert(b.end(), noise.begin(), noise.end());
    Bytes again(b.begin() + 100, b.begin() + 20100);  // far back
    b.insert(b.end(), again.begin(), again.end());
    for (uint32_t i = 0; i < 5000; i++) {
        b.push_back(uint8_t(i));
        b.push_back(uint8_t(i * 3));
    }
    return b;
}

TEST(LzRoundTrip, EveryLevelOnMadeUpData) {
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0, 0}},
        {"words", WordText(20000, 3)},
        {"noise", RandomBytes(70000, 4)},
        {"zeros", Bytes(600000, 0)},
        {"mixed", MixedData()},
    };
    for (uint32_t level = 1; level <= 5; level++) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level));
            auto packed = EncodeItems({in.data}, Settings(level), false);
            auto out = DecodeItems(packed, {in.data}, false);
            EXPECT_TRUE(out[0] == in.data);
            StreamWalk walk = WalkLzStream(packed[0]);
            EXPECT_TRUE(walk.ok);
            EXPECT_EQ(walk.unpacked, in.data.size());
        }
    }
}

// Input given in small pieces, small dictionaries (distances limited to
// them) and inputs larger than the buffer, which the encoder slides.
TEST(LzRoundTrip, PiecesDictionariesAndSliding) {
    Bytes big = MixedData();
    Bytes tail = WordText(3000000, 9);
    big.insert(big.end(), tail.begin(), tail.end());
    big.insert(big.end(), big.begin() + 1000, big.begin() + 400000);
    const struct {
        uint32_t level;
        uint32_t dict;
        size_t piece;
    } cases[] = {{1, 0x10000, 777}, {3, 0x20000, 65536}, {5, 0x10000, 0}, {2, 0x400000, 100000},
                 {4, 0x100000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " dict " + std::to_string(c.dict));
        auto packed = EncodeItems({big}, Settings(c.level, c.dict), false, c.piece);
        auto out = DecodeItems(packed, {big}, false);
        EXPECT_TRUE(out[0] == big);
    }
}

// The binary tree finder across slides of the buffer by other than a
// multiple of the dictionary (a 2 MiB dictionary: the buffer takes input in
// pieces of that size less the lookahead kept unparsed; 5 MB of input
// slide it): every node must still be found where it was written. Data made
// of slightly changed copies of earlier stretches gives the deep trees where a
// misplaced node shows as a wrong match.
TEST(LzRoundTrip, TreeFinderAcrossSlides) {
    Bytes data = RandomBytes(1000, 11);
    uint32_t x = 12345;
    while (data.size() < 5000000) {
        x = x * 1103515245u + 12345u;
        size_t from = data.size() - 1 - (x >> 4) % (data.size() - 1);
        size_t length = 4 + (x >> 12) % 90;
        if (from + length > data.size())
            length = data.size() - from;
        for (size_t i = 0; i < length; i++)
            data.push_back(data[from + i]);
        data.push_back(uint8_t(x >> 3));
    }
    auto packed = EncodeItems({data}, Settings(4, 0x200000), false);
    EXPECT_TRUE(DecodeItems(packed, {data}, false)[0] == data);
}

// A solid stream: later items refer back into earlier ones, so the second
// copy of an item costs almost nothing; each item still decodes only as part
// of the stream.
TEST(LzRoundTrip, SolidItemsShareTheWindow) {
    Bytes a = WordText(40000, 5);
    Bytes noise = RandomBytes(50000, 6);
    Bytes b = noise;
    b.insert(b.end(), a.begin(), a.end());
    std::vector<Bytes> items = {a, {}, noise, b, noise};
    for (uint32_t level : {1u, 3u, 5u}) {
        SCOPED_TRACE(level);
        auto packed = EncodeItems(items, Settings(level), true);
        auto out = DecodeItems(packed, items, true);
        for (size_t i = 0; i < items.size(); i++)
            EXPECT_TRUE(out[i] == items[i]) << "item " << i;
        // The repeated noise: one long match after another.
        EXPECT_LT(packed[4].size(), 600u);
        EXPECT_LT(packed[3].size(), packed[0].size() + 600u);
    }
}

// Text blocks between LZ blocks (the test hook alternates them in short
// stretches, whatever the data): the switches both ways, the model going on
// across blocks and across the items of a solid stream, filters in the LZ
// stretches.
TEST(LzRoundTrip, TextBlocksForced) {
    Bytes mixed = MixedData();
    mixed.resize(150000);
    std::vector<Bytes> items = {mixed, WordText(30000, 12), {}, RandomBytes(5000, 13), Bytes(4000, 2)};
    for (uint32_t level = 1; level <= 5; level++) {
        for (bool solid : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : ""));
            LzSettings s = Settings(level, 0x400000, level == 3, LzSettings::kTextForced);
            auto packed = EncodeItems(items, s, solid, level == 2 ? 1000 : 0);
            auto out = DecodeItems(packed, items, solid);
            for (size_t i = 0; i < items.size(); i++)
                EXPECT_TRUE(out[i] == items[i]) << "item " << i;
            EXPECT_TRUE(WalkLzStream(packed[0]).textBlock);
        }
    }
}

// Which stretches become text blocks: text from level 2 on, never binary
// data, never at level 1.
TEST(LzRoundTrip, TextBlocksChosenForText) {
    Bytes words = WordText(100000, 14);
    Bytes binary = RandomBytes(100000, 15);
    for (size_t i = 0; i < binary.size(); i += 7)
        binary[i] = 0;
    for (uint32_t level = 1; level <= 5; level++) {
        SCOPED_TRACE(level);
        auto packed = EncodeItems({words, binary}, Settings(level, 0x400000, false, LzSettings::kTextAuto), false);
        EXPECT_EQ(WalkLzStream(packed[0]).textBlock, level >= 2);
        EXPECT_FALSE(WalkLzStream(packed[1]).textBlock);
        auto out = DecodeItems(packed, {words, binary}, false);
        EXPECT_TRUE(out[0] == words);
        EXPECT_TRUE(out[1] == binary);
    }
}

// A long run that repeats earlier bytes goes into a text block as text
// matches, whose escape, distance and length bytes the model learns: the
// run then costs far less than the LZ symbols' floor of one bit per longest
// match. The cases: a run with noise on both sides (in one piece and written
// in pieces that end inside the matches), a run that goes on into the next
// item of a solid stream, and a run that becomes LZ blocks again before text.
// Level 1 has no text blocks.
TEST(LzRoundTrip, LongRunsBecomeTextMatches) {
    auto repeat = [](const Bytes& unit, size_t size) {
        Bytes b;
        while (b.size() < size)
            b.insert(b.end(), unit.begin(), unit.end());
        b.resize(size);
        return b;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const Bytes unit = RandomBytes(5000, 30);
    const Bytes run = repeat(unit, 3000000);  // noise once, then repeats of it
    const Bytes tail = RandomBytes(3000, 31);
    const Bytes text = WordText(200000, 33);
    const struct {
        const char* name;
        std::vector<Bytes> items;
        std::vector<Bytes> plain;  // the items without the repeats
        bool solid;
        size_t writePiece;
    } cases[] = {
        {"run between noise", {join({run, tail})}, {join({unit, tail})}, false, 0},
        {"written in pieces", {join({run, tail})}, {join({unit, tail})}, false, 100003},
        {"run into the next item", {run, join({repeat(unit, 1000000), text})}, {unit, text}, true, 0},
        {"run then text", {join({run, text})}, {join({unit, text})}, false, 0},
    };
    auto total = [](const std::vector<Bytes>& items) {
        uint64_t n = 0;
        for (const Bytes& b : items)
            n += b.size();
        return n;
    };
    for (const auto& c : cases) {
        for (uint32_t level = 1; level <= 5; level++) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            LzSettings s = Settings(level, 0x400000, false, LzSettings::kTextAuto);
            auto packed = EncodeItems(c.items, s, c.solid, c.writePiece);
            auto out = DecodeItems(packed, c.items, c.solid);
            for (size_t i = 0; i < c.items.size(); i++)
                EXPECT_TRUE(out[i] == c.items[i]) << "item " << i;
            if (level == 1) {
                EXPECT_FALSE(WalkLzStream(packed[0]).textBlock);
                continue;
            }
            // The run's text block builds a model of 1 MiB (text has its own).
            StreamWalk walk = WalkLzStream(packed[0]);
            EXPECT_TRUE(walk.textBlock);
            EXPECT_EQ(walk.textHeapMiB, 1u);
            // LZ blocks cannot code the repeats in fewer bytes than this.
            const uint64_t lzFloor = (total(c.items) - total(c.plain)) / kLzMaxMatchLength / 8;
            const uint64_t plain = total(EncodeItems(c.plain, s, c.solid));
            EXPECT_LT(total(packed), plain + lzFloor / 2) << "plain " << plain << ", LZ floor " << lzFloor;
        }
    }
}

// A compressed fixture entry decoded on its own (its CRC checked).
Bytes DecodeFixtureEntry(const FixtureEntry& e) {
    MemoryIO io(e.packed);
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    decoder.SetExpectedSize(int64_t(e.unpackedSize));
    decoder.Decode(e.unpackVersion, false);
    EXPECT_EQ(Crc32Of(io.output), e.crc) << e.name;
    return io.output;
}

// The decoded entry of a fixture archive whose name ends so (empty when
// there is none).
Bytes FixtureEntryData(const char* archive, const std::string& tail) {
    for (const FixtureEntry& e : ReadFixtureEntries(FixturePath(archive))) {
        if (e.Folder() || e.method < 0x31 || e.name.size() < tail.size() ||
            e.name.compare(e.name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        return DecodeFixtureEntry(e);
    }
    return {};
}

// From level 2 on a trial chooses how a bitmap is coded: as text blocks
// when the model is clearly smaller, else with LZ blocks, unfiltered unless
// the filters make them smaller. At the default level: text blocks for the
// fixtures' line drawing (smaller by more than a tenth), plain LZ blocks for
// their screen pictures with large even areas (the second one's middle
// alone codes smaller with the model, the whole does not); level 1 filters
// every bitmap. Also in a solid stream with text between them.
TEST(LzRoundTrip, BitmapsAsTextWhereTheModelPays) {
    VOK_REQUIRE_FIXTURES();
    const Bytes drawing = FixtureEntryData("filter-mixed-exe-bmp.vok", "Cowboy.bmp");
    const Bytes screen1 = FixtureEntryData("filter-rgb-1.vok", "WA000001.BMP");
    const Bytes screen2 = FixtureEntryData("filter-rgb-1.vok", "WA000002.BMP");
    ASSERT_FALSE(drawing.empty());
    ASSERT_FALSE(screen1.empty());
    ASSERT_FALSE(screen2.empty());
    const std::vector<Bytes> items = {drawing, screen1, screen2};
    for (uint32_t level : {1u, 3u}) {
        SCOPED_TRACE(level);
        auto packed = EncodeItems(items, Settings(level, 0x400000, false, LzSettings::kTextAuto), false);
        auto out = DecodeItems(packed, items, false);
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_TRUE(out[i] == items[i]) << "item " << i;
            StreamWalk walk = WalkLzStream(packed[i]);
            EXPECT_EQ(walk.textBlock, level == 3 && i == 0) << "item " << i;
            if (i > 0) {
                EXPECT_EQ(walk.filters.empty(), level == 3) << "item " << i;
            }
        }
        if (level == 3) {
            auto lz = EncodeItems({drawing}, Settings(level), false);
            EXPECT_LT(packed[0].size() * 10, lz[0].size() * 9) << "LZ blocks " << lz[0].size();
        }
    }
    const std::vector<Bytes> stream = {drawing, WordText(30000, 34), screen1, drawing};
    auto packed = EncodeItems(stream, Settings(3, 0x400000, false, LzSettings::kTextAuto), true);
    auto out = DecodeItems(packed, stream, true);
    for (size_t i = 0; i < stream.size(); i++)
        EXPECT_TRUE(out[i] == stream[i]) << "solid item " << i;
}

// Tokens are judged in segments of blockTokens; a segment joins the open
// block while one set of tables codes both in fewer bits than two sets and
// the table header between them, up to 32768 tokens a block. Text of steady
// statistics thus gets far fewer table headers than segments. Blocks
// written a segment late keep the filter records of the tokens after them
// (filters forced), in plain and solid streams.
TEST(LzRoundTrip, BlocksJoinSegmentsWhileTheStatisticsStay) {
    Bytes text = WordText(300000, 16);
    Bytes mixed = MixedData();
    for (uint32_t level : {1u, 3u, 5u}) {
        SCOPED_TRACE(level);
        LzSettings s = Settings(level);
        s.blockTokens = 0x400;
        auto packed = EncodeItems({text}, s, false);
        StreamWalk walk = WalkLzStream(packed[0]);
        EXPECT_TRUE(walk.ok);
        uint64_t tokens = walk.literals + walk.matches + walk.repeatLast + walk.repeatOld + walk.shortMatches;
        uint64_t segments = (tokens + s.blockTokens - 1) / s.blockTokens;
        EXPECT_GT(segments, 12u);
        EXPECT_LE(walk.tableHeaders, (segments + 3) / 4 + 1);
        EXPECT_TRUE(DecodeItems(packed, {text}, false)[0] == text);

        s.forceFilters = true;
        for (bool solid : {false, true}) {
            auto items = std::vector<Bytes>{mixed, text};
            packed = EncodeItems(items, s, solid);
            EXPECT_GT(WalkLzStream(packed[0]).filters.size(), 20u);
            auto out = DecodeItems(packed, items, solid);
            EXPECT_TRUE(out[0] == mixed) << (solid ? "solid" : "");
            EXPECT_TRUE(out[1] == text) << (solid ? "solid" : "");
        }
    }
}

// Levels 2 and 3 try the text model against LZ blocks on an item's first
// stretch that looks like text and take text blocks only when they are a
// quarter smaller (text blocks decode far slower); level 5 takes them
// wherever the data looks like text. The fixtures' HTML page codes about a
// sixth smaller as text: LZ blocks at level 3, a text block at level 5. Text
// of a small vocabulary pays clearly: a text block at both levels.
TEST(LzRoundTrip, TextBlocksAtTheMiddleLevelOnlyWhenTheyPayClearly) {
    VOK_REQUIRE_FIXTURES();
    const Bytes page = FixtureEntryData("lz-normal.vok", ".html");
    ASSERT_FALSE(page.empty());
    Bytes words = WordText(100000, 14);
    for (uint32_t level : {3u, 5u}) {
        SCOPED_TRACE(level);
        auto packed = EncodeItems({page, words}, Settings(level, 0x400000, false, LzSettings::kTextAuto), false);
        EXPECT_EQ(WalkLzStream(packed[0]).textBlock, level == 5);
        EXPECT_TRUE(WalkLzStream(packed[1]).textBlock);
        auto out = DecodeItems(packed, {page, words}, false);
        EXPECT_TRUE(out[0] == page);
        EXPECT_TRUE(out[1] == words);
    }
}

// Large inputs are cut into blocks with new tables, most of them sent as
// deltas against the previous ones; a long run of one byte is coded with
// repeat codes.
TEST(LzRoundTrip, BlocksAndRepeatCodes) {
    Bytes text = WordText(400000, 8);
    Bytes noise = RandomBytes(400000, 8);
    text.insert(text.end(), noise.begin(), noise.end());
    text.insert(text.end(), 100000, 'q');
    auto packed = EncodeItems({text}, Settings(3), false);
    StreamWalk walk = WalkLzStream(packed[0]);
    EXPECT_GT(walk.tableHeaders, 2u);
    EXPECT_GT(walk.keptTables, 0u);
    EXPECT_GT(walk.repeatLast + walk.repeatOld, 100u);
    EXPECT_TRUE(DecodeItems(packed, {text}, false)[0] == text);
}

// A match codes up to 258 bytes, 259 from distance 0x2000 on and 260 from
// 0x40000 on; the best levels use the longest at each distance (a repeat of
// random bytes at one distance), every level stays within them.
TEST(LzRoundTrip, LongestMatchAtEachDistance) {
    const struct {
        uint32_t distance;
        uint32_t longest;
    } cases[] = {{3000, 258}, {100000, 259}, {300000, 260}};
    for (const auto& c : cases) {
        Bytes data = RandomBytes(c.distance, c.distance);
        Bytes again(data.begin(), data.begin() + 3000);
        data.insert(data.end(), again.begin(), again.end());
        for (uint32_t level = 1; level <= 5; level++) {
            SCOPED_TRACE("distance " + std::to_string(c.distance) + " level " + std::to_string(level));
            auto packed = EncodeItems({data}, Settings(level), false);
            StreamWalk walk = WalkLzStream(packed[0]);
            EXPECT_TRUE(walk.ok);
            EXPECT_LE(walk.longestMatch, c.longest);
            if (level >= 4) {
                EXPECT_EQ(walk.longestMatch, c.longest);
            }
            EXPECT_TRUE(DecodeItems(packed, {data}, false)[0] == data);
        }
    }
}

// The decoded contents of the fixture archives, encoded again (as vok
// does: filters and text blocks where the data calls for them) and decoded:
// executables, bitmaps, audio and text.
TEST(LzRoundTrip, FixtureContents) {
    VOK_REQUIRE_FIXTURES();
    const char* archives[] = {"filter-exe-multiarch.vok", "filter-audio-1.vok",
                              "filter-mixed-exe-bmp.vok", "lz-normal.vok", "filter-rgb-1.vok"};
    for (const char* name : archives) {
        std::vector<Bytes> contents;
        for (const FixtureEntry& e : ReadFixtureEntries(FixturePath(name))) {
            if (e.Folder() || e.method < 0x31 || e.unpackedSize > 2000000)
                continue;
            SCOPED_TRACE(name);
            contents.push_back(DecodeFixtureEntry(e));
            ASSERT_FALSE(testing::Test::HasFailure());
        }
        ASSERT_FALSE(contents.empty()) << name;
        for (uint32_t level : {1u, 3u, 5u}) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            for (bool solid : {false, true}) {
                if (solid && level != 3)
                    continue;  // the solid stream once, at the default level
                auto packed = EncodeItems(contents, Settings(level, 0x400000, false, LzSettings::kTextAuto), solid);
                auto out = DecodeItems(packed, contents, solid);
                for (size_t i = 0; i < contents.size(); i++)
                    EXPECT_TRUE(out[i] == contents[i]) << "entry " << i << (solid ? " solid" : "");
            }
        }
    }
}

}  // namespace
