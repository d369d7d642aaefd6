#include "ui/display_text.h"

#include "common/memory.h"
#include "platform/charset.h"

bool IsHiddenFormatChar(WideChar c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void ShowableText(const char* text, char* out, size_t outSize) {
    if (outSize == 0)
        return;
    StrCopyBounded(out, text, outSize);
    // Through UTF-16, where the format characters can be told whatever the
    // code page holds them as.
    WideChar wide[1024];
    if (AnsiToWide(out, wide, sizeof(wide) / sizeof(wide[0]))) {
        bool changed = false;
        for (WideChar* p = wide; *p; ++p) {
            if (IsHiddenFormatChar(*p)) {
                *p = u'?';
                changed = true;
            }
        }
        // Every other character came from the code page and goes back
        // whole; '?' takes no more room than what it replaces.
        if (!changed || WideToAnsi(wide, out, outSize))
            return;
        StrCopyBounded(out, text, outSize);
    }
    // A text that cannot be converted loses its control bytes at least.
    for (char* p = out; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            *p = '?';
}
