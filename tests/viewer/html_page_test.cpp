// The page given to the browser: its assembly, the character-set
// declaration and UTF-8 conversion, and the bounded wait for the document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset.h"
#include "viewer/html_text.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

struct Page {
    std::vector<char> buffer;
    long charset;
    std::string Text() const { return buffer.data(); }
};

Page Assemble(const std::string& text, bool utf8) {
    Page page;
    page.buffer.assign(PageBufferSize(text.size()), 0);
    page.charset = AssemblePage(text.c_str(), utf8, page.buffer.data(), page.buffer.size());
    return page;
}

TEST(HtmlPage, Assembly) {
    struct Case {
        std::string text;
        bool utf8;
        std::string page;
    } cases[] = {
        {"<b>x</b>", true, "<html>" + kHead + "<b>x</b></html>"},
        {"<b>x</b>", false, "<html><b>x</b></html>"},
        // Plain text becomes HTML; the style element goes first.
        {"Hello  world", true, kStyle + "<html>" + kHead + "Hello &nbsp;world</html>"},
        {"a\r\n\r\n\r\nb", false, kStyle + "<html>a<br><br><br>b</html>"},
        // The text's own opening tag and the spaces before it are dropped.
        {"  <HTML><body>x</body></html>", true, "<html>" + kHead + "<body>x</body></html>"},
        // Plain text is shown as written, markup characters included.
        {"<html>abc", true, kStyle + "<html>" + kHead + "&lt;html&gt;abc</html>"},
        // Spaces before something else stay.
        {"  <p>x</p>", false, "<html>  <p>x</p></html>"},
        {"", true, kStyle + "<html>" + kHead + "</html>"},
    };
    for (const auto& c : cases) {
        Page page = Assemble(c.text, c.utf8);
        EXPECT_EQ(page.Text(), c.page) << c.text;
        if (c.utf8) {
            ASSERT_GE(page.charset, 0) << c.text;
            EXPECT_EQ(page.Text().substr(page.charset, 7), "utf-8\">") << c.text;
        } else {
            EXPECT_EQ(page.charset, -1) << c.text;
        }
    }
}

TEST(HtmlPage, WorstCasesFitTheBuffer) {
    const std::string texts[] = {std::string(2000, ' '), std::string(1500, '\xE9'),
                                 std::string(1000, ' ') + std::string(1000, '\x80'), "x"};
    for (const auto& text : texts) {
        Page page = Assemble(text, true);
        std::string result = page.Text();
        EXPECT_EQ(result.substr(result.size() - 7), "</html>");
        ASSERT_EQ(EncodePageUtf8(page.buffer.data(), page.buffer.size(), page.charset, AnsiToWide, WideToUtf8),
                  PageEncoding::Utf8);
        EXPECT_EQ(std::string(page.buffer.data()).substr(std::string(page.buffer.data()).size() - 7), "</html>");
    }
}

TEST(HtmlPage, Utf8OnlyWhereTheSystemHasIt) {
    struct Case {
        bool older;
        uint32_t build;
        bool utf8;
    } cases[] = {
        {true, 950, false},          // Windows 95
        {true, 0x04000395, false},   // the same with version bits above the build number
        {true, 1997, false},
        {true, 1998, true},          // Windows 98
        {true, 0x040A07CE, true},
        {false, 1381, true},         // NT family: any build
        {false, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageUsesUtf8(c.older, c.build), c.utf8) << c.older << " " << c.build;
}

TEST(HtmlPage, Utf8ConversionWithByteOrderMark) {
    // Code page 1252: e-acute is E9, the euro sign 80.
    Page page = Assemble("caf\xE9 \x80</b>", true);
    ASSERT_EQ(EncodePageUtf8(page.buffer.data(), page.buffer.size(), page.charset, AnsiToWide, WideToUtf8),
              PageEncoding::Utf8);
    EXPECT_EQ(page.Text(), "\xEF\xBB\xBF<html>" + kHead + "caf\xC3\xA9 \xE2\x82\xAC</b></html>");
}

bool FailToWide(const char*, WideChar*, size_t) {
    return false;
}
bool FailToUtf8(const WideChar*, char*, size_t) {
    return false;
}

TEST(HtmlPage, FailedConversionLeavesAnUndeclaredAnsiPage) {
    struct Case {
        AnsiToWideFn toWide;
        WideToUtf8Fn toUtf8;
    } cases[] = {{FailToWide, WideToUtf8}, {AnsiToWide, FailToUtf8}};
    for (const auto& c : cases) {
        Page page = Assemble("caf\xE9  ok", true);
        std::string before = page.Text();
        EXPECT_EQ(EncodePageUtf8(page.buffer.data(), page.buffer.size(), page.charset, c.toWide, c.toUtf8),
                  PageEncoding::Undeclared);
        std::string expected = before;
        expected.replace(expected.find("charset=utf-8") + 8, 1, "_");
        EXPECT_EQ(page.Text(), expected);
    }
}

TEST(HtmlPage, PageThatWouldNotFitAsUtf8StaysAnsi) {
    // A buffer holding the ANSI page exactly: three bytes of mark and the
    // longer UTF-8 form cannot fit, and nothing of the page is overwritten.
    std::string ansi = "<html><head><meta charset=utf-8>\xE9\xE9\xE9</html>";
    std::vector<char> buffer(ansi.begin(), ansi.end());
    buffer.push_back(0);
    long charset = static_cast<long>(ansi.find("utf-8"));
    EXPECT_EQ(EncodePageUtf8(buffer.data(), buffer.size(), charset, AnsiToWide, WideToUtf8),
              PageEncoding::Undeclared);
    std::string expected = ansi;
    expected[charset] = '_';
    EXPECT_EQ(std::string(buffer.data()), expected);
}

// A browser whose document appears after a number of attempts (never when
// negative); every clock reading advances the clock.
class FakeWait : public DocumentWait {
public:
    FakeWait(int readyAt, uint32_t start, uint32_t step) : readyAt_(readyAt), clock_(start), step_(step) {}
    bool TryGetDocument() override { return ++attempts == readyAt_; }
    uint32_t Now() override {
        uint32_t now = clock_;
        clock_ += step_;
        last = now;
        return now;
    }
    void PumpOne() override { ++pumped; }
    int attempts = 0;
    int pumped = 0;
    uint32_t last = 0;

private:
    int readyAt_;
    uint32_t clock_;
    uint32_t step_;
};

TEST(DocumentWait, GivesUpOnlyAfterTheLimit) {
    const uint32_t starts[] = {0, 0xFFFFF000u};  // also across the wrap of the tick count
    for (uint32_t start : starts) {
        FakeWait wait(-1, start, 7);
        EXPECT_FALSE(WaitForDocument(wait, kDocumentWaitMs));
        EXPECT_GT(wait.last - start, kDocumentWaitMs);
        EXPECT_LE(wait.last - start, kDocumentWaitMs + 7);
        EXPECT_EQ(wait.pumped, wait.attempts - 1);  // one message between two attempts
    }
}

TEST(DocumentWait, DocumentInTime) {
    FakeWait wait(3, 100, 1000);
    EXPECT_TRUE(WaitForDocument(wait, kDocumentWaitMs));
    EXPECT_EQ(wait.attempts, 3);
    EXPECT_EQ(wait.pumped, 2);
    FakeWait first(1, 0, 1);
    EXPECT_TRUE(WaitForDocument(first, kDocumentWaitMs));
    EXPECT_EQ(first.pumped, 0);
}

}  // namespace
