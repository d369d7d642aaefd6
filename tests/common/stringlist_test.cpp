// StringList: packed strings with optional UTF-16 twins, read back in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory.h"
#include "common/stringlist.h"

namespace {

// Turns a possibly null UTF-16 pointer into a string, null giving the empty string, so twins are
// compared by content rather than by address.
std::u16string U(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// One expected entry: the byte string and the UTF-16 twin handed to Add, in the order they are
// added.
struct Item {
    std::string text;
    const char16_t* twin;  // null: none given
};

TEST(StringList, ReadsBackInOrderWithTwins) {
    const std::vector<Item> items = {
        {"first.txt", nullptr},  {"se?ond.txt", u"se\u00E7ond.txt"}, {"", nullptr},
        {"empty-twin", u""},     {"third", u"\u0442\u0440\u0438"},    {"last", nullptr},
    };
    StringList list;
    uint32_t expectedOffset = 0;
    for (const Item& it : items) {
        // Add returns the offset of the byte string in the packed store, and each entry takes its
        // length plus one terminator; here "first.txt" lands at 0, "se?ond.txt" at 10, "" at 21
        // and "empty-twin" at 22, with twins not moving the offset.
        EXPECT_EQ(list.Add(it.text.c_str(), reinterpret_cast<const WideChar*>(it.twin)), expectedOffset);
        expectedOffset += static_cast<uint32_t>(it.text.size() + 1);
    }
    EXPECT_EQ(list.Count(), items.size());
    // Two passes show that Rewind restarts reading and that reading does not use up the list.
    for (int pass = 0; pass < 2; pass++) {
        list.Rewind();
        for (const Item& it : items) {
            const char* s = nullptr;
            const WideChar* w = nullptr;
            ASSERT_TRUE(list.Next(&s, &w));
            EXPECT_EQ(std::string(s), it.text);
            // An empty twin is no twin.
            if (it.twin == nullptr || it.twin[0] == 0) {
                EXPECT_EQ(w, nullptr) << it.text;
            } else {
                ASSERT_NE(w, nullptr) << it.text;
                EXPECT_EQ(U(reinterpret_cast<const char16_t*>(w)), U(it.twin));
            }
        }
        // s starts non-null so the check below sees Next set it to null once the list is
        // exhausted.
        const char* s = "x";
        const WideChar* w = nullptr;
        EXPECT_FALSE(list.Next(&s, &w));
        EXPECT_EQ(s, nullptr);
    }
}

TEST(StringList, AddAfterReadingKeepsPosition) {
    StringList list;
    list.Add("a", reinterpret_cast<const WideChar*>(u"A"));
    list.Rewind();
    const char* s;
    const WideChar* w;
    ASSERT_TRUE(list.Next(&s, &w));
    // Adding after a Next keeps the read position, so the string added now is the one read next.
    list.Add("b", reinterpret_cast<const WideChar*>(u"B"));
    ASSERT_TRUE(list.Next(&s, &w));
    EXPECT_STREQ(s, "b");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'B');
    EXPECT_FALSE(list.Next(&s, &w));
}

TEST(StringList, NextCopyIsBoundedAndTerminated) {
    StringList list;
    list.Add("abcdefgh", reinterpret_cast<const WideChar*>(u"ABCDEFGH"));
    list.Add("xy");
    list.Rewind();
    char buffer[5];
    WideChar wide[5];
    // A size of 5 copies four characters and a terminator into both buffers, so wide is given as
    // many WideChars as buffer has bytes.
    ASSERT_TRUE(list.NextCopy(buffer, wide, sizeof(buffer)));
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(U(reinterpret_cast<const char16_t*>(wide)), u"ABCD");
    // wide is overwritten first so the next call is seen writing an empty twin for an entry
    // without one.
    wide[0] = 'q';
    ASSERT_TRUE(list.NextCopy(buffer, wide, sizeof(buffer)));
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(wide[0], 0);  // no twin: empty
    EXPECT_FALSE(list.NextCopy(buffer, nullptr, sizeof(buffer)));
}

TEST(StringList, ManyStringsAndClear) {
    StringList list;
    for (int i = 0; i < 2000; i++) {
        std::string s = "name" + std::to_string(i);
        std::u16string w = u"w" + std::u16string(s.begin(), s.end());
        // Every third entry gets a twin, mixing entries with and without twins over many
        // additions.
        list.Add(s.c_str(), i % 3 == 0 ? reinterpret_cast<const WideChar*>(w.c_str()) : nullptr);
    }
    list.Rewind();
    for (int i = 0; i < 2000; i++) {
        const char* s;
        const WideChar* w;
        ASSERT_TRUE(list.Next(&s, &w));
        std::string expected = "name" + std::to_string(i);
        ASSERT_EQ(std::string(s), expected);
        if (i % 3 == 0) {
            ASSERT_NE(w, nullptr);
            std::u16string ew = u"w" + std::u16string(expected.begin(), expected.end());
            ASSERT_EQ(U(reinterpret_cast<const char16_t*>(w)), ew);
        } else {
            ASSERT_EQ(w, nullptr);
        }
    }
    // After Clear the count is zero, reading finds nothing, and the next Add starts again at
    // offset 0.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    list.Rewind();
    const char* s;
    const WideChar* w;
    EXPECT_FALSE(list.Next(&s, &w));
    EXPECT_EQ(list.Add("again"), 0u);
}

}  // namespace
