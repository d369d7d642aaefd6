// Name encodings, extended times and name limits of file headers.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/block.h"
#include "archive/reader.h"
#include "archive_test_util.h"
#include "common/fatal_signal.h"
#include "support/support.h"

namespace {

std::u16string Units(const WideChar* w) { return std::u16string((const char16_t*)w); }

}  // namespace

TEST(NameDecoding, Utf8) {
    struct Case {
        Bytes in;
        size_t maxUnits;
        std::u16string out;
    };
    const Case cases[] = {
        {Str("plain.txt"), 1022, u"plain.txt"},
        {Bytes{'A', 'B', 0xC3, 0x28}, 1022, u"AB"},                  // malformed: stops
        {Bytes{'x', 0xC3, 0xA9}, 1022, u"x\u00e9"},
        {Bytes{0xE2, 0x82, 0xAC, '!'}, 1022, u"\u20ac!"},
        {Bytes{0xF0, 0x9F, 0x98, 0x80}, 1022, u"\U0001F600"},       // surrogate pair
        {Bytes{'a', 0xF4, 0x90, 0x80, 0x80, 'b'}, 1022, u"a"},      // above 0x10FFFF
        {Bytes{'a', 0xE2, 0x82}, 1022, u"a"},                        // cut short
        {Bytes{'a', 'b', 0xF0, 0x9F, 0x98, 0x80}, 3, u"ab"},        // pair does not fit
        {Bytes{'a', 'b', 'c', 'd'}, 3, u"abc"},
    };
    for (const Case& c : cases) {
        WideChar out[kNameCapacity];
        size_t n = DecodeUtf8Name(c.in.data(), c.in.size(), out, c.maxUnits);
        EXPECT_EQ(Units(out), c.out);
        EXPECT_EQ(n, c.out.size());
    }
}

TEST(NameDecoding, CompressedUtf16) {
    const Bytes plain = Str("abcdefgh");
    struct Case {
        const char* what;
        Bytes encoded;  // after the zero byte; the first byte is the high byte
        std::u16string out;
    };
    const Case cases[] = {
        {"run of 5+2 from the plain name", {0x04, 0xC0, 0x05}, u"abcdefg"},
        {"run with correction and high byte", {0x04, 0xC0, 0x81, 0x10},
         {0x0471, 0x0472, 0x0473}},
        {"low byte with the high byte", {0x04, 0x40, 0x41}, {0x0441}},
        {"two-byte unit", {0x04, 0x80, 0x34, 0x12}, {0x1234}},
        {"plain byte", {0x04, 0x00, 0x5A}, u"Z"},
        {"four kinds from one flag byte", {0x03, 0x1B, 0x41, 0x42, 0x43, 0x00, 0x01},
         {0x0041, 0x0342, 0x0043, 'd', 'e', 'f'}},
        {"nothing after the high byte", {0x04}, u""},
        {"nothing at all", {}, u""},
        {"run positions follow the output index", {0x00, 0x30, 'X', 0x00}, u"Xbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stored = plain;
        stored.push_back(0);
        AppendBytes(stored, c.encoded);
        WideChar out[kNameCapacity];
        size_t n = DecodeCompressedName(stored.data(), stored.size(), stored.data() + plain.size() + 1,
                                        c.encoded.size(), out);
        EXPECT_EQ(Units(out), c.out);
        EXPECT_EQ(n, c.out.size());
    }
    // Output stops at the capacity: 1023 units and the terminator.
    Bytes stored = plain;
    stored.push_back(0);
    stored.push_back(0);
    for (int i = 0; i < 200; i++) {
        stored.push_back(0xFF);  // four runs per flag byte
        for (int k = 0; k < 4; k++) stored.push_back(0x7F);  // 129 units each
    }
    WideChar out[kNameCapacity];
    size_t n = DecodeCompressedName(stored.data(), stored.size(), stored.data() + plain.size() + 1,
                                    stored.size() - plain.size() - 1, out);
    EXPECT_EQ(n, kNameCapacity - 1);
    EXPECT_EQ(out[kNameCapacity - 1], 0);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[8], 0);  // runs copy the stored bytes, the zero separator too
    EXPECT_EQ(out[10], 0xFF);
}

