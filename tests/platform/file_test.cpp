// FileHandle: the file object, its error policy and the open-file table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/run_state.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform_util.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Walks one created file through its life: two writes, a table of seeks, reads at and past the
// end, and two closes.
TEST(FileHandleTest, CreateWriteReadSeekClose) {
    ScratchDir dir;
    std::string name = EngineName(dir, "data.bin");
    std::vector<uint8_t> data = Pattern(1000);
    FileHandle f;
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.CreatedHere());
    EXPECT_STREQ(f.NarrowName(), name.c_str());
    // A file opened by a narrow name only keeps an empty wide name.
    EXPECT_EQ(f.WideName()[0], 0);
    f.Write(data.data(), 600);
    f.Write(data.data() + 600, 400);
    // The two writes of 600 and 400 bytes leave the position at their sum, 1000.
    EXPECT_EQ(f.Position(), 1000);
    EXPECT_EQ(f.Length(), 1000);
    EXPECT_EQ(f.Position(), 1000);  // Length keeps the position

    struct SeekCase {
        int64_t offset;
        int method;
        int64_t from;      // position before
        int64_t expected;  // position after
    };
    // Each case first moves to from and then seeks. For example, {-10, kSeekEnd, 0, 990} gives
    // 1000 - 10 = 990 whatever the start was. {1500, kSeekBegin, 0, 1500} shows that a seek past
    // the end succeeds and sets the position without error.
    const SeekCase seeks[] = {
        {10, kSeekBegin, 0, 10},   {-10, kSeekEnd, 0, 990},    {-10, kSeekCurrent, 50, 40},
        {5, kSeekCurrent, 50, 55}, {0, kSeekEnd, 3, 1000},     {1500, kSeekBegin, 0, 1500},
    };
    for (const SeekCase& s : seeks) {
        // Moving to the starting position first keeps each kSeekCurrent case independent of the
        // previous one: -10 from 50 gives 40 and +5 from 50 gives 55.
        ASSERT_TRUE(f.TrySeek(s.from, kSeekBegin));
        ASSERT_TRUE(f.TrySeek(s.offset, s.method)) << s.offset << "/" << s.method;
        EXPECT_EQ(f.Position(), s.expected) << s.offset << "/" << s.method;
    }
    f.SeekTo(100);
    uint8_t buf[2000];
    EXPECT_EQ(f.Read(buf, 5), 5);
    // Bytes 100 to 104 of the file must match the same slice of the pattern.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>(data.begin() + 100, data.begin() + 105));
    // Three bytes before the end is offset 997. A 2000-byte read therefore returns only bytes 997,
    // 998 and 999, and the last of them lands in buf[2].
    f.SeekTo(-3, kSeekEnd);
    EXPECT_EQ(f.Read(buf, sizeof(buf)), 3);  // a short count at the end
    EXPECT_EQ(buf[2], data[999]);
    // At the end of the file a read returns 0, and ReadByte also gives 0 instead of ending the
    // run.
    EXPECT_EQ(f.Read(buf, 10), 0);
    EXPECT_EQ(f.ReadByte(), 0);
    f.SeekTo(999);
    EXPECT_EQ(f.ReadByte(), data[999]);

    // The count is compared with its value before the close, so the test does not depend on closes
    // counted earlier.
    uint32_t closes = f.CloseCount();
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.CloseCount(), closes + 1);
    EXPECT_TRUE(f.Close());  // closing a closed object is fine and still counts
    EXPECT_EQ(f.CloseCount(), closes + 2);
    EXPECT_STREQ(f.NarrowName(), name.c_str());  // names stay for messages
    // After the close the file on disk holds exactly the 1000 written bytes.
    EXPECT_EQ(ReadWholeFile(HostName(name)), data);
    EXPECT_TRUE(f.TrySeek(5, kSeekBegin));  // nothing open: nothing to do
    // With nothing open, Position reports -1 instead of a file offset.
    EXPECT_EQ(f.Position(), -1);
}

