// Names from an archive as the log and the prompts show them: control
// characters (a line break in a name could fake a log line of its own) and
// the invisible characters that change the direction of text (which could
// make a name read as another one) become '?'.
#pragma once
#include <cstddef>

#include "common/types.h"

// Whether the UTF-16 unit is such a character: C0 and C1 controls, DEL, the
// line and paragraph separators, and the bidirectional format characters
// (marks, embeddings, overrides, isolates).
bool IsHiddenFormatChar(WideChar c);

// Copies the ANSI text into `out` (outSize bytes, cut to fit, always
// terminated) with every such character replaced by '?'.
void ShowableText(const char* text, char* out, size_t outSize);