TEST(ExtendedTimes, GroupsAndRemainders) {
    const uint32_t dos = (uint32_t)((2011 - 1980) << 25 | 6 << 21 | 26 << 16 | 14 << 11 | 53 << 5 | 23);
    const uint32_t dos2 = (uint32_t)((2020 - 1980) << 25 | 2 << 21 | 29 << 16 | 1 << 11 | 2 << 5 | 3);
    struct Case {
        const char* what;
        Bytes record;
        size_t consumed;
        int mSecond, mRemainder;
        int cYear, cSecond, cRemainder;
    };
    auto rec = [&](uint16_t mode, Bytes rest) {
        Bytes b;
        Append16(b, mode);
        AppendBytes(b, rest);
        return b;
    };
    Bytes dosBytes;
    Append32(dosBytes, dos2);
    Bytes withRem = dosBytes;
    withRem.push_back(0x12);
    const Case cases[] = {
        {"nothing stored", rec(0x0000, {}), 2, 46, 0, 0, 0, 0},
        {"modification +1 s and three remainder bytes", rec(0xF000, {0x01, 0x02, 0x03}), 5, 47,
         0x030201, 0, 0, 0},
        {"modification with one remainder byte", rec(0x9000, {0xAB}), 3, 46, 0xAB0000, 0, 0, 0},
        {"creation from its own DOS time", rec(0x0800, dosBytes), 6, 46, 0, 2020, 6, 0},
        {"creation +1 s with one remainder byte", rec(0x0D00, withRem), 7, 46, 0, 2020, 7,
         0x120000},
        {"short record reads as zero", rec(0x0B00, {}), 9, 46, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeValue m{}, cr{}, a{}, ar{};
        m = TimeFromDosTime(dos);
        size_t used = ParseExtendedTimes(c.record.data(), c.record.size(), dos, &m, &cr, &a, &ar);
        EXPECT_EQ(used, c.consumed);
        EXPECT_EQ(m.year, 2011);
        EXPECT_EQ(m.second, c.mSecond);
        EXPECT_EQ(m.remainder, c.mRemainder);
        if (c.cYear) {
            EXPECT_EQ(cr.year, c.cYear);
            EXPECT_EQ(cr.second, c.cSecond);
            EXPECT_EQ(cr.remainder, c.cRemainder);
        }
        EXPECT_EQ(a.year, 0);
        EXPECT_EQ(ar.year, 0);
    }
}

// A stored name of 5000 bytes: only the first 4095 count, the narrow name
// keeps 1023; the fields after the name are still found.
TEST(NameLimits, LongNamesAndSeparators) {
    struct Case {
        uint8_t type;
        uint16_t flags;
        Bytes name;
        std::string oem;
        std::u16string wide;
        bool unicodeFlag;
    };
    Bytes longName(5000, 'n');
    Bytes compressed = Str("a/b");
    compressed.push_back(0);
    AppendBytes(compressed, Bytes{0x00, 0xC0, 0x01});  // copy "a/b" as units
    const Case cases[] = {
        {BlockFile, 0, longName, std::string(1023, 'n'), u"", false},
        {BlockFile, 0, Str("x/y\\z"), "x\\y\\z", u"", false},
        {BlockService, 0, Str("x/y"), "x/y", u"", false},
        {BlockFile, FileUnicodeName, compressed, "a\\b", u"a\\b", true},
        {BlockFile, FileUnicodeName, Str("dir/\xC3\xA9"), "", u"dir\\\u00e9", true},
        {BlockService, FileUnicodeName, compressed, "a/b", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oem.substr(0, 10));
        FileBlockSpec s;
        s.type = c.type;
        s.flags = (uint16_t)(BlockHasData | FileExtraTimes | c.flags);
        s.name = c.name;
        s.data = Str("zz");
        Append16(s.tail, 0xF000);
        AppendBytes(s.tail, Bytes{1, 2, 3});
        Bytes image = Marker();
        AppendBytes(image, MainBlock());
        AppendBytes(image, FileBlock(s));
        AppendBytes(image, EndBlock());
        ScratchDir dir;
        ASSERT_TRUE(WriteWholeFile(dir.Join("n.vok"), image));
        ScopedThrowingFatalExit throwing;
        LogCapture log;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(dir.Join("n.vok").c_str(), nullptr));
        ASSERT_NE(reader.ReadHeader(), 0u);
        const FileHeader& h = c.type == BlockFile ? reader.fileHeader : reader.serviceHeader;
        EXPECT_EQ(Units(h.unicodeName), c.wide);
        if (!c.oem.empty()) {
            EXPECT_EQ(std::string(h.oemName), c.oem);
        }
        EXPECT_EQ((h.blockFlags & FileUnicodeName) != 0, c.unicodeFlag);
        if (c.type == BlockFile) {
            EXPECT_EQ(h.modified.remainder, 0x030201);
        }
        EXPECT_EQ(h.fullPackedSize, 2);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
        reader.SeekToNextBlock();
        ASSERT_NE(reader.ReadHeader(), 0u);
        EXPECT_EQ(reader.lastBlockType, BlockEnd);
    }
}
