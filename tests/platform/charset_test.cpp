// Code pages (OEM 437 and ANSI 1252 as the tests' reference), UTF-16,
// double-byte stepping and case-insensitive comparison.
#include <gtest/gtest.h>

#include <string>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

// Skips rather than fails when the system code pages differ, since the byte tables below hold
// values only for 1252 and 437. The do/while lets the macro stand as one statement.
#define REQUIRE_WESTERN_CODE_PAGES()                                                              \
    do {                                                                                          \
        if (AnsiCodePage() != 1252 || OemCodePage() != 437)                                       \
            GTEST_SKIP() << "code pages " << AnsiCodePage() << "/" << OemCodePage()               \
                         << " (the tables are for 1252/437)";                                     \
    } while (0)

// One input byte and the byte expected from it; the conversion and case tables all share this
// shape.
struct ByteCase {
    uint8_t from;
    uint8_t to;
};

TEST(CodePages, OemToAnsiTable) {
    REQUIRE_WESTERN_CODE_PAGES();
    const ByteCase cases[] = {
        {'A', 'A'},   {'~', '~'},   {0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x82, 0xE9}, {0x90, 0xC9},
        {0x9C, 0xA3}, {0xE1, 0xDF}, {0xA4, 0xF1}, {0xE6, 0xB5}, {0x9F, 0x83}, {0xFA, 0xB7}, {0xF8, 0xB0},
        // No counterpart in the ANSI code page: the default character, never a look-alike.
        {0xC4, '?'},  {0xB3, '?'},  {0xE0, '?'},  {0xFB, '?'},
    };
    for (const ByteCase& c : cases) {
        // A one-byte string with its terminator. Source and destination are the same buffer, so
        // the conversion works in place.
        char buf[2] = {static_cast<char>(c.from), 0};
        OemToAnsi(buf, buf);  // in place
        EXPECT_EQ(static_cast<uint8_t>(buf[0]), c.to) << std::hex << int(c.from);
    }
}

TEST(CodePages, AnsiToOemTable) {
    REQUIRE_WESTERN_CODE_PAGES();
    const ByteCase cases[] = {
        {'z', 'z'},   {0xFC, 0x81}, {0xE4, 0x84}, {0xC4, 0x8E}, {0xE9, 0x82}, {0xC9, 0x90}, {0xA3, 0x9C},
        {0xDF, 0xE1}, {0xF1, 0xA4}, {0xB5, 0xE6}, {0x83, 0x9F}, {0xB0, 0xF8},
        {0x80, '?'},  {0xA9, '?'},  {0x8A, '?'},
    };
    for (const ByteCase& c : cases) {
        char src[2] = {static_cast<char>(c.from), 0};
        // Filled with nonzero bytes, so the check on dst[1] proves the conversion wrote the
        // terminator itself.
        char dst[2] = {1, 1};
        AnsiToOem(src, dst);
        EXPECT_EQ(static_cast<uint8_t>(dst[0]), c.to) << std::hex << int(c.from);
        EXPECT_EQ(dst[1], 0);
    }
}

TEST(CodePages, WholeStringsAndRoundTrip) {
    REQUIRE_WESTERN_CODE_PAGES();
    // A name as an archive stores it: "Größe\Ünïcode.txt" in OEM bytes.
    const char oem[] = "Gr\x94\xE1" "e\\\x9An\x8B" "code.txt";
    char ansi[64];
    OemToAnsi(oem, ansi);
    EXPECT_EQ(std::string(ansi), "Gr\xF6\xDF" "e\\\xDCn\xEF" "code.txt");
    // The second form converts into its own buffer.
    EXPECT_EQ(std::string(OemToAnsi(oem)), std::string(ansi));
    char back[64];
    AnsiToOem(ansi, back);
    EXPECT_EQ(std::string(back), std::string(oem));
    // Every OEM byte that has an ANSI counterpart comes back unchanged.
    int mapped = 0;
    // Starts at 1 because byte 0 is the terminator and would end the string at once.
    for (int b = 1; b < 256; b++) {
        char one[2] = {static_cast<char>(b), 0};
        char a[2], o[2];
        OemToAnsi(one, a);
        // A byte that came out as the default character has no counterpart and is skipped. '?'
        // itself maps to '?' and is kept.
        if (a[0] == '?' && b != '?') continue;
        mapped++;
        AnsiToOem(a, o);
        EXPECT_EQ(static_cast<uint8_t>(o[0]), b) << std::hex << b;
    }
    // At least 177 bytes must round-trip: the 127 ASCII bytes 1..127 plus 50 from the upper half.
    EXPECT_GE(mapped, 127 + 50);
}

