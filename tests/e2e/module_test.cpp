// Runs real self-extractors (module + archive from our writer) under Wine
// and checks what a user and a calling installer see: windows, control
// texts, extracted files, exit codes and the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/block.h"
#include "e2e_support.h"
#include "ui/catalog.h"

namespace {

const char kStartTitle[] = "Ondrex self-extracting archive";
const char kReplaceTitle[] = "Confirm file replace";
const int kInstall = 1, kCancel = 2, kDestination = 101, kTextArea = 103;

const std::vector<E2eFile> kFiles = {
    {"readme.txt", "Read me first.\r\n"},
    {"sub/deeper/data.bin", std::string("\x00\x01\x02\xff\xfe binary \x00 tail", 20)},
    {"sub/notes.txt", "notes of the second folder"},
};

void ExpectFilesExtracted(const std::string& out, const std::vector<E2eFile>& files) {
    for (const E2eFile& f : files) {
        std::string path = out + "\\" + f.name;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        EXPECT_TRUE(PathExists(path)) << path;
        std::string got = ReadFileText(path);
        // Compared as a whole; only sizes are printed, the contents may be long.
        EXPECT_TRUE(got == f.content) << path << ": " << got.size() << " bytes, expected " << f.content.size();
    }
}

// One self-extractor in its own case folder; `out` is the script's
// destination (not yet created).
struct Case {
    std::string dir, exe, out;
    explicit Case(const std::string& name) : dir(CaseDir(name)), exe(dir + "\\setup.exe"), out(dir + "\\out") {}
};

// The module finds its archive and catalog by searching its own file: its
// own bytes must hold neither marker.
TEST(ModuleImage, HoldsNeitherArchiveNorCatalogMarker) {
    std::vector<uint8_t> module = ModuleBytes();
    ASSERT_FALSE(module.empty());
    const std::string archiveMarker(reinterpret_cast<const char*>(kArchiveMarker), 6);
    const std::string catalogMarker = "***messages**";
    std::string bytes(module.begin(), module.end());
    EXPECT_EQ(bytes.find(archiveMarker), std::string::npos);
    EXPECT_EQ(bytes.find(catalogMarker), std::string::npos);
}

// ----------------------------------------------------------------------------
// Silent runs: the command-line switch or the script's Silent=1.
struct SilentCase {
    const char* name;
    const char* arguments;
    const char* silentLine;
};

class SilentRun : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentRun, ExtractsIntoScriptFolderWithoutWindowAndExitsZero) {
    const SilentCase& c = GetParam();
    Case k(std::string("silent_") + c.name);
    CreateDirectoryA(k.out.c_str(), nullptr);
    // An existing file: Overwrite replaces it without a prompt.
    ASSERT_TRUE(WriteFileText(k.out + "\\readme.txt", "old text"));
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nTitle=Silent setup\r\nOverwrite\r\n" + c.silentLine + "\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));

    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, c.arguments, k.dir));
    bool windowSeen = false;
    long code = -1;
    for (int i = 0; i < 600 && code == -1; ++i) {
        if (p.FindWindowNow("Silent setup") || p.FindWindowNow(kStartTitle))
            windowSeen = true;
        code = p.PollExit(50);
    }
    if (code == -1)
        code = p.WaitExit(0);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(windowSeen);
    ExpectFilesExtracted(k.out, kFiles);
}