// ReserveLength sets the length ahead without moving the position, and CutAtPosition truncates the
// file at the current position.
TEST(FileHandleTest, ReserveLengthAndCut) {
    ScratchDir dir;
    std::string name = EngineName(dir, "sized.bin");
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    f.Write("abcdef", 6);
    // Reserving 5000 bytes grows the length from 6 to 5000 while the position stays at 0. The
    // following read therefore starts at the first written byte, 'a'.
    f.ReserveLength(5000);
    EXPECT_EQ(f.Length(), 5000);
    EXPECT_EQ(f.Position(), 0);
    uint8_t b[3];
    EXPECT_EQ(f.Read(b, 3), 3);
    EXPECT_EQ(b[0], 'a');
    f.SeekTo(100);
    // Cutting at position 100 drops everything past it: the length falls from 5000 to 100, and the
    // file on disk matches after the close.
    EXPECT_TRUE(f.CutAtPosition());
    EXPECT_EQ(f.Length(), 100);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(ReadWholeFile(HostName(name)).size(), 100u);
}

#ifndef _WIN32
// Where the length is not set ahead, an expected length reserves space
// without changing the length; a file that ends up shorter keeps no more
// space allocated than its bytes, whether its writing ends with its times
// being set (which must stay as set) or only with the close.
TEST(FileHandleTest, ExpectedLengthLeavesOnlyWhatWasWritten) {
    ScratchDir dir;
    const std::vector<uint8_t> data = Pattern(300000);
    // The first pass ends with the close only; the second sets the modification time just before
    // the close, so both endings are checked.
    for (bool setTimes : {false, true}) {
        SCOPED_TRACE(setTimes ? "times set" : "closed only");
        std::string name = EngineName(dir, setTimes ? "timed.bin" : "closed.bin");
        FileHandle f;
        ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
        // 8 << 20 is 8 MiB, far beyond the 300000 bytes written. The length still reads 0 because
        // only space is reserved.
        f.ExpectLength(8 << 20);
        EXPECT_EQ(f.Length(), 0);
        f.Write(data.data(), uint32_t(data.size()));
        EXPECT_EQ(f.Length(), int64_t(data.size()));
        TimeValue modified = {};
        modified.year = 2021, modified.month = 5, modified.day = 17, modified.hour = 8;
        if (setTimes) {
            EXPECT_TRUE(f.SetTimes(&modified, nullptr, nullptr));
        }
        EXPECT_TRUE(f.Close());
        EXPECT_EQ(ReadWholeFile(HostName(name)), data);
        struct stat st;
        ASSERT_EQ(stat(HostName(name).c_str(), &st), 0);
        // st_blocks counts 512-byte units. Allowing at most 64 KiB above the data size shows that
        // the unused part of the 8 MiB reservation was released.
        EXPECT_LE(int64_t(st.st_blocks) * 512, int64_t(data.size()) + 65536);
        FindData found;
        ASSERT_TRUE(FindSingle(name.c_str(), nullptr, found));
        if (setTimes) {
            // The year set before the close must survive the close itself.
            EXPECT_EQ(found.modified.year, 2021);
        }
    }
}
#endif

// Creating over an existing 50-byte file truncates it to length 0 instead of writing over its
// start.
TEST(FileHandleTest, CreateEmptiesAnExistingFile) {
    ScratchDir dir;
    std::string name = EngineName(dir, "old.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), Pattern(50)));
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    EXPECT_EQ(f.Length(), 0);
    f.Close();
}

// Only a file the object created and never closed is removed when the object is destroyed. An
// opened file, or a created one that was closed, stays on disk.
TEST(FileHandleTest, DestructionDeletesOnlyUnclosedCreatedFiles) {
    ScratchDir dir;
    struct Case {
        const char* file;
        bool create;     // CreateForWrite (else OpenExisting of an existing file)
        bool closeFirst; // Close before the object ends
        bool survives;
    };
    const Case cases[] = {
        {"created-open.bin", true, false, false},
        {"created-closed.bin", true, true, true},
        {"opened-open.bin", false, false, true},
        {"opened-closed.bin", false, true, true},
    };
    // Each case uses its own file, so one case's deletion cannot affect another.
    for (const Case& c : cases) {
        std::string name = EngineName(dir, c.file);
        if (!c.create) {
            ASSERT_TRUE(WriteWholeFile(HostName(name), {1, 2, 3}));
        }
        {
            // Scoped to the inner block, so the object's destructor runs before Exists is checked.
            FileHandle f;
            if (c.create) {
                ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
                f.Write("xyz", 3);
            } else {
                ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));
            }
            if (c.closeFirst) {
                ASSERT_TRUE(f.Close());
            }
        }
        EXPECT_EQ(Exists(name), c.survives) << c.file;
    }
}

