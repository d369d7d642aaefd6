// Runs real self-extractors (module + archive from our writer) under Wine
// and checks what a user and a calling installer see: windows, control
// texts, extracted files, exit codes and the registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/block.h"
#include "archive/reader.h"
#include "e2e_support.h"
#include "resources/resource.h"
#include "ui/catalog.h"

namespace {

// The title the start dialog carries when the script sets none; tests that pass no Title line wait
// for this exact text, and the silent runs also watch for it so that an untitled dialog would
// count as a shown window.
const char kStartTitle[] = "Ondrex self-extracting archive";
const char kReplaceTitle[] = "Confirm file replace";
// The Install button is the dialog's IDOK control; after a failed or stopped run the same control
// reads "Close", so later presses of kInstall end the run instead of starting one.
const int kInstall = IDOK, kCancel = IDCANCEL, kDestination = IDC_DESTINATION, kTextArea = IDC_TEXT_AREA;

// Three files that make the extraction create a nested folder ("sub/deeper") and write bytes that
// are not text; the explicit length keeps the zero bytes that a plain C-string constructor would
// stop at.
const std::vector<E2eFile> kFiles = {
    {"readme.txt", "Read me first.\r\n"},
    {"sub/deeper/data.bin", std::string("\x00\x01\x02\xff\xfe binary \x00 tail", 20)},
    {"sub/notes.txt", "notes of the second folder"},
};

// Declared ahead because the folder test below builds its catalog before the definition near the
// end of the namespace.
std::string CatalogEntry(TextKind kind, const char* context, const char* english, const char* translation);

// A run of the three files above with the script `lines` after the
// destination line.
struct Installer : SfxRun {
    // The destination line comes first and names the run's `out`, so every Installer extracts
    // there unless a switch overrides it.
    Installer(const std::string& name, std::initializer_list<std::string> lines) : SfxRun(name) {
        // Script ends each line with CR LF, so the comment reads as "Path=<out>", CR LF, then the
        // given lines each with CR LF.
        spec.comment = "Path=" + out + "\r\n" + Script(lines);
        spec.files = kFiles;
    }
};

// The module finds its archive and catalog by searching its own file: its
// own bytes must hold neither marker.
TEST(ModuleImage, HoldsNeitherArchiveNorCatalogMarker) {
    std::vector<uint8_t> module = ModuleBytes();
    // ModuleBytes gives an empty vector when the module cannot be read; stopping here keeps the
    // searches below from passing on nothing.
    ASSERT_FALSE(module.empty());
    // The archive marker is taken as raw bytes of a fixed length of 6, so a zero byte inside it
    // would still be part of the search.
    const std::string archiveMarker(reinterpret_cast<const char*>(kArchiveMarker), 6);
    // One '*' shorter than the "***messages***" header the translation tests write, so any copy of
    // that full header in the module would also contain this prefix and be found.
    const std::string catalogMarker = "***messages**";
    // Copying into a std::string lets find search the whole image, zero bytes included.
    std::string bytes(module.begin(), module.end());
    EXPECT_EQ(bytes.find(archiveMarker), std::string::npos);
    EXPECT_EQ(bytes.find(catalogMarker), std::string::npos);
}

// ----------------------------------------------------------------------------
// Silent runs: the command-line switch or the script's Silent=1.
struct SilentCase {
    const char* name;
    // The text after the program name, with its leading space; empty means no switch.
    const char* arguments;
    // With " -s" the script says Silent=0, so this case shows the switch wins over the script; the
    // empty line for /S adds only a blank script line.
    const char* silentLine;
};

class SilentRun : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentRun, ExtractsIntoScriptFolderWithoutWindowAndExitsZero) {
    const SilentCase& c = GetParam();
    // An existing file: Overwrite replaces it without a prompt.
    Installer run(std::string("silent_") + c.name, {"Title=Silent setup", "Overwrite", c.silentLine});
    // The destination is made beforehand so that the old readme.txt can be put there.
    CreateDirectoryA(run.out.c_str(), nullptr);
    ASSERT_TRUE(WriteFileText(run.out + "\\readme.txt", "old text"));
    ASSERT_TRUE(run.Start(c.arguments));
    bool windowSeen = false;
    // Both the script's title and the default title are watched; any visible window with either
    // flips windowSeen, and the run must still exit with 0.
    EXPECT_EQ(run.ExitWatching({"Silent setup", kStartTitle}, [&](HWND) { windowSeen = true; }), 0);
    EXPECT_FALSE(windowSeen);
    // readme.txt now holding the archived text instead of "old text" is the proof that Overwrite
    // took effect.
    ExpectFilesExtracted(run.out, kFiles);
}

// Each case's name becomes the test name suffix, so a failure reads as
// SilentRun.ExtractsIntoScriptFolderWithoutWindowAndExitsZero/dash_s and so on.
INSTANTIATE_TEST_SUITE_P(Switches, SilentRun,
                         ::testing::Values(SilentCase{"dash_s", " -s", "Silent=0"},
                                           SilentCase{"slash_S", " /S", ""},
                                           SilentCase{"script", "", "Silent=1"}),
                         [](const ::testing::TestParamInfo<SilentCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
TEST(StartDialog, ShowsScriptTitleTextAndDestinationThenInstallExtracts) {
    // The text block holds <b> markup; the check below expects "Welcome to the Tool." in plain
    // letters, so the text area shows the words with the tags taken out.
    Installer run("dialog_install", {"Title=Tool setup", "Text", "{", "Welcome to the <b>Tool</b>.", "}"});
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window("Tool setup");
    ASSERT_NE(dlg, nullptr);
    // Before anything is pressed the destination field shows the script's Path value unchanged.
    EXPECT_EQ(ControlText(dlg, kDestination), run.out);
    EXPECT_NE(ControlText(dlg, kTextArea).find("Welcome to the Tool."), std::string::npos)
        << ControlText(dlg, kTextArea);
    EXPECT_EQ(ControlText(dlg, kInstall), "Install");
    // While the dialog waits for Install the destination can still be edited; during extraction it
    // is disabled, as the replace test checks.
    EXPECT_TRUE(ControlEnabled(dlg, kDestination));
    SaveScreenshot(dlg, "startdlg_script");
    PressButton(dlg, kInstall);
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(run.out, kFiles);
}

TEST(StartDialog, WithoutCommentShowsDefaultTextAndCurrentFolder) {
    SfxRun run("dialog_default");
    run.spec.files = kFiles;
    // The folder must exist because it becomes the process's working folder; without a Path line
    // the dialog proposes the current folder.
    CreateDirectoryA(run.out.c_str(), nullptr);
    ASSERT_TRUE(run.Start("", run.out));
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), run.out);
    std::string text = ControlText(dlg, kTextArea);
    // The default text mentions the Install button and that the destination folder is created
    // before extraction.
    EXPECT_NE(text.find("Install"), std::string::npos) << text;
    EXPECT_NE(text.find("created automatically before extraction."), std::string::npos) << text;
    SaveScreenshot(dlg, "startdlg_default");
    PressButton(dlg, kInstall);
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(run.out, kFiles);
}

