// Include masks: the wildcard matcher, folder-aware matching and selection
// from a mask list.
#include <gtest/gtest.h>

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