// A failing OpenExisting on another name leaves the object on its former file, with the same
// handle, the same name and readable contents.
TEST(FileHandleTest, FailedOpenKeepsTheFormerFile) {
    ScratchDir dir;
    std::string name = EngineName(dir, "kept.bin");
    std::string missing = EngineName(dir, "missing.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), Pattern(10)));
    FileHandle f;
    // Creating first sets CreatedHere, which lets the later check show that OpenExisting clears
    // it.
    ASSERT_TRUE(f.CreateForWrite(EngineName(dir, "first.bin").c_str(), nullptr));
    ASSERT_TRUE(f.Close());
    ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));
    EXPECT_FALSE(f.CreatedHere());  // opening clears it
    // The handle is saved so the failed open can be shown not to replace it.
    OsHandle h = f.Handle();
    EXPECT_FALSE(f.OpenExisting(missing.c_str(), nullptr));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Handle(), h);
    EXPECT_STREQ(f.NarrowName(), name.c_str());
    EXPECT_EQ(f.ReadByte(), Pattern(10)[0]);
    f.Close();
}

// Creates, reads, finds and deletes a file known only by a wide name, one of whose characters code
// page 1252 cannot represent.
TEST(FileHandleTest, WideOnlyNames) {
    // The expected narrow name depends on the ANSI code page, so the test runs only where that is
    // 1252.
    if (AnsiCodePage() != 1252) GTEST_SKIP() << "expects code page 1252";
    ScratchDir dir;
    std::u16string wide = Widen(dir.Path()) + u"\\\u0416\u00E9.txt";
    std::string narrow = dir.Path() + "\\?\xE9.txt";
    {
        FileHandle f;
        ASSERT_TRUE(f.CreateForWrite(nullptr, WPtr(wide)));
        EXPECT_STREQ(f.NarrowName(), narrow.c_str());  // the ANSI form of the wide name
        EXPECT_EQ(FromW(f.WideName()), wide);
        f.Write("wide", 4);
        ASSERT_TRUE(f.Close());
    }
    EXPECT_TRUE(FileExists(nullptr, WPtr(wide)));
    FileHandle g;
    ASSERT_TRUE(g.OpenExisting(nullptr, WPtr(wide)));
    // The buffer is zero-filled and 4 of its 8 bytes are read, so it stays NUL-terminated for the
    // string comparison.
    char buf[8] = {};
    EXPECT_EQ(g.Read(buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "wide");
    g.Close();
    // A wide name wins over the narrow one.
    FileHandle h;
    // The narrow name names no file, so success shows that the wide name is the one opened.
    ASSERT_TRUE(h.OpenExisting("no-such-file", WPtr(wide)));
    h.Close();
    EXPECT_TRUE(DeleteByName(nullptr, WPtr(wide)));
    EXPECT_FALSE(FileExists(nullptr, WPtr(wide)));
}

std::vector<std::string> lines;
// Records each error line written through the sink; a null text is stored as "(null)" so it can
// still be compared.
void Capture(const char* text) { lines.push_back(text ? text : "(null)"); }

// Each test starts with an empty line list, a reset error state and a normal run state, with error
// lines captured. Afterwards the previous sink and the default write-retry prompt are restored.
class FilePolicy : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        ResetErrorState();
        SetRunState(RunState::Normal);
        // The former sink is kept so TearDown can put it back.
        previousSink = SetErrorLineSink(Capture);
    }
    void TearDown() override {
        SetErrorLineSink(previousSink);
        // Clears any prompt a test installed, so later tests see the default again.
        SetWriteRetryPrompt(nullptr);
        ResetErrorState();
    }
    // Runs fn; the fatal exit code, or -1 when the run did not end.
    template <typename F>
    int32_t Fatal(F fn) {
        // While this guard lives, a fatal exit throws FatalExitSignal instead of ending the
        // process, so the code it carries can be returned.
        ScopedThrowingFatalExit throwing;
        try {
            fn();
        } catch (const FatalExitSignal& s) {
            return s.code;
        }
        return -1;
    }
    ErrorLineSink previousSink = nullptr;
    ScratchDir dir;
};

