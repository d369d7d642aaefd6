// The Shortcut command: location, target and arguments of the second field,
// the link's folder and name, and the optional fields.
#include <gtest/gtest.h>

#include <string>

#include "after_fake_names.h"
#include "app/script.h"
#include "app/shortcut.h"
#include "platform/charset.h"

namespace {

// Only the first character decides, without case: P, S and T select their locations. Anything
// else, including an empty field, an unknown letter or a leading blank, selects the desktop.
TEST(ShortcutLocation, FirstCharacterWithoutCase) {
    struct Case {
        const char* field;
        int location;
    } cases[] = {
        {"P", kLocationPrograms}, {"programs", kLocationPrograms}, {"S", kLocationStartMenu},
        {"s", kLocationStartMenu}, {"T", kLocationStartup},        {"tx", kLocationStartup},
        {"D", kLocationDesktop},  {"", kLocationDesktop},          {"X", kLocationDesktop},
        {" P", kLocationDesktop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutLocationOf(c.field), c.location) << "[" << c.field << "]";
}

// An unquoted field is cut at a blank or '/' whose prefix exists, and the last such prefix wins.
// Blanks after the cut are skipped, but a '/' stays in the arguments. If no prefix exists, the
// whole field is the target. A quoted field takes the text up to the closing quote and leaves the
// rest, leading blank included, as the arguments.
TEST(ShortcutTarget, QuotesExistenceAndArguments) {
    // "tools" and "tools run.exe" both exist so that the later cut can be shown to win.
    FakeNames names{"app.exe", "C:\\Program Files\\My App\\app.exe", "tools", "tools run.exe", "My App.exe",
                    "bin"};
    struct Case {
        const char* field;
        const char* target;
        const char* arguments;
    } cases[] = {
        {"app.exe", "app.exe", ""},
        {"My App.exe", "My App.exe", ""},                        // the whole field exists
        {"C:\\Program Files\\My App\\app.exe -x", "C:\\Program Files\\My App\\app.exe", "-x"},
        {"app.exe   -x  -y", "app.exe", "-x  -y"},              // blanks after the split skipped
        {"app.exe/s /t", "app.exe", "/s /t"},                   // the arguments keep the '/'
        {"app.exe /s", "app.exe", "/s"},                        // "app.exe " is no new split
        {"app.exe  /s -v", "app.exe", "/s -v"},
        {"tools run.exe -q", "tools run.exe", "-q"},             // the last existing prefix wins
        {"bin/tool -q", "bin", "/tool -q"},
        {"missing.exe -x", "missing.exe -x", ""},               // nothing found: all of it
        {"\"C:\\x\\app.exe\" -x", "C:\\x\\app.exe", " -x"},     // quoted: rest unchanged
        {"\"C:\\x\\app.exe", "C:\\x\\app.exe", ""},             // no closing quote
        {"\"\"x\" y", "\"x", " y"},                             // first character never closes
        {"\"\"", "\"", ""},
        {"\"", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        char target[kScriptTextSize], arguments[kScriptTextSize];
        SplitShortcutTarget(c.field, names, target, arguments);
        EXPECT_STREQ(target, c.target) << c.field;
        EXPECT_STREQ(arguments, c.arguments) << c.field;
    }
}

// Lead-byte handling is switched on only for this test and restored with InitLeadByteTable before
// the checks, so a failed expectation cannot leave later tests with the custom table.
TEST(ShortcutTarget, DoubleByteCharactersAreSteppedOver) {
    // A lead byte followed by a byte equal to '"' is one character, not the
    // closing quote.
    uint8_t lead[256] = {};
    lead[0x81] = 1;
    SetLeadByteTable(lead, true);
    FakeNames names{};
    char target[kScriptTextSize], arguments[kScriptTextSize];
    SplitShortcutTarget("\"a\x81\"b\" -x", names, target, arguments);
    InitLeadByteTable();
    EXPECT_STREQ(target, "a\x81\"b");
    EXPECT_STREQ(arguments, " -x");
}

// Splits a script value into kScriptFieldCount fields. Each SplitField call returns the position
// after the field it copied, which feeds the next call.
struct Fields {
    char fields[kScriptFieldCount][kScriptTextSize];
    explicit Fields(const char* value) {
        const char* pos = value;
        for (int i = 0; i < kScriptFieldCount; ++i)
            pos = SplitField(pos, fields[i]);
    }
};

// From the cases: field 2 is a subfolder, field 3 the description (empty gives none), field 4 the
// link name and field 5 the icon. Without a name the link is the target's last component plus
// ".lnk". An existing ".LNK" is kept as written, and a trailing separator on the folder or
// subfolder is not doubled. Relative targets go through FullPath.
TEST(ShortcutPlan, LinkFolderNameAndOptionalFields) {
    FakeNames names{"app.exe", "C:\\Program Files\\My App\\app.exe", "docs\\Read Me.txt"};
    struct Case {
        const char* value;  // the command's value as in the script
        const char* location;
        const char* fullTarget;
        const char* arguments;
        const char* file;
        const char* description;  // null: none
        const char* icon;
    } cases[] = {
        {"D,app.exe", "C:\\Users\\u\\Desktop", "C:\\dest\\app.exe", "", "C:\\Users\\u\\Desktop\\app.exe.lnk",
         nullptr, nullptr},
        {"P,app.exe,My Tools,Tool,Tool", "C:\\Menu\\Programs", "C:\\dest\\app.exe", "",
         "C:\\Menu\\Programs\\My Tools\\Tool.lnk", "Tool", nullptr},
        {"P,app.exe,My Tools\\,,Tool.LNK,app.exe", "C:\\Menu\\Programs\\", "C:\\dest\\app.exe", "",
         "C:\\Menu\\Programs\\My Tools\\Tool.LNK", nullptr, "app.exe"},
        {"S,\"C:\\Program Files\\My App\\app.exe\" -x", "C:\\Menu", "C:\\Program Files\\My App\\app.exe", "-x",
         "C:\\Menu\\app.exe.lnk", nullptr, nullptr},
        {"S,\"\"C:\\Program Files\\My App\\app.exe\" -x", "C:\\Menu", "C:\\Program Files\\My App\\app.exe",
         " -x", "C:\\Menu\\app.exe.lnk", nullptr, nullptr},
        {"D,docs\\Read Me.txt,,Notes", "D:\\Desk", "C:\\dest\\docs\\Read Me.txt", "", "D:\\Desk\\Read Me.txt.lnk",
         "Notes", nullptr},
        {"D,app.exe /s", "D:\\Desk", "C:\\dest\\app.exe", "/s", "D:\\Desk\\app.exe.lnk", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Fields f(c.value);
        ShortcutPlan plan;
        SCOPED_TRACE(c.value);
        // ASSERT stops at the first case that cannot be planned; SCOPED_TRACE names its value.
        ASSERT_TRUE(PlanShortcut(f.fields, c.location, names, plan));
        EXPECT_STREQ(plan.fullTarget, c.fullTarget);
        EXPECT_STREQ(plan.arguments, c.arguments);
        EXPECT_STREQ(plan.file, c.file);
        EXPECT_EQ(plan.description ? std::string(plan.description) : "(none)",
                  c.description ? std::string(c.description) : "(none)");
        EXPECT_EQ(plan.icon ? std::string(plan.icon) : "(none)", c.icon ? std::string(c.icon) : "(none)");
        // The folder is where the link goes, ending in a separator.
        std::string folder = plan.folder;
        EXPECT_EQ(std::string(plan.file).compare(0, folder.size(), folder), 0);
        EXPECT_EQ(folder.back(), '\\');
    }
}

// No plan is made for an empty location, an empty target field, or a result too long for the
// buffer. The final call shows the same fields succeed with a short folder.
TEST(ShortcutPlan, NoLinkWithoutLocationTargetOrRoom) {
    FakeNames names{"app.exe"};
    Fields noTarget("D,");
    Fields plain("D,app.exe");
    ShortcutPlan plan;
    EXPECT_FALSE(PlanShortcut(plain.fields, "", names, plan));
    EXPECT_FALSE(PlanShortcut(noTarget.fields, "C:\\Desk", names, plan));
    // The folder "C:\" plus 1015 characters is 1018 characters; adding "\app.exe.lnk" makes 1030.
    std::string longFolder = "C:\\" + std::string(1015, 'f');
    EXPECT_FALSE(PlanShortcut(plain.fields, longFolder.c_str(), names, plan));  // ...\app.exe.lnk does not fit
    EXPECT_TRUE(PlanShortcut(plain.fields, "C:\\Desk", names, plan));
}

}  // namespace
