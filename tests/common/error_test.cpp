// The error reporter: exit-code merging, error lines and the fatal exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/memory.h"
#include "common/run_state.h"
#include "platform/file.h"
#include "platform/system.h"
#include "support/support.h"

namespace {

// These hold the text of each line that reaches CaptureLine. nullLines counts the calls made with
// null text.
std::vector<std::string> lines;
int nullLines = 0;

// Null text is counted apart from real lines, so a test can tell a report with no text from no
// report at all.
void CaptureLine(const char* text) {
    if (text == nullptr)
        nullLines++;
    else
        lines.push_back(text);
}

// Every test starts from a clean reporter with the capturing sink.
class ErrorReporter : public ::testing::Test {
protected:
    // The error state and run state are reset before the sink is swapped. The old sink is kept so
    // TearDown can put it back.
    void SetUp() override {
        ResetErrorState();
        SetRunState(RunState::Normal);
        lines.clear();
        nullLines = 0;
        previousSink = SetErrorLineSink(CaptureLine);
    }
    void TearDown() override {
        SetErrorLineSink(previousSink);
        SetRunState(RunState::Normal);
        ResetErrorState();
    }
    ErrorLineSink previousSink = nullptr;
};

struct MergeCase {
    std::vector<int32_t> codes;  // merged in this order from (0, 0)
    int32_t expected;
};

class MergeExitCodeRules : public ::testing::TestWithParam<MergeCase> {};

// Every merge adds one to errorCount, even a merge of 0: {0, 0, 0} expects a count of 3 and a code
// of 0.
TEST_P(MergeExitCodeRules, FinalCodeAndCount) {
    ResetErrorState();
    for (int32_t c : GetParam().codes) MergeExitCode(c);
    EXPECT_EQ(Errors().exitCode, GetParam().expected);
    EXPECT_EQ(Errors().errorCount, static_cast<int32_t>(GetParam().codes.size()));
    ResetErrorState();
}

// To trace {1, 3, 1, 2, 255}: 1 goes over 0, 3 replaces it, and neither 1, 2 nor 255 can go over
// 3, so the result is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeExitCodeRules,
    ::testing::Values(
        // 1 and 255 only over 0.
        MergeCase{{1}, 1}, MergeCase{{255}, 255}, MergeCase{{1, 255}, 1}, MergeCase{{255, 1}, 255},
        MergeCase{{3, 1}, 3}, MergeCase{{5, 255}, 5}, MergeCase{{2, 1}, 2},
        // 2 only over 0 and 1.
        MergeCase{{2}, 2}, MergeCase{{1, 2}, 2}, MergeCase{{255, 2}, 255}, MergeCase{{3, 2}, 3},
        MergeCase{{9, 2}, 9},
        // Every other code replaces whatever is there.
        MergeCase{{3, 5}, 5}, MergeCase{{5, 3}, 3}, MergeCase{{255, 8}, 8}, MergeCase{{2, 9}, 9},
        MergeCase{{9, 6}, 6}, MergeCase{{3, 0}, 0}, MergeCase{{1, 3, 1, 2, 255}, 3},
        MergeCase{{0, 0, 0}, 0}));

TEST_F(ErrorReporter, ResetClearsCodeAndCount) {
    MergeExitCode(3);
    MergeExitCode(1);
    ResetErrorState();
    EXPECT_EQ(Errors().exitCode, 0);
    EXPECT_EQ(Errors().errorCount, 0);
}

TEST_F(ErrorReporter, ReportErrorWritesFormattedLine) {
    ReportError("ctx", "Cannot open %s (%d)", "a.txt", 42);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Cannot open a.txt (42)");
    // Reporting is not merging: the exit code is the caller's business.
    EXPECT_EQ(Errors().exitCode, 0);
    EXPECT_EQ(Errors().errorCount, 0);
}