// A failed open writes one line and leaves the exit code at 0, while a failed create writes one
// line and sets kExitCreate.
TEST_F(FilePolicy, ReportingOpenAndCreate) {
    std::string missing = EngineName(dir, "missing.bin");
    // None of the folders in this chain exist, so the create cannot succeed.
    std::string badFolder = EngineName(dir, "no\\such\\folder\\f.bin");
    FileHandle f;
    EXPECT_FALSE(f.OpenExistingOrReport(missing.c_str(), nullptr));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Cannot open " + missing);
    EXPECT_EQ(Errors().exitCode, 0);  // unchanged

    EXPECT_FALSE(f.CreateForWriteOrReport(badFolder.c_str(), nullptr));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Cannot create " + badFolder);
    EXPECT_EQ(Errors().exitCode, kExitCreate);
    // A failed create still marks the object and stores the name.
    EXPECT_TRUE(f.CreatedHere());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_STREQ(f.NarrowName(), badFolder.c_str());
}

// Reading through an object that is not open ends the run with kExitFatal after one line beginning
// "Read error in the file". ReadOnce returns -1 instead of ending the run.
TEST_F(FilePolicy, ReadErrorEndsTheRunWithTwo) {
    FileHandle f;
    uint8_t b[4];
    EXPECT_EQ(Fatal([&] { f.Read(b, sizeof(b)); }), kExitFatal);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 returns 0 only when the line begins with this text.
    EXPECT_EQ(lines[0].rfind("Read error in the file", 0), 0u) << lines[0];
    EXPECT_EQ(f.ReadOnce(b, sizeof(b)), -1);  // the quiet form
}

// A negative absolute seek makes TrySeek return false quietly, while SeekTo ends the run with
// kExitFatal and writes no line.
TEST_F(FilePolicy, PositioningErrorEndsTheRunWithoutText) {
    std::string name = EngineName(dir, "seek.bin");
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    // The failed TrySeek leaves the file open and present, so it is the fatal SeekTo that closes
    // and deletes it.
    EXPECT_FALSE(f.TrySeek(-5, kSeekBegin));
    EXPECT_EQ(Fatal([&] { f.SeekTo(-5, kSeekBegin); }), kExitFatal);
    EXPECT_TRUE(lines.empty());
    // The fatal exit closed and deleted the file being created.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(Exists(name));
}

// State shared with CountingPrompt; each case of the write test resets it.
int prompts = 0;
int retriesAllowed = 0;
std::string promptedName;
// Answers the write-retry question by counting the ask, recording the file name, and answering
// Retry while retries remain, then Cancel. With 2 allowed it returns true, true, false: three
// asks.
bool CountingPrompt(const char* name) {
    prompts++;
    promptedName = name;
    // The post-decrement compares the old value, so with 0 allowed the first ask already answers
    // false.
    return retriesAllowed-- > 0;
}

// Every write to a file opened read-only fails. The cases check how often the prompt is asked
// before the run ends with kExitWrite.
TEST_F(FilePolicy, WriteErrorAsksThenEndsWithFive) {
    std::string name = EngineName(dir, "readonly-open.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), Pattern(4)));
    struct Case {
        bool prompt;      // install the counting prompt (else the default: Cancel)
        int retries;      // Retry answers before Cancel
        int expectedAsks;
    };
    // With no prompt installed nothing is asked and the default cancels. With 0 retries the prompt
    // is asked once. With 2 retries it is asked three times, and the third answer cancels.
    const Case cases[] = {{false, 0, 0}, {true, 0, 1}, {true, 2, 3}};
    for (const Case& c : cases) {
        lines.clear();
        ResetErrorState();
        prompts = 0;
        retriesAllowed = c.retries;
        SetWriteRetryPrompt(c.prompt ? CountingPrompt : nullptr);
        FileHandle f;
        // Opened without update access, so every attempt to write fails.
        ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));  // read access only
        EXPECT_EQ(Fatal([&] { f.Write("abc", 3); }), kExitWrite);
        EXPECT_EQ(prompts, c.expectedAsks);
        if (c.prompt) {
            EXPECT_EQ(promptedName, name);
        }
        ASSERT_EQ(lines.size(), 1u);
        // Exactly one error line is written, however many retries came before it.
        EXPECT_EQ(lines[0], "Write error in the file " + name + ". Probably the disk is full");
        EXPECT_TRUE(Exists(name));  // opened, not created: kept
    }
}

#ifndef _WIN32
// A write that stops part-way (here: at a file-size limit) and is retried
// writes the whole buffer again from where it began: nothing is repeated.
rlimit savedLimit;
// Counts asks. The prompt lifts the file-size limit before answering Retry, so the retried write
// can finish.
int partialPrompts = 0;
bool LiftLimitAndRetry(const char*) {
    partialPrompts++;
    // Restores the saved limit so the retry is no longer cut short.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    return true;
}

