// The translation catalog: finding it ahead of the archive, unescaping,
// keys, lookups, size entries and the layout arithmetic of the dialog hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "ui/catalog.h"
#include "ui/progress.h"

namespace {

// Eight hex digits plus a terminator, hence 9 bytes.
std::string Key(TextKind kind, const char* context, const char* text) {
    char key[9];
    CatalogKey(kind, context, text, key);
    return key;
}

// Builds one catalog line `key="stored"`; stored goes in unchanged, so tests can put escapes in
// it.
std::string Entry(TextKind kind, const char* context, const char* english, const std::string& stored) {
    return Key(kind, context, english) + "=\"" + stored + "\"";
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

const char kArchiveMarker[] = {'V', 'o', 'k', '!', 0x1A, 0x07, 0x00};

// A module-like file: some leading bytes, then `middle`, then an archive.
std::vector<uint8_t> ModuleFile(size_t leading, const std::string& middle, bool archiveFirst = false) {
    // Leading filler bytes, then the middle and a 64-byte archive starting with the marker.
    // archiveFirst puts the middle behind the archive, where the search must not look.
    std::vector<uint8_t> file(leading, 0x90);
    std::vector<uint8_t> archive(kArchiveMarker, kArchiveMarker + 7);
    archive.resize(64, 0);
    if (archiveFirst)
        file.insert(file.end(), archive.begin(), archive.end());
    file.insert(file.end(), middle.begin(), middle.end());
    if (!archiveFirst)
        file.insert(file.end(), archive.begin(), archive.end());
    return file;
}

// outSize bounds what Translate may write, so tests can check truncation.
std::string Translate(const MessageCatalog& catalog, TextKind kind, const char* context, const char* text,
                      size_t outSize = 1024) {
    std::vector<char> out(outSize);
    catalog.Translate(text, kind, context, out.data(), out.size());
    return out.data();
}

// The key is CRC-32 over the kind prefix, the context and the text, printed as eight lowercase hex
// digits with the most significant first. The loop fills index 7 with the lowest nibble and shifts
// right by 4 each step.
TEST(CatalogKey, IsCrcOfPrefixContextAndText) {
    char expected[9];
    const char data[] = "$STARTDLGInstall";
    uint32_t crc = Crc32(data, std::strlen(data));
    for (int i = 7; i >= 0; --i, crc >>= 4)
        expected[i] = "0123456789abcdef"[crc & 15];
    expected[8] = 0;
    EXPECT_EQ(Key(TextKind::Dialog, "STARTDLG", "Install"), expected);
    // Kind 0 has no context; the prefix alone is hashed for an empty text.
    uint32_t s = Crc32("s", 1);
    char sKey[9];
    for (int i = 7; i >= 0; --i, s >>= 4)
        sKey[i] = "0123456789abcdef"[s & 15];
    sKey[8] = 0;
    EXPECT_EQ(Key(TextKind::Message, nullptr, ""), sKey);
}

// Each escape becomes its character, while an unknown escape such as "\x" keeps both bytes. Each
// raw CR and each raw LF becomes '\f' separately, so "\r\n" gives two. The returned count is the
// new length.
TEST(CatalogUnescape, EscapesAndLineEnds) {
    std::string stored = "a\\nb\\rc\\td\\\"e\\\\f\\xg\r\nh\ri";
    std::vector<char> text(stored.begin(), stored.end());
    text.push_back(0);
    int32_t n = UnescapeCatalog(text.data(), static_cast<int32_t>(stored.size()));
    EXPECT_EQ(std::string(text.data(), n), "a\nb\rc\td\"e\\f\\xg\f\fh\fi");
}

// Unescaping stops at the first zero byte (length 2) or at the given size.
TEST(CatalogUnescape, StopsAtZeroAndAtSize) {
    char text[] = "ab\0cd";
    EXPECT_EQ(UnescapeCatalog(text, 5), 2);
    char cut[] = "abc\\";  // a backslash as the last byte within size is kept
    EXPECT_EQ(UnescapeCatalog(cut, 4), 4);
    EXPECT_STREQ(cut, "abc\\");
}

class CatalogTest : public ::testing::Test {
protected:
    // Places the body after the header line, behind 1000 filler bytes and ahead of the archive,
    // and reloads the fixture's catalog.
    void LoadText(const std::string& body, bool rtlResource = false) {
        file = ModuleFile(1000, "***messages***\r\n" + body + "\r\n\0", false);
        MemoryCatalogSource source(file.data(), file.size());
        ASSERT_TRUE(catalog.Load(source, rtlResource));
    }
    std::vector<uint8_t> file;
    MessageCatalog catalog;
};

// Both CR LF and LF end a line. Blank lines and lines without a key are skipped without stopping
// the load.
TEST_F(CatalogTest, TranslatesMessagesAndDialogTexts) {
    LoadText(Entry(TextKind::Message, nullptr, "Close", "Schliessen") + "\r\n" +
             Entry(TextKind::Dialog, "STARTDLG", "Install", "Installieren") + "\n\n" +
             "garbage line\r\n" + Key(TextKind::Dialog, "STARTDLG", "Cancel") + "=\"Say \\\"no\\\"\" ignored");
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "Close"), "Schliessen");
    EXPECT_EQ(Translate(catalog, TextKind::Dialog, "STARTDLG", "Install"), "Installieren");
    // Text after the last quote is ignored; inner quotes stay.
    EXPECT_EQ(Translate(catalog, TextKind::Dialog, "STARTDLG", "Cancel"), "Say \"no\"");
    // Kind and context are part of the key.
    EXPECT_EQ(Translate(catalog, TextKind::Dialog, nullptr, "Close"), "Close");
    EXPECT_EQ(Translate(catalog, TextKind::Dialog, "LICENSEDLG", "Install"), "Install");
}

