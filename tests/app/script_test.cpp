// The setup script: line and field syntax, text blocks and what each pass
// does to the run's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/script.h"
#include "app/sfx_state.h"
#include "common/memory.h"

namespace {

struct Line {
    std::string keyword;
    std::string value;
    bool valueGiven;
};

// Calls ReadScriptLine until it returns nullptr; each call fills the buffers and returns where the
// next line starts. With wantValue false, null value and flag pointers are passed, and the whole
// line, '=' included, lands in the keyword.
std::vector<Line> ReadAll(const char* script, bool wantValue = true) {
    std::vector<Line> lines;
    char keyword[kScriptTextSize], value[kScriptTextSize];
    bool given = false;
    const char* pos = script;
    // The flag is not reset between lines, so each Line gets whatever the last call stored; with
    // wantValue false it stays false.
    while ((pos = ReadScriptLine(pos, keyword, wantValue ? value : nullptr, wantValue ? &given : nullptr)) !=
           nullptr)
        lines.push_back({keyword, wantValue ? value : "", given});
    return lines;
}

// Always makes kScriptFieldCount calls, even after the value has run out, so every result has that
// many entries. Calls past the end give empty fields; the cases below expect six.
std::vector<std::string> Fields(const char* value) {
    std::vector<std::string> out;
    char field[kScriptTextSize];
    const char* pos = value;
    for (int i = 0; i < kScriptFieldCount; ++i) {
        // Once the value is used up, pos is nullptr here, and the Splitting cases show SplitField
        // still yields an empty field for it.
        pos = SplitField(pos, field);
        out.push_back(field);
    }
    return out;
}

TEST(ScriptLine, SplitsKeywordAndValueAtFirstEquals) {
    // Only the first '=' splits: "x = y=z" gives keyword "x " and value " y=z".
    auto lines = ReadAll("path=C:\\Apps\r\n a=b\nx = y=z\r\nLast");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].keyword, "path");
    EXPECT_EQ(lines[0].value, "C:\\Apps");
    EXPECT_TRUE(lines[0].valueGiven);
    EXPECT_EQ(lines[1].keyword, " a");  // nothing is trimmed
    EXPECT_EQ(lines[2].keyword, "x ");
    EXPECT_EQ(lines[2].value, " y=z");  // a later '=' is ordinary
    EXPECT_EQ(lines[3].keyword, "Last");
    EXPECT_FALSE(lines[3].valueGiven);
    EXPECT_EQ(lines[3].value, "");
}

TEST(ScriptLine, LineEnds) {
    // CR swallows the next character whatever it is (so CR LF is one line
    // end); LF ends a line alone, so LF LF gives an empty line; a CR at the
    // very end does not run past the terminator.
    auto lines = ReadAll("a\r\nb\n\nc\rXd\r");
    // The lines are a, b, the empty line between LF LF, c and d. The trailing CR after d ends that
    // line without adding a sixth.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].keyword, "a");
    EXPECT_EQ(lines[1].keyword, "b");
    EXPECT_EQ(lines[2].keyword, "");
    EXPECT_EQ(lines[3].keyword, "c");
    EXPECT_EQ(lines[4].keyword, "d");  // the 'X' went with the CR
}

TEST(ScriptLine, WithoutValueKeepsEqualsInLine) {
    // Without value pointers the '=' is no split point, so the keyword holds the full line.
    auto lines = ReadAll("Title=x=y\r\n", false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].keyword, "Title=x=y");
}

// A null script ends reading at once and still clears the flag, which started out true. An empty
// script also returns nullptr.
TEST(ScriptLine, EndOfScript) {
    char keyword[kScriptTextSize], value[kScriptTextSize];
    bool given = true;
    EXPECT_EQ(ReadScriptLine(nullptr, keyword, value, &given), nullptr);
    EXPECT_FALSE(given);
    EXPECT_EQ(ReadScriptLine("", keyword, value, &given), nullptr);
}

