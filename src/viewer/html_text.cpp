/*
 * Converts between plain text and HTML for a viewer: plain text is escaped into an HTML page, HTML
 * is rendered as plain lines, and a finished page can be re-encoded as UTF-8. LooksLikeHtml picks
 * the path a text takes. PlainTextToHtml and AssemblePage write through Writer, which drops
 * whatever does not fit. PlainRenderer walks the HTML once into GrowingText and holds back line
 * ends, collapsed spaces and list bullets until the next visible character. EncodePageUtf8 is
 * meant to follow AssemblePage, using the charset offset it returns, and WaitForDocument polls a
 * DocumentWait until a document appears or time runs out.
 */
#include "viewer/html_text.h"

#include <cstring>

#include "common/memory.h"
#include "platform/charset.h"

namespace {

// PlainTextToHtml writes this text first, and AssemblePage skips exactly sizeof(kStyle) - 1 bytes
// of an escaped body, so the two must stay in step.
const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kPageStart[] = "<html>";
// Ends where the charset name starts; AssemblePage returns that offset so EncodePageUtf8 can spoil
// the "utf-8" that kHeadEnd writes there.
const char kHeadStart[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kHeadEnd[] = "utf-8\"></head>";
const char kPageEnd[] = "</html>";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Lowers only A to Z; every other byte, including non-ASCII ones, is compared as it is.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A text shorter than the prefix fails at its terminator, because 0 never equals a prefix
// character.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (Lower(*text) != Lower(*prefix))
            return false;
    return true;
}

const char* FindNoCase(const char* text, const char* what) {
    for (; *text; ++text)
        if (StartsWithNoCase(text, what))
            return text;
    return nullptr;
}

class Writer {
public:
    Writer(char* out, size_t size) : out_(out), size_(size) {}
    // One byte is always kept for the terminator: once used_ reaches size - 1, further characters
    // are dropped and the result is cut short.
    void Put(char c) {
        if (used_ + 1 < size_)
            out_[used_++] = c;
    }
    void Put(const char* s) {
        while (*s)
            Put(*s++);
    }
    bool EndsInSpace() const { return used_ > 0 && out_[used_ - 1] == ' '; }
    bool Empty() const { return used_ == 0; }
    // used_ is at most size - 1, so the terminator fits; size must be nonzero.
    size_t Finish() {
        out_[used_] = 0;
        return used_;
    }

private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

// Counts as HTML only when "</" is followed by a '>' at offsets 2 to 19: "a</b>" qualifies, while
// "a<b>c" with no closing tag does not. The inner loop stops at the terminator.
bool LooksLikeHtml(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (p[0] != '<' || p[1] != '/')
            continue;
        for (int k = 2; k <= 19; ++k) {
            if (p[k] == 0)
                break;
            if (p[k] == '>')
                return true;
        }
    }
    return false;
}

// Escapes the text in place and cuts it to bufferSize - 1 bytes. The work buffer covers the worst
// growth, 6 bytes ("&nbsp;") per input byte, plus 256 for the style. Returns false on a zero size
// or a failed allocation, leaving the buffer untouched.
bool PlainTextToHtml(char* buffer, size_t bufferSize) {
    if (bufferSize == 0)
        return false;
    size_t length = std::strlen(buffer);
    size_t workSize = 6 * length + 256;
    char* work = static_cast<char*>(MemAlloc(workSize));
    if (!work)
        return false;
    Writer out(work, workSize);
    out.Put(kStyle);
    for (size_t i = 0; buffer[i]; ++i) {
        char c = buffer[i];
        if (c == '\r' || c == '\n') {
            // Every line end (CR LF, LF or CR) is one "<br>": the page shows
            // the text's own lines, blank ones included.
            if (c == '\r' && buffer[i + 1] == '\n')
                ++i;
            out.Put("<br>");
        } else if (c == ' ' && i > 0 && buffer[i - 1] == ' ') {
            out.Put("&nbsp;");
        } else if (c == '&') {
            out.Put("&amp;");
        } else if (c == '<') {
            out.Put("&lt;");
        } else if (c == '>') {
            out.Put("&gt;");
        } else {
            out.Put(c);
        }
    }
    size_t used = out.Finish();
    if (used >= bufferSize)
        used = bufferSize - 1;
    std::memcpy(buffer, work, used);
    buffer[used] = 0;
    MemFree(work);
    return true;
}

namespace {

// The named character references of HTML 4 (and "apos"), sorted by name as
// bytes, with their code points.
struct NamedEntity {
    const char* name;
    uint16_t codePoint;
};

// FindEntity's binary search needs this exact byte order, with uppercase before lowercase ("AElig"
// comes before "Aacute" because 'E' < 'a'); an entry out of place makes lookups fail.
const NamedEntity kEntities[] = {
    {"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913}, {"Aring", 197},
    {"Atilde", 195}, {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199}, {"Chi", 935}, {"Dagger", 8225},
    {"Delta", 916}, {"ETH", 208}, {"Eacute", 201}, {"Ecirc", 202}, {"Egrave", 200}, {"Epsilon", 917},
    {"Eta", 919}, {"Euml", 203}, {"Gamma", 915}, {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204},
    {"Iota", 921}, {"Iuml", 207}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"Ntilde", 209}, {"Nu", 925},
    {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212}, {"Ograve", 210}, {"Omega", 937}, {"Omicron", 927},
    {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214}, {"Phi", 934}, {"Pi", 928}, {"Prime", 8243},
    {"Psi", 936}, {"Rho", 929}, {"Scaron", 352}, {"Sigma", 931}, {"THORN", 222}, {"Tau", 932},
    {"Theta", 920}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217}, {"Upsilon", 933}, {"Uuml", 220},
    {"Xi", 926}, {"Yacute", 221}, {"Yuml", 376}, {"Zeta", 918}, {"aacute", 225}, {"acirc", 226},
    {"acute", 180}, {"aelig", 230}, {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945}, {"amp", 38},
    {"and", 8743}, {"ang", 8736}, {"apos", 39}, {"aring", 229}, {"asymp", 8776}, {"atilde", 227},
    {"auml", 228}, {"bdquo", 8222}, {"beta", 946}, {"brvbar", 166}, {"bull", 8226}, {"cap", 8745},
    {"ccedil", 231}, {"cedil", 184}, {"cent", 162}, {"chi", 967}, {"circ", 710}, {"clubs", 9827},
    {"cong", 8773}, {"copy", 169}, {"crarr", 8629}, {"cup", 8746}, {"curren", 164}, {"dArr", 8659},
    {"dagger", 8224}, {"darr", 8595}, {"deg", 176}, {"delta", 948}, {"diams", 9830}, {"divide", 247},
    {"eacute", 233}, {"ecirc", 234}, {"egrave", 232}, {"empty", 8709}, {"emsp", 8195}, {"ensp", 8194},
    {"epsilon", 949}, {"equiv", 8801}, {"eta", 951}, {"eth", 240}, {"euml", 235}, {"euro", 8364},
    {"exist", 8707}, {"fnof", 402}, {"forall", 8704}, {"frac12", 189}, {"frac14", 188}, {"frac34", 190},
    {"frasl", 8260}, {"gamma", 947}, {"ge", 8805}, {"gt", 62}, {"hArr", 8660}, {"harr", 8596},
    {"hearts", 9829}, {"hellip", 8230}, {"iacute", 237}, {"icirc", 238}, {"iexcl", 161}, {"igrave", 236},
    {"image", 8465}, {"infin", 8734}, {"int", 8747}, {"iota", 953}, {"iquest", 191}, {"isin", 8712},
    {"iuml", 239}, {"kappa", 954}, {"lArr", 8656}, {"lambda", 955}, {"lang", 9001}, {"laquo", 171},
    {"larr", 8592}, {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804}, {"lfloor", 8970}, {"lowast", 8727},
    {"loz", 9674}, {"lrm", 8206}, {"lsaquo", 8249}, {"lsquo", 8216}, {"lt", 60}, {"macr", 175},
    {"mdash", 8212}, {"micro", 181}, {"middot", 183}, {"minus", 8722}, {"mu", 956}, {"nabla", 8711},
    {"nbsp", 160}, {"ndash", 8211}, {"ne", 8800}, {"ni", 8715}, {"not", 172}, {"notin", 8713},
    {"nsub", 8836}, {"ntilde", 241}, {"nu", 957}, {"oacute", 243}, {"ocirc", 244}, {"oelig", 339},
    {"ograve", 242}, {"oline", 8254}, {"omega", 969}, {"omicron", 959}, {"oplus", 8853}, {"or", 8744},
    {"ordf", 170}, {"ordm", 186}, {"oslash", 248}, {"otilde", 245}, {"otimes", 8855}, {"ouml", 246},
    {"para", 182}, {"part", 8706}, {"permil", 8240}, {"perp", 8869}, {"phi", 966}, {"pi", 960}, {"piv", 982},
    {"plusmn", 177}, {"pound", 163}, {"prime", 8242}, {"prod", 8719}, {"prop", 8733}, {"psi", 968},
    {"quot", 34}, {"rArr", 8658}, {"radic", 8730}, {"rang", 9002}, {"raquo", 187}, {"rarr", 8594},
    {"rceil", 8969}, {"rdquo", 8221}, {"real", 8476}, {"reg", 174}, {"rfloor", 8971}, {"rho", 961},
    {"rlm", 8207}, {"rsaquo", 8250}, {"rsquo", 8217}, {"sbquo", 8218}, {"scaron", 353}, {"sdot", 8901},
    {"sect", 167}, {"shy", 173}, {"sigma", 963}, {"sigmaf", 962}, {"sim", 8764}, {"spades", 9824},
    {"sub", 8834}, {"sube", 8838}, {"sum", 8721}, {"sup", 8835}, {"sup1", 185}, {"sup2", 178}, {"sup3", 179},
    {"supe", 8839}, {"szlig", 223}, {"tau", 964}, {"there4", 8756}, {"theta", 952}, {"thetasym", 977},
    {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732}, {"times", 215}, {"trade", 8482}, {"uArr", 8657},
    {"uacute", 250}, {"uarr", 8593}, {"ucirc", 251}, {"ugrave", 249}, {"uml", 168}, {"upsih", 978},
    {"upsilon", 965}, {"uuml", 252}, {"weierp", 8472}, {"xi", 958}, {"yacute", 253}, {"yen", 165},
    {"yuml", 255}, {"zeta", 950}, {"zwj", 8205}, {"zwnj", 8204},
};

// Binary search for a name of exactly length bytes; the name need not be terminated. When a table
// name matches on those bytes but goes on, it counts as greater: for "sup" (3), "sup1" compares
// equal over 3 bytes, has '1' at index 3, and the search moves left. Returns 0 when the name is
// not found.
uint32_t FindEntity(const char* name, size_t length) {
    size_t low = 0, high = sizeof(kEntities) / sizeof(kEntities[0]);
    while (low < high) {
        size_t mid = (low + high) / 2;
        int order = std::strncmp(kEntities[mid].name, name, length);
        if (order == 0 && kEntities[mid].name[length] != 0)
            order = 1;  // a longer name sorts after its prefix
        if (order == 0)
            return kEntities[mid].codePoint;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return 0;
}

// Numeric references 128 to 159 name control characters; pages use them for
// the characters code page 1252 keeps there, and browsers show those.
const uint16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Decodes the character reference at p ('&'). Returns its length in bytes
// and the code point, or 0 when p starts no reference (the '&' is then an
// ordinary character). Named references need their ';'; numeric ones end
// at the first character that is no digit.
size_t DecodeReference(const char* p, uint32_t* codePoint) {
    if (p[1] == '#') {
        bool hex = p[2] == 'x' || p[2] == 'X';
        const char* q = p + (hex ? 3 : 2);
        uint32_t value = 0;
        size_t digits = 0;
        for (;; ++q, ++digits) {
            int d;
            if (IsAsciiDigit(*q))
                d = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                d = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                d = *q - 'A' + 10;
            else
                break;
            // Accumulation stops once the value passes 0x10FFFF, so a long digit run cannot wrap
            // the 32-bit value; it stays above the limit and becomes U+FFFD.
            if (value <= 0x10FFFF)
                value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        // "&#" or "&#x" with no digits is not a reference.
        if (digits == 0)
            return 0;
        // The semicolon is optional and is consumed when present.
        if (*q == ';')
            ++q;
        // "&#150;" reads slot 22 and gives 0x2013; zero, values past 0x10FFFF and surrogates
        // become U+FFFD.
        if (value >= 0x80 && value < 0xA0)
            value = kWindows1252High[value - 0x80];
        else if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
            value = 0xFFFD;
        *codePoint = value;
        return static_cast<size_t>(q - p);
    }
    // Reads at most 8 letters or digits after '&'. A longer run has a letter, not ';', at p[9] and
    // is rejected.
    size_t n = 1;
    while (n <= 8 && (IsAsciiLetter(p[n]) || IsAsciiDigit(p[n])))
        ++n;
    if (n == 1 || p[n] != ';')
        return 0;
    uint32_t value = FindEntity(p + 1, n - 1);
    if (value == 0)
        return 0;
    *codePoint = value;
    // Counts the '&' and the ';': "&amp;" gives n = 4 and a length of 5.
    return n + 1;
}

// The growing output of the plain-text rendering; a failed allocation
// makes the whole result null.
class GrowingText {
public:
    ~GrowingText() { MemFree(data_); }
    void Put(char c) {
        // Two free bytes are required so that Take can always write the terminator. After a
        // failure, characters are dropped, and Take later returns null.
        if (used_ + 2 > capacity_ && !Grow())
            return;
        data_[used_++] = c;
    }
    void Put(const char* s) {
        while (*s)
            Put(*s++);
    }
    size_t Used() const { return used_; }
    char Last() const { return used_ ? data_[used_ - 1] : 0; }
    void DropLast() {
        if (used_)
            --used_;
    }
    // Trailing line ends (CR LF pairs) of the text so far.
    int TrailingBreaks() const {
        int n = 0;
        // Counts CR LF pairs from the end; a lone '\n' ends the count.
        for (size_t i = used_; i >= 2 && data_[i - 1] == '\n' && data_[i - 2] == '\r'; i -= 2)
            ++n;
        return n;
    }
    // The text, zero-terminated, handed to the caller; null after a failure.
    char* Take() {
        // With nothing written, Grow still allocates, so an empty result is "" rather than null.
        if (failed_ || !(data_ || Grow()))
            return nullptr;
        data_[used_] = 0;
        char* result = data_;
        data_ = nullptr;
        return result;
    }

private:
    bool Grow() {
        if (failed_)
            return false;
        // Grows by half plus 256: capacities go 0, 256, 640, 1216.
        size_t capacity = capacity_ + capacity_ / 2 + 256;
        char* data = static_cast<char*>(MemRealloc(data_, capacity));
        // data_ is left as it was and is freed by the destructor; failed_ makes every later Grow
        // fail.
        if (!data) {
            failed_ = true;
            return false;
        }
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    char* data_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// How a tag breaks the text: not at all, into lines, or into paragraphs
// (a blank line between).
enum class Break { None, Line, Paragraph };

struct TagInfo {
    const char* name;
    Break breaks;
};

// Searched linearly by BreakOf, so order does not matter; names must be lowercase and no longer
// than 11 bytes, because Tag lowers and cuts names to that.
const TagInfo kBlockTags[] = {
    {"address", Break::Line}, {"article", Break::Line},     {"aside", Break::Line},   {"blockquote", Break::Paragraph},
    {"caption", Break::Line}, {"center", Break::Line},      {"dd", Break::Line},      {"div", Break::Line},
    {"dl", Break::Paragraph}, {"dt", Break::Line},          {"fieldset", Break::Line}, {"figure", Break::Line},
    {"footer", Break::Line},  {"form", Break::Line},        {"h1", Break::Paragraph}, {"h2", Break::Paragraph},
    {"h3", Break::Paragraph}, {"h4", Break::Paragraph},     {"h5", Break::Paragraph}, {"h6", Break::Paragraph},
    {"header", Break::Line},  {"hr", Break::Paragraph},     {"li", Break::Line},      {"main", Break::Line},
    {"nav", Break::Line},     {"ol", Break::Paragraph},     {"p", Break::Paragraph},  {"pre", Break::Paragraph},
    {"section", Break::Line}, {"table", Break::Paragraph},  {"tr", Break::Line},      {"ul", Break::Paragraph},
};

bool NameIs(const char* name, const char* what) {
    return std::strcmp(name, what) == 0;
}

Break BreakOf(const char* name) {
    for (const TagInfo& tag : kBlockTags)
        if (NameIs(name, tag.name))
            return tag.breaks;
    return Break::None;
}

// Renders HTML as lines of plain text.
class PlainRenderer {
public:
    // Keeps the pointer; the bullet string must outlive the renderer, as HtmlToPlainText's local
    // array does.
    explicit PlainRenderer(const char* bullet) : bullet_(bullet) {}

    char* Render(const char* text) {
        const char* p = text;
        while (*p) {
            // A '<' starts a tag only before a letter, '/', '!' or '?', so "a < b" stays text.
            if (*p == '<' && (IsAsciiLetter(p[1]) || p[1] == '/' || p[1] == '!' || p[1] == '?')) {
                p = Tag(p);
                continue;
            }
            if (*p == '&') {
                uint32_t codePoint;
                // When no reference is decoded, the '&' falls through and is written as text.
                if (size_t n = DecodeReference(p, &codePoint)) {
                    Character(codePoint);
                    p += n;
                    continue;
                }
            }
            if (IsHtmlSpace(*p)) {
                if (preformatted_ > 0)
                    PreformattedSpace(p);
                else
                    space_ = true;
                // CR LF is consumed as one white-space character.
                p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
                continue;
            }
            Text(*p++);
        }
        // Trailing spaces and line ends are removed, so breaks still pending at the end never
        // show.
        while (out_.Last() == ' ' || out_.Last() == '\n' || out_.Last() == '\r')
            out_.DropLast();
        return out_.Take();
    }

private:
    // Everything that shows goes out through here: first the line ends that
    // blocks asked for, the list item's bullet, a collapsed space.
    void Text(char c) {
        // Pending breaks apply only after something has been written, so blocks at the start add
        // no blank lines at the top.
        if (out_.Used() > 0) {
            // breaks_ is the number of line ends the output must end in, not a number to add: a
            // paragraph after text already ending in one CR LF adds just one more.
            for (int n = out_.TrailingBreaks(); n < breaks_; ++n)
                out_.Put("\r\n");
            // A collapsed space goes out only within a line and never right after a cell's tab.
            if (breaks_ == 0 && space_ && out_.TrailingBreaks() == 0 && out_.Last() != '\t')
                out_.Put(' ');
        }
        breaks_ = 0;
        space_ = false;
        blockEnded_ = false;
        // The list item's indent and bullet come after the line ends and before the item's first
        // character.
        if (prefix_[0]) {
            out_.Put(prefix_);
            prefix_[0] = 0;
        }
        out_.Put(c);
    }

    void Character(uint32_t codePoint) {
        // These become a real space that Text writes at once, so a run of "&nbsp;" keeps every
        // space.
        if (codePoint == 0xA0 || codePoint == 0x2002 || codePoint == 0x2003 || codePoint == 0x2009) {
            // Non-breaking and typographic spaces: a space that is kept.
            Text(' ');
            return;
        }
        if (codePoint == 0x200C || codePoint == 0x200D || codePoint == 0x200E || codePoint == 0x200F)
            return;  // zero-width and direction marks show nothing
        // Control characters show as '?': "&#9;" renders "?".
        if (codePoint < 0x20 || codePoint == 0x7F) {
            Text('?');
            return;
        }
        WideChar wide[3] = {0, 0, 0};
        // Code points past 0xFFFF become a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            wide[0] = static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
            wide[1] = static_cast<WideChar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            wide[0] = static_cast<WideChar>(codePoint);
        }
        char ansi[8];
        // A failed or empty conversion gives "?"; multibyte results go out byte by byte through
        // Text.
        if (!WideToAnsi(wide, ansi, sizeof(ansi)) || !ansi[0])
            StrCopy(ansi, "?");
        for (const char* a = ansi; *a; ++a)
            Text(*a);
    }

    // Inside "pre", white space is kept as written; only a line end right after the opening tag is
    // skipped, and only once.
    void PreformattedSpace(const char* p) {
        if (*p == '\r' || *p == '\n') {
            if (skipPreNewline_) {
                skipPreNewline_ = false;
                return;
            }
            // A line end of its own: the empty lines of the block stay.
            if (out_.Used() > 0 || breaks_ > 0) {
                Text('\r');
                out_.Put('\n');
            }
            return;
        }
        Text(*p);
    }

    // Only raises the request, so a Line after a Paragraph still leaves 2, and consecutive blocks
    // do not add up.
    void AskBreak(Break breaks) {
        int wanted = breaks == Break::Paragraph ? 2 : breaks == Break::Line ? 1 : 0;
        if (breaks_ < wanted)
            breaks_ = wanted;
        space_ = false;
        blockEnded_ = true;
    }

    const char* Tag(const char* p) {
        // An unterminated comment swallows the rest of the text.
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            const char* end = std::strstr(p + 4, "-->");
            return end ? end + 3 : p + std::strlen(p);
        }
        bool closing = p[1] == '/';
        const char* q = p + (closing ? 2 : 1);
        char name[12];
        size_t n = 0;
        for (; IsAsciiLetter(*q) || IsAsciiDigit(*q); ++q)
            if (n + 1 < sizeof(name))
                name[n++] = Lower(*q);
        name[n] = 0;
        // The tag ends at the first '>' outside a quoted attribute value.
        char quote = 0;
        // A quoted '>' does not end the tag: in <a title="x>y"> the tag ends at the last '>'.
        for (; *q && (quote || *q != '>'); ++q) {
            if (quote && *q == quote)
                quote = 0;
            else if (!quote && (*q == '"' || *q == '\''))
                quote = *q;
        }
        const char* after = *q ? q + 1 : q;
        // The opening tag's contents are skipped up to a case-insensitive "</name" and past its
        // '>'; the closing tags of these elements reach Element and do nothing.
        if (!closing && (NameIs(name, "style") || NameIs(name, "script") || NameIs(name, "title"))) {
            // Contents that never show: skipped up to the closing tag.
            char end[16] = "</";
            StrAppendBounded(end, name, sizeof(end));
            const char* close = FindNoCase(after, end);
            if (!close)
                return after + std::strlen(after);
            const char* gt = std::strchr(close, '>');
            return gt ? gt + 1 : close + std::strlen(close);
        }
        Element(name, closing);
        return after;
    }

    void Element(const char* name, bool closing) {
        // Right after a block boundary, the "br" is absorbed. Otherwise it asks for one line end
        // more than are written or pending: "a<br><br>b" gives 1, then 2, so a blank line
        // separates a and b.
        if (NameIs(name, "br")) {
            if (blockEnded_) {
                // The line a block has just ended needs no second end.
                blockEnded_ = false;
            } else {
                int have = out_.TrailingBreaks();
                breaks_ = (breaks_ > have ? breaks_ : have) + 1;
            }
            space_ = false;
            return;
        }
        if (NameIs(name, "td") || NameIs(name, "th")) {
            // Cells of a row stand apart by a tab.
            if (!closing && out_.Used() > 0 && out_.TrailingBreaks() == 0 && breaks_ == 0) {
                out_.Put('\t');
                space_ = false;
            }
            return;
        }
        bool list = NameIs(name, "ul") || NameIs(name, "ol");
        if (list) {
            if (!closing) {
                // depth_ keeps counting past kMaxDepth, but the kind and counter are recorded only
                // for the first eight levels.
                if (depth_ < kMaxDepth) {
                    numbered_[depth_] = NameIs(name, "ol");
                    counter_[depth_] = 0;
                }
                ++depth_;
            } else if (depth_ > 0) {
                --depth_;
            }
            // A list inside a list item goes on the next line, not after a gap.
            AskBreak(depth_ > (closing ? 0 : 1) ? Break::Line : Break::Paragraph);
            return;
        }
        Break breaks = BreakOf(name);
        if (breaks == Break::None)
            return;
        AskBreak(breaks);
        if (NameIs(name, "pre")) {
            if (!closing) {
                ++preformatted_;
                skipPreNewline_ = true;
            } else if (preformatted_ > 0) {
                --preformatted_;
            }
        }
        if (NameIs(name, "li") && !closing)
            StartListItem();
    }

    // Builds the prefix: two spaces per level below the first (capped at 7 levels), then "n." for
    // an ordered list or the bullet, then a space. The third item of an "ol" inside a "ul" gets "
    // 3. ". An item outside any list gets the bullet with no indent.
    void StartListItem() {
        int level = depth_ > 0 ? depth_ - 1 : 0;
        if (level >= kMaxDepth)
            level = kMaxDepth - 1;
        char* p = prefix_;
        for (int i = 0; i < level; ++i) {
            *p++ = ' ';
            *p++ = ' ';
        }
        *p = 0;
        if (depth_ > 0 && numbered_[level]) {
            uint32_t number = ++counter_[level];
            char digits[12];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + number % 10);
                number /= 10;
            } while (number);
            while (n > 0)
                *p++ = digits[--n];
            *p++ = '.';
            *p = 0;
        } else {
            StrAppendBounded(prefix_, bullet_, sizeof(prefix_));
        }
        StrAppendBounded(prefix_, " ", sizeof(prefix_));
    }

    static constexpr int kMaxDepth = 8;
    GrowingText out_;
    const char* bullet_;
    int breaks_ = 0;         // line ends the text must end in before the next text
    bool blockEnded_ = false;  // a block boundary came after the last text
    bool space_ = false;     // white space met since the last text
    int depth_ = 0;          // open lists
    bool numbered_[kMaxDepth] = {};
    uint32_t counter_[kMaxDepth] = {};
    char prefix_[2 * kMaxDepth + 24] = "";  // indentation and bullet of the next list item
    int preformatted_ = 0;   // open "pre" elements
    bool skipPreNewline_ = false;
};

}  // namespace