// The stored "\n" escape becomes a real line feed in the translation.
TEST_F(CatalogTest, EscapedLineFeedStaysRawBreakEnds) {
    LoadText(Entry(TextKind::Message, nullptr, "A", "one\\ntwo") + "\r\n" +
             Key(TextKind::Message, nullptr, "B") + "=\"first\r\nsecond\"");
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "A"), "one\ntwo");
    // A raw line break ends the entry; with no closing quote on its line the
    // translation is the rest of the line.
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "B"), "first");
}

// With duplicate keys the first one is used. A 256-byte output holds 255 characters plus the
// terminator, and lookup must also work when text and output are the same buffer.
TEST_F(CatalogTest, FirstEntryWinsAndOutputIsBounded) {
    LoadText(Entry(TextKind::Message, nullptr, "X", "first") + "\r\n" +
             Entry(TextKind::Message, nullptr, "X", "second") + "\r\n" +
             Entry(TextKind::Message, nullptr, "Long", std::string(600, 'L')));
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "X"), "first");
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "Long", 256), std::string(255, 'L'));
    // In place: output and input are the same buffer.
    char buffer[256] = "X";
    catalog.Translate(buffer, TextKind::Message, nullptr, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "first");
}

TEST_F(CatalogTest, LastLineIsLimited) {
    // A last line without a line end gives at most 255 characters.
    file = ModuleFile(10, "***messages***\r\n" + Key(TextKind::Message, nullptr, "Z") + "=\"" +
                              std::string(400, 'z') + std::string(1, '\0'));
    MemoryCatalogSource source(file.data(), file.size());
    ASSERT_TRUE(catalog.Load(source, false));
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "Z").size(), 255u);
}

// A dialog entry for "LTR"/"LTR" whose translation is "RTL" turns direction to right-to-left, and
// any other value keeps left-to-right. Each LoadText reloads the same object, so only the latest
// load counts.
TEST_F(CatalogTest, Direction) {
    LoadText(Entry(TextKind::Dialog, "LTR", "LTR", "RTL"));
    EXPECT_TRUE(catalog.Rtl());
    LoadText(Entry(TextKind::Dialog, "LTR", "LTR", "LTR"));
    EXPECT_FALSE(catalog.Rtl());
    LoadText("", true);  // the RTL dialog resource decides whatever the catalog says
    EXPECT_TRUE(catalog.Rtl());
}

// The catalog must be found at the start of the file, across an 8192-byte chunk border (5 bytes
// before it) and 300000 bytes in. It must not be found behind the archive marker, past the stated
// 64 rounds, with a two-asterisk header, or in a file of 14 bytes.
TEST(CatalogSearch, WhereTheCatalogIsFound) {
    const std::string body = std::string("***messages***\r\n") + "0badf00d=\"x\"\r\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool found;
    } cases[] = {
        {"start of file", ModuleFile(0, body), true},
        {"across a chunk border", ModuleFile(8192 - 5, body), true},
        {"far into the module", ModuleFile(300000, body), true},
        {"after the archive marker", ModuleFile(100, body, true), false},
        {"beyond 64 search rounds", ModuleFile(64 * (8192 - 16) + 100, body), false},
        {"no catalog at all", ModuleFile(5000, ""), false},
        {"two asterisks only", ModuleFile(100, "**messages**\r\n"), false},
        {"file shorter than 16 bytes", Bytes("***messages***"), false},
    };
    for (auto& c : cases) {
        MemoryCatalogSource source(c.file.data(), c.file.size());
        MessageCatalog catalog;
        EXPECT_EQ(catalog.Load(source, false), c.found) << c.what;
    }
}