TEST(CodePages, AnsiAndUtf16) {
    REQUIRE_WESTERN_CODE_PAGES();
    struct Case {
        const char* ansi;
        const char16_t* wide;
    };
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {"\x80 \xE9\xC4\xFF", u"\u20AC \u00E9\u00C4\u00FF"},
        {"\x8A\x9C\x99", u"\u0160\u0153\u2122"},
        {"", u""},
    };
    for (const Case& c : cases) {
        WideChar wide[64];
        // This capacity of 64 counts WideChar units, while WideToAnsi below takes a size in bytes.
        ASSERT_TRUE(AnsiToWide(c.ansi, wide, 64)) << c.ansi;
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), std::u16string(c.wide));
        char ansi[64];
        ASSERT_TRUE(WideToAnsi(reinterpret_cast<const WideChar*>(c.wide), ansi, sizeof(ansi)));
        EXPECT_EQ(std::string(ansi), std::string(c.ansi));
    }
    // Characters outside the code page become the default character; the
    // conversion still succeeds.
    char out[64];
    ASSERT_TRUE(WideToAnsi(reinterpret_cast<const WideChar*>(u"a\u0416b\u4E2D\u2215c"), out, sizeof(out)));
    // U+2215 (division slash) must not become a '/'.
    EXPECT_EQ(std::string(out), "a?b??c");
}

TEST(CodePages, ConversionsRespectCapacity) {
    WideChar wide[4];
    // Capacities include the terminator. "abcdef" needs 7 units and fails with 4, while "abc"
    // needs exactly 4 and succeeds.
    EXPECT_FALSE(AnsiToWide("abcdef", wide, 4));
    char narrow[4];
    // The same rule holds in the narrow direction.
    EXPECT_FALSE(WideToAnsi(reinterpret_cast<const WideChar*>(u"abcdef"), narrow, 4));
    EXPECT_TRUE(AnsiToWide("abc", wide, 4));
    EXPECT_TRUE(WideToAnsi(reinterpret_cast<const WideChar*>(u"abc"), narrow, 4));
    EXPECT_STREQ(narrow, "abc");
}

// A double-byte code page installed by the test: lead bytes 0x81..0x9F and
// 0xE0..0xFC, any byte may follow (so a trail byte can equal '\' or '/').
class DoubleByte : public ::testing::Test {
protected:
    void SetUp() override {
        // Marks bytes 0x81..0x9F and 0xE0..0xFC as lead bytes. The true argument declares the page
        // multi-byte.
        uint8_t lead[256] = {};
        for (int b = 0x81; b <= 0x9F; b++) lead[b] = 1;
        for (int b = 0xE0; b <= 0xFC; b++) lead[b] = 1;
        SetLeadByteTable(lead, true);
    }
    // Puts the default table back, so later tests in the same process see the system code page
    // again.
    void TearDown() override { InitLeadByteTable(); }
};