TEST(ScriptLine, LongLinesAreCutNotOverrun) {
    // Both halves are longer than kScriptTextSize. Each is cut to kScriptTextSize - 1 characters
    // plus the terminator, and the rest of the line is skipped, so the next read starts at "Next".
    std::string script = std::string(10000, 'k') + "=" + std::string(10000, 'v') + "\nNext=1";
    auto lines = ReadAll(script.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].keyword.size(), kScriptTextSize - 1);
    EXPECT_EQ(lines[0].value.size(), kScriptTextSize - 1);
    EXPECT_EQ(lines[1].keyword, "Next");
}

TEST(ScriptLine, ExpandsEnvironmentReferences) {
#ifdef _WIN32
    _putenv("VOKTEST_DIR=C:\\T");
#else
    setenv("VOKTEST_DIR", "C:\\T", 1);
#endif
    auto lines = ReadAll("Path=%VOKTEST_DIR%\\x;%VOKTEST_NOT_SET%;100%\r\n");
    ASSERT_EQ(lines.size(), 1u);
    // A set variable is replaced, an unset reference stays as written, and a lone '%' is kept.
    EXPECT_EQ(lines[0].value, "C:\\T\\x;%VOKTEST_NOT_SET%;100%");
}

TEST(ScriptField, Splitting) {
    struct Case {
        const char* value;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d", "", "", ""}},
        {"a,  \tb", {"a", "b", "", "", "", ""}},          // blanks after a comma skipped
        {"\"\",x", {"", "x", "", "", "", ""}},            // empty quoted field
        {"\"\"", {"", "", "", "", "", ""}},
        {"a\"\"b", {"a\"b", "", "", "", "", ""}},         // doubled quote is literal
        {"\"\"x,y", {"\"x", "y", "", "", "", ""}},        // pair not followed by comma: literal
        {"say \"hi", {"say \"hi", "", "", "", "", ""}},   // unpaired quote is ordinary
        {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
        {"P,\"C:\\Program Files\\A\\a.exe\" -x", {"P", "C:\\Program Files\\A\\a.exe -x", "", "", "", ""}},
    };
    // Each case compares all six fields, so a wrong empty field also fails.
    for (const auto& c : cases)
        EXPECT_EQ(Fields(c.value), c.fields) << c.value;
}

TEST(ScriptField, TrailingCommaAndEnd) {
    char field[kScriptTextSize];
    // A trailing comma returns the position of the terminator, not nullptr. Only the next call
    // reports the end, with an empty field.
    const char* pos = SplitField("a,", field);
    EXPECT_STREQ(field, "a");
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(*pos, 0);
    EXPECT_EQ(SplitField(pos, field), nullptr);
    EXPECT_STREQ(field, "");
}

std::string Block(const char* script) {
    // ReadTextBlock hands back an allocated buffer or null. Null is shown as "<null>" so it fails
    // the comparison visibly, and the buffer is released with MemFree.
    char* text = ReadTextBlock(script);
    std::string result = text ? text : "<null>";
    MemFree(text);
    return result;
}

// A block runs to a "}" line or to the end of the script. Trailing blanks of each line are cut,
// and each kept line ends in CR LF.
TEST(ScriptTextBlock, Collection) {
    struct Case {
        const char* lines;
        const char* text;
    } cases[] = {
        {"{\r\nline one  \r\n}\r\nafter\r\n", "line one\r\n"},
        {"{\r\n{\r\nx\r\n}", "x\r\n"},                 // leading { lines skipped
        {"\r\n{\r\n}", "\r\n{\r\n"},                     // an empty first line keeps { as text
        {"a=b\r\n}", "a=b\r\n"},                         // '=' stays in the text
        {"a\r\nb", "a\r\nb\r\n"},                        // end of script ends the block
        {"{\r\n}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Block(c.lines), c.text) << c.lines;
}

TEST(ScriptTextBlock, IsBoundedAt64KiB) {
    std::string script;
    for (int i = 0; i < 40; ++i)
        script += std::string(3000, 'a' + i % 26) + "\r\n";
    std::string text = Block(script.c_str());
    EXPECT_EQ(text.size(), kTextBlockSize - 1);
}

TEST(ScriptCommands, KeywordsAndPasses) {
    // Keywords match without regard to case but over their whole length, so a trailing blank gives
    // None.
    EXPECT_EQ(FindScriptCommand("pATH"), ScriptCommand::Path);
    EXPECT_EQ(FindScriptCommand("SavePath"), ScriptCommand::SavePath);
    EXPECT_EQ(FindScriptCommand("Path "), ScriptCommand::None);
    EXPECT_EQ(FindScriptCommand(""), ScriptCommand::None);
    struct Case {
        ScriptCommand command;
        std::vector<int> passes;
    } cases[] = {
        {ScriptCommand::Delete, {2}},      {ScriptCommand::Text, {0}},       {ScriptCommand::Title, {0}},
        {ScriptCommand::Path, {0}},        {ScriptCommand::Silent, {0, 1, 2, 3, 4, 5, 6, 7}},
        {ScriptCommand::Overwrite, {0, 1, 2, 3, 4, 5, 6, 7}},
        {ScriptCommand::Setup, {4}},       {ScriptCommand::TempMode, {1, 7}}, {ScriptCommand::License, {3}},
        {ScriptCommand::Presetup, {5}},    {ScriptCommand::ExtSign, {}},     {ScriptCommand::Shortcut, {6}},
        {ScriptCommand::SavePath, {7}},
    };
    for (const auto& c : cases) {
        std::vector<int> acts;
        for (int pass = 0; pass < 8; ++pass)
            if (CommandActsInPass(c.command, pass))
                acts.push_back(pass);
        EXPECT_EQ(acts, c.passes) << static_cast<int>(c.command);
    }
}

// The module makes the licence dialog only for a script with a License line.
TEST(ScriptCommands, LookingForOneCommand) {
    struct Case {
        const char* script;
        bool hasLicense;
    } cases[] = {
        {"License=Terms\r\n{\r\ntext\r\n}\r\n", true},
        {"Path=x\r\nlicense\r\n", true},
        // Lines of a text block are script lines too, as in every pass.
        {"Text\r\n{\r\nLICENSE=inside\r\n}\r\n", true},
        {"Path=x\r\n License=blank first\r\nLicense Terms\r\n", false},
        {"Text=License\r\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptHasCommand(c.script, ScriptCommand::License), c.hasLicense) << c.script;
    // A null script has no command.
    EXPECT_FALSE(ScriptHasCommand(nullptr, ScriptCommand::License));
}

// A relative name is joined to the Program Files folder with one backslash, not doubled when the
// folder already ends in one. A leading ".\" keeps the name relative. Drive and root paths stay as
// given, surrounding quotes are dropped, and a missing Program Files folder leaves the name
// unchanged.
TEST(ScriptPath, Destination) {
    struct Case {
        const char* value;
        const char* programFiles;
        const char* destination;
    } cases[] = {
        {"Tool", "C:\\Program Files", "C:\\Program Files\\Tool"},
        {"Tool", "C:\\Programs\\", "C:\\Programs\\Tool"},
        {"Tool", nullptr, "Tool"},
        {".\\Tool", "C:\\PF", "Tool"},
        {"C:\\Apps", "C:\\PF", "C:\\Apps"},
        {"\\Apps", "C:\\PF", "\\Apps"},
        {"\"C:\\My Apps\"", "C:\\PF", "C:\\My Apps"},
        {"\"My Tool\"", "C:\\PF", "C:\\PF\\My Tool"},
        {"a\"b", nullptr, "a\"b"},  // a quote inside stays
    };
    for (const auto& c : cases) {
        char out[kScriptPathSize];
        ComputeScriptDestination(c.value, c.programFiles, out);
        EXPECT_STREQ(out, c.destination) << c.value;
    }
}

TEST(ScriptPath, SavedValueName) {
    char name[64];
    SavedPathValueName("C:\\Program Files/App", name, sizeof(name));
    // Each ':', '\' and '/' becomes '%': "C:\Program Files/App" turns into "C%%Program Files%App".
    EXPECT_STREQ(name, "C%%Program Files%App");
}

TEST(ScriptTempMode, QuestionAndTitle) {
    struct Case {
        const char* value;
        const char* field1;
        const char* field2;
        const char* question;
        const char* title;
    } cases[] = {
        {"Extract to temp?@My setup", "", "", "Extract to temp?", "My setup"},
        {"Line one\\nLine two\\\\x@T", "", "", "Line one\nLine two\\x", "T"},
        {"Question,Title", "Question", "Title", "Question", "Title"},
        {"Q@T,x", "Q@T", "x", "Q@T", "x"},   // a comma wins over the at sign
        {"Q@", "Q@", "", "Q@", ""},          // nothing after the at sign
    };
    for (const auto& c : cases) {
        char question[kScriptTextSize], title[kScriptTextSize];
        TempModeQuestion(c.value, c.field1, c.field2, question, title);
        EXPECT_STREQ(question, c.question) << c.value;
        EXPECT_STREQ(title, c.title) << c.value;
    }
}

// Records what a pass asks of the window system.
class RecordingHost : public ScriptHost {
public:
    // Each host call is recorded in order as "kind:arguments". ReadProgramFilesDir is not
    // recorded, so only visible effects appear.
    std::vector<std::string> calls;
    // Set to nullptr to make ReadProgramFilesDir fail.
    const char* programFiles = "C:\\Program Files";
    // While nullptr, ReadSavedPath is still recorded but fails.
    const char* saved = nullptr;
    // Returned by AskYesNo, so a test can decline the temp-folder question.
    bool answerYes = true;

    void SetTitle(const char* text) override { calls.push_back(std::string("title:") + text); }
    bool ReadProgramFilesDir(char* out, size_t outSize) override {
        if (!programFiles)
            return false;
        std::strncpy(out, programFiles, outSize);
        return true;
    }
    bool ReadSavedPath(const char* name, char* out, size_t outSize) override {
        calls.push_back(std::string("read-saved:") + name);
        if (!saved)
            return false;
        std::strncpy(out, saved, outSize);
        return true;
    }
    void ShowDestination(const char* destination, const char* scriptPath) override {
        calls.push_back(std::string("destination:") + destination + "|" + scriptPath);
    }
    void ProposeTempFolder() override { calls.push_back("temp-folder"); }
    bool AskYesNo(const char* question, const char* title) override {
        calls.push_back(std::string("ask:") + question + "|" + title);
        return answerYes;
    }
    void EndPassDialog(int result) override { calls.push_back("end:" + std::to_string(result)); }
    void LaunchProgram(const char* command, bool wait) override {
        calls.push_back(std::string(wait ? "presetup:" : "setup:") + command);
    }
    void DeleteFiles(const char* value) override { calls.push_back(std::string("delete:") + value); }
    // All kScriptFieldCount fields are joined with '|', so empty trailing fields still show, as in
    // "shortcut|D|app.exe||||".
    void CreateShortcut(char (*fields)[kScriptTextSize]) override {
        std::string s = "shortcut";
        for (int i = 0; i < kScriptFieldCount; ++i)
            s += std::string("|") + fields[i];
        calls.push_back(s);
    }
};

class ScriptPassTest : public ::testing::Test {
protected:
    // The run's state is reached through Sfx(), Dialogs() and GetRunState, so it outlives a single
    // test. It is reset before and after each one, and a cancelled run cannot leak into the next
    // test.
    void SetUp() override {
        ResetSfxState();
        SetRunState(RunState::Normal);
    }
    void TearDown() override {
        ResetSfxState();
        SetRunState(RunState::Normal);
    }
    // The script is copied with its terminator into a MemAlloc buffer. commentLength counts the
    // characters only.
    void SetScript(const char* script) {
        size_t n = std::strlen(script);
        Sfx().comment = static_cast<char*>(MemAlloc(n + 1));
        std::memcpy(Sfx().comment, script, n + 1);
        Sfx().commentLength = static_cast<int32_t>(n);
    }
    RecordingHost host;
};

TEST_F(ScriptPassTest, NoCommentDoesNothing) {
    RunScriptPass(Sfx(), host, kPassText);
    // With no comment, a pass calls nothing and builds no text.
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Sfx().scriptText, nullptr);
}

TEST_F(ScriptPassTest, CommandsActOnlyInTheirPass) {
    SetScript(
        "Setup=setup.exe /q\r\nPresetup=pre.exe\r\nDelete=old.dll\r\nShortcut=D,app.exe\r\n"
        "Title=My Title\r\nExtSign=x\r\n; remark\r\n<b>html</b>\r\n");
    // Indexed by pass. An empty entry means that pass makes no host call, and remark lines, HTML
    // and ExtSign never make one.
    const char* expected[8] = {"title:My Title", "", "delete:old.dll", "", "setup:setup.exe /q",
                               "presetup:pre.exe", "shortcut|D|app.exe||||", ""};
    for (int pass = 0; pass < 8; ++pass) {
        host.calls.clear();
        RunScriptPass(Sfx(), host, pass);
        if (expected[pass][0]) {
            ASSERT_EQ(host.calls.size(), 1u) << pass;
            EXPECT_EQ(host.calls[0], expected[pass]);
        } else {
            EXPECT_TRUE(host.calls.empty()) << pass;
        }
    }
}

TEST_F(ScriptPassTest, TextPiecesJoinWithBreak) {
    SetScript("Text=a\r\ntext=b\r\nText\r\n{\r\nblock  \r\nTitle=x\r\n}\r\n");
    RunScriptPass(Sfx(), host, kPassText);
    ASSERT_NE(Sfx().scriptText, nullptr);
    // Text pieces are joined with "<br>". The block keeps its CR LF line ends but loses trailing
    // blanks.
    EXPECT_STREQ(Sfx().scriptText, "a<br>b<br>block\r\nTitle=x\r\n");
    // The block's lines are script lines too: Title=x inside it acts.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], "title:x");
}

TEST_F(ScriptPassTest, PathShowsDestination) {
    SetScript("Path=Tool\r\n");
    RunScriptPass(Sfx(), host, kPassText);
    EXPECT_STREQ(Sfx().scriptPath, "C:\\Program Files\\Tool");
    ASSERT_EQ(host.calls.size(), 1u);
    // The host gets both the resolved destination and the path stored in scriptPath.
    EXPECT_EQ(host.calls[0], "destination:C:\\Program Files\\Tool|C:\\Program Files\\Tool");
}

TEST_F(ScriptPassTest, SavedPathReplacesDestinationWherePathStands) {
    // SavePath acts in the early pass, so it counts even after Path.
    SetScript("Path=C:\\App\r\nSavePath\r\n");
    host.saved = "D:\\Chosen";
    RunScriptPass(Sfx(), host, kPassEarly);
    EXPECT_TRUE(Sfx().savePath);
    RunScriptPass(Sfx(), host, kPassText);
    EXPECT_STREQ(Sfx().scriptPath, "C:\\App");
    ASSERT_EQ(host.calls.size(), 2u);
    // The saved value's name is built from the Path value: "C:\App" gives "C%%App".
    EXPECT_EQ(host.calls[0], "read-saved:C%%App");
    EXPECT_EQ(host.calls[1], "destination:D:\\Chosen|C:\\App");
}

TEST_F(ScriptPassTest, SilentRules) {
    struct Case {
        int before;
        const char* script;
        int after;
    } cases[] = {
        {0, "Silent\r\n", 2},    {0, "Silent=12\r\n", 1}, {0, "Silent=0\r\n", 0},
        {2, "Silent=x\r\n", 2},  {3, "Silent=0\r\n", 0},  {1, "Silent=0\r\n", 1},  // -s wins
    };
    for (const auto& c : cases) {
        ResetSfxState();
        SetScript(c.script);
        Sfx().silentMode = c.before;
        RunScriptPass(Sfx(), host, kPassSetup);  // acts in every pass
        EXPECT_EQ(Sfx().silentMode, c.after) << c.before << " " << c.script;
    }
}

TEST_F(ScriptPassTest, OverwriteModes) {
    struct Case {
        const char* script;
        bool overwriteAll, skipAll;
    } cases[] = {
        {"Overwrite\r\n", true, false},    {"Overwrite=0\r\n", false, false},
        {"Overwrite=1\r\n", true, false},  {"Overwrite=2\r\n", false, true},
        {"Overwrite=9\r\n", true, true},   // unchanged from the start values below
    };
    for (const auto& c : cases) {
        ResetSfxState();
        SetScript(c.script);
        Dialogs().overwriteAll = true;
        Dialogs().skipAll = true;
        RunScriptPass(Sfx(), host, kPassEarly);
        EXPECT_EQ(Dialogs().overwriteAll, c.overwriteAll) << c.script;
        EXPECT_EQ(Dialogs().skipAll, c.skipAll) << c.script;
    }
}

TEST_F(ScriptPassTest, LicenseTitleAndText) {
    // The title comes from the License line that has a value. Each License block replaces the
    // text, so only the last block is kept.
    SetScript("License=Terms\r\n{\r\nfirst\r\n}\r\nLicense\r\n{\r\nsecond\r\n}\r\n");
    RunScriptPass(Sfx(), host, kPassLicense);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], "title:Terms");
    ASSERT_NE(Sfx().licenseText, nullptr);
    EXPECT_STREQ(Sfx().licenseText, "second\r\n");
}

TEST_F(ScriptPassTest, EmptyLicenseBlockStillGivesText) {
    // An empty block still gives an empty, non-null text.
    SetScript("License\r\n{\r\n}\r\n");
    RunScriptPass(Sfx(), host, kPassLicense);
    ASSERT_NE(Sfx().licenseText, nullptr);
    EXPECT_STREQ(Sfx().licenseText, "");
}

TEST_F(ScriptPassTest, TempModeFlagsEarlyAndQuestionLater) {
    SetScript("TempMode=Extract to a temporary folder?@Setup\r\n");
    // The early pass only records TempMode and sets silent mode 2; it asks nothing yet.
    RunScriptPass(Sfx(), host, kPassEarly);
    EXPECT_TRUE(Sfx().tempMode);
    EXPECT_EQ(Sfx().silentMode, 2);
    EXPECT_TRUE(host.calls.empty());

    host.answerYes = false;
    RunScriptPass(Sfx(), host, kPassTempFolder);
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0], "temp-folder");
    EXPECT_EQ(host.calls[1], "ask:Extract to a temporary folder?|Setup");
    // Declining ends the pass dialog with 1, marks the temp mode declined and cancels the run.
    EXPECT_EQ(host.calls[2], "end:1");
    EXPECT_TRUE(Sfx().tempDeclined);
    EXPECT_EQ(GetRunState(), RunState::Cancelled);
}