char* HtmlToPlainText(const char* text) {
    // The bullet is U+2022 where the code page has it.
    WideChar bulletWide[2] = {0x2022, 0};
    char bullet[4];
    // A failed conversion, '?' or an empty result means the code page lacks the bullet, so "*" is
    // used.
    if (!WideToAnsi(bulletWide, bullet, sizeof(bullet)) || bullet[0] == '?' || !bullet[0])
        StrCopy(bullet, "*");
    PlainRenderer renderer(bullet);
    return renderer.Render(text);
}

// HTML goes through the renderer; otherwise every line end becomes CR LF, so "a\nb\rc" gives
// "a\r\nb\r\nc". Returns null when the allocation fails.
char* PlainViewText(const char* text) {
    if (LooksLikeHtml(text))
        return HtmlToPlainText(text);
    // Plain text keeps its lines; the text control wants CR LF at each end.
    GrowingText out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
            out.Put("\r\n");
        } else {
            out.Put(*p);
        }
    }
    return out.Take();
}

size_t PageBufferSize(size_t textLength) {
    // The same worst-case bound that PlainTextToHtml uses for its work buffer.
    return 6 * textLength + 256;
}

bool PageUsesUtf8(bool olderWindowsFamily, uint32_t buildNumber) {
    // Only the low 16 bits of the build count: the older family below 1998 gets false, and every
    // other case gets true.
    return !(olderWindowsFamily && (buildNumber & 0xFFFF) < 1998);
}