TEST_F(DoubleByte, NextCharStepsOverWholeCharacters) {
    // The bytes are 'a', 0x81, a backslash, 'b', 0x81 and the terminator.
    const char s[] = "a\x81\\" "b\x81";
    const char* p = s;
    EXPECT_EQ(NextChar(p) - s, 1);
    // 0x81 is a lead byte, so the backslash after it is its trail and the step goes from 1 to 3.
    EXPECT_EQ(NextChar(p + 1) - s, 3);  // lead byte and its trail
    EXPECT_EQ(NextChar(p + 3) - s, 4);
    // Stepping two bytes here would pass the terminator, so a lead byte with no trail advances by
    // one.
    EXPECT_EQ(NextChar(p + 4) - s, 5);  // a lead byte before the terminator: one
    EXPECT_TRUE(IsMultiByteCodePage());
    EXPECT_TRUE(IsLeadByte(0x81));
    EXPECT_FALSE(IsLeadByte('a'));
}

TEST_F(DoubleByte, SingleByteFlagIgnoresTheTable) {
    uint8_t lead[256] = {};
    lead[0x81] = 1;
    // The same byte is marked, but with false the table is ignored and 0x81 is a character by
    // itself.
    SetLeadByteTable(lead, false);
    const char s[] = "\x81\\";
    EXPECT_EQ(NextChar(s) - s, 1);
    // The backslash at 1 is now a separator, so the name begins at 2.
    EXPECT_EQ(FindLastCharMb(s, '\\') - s, 1);
    EXPECT_EQ(PointToName(s) - s, 2);
}

TEST_F(DoubleByte, TrailBytesAreNeverSeparatorsOrDots) {
    struct Case {
        const char* text;
        int lastBackslash;  // FindLastCharMb(text, '\\'), -1 for none
        int firstBackslash; // FindCharMb(text, '\\')
        int name;           // PointToName
        int lastChar;       // PointToLastChar
    };
    // In "dir\\\x83\\" the final backslash trails 0x83, so the last separator is at 3, the name
    // starts at 4 and the last character is the pair at 4. In "ab\x81/" the slash is a trail too,
    // so the whole text is the name.
    const Case cases[] = {
        {"dir\\\x83\\", 3, 3, 4, 4},
        {"\x81\\x\\y", 3, 3, 4, 4},
        {"\x81\\", -1, -1, 0, 0},
        {"ab\x81/", -1, -1, 0, 2},
        {"a\\b", 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        const char* last = FindLastCharMb(c.text, '\\');
        const char* first = FindCharMb(c.text, '\\');
        EXPECT_EQ(last ? last - c.text : -1, c.lastBackslash) << c.text;
        EXPECT_EQ(first ? first - c.text : -1, c.firstBackslash) << c.text;
        EXPECT_EQ(PointToName(c.text) - c.text, c.name) << c.text;
        EXPECT_EQ(PointToLastChar(c.text) - c.text, c.lastChar) << c.text;
    }
    // The terminator is found as a character of its own.
    const char s[] = "\x81z";
    // 0x81 takes 'z' as its trail, so the terminator is the next character, at 2.
    EXPECT_EQ(FindCharMb(s, 0) - s, 2);
    // A dot as trail byte is not an extension.
    EXPECT_EQ(GetExtension("name\x81."), nullptr);
    // The dot at 2 trails 0x81. The real dots are at 4 and nowhere before it, so the extension
    // starts at 4 and gives ".b".
    const char* ext = GetExtension("n\x81.a.b");
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(ext, ".b");
}

TEST_F(DoubleByte, SteppingEditsLeaveTrailBytesAlone) {
    char slashes[] = "a\x81/b/c";
    SlashesToBackslashes(slashes, nullptr, sizeof(slashes));
    // The slash at 2 trails 0x81 and stays; only the one at 4 is a separator and gets turned.
    EXPECT_STREQ(slashes, "a\x81/b\\c");

    char invalid[] = "\x81?a?\x82\x05";
    ReplaceInvalidChars(invalid);
    // The '?' at 1 trails 0x81 and stays, while the one at 3 is a character and becomes '_'. The
    // 0x05 trails 0x82 and is kept too.
    EXPECT_STREQ(invalid, "\x81?a_\x82\x05");
    // A control byte as a trail byte is allowed; as a character it is not.
    EXPECT_TRUE(IsValidName("x\x81\x10"));
    EXPECT_FALSE(IsValidName("x\x10"));
}

TEST(CompareNoCaseTest, Table) {
    REQUIRE_WESTERN_CODE_PAGES();
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"README.TXT", "readme.txt", 0}, {"a", "B", -1}, {"b", "A", 1}, {"abc", "abcd", -1},
        {"", "", 0}, {"\xE9t\xE9", "\xC9T\xC9", 0}, {"file1", "FILE2", -1},
    };
    for (const Case& c : cases) {
        int r = CompareNoCase(c.a, c.b);
        // Reduces any result to -1, 0 or 1, since the table checks only the sign of CompareNoCase.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
    EXPECT_LT(CompareNoCaseN("abcX", "ABCy", 4), 0);
    // A count of 10 runs past both strings, but the comparison stops at the terminators, which are
    // equal.
    EXPECT_EQ(CompareNoCaseN("ab", "AB", 10), 0);  // never past a terminator
}

