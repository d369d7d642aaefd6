// Plain text and HTML: detection, plain text to HTML, and the plain-text
// rendering used when no browser can show the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory.h"
#include "viewer/html_text.h"

namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

TEST(LooksLikeHtml, ClosingTagWithinReach) {
    struct Case {
        const char* text;
        bool html;
    } cases[] = {
        {"word</b>", true},
        {"a</>", true},                               // '>' two characters after '<'
        {"a<", false},
        {"a</12345678901234567>", true},              // '>' 19 after '<'
        {"a</123456789012345678>", false},            // 20 after
        {"text ends in </", false},
        {"<b>bold</b", false},
        {"plain text, 3 < 4 > 2", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikeHtml(c.text), c.html) << c.text;
}

std::string ToHtml(const std::string& text) {
    std::vector<char> buffer(6 * text.size() + 256);
    std::copy(text.begin(), text.end(), buffer.begin());
    EXPECT_TRUE(PlainTextToHtml(buffer.data(), buffer.size()));
    return buffer.data();
}

TEST(PlainTextToHtml, Rewrites) {
    struct Case {
        std::string text, html;
    } cases[] = {
        {"a  b", "a &nbsp;b"},
        {"a   b", "a &nbsp;&nbsp;b"},
        {"a\r\nb", "a\r\nb"},
        {"a\r\n\r\nb", "a<br>b"},
        {"a\r\n\r\n\r\nb", "a<br><br>b"},
        {"  x", " &nbsp;x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHtml(c.text), kStyle + c.html) << c.text;
}

TEST(PlainTextToHtml, WorstCaseFitsAndSmallBufferIsCut) {
    std::string spaces(1000, ' ');
    std::string html = ToHtml(spaces);
    EXPECT_EQ(html.size(), kStyle.size() + 1 + 999 * 6);
    char small[16] = "a  b";
    ASSERT_TRUE(PlainTextToHtml(small, sizeof(small)));
    EXPECT_EQ(std::string(small), kStyle.substr(0, 15));
}

std::string ToPlain(const char* text) {
    char* plain = HtmlToPlainText(text);
    EXPECT_NE(plain, nullptr);
    std::string result = plain ? plain : "";
    MemFree(plain);
    return result;
}

TEST(HtmlToPlainText, Rendering) {
    struct Case {
        const char* html;
        const char* plain;
    } cases[] = {
        {"A&amp;B<br>C</p>D", "AB\r\nC\r\n\r\nD"},
        {"<b>x</b>\r\ny", "x y"},                          // line breaks become one space
        {"\r\n<p>x</p>", "x\r\n\r\n"},                     // none at the start
        {"a    b</i>", "a b"},                             // runs of spaces collapse
        {"<style>p{x}</STYLE>text</b>", "text"},           // style element dropped
        {"<STYLE>no end</b>", ""},
        {"x</b>&this-is-no-entity-at-all;", "x&this-is-no-entity-at-all;"},
        {"a<unclosed", "a"},
        {"<BR></P>", "\r\n\r\n\r\n"},
        // Plain text: line breaks and entities stay, tags still go.
        {"a&amp;b\r\nc  d <i>e", "a&amp;b\r\nc d e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToPlain(c.html), c.plain) << c.html;
}

}  // namespace
