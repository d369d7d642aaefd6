#include "viewer/html_text.h"

#include <cstring>

#include "common/memory.h"

namespace {

const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kPageStart[] = "<html>";
const char kHeadStart[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kHeadEnd[] = "utf-8\"></head>";
const char kPageEnd[] = "</html>";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    for (size_t i = 0; buffer[i];) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\n') {
            size_t pairs = 0;
            while (buffer[i] == '\r' && buffer[i + 1] == '\n') {
                ++pairs;
                i += 2;
            }
            if (pairs == 1) {
                out.Put("\r\n");
            } else {
                for (size_t k = 1; k < pairs; ++k)
                    out.Put("<br>");
            }
            continue;
        }
        if (buffer[i] == ' ' && i > 0 && buffer[i - 1] == ' ')
            out.Put("&nbsp;");
        else
            out.Put(buffer[i]);
        ++i;
    }
    size_t used = out.Finish();
    if (used >= bufferSize)
        used = bufferSize - 1;
    std::memcpy(buffer, work, used);
    buffer[used] = 0;
    MemFree(work);
    return true;
}

char* HtmlToPlainText(const char* text) {
    size_t length = std::strlen(text);
    char* result = static_cast<char*>(MemAlloc(length + 1));
    if (!result)
        return nullptr;
    bool html = LooksLikeHtml(text);
    Writer out(result, length + 1);
    const char* p = text;
    while (*p) {
        char c = *p;
        if (c == '<') {
            if (StartsWithNoCase(p, "</p>"))
                out.Put("\r\n\r\n");
            else if (StartsWithNoCase(p, "<br>"))
                out.Put("\r\n");
            const char* end;
            if (StartsWithNoCase(p, "<style>")) {
                end = FindNoCase(p, "</style>");
                p = end ? end + 8 : p + std::strlen(p);
            } else {
                end = std::strchr(p, '>');
                p = end ? end + 1 : p + std::strlen(p);
            }
            continue;
        }
        if (html && (c == '\r' || c == '\n')) {
            if (!out.Empty() && !out.EndsInSpace())
                out.Put(' ');
            ++p;
            continue;
        }
        if (html && c == '&') {
            const char* semicolon = nullptr;
            for (int k = 1; k <= 19 && p[k]; ++k) {
                if (p[k] == ';') {
                    semicolon = p + k;
                    break;
                }
            }
            if (semicolon) {
                p = semicolon + 1;
                continue;
            }
        }
        if (c == ' ' && out.EndsInSpace()) {
            ++p;
            continue;
        }
        out.Put(c);
        ++p;
    }
    out.Finish();
    return result;
}

size_t PageBufferSize(size_t textLength) {
    return 6 * textLength + 256;
}

bool PageUsesUtf8(bool olderWindowsFamily, uint32_t buildNumber) {
    return !(olderWindowsFamily && (buildNumber & 0xFFFF) < 1998);
}

long AssemblePage(const char* text, bool utf8, char* page, size_t pageSize) {
    bool html = LooksLikeHtml(text);
    Writer out(page, pageSize);
    out.Put(kPageStart);
    long charset = -1;
    if (utf8) {
        out.Put(kHeadStart);
        charset = static_cast<long>(sizeof(kPageStart) - 1 + sizeof(kHeadStart) - 1);
        out.Put(kHeadEnd);
    }
    const char* rest = text;
    while (*rest == ' ')
        ++rest;
    if (StartsWithNoCase(rest, kPageStart)) {
        // The text's own opening tag (and the spaces before it) go; its
        // closing tag stays.
        out.Put(rest + sizeof(kPageStart) - 1);
    } else {
        out.Put(text);
        out.Put(kPageEnd);
    }
    out.Finish();
    if (!html) {
        PlainTextToHtml(page, pageSize);
        // The style element now comes first and moves the declaration.
        if (charset >= 0)
            charset += static_cast<long>(sizeof(kStyle) - 1);
    }
    if (charset >= 0 && static_cast<size_t>(charset) + 1 >= pageSize)
        charset = -1;  // cut off in a buffer too small for the page
    return charset;
}

namespace {

// Bytes of the UTF-8 form of a UTF-16 string, without the terminator.
size_t Utf8Length(const WideChar* wide) {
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