// Writes the page into page, cut to fit, and returns the offset of the charset name, or -1 when
// there is no UTF-8 head or the page is too short to hold it. Plain text is escaped into a body;
// HTML that starts with "<html>" loses that tag; any other HTML is wrapped in "<html>" and
// "</html>".
long AssemblePage(const char* text, bool utf8, char* page, size_t pageSize) {
    // Plain text is made HTML first; its style element then leads the page.
    char* body = nullptr;
    if (!LooksLikeHtml(text)) {
        size_t length = std::strlen(text);
        size_t size = PageBufferSize(length);
        body = static_cast<char*>(MemAlloc(size));
        if (body) {
            std::memcpy(body, text, length + 1);
            if (!PlainTextToHtml(body, size)) {
                MemFree(body);
                body = nullptr;
            }
        }
    }
    Writer out(page, pageSize);
    long charset = -1;
    if (body)
        out.Put(kStyle);
    out.Put(kPageStart);
    if (utf8) {
        // The offset is the length of everything before the charset name: the style when there is
        // a body, "<html>" and kHeadStart.
        charset = static_cast<long>((body ? sizeof(kStyle) - 1 : 0) + sizeof(kPageStart) - 1 + sizeof(kHeadStart) - 1);
        out.Put(kHeadStart);
        out.Put(kHeadEnd);
    }
    const char* rest = text;
    // Leading spaces are skipped only for the "<html>" test; in the last branch the text goes out
    // with its spaces.
    while (*rest == ' ')
        ++rest;
    if (body) {
        // Skips the body's own copy of the style, which was already written before "<html>".
        out.Put(body + sizeof(kStyle) - 1);
        out.Put(kPageEnd);
        MemFree(body);
    } else if (StartsWithNoCase(rest, kPageStart)) {
        // The text's own opening tag (and the spaces before it) go; its
        // closing tag stays.
        out.Put(rest + sizeof(kPageStart) - 1);
    } else {
        out.Put(text);
        out.Put(kPageEnd);
    }
    out.Finish();
    if (charset >= 0 && static_cast<size_t>(charset) + 1 >= pageSize)
        charset = -1;  // cut off in a buffer too small for the page
    return charset;
}