// An unattended run has nobody to ask: silent mode 1 from the switch or from
// the script's own Silent=1 line.
TEST_F(ScriptPassTest, TempModeQuestionNotAskedInAnUnattendedRun) {
    struct Case {
        const char* script;
        bool fromCommandLine;
    } cases[] = {
        {"TempMode=Sure?@Setup\r\n", true},
        {"Silent=1\r\nTempMode=Sure?@Setup\r\n", false},
    };
    for (const auto& c : cases) {
        ResetSfxState();
        SetScript(c.script);
        host.calls.clear();
        // The first case sets mode 1 as the switch does; the second relies on the script's
        // Silent=1 during the early pass.
        Sfx().silentMode = c.fromCommandLine ? 1 : 0;
        Sfx().silentFromCommandLine = c.fromCommandLine;
        host.answerYes = false;
        RunScriptPass(Sfx(), host, kPassEarly);
        RunScriptPass(Sfx(), host, kPassTempFolder);
        ASSERT_EQ(host.calls.size(), 1u) << c.script;
        EXPECT_EQ(host.calls[0], "temp-folder");
        EXPECT_FALSE(Sfx().tempDeclined);
        EXPECT_EQ(GetRunState(), RunState::Normal);
    }
}

TEST(CommandLine, TailAndSilentSwitch) {
    struct Case {
        const char* commandLine;
        const char* tail;
        bool silent;
    } cases[] = {
        {"setup.exe -s", " -s", true},
        {"setup.exe /S", " /S", true},
        {"\"C:\\My Setup\\setup.exe\" /s /q", " /s /q", true},
        {"setup.exe -sx", " -sx", false},        // another letter follows
        {"setup.exe a-s", " a-s", false},        // minus after a letter
        {"setup.exe \"/s\"", " \"/s\"", false},  // inside quotes
        {"setup.exe x/s", " x/s", true},          // a slash counts anywhere
        {"setup.exe/s", "/s", true},              // the tail starts at the slash
        {"\"prog\"   ", "", false},               // only blanks: no tail
        {"\"prog", "", false},                    // no closing quote
        {"setup.exe", "", false},
        {"setup.exe -q -s", " -q -s", true},
    };
    // The tail is the text after the program name, quoted or not, blank included. The silent
    // switch counts only as a whole word: after a slash anywhere, or after a minus that starts a
    // word, and never inside quotes.
    for (const auto& c : cases) {
        char tail[1024];
        int32_t silent = 0;
        bool fromCommandLine = false;
        ParseCommandLine(c.commandLine, tail, sizeof(tail), &silent, &fromCommandLine);
        EXPECT_STREQ(tail, c.tail) << c.commandLine;
        EXPECT_EQ(silent == 1, c.silent) << c.commandLine;
        EXPECT_EQ(fromCommandLine, c.silent) << c.commandLine;
    }
}