INSTANTIATE_TEST_SUITE_P(Switches, SilentRun,
                         ::testing::Values(SilentCase{"dash_s", " -s", "Silent=0"},
                                           SilentCase{"slash_S", " /S", ""},
                                           SilentCase{"script", "", "Silent=1"}),
                         [](const ::testing::TestParamInfo<SilentCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
TEST(StartDialog, ShowsScriptTitleTextAndDestinationThenInstallExtracts) {
    Case k("dialog_install");
    SfxSpec spec;
    spec.comment = "Title=Tool setup\r\nPath=" + k.out +
                   "\r\nText\r\n{\r\nWelcome to the <b>Tool</b>.\r\n}\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow("Tool setup");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), k.out);
    EXPECT_NE(ControlText(dlg, kTextArea).find("Welcome to the Tool."), std::string::npos)
        << ControlText(dlg, kTextArea);
    EXPECT_EQ(ControlText(dlg, kInstall), "Install");
    EXPECT_TRUE(ControlEnabled(dlg, kDestination));
    SaveScreenshot(dlg, "startdlg_script");
    PressButton(dlg, kInstall);
    EXPECT_EQ(p.WaitExit(), 0);
    ExpectFilesExtracted(k.out, kFiles);
}

TEST(StartDialog, WithoutCommentShowsDefaultTextAndCurrentFolder) {
    Case k("dialog_default");
    SfxSpec spec;
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    CreateDirectoryA(k.out.c_str(), nullptr);
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.out));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), k.out);
    std::string text = ControlText(dlg, kTextArea);
    EXPECT_NE(text.find("Install"), std::string::npos) << text;
    EXPECT_NE(text.find("created automatically before extraction."), std::string::npos) << text;
    SaveScreenshot(dlg, "startdlg_default");
    PressButton(dlg, kInstall);
    EXPECT_EQ(p.WaitExit(), 0);
    ExpectFilesExtracted(k.out, kFiles);
}

TEST(StartDialog, BrowseOpensFolderChooserWithTitleAndCancelKeepsDestination) {
    Case k("dialog_browse");
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    PressButton(dlg, 102);
    // The chooser: a visible top-level window that shows the title message.
    HWND chooser = nullptr;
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
    PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 100 && IsWindow(chooser); ++i)
        Sleep(50);
    EXPECT_EQ(ControlText(dlg, kDestination), k.out);
    PressButton(dlg, kCancel);
    EXPECT_EQ(p.WaitExit(), 255);
}

TEST(StartDialog, CancelBeforeInstallExits255WithoutExtracting) {
    Case k("dialog_cancel");
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    PressButton(dlg, kCancel);
    EXPECT_EQ(p.WaitExit(), 255);
    EXPECT_FALSE(PathExists(k.out));
}

TEST(StartDialog, CancelDuringExtractionStopsTheRunWith255) {
    Case k("dialog_cancel_running");
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    // Both are queued: the Cancel is taken by the first message the running
    // extraction lets through, at the start of the first file.
    PressButton(dlg, kInstall);
    PressButton(dlg, kCancel);
    EXPECT_EQ(p.WaitExit(), 255);
    EXPECT_FALSE(PathExists(k.out + "\\readme.txt"));
    EXPECT_FALSE(PathExists(k.out + "\\sub\\notes.txt"));
}

// ----------------------------------------------------------------------------
struct LicenseCase {
    const char* name;
    int button;
    long exitCode;
    bool extracted;
};

class License : public ::testing::TestWithParam<LicenseCase> {};

TEST_P(License, AnswerDecidesTheRun) {
    const LicenseCase& c = GetParam();
    Case k(std::string("license_") + c.name);
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nLicense=Terms of use\r\n{\r\nYou may use this tool.\r\n}\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND lic = p.WaitWindow("Terms of use");
    ASSERT_NE(lic, nullptr);
    EXPECT_NE(ControlText(lic, 101).find("You may use this tool."), std::string::npos) << ControlText(lic, 101);
    EXPECT_EQ(ControlText(lic, 1), "Accept");
    SaveScreenshot(lic, "licensedlg");
    PressButton(lic, c.button);
    if (c.extracted) {
        HWND dlg = p.WaitWindow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        PressButton(dlg, kInstall);
    }
    EXPECT_EQ(p.WaitExit(), c.exitCode);
    if (c.extracted)
        ExpectFilesExtracted(k.out, kFiles);
    else
        EXPECT_FALSE(PathExists(k.out));
}

