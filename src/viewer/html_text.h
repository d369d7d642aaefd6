// Texts shown by the viewer: telling HTML from plain text, turning plain text
// into HTML and HTML into plain text for an ordinary text control.
#pragma once
#include <cstddef>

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
