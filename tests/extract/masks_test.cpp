// Include masks: the wildcard matcher, folder-aware matching and selection
// from a mask list.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/memory.h"
#include "extract/masks.h"
#include "platform/charset.h"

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

namespace {

std::u16string Wide(const char* utf8) {
    std::u16string w(kPathCapacity, u'\0');
    Utf8ToWide(utf8, &w[0], w.size());
    w.resize(WStrLen(w.c_str()));
    return w;
}

}  // namespace

// Wide names (UTF-16) are matched per character: '?' takes one character
// whatever its UTF-8 or UTF-16 length, case is folded beyond ASCII, and the
// folder rules are those of the single-byte matcher.
TEST(Masks, WideNamesMatchPerCharacter) {
    const MatchCase cases[] = {
        {"*.TXT", "dir\\a.txt", true},
        {"a?c", "abc", true},
        {"r\xC3\xA9sum\xC3\xA9.txt", "R\xC3\x89SUM\xC3\x89.TXT", true},  // résumé / RÉSUMÉ
        {"r?sum?.txt", "r\xC3\xA9sum\xC3\xA9.txt", true},
        {"r\xC3\xA9sum\xC3\xA9.txt", "resume.txt", false},
        {"\xC5\xA1\xC5\x93\xC3\xBF", "\xC5\xA0\xC5\x92\xC5\xB8", true},  // šœÿ / ŠŒŸ
        {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT", true},  // файл / ФАЙЛ
        {"\xD1\x84??\xD0\xBB.*", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", true},
        {"\xD1\x84?\xD0\xBB.*", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", false},   // one '?' per character
        {"\xD0\xB4\xD0\xBE\xD0\xBA*\\*.txt", "\xD0\x94\xD0\xBE\xD0\xBA\xD0\xB8\\\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0.txt", true},
        {"\xCF\x83*", "\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82", true},  // σ* / Σίσυφος
        {"\xE8\xA1\xA8?\xE3\x82\x88\\*", "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88\\\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", true},
        {"*\xE3\x83\x95\xE3\x82\xA1*", "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88\\\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", true},
        {"\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88", "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88\\\xE3\x83\x95\xE3\x82\xA1", true},  // a folder
        {"??.txt", "\xE8\xA1\xA8\xE3\x81\xA0.txt", true},
        {"?.txt", "\xE8\xA1\xA8\xE3\x81\xA0.txt", false},
        {"\xE8\xA1\xA8.txt", "x\\\xE8\xA1\xA8.txt", false},  // a plain name: same folder only
        {"?.txt", "\xF0\x9F\x98\x80.txt", true},    // a surrogate pair is one character
        {"??.txt", "\xF0\x9F\x98\x80.txt", false},
        {"*", "dir\\__VOK_\xE8\xA1\xA8", false},   // the archiver's temporary files
    };
    for (const MatchCase& c : cases) {
        const std::u16string mask = Wide(c.mask), name = Wide(c.name);
        EXPECT_EQ(MatchMask(mask.c_str(), name.c_str(), kMatchSubfolders), c.expected) << c.mask << " vs " << c.name;
    }
    // On single-byte text both matchers give the same answers.
    for (const MatchCase* table : {kWildcardCases, kMaskCases}) {
        const size_t n = table == kWildcardCases ? std::size(kWildcardCases) : std::size(kMaskCases);
        for (size_t i = 0; i < n; i++) {
            const MatchCase& c = table[i];
            const std::u16string mask = Wide(c.mask), name = Wide(c.name);
            EXPECT_EQ(MatchMask(mask.c_str(), name.c_str(), kMatchSubfolders),
                      MatchMask(c.mask, c.name, kMatchSubfolders))
                << c.mask << " vs " << c.name;
        }
    }
}

// Selection takes the wide forms whenever the entry or the mask has one: a
// '?' that stands in a single-byte form for a character the code page
// lacks never acts as a wildcard.
TEST(Masks, SelectFileUsesWideForms) {
    const std::u16string cyrillic = Wide("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt");  // файл.txt
    const std::u16string resume = Wide("R\xC3\x89SUM\xC3\x89.TXT");
    StringList masks;
    masks.Add("????.txt", cyrillic.c_str());  // its single-byte form as the code page gives it
    masks.Add("*.bin");
    masks.Add("?", resume.c_str());
    EXPECT_EQ(SelectFile(masks, "abcd.txt", nullptr), 0u);                 // not by the '?'s
    EXPECT_EQ(SelectFile(masks, "????.txt", Wide("\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT").c_str()), 1u);
    EXPECT_EQ(SelectFile(masks, "????.bin", Wide("\xD1\x84.bin").c_str()), 2u);  // a single-byte mask, a wide name
    EXPECT_EQ(SelectFile(masks, "r\xE9sum\xE9.txt", nullptr), 3u);         // a code-page name, a wide mask
    EXPECT_EQ(SelectFile(masks, "resume.txt", nullptr), 0u);
    EXPECT_EQ(SelectFile(masks, "??.txt", Wide("\xE8\xA1\xA8\xE3\x81\xA0.txt").c_str()), 0u);
}