namespace {

// Bytes of the UTF-8 form of a UTF-16 string, without the terminator.
size_t Utf8Length(const WideChar* wide) {
    // Only a high surrogate followed by a low one counts as 4 bytes; a lone surrogate counts as 3.
    size_t length = 0;
    for (const WideChar* p = wide; *p; ++p) {
        uint32_t c = *p;
        if (c < 0x80)
            length += 1;
        else if (c < 0x800)
            length += 2;
        else if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            length += 4;
            ++p;
        } else
            length += 3;
    }
    return length;
}

}  // namespace

// Converts the ANSI page to UTF-16 with toWide, then writes UTF-8 after a 3-byte mark. Returns
// Ansi, with the page untouched, when the allocation fails; returns Undeclared when a conversion
// fails or the result is too long, after writing '_' over the first byte of the charset name so
// the page no longer declares "utf-8".
PageEncoding EncodePageUtf8(char* page, size_t pageSize, long charsetOffset, AnsiToWideFn toWide,
                            WideToUtf8Fn toUtf8) {
    WideChar* wide = static_cast<WideChar*>(MemAlloc(pageSize * sizeof(WideChar)));
    if (!wide)
        return PageEncoding::Ansi;
    const size_t mark = sizeof(kByteOrderMark) - 1;
    // The page is converted over itself only when the result is known to
    // fit, so a failure always leaves the ANSI page whole.
    bool converted = pageSize > mark && toWide(page, wide, pageSize) && Utf8Length(wide) + 1 <= pageSize - mark &&
                     toUtf8(wide, page + mark, pageSize - mark);
    MemFree(wide);
    if (converted) {
        std::memcpy(page, kByteOrderMark, mark);
        return PageEncoding::Utf8;
    }
    if (charsetOffset >= 0 && static_cast<size_t>(charsetOffset) < pageSize)
        page[charsetOffset] = '_';
    return PageEncoding::Undeclared;
}

// Tries before checking the clock, so even a limit of 0 gets one attempt. The unsigned subtraction
// still gives the elapsed time if Now wraps around.
bool WaitForDocument(DocumentWait& wait, uint32_t limitMs) {
    uint32_t start = wait.Now();
    for (;;) {
        if (wait.TryGetDocument())
            return true;
        if (wait.Now() - start > limitMs)
            return false;
        wait.PumpOne();
    }
}
