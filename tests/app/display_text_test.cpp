// Names as the log and the prompts show them.
#include <gtest/gtest.h>

#include <string>

#include "ui/display_text.h"

namespace {

TEST(ShowableText, HiddenCharactersBecomeQuestionMarks) {
    // Code page 1252 here (the POSIX backend's), which holds no direction
    // mark: those are checked on UTF-16 below.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"fake\r\nExtracting evil.exe", "fake??Extracting evil.exe"},
        {"tab\there\x7F", "tab?here?"},
        {"caf\xE9 \x80 \xA9", "caf\xE9 \x80 \xA9"},  // the code page's own characters stay
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        ShowableText(c.text.c_str(), out, sizeof(out));
        EXPECT_EQ(std::string(out), c.shown) << c.text;
    }
    char small[5];
    ShowableText("a\nbcdef", small, sizeof(small));
    EXPECT_STREQ(small, "a?bc");
}

TEST(ShowableText, FormatCharacters) {
    const WideChar hidden[] = {0x00, 0x0A, 0x1F, 0x7F, 0x85, 0x9F, 0x061C, 0x200E, 0x200F, 0x202A,
                               0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x2028, 0x2029};
    for (WideChar c : hidden)
        EXPECT_TRUE(IsHiddenFormatChar(c)) << std::hex << static_cast<int>(c);
    const WideChar shown[] = {0x20, 'A', 0x7E, 0xA0, 0xE9, 0x05D0, 0x0627, 0x200B, 0x2027, 0x2065, 0x206A, 0x20AC};
    for (WideChar c : shown)
        EXPECT_FALSE(IsHiddenFormatChar(c)) << std::hex << static_cast<int>(c);
}

}  // namespace
