// The switches of unattended runs: -d PATH and -pf FILE in the command-line
// tail, and the password file's first line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/switches.h"

namespace {

// -d and -pf are matched in any case, with a minus or a slash, after a blank. Their value may be
// bare or quoted, and the first of each kind wins.
TEST(RunSwitches, DestinationAndPasswordFile) {
    struct Case {
        const char* tail;
        const char* destination;
        const char* passwordFile;
    } cases[] = {
        {" -s -d C:\\Apps\\Tool", "C:\\Apps\\Tool", ""},
        {" /D \"C:\\Program Files\\Tool\" /q", "C:\\Program Files\\Tool", ""},
        {" -pf pw.txt -d out", "out", "pw.txt"},
        {" -PF \"my key.txt\"", "", "my key.txt"},
        {" -d   spaced", "spaced", ""},
        // The first of a kind counts.
        {" -d first -d second", "first", ""},
        // Not switches: inside quotes, after a letter, another name, no value.
        {" \"-d inside\" x", "", ""},
        {" a-d x", "", ""},
        {" -dx y -p z -pff w", "", ""},
        {" -d", "", ""},
        {" -d \"\" -pf  ", "", ""},
        // A quoted value that is never closed runs to the end.
        {" -d \"C:\\open ended", "C:\\open ended", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        RunSwitches switches;
        ParseRunSwitches(c.tail, &switches);
        EXPECT_STREQ(switches.destination, c.destination) << c.tail;
        EXPECT_STREQ(switches.passwordFile, c.passwordFile) << c.tail;
    }
}

TEST(RunSwitches, LongValueIsCut) {
    std::string tail = " -d " + std::string(3000, 'x');
    RunSwitches switches;
    ParseRunSwitches(tail.c_str(), &switches);
    // The destination is cut to its array size minus one.
    EXPECT_EQ(std::string(switches.destination), std::string(sizeof(switches.destination) - 1, 'x'));
}

TEST(PasswordFile, FirstLine) {
    struct Case {
        std::string text;
        const char* line;
    } cases[] = {
        {"secret\r\nnext", "secret"},
        {"secret\nnext", "secret"},
        {"with blanks  \r\n", "with blanks  "},
        {"\xEF\xBB\xBFmarked", "marked"},
        {"\r\nsecond", ""},
        {"", ""},
        {std::string("nul\0after", 9), "nul"},
    };
    for (const auto& c : cases) {
        char out[128];
        FirstLine(c.text.data(), c.text.size(), out, sizeof(out));
        EXPECT_STREQ(out, c.line) << c.text;
    }
    char small[4];
    FirstLine("abcdef", 6, small, sizeof(small));
    EXPECT_STREQ(small, "abc");
}

TEST(PasswordFile, ReadFromAFile) {
    std::string path = ::testing::TempDir() + "vok_password_file.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("open sesame\r\nignored\r\n", f);
    std::fclose(f);
    char password[128] = "stale";
    EXPECT_TRUE(ReadPasswordFile(path.c_str(), password, sizeof(password)));
    EXPECT_STREQ(password, "open sesame");
    std::remove(path.c_str());
    std::strcpy(password, "stale");
    // A missing file returns false and leaves the output empty, not stale.
    EXPECT_FALSE(ReadPasswordFile(path.c_str(), password, sizeof(password)));
    EXPECT_STREQ(password, "");
}

}  // namespace