// An empty format produces no line even when the run is Normal.
TEST_F(ErrorReporter, NoLineUnlessRunIsNormal) {
    struct Case {
        RunState state;
        const char* format;
        size_t expectedLines;
    };
    const Case cases[] = {
        {RunState::Normal, "text", 1},   {RunState::Cancelled, "text", 0}, {RunState::Closing, "text", 0},
        {RunState::Normal, "", 0},       {RunState::Cancelled, "", 0},
    };
    for (const Case& c : cases) {
        lines.clear();
        SetRunState(c.state);
        ReportError(nullptr, c.format);
        EXPECT_EQ(lines.size(), c.expectedLines) << "state " << static_cast<int>(c.state) << " format '"
                                                 << c.format << "'";
    }
}

// In the Normal state a null format still reaches the sink once, as null. Once the run is
// cancelled, the sink is not called at all.
TEST_F(ErrorReporter, NullFormatCountsALineWithoutText) {
    ReportError(nullptr, nullptr);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(nullLines, 1);
    SetRunState(RunState::Cancelled);
    ReportError(nullptr, nullptr);
    EXPECT_EQ(nullLines, 1);
}

// The line is cut to 4095 characters, so the trailing '!' never appears.
TEST_F(ErrorReporter, LongTextIsCutToTheBuffer) {
    std::string longName(6000, 'x');
    ReportError(nullptr, "%s!", longName.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 4095u);
    EXPECT_EQ(lines[0], std::string(4095, 'x'));
}

void SinkThatClobbersLastError(const char*) { SetLastSystemError(7); }

// The sink sets the last error to 7, and the reporter puts back the 1234 it found before
// reporting.
TEST_F(ErrorReporter, LastErrorIsRestoredWhenItWasSet) {
    SetErrorLineSink(SinkThatClobbersLastError);
    SetLastSystemError(1234);
    ReportError(nullptr, "x");
    EXPECT_EQ(LastSystemError(), 1234u);
    // A zero value is not put back: whatever the report left stays.
    SetLastSystemError(0);
    ReportError(nullptr, "x");
    EXPECT_EQ(LastSystemError(), 7u);
}

int32_t hookCode = -1;
int hookCalls = 0;

// Throwing lets FatalExit return control to the test while still honouring [[noreturn]].
[[noreturn]] void RecordingHook(int32_t code) {
    hookCode = code;
    hookCalls++;
    throw FatalExitSignal{code};
}

TEST_F(ErrorReporter, FatalExitGoesThroughTheHookWithTheMergedCode) {
    FatalExitHook previous = SetFatalExitHook(RecordingHook);
    struct Case {
        int32_t before;  // exit code already built (-1: none merged)
        int32_t code;
        int32_t expected;
    };
    // before = -1 means nothing was merged. {3, 2, 3} keeps 3 because 2 cannot go over 3, and {5,
    // 255, 5} keeps 5 for the same reason.
    const Case cases[] = {{-1, 2, 2}, {3, 2, 3}, {1, 2, 2}, {3, 8, 8}, {-1, 255, 255}, {5, 255, 5}};
    for (const Case& c : cases) {
        ResetErrorState();
        if (c.before >= 0) MergeExitCode(c.before);
        hookCalls = 0;
        int32_t caught = -1;
        try {
            FatalExit(c.code);
        } catch (const FatalExitSignal& s) {
            caught = s.code;
        }
        EXPECT_EQ(hookCalls, 1);
        EXPECT_EQ(hookCode, c.expected) << "before " << c.before << " code " << c.code;
        EXPECT_EQ(caught, c.expected);
        EXPECT_EQ(Errors().exitCode, c.expected);
    }
    SetFatalExitHook(previous);
}

// The default hook is DefaultFatalExit, and each call returns whatever hook was installed before
// it.
TEST_F(ErrorReporter, SetFatalExitHookReturnsThePreviousOne) {
    FatalExitHook original = SetFatalExitHook(RecordingHook);
    EXPECT_EQ(original, &DefaultFatalExit);
    EXPECT_EQ(SetFatalExitHook(nullptr), &RecordingHook);
    EXPECT_EQ(SetFatalExitHook(original), &DefaultFatalExit);
}

