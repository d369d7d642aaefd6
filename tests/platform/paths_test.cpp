// Path functions, and the conversion of archived names into local names that
// stay inside the destination folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

// Each char becomes one char16_t unit with no code-page conversion, so the wide text matches a
// real conversion only for ASCII input.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// W and U reinterpret between char16_t and WideChar, so they rely on the two having the same size;
// the pointer from W lives only as long as the string it came from.
const WideChar* W(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }
std::u16string U(const WideChar* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// One row of the prefix-stripping table: the input name and the tail that should be kept.
struct StripCase {
    const char* input;
    const char* expected;
};

// A trailing parent reference is not followed by a separator, so "a\\b\\.." is kept whole. An
// inner parent reference makes the kept tail start after it, so "a\\..\\b\\..\\c" keeps only "c".
const StripCase kStripCases[] = {
    {"C:\\dir\\f.txt", "dir\\f.txt"},
    {"\\\\server\\share\\dir\\f", "dir\\f"},
    {"\\\\server", "server"},
    {"\\\\server\\share", "server\\share"},
    {"..\\..\\f", "f"},
    {"a\\..\\..\\b\\f", "b\\f"},
    {"a\\..\\b\\..\\c", "c"},  // the last parent reference wins
    {"C:\\..\\x", "x"},
    {"x:y\\z", "y\\z"},
    {"\\f", "f"},
    {".\\x", "x"},
    {"C:", ""},
    {"..", ""},
    {"..\\", ""},
    {"a\\..\\", ""},
    {".hidden", ".hidden"},
    {"...", "..."},
    {"a\\b\\..", "a\\b\\.."},
    {"/etc/x", "etc/x"},
    {"../../etc/passwd", "etc/passwd"},
    {"a/../../b", "b"},
    {"a\\../..\\b", "b"},
    {"\\\\?\\C:\\x", "x"},
    {"\\\\.\\C:\\x", "x"},
    {"\\\\?\\UNC\\server\\share\\x", "server\\share\\x"},
    {"C:\\\\\\x", "x"},
    {"C:..\\x", "x"},
    {"C:C:\\x", "x"},
    {"\\\\\\\\x", "x"},
    {"./.././x", "x"},
    {"dir\\file", "dir\\file"},
    {"", ""},
};

class StripUnsafePrefixTable : public ::testing::TestWithParam<StripCase> {};

// Each table row runs as its own test, through both the narrow and the wide overload.
TEST_P(StripUnsafePrefixTable, NarrowAndWide) {
    const StripCase& c = GetParam();
    char out[kPathCapacity];
    // The result is a pointer into the input at the first kept character, and the copy written to
    // out is the same text.
    const char* kept = StripUnsafePrefix(c.input, out);
    EXPECT_STREQ(out, c.expected);
    EXPECT_STREQ(kept, c.expected);  // the result points into the input
    EXPECT_GE(kept, c.input);
    // A null output buffer still yields the same pointer, so callers can locate the safe tail
    // without copying it.
    EXPECT_EQ(StripUnsafePrefix(c.input, nullptr), kept);

    std::u16string wide = Widen(c.input);
    WideChar wout[kPathCapacity];
    const WideChar* wkept = StripUnsafePrefix(W(wide), wout);
    EXPECT_EQ(U(wout), Widen(c.expected));
    // The wide overload must stop at the same character offset as the narrow one.
    EXPECT_EQ(wkept - W(wide), kept - c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, StripUnsafePrefixTable, ::testing::ValuesIn(kStripCases));

TEST(StripUnsafePrefixTest, OutputIsBounded) {
    // At 3000 characters the name is longer than any buffer here, so the copy must stop at
    // kPathCapacity - 1 characters and leave room for the terminator.
    std::string longName(3000, 'n');
    char out[kPathCapacity];
    StripUnsafePrefix(longName.c_str(), out);
    EXPECT_EQ(StrLen(out), kPathCapacity - 1);
    std::u16string wide(3000, u'w');
    WideChar wout[kPathCapacity];
    StripUnsafePrefix(W(wide), wout);
    EXPECT_EQ(WStrLen(wout), kPathCapacity - 1);
}

// True when a relative name could reach outside the folder it is joined to:
// absolute forms, drive or stream prefixes and parent references.
bool Escapes(const std::u16string& name) {
    // An empty name joins to the folder itself.
    if (name.empty()) return false;
    if (name[0] == u'\\' || name[0] == u'/') return true;
    // Any name whose second character is a colon counts, including "C:x" and "::\\x".
    if (name.size() >= 2 && name[1] == u':') return true;
    size_t start = 0;
    // The loop runs to i == size so that the last component is checked as well. For "a\\b\\.." the
    // final ".." arrives with i == size and start == 4, so it is not reported.
    for (size_t i = 0; i <= name.size(); i++) {
        if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
            std::u16string part = name.substr(start, i - start);
            // A parent reference in the middle or at the start; at the very end it
            // names a folder inside (a\b\.. is a).
            if (part == u".." && i != name.size()) return true;
            // A name that is exactly ".." reaches here with i == size and start == 0 and still
            // escapes.
            if (part == u".." && start == 0) return true;
            start = i + 1;
        }
    }
    return false;
}

// One row of the local-name table. wideLocal is the expected wide output, which is empty when the
// row gives no Unicode name.
struct LocalCase {
    const char* oem;       // the header's byte name (OEM code page)
    const char16_t* wide;  // its Unicode name, null when it has none
    const char* local;     // expected ANSI local name
    const char16_t* wideLocal;
};

// The byte values in these rows only hold under the code pages checked in the test below. COM10
// and CONSOLE.txt show that only exact device names, ignoring extension and trailing spaces, get
// the underscore.
const LocalCase kLocalCases[] = {
    {"..\\..\\Windows\\x.dll", u"..\\..\\Windows\\x.dll", "Windows\\x.dll", u"Windows\\x.dll"},
    {"..", u"..", "", u""},
    {"..", nullptr, "", u""},
    {"dir\\file.txt", nullptr, "dir\\file.txt", u""},
    {"C:\\autoexec.bat", nullptr, "autoexec.bat", u""},
    {"\\\\server\\share\\x", nullptr, "x", u""},
    {"/etc/x", nullptr, "etc/x", u""},
    {"\\\\?\\C:\\x", u"\\\\?\\C:\\x", "x", u"x"},
    // The Unicode name wins when it converts and is valid ...
    {"a?.txt", u"a\u00E9.txt", "a\xE9.txt", u"a\u00E9.txt"},
    // ... otherwise the converted OEM name stays.
    {"x.txt", u"\u0416.txt", "x.txt", u"\u0416.txt"},
    {"\x82t\x82.txt", nullptr, "\xE9t\xE9.txt", u""},
    // A Unicode name that hides a parent reference is stripped before it is used.
    {"safe.txt", u"..\\..\\evil.txt", "evil.txt", u"evil.txt"},
    // A harmless byte name next to a hostile Unicode name that does not convert.
    {"..\\..\\evil.txt", u"..\\..\\\u0416vil.txt", "evil.txt", u"\u0416vil.txt"},
    // A look-alike slash must not become a separator in the ANSI name.
    {"a.txt", u"..\u2215..\u2215b.txt", "a.txt", u"..\u2215..\u2215b.txt"},
    {"trailing. ", nullptr, "trailing. ", u""},
    // Device names get an underscore in every component and both forms.
    {"CON", nullptr, "_CON", u""},
    {"dir\\nul.txt", u"dir\\nul.txt", "dir\\_nul.txt", u"dir\\_nul.txt"},
    {"Com1 .log", nullptr, "_Com1 .log", u""},
    {"LPT9\\aux\\x", nullptr, "_LPT9\\_aux\\x", u""},
    {"a\\conin$", u"a\\CONOUT$", "a\\_CONOUT$", u"a\\_CONOUT$"},
    {"x", u"prn:stream", "x", u"_prn:stream"},
    {"x", u"com\u00B9", "_com\xB9", u"_com\u00B9"},
    {"..\\NUL", nullptr, "_NUL", u""},
    {"COM10", nullptr, "COM10", u""},
    {"CONSOLE.txt", nullptr, "CONSOLE.txt", u""},
    {"NULL\\xnul\\con.d\\f", nullptr, "NULL\\xnul\\_con.d\\f", u""},
};

class MakeLocalNameTable : public ::testing::TestWithParam<LocalCase> {};

TEST_P(MakeLocalNameTable, Result) {
    // The table's rows are written for code pages 1252 and 437, so any other pair is skipped.
    if (AnsiCodePage() != 1252 || OemCodePage() != 437) GTEST_SKIP() << "the table is for code pages 1252/437";
    const LocalCase& c = GetParam();
    char local[kPathCapacity];
    WideChar wideLocal[kPathCapacity];
    // Both buffers start non-empty, so an expected empty result proves that the function wrote the
    // terminator.
    local[0] = 'x';
    wideLocal[0] = 'x';
    // Every row fits the buffer, so the call must report success; compare the cut case below,
    // which returns false.
    EXPECT_TRUE(MakeLocalName(c.oem, reinterpret_cast<const WideChar*>(c.wide), local, wideLocal));
    EXPECT_STREQ(local, c.local) << c.oem;
    EXPECT_EQ(U(wideLocal), std::u16string(c.wideLocal)) << c.oem;
}

INSTANTIATE_TEST_SUITE_P(Table, MakeLocalNameTable, ::testing::ValuesIn(kLocalCases));

// Names meant to leave the destination, in every form the reader can deliver.
std::vector<std::string> HostileNames() {
    // Drive, UNC, device-namespace, forward-slash and mixed-separator forms, plus near misses with
    // spaces, tabs and extra dots around the parent references.
    std::vector<std::string> names = {
        "..\\..\\x",        "..\\x",           "../x",          "..",               "..\\",
        "a\\..\\..\\x",     "a\\b\\..\\..\\..\\x", "a/../../x",  "a\\..",            "C:\\x",
        "C:x",              "C:..\\x",         "c:/x",          "\\x",              "/x",
        "/etc/x",           "//x/y/z",         "\\\\server\\share\\x", "\\\\server\\x", "\\\\?\\C:\\x",
        "\\\\?\\UNC\\s\\h\\x", "\\\\.\\C:\\x", "\\\\.\\PhysicalDrive0", "\\??\\C:\\x", ".\\..\\x",
        "x\\.\\..\\..\\y",  "...\\x",          "....\\..\\x",   ".. \\x",           "..\\.. \\x",
        " ..\\x",           "..\t\\x",         "x:\\..\\y",     "a\\..\\\\..\\x",   "\\\\",
        "\\\\\\\\",         "C:",              ":",             "::\\x",            "C:\\..\\..\\x",
    };
    // Long names: at and past the buffer size.
    std::string deep;
    while (deep.size() < 1000) deep += "..\\";
    // The two long names are built to meet the cut to kPathCapacity - 1 below, so what survives
    // the cut must still stay inside.
    names.push_back(deep + "x");
    std::string longer;
    while (longer.size() < 1020) longer += "a\\";
    names.push_back(longer + "..\\..\\x");
    return names;
}

TEST(MakeLocalNameTest, HostileNamesNeverLeaveTheDestination) {
    for (const std::string& name : HostileNames()) {
        char local[kPathCapacity];
        WideChar wideLocal[kPathCapacity];
        // The byte name is cut first so that the input itself fits in a buffer of kPathCapacity.
        std::string oem = name.substr(0, kPathCapacity - 1);
        // As a byte name alone, and with the same text as its Unicode name.
        MakeLocalName(oem.c_str(), nullptr, local, wideLocal);
        EXPECT_FALSE(Escapes(Widen(local))) << name << " -> " << local;
        EXPECT_EQ(wideLocal[0], 0);
        std::u16string wide = Widen(oem);
        // The same text given as the Unicode name checks both outputs, because either one may
        // become the name that is used.
        MakeLocalName(oem.c_str(), W(wide), local, wideLocal);
        EXPECT_FALSE(Escapes(Widen(local))) << name << " -> " << local;
        EXPECT_FALSE(Escapes(U(wideLocal))) << name;
        // Lengths under kPathCapacity show the terminator still fits.
        EXPECT_LT(StrLen(local), kPathCapacity);
        EXPECT_LT(WStrLen(wideLocal), kPathCapacity);
    }
}

TEST(MakeLocalNameTest, DeviceProtectionStaysInTheBuffer) {
    // Every component a device: each grows by one, the result is cut.
    std::string name;
    while (name.size() < 1015) name += "nul\\";
    // Every component is a device name, so each gains an underscore, and the result outgrows the
    // buffer even though the input is about 1018 bytes.
    name += "aux";
    char local[kPathCapacity];
    WideChar wideLocal[kPathCapacity];
    std::u16string wide = Widen(name);
    // The cut is said, so that no caller takes the name as it is.
    EXPECT_FALSE(MakeLocalName(name.c_str(), W(wide), local, wideLocal));
    EXPECT_EQ(StrLen(local), kPathCapacity - 1);
    EXPECT_EQ(WStrLen(wideLocal), kPathCapacity - 1);
    // The prefix is added before the cut, so the surviving start still carries the underscores.
    EXPECT_EQ(std::string(local).substr(0, 10), "_nul\\_nul\\");
}

TEST(PathParts, PointToName) {
    struct Case {
        const char* path;
        int offset;
    };
    // The offset lands after the last backslash, slash or drive colon, so "dir\\" gives 4, an
    // empty name at the end, and "a\\b/c" gives 4 for the mixed separators.
    const Case cases[] = {{"C:name", 2}, {"dir\\", 4}, {"name", 0}, {"a\\b/c", 4}, {"\\x", 1},
                          {"C:\\x\\y.txt", 5}, {"", 0}, {"C:", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(PointToName(c.path) - c.path, c.offset) << c.path;
        std::u16string w = Widen(c.path);
        EXPECT_EQ(PointToName(W(w)) - W(w), c.offset) << c.path;
    }
}

TEST(PathParts, ExtensionAndWildcards) {
    // Only a dot in the name part counts. In "a.b.c" the result is the last dot, at offset 3, and
    // CompareExtension ignores case.
    EXPECT_EQ(GetExtension("dir.d\\file"), nullptr);
    const char* abc = "a.b.c";
    EXPECT_EQ(GetExtension(abc), abc + 3);
    EXPECT_TRUE(CompareExtension("setup.EXE", "exe"));
    EXPECT_FALSE(CompareExtension("setup.exe.txt", "exe"));
    EXPECT_FALSE(CompareExtension("setup", "exe"));
    EXPECT_TRUE(HasWildcards("a*", nullptr));
    EXPECT_TRUE(HasWildcards(nullptr, W(u"a?")));
    // A wide name that is present and non-empty decides alone; when it is null or empty, the byte
    // name is checked instead.
    EXPECT_FALSE(HasWildcards("a*", W(u"plain")));  // a present wide name decides
    EXPECT_TRUE(HasWildcards("pl*in", W(u"")));     // an empty one does not
    EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

TEST(PathParts, PathPartAndRemoveName) {
    struct Case {
        const char* path;
        const char* part;
        const char* removed;
    };
    const Case cases[] = {
        {"C:\\x", "C:\\", "C:\\"}, {"\\x", "\\", "\\"},       {"a\\x", "a\\", "a"},  {"x", "", ""},
        {"C:\\", "C:\\", "C:\\"}, {"a\\b\\c", "a\\b\\", "a\\b"}, {"C:x", "C:", "C:"},
    };
    for (const Case& c : cases) {
        char part[kPathCapacity];
        GetPathPart(c.path, part);
        EXPECT_STREQ(part, c.part) << c.path;
        char removed[kPathCapacity];
        StrCopy(removed, c.path);
        RemoveNameFromPath(removed);
        EXPECT_STREQ(removed, c.removed) << c.path;
        std::u16string w = Widen(c.path);
        WideChar wremoved[kPathCapacity];
        WStrCopy(wremoved, W(w));
        RemoveNameFromPath(wremoved);
        EXPECT_EQ(U(wremoved), Widen(c.removed)) << c.path;
        WideChar wpart[kPathCapacity];
        GetPathPart(W(w), wpart);
        EXPECT_EQ(U(wpart), Widen(c.part)) << c.path;
    }
}

TEST(PathParts, SlashesToBackslashes) {
    char src[] = "abcd";
    char out[8] = "zzz";
    // A size of 4 leaves no room for "abcd" plus its terminator, so the output is set to the empty
    // string and its old contents are dropped.
    EXPECT_EQ(SlashesToBackslashes(src, out, 4), out);
    EXPECT_STREQ(out, "");
    char src2[] = "a/b/c";
    EXPECT_STREQ(SlashesToBackslashes(src2, out, sizeof(out)), "a\\b\\c");
    EXPECT_STREQ(src2, "a/b/c");  // a separate output leaves the source alone
    // A null output converts the source in place.
    SlashesToBackslashes(src2, nullptr, 0);
    EXPECT_STREQ(src2, "a\\b\\c");
}

TEST(PathParts, DriveAndRoot) {
    struct Case {
        const char* path;
        bool drive;
        const char* root;
    };
    const Case cases[] = {
        {"c:\\dir", true, "c:\\"},
        {"Z:", true, "Z:\\"},
        {"1:\\x", false, ""},
        {"\\\\srv\\share\\dir\\f", false, "\\\\srv\\share\\"},
        {"\\\\srv\\share", false, "\\\\srv\\share"},
        {"\\\\srv", false, ""},
        {"\\dir", false, ""},
        {"dir\\f", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDriveLetter(c.path), c.drive) << c.path;
        char root[kPathCapacity];
        GetPathRoot(c.path, root);
        EXPECT_STREQ(root, c.root) << c.path;
    }
}

TEST(PathParts, ValidNamesAndRepair) {
    struct Case {
        const char* name;
        bool valid;
        const char* repaired;
    };
    const Case cases[] = {
        {"C:\\dir\\f", true, "C:\\dir\\f"}, {"dir\\f:stream", false, "dir\\f_stream"}, {"a|b", false, "a_b"},
        {"", false, ""},                     {"a:b?c", false, "a:b_c"},                   {"ab:c", false, "ab_c"},
        {"x\x01y", false, "x_y"},            {"q\"<>*", false, "q____"},                  {"plain.txt", true, "plain.txt"},
        {"C:", true, "C:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidName(c.name), c.valid) << c.name;
        char buf[kPathCapacity];
        StrCopy(buf, c.name);
        ReplaceInvalidChars(buf);
        EXPECT_STREQ(buf, c.repaired) << c.name;
    }
}

TEST(PathParts, FullPathIsAbsolute) {
    char out[kPathCapacity];
    GetFullPath("some\\name.txt", out);
    std::string full = out;
    // 13 is the length of "some\\name.txt", so the full path must be at least that long.
    ASSERT_GE(full.size(), 13u);
    EXPECT_EQ(full.substr(full.size() - 8), "name.txt");
    // Both host forms are accepted: a leading slash or backslash, or a drive colon.
    bool absolute = full[0] == '/' || full[0] == '\\' || (full.size() > 2 && full[1] == ':');
    EXPECT_TRUE(absolute) << full;
}

}  // namespace