INSTANTIATE_TEST_SUITE_P(Answers, License,
                         ::testing::Values(LicenseCase{"accept", 1, 0, true}, LicenseCase{"decline", 2, 255, false}),
                         [](const ::testing::TestParamInfo<LicenseCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
// A damaged file: with the dialog, and silent (the dialog first appears with
// the outcome, labelled Close).
struct CrcCase {
    const char* name;
    const char* arguments;
};

class CrcFailure : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcFailure, ShowsLogCloseAndMessageThenExits3) {
    const CrcCase& c = GetParam();
    bool silent = c.arguments[0] != 0;
    Case k(std::string("crc_") + c.name);
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\n";
    spec.files = kFiles;
    spec.files.push_back({"broken.txt", "This stored content gets one flipped bit in the archive."});
    spec.damageFile = "broken.txt";
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, c.arguments, k.dir));
    if (!silent) {
        HWND dlg = p.WaitWindow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        PressButton(dlg, kInstall);
    } else {
        EXPECT_EQ(p.FindWindowNow(kStartTitle), nullptr);
    }
    HWND box = p.WaitWindow("Error");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(StaticTexts(box).find("Some installation files are corrupt."), std::string::npos)
        << StaticTexts(box);
    if (!silent)
        SaveScreenshot(box, "error_box_crc");
    PressButton(box, IDOK);
    for (int i = 0; i < 100 && IsWindow(box); ++i)
        Sleep(50);
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kInstall), "Close");
    std::string log = ControlText(dlg, kTextArea);
    EXPECT_NE(log.find("CRC failed in broken.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("Extracting readme.txt"), std::string::npos) << log;
    Sleep(300);
    SaveScreenshot(dlg, std::string("startdlg_log_crc_") + c.name);
    PressButton(dlg, kInstall);  // now labelled Close
    EXPECT_EQ(p.WaitExit(), 3);
    ExpectFilesExtracted(k.out, kFiles);
    EXPECT_FALSE(PathExists(k.out + "\\broken.txt"));
}

INSTANTIATE_TEST_SUITE_P(Runs, CrcFailure,
                         ::testing::Values(CrcCase{"dialog", ""}, CrcCase{"silent", " -s"}),
                         [](const ::testing::TestParamInfo<CrcCase>& i) { return std::string(i.param.name); });

TEST(Errors, DestinationThatCannotBeMadeEndsWithBoxAndExit1) {
    Case k("not_accessible");
    // A file stands where a folder of the destination would have to be.
    ASSERT_TRUE(WriteFileText(k.dir + "\\blocker", "a file"));
    std::string destination = k.dir + "\\blocker\\sub";
    SfxSpec spec;
    spec.comment = "Path=" + destination + "\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    PressButton(dlg, kInstall);
    HWND box = p.WaitWindow("Error");
    ASSERT_NE(box, nullptr);
    std::string text = StaticTexts(box);
    EXPECT_NE(text.find("\"" + destination + "\"\nfolder is not accessible"), std::string::npos) << text;
    SaveScreenshot(box, "error_box_not_accessible");
    PressButton(box, IDOK);
    EXPECT_EQ(p.WaitExit(), 1);
    EXPECT_EQ(ReadFileText(k.dir + "\\blocker"), "a file");
}

// ----------------------------------------------------------------------------
// Volume sets: the module is the first volume, the rest lie beside it.
struct VolumeCase {
    const char* name;
    bool moveLast;  // the last volume is renamed: the prompt asks for it
};

class Volumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Volumes, LaterVolumesAreFoundOrAskedFor) {
    const VolumeCase& c = GetParam();
    Case k(std::string("volumes_") + c.name);
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nSilent=2\r\n";
    for (int i = 0; i < 3; ++i)
        spec.files.push_back({"part/file" + std::to_string(i) + ".txt", std::string(3000, static_cast<char>('a' + i))});
    int volumes = BuildVolumeSfx(k.dir, "setup", spec, 4096);
    ASSERT_GE(volumes, 2);
    // The last volume is the one moved: no volume follows it.
    std::string last = k.dir + "\\setup.part" + std::to_string(volumes) + ".vok";
    std::string moved = k.dir + "\\moved.vok";
    if (c.moveLast) {
        ASSERT_TRUE(MoveFileA(last.c_str(), moved.c_str()));
    }
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.dir + "\\setup.part1.exe", "", k.dir));
    if (c.moveLast) {
        HWND ask = p.WaitWindow("Next volume is required");
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ControlText(ask, 101), last);
        SaveScreenshot(ask, "asknextvol");
        SetControlText(ask, 101, moved);
        PressButton(ask, IDOK);
    }
    EXPECT_EQ(p.WaitExit(), 0);
    ExpectFilesExtracted(k.out, spec.files);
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
    Case k("replace_" + name);
    CreateDirectoryA(k.out.c_str(), nullptr);
    ASSERT_TRUE(WriteFileText(k.out + "\\a.txt", "old a"));
    ASSERT_TRUE(WriteFileText(k.out + "\\b.txt", "old b"));
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nSilent=2\r\n";
    spec.files = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND prompt = p.WaitWindow(kReplaceTitle);
    ASSERT_NE(prompt, nullptr);
    EXPECT_NE(ControlText(prompt, 101).find("a.txt"), std::string::npos) << ControlText(prompt, 101);
    EXPECT_NE(ControlText(prompt, 104).find("5 bytes"), std::string::npos) << ControlText(prompt, 104);
    EXPECT_NE(ControlText(prompt, 107).find("modified on"), std::string::npos) << ControlText(prompt, 107);
    if (name == "yes_to_all") {
        // The run is inside Install: only Cancel can act, and with Silent=2
        // the log has replaced the (never shown) start text.
        HWND dlg = p.FindWindowNow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(ControlEnabled(dlg, kDestination));
        EXPECT_FALSE(ControlEnabled(dlg, 102));
        EXPECT_FALSE(ControlEnabled(dlg, kInstall));
        EXPECT_TRUE(ControlEnabled(dlg, kCancel));
        EXPECT_EQ(ControlText(dlg, kTextArea).rfind("Extracting a.txt", 0), 0u) << ControlText(dlg, kTextArea);
        SaveScreenshot(prompt, "replacefiledlg");
        PressButton(prompt, 111);
    } else if (name == "no_to_all") {
        PressButton(prompt, 112);
    } else if (name == "cancel") {
        PressButton(prompt, 113);
        // The run ends as a user break; the dialog waits with Close so that
        // the log can be read.
        HWND dlg = p.WaitWindow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(WaitControlText(dlg, kInstall, "Close"));
        PressButton(dlg, kInstall);
    } else if (name == "rename") {
        // Cancel in the rename dialog brings the replace prompt back.
        PressButton(prompt, 110);
        HWND rename = p.WaitWindow("Rename");
        ASSERT_NE(rename, nullptr);
        EXPECT_EQ(ControlText(rename, 102), ControlText(rename, 101));
        PressButton(rename, IDCANCEL);
        prompt = p.WaitWindow(kReplaceTitle);
        ASSERT_NE(prompt, nullptr);
        PressButton(prompt, 110);
        rename = p.WaitWindow("Rename");
        ASSERT_NE(rename, nullptr);
        SetControlText(rename, 102, "renamed.txt");
        SaveScreenshot(rename, "renamedlg");
        PressButton(rename, IDOK);
        // b.txt is asked about on its own.
        prompt = p.WaitWindow(kReplaceTitle);
        ASSERT_NE(prompt, nullptr);
        EXPECT_NE(ControlText(prompt, 101).find("b.txt"), std::string::npos);
        PressButton(prompt, 109);
    }
    // After an all-answer no further prompt may come.
    long code = -1;
    int extraPrompts = 0;
    for (int i = 0; i < 600 && code == -1; ++i) {
        HWND again = p.FindWindowNow(kReplaceTitle);
        if (again && i > 10) {
            ++extraPrompts;
            PressButton(again, 113);
        }
        code = p.PollExit(50);
    }
    if (code == -1)
        code = p.WaitExit(0);
    EXPECT_EQ(extraPrompts, 0);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(ReadFileText(k.out + "\\a.txt"), c.a);
    EXPECT_EQ(ReadFileText(k.out + "\\b.txt"), c.b);
    if (c.c)
        EXPECT_EQ(ReadFileText(k.out + "\\c.txt"), c.c);
    else
        EXPECT_FALSE(PathExists(k.out + "\\c.txt"));
    if (c.renamed) {
        EXPECT_EQ(ReadFileText(k.out + "\\renamed.txt"), c.renamed);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplacePrompt,
                         ::testing::Values(ReplaceCase{"yes_to_all", 0, "new a", "new b", "new c", nullptr},
                                           ReplaceCase{"no_to_all", 0, "old a", "old b", "new c", nullptr},
                                           ReplaceCase{"rename", 0, "old a", "old b", "new c", "new a"},
                                           ReplaceCase{"cancel", 255, "old a", "old b", nullptr, nullptr}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
TEST(Password, AskedOnceForAllEncryptedFiles) {
    Case k("password");
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nSilent=2\r\n";
    spec.files = kFiles;
    spec.password = "open sesame";
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND prompt = p.WaitWindow("Enter password");
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(ControlText(prompt, 102).empty());
    SaveScreenshot(prompt, "getpassword1");
    SetControlText(prompt, 101, "open sesame");
    PressButton(prompt, IDOK);
    int prompts = 0;
    long code = -1;
    HWND last = prompt;
    for (int i = 0; i < 600 && code == -1; ++i) {
        HWND again = p.FindWindowNow("Enter password");
        if (again && again != last) {
            ++prompts;
            last = again;
            PressButton(again, IDCANCEL);
        }
        code = p.PollExit(50);
    }
    if (code == -1)
        code = p.WaitExit(0);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(code, 0);
    ExpectFilesExtracted(k.out, kFiles);
}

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
    Case k(std::string("password_stop_") + c.name);
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nSilent=2\r\n";
    spec.files = {{"big.bin", std::string(3 << 20, 'x')}, {"small.txt", "small"}};
    spec.password = "pw";
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND prompt = p.WaitWindow("Enter password");
    ASSERT_NE(prompt, nullptr);
    if (c.cancelStartDialog) {
        HWND dlg = p.FindWindowNow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        PressButton(dlg, kCancel);
        Sleep(500);
        SetControlText(prompt, 101, "pw");
        PressButton(prompt, IDOK);
    } else {
        PressButton(prompt, IDCANCEL);
    }
    EXPECT_EQ(p.WaitExit(), 255);
    EXPECT_FALSE(PathExists(k.out + "\\big.bin"));
    EXPECT_FALSE(PathExists(k.out + "\\small.txt"));
}

INSTANTIATE_TEST_SUITE_P(Stops, PasswordStop,
                         ::testing::Values(StopCase{"prompt_cancel", false}, StopCase{"dialog_cancel", true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------------------------
std::string CatalogEntry(TextKind kind, const char* context, const char* english, const char* translation) {
    char key[9];
    CatalogKey(kind, context, english, key);
    return std::string(key) + "=\"" + translation + "\"\r\n";
}

TEST(Translation, CatalogRenamesInstallAndEnlargesStartDialog) {
    Case plain("catalog_plain");
    Case k("catalog");
    SfxSpec spec;
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(plain.exe, spec));
    spec.catalog = std::string("***messages***\r\n") +
                   CatalogEntry(TextKind::Dialog, "STARTDLG", "Install", "Go \\\"ahead\\\"") +
                   CatalogEntry(TextKind::Dialog, "STARTDLG", "", "120*110") +
                   CatalogEntry(TextKind::Dialog, "STARTDLG", "Cancel", "Stop") + std::string(1, '\0');
    ASSERT_TRUE(BuildSfx(k.exe, spec));

    SfxProcess a, b;
    ASSERT_TRUE(a.Start(plain.exe, "", plain.dir));
    HWND small = a.WaitWindow(kStartTitle);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(b.Start(k.exe, "", k.dir));
    HWND large = b.WaitWindow(kStartTitle);
    ASSERT_NE(large, nullptr);

    EXPECT_EQ(ControlText(large, kInstall), "Go \"ahead\"");
    EXPECT_EQ(ControlText(large, kCancel), "Stop");
    EXPECT_EQ(ControlText(small, kInstall), "Install");
    RECT cs{}, cl{};
    GetClientRect(small, &cs);
    GetClientRect(large, &cl);
    EXPECT_NEAR(cl.right, cs.right * 120 / 100, 2);
    EXPECT_NEAR(cl.bottom, cs.bottom * 110 / 100, 2);
    // The children moved with it: Cancel stays near the lower right corner.
    RECT ws = WindowRect(GetDlgItem(small, kCancel)), wl = WindowRect(GetDlgItem(large, kCancel));
    RECT ds = WindowRect(small), dl = WindowRect(large);
    EXPECT_NEAR(dl.right - wl.right, (ds.right - ws.right), 12);
    EXPECT_NEAR(wl.right - wl.left, (ws.right - ws.left) * 120 / 100, 3);
    SaveScreenshot(large, "startdlg_catalog_120x110");
    PressButton(small, kCancel);
    PressButton(large, kCancel);
    EXPECT_EQ(a.WaitExit(), 255);
    EXPECT_EQ(b.WaitExit(), 255);
}

TEST(Translation, DirectionEntryAndMessageTexts) {
    Case k("catalog_rtl");
    SfxSpec spec;
    spec.files = kFiles;
    spec.catalog = std::string("***messages***\n") +
                   CatalogEntry(TextKind::Dialog, "LTR", "LTR", "RTL") +
                   CatalogEntry(TextKind::Message, nullptr,
                                "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>",
                                "<ul><li>Translated first line.</li><br><br>");
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    SfxProcess p;
    ASSERT_TRUE(p.Start(k.exe, "", k.dir));
    HWND dlg = p.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
    std::string text = ControlText(dlg, kTextArea);
    EXPECT_NE(text.find("Translated first line."), std::string::npos) << text;
    EXPECT_EQ(text.find("Press Install"), std::string::npos) << text;
    SaveScreenshot(dlg, "startdlg_rtl");
    PressButton(dlg, kCancel);
    EXPECT_EQ(p.WaitExit(), 255);
}

// ----------------------------------------------------------------------------
TEST(SavePath, ChosenDestinationIsRememberedForTheNextRun) {
    Case k("savepath");
    std::string chosen = k.dir + "\\chosen";
    std::string valueName = k.out;
    for (char& c : valueName)
        if (c == ':' || c == '\\' || c == '/')
            c = '%';
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ondrex SFX", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, valueName.c_str());
        RegCloseKey(key);
    }
    SfxSpec spec;
    spec.comment = "Path=" + k.out + "\r\nSavePath\r\n";
    spec.files = kFiles;
    ASSERT_TRUE(BuildSfx(k.exe, spec));
    {
        SfxProcess p;
        ASSERT_TRUE(p.Start(k.exe, "", k.dir));
        HWND dlg = p.WaitWindow(kStartTitle);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(ControlText(dlg, kDestination), k.out);
        SetControlText(dlg, kDestination, chosen);
        PressButton(dlg, kInstall);
        EXPECT_EQ(p.WaitExit(), 0);
    }
    ExpectFilesExtracted(chosen, kFiles);
    char value[1024] = "";
    DWORD size = sizeof(value);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ondrex SFX", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::string(value), chosen);

    SfxProcess again;
    ASSERT_TRUE(again.Start(k.exe, "", k.dir));
    HWND dlg = again.WaitWindow(kStartTitle);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(dlg, kDestination), chosen);
    PressButton(dlg, kCancel);
    EXPECT_EQ(again.WaitExit(), 255);
}

}  // namespace
