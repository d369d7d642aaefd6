// Include masks: the wildcard matcher, folder-aware matching and selection
// from a mask list.
#include <gtest/gtest.h>

#include <string>

#include "extract/masks.h"

namespace {

struct MatchCase {
    const char* mask;
    const char* name;
    bool expected;
};

const MatchCase kWildcardCases[] = {
    {"*", "", true},
    {"*", "anything.at.all", true},
    {"*.txt", "a.TXT", true},          // case-insensitive extension rule
    {"*.txt", "a.b.txt", true},        // two dots: the general star rule
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "txt", false},
    {"*.", "readme", true},            // no extension
    {"*.", "readme.", true},           // a dot that ends the name is none
    {"*.", "readme.txt", false},
    {"abc.", "abc", true},             // a trailing mask dot matches no dot
    {"abc.", "abcd", false},
    {"*.*", "noext", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"?", "", false},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"*b", "ab", true},
    {"*b", "a", false},
    {"file.tx?", "FILE.TXT", true},
    {"", "", true},
    {"", "a", false},
    {"abc", "ab", false},
    {"ab", "abc", false},
    // The "*." rule under a later star: the first star has to move on past
    // a rest whose dot is not at its end.
    {"*a*.", "a.ab", true},
    {"*a*.", "a.ab.c", false},
    {"*x*.txt", "x.txt", true},        // the extension rule at the second star
    {"*x*.txt", "x.bin.y", false},
    {"a**", "a", true},                // stars may all match nothing
    {"a*?", "a", false},
};

const MatchCase kMaskCases[] = {
    {"*", "a.txt", true},
    {"*", "dir\\sub\\a.txt", true},
    {"*", "dir\\__VOK_0.TMP", false},      // the archiver's temporary files
    {"*", "__vok_x", false},
    {"*", "dir/__Vok_abc", false},
    {"*", "__vo_x", true},
    {"*", "__vok_dir\\a.txt", true},       // only the name part counts
    {"*.txt", "deep\\in\\a.txt", true},    // no folder part: any folder
    {"docs\\*.txt", "docs\\a.txt", true},
    {"docs\\*.txt", "docs\\sub\\a.txt", true},
    {"docs\\*.txt", "other\\a.txt", false},
    {"docs\\*.txt", "DOCS\\A.TXT", true},
    {"docs", "docs\\a.txt", true},         // a mask naming a folder
    {"docs", "docs", true},
    {"docs", "docsx\\a.txt", false},
    {"docs\\", "docs\\a.txt", true},       // equals the entry's folder part
    {"docs\\a.txt", "docs\\a.txt", true},
    {"docs\\a.txt", "docs\\b.txt", false},
    {"docs\\a.txt", "x\\docs\\a.txt", false},
    {"a.txt", "a.txt", true},
    {"a.txt", "x\\a.txt", false},          // a plain name without wildcards: same folder only
    {"d*\\*.txt", "docs\\a.txt", true},    // wildcard in the folder part: whole path
    {"d*\\*.txt", "x\\a.txt", false},
    {"docs/*.txt", "docs/a.txt", true},    // either separator
};

}  // namespace

TEST(Masks, WildcardTable) {
    for (const MatchCase& c : kWildcardCases)
        EXPECT_EQ(MatchWildcard(c.mask, c.name), c.expected) << c.mask << " vs " << c.name;
}

// Masks with many stars against long names: each star is not tried at every
// split of the name once per combination of the others (that work grows with
// the name length to the power of the star count and would not finish).
TEST(Masks, ManyStarsAgainstLongNames) {
    std::string name;
    for (int i = 0; i < 20; i++) name += "abcdefghijklmnopqrstuvwxyz";
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; i++) r += s;
        return r;
    };
    const struct {
        std::string mask;
        bool expected;
    } cases[] = {
        {repeat("*a", 30) + "*!", false},            // no '!' in the name
        {repeat("*a", 20) + "*", true},              // 20 a's, one per round
        {repeat("*a", 21) + "*", false},             // one more than the name holds
        {repeat("*?", 200) + "z", true},
        {repeat("*b*y", 19) + "*.", true},           // no dot: the "*." rule
        {repeat("*b*y", 19) + "*.txt", false},
        {repeat("*?", 519) + "*??", false},          // one character too many
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.mask.c_str(), name.c_str()), c.expected) << c.mask;
    EXPECT_TRUE(MatchWildcard(repeat("*a", 20).c_str(), (name + "a").c_str()));
}

TEST(Masks, MaskTable) {
    for (const MatchCase& c : kMaskCases)
        EXPECT_EQ(MatchMask(c.mask, c.name, kMatchSubfolders), c.expected)
            << c.mask << " vs " << c.name;
}

TEST(Masks, SelectFileGivesTheFirstMatchingMask) {
    StringList masks;
    masks.Add("*.txt");
    masks.Add("docs");
    masks.Add("*");
    EXPECT_EQ(SelectFile(masks, "docs\\a.txt", nullptr), 1u);
    EXPECT_EQ(SelectFile(masks, "docs\\a.bin", nullptr), 2u);
    EXPECT_EQ(SelectFile(masks, "a.bin", nullptr), 3u);
    EXPECT_EQ(SelectFile(masks, "x\\__vok_1.tmp", nullptr), 0u);
    // Selection is repeatable: the list is rewound for every entry.
    EXPECT_EQ(SelectFile(masks, "a.bin", nullptr), 3u);

    StringList none;
    EXPECT_EQ(SelectFile(none, "a.txt", nullptr), 0u);
}