TEST(StartDialog, BrowseOpensFolderChooserWithTitleAndCancelKeepsDestination) {
    Installer run("dialog_browse", {});
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    // The Browse button opens a folder chooser whose window title is not fixed, so it is found by
    // its text.
    PressButton(dlg, IDC_BROWSE);
    // The chooser: a visible top-level window that shows the title message.
    HWND chooser = nullptr;
    // Up to 200 rounds of 100 ms, about 20 s, walking all top-level windows in z-order; the start
    // dialog itself is skipped because its texts are not the chooser's.
    for (int i = 0; i < 200 && !chooser; ++i) {
        Sleep(100);
        for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
            if (w != dlg && IsWindowVisible(w) && StaticTexts(w).find("Select destination folder") != std::string::npos) {
                chooser = w;
                break;
            }
        }
    }
    ASSERT_NE(chooser, nullptr);
    SaveScreenshot(chooser, "browse_folder");
    // PostMessage returns at once; the loop after it waits up to 100 times 50 ms for the chooser
    // to be destroyed before the destination is read again.
    PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 100 && IsWindow(chooser); ++i)
        Sleep(50);
    // Leaving the chooser with Cancel keeps the destination as it was.
    EXPECT_EQ(ControlText(dlg, kDestination), run.out);
    PressButton(dlg, kCancel);
    // Cancel in the start dialog ends the run with 255, the same code as every user break in these
    // tests.
    EXPECT_EQ(run.Exit(), 255);
}

// Cancel before Install, or during the extraction: both queued, the Cancel
// is taken by the first message the running extraction lets through, at the
// start of the first file.
struct CancelCase {
    const char* name;
    bool installFirst;
};

class StartDialogCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(StartDialogCancel, StopsTheRunWith255WithoutFiles) {
    const CancelCase& c = GetParam();
    Installer run(std::string("dialog_cancel_") + c.name, {});
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    // Install first starts the extraction, so the Cancel that follows is taken while it runs, at
    // the start of the first file.
    if (c.installFirst)
        PressButton(dlg, kInstall);
    PressButton(dlg, kCancel);
    EXPECT_EQ(run.Exit(), 255);
    // Only a Cancel before Install can promise that the destination was never created; once
    // Install is pressed the folder may already exist, so then only the files are checked.
    if (!c.installFirst) {
        EXPECT_FALSE(PathExists(run.out));
    }
    EXPECT_FALSE(PathExists(run.out + "\\readme.txt"));
    EXPECT_FALSE(PathExists(run.out + "\\sub\\notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(Moments, StartDialogCancel,
                         ::testing::Values(CancelCase{"before_install", false}, CancelCase{"running", true}),
                         [](const ::testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
struct LicenseCase {
    const char* name;
    // The license dialog control to press: IDOK is the Accept button, IDCANCEL declines.
    int button;
    long exitCode;
    bool extracted;
};

class License : public ::testing::TestWithParam<LicenseCase> {};

TEST_P(License, AnswerDecidesTheRun) {
    const LicenseCase& c = GetParam();
    // The License value becomes the license window's title and the block between braces its text.
    Installer run(std::string("license_") + c.name, {"License=Terms of use", "{", "You may use this tool.", "}"});
    ASSERT_TRUE(run.Start());
    HWND lic = run.Window("Terms of use");
    ASSERT_NE(lic, nullptr);
    EXPECT_NE(ControlText(lic, IDC_LICENSE_TEXT).find("You may use this tool."), std::string::npos)
        << ControlText(lic, IDC_LICENSE_TEXT);
    EXPECT_EQ(ControlText(lic, IDOK), "Accept");
    SaveScreenshot(lic, "licensedlg");
    PressButton(lic, c.button);
    // Accepting leads to the start dialog, which still needs Install; declining ends the run
    // before it.
    if (c.extracted) {
        HWND dlg = run.Window(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        PressButton(dlg, kInstall);
    }
    EXPECT_EQ(run.Exit(), c.exitCode);
    if (c.extracted)
        ExpectFilesExtracted(run.out, kFiles);
    else
        EXPECT_FALSE(PathExists(run.out));
}

INSTANTIATE_TEST_SUITE_P(Answers, License,
                         ::testing::Values(LicenseCase{"accept", IDOK, 0, true},
                                           LicenseCase{"decline", IDCANCEL, 255, false}),
                         [](const ::testing::TestParamInfo<LicenseCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// A damaged file: the log, Close and the outcome box; exit code 3.
TEST(CrcFailure, ShowsLogCloseAndMessageThenExits3) {
    Installer run("crc_dialog", {});
    // Appended after the three good files, so the damaged entry is the last one extracted.
    run.spec.files.push_back({"broken.txt", "This stored content gets one flipped bit in the archive."});
    run.spec.damageFile = "broken.txt";
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    PressButton(dlg, kInstall);
    // The outcome box comes first; the dialog's log and the Close label are checked only after it
    // is dismissed.
    HWND box = run.Window("Error");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(StaticTexts(box).find("Some installation files are corrupt."), std::string::npos)
        << StaticTexts(box);
    SaveScreenshot(box, "error_box_crc");
    PressButton(box, IDOK);
    // Waits up to 100 times 50 ms for the box to be destroyed, so the dialog looked up next is not
    // confused with it.
    for (int i = 0; i < 100 && IsWindow(box); ++i)
        Sleep(50);
    dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kInstall), "Close");
    std::string log = ControlText(dlg, kTextArea);
    // The log keeps both the lines of the good files and the CRC line of the damaged one, so it
    // reports the whole run, not just the failure.
    EXPECT_NE(log.find("CRC failed in broken.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("Extracting readme.txt"), std::string::npos) << log;
    // A short pause before the picture of the dialog with its log.
    Sleep(300);
    SaveScreenshot(dlg, "startdlg_log_crc_dialog");
    PressButton(dlg, kInstall);  // now labelled Close
    // A CRC failure gives exit code 3 while the good files stay extracted and the damaged one is
    // not kept.
    EXPECT_EQ(run.Exit(), 3);
    ExpectFilesExtracted(run.out, kFiles);
    EXPECT_FALSE(PathExists(run.out + "\\broken.txt"));
}

// A destination that cannot be made: the box says so, the dialog stays and
// the corrected destination is used.
TEST(Errors, DestinationThatCannotBeMadeCanBeCorrected) {
    SfxRun run("not_accessible");
    // A file stands where a folder of the destination would have to be.
    ASSERT_TRUE(WriteFileText(run.dir + "\\blocker", "a file"));
    std::string destination = run.dir + "\\blocker\\sub";
    run.spec.comment = Script({"Path=" + destination});
    run.spec.files = kFiles;
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    PressButton(dlg, kInstall);
    HWND box = run.Window("Error");
    ASSERT_NE(box, nullptr);
    std::string text = StaticTexts(box);
    // The message quotes the destination as typed and then says it is not accessible on the next
    // line.
    EXPECT_NE(text.find("\"" + destination + "\"\nfolder is not accessible"), std::string::npos) << text;
    SaveScreenshot(box, "error_box_not_accessible");
    PressButton(box, IDOK);
    for (int i = 0; i < 100 && IsWindow(box); ++i)
        Sleep(50);
    // Still the start dialog, ready for another destination.
    EXPECT_EQ(run.process.PollExit(500), -1);
    EXPECT_EQ(ControlText(dlg, kInstall), "Install");
    EXPECT_TRUE(ControlEnabled(dlg, kDestination));
    // The failed destination stays in the field so that it can be corrected.
    EXPECT_EQ(ControlText(dlg, kDestination), destination);
    // Typing a working destination and pressing Install again must extract there with exit 0.
    SetControlText(dlg, kDestination, run.out);
    SaveScreenshot(dlg, "startdlg_destination_corrected");
    PressButton(dlg, kInstall);
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(run.out, kFiles);
    // The blocking file keeps its content: the failed attempt did not touch it.
    EXPECT_EQ(ReadFileText(run.dir + "\\blocker"), "a file");
}

// ----------------------------------------------------------------------------
// Unattended runs (-s, or Silent=1 in the script): no window ever shows;
// whatever would need an answer ends the run with its exit code, and every
// log line also goes to the standard error output.
enum class Setup {
    // The three files of the Installer and nothing more.
    Plain,
    // A fourth file whose stored data has one flipped byte.
    Damaged,
    // Data encrypted with the password also written to "pass word.txt".
    Encrypted,
    // Headers encrypted too, so even the names need the password.
    EncryptedHeaders,
    // readme.txt already exists in the destination with other content.
    Existing,
    VolumeMissing,           // the second volume, which holds whole entries
    VolumeMissingMidEntry,   // the last volume, which holds the end of an entry
    VolumeNotAnArchive,      // the last volume
};

// The packed size of the first entry's first part in the volume set whose
// first volume is `path`: what the volume has room for.
int64_t FirstPartSize(const std::string& path) {
    // Opens the volume set from its first file and walks its blocks until the first file header.
    ArchiveReader reader;
    if (!reader.OpenArchive(path.c_str(), nullptr))
        return -1;
    // ReadHeader returns 0 at the end of the readable blocks; blocks of other types are skipped,
    // so the result is the first file block's packed size or -1 if none is found.
    while (reader.ReadHeader() != 0 && reader.lastBlockType != BlockFile)
        reader.SeekToNextBlock();
    return reader.lastBlockType == BlockFile ? reader.fileHeader.fullPackedSize : -1;
}
// AllFiles checks every file of the spec, NoFiles only that readme.txt is absent, Unchecked checks
// nothing about files.
enum class Outcome { AllFiles, NoFiles, Unchecked };

struct UnattendedCase {
    const char* name;
    const char* arguments;  // "%DIR%" stands for the case folder
    const char* scriptLine;
    Setup setup;
    long exitCode;
    const char* logLine;    // expected in the error output
    Outcome files;
    // Taken relative to the case folder, so "out" and "my folder" both name folders inside it.
    const char* folder;     // where the files go: the script's "out", or another
};

class Unattended : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(Unattended, EndsWithItsExitCodeAndALogLine) {
    const UnattendedCase& c = GetParam();
    Installer run(std::string("unattended_") + c.name, {c.scriptLine});
    // Every "%DIR%" (5 characters) is replaced by the case folder, so an argument can point at
    // files written below.
    std::string arguments = c.arguments;
    for (size_t at; (at = arguments.find("%DIR%")) != std::string::npos;)
        arguments.replace(at, 5, run.dir);
    // The password file's first line is the archive password; the space in its name makes the
    // arguments quote the path.
    ASSERT_TRUE(WriteFileText(run.dir + "\\pass word.txt", "open sesame\r\nsecond line\r\n"));
    // Written in every case so that the blocked destination case can point below it.
    ASSERT_TRUE(WriteFileText(run.dir + "\\blocker", "a file"));
    switch (c.setup) {
    case Setup::Plain: break;
    case Setup::Damaged:
        run.spec.files.push_back({"broken.txt", "This stored content gets one flipped bit in the archive."});
        run.spec.damageFile = "broken.txt";
        break;
    // Falls through: encrypted headers still need the data password set in the next case.
    case Setup::EncryptedHeaders: run.spec.encryptHeaders = true; // fall through
    case Setup::Encrypted: run.spec.password = "open sesame"; break;
    case Setup::Existing:
        CreateDirectoryA(run.out.c_str(), nullptr);
        // Silent=1 without an Overwrite line leaves this file in place and ends the run with 9.
        ASSERT_TRUE(WriteFileText(run.out + "\\readme.txt", "old text"));
        break;
    case Setup::VolumeMissing: {
        // The first entry fills the first volume exactly, so that the second
        // one begins whole in the second volume: its size is what the first
        // part of a larger entry gets.
        run.spec.files = {{"file0.txt", std::string(10000, 'a')}, {"file1.txt", std::string(1000, 'b')}};
        ASSERT_GE(BuildVolumeSfx(run.dir, "setup", run.spec, 4096), 2);
        int64_t room = FirstPartSize(run.dir + "\\setup.part1.exe");
        ASSERT_GT(room, 0);
        // The first entry is cut to exactly that room and the set rebuilt; for example a room of
        // 3000 makes file0.txt 3000 bytes, it ends with the first volume and file1.txt starts
        // whole in the second.
        run.spec.files[0].content.resize(static_cast<size_t>(room));
        ASSERT_EQ(BuildVolumeSfx(run.dir, "setup", run.spec, 4096), 2);
        // The same size read back confirms the first entry is whole in the first volume rather
        // than split.
        ASSERT_EQ(FirstPartSize(run.dir + "\\setup.part1.exe"), room);  // whole, not split
        // Removing the second volume takes away only file1.txt, so no entry is cut in the middle.
        ASSERT_TRUE(DeleteFileA((run.dir + "\\setup.part2.vok").c_str()));
        run.exe = run.dir + "\\setup.part1.exe";
        break;
    }
    case Setup::VolumeMissingMidEntry:
    case Setup::VolumeNotAnArchive: {
        run.spec.files.clear();
        for (int i = 0; i < 3; ++i)
            run.spec.files.push_back({"file" + std::to_string(i) + ".txt", std::string(3000, static_cast<char>('a' + i))});
        int volumes = BuildVolumeSfx(run.dir, "setup", run.spec, 4096);
        ASSERT_GE(volumes, 2);
        std::string last = run.dir + "\\setup.part" + std::to_string(volumes) + ".vok";
        if (c.setup == Setup::VolumeMissingMidEntry)
            ASSERT_TRUE(DeleteFileA(last.c_str()));
        else
            ASSERT_TRUE(WriteFileText(last, std::string(5000, 'x')));
        run.exe = run.dir + "\\setup.part1.exe";
        break;
    }
    }
    // The volume sets are already built, so the process is started directly; run.Start would build
    // the spec again into run.exe.
    bool volumes = c.setup == Setup::VolumeMissing || c.setup == Setup::VolumeMissingMidEntry ||
                   c.setup == Setup::VolumeNotAnArchive;
    if (volumes)
        ASSERT_TRUE(run.process.Start(run.exe, arguments, run.dir, run.dir + "\\stderr.txt"));
    else
        ASSERT_TRUE(run.Start(arguments));
    std::vector<std::string> windows;
    // Any window at all counts: a question nobody can answer, whatever its title.
    long code = run.ExitWatching({kAnyTitle},
                                 [&](HWND w) {
                                     windows.push_back(WindowText(w));
                                     PressButton(w, IDCANCEL);
                                 });
    EXPECT_EQ(code, c.exitCode);
    // The streamed message is built only when the check fails, so windows[0] is read only when the
    // list is not empty.
    EXPECT_TRUE(windows.empty()) << windows[0];
    std::string log = run.ErrorOutput();
    // An empty expected line skips the log check.
    if (c.logLine[0]) {
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    // The password file's name may show; the password never.
    EXPECT_EQ(log.find("open sesame"), std::string::npos) << log;
    std::string folder = run.dir + "\\" + c.folder;
    if (c.files == Outcome::AllFiles) {
        ExpectFilesExtracted(folder, run.spec.files);
    } else if (c.files == Outcome::NoFiles) {
        EXPECT_FALSE(PathExists(folder + "\\readme.txt"));
    }
    // Prints each case's exit code and full log into the test output for reading after the run.
    std::printf("[ log      ] %s: exit %ld\n%s", c.name, code, log.c_str());
}

// Exit codes seen here: 0 success, 1 destination or missing volume, 2 a volume that is not an
// archive, 3 CRC or password trouble, 9 a file not replaced; the switches work in either "-s -pf"
// or "/S /PF" form.
INSTANTIATE_TEST_SUITE_P(
    Questions, Unattended,
    ::testing::Values(
        UnattendedCase{"damaged", " -s", "", Setup::Damaged, 3, "CRC failed in broken.txt", Outcome::Unchecked, "out"},
        UnattendedCase{"password_missing", " -s", "", Setup::Encrypted, 3, "The password for readme.txt is needed",
                       Outcome::NoFiles, "out"},
        UnattendedCase{"password_missing_headers", " -s", "", Setup::EncryptedHeaders, 3, "The password for ",
                       Outcome::NoFiles, "out"},
        UnattendedCase{"password_file", " -s -pf \"%DIR%\\pass word.txt\"", "", Setup::Encrypted, 0, "Extracting",
                       Outcome::AllFiles, "out"},
        UnattendedCase{"password_file_headers", " /S /PF \"%DIR%\\pass word.txt\"", "", Setup::EncryptedHeaders, 0,
                       "Extracting", Outcome::AllFiles, "out"},
        UnattendedCase{"password_file_absent", " -s -pf %DIR%\\absent.txt", "", Setup::Encrypted, 3, "absent.txt",
                       Outcome::NoFiles, "out"},
        UnattendedCase{"existing_file", "", "Silent=1", Setup::Existing, 9,
                       "readme.txt exists and is not replaced", Outcome::Unchecked, "out"},
        UnattendedCase{"destination_blocked", " -s -d \"%DIR%\\blocker\\sub\"", "", Setup::Plain, 1,
                       "folder is not accessible", Outcome::NoFiles, "out"},
        UnattendedCase{"destination_switch", " -s -d \"%DIR%\\my folder\" /q", "", Setup::Plain, 0, "Extracting",
                       Outcome::AllFiles, "my folder"},
        UnattendedCase{"volume_missing", " -s", "", Setup::VolumeMissing, 1, "The required volume is absent",
                       Outcome::Unchecked, "out"},
        // The entry that goes on in the missing volume fails its check too.
        UnattendedCase{"volume_missing_mid_entry", " -s", "", Setup::VolumeMissingMidEntry, 3,
                       "The required volume is absent", Outcome::Unchecked, "out"},
        UnattendedCase{"volume_not_an_archive", " -s", "", Setup::VolumeNotAnArchive, 2,
                       "either in unknown format or damaged", Outcome::Unchecked, "out"}),
    [](const ::testing::TestParamInfo<UnattendedCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// A self-extractor in a folder whose name the ANSI code page cannot hold:
// the module opens itself, its catalog and its later volumes by their wide
// names. The catalog renames Install and the log's "Extracting", which shows
// that it was read.
struct FolderCase {
    const char* name;
    const wchar_t* folder;
    bool volumes;  // a volume set, started silently; else one program and its dialog
};

class AnyFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(AnyFolder, RunsFromAFolderOutsideTheAnsiCodePage) {
    const FolderCase& c = GetParam();
    SfxRun run(std::string("folder_") + c.name);
    char narrow[256];
    // Set when the conversion had to replace a character, which proves the ANSI code page cannot
    // hold the folder name; otherwise the run would show nothing about wide names.
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, c.folder, -1, narrow, sizeof(narrow), nullptr, &lossy);
    ASSERT_TRUE(lossy) << "code page " << GetACP() << " holds the folder's name: nothing to show";
    std::wstring folder = Widen(run.dir) + L"\\" + c.folder;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    run.spec.comment = Script({"Path=" + run.out});
    // The catalog placed between module and archive renames Install to "Go" and the log's
    // "Extracting" to "Unpacking", so both texts show that the catalog was found.
    run.spec.catalog = std::string("***messages***\r\n") +
                       CatalogEntry(TextKind::Dialog, IDD_START, "Install", "Go") +
                       CatalogEntry(TextKind::Message, nullptr, "Extracting %s", "Unpacking %s");
    std::wstring exe = folder + L"\\setup.exe";
    if (c.volumes) {
        for (int i = 0; i < 3; ++i)
            run.spec.files.push_back({"file" + std::to_string(i) + ".txt", std::string(3000, static_cast<char>('a' + i))});
        // The set is built in the narrow case folder and then moved with wide-name calls, so the
        // writer never needs the wide folder.
        int volumes = BuildVolumeSfx(run.dir, "setup", run.spec, 4096);
        ASSERT_GE(volumes, 3);
        exe = folder + L"\\setup.part1.exe";
        ASSERT_TRUE(MoveFileW(Widen(run.dir + "\\setup.part1.exe").c_str(), exe.c_str()));
        // Every later volume moves beside the first, keeping its name, so the module must find
        // them in the wide folder.
        for (int i = 2; i <= volumes; ++i) {
            std::string part = "\\setup.part" + std::to_string(i) + ".vok";
            ASSERT_TRUE(MoveFileW(Widen(run.dir + part).c_str(), (folder + Widen(part)).c_str()));
        }
    } else {
        run.spec.files = kFiles;
        ASSERT_TRUE(BuildSfx(run.exe, run.spec));
        ASSERT_TRUE(MoveFileW(Widen(run.exe).c_str(), exe.c_str()));
    }
    // Volume sets run silently with " -s"; the single program runs with no switch and shows its
    // dialog. Standard error goes to the narrow case folder.
    ASSERT_TRUE(run.process.StartWide(exe, c.volumes ? L" -s" : L"", folder, Widen(run.dir + "\\stderr.txt")));
    if (!c.volumes) {
        HWND dlg = run.Window(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        // "Go" on the Install button proves the catalog was read from the program in the wide
        // folder.
        EXPECT_EQ(ControlText(dlg, kInstall), "Go");
        EXPECT_EQ(ControlText(dlg, kDestination), run.out);
        SaveScreenshot(dlg, std::string("startdlg_folder_") + c.name);
        PressButton(dlg, kInstall);
    }
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(run.out, run.spec.files);
    if (c.volumes) {
        // The translated line for the last file shows the catalog was applied and the run reached
        // that file.
        EXPECT_NE(run.ErrorOutput().find("Unpacking file2.txt"), std::string::npos) << run.ErrorOutput();
    }
}

// Cyrillic covers the single program with its dialog, CJK the volume set.
INSTANTIATE_TEST_SUITE_P(Folders, AnyFolder,
                         ::testing::Values(FolderCase{"cyrillic", L"Установка программы", false},
                                           FolderCase{"cjk", L"安装程序", true}),
                         [](const ::testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// Volume sets: the module is the first volume, the rest lie beside it.
struct VolumeCase {
    const char* name;
    bool moveLast;  // the last volume is renamed: the prompt asks for it
};

class Volumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Volumes, LaterVolumesAreFoundOrAskedFor) {
    const VolumeCase& c = GetParam();
    SfxRun run(std::string("volumes_") + c.name);
    // Silent=2 starts the extraction without waiting for Install: when no volume is moved, no
    // button is pressed at all and the run still ends with 0.
    run.spec.comment = Script({"Path=" + run.out, "Silent=2"});
    for (int i = 0; i < 3; ++i)
        run.spec.files.push_back(
            {"part/file" + std::to_string(i) + ".txt", std::string(3000, static_cast<char>('a' + i))});
    int volumes = BuildVolumeSfx(run.dir, "setup", run.spec, 4096);
    ASSERT_GE(volumes, 2);
    // The last volume is the one moved: no volume follows it.
    std::string last = run.dir + "\\setup.part" + std::to_string(volumes) + ".vok";
    std::string moved = run.dir + "\\moved.vok";
    if (c.moveLast) {
        ASSERT_TRUE(MoveFileA(last.c_str(), moved.c_str()));
    }
    ASSERT_TRUE(run.process.Start(run.dir + "\\setup.part1.exe", "", run.dir));
    if (c.moveLast) {
        HWND ask = run.Window("Next volume is required");
        ASSERT_NE(ask, nullptr);
        // The prompt proposes the path where the missing volume was expected, the moved name being
        // unknown to the module.
        EXPECT_EQ(ControlText(ask, IDC_VOLUME_NAME), last);
        SaveScreenshot(ask, "asknextvol");
        // Pointing the prompt at the moved file lets the run go on and finish with 0.
        SetControlText(ask, IDC_VOLUME_NAME, moved);
        PressButton(ask, IDOK);
    }
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(run.out, run.spec.files);
}

INSTANTIATE_TEST_SUITE_P(Sets, Volumes,
                         ::testing::Values(VolumeCase{"beside", false}, VolumeCase{"asked", true}),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// The replace prompt: two archived files that both exist already.
struct ReplaceCase {
    const char* name;
    long exitCode;
    const char* a;         // content of a.txt afterwards
    const char* b;         // content of b.txt afterwards
    const char* c;         // content of c.txt (new in the archive) or null when absent
    const char* renamed;   // content of renamed.txt afterwards, or null
};

class ReplacePrompt : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacePrompt, AnswersApplyToLaterFiles) {
    const ReplaceCase& c = GetParam();
    std::string name = c.name;
    // Silent=2 starts extraction at once, so the first window to wait for is the replace prompt
    // about a.txt.
    Installer run("replace_" + name, {"Silent=2"});
    run.spec.files = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};
    CreateDirectoryA(run.out.c_str(), nullptr);
    ASSERT_TRUE(WriteFileText(run.out + "\\a.txt", "old a"));
    ASSERT_TRUE(WriteFileText(run.out + "\\b.txt", "old b"));
    ASSERT_TRUE(run.Start());
    HWND prompt = run.Window(kReplaceTitle);
    ASSERT_NE(prompt, nullptr);
    EXPECT_NE(ControlText(prompt, IDC_REPLACE_NAME).find("a.txt"), std::string::npos)
        << ControlText(prompt, IDC_REPLACE_NAME);
    // The old a.txt holds "old a", five bytes, so the prompt's old size names 5 bytes.
    EXPECT_NE(ControlText(prompt, IDC_REPLACE_SIZE_OLD).find("5 bytes"), std::string::npos)
        << ControlText(prompt, IDC_REPLACE_SIZE_OLD);
    EXPECT_NE(ControlText(prompt, IDC_REPLACE_TIME_NEW).find("modified on"), std::string::npos)
        << ControlText(prompt, IDC_REPLACE_TIME_NEW);
    if (name == "yes_to_all") {
        // The run is inside Install: only Cancel can act, and with Silent=2
        // the log has replaced the (never shown) start text.
        HWND dlg = run.process.FindWindowNow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        // While the prompt is open the run is still inside Install, so destination, Browse and
        // Install are disabled and only Cancel works.
        EXPECT_FALSE(ControlEnabled(dlg, kDestination));
        EXPECT_FALSE(ControlEnabled(dlg, IDC_BROWSE));
        EXPECT_FALSE(ControlEnabled(dlg, kInstall));
        EXPECT_TRUE(ControlEnabled(dlg, kCancel));
        // rfind at position 0 is a starts-with test: the text area holds the log from its first
        // line.
        EXPECT_EQ(ControlText(dlg, kTextArea).rfind("Extracting a.txt", 0), 0u) << ControlText(dlg, kTextArea);
        SaveScreenshot(prompt, "replacefiledlg");
        PressButton(prompt, IDC_REPLACE_YES_ALL);
    } else if (name == "no_to_all") {
        PressButton(prompt, IDC_REPLACE_NO_ALL);
    } else if (name == "cancel") {
        // Cancel in the prompt stops before a.txt is written, so neither old file changes and
        // c.txt is never extracted.
        PressButton(prompt, IDC_REPLACE_CANCEL);
        // The run ends as a user break; the dialog waits with Close so that
        // the log can be read.
        HWND dlg = run.Window(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(WaitControlText(dlg, kInstall, "Close"));
        PressButton(dlg, kInstall);
    } else if (name == "rename") {
        // Cancel in the rename dialog brings the replace prompt back.
        PressButton(prompt, IDC_REPLACE_RENAME);
        HWND rename = run.Window("Rename");
        ASSERT_NE(rename, nullptr);
        // The rename dialog proposes the original name as the new one.
        EXPECT_EQ(ControlText(rename, IDC_RENAME_TO), ControlText(rename, IDC_RENAME_FROM));
        PressButton(rename, IDCANCEL);
        prompt = run.Window(kReplaceTitle);
        ASSERT_NE(prompt, nullptr);
        PressButton(prompt, IDC_REPLACE_RENAME);
        rename = run.Window("Rename");
        ASSERT_NE(rename, nullptr);
        SetControlText(rename, IDC_RENAME_TO, "renamed.txt");
        SaveScreenshot(rename, "renamedlg");
        // The new a.txt goes to renamed.txt and the old a.txt stays.
        PressButton(rename, IDOK);
        // b.txt is asked about on its own.
        prompt = run.Window(kReplaceTitle);
        ASSERT_NE(prompt, nullptr);
        EXPECT_NE(ControlText(prompt, IDC_REPLACE_NAME).find("b.txt"), std::string::npos);
        PressButton(prompt, IDC_REPLACE_NO);
    }
    // After an all-answer no further prompt may come.
    int extraPrompts = 0;
    // The last answered prompt is passed as known, so its still-closing window is not counted; any
    // other replace prompt counts as extra and is cancelled.
    long code = run.ExitWatching({kReplaceTitle},
                                 [&](HWND again) {
                                     ++extraPrompts;
                                     PressButton(again, IDC_REPLACE_CANCEL);
                                 },
                                 {prompt});
    EXPECT_EQ(extraPrompts, 0);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(ReadFileText(run.out + "\\a.txt"), c.a);
    EXPECT_EQ(ReadFileText(run.out + "\\b.txt"), c.b);
    if (c.c)
        EXPECT_EQ(ReadFileText(run.out + "\\c.txt"), c.c);
    else
        EXPECT_FALSE(PathExists(run.out + "\\c.txt"));
    if (c.renamed) {
        EXPECT_EQ(ReadFileText(run.out + "\\renamed.txt"), c.renamed);
    }
}

// Yes to all replaces both, No to all keeps both, and both still extract the new c.txt; cancel
// ends with 255 before c.txt.
INSTANTIATE_TEST_SUITE_P(Answers, ReplacePrompt,
                         ::testing::Values(ReplaceCase{"yes_to_all", 0, "new a", "new b", "new c", nullptr},
                                           ReplaceCase{"no_to_all", 0, "old a", "old b", "new c", nullptr},
                                           ReplaceCase{"rename", 0, "old a", "old b", "new c", "new a"},
                                           ReplaceCase{"cancel", 255, "old a", "old b", nullptr, nullptr}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
TEST(Password, AskedOnceForAllEncryptedFiles) {
    Installer run("password", {"Silent=2"});
    run.spec.password = "open sesame";
    ASSERT_TRUE(run.Start());
    HWND prompt = run.Window("Enter password");
    ASSERT_NE(prompt, nullptr);
    // The prompt names the file that needs the password.
    EXPECT_FALSE(ControlText(prompt, IDC_PASSWORD_NAME).empty());
    SaveScreenshot(prompt, "getpassword1");
    SetControlText(prompt, IDC_PASSWORD, "open sesame");
    PressButton(prompt, IDOK);
    int prompts = 0;
    // One password serves all three encrypted files: any further prompt is counted and cancelled,
    // and the count must stay 0.
    long code = run.ExitWatching({"Enter password"},
                                 [&](HWND again) {
                                     ++prompts;
                                     PressButton(again, IDCANCEL);
                                 },
                                 {prompt});
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(code, 0);
    ExpectFilesExtracted(run.out, kFiles);
}

// A wrong password found before any file was kept is asked for again (the
// prompt says so), up to three times; after that the run ends as before,
// the outcome box naming the wrong password.
struct RetryCase {
    const char* name;
    bool encryptHeaders;
    std::vector<std::string> typed;  // one password per prompt
    long exitCode;
};

class PasswordRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(PasswordRetry, WrongPasswordIsAskedForAgain) {
    const RetryCase& c = GetParam();
    Installer run(std::string("password_retry_") + c.name, {"Silent=2"});
    run.spec.password = "open sesame";
    run.spec.encryptHeaders = c.encryptHeaders;
    ASSERT_TRUE(run.Start());
    HWND previous = nullptr;
    for (size_t i = 0; i < c.typed.size(); ++i) {
        // The next prompt: a new window, the former one may still be closing.
        HWND prompt = nullptr;
        // Up to 600 rounds of 50 ms, about 30 s, for a prompt whose handle differs from the one
        // just answered.
        for (int wait = 0; wait < 600 && (!prompt || prompt == previous); ++wait) {
            prompt = run.process.FindWindowNow("Enter password");
            if (!prompt || prompt == previous)
                Sleep(50);
        }
        ASSERT_TRUE(prompt && prompt != previous) << "prompt " << i + 1;
        Sleep(300);
        // The first prompt has an empty note; each one after a wrong password says "Wrong
        // password".
        EXPECT_EQ(ControlText(prompt, IDC_PASSWORD_NOTE), i == 0 ? "" : "Wrong password") << "prompt " << i + 1;
        if (i == 1)
            SaveScreenshot(prompt, std::string("getpassword1_again_") + c.name);
        SetControlText(prompt, IDC_PASSWORD, c.typed[i]);
        PressButton(prompt, IDOK);
        previous = prompt;
    }
    int extraPrompts = 0;
    bool outcomeSeen = false;
    // Watches for both more prompts and the outcome box; every typed password has been used, so a
    // further prompt is unexpected.
    long code = run.ExitWatching({"Enter password", "Error"},
                                 [&](HWND w) {
                                     // The outcome box is told apart from a prompt by its title,
                                     // answered, then the dialog's Close is pressed once it
                                     // appears.
                                     if (WindowText(w) == "Error") {
                                         outcomeSeen = true;
                                         EXPECT_NE(StaticTexts(w).find("Wrong password"), std::string::npos)
                                             << StaticTexts(w);
                                         SaveScreenshot(w, std::string("error_box_password_") + c.name);
                                         PressButton(w, IDOK);
                                         // The dialog waits with Close for the log to be read.
                                         HWND dlg = run.Window(kStartTitle);
                                         if (dlg && WaitControlText(dlg, kInstall, "Close"))
                                             PressButton(dlg, kInstall);
                                         return;
                                     }
                                     ++extraPrompts;
                                     PressButton(w, IDCANCEL);
                                 },
                                 {previous});
    EXPECT_EQ(extraPrompts, 0);
    EXPECT_EQ(code, c.exitCode);
    // The box appears only when the run fails, as in the case giving up.
    EXPECT_EQ(outcomeSeen, c.exitCode != 0);
    if (c.exitCode == 0)
        ExpectFilesExtracted(run.out, kFiles);
    else
        EXPECT_FALSE(PathExists(run.out + "\\readme.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Tries, PasswordRetry,
    ::testing::Values(RetryCase{"data", false, {"wrong", "open sesame"}, 0},
                      RetryCase{"headers", true, {"wrong", "open sesame"}, 0},
                      RetryCase{"gives_up", false, {"one", "two", "three", "four"}, 3}),
    [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// Stopping at the password prompt: its own Cancel, or the start dialog's
// Cancel while the prompt is open (the run then ends at the engine's next
// check, after the password was given).
struct StopCase {
    const char* name;
    bool cancelStartDialog;
};

class PasswordStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(PasswordStop, EndsAsUserBreakWithoutFiles) {
    const StopCase& c = GetParam();
    Installer run(std::string("password_stop_") + c.name, {"Silent=2"});
    // 3 << 20 is 3,145,728 bytes; neither this large entry nor the small one may be left behind
    // even though the right password is given.
    run.spec.files = {{"big.bin", std::string(3 << 20, 'x')}, {"small.txt", "small"}};
    run.spec.password = "pw";
    ASSERT_TRUE(run.Start());
    HWND prompt = run.Window("Enter password");
    ASSERT_NE(prompt, nullptr);
    if (c.cancelStartDialog) {
        HWND dlg = run.process.FindWindowNow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        // The start dialog's Cancel is pressed while the prompt is open, and after a 500 ms pause
        // the prompt gets the right password, so the Cancel is already waiting when extraction
        // would go on.
        PressButton(dlg, kCancel);
        Sleep(500);
        SetControlText(prompt, IDC_PASSWORD, "pw");
        PressButton(prompt, IDOK);
    } else {
        PressButton(prompt, IDCANCEL);
    }
    EXPECT_EQ(run.Exit(), 255);
    EXPECT_FALSE(PathExists(run.out + "\\big.bin"));
    EXPECT_FALSE(PathExists(run.out + "\\small.txt"));
}

INSTANTIATE_TEST_SUITE_P(Stops, PasswordStop,
                         ::testing::Values(StopCase{"prompt_cancel", false}, StopCase{"dialog_cancel", true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// Names as the prompts and the log show them: '&' as it is (no mnemonic),
// a control character as '?', so that a name cannot fake a log line.
TEST(Names, ShowAsTheyAreInPromptsAndLog) {
    Installer run("names", {"Silent=2"});
    // The second name holds CR LF and text that reads like a CRC log line, and z.txt after it
    // shows the run goes on past it.
    run.spec.files = {{"Tom & Jerry.txt", "new"}, {"a\r\nCRC failed in fake.txt", "x"}, {"z.txt", "z"}};
    CreateDirectoryA(run.out.c_str(), nullptr);
    ASSERT_TRUE(WriteFileText(run.out + "\\Tom & Jerry.txt", "old"));
    ASSERT_TRUE(run.Start());
    HWND prompt = run.Window(kReplaceTitle);
    ASSERT_NE(prompt, nullptr);
    HWND label = GetDlgItem(prompt, IDC_REPLACE_NAME);
    EXPECT_NE(WindowText(label).find("Tom & Jerry.txt"), std::string::npos) << WindowText(label);
    // SS_NOPREFIX makes the label show '&' as a character instead of underlining the next letter.
    EXPECT_NE(GetWindowLongA(label, GWL_STYLE) & SS_NOPREFIX, 0);
    SaveScreenshot(prompt, "replacefiledlg_ampersand");
    PressButton(prompt, IDC_REPLACE_YES);
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    // The bad name leads to an outcome box; after it the dialog's Close label signals the log is
    // complete and can be checked.
    long code = run.ExitWatching({"Error"}, [&](HWND box) {
        PressButton(box, IDOK);
        if (WaitControlText(dlg, kInstall, "Close")) {
            std::string log = ControlText(dlg, kTextArea);
            std::printf("[ log      ]\n%s\n", log.c_str());
            // CR and LF each show as '?', so the forged text stays inside the Extracting line and
            // no line of the log starts with it.
            EXPECT_NE(log.find("Extracting a??CRC failed in fake.txt\r\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("\r\nCRC failed in fake.txt"), std::string::npos) << log;
            SaveScreenshot(dlg, "startdlg_log_control_name");
            PressButton(dlg, kInstall);
        }
    });
    // A name with control characters is no file name: it is reported.
    EXPECT_EQ(code, 9);
    // The Yes answer replaced the existing file.
    EXPECT_EQ(ReadFileText(run.out + "\\Tom & Jerry.txt"), "new");
    EXPECT_EQ(ReadFileText(run.out + "\\z.txt"), "z");
}

// ----------------------------------------------------------------------------
std::string CatalogEntry(TextKind kind, const char* context, const char* english, const char* translation) {
    // CatalogKey fills the buffer from the kind, context and English text.
    char key[9];
    CatalogKey(kind, context, english, key);
    // The translation is put between quotes as given, so a caller must escape quotes inside it
    // itself, as the Go "ahead" entry does.
    return std::string(key) + "=\"" + translation + "\"\r\n";
}

TEST(Translation, CatalogRenamesInstallAndEnlargesStartDialog) {
    SfxRun plain("catalog_plain");
    SfxRun translated("catalog");
    plain.spec.files = translated.spec.files = kFiles;
    // An entry with an empty English text for the start dialog carries the size "120*110"; the
    // catalog ends with a zero byte.
    translated.spec.catalog = std::string("***messages***\r\n") +
                              CatalogEntry(TextKind::Dialog, IDD_START, "Install", "Go \\\"ahead\\\"") +
                              CatalogEntry(TextKind::Dialog, IDD_START, "", "120*110") +
                              CatalogEntry(TextKind::Dialog, IDD_START, "Cancel", "Stop") + std::string(1, '\0');
    // A plain run beside the translated one supplies the sizes to compare with.
    ASSERT_TRUE(plain.Start());
    HWND small = plain.Window(kStartTitle);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(translated.Start());
    HWND large = translated.Window(kStartTitle);
    ASSERT_NE(large, nullptr);

    // The escaped quotes in the catalog come out as plain quotes on the button.
    EXPECT_EQ(ControlText(large, kInstall), "Go \"ahead\"");
    EXPECT_EQ(ControlText(large, kCancel), "Stop");
    EXPECT_EQ(ControlText(small, kInstall), "Install");
    RECT cs{}, cl{};
    GetClientRect(small, &cs);
    GetClientRect(large, &cl);
    // Width grows to 120 percent and height to 110: a plain client width of 400 gives about 480,
    // with 2 pixels of slack for rounding.
    EXPECT_NEAR(cl.right, cs.right * 120 / 100, 2);
    EXPECT_NEAR(cl.bottom, cs.bottom * 110 / 100, 2);
    // The children moved with it: Cancel stays near the lower right corner.
    RECT ws = WindowRect(GetDlgItem(small, kCancel)), wl = WindowRect(GetDlgItem(large, kCancel));
    RECT ds = WindowRect(small), dl = WindowRect(large);
    // Cancel's distance from the dialog's right edge stays about the same (within 12 pixels), and
    // its width grows like the dialog's, by 120 percent within 3 pixels.
    EXPECT_NEAR(dl.right - wl.right, (ds.right - ws.right), 12);
    EXPECT_NEAR(wl.right - wl.left, (ws.right - ws.left) * 120 / 100, 3);
    SaveScreenshot(large, "startdlg_catalog_120x110");
    PressButton(small, kCancel);
    PressButton(large, kCancel);
    EXPECT_EQ(plain.Exit(), 255);
    EXPECT_EQ(translated.Exit(), 255);
}

TEST(Translation, DirectionEntryAndMessageTexts) {
    SfxRun run("catalog_rtl");
    run.spec.files = kFiles;
    // This header ends with LF alone, not CR LF, and the LTR entry translated as "RTL" sets the
    // dialog's direction.
    run.spec.catalog = std::string("***messages***\n") + CatalogEntry(TextKind::Dialog, "LTR", "LTR", "RTL") +
                       CatalogEntry(TextKind::Message, nullptr,
                                    "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>",
                                    "<ul><li>Translated first line.</li><br><br>");
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    // A right-to-left layout shows as WS_EX_LAYOUTRTL on the dialog.
    EXPECT_NE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
    std::string text = ControlText(dlg, kTextArea);
    EXPECT_NE(text.find("Translated first line."), std::string::npos) << text;
    // The translated first line replaces the English default line in the start text.
    EXPECT_EQ(text.find("Press Install"), std::string::npos) << text;
    SaveScreenshot(dlg, "startdlg_rtl");
    PressButton(dlg, kCancel);
    EXPECT_EQ(run.Exit(), 255);
}

// ----------------------------------------------------------------------------
TEST(SavePath, ChosenDestinationIsRememberedForTheNextRun) {
    Installer run("savepath", {"SavePath"});
    std::string chosen = run.dir + "\\chosen";
    // The value name is the script's destination with ':', '\' and '/' each turned into '%', so
    // "C:\t\out" becomes "C%%t%out".
    std::string valueName = run.out;
    for (char& c : valueName)
        if (c == ':' || c == '\\' || c == '/')
            c = '%';
    HKEY key;
    // A value left by an earlier run is removed first; when the key does not exist yet there is
    // nothing to remove.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ondrex SFX", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, valueName.c_str());
        RegCloseKey(key);
    }
    ASSERT_TRUE(run.Start());
    HWND dlg = run.Window(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), run.out);
    // A destination other than the script's, so the stored value can only come from this run.
    SetControlText(dlg, kDestination, chosen);
    PressButton(dlg, kInstall);
    EXPECT_EQ(run.Exit(), 0);
    ExpectFilesExtracted(chosen, kFiles);
    // size is in bytes and becomes the query's buffer limit.
    char value[1024] = "";
    DWORD size = sizeof(value);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ondrex SFX", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The stored value is the chosen folder as typed.
    EXPECT_EQ(std::string(value), chosen);

    // The same program started again without rebuilding must propose the remembered folder instead
    // of the script's Path.
    SfxProcess again;
    ASSERT_TRUE(again.Start(run.exe, "", run.dir));
    dlg = again.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), chosen);
    PressButton(dlg, kCancel);
    EXPECT_EQ(again.WaitExit(), 255);
}

}  // namespace