TEST(CommandLine, LongTailIsCut) {
    std::string line = "setup.exe " + std::string(5000, 'a');
    char tail[1024];
    int32_t silent = 0;
    bool fromCommandLine = false;
    ParseCommandLine(line.c_str(), tail, sizeof(tail), &silent, &fromCommandLine);
    // The tail is cut to the buffer size minus one.
    EXPECT_EQ(std::strlen(tail), 1023u);
}

TEST(RunOutcome, StoppedRunEndsAsUserBreak) {
    struct Case {
        int32_t code;
        bool stopped;
        int32_t expected;
    } cases[] = {
        {0, false, 0},   {1, false, 1},   {3, false, 3},   {255, false, 255},
        {0, true, 255},  {1, true, 255},  // nothing handled before the stop
        {3, true, 3},    {9, true, 9},    {2, true, 2},    {255, true, 255},
    };
    // Without a stop the code is kept. With a stop, 0 and 1 become 255 and every other listed code
    // is kept.
    for (const Case& c : cases)
        EXPECT_EQ(FinalExitCode(c.code, c.stopped), c.expected) << c.code << " " << c.stopped;
}

TEST(RunOutcome, MessageByExitCode) {
    EXPECT_EQ(OutcomeMessageId(9), 131);
    EXPECT_EQ(OutcomeMessageId(3), 132);
    EXPECT_EQ(OutcomeMessageId(0), 127);
    EXPECT_EQ(OutcomeMessageId(5), 127);
    // A rejected password is no damage of the installation files.
    EXPECT_EQ(OutcomeMessageId(3, true), 137);
    EXPECT_EQ(OutcomeMessageId(9, true), 131);
}

}  // namespace
