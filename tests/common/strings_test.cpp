// Byte-string and UTF-16 helpers and the text formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/memory.h"

namespace {

TEST(Strings, BoundedCopiesAndAppends) {
    // StrCopyN: stops after the terminator, adds none when the source is longer.
    struct CopyNCase {
        const char* src;
        size_t n;
        const char* expected;  // the buffer as a C string after the copy
    };
    // The buffer holds six 'Z' and a terminator; {"abc", 3} copies three bytes and no terminator,
    // so the Zs show through as "abcZZZ", while {"abc", 5} copies the terminator and stops there.
    const CopyNCase cases[] = {{"abc", 5, "abc"}, {"abc", 3, "abcZZZ"}, {"abcdef", 2, "abZZZZ"}, {"", 4, ""}};
    for (const CopyNCase& c : cases) {
        char buf[8];
        memset(buf, 'Z', 6);
        buf[6] = 0;
        StrCopyN(buf, c.src, c.n);
        EXPECT_STREQ(buf, c.expected) << c.src << "/" << c.n;
    }
    char small[4];
    // The size is the whole buffer, so size - 1 characters are kept before the terminator.
    EXPECT_STREQ(StrCopyBounded(small, "abcdef", sizeof(small)), "abc");
    char app[8] = "ab";
    // "ab" plus "cdefg" fills seven bytes, leaving the eighth for the terminator.
    StrAppendBounded(app, "cdefghij", sizeof(app));
    EXPECT_STREQ(app, "abcdefg");
    char full[4] = {'x', 'y', 'z', 'w'};  // not terminated: left alone
    StrAppendBounded(full, "q", sizeof(full));
    // With no terminator inside the given size, nothing is written and the last byte stays as it
    // was.
    EXPECT_EQ(full[3], 'w');
    char cat[16] = "dir";
    EXPECT_STREQ(StrAppend(cat, "\\f"), "dir\\f");

    WideChar w[4];
    // The bound counts WideChars, not bytes: 4 keeps three characters and a terminator.
    WStrCopyBounded(w, reinterpret_cast<const WideChar*>(u"abcdef"), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(w)), u"abc");
    WideChar wn[6] = {'Z', 'Z', 'Z', 'Z', 'Z', 0};
    // Like StrCopyN, two units are copied without a terminator, so the remaining Zs stay.
    WStrCopyN(wn, reinterpret_cast<const WideChar*>(u"abcdef"), 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wn)), u"abZZZ");
}

TEST(Strings, SearchCompareParse) {
    const char* s = "a\\b\\c";
    EXPECT_EQ(StrFindChar(s, '\\'), s + 1);
    EXPECT_EQ(StrFindLastChar(s, '\\'), s + 3);
    EXPECT_EQ(StrFindChar(s, 0), s + 5);  // the terminator can be found
    EXPECT_EQ(StrFindChar(s, 'x'), nullptr);
    EXPECT_LT(StrCompare("a", "b"), 0);
    EXPECT_GT(StrCompare("\xE9", "z"), 0);  // bytes compare as unsigned
    EXPECT_EQ(StrCompareN("abcX", "abcY", 3), 0);
    // A string that is a prefix of another sorts first.
    EXPECT_LT(StrCompare("ab", "abc"), 0);
    const WideChar* w = reinterpret_cast<const WideChar*>(u"x\u00E9y\u00E9");
    // Of the two 0xE9 units, the later one at index 3 is returned.
    EXPECT_EQ(WStrFindLastChar(w, 0xE9), w + 3);
    // UTF-16 units compare as unsigned 16-bit values, so 0x4E2D is above 'z'.
    EXPECT_GT(WStrCompare(reinterpret_cast<const WideChar*>(u"\u4E2D"), reinterpret_cast<const WideChar*>(u"z")), 0);

    struct IntCase {
        const char* text;
        int32_t value;
    };
    // Leading spaces and a sign are accepted and parsing stops at the first non-digit, with no
    // digits giving 0; 4294967297 is 2^32 + 1, so it wraps to 1.
    const IntCase ints[] = {{"42", 42},     {"  -17x", -17}, {"+8", 8}, {"", 0},
                            {"abc", 0},     {"007", 7},      {"2147483647", 2147483647},
                            {"4294967297", 1}};  // wraps like a 32-bit integer
    for (const IntCase& c : ints) {
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
        // Each ASCII byte is widened to one UTF-16 unit so the wide parser is checked against the
        // same table.
        std::u16string w16(c.text, c.text + strlen(c.text));
        EXPECT_EQ(WStrToInt(reinterpret_cast<const WideChar*>(w16.c_str())), c.value) << c.text;
    }
}

TEST(Strings, FormatTable) {
    char out[64];
    struct Case {
        std::string got;
        const char* expected;
    };
    // Every case formats into the shared out buffer and takes a copy at once, so later entries of
    // the table cannot overwrite earlier results.
    auto F = [&](const char* fmt, auto... args) {
        FormatText(out, sizeof(out), fmt, args...);
        return std::string(out);
    };
    const Case cases[] = {
        {F("Extracting %s", "a.txt"), "Extracting a.txt"},
        {F("%d|%d|%u", -5, 0, 4000000000u), "-5|0|4000000000"},
        {F("%x %X %c%%", 255u, 255u, 'q'), "ff FF q%"},
        {F("[%5s][%-5s][%05d]", "ab", "ab", 42), "[   ab][ab   ][00042]"},
        {F("%.2s", "abcdef"), "ab"},
        {F("%I64u %lld", static_cast<unsigned long long>(1) << 40, -(1LL << 33)), "1099511627776 -8589934592"},
        {F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {F("%S", reinterpret_cast<const WideChar*>(u"w\u00E9")), "w?"},
        {F("%c:\\", 'C'), "C:\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // The output is cut to the buffer and always terminated.
    char tiny[6];
    // The return value is the length that was kept, 5 of the 10 characters, not the length of the
    // full output.
    int n = FormatText(tiny, sizeof(tiny), "%s", "0123456789");
    EXPECT_STREQ(tiny, "01234");
    EXPECT_EQ(n, 5);
}

TEST(Memory, AllocReallocFree) {
    uint8_t* p = static_cast<uint8_t*>(MemAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(i);
    // Growing from 16 to 100000 bytes must keep the first 16 bytes.
    p = static_cast<uint8_t*>(MemRealloc(p, 100000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], i);  // contents kept
    MemFree(p);
    MemFree(nullptr);  // nothing happens
    // A null pointer makes MemRealloc act as a plain allocation.
    void* q = MemRealloc(nullptr, 8);
    ASSERT_NE(q, nullptr);
    MemFree(q);
    // A request for zero bytes still gives a non-null pointer, which is freed like any other.
    void* z = MemAllocOrDie(0);
    EXPECT_NE(z, nullptr);
    MemFree(z);
}

}  // namespace
