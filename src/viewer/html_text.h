// Texts shown by the viewer: telling HTML from plain text, turning plain text
// into HTML and HTML into plain text for an ordinary text control.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// True when the text has a closing tag: "</" with a '>' 2 to 19 characters
// after the '<'.
bool LooksLikeHtml(const char* text);

// Rewrites plain text as HTML in place: a style element first, runs of two or
// more CR LF pairs become one "<br>" less than the pairs, and every further
// space of a run becomes "&nbsp;". A buffer of 6 * length + 256 bytes always
// holds the result; a smaller one gets a result cut to fit. Returns false (and
// leaves the buffer alone) when no work memory could be had.
bool PlainTextToHtml(char* buffer, size_t bufferSize);

// Plain-text rendering of HTML: tags and style elements dropped, "<br>" and
// "</p>" turned into line breaks, entities dropped, runs of spaces collapsed.
// Returns a new text (MemFree) or null without memory.
char* HtmlToPlainText(const char* text);

// --- the page for the browser -------------------------------------------------

// Bytes of the page buffer (and of the rewrite's work buffer) for a text of
// this length: 6 * length + 256, enough for the largest growth (a space that
// becomes "&nbsp;") and the fixed texts.
size_t PageBufferSize(size_t textLength);

// Whether the page is converted to UTF-8: everywhere except on the older
// Windows family before build 1998, whose conversions cannot be relied on.
bool PageUsesUtf8(bool olderWindowsFamily, uint32_t buildNumber);

// Builds the page for `text` into `page` (pageSize bytes, zero-filled by the
// caller; PageBufferSize holds every result): "<html>", with utf8 a head that
// declares the character set "utf-8", then the text. A text that begins
// (after spaces) with its own "<html>" tag gives the rest after that tag,
// else the whole text followed by "</html>". Plain text is then rewritten as
// HTML, which puts the style element first. Returns the offset of the
// character-set name in the page, or -1 when the page declares none.
long AssemblePage(const char* text, bool utf8, char* page, size_t pageSize);

// Conversions used by EncodePageUtf8: whole zero-terminated strings, capacity
// in units or bytes with the terminator; false when they fail or do not fit.
typedef bool (*AnsiToWideFn)(const char* ansi, WideChar* wide, size_t capacity);
typedef bool (*WideToUtf8Fn)(const WideChar* wide, char* utf8, size_t capacity);

enum class PageEncoding {
    Ansi,        // left in the ANSI code page with its declaration (no memory)
    Utf8,        // UTF-8 behind a byte-order mark
    Undeclared,  // a conversion failed: ANSI page, the declaration made unrecognisable
};

// Converts an assembled page (charsetOffset from AssemblePage) to UTF-8 in
// place: ANSI to UTF-16 in a second buffer, UTF-16 to UTF-8 from the page's
// fourth byte on, then the byte-order mark EF BB BF in front. When a
// conversion fails the page stays as it was, except that the first letter of
// the character-set name becomes '_', so that the browser uses its default.
PageEncoding EncodePageUtf8(char* page, size_t pageSize, long charsetOffset, AnsiToWideFn toWide,
                            WideToUtf8Fn toUtf8);

// The wait for the browser's document: asked again and again, one window
// message handled between two attempts, until it is there or more than the
// limit has passed since the first attempt.
class DocumentWait {
public:
    virtual ~DocumentWait() {}
    virtual bool TryGetDocument() = 0;
    virtual uint32_t Now() = 0;  // milliseconds; may wrap around
    virtual void PumpOne() = 0;
};

constexpr uint32_t kDocumentWaitMs = 10000;

// True when the document came within the limit.
bool WaitForDocument(DocumentWait& wait, uint32_t limitMs);