// The fatal exit closes both handles, deletes only the file opened by CreateForWrite, and leaves
// the existing file in place.
TEST_F(ErrorReporter, ThrowingHookClosesAndDeletesFilesBeingCreated) {
    ScratchDir dir;
    std::string created = dir.Join("partial.bin");
    std::string opened = dir.Join("kept.bin");
    ASSERT_TRUE(WriteWholeFile(opened, {1, 2, 3}));
    FileHandle out, in;
    ASSERT_TRUE(out.CreateForWrite(created.c_str(), nullptr));
    out.Write("abc", 3);
    ASSERT_TRUE(in.OpenExisting(opened.c_str(), nullptr));
    {
        ScopedThrowingFatalExit throwing;
        EXPECT_THROW(FatalExit(kExitWrite), FatalExitSignal);
    }
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(in.IsOpen());
    EXPECT_FALSE(FileExists(created));
    EXPECT_TRUE(FileExists(opened));
}

// 8 replaces the 3 merged first, and the memory error writes exactly one line.
TEST_F(ErrorReporter, MemoryErrorWritesItsLineAndEndsWithEight) {
    ScopedThrowingFatalExit throwing;
    MergeExitCode(3);
    int32_t code = -1;
    try {
        ReportMemoryError();
    } catch (const FatalExitSignal& s) {
        code = s.code;
    }
    EXPECT_EQ(code, 8);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Not enough memory");
}

// The default ending really ends the process with the merged code, after
// deleting the file that was being created. Run in a child process.
[[noreturn]] void CreateThenDieDefault(const std::string& path) {
    // With no hook, the default ending is used. The child merges 3, and the 2 passed to FatalExit
    // cannot replace it, so the child exits with 3.
    SetFatalExitHook(nullptr);
    ResetErrorState();
    MergeExitCode(kExitCrc);
    static FileHandle out;  // never destroyed: only the fatal exit can delete it
    // If the file cannot be created, the child exits with 100, which shows up in the parent as a
    // wrong exit code.
    if (!out.CreateForWrite(path.c_str(), nullptr)) EndProcess(100);
    out.Write("data", 4);
    FatalExit(kExitFatal);  // 2 does not replace 3
}

void ReturningHook(int32_t) {}

// The hook returns instead of ending the process, so the default ending runs with the code merged
// from kExitCreate; the test expects 9.
[[noreturn]] void DieThroughReturningHook() {
    SetFatalExitHook(ReturningHook);
    ResetErrorState();
    FatalExit(kExitCreate);
}

void DialogWait() {
    // The dialog wait runs after the files are gone; a nested fatal exit here
    // must end the process at once with the code merged so far.
    FatalExit(kExitOpen);
}

// kExitMemory merges 8 first. The nested FatalExit inside the dialog wait then merges kExitOpen,
// and the process exits with 6.
[[noreturn]] void DieInsideDialogWait() {
    SetFatalExitHook(nullptr);
    SetDialogWaitHook(DialogWait);
    ResetErrorState();
    FatalExit(kExitMemory);
}

using ErrorReporterDeathTest = ErrorReporter;

TEST_F(ErrorReporterDeathTest, DefaultEndingExitsWithMergedCodeAndDeletesPartialFile) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ScratchDir dir;
    std::string path = dir.Join("unfinished.bin");
    EXPECT_EXIT(CreateThenDieDefault(path), ::testing::ExitedWithCode(3), "");
    // The partial file was deleted by the child's fatal exit, and the parent checks this after the
    // child has ended.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(ErrorReporterDeathTest, HookThatReturnsFallsBackToTheDefaultEnding) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(DieThroughReturningHook(), ::testing::ExitedWithCode(9), "");
}

TEST_F(ErrorReporterDeathTest, NestedFatalExitEndsAtOnce) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // 8, then 6 replaces it inside the dialog wait.
    EXPECT_EXIT(DieInsideDialogWait(), ::testing::ExitedWithCode(6), "");
}

}  // namespace
