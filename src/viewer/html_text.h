// Texts shown by the viewer: telling HTML from plain text, turning plain text
// into HTML and HTML into plain text for an ordinary text control.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// True when the text has a closing tag: "</" with a '>' 2 to 19 characters
// after the '<'.
bool LooksLikeHtml(const char* text);

// Rewrites plain text as HTML in place: a style element first, every line
// end (CR LF, LF or CR) becomes "<br>" so that the page keeps the text's
// lines, every further space of a run becomes "&nbsp;", and '&', '<', '>'
// become references. A buffer of 6 * length + 256 bytes always holds the
// result; a smaller one gets a result cut to fit. Returns false (and leaves
// the buffer alone) when no work memory could be had.
bool PlainTextToHtml(char* buffer, size_t bufferSize);

// Plain-text rendering of HTML for an ordinary text control, in lines that
// end with CR LF: "br" ends a line; the blocks p, div, li, h1-h6, tr, pre,
// lists, tables and the like start and end lines (p, headings, lists and
// tables with a blank line between); list items get a bullet (numbers in an
// ordered list, indented by level); table cells stand apart by a tab; "pre"
// keeps its spaces and lines. White space elsewhere collapses to one space;
// tags, comments and the contents of style, script and title go. Named
// references of HTML 4 and numeric ones are decoded into the ANSI code page
// ('?' where it has no such character; spaces and marks that show nothing
// as a space or nothing). Returns a new text (MemFree) or null without
// memory.
char* HtmlToPlainText(const char* text);

// The text shown in the plain view when no browser can show the page: HTML
// rendered as above; plain text as it is, with its line ends made CR LF.
// Returns a new text (MemFree) or null without memory.
char* PlainViewText(const char* text);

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
// declares the character set "utf-8", then the text. An HTML text that
// begins (after spaces) with its own "<html>" tag gives the rest after that
// tag, else the whole text followed by "</html>". Plain text goes in
// rewritten as HTML (PlainTextToHtml), its style element first of all.
// Returns the offset of the character-set name in the page, or -1 when the
// page declares none.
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
