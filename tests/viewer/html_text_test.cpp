// Plain text and HTML: detection, plain text to HTML, and the plain-text
// view used when no browser can show the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory.h"
#include "common/messages.h"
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
        // Every line end is a break, so the page keeps the text's lines.
        {"a\r\nb", "a<br>b"},
        {"a\r\n\r\nb", "a<br><br>b"},
        {"a\nb\rc", "a<br>b<br>c"},
        {"  x", " &nbsp;x"},
        // Plain text is never read as markup.
        {"x < y & z > w <b>", "x &lt; y &amp; z &gt; w &lt;b&gt;"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHtml(c.text), kStyle + c.html) << c.text;
}

TEST(PlainTextToHtml, WorstCaseFitsAndSmallBufferIsCut) {
    std::string spaces(1000, ' ');
    std::string html = ToHtml(spaces);
    EXPECT_EQ(html.size(), kStyle.size() + 1 + 999 * 6);
    EXPECT_EQ(ToHtml(std::string(1000, '\n')).size(), kStyle.size() + 1000 * 4);
    char small[16] = "a  b";
    ASSERT_TRUE(PlainTextToHtml(small, sizeof(small)));
    EXPECT_EQ(std::string(small), kStyle.substr(0, 15));
}

std::string Taken(char* text) {
    EXPECT_NE(text, nullptr);
    std::string result = text ? text : "";
    MemFree(text);
    return result;
}

std::string ToPlain(const char* html) {
    return Taken(HtmlToPlainText(html));
}

// The code page is 1252 here (the POSIX backend's, and Wine's default):
// the bullet is 0x95, the copyright sign 0xA9.
TEST(HtmlToPlainText, BlocksBecomeLines) {
    struct Case {
        const char* html;
        const char* plain;
    } cases[] = {
        {"a<br>b<br><br>c", "a\r\nb\r\n\r\nc"},
        {"<h3>Terms</h3>Use it", "Terms\r\n\r\nUse it"},
        {"<p>one</p><p>two</p>three", "one\r\n\r\ntwo\r\n\r\nthree"},
        {"<div>a</div><div>b</div>", "a\r\nb"},
        // A break right after a block ends the block's line, no more.
        {"<p>x</p><br>y", "x\r\n\r\ny"},
        {"<div>x</div><br><br>y", "x\r\n\r\ny"},
        // Lists: bullets, numbers in ordered lists, nested lists indented.
        {"<ul><li>One</li><li>Two</li></ul>After", "\x95 One\r\n\x95 Two\r\n\r\nAfter"},
        {"<ol><li>a<li>b<ul><li>c</ul><li>d</ol>", "1. a\r\n2. b\r\n  \x95 c\r\n3. d"},
        // Tables: a row per line, cells apart by a tab.
        {"<table><tr><td>a</td> <td>b</td></tr><tr><th>c</th></tr></table>", "a\tb\r\nc"},
        // "pre" keeps its spaces and lines (the line end after the tag goes).
        {"<pre>\r\n  x  y\r\n\r\nz</pre>after", "  x  y\r\n\r\nz\r\n\r\nafter"},
        // White space of the source collapses; none at line starts or the end.
        {"a \r\n  b\t</b>", "a b"},
        {"<p>\r\n  x  </p>\r\n", "x"},
        // What never shows.
        {"<title>T</title><style>p{}</STYLE><script>if (a<b) x();</script><!-- <p>c</p> -->x", "x"},
        {"<a title=\"x>y\" href='1'>link</a>", "link"},
        {"a<unclosed", "a"},
        // A '<' that starts no tag is text.
        {"3 < 4</b>", "3 < 4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToPlain(c.html), c.plain) << c.html;
}

TEST(HtmlToPlainText, ReferencesAreDecoded) {
    struct Case {
        const char* html;
        const char* plain;
    } cases[] = {
        {"it&nbsp;freely", "it freely"},
        {"&copy; &euro; &amp; &lt;b&gt; &quot;q&quot; &apos;", "\xA9 \x80 & <b> \"q\" '"},
        {"&Agrave;&agrave;&szlig;&yuml;", "\xC0\xE0\xDF\xFF"},
        {"&#65;&#x42;&#X43;&#169;&#8364;", "ABC\xA9\x80"},
        // 128 to 159 name what code page 1252 keeps there, as browsers read them.
        {"&#150;&#146;", "\x96\x92"},
        // Characters the code page lacks, and control characters.
        {"&alpha;&#x3B1;&#7;", "???"},
        // Marks that show nothing go.
        {"a&zwnj;b&lrm;c&#x200F;", "abc"},
        // No reference: kept as written.
        {"AT&T &bogus; &amp &#; &#x;", "AT&T &bogus; &amp &#; &#x;"},
        {"&#1114112;&#xD800;", "??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToPlain(c.html), c.plain) << c.html;
}

TEST(PlainViewText, PlainTextKeepsItsLinesHtmlIsRendered) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Line one\r\nLine two\n\nLine four\rfive", "Line one\r\nLine two\r\n\r\nLine four\r\nfive"},
        {"a&amp;b  c <i>", "a&amp;b  c <i>"},  // not HTML: as written
        {"<i>x</i>\r\ny", "x y"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Taken(PlainViewText(c.text)), c.shown) << c.text;
}

TEST(PlainViewText, DefaultStartTextReadsAsAList) {
    // The start dialog's default text: messages 150 to 155 joined by blanks.
    std::string text;
    for (int id = MSG_DEFAULT_TEXT_1; id <= MSG_DEFAULT_TEXT_6; ++id)
        text += std::string(" ") + EnglishMessage(id);
    EXPECT_EQ(Taken(PlainViewText(text.c_str())),
              "\x95 Press Install button to start extraction.\r\n\r\n"
              "\x95 Use Browse button to select the destination folder from the folders tree. It can be also "
              "entered manually.\r\n\r\n"
              "\x95 If the destination folder does not exist, it will be created automatically before extraction.");
}

}  // namespace