// A 70000-byte body is cut to kCatalogMaxSize, and the text is zero-terminated at exactly that
// length.
TEST(CatalogSearch, ReadsAtMost64KiB) {
    std::string body = "***messages***\r\n" + std::string(70000, 'a');
    std::vector<uint8_t> file = ModuleFile(10, body);
    MemoryCatalogSource source(file.data(), file.size());
    MessageCatalog catalog;
    ASSERT_TRUE(catalog.Load(source, false));
    EXPECT_EQ(catalog.Size(), kCatalogMaxSize);
    EXPECT_EQ(std::strlen(catalog.Text()), static_cast<size_t>(kCatalogMaxSize));
}

// Without a loaded catalog the English text is copied, still bounded: a size of 3 leaves "Cl".
TEST(CatalogWithout, TextsStayEnglish) {
    MessageCatalog catalog;
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "Close"), "Close");
    EXPECT_EQ(Translate(catalog, TextKind::Message, nullptr, "Close", 3), "Cl");
    EXPECT_FALSE(catalog.Rtl());
}

// The format is "W*H". A missing or non-numeric part stays 100, a value without '*' leaves both at
// 100, and an oversized width becomes 1000.
TEST(DialogSize, Factors) {
    struct Case {
        const char* text;
        int32_t width, height;
    } cases[] = {
        {"120*110", 120, 110}, {"", 100, 100},        {"150", 100, 100},
        {"90*", 90, 100},      {"x*80", 100, 80},       {"99999999999*50", 1000, 50},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        ParseSizeFactors(c.text, &w, &h);
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
    }
}

TEST(DialogSize, ScalesDialogAndChildren) {
    // A dialog at (100, 50) with a 3-pixel frame and a 20-pixel caption:
    // window 406 x 329 (right/bottom inclusive as the hook counts them),
    // client 400 x 300.
    LayoutRect window{100, 50, 505, 378};
    LayoutRect client{0, 0, 400, 300};
    DialogScaler scaler;
    scaler.Begin(window, client, 120, 110);
    EXPECT_TRUE(scaler.Resizes());
    // Frame sizes are inclusive window size minus client size: 505 - 100 + 1 - 400 = 6, and 378 -
    // 50 + 1 - 300 = 29.
    EXPECT_EQ(scaler.frameWidth, 6);
    EXPECT_EQ(scaler.frameHeight, 29);
    int32_t w, h;
    scaler.DialogSize(client, &w, &h);
    EXPECT_EQ(w, 486);  // 400 * 1.2 + 6
    EXPECT_EQ(h, 359);  // 300 * 1.1 + 29
    // The 3-pixel frame offsets x. The child's y offset 26 equals frameHeight 29 minus 3, which is
    // how screen coordinates map back to client (50, 40).
    scaler.SetDialogFrame(3);
    // A child at client (50, 40), 99 x 19 pixels on the screen.
    LayoutRect child{100 + 3 + 50, 50 + 26 + 40, 100 + 3 + 50 + 99, 50 + 26 + 40 + 19};
    int32_t x, y, cw, ch;
    // Inclusive sizes 99 and 19 count as 100 and 20 pixels before scaling.
    scaler.ChildPlacement(child, &x, &y, &cw, &ch);
    EXPECT_EQ(x, 60);   // 50 * 1.2
    EXPECT_EQ(y, 44);   // 40 * 1.1
    EXPECT_EQ(cw, 120); // 100 * 1.2
    EXPECT_EQ(ch, 22);  // 20 * 1.1
}

// Factors of 100 mean no resizing, whatever the rectangles are.
TEST(DialogSize, NoEntryLeavesLayout) {
    DialogScaler scaler;
    scaler.Begin(LayoutRect{0, 0, 99, 99}, LayoutRect{0, 0, 94, 80}, 100, 100);
    EXPECT_FALSE(scaler.Resizes());
}

// A total of 0 gives 0, and done beyond total is capped at 100. For example, 4000000 and 2000000
// shifted by 8 become 15625 and 7812, and 7812 * 100 / 15625 = 49, not 50.
TEST(Progress, Percentages) {
    struct Case {
        uint64_t total, done;
        int percent;
    } cases[] = {
        {0, 0, 0},
        {0, 5, 0},
        {10, 20, 100},
        {1000000, 500000, 50},
        {4000000, 2000000, 49},  // both shifted by 8 bits first
        {3000000000ull, 3000000000ull, 100},
        {~0ull, ~0ull >> 1, 49},
        {100, 33, 33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.total, c.done), c.percent) << c.total << " " << c.done;
}

}  // namespace