// Writes 20 bytes, lowers the file-size limit to 30 so a 100-byte write stops after 10, and checks
// that the retry writes all 100 from position 20. The result is 120 bytes with nothing repeated.
TEST_F(FilePolicy, RetryAfterAPartialWriteRewritesFromTheStart) {
    std::string name = EngineName(dir, "partial.bin");
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    std::vector<uint8_t> head = Pattern(20), body(100);
    // Body bytes run from 200 down to 101, unlike the head pattern, so any shifted or duplicated
    // byte shows up in the final comparison.
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<uint8_t>(200 - i);
    f.Write(head.data(), static_cast<uint32_t>(head.size()));
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    // With SIGXFSZ ignored, going over the limit makes the write return short or fail instead of
    // killing the process.
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = savedLimit;
    small.rlim_cur = 30;  // room for 10 bytes of the body
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    partialPrompts = 0;
    SetWriteRetryPrompt(LiftLimitAndRetry);
    int32_t fatal = Fatal([&] { f.Write(body.data(), static_cast<uint32_t>(body.size())); });
    // The limit and handler are restored before any check, so a failed expectation cannot leave
    // them changed.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    signal(SIGXFSZ, previousHandler);
    // -1 means no fatal exit happened: the single retry completed the write.
    EXPECT_EQ(fatal, -1);
    EXPECT_EQ(partialPrompts, 1);
    EXPECT_EQ(f.Position(), 120);
    ASSERT_TRUE(f.Close());
    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(ReadWholeFile(HostName(name)), expected);
    EXPECT_TRUE(lines.empty());
}
#endif

// A zero-length write has nothing to do, so even a closed object reports no error and does not end
// the run.
TEST_F(FilePolicy, WriteOfNothingDoesNothing) {
    FileHandle f;  // not even open
    EXPECT_EQ(Fatal([&] { f.Write(nullptr, 0); }), -1);
    EXPECT_TRUE(lines.empty());
}

// CloseAllOpenFiles closes every file still held in the open-file table and deletes the ones the
// objects created. Objects already closed are left alone.
TEST_F(FilePolicy, CloseAllOpenFilesClosesAndDeletes) {
    struct Case {
        const char* file;
        bool create;
        bool closedBefore;
        bool survives;
    };
    // Only c1 and c2, created and still open, are expected to disappear; c3 was closed first and
    // the o files were only opened.
    const Case cases[] = {
        {"c1.bin", true, false, false}, {"c2.bin", true, false, false}, {"c3.bin", true, true, true},
        {"o1.bin", false, false, true}, {"o2.bin", false, true, true},
    };
    // The objects stay alive across CloseAllOpenFiles so their state can be checked afterwards.
    std::vector<std::unique_ptr<FileHandle>> files;
    for (const Case& c : cases) {
        std::string name = EngineName(dir, c.file);
        files.emplace_back(new FileHandle);
        FileHandle& f = *files.back();
        if (c.create) {
            ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
            f.Write("1", 1);
        } else {
            ASSERT_TRUE(WriteWholeFile(HostName(name), {9}));
            ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));
        }
        if (c.closedBefore) f.Close();
    }
    EXPECT_TRUE(CloseAllOpenFiles());
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_FALSE(files[i]->IsOpen()) << cases[i].file;
        EXPECT_EQ(Exists(EngineName(dir, cases[i].file)), cases[i].survives) << cases[i].file;
        // Objects that were in the table no longer report errors.
        EXPECT_EQ(files[i]->ReportsErrors(), cases[i].closedBefore) << cases[i].file;
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(CloseAllOpenFiles());  // nothing left
}

