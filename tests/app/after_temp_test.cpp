// The temporary folder of TempMode: candidate names, the first free one, and
// which folders the end of the run may remove.
#include <gtest/gtest.h>

#include <string>

#include "after_fake_names.h"
#include "app/after.h"

namespace {

// "VokSFX" and the decimal number are appended, with a separator only when temp lacks one, so an
// empty temp gives a leading separator. In 16 bytes, "C:\Temp\VokSFX9" takes 15 characters plus
// the terminator; number 10 would need 17 bytes and is refused.
TEST(TempFolder, Candidates) {
    struct Case {
        const char* temp;
        int n;
        const char* candidate;
    } cases[] = {
        {"C:\\Temp\\", 0, "C:\\Temp\\VokSFX0"},
        {"C:\\Temp", 12, "C:\\Temp\\VokSFX12"},
        {"", 3, "\\VokSFX3"},
    };
    for (const auto& c : cases) {
        char out[kPathCapacity];
        ASSERT_TRUE(TempFolderCandidate(c.temp, c.n, out, sizeof(out)));
        EXPECT_STREQ(out, c.candidate);
    }
    char small[16];
    EXPECT_TRUE(TempFolderCandidate("C:\\Temp\\", 9, small, sizeof(small)));  // 15 + 1 fits
    EXPECT_FALSE(TempFolderCandidate("C:\\Temp\\", 10, small, sizeof(small)));
}

// Numbers are tried from 0 upwards. With 0, 1 and 3 taken the result is 2, the first gap rather
// than the end of the run.
TEST(TempFolder, FirstFreeNumber) {
    FakeNames none{};
    FakeNames taken{"C:\\Temp\\VokSFX0", "C:\\Temp\\VokSFX1", "C:\\Temp\\VokSFX3"};
    char out[kPathCapacity];
    ASSERT_TRUE(FindFreeTempFolder("C:\\Temp\\", none, out, sizeof(out)));
    EXPECT_STREQ(out, "C:\\Temp\\VokSFX0");
    ASSERT_TRUE(FindFreeTempFolder("C:\\Temp\\", taken, out, sizeof(out)));
    EXPECT_STREQ(out, "C:\\Temp\\VokSFX2");
}

// Only the last component counts, and it must begin with "VokSFX" in any case; any suffix or none
// is allowed. A match in an earlier component, or in the middle of a name, does not qualify.
TEST(TempFolder, OnlyOwnFoldersAreRemoved) {
    struct Case {
        const char* dir;
        bool removable;
    } cases[] = {
        {"C:\\Temp\\VokSFX0", true},  {"C:\\Temp\\voksfx17", true}, {"C:\\Temp\\VOKSFX", true},
        {"C:\\Temp\\VokSF", false},   {"C:\\VokSFX1\\sub", false},  {"C:\\", false},
        {"C:\\Temp\\MyVokSFX", false}, {"VokSFXa", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTempFolderPath(c.dir), c.removable) << c.dir;
}

}  // namespace