TEST(UpperOemCharTest, Table) {
    REQUIRE_WESTERN_CODE_PAGES();
    const ByteCase cases[] = {{'a', 'A'}, {'Z', 'Z'}, {'1', '1'}, {0x81, 0x9A}, {0x84, 0x8E},
                              {0x82, 0x90}, {0x94, 0x99}, {0xA4, 0xA5}, {0, 0}};
    // The last row checks that the terminator byte maps to itself.
    for (const ByteCase& c : cases) EXPECT_EQ(UpperOemChar(c.from), c.to) << std::hex << int(c.from);
}

TEST(IsPlainAsciiTest, Table) {
    struct Case {
        const char* narrow;
        const char16_t* wide;
        bool plain;
    };
    const Case cases[] = {
        {"abc ~", u"abc ~", true}, {"", u"", true},          {"\x7F", u"\u007F", true},
        {"a\tb", u"a\tb", false},  {"\x80", u"\u0080", false}, {"caf\xE9", u"caf\u00E9", false},
    };
    for (const Case& c : cases) {
        // Per the table, 0x7F counts as plain while a tab and bytes from 0x80 up do not. The
        // narrow and wide forms must agree on each case.
        EXPECT_EQ(IsPlainAscii(c.narrow), c.plain) << c.narrow;
        EXPECT_EQ(IsPlainAscii(reinterpret_cast<const WideChar*>(c.wide)), c.plain) << c.narrow;
    }
}

TEST(Utf8, RoundTripAndReplacement) {
    struct Case {
        const char16_t* wide;
        const char* utf8;
    };
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u00E9\u0416\u4E2D", "\xC3\xA9\xD0\x96\xE4\xB8\xAD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        char out[32];
        ASSERT_TRUE(WideToUtf8(reinterpret_cast<const WideChar*>(c.wide), out, sizeof(out)));
        EXPECT_EQ(std::string(out), std::string(c.utf8));
        WideChar back[32];
        ASSERT_TRUE(Utf8ToWide(c.utf8, back, 32));
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back)), std::u16string(c.wide));
    }
    // An unpaired surrogate and malformed UTF-8 become U+FFFD.
    char out[16];
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    ASSERT_TRUE(WideToUtf8(reinterpret_cast<const WideChar*>(lone), out, sizeof(out)));
    EXPECT_EQ(std::string(out), "a\xEF\xBF\xBD" "b");
    WideChar back[16];
    // After 'x' come an overlong two-byte sequence, 'y', and a three-byte sequence cut off at the
    // end. Only the first two results are checked: 'x', then U+FFFD.
    ASSERT_TRUE(Utf8ToWide("x\xC0\xAFy\xE4\xB8", back, 16));
    EXPECT_EQ(back[0], u'x');
    EXPECT_EQ(back[1], 0xFFFD);
    // Results that do not fit are cut and terminated.
    EXPECT_FALSE(WideToUtf8(reinterpret_cast<const WideChar*>(u"\u4E2D\u4E2D"), out, 4));
    EXPECT_STREQ(out, "\xE4\xB8\xAD");
}

}  // namespace