// One file more than kOpenFileSlots is created. CloseAllOpenFiles reaches only the ones in the
// table, so the extra file stays open and on disk.
TEST_F(FilePolicy, FilesBeyondTheTableAreNotSeen) {
    std::vector<std::unique_ptr<FileHandle>> files;
    // Using <= makes kOpenFileSlots + 1 objects, one past the table's capacity.
    for (int i = 0; i <= kOpenFileSlots; i++) {
        files.emplace_back(new FileHandle);
        std::string name = EngineName(dir, "t" + std::to_string(i) + ".bin");
        ASSERT_TRUE(files.back()->CreateForWrite(name.c_str(), nullptr)) << i;
    }
    EXPECT_TRUE(CloseAllOpenFiles());
    for (int i = 0; i < kOpenFileSlots; i++) ASSERT_FALSE(files[i]->IsOpen()) << i;
    FileHandle& extra = *files[kOpenFileSlots];
    EXPECT_TRUE(extra.IsOpen());  // works normally, but the fatal path missed it
    std::string extraName = extra.NarrowName();
    EXPECT_TRUE(Exists(extraName));
    // t0 was in the table, created and still open, so CloseAllOpenFiles deleted it.
    EXPECT_FALSE(Exists(EngineName(dir, "t0.bin")));
    EXPECT_TRUE(extra.Close());
    // Once closed, a slot is free again: a new file is seen.
    FileHandle again;
    ASSERT_TRUE(again.CreateForWrite(EngineName(dir, "again.bin").c_str(), nullptr));
    EXPECT_TRUE(CloseAllOpenFiles());
    EXPECT_FALSE(again.IsOpen());
}

// PositionGuard puts the saved position back when it goes out of scope, unless the file was closed
// while it lived.
TEST(PositionGuardTest, RestoresUnlessTheFileWasClosed) {
    ScratchDir dir;
    std::string name = EngineName(dir, "guard.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), Pattern(200)));
    FileHandle f;
    ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));
    f.SeekTo(42);
    {
        PositionGuard guard(f);
        f.SeekTo(150);
        uint8_t b[10];
        f.Read(b, sizeof(b));
    }
    // Back at 42, although the block moved to 150 and read 10 bytes.
    EXPECT_EQ(f.Position(), 42);
    {
        PositionGuard guard(f);
        f.Close();
        // The same file is reopened, but a close happened in between, so the guard must leave the
        // new position alone.
        ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr));
        f.SeekTo(7);
    }
    EXPECT_EQ(f.Position(), 7);  // closed in between: left alone
    f.Close();
}

// SetAttributes works through the object's stored name even after the close, first setting
// read-only and then clearing it.
TEST(FileHandleTest, AttributesThroughTheObject) {
    ScratchDir dir;
    std::string name = EngineName(dir, "attr.bin");
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    f.Write("a", 1);
    ASSERT_TRUE(f.Close());
    EXPECT_TRUE(f.SetAttributes(kAttrReadOnly));
    EXPECT_NE(GetAttributesByName(name.c_str(), nullptr) & kAttrReadOnly, 0u);
    EXPECT_TRUE(f.SetAttributes(0));
    EXPECT_EQ(GetAttributesByName(name.c_str(), nullptr) & kAttrReadOnly, 0u);
    EXPECT_FALSE(f.IsStreamDevice());  // closed
}

}  // namespace

#ifdef _WIN32
namespace {

// Sharing as the system enforces it: readers may share with readers; a
// writer needs every other opener to allow writing.
TEST(FileSharing, ShareWriteDecidesWhetherOthersMayWrite) {
    ScratchDir dir;
    std::string name = EngineName(dir, "shared.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), {1, 2, 3}));
    struct Case {
        bool shareWrite;
        bool otherForUpdate;
        bool otherOpens;
    };
    // The first opener shares or does not share writing; the other opener always allows sharing.
    // Without shareWrite a second reader opens but a second writer fails; with shareWrite both
    // open.
    const Case cases[] = {{false, false, true}, {false, true, false}, {true, true, true}, {true, false, true}};
    for (const Case& c : cases) {
        FileHandle first, other;
        // The third argument chooses update access and the fourth allows others to write, matching
        // the case fields passed.
        ASSERT_TRUE(first.OpenExisting(name.c_str(), nullptr, false, c.shareWrite));
        EXPECT_EQ(other.OpenExisting(name.c_str(), nullptr, c.otherForUpdate, true), c.otherOpens)
            << c.shareWrite << c.otherForUpdate;
        other.Close();
        first.Close();
    }
    // A file being created may be read by others but not written.
    FileHandle out, reader, writer;
    std::string created = EngineName(dir, "created.bin");
    ASSERT_TRUE(out.CreateForWrite(created.c_str(), nullptr));
    // A file being created accepts a reader that allows sharing, but refuses a second writer in
    // the next step.
    EXPECT_TRUE(reader.OpenExisting(created.c_str(), nullptr, false, true));
    EXPECT_FALSE(writer.OpenExisting(created.c_str(), nullptr, true, true));
    reader.Close();
    out.Close();
}

}  // namespace
#endif
