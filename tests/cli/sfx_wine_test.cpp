// Self-extractors made by vok sfx, run under Wine in a virtual X display:
// the author's picture and icon on the start dialog, a signed installer
// that installs silently, and a catalog converted from UTF-8 that shows its
// translations. Needs WINEPREFIX, DISPLAY, the module and the X tools; the
// tests skip visibly otherwise. Screenshots go to VOK_SFX_SHOTS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/crc32.h"
#include "sfx_test_util.h"
#include "support/support.h"

namespace {

// WINEDEBUG=-all silences Wine's debug output and WINEARCH selects a 32-bit prefix. WineProgram
// and PrepareWine both apply these settings.
std::map<std::string, std::string> WineEnvironment() {
    return {{"WINEDEBUG", "-all"},
            {"WINEARCH", "win32"},
            // No runtime downloads, no desktop files for shortcuts.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
}

// Each check skips through GTEST_SKIP, which returns from the test body because the macro expands
// inside it. The checks run in order, so the first missing requirement is the one reported.
// PrepareWine runs only when every check passes.
#define REQUIRE_WINE()                                                                                  \
    do {                                                                                                \
        if (VokProgram().empty()) GTEST_SKIP() << "VOK_BIN is not set";                                 \
        if (ModuleExecutable().empty()) GTEST_SKIP() << "the Windows module is not built";              \
        if (!std::getenv("WINEPREFIX") || !std::getenv("DISPLAY"))                                      \
            GTEST_SKIP() << "runs under Wine need WINEPREFIX and an X display (DISPLAY)";               \
        for (const char* p : {"wine", "xdotool", "xprop", "import", "convert", "icotool", "osslsigncode", "openssl"}) \
            if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";                              \
        PrepareWine();                                                                                  \
    } while (0)

// Window titles drawn by Wine itself, so that screenshots show the icon.
void PrepareWine() {
    // done is set before the registry call, so a failed call is reported once and is not retried
    // by later tests in the same process.
    static bool done = false;
    if (done) return;
    done = true;
    ProgramRun r = RunProgram({"wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/d",
                               "N", "/f"},
                              WineEnvironment());
    // A failure is only printed, and the tests go on regardless.
    if (r.code != 0) std::cout << "wine reg add: " << DescribeRun(r) << "\n";
}

std::string ShotPath(const ScratchDir& dir, const std::string& name) {
    const char* out = std::getenv("VOK_SFX_SHOTS");
    if (out && *out) {
        // An existing folder makes mkdir fail and is then used as it is. Only the last path
        // component is created.
        mkdir(out, 0755);
        return std::string(out) + "/" + name + ".png";
    }
    // Without VOK_SFX_SHOTS the screenshot goes into the scratch folder.
    return dir.Join(name + ".png");
}

// A self-extractor started under Wine in the background.
class WineProgram {
public:
    bool Start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& extraEnv = {}) {
        // The forked child changes folder, then sets the Wine environment and then extraEnv, so
        // extraEnv wins when a key appears in both.
        pid_ = fork();
        if (pid_ == 0) {
            // Exit codes 126 (no folder) and 127 (exec failed) mark start failures when Wait
            // reports them.
            if (chdir(cwd.c_str()) != 0) _exit(126);
            for (const auto& [k, v] : WineEnvironment()) setenv(k.c_str(), v.c_str(), 1);
            for (const auto& [k, v] : extraEnv) setenv(k.c_str(), v.c_str(), 1);
            // The child leads its own process group, so the destructor's kill(-pid_) reaches Wine
            // and every process it started in that group.
            setpgid(0, 0);
            std::vector<std::string> argv = {"wine", exe};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            // execvp takes non-const char*. The strings in argv live until exec, so their buffers
            // serve as the argument array.
            for (std::string& a : argv) raw.push_back(&a[0]);
            raw.push_back(nullptr);
            execvp("wine", raw.data());
            _exit(127);
        }
        // If fork fails, pid_ stays -1, so Start returns false and the destructor does nothing.
        return pid_ > 0;
    }
    ~WineProgram() {
        // Acts only when Wait never reaped the child. Then the whole group is killed and the child
        // is reaped.
        if (pid_ > 0 && code_ == -1) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code, or -1 when the program has not ended in time (it is
    // then ended).
    int Wait(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // A death by signal is reported as 1000 plus the signal number; SIGKILL gives
                // 1009. This keeps it apart from exit codes 0 to 255.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                return code_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A timeout leaves code_ at -1, so the destructor later kills the group.
        return -1;
    }

private:
    pid_t pid_ = -1;
    int code_ = -1;
};

// The X window id of a visible window with exactly this title (as the
// window manager reads it: UTF-8), or "".
std::string WaitWindow(const std::string& title, int seconds = 60) {
    // xprop prints the property as _NET_WM_NAME(UTF8_STRING) = "title". Matching with both quotes
    // requires the whole title, not just a prefix of it.
    const std::string wanted = "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Lists every visible window whose name is non-empty and asks each one for its title. The
        // scan repeats every 250 ms until the deadline.
        ProgramRun r = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "."});
        std::istringstream ids(r.out);
        std::string id;
        while (std::getline(ids, id)) {
            ProgramRun name = RunProgram({"xprop", "-id", id, "_NET_WM_NAME"});
            if (name.out.find(wanted) != std::string::npos) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return "";
}

std::string Screenshot(const std::string& path) {
    // The whole root window is captured, so the colour counts in the tests cover everything on the
    // display.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // painted
    ProgramRun r = RunProgram({"import", "-window", "root", path});
    return r.code == 0 ? path : "";
}

void MakeArchive(const ScratchDir& dir, const std::string& script) {
    // The payload is one 20-byte file of 'r', which the tests compare after installing. The script
    // is stored as the archive's comment.
    mkdir(dir.Join("payload").c_str(), 0755);
    WriteWholeFile(dir.Join("payload/readme.txt"), std::vector<uint8_t>(20, 'r'));
    WriteWholeFile(dir.Join("script.txt"), std::vector<uint8_t>(script.begin(), script.end()));
    ProgramRun r = RunVokTool({"create", "-q", "--comment", "script.txt", "payload.vok", "payload"}, dir.Path());
    ASSERT_EQ(r.code, 0) << DescribeRun(r);
}

// The start dialog shows the author's picture (pure red) and, in its title
// bar, the author's icon (pure green); Install extracts the files.
TEST(SfxWine, AuthorPictureAndIcon) {
    REQUIRE_WINE();
    ScratchDir dir;
    const std::string title = "Sfx tool test setup";
    MakeArchive(dir, "Title=" + title + "\nPath=" + WinePath(dir.Join("installed")) + "\n");
    // The green icon holds 16, 32 and 48 pixel images plus a 256-pixel image stored as a raw PNG.
    for (int size : {16, 32, 48, 256})
        ASSERT_TRUE(MakePicture(dir.Join("i" + std::to_string(size) + ".png"), size, size, "#00ff00"));
    ASSERT_EQ(RunProgram({"icotool", "-c", "-o", "app.ico", "i16.png", "i32.png", "i48.png", "--raw=i256.png"}, {},
                         dir.Path())
                  .code,
              0);
    // The BMP3: prefix makes convert write a version 3 BMP. Its 92 x 302 size is what the red
    // count below is measured against.
    ASSERT_TRUE(MakePicture("BMP3:" + dir.Join("side.bmp"), 92, 302, "#ff0000"));
    ProgramRun made = RunVokTool({"sfx", "--module", ModuleExecutable(), "--icon", "app.ico", "--bitmap", "side.bmp",
                                  "--version-info", "FileVersion=1.0.0.1", "--version-info",
                                  "ProductName=Sfx tool test", "--elevation", "requireAdministrator", "setup.exe",
                                  "payload.vok"},
                                 dir.Path());
    ASSERT_EQ(made.code, 0) << DescribeRun(made);

    WineProgram program;
    ASSERT_TRUE(program.Start("setup.exe", {}, dir.Path()));
    const std::string window = WaitWindow(title);
    ASSERT_FALSE(window.empty()) << "no start dialog";
    const std::string shot = Screenshot(ShotPath(dir, "sfx-author-resources"));
    ASSERT_FALSE(shot.empty());
    std::cout << "screenshot: " << shot << "\n";
    // The picture is shown whole (92 x 302 pixels, perhaps cut by a few rows
    // at the dialog's edge); the title bar's icon is 16 x 16.
    EXPECT_GT(CountColour(shot, "#FF0000"), 92 * 280);
    EXPECT_GE(CountColour(shot, "#00FF00"), 16 * 16);
    // Return presses the dialog's default button. The test expects this to install, giving exit
    // code 0 and the extracted file.
    RunProgram({"xdotool", "key", "--window", window, "Return"});
    EXPECT_EQ(program.Wait(60), 0);
    // The script's Path is the Wine form of dir/installed, so the file is read here through its
    // Unix path.
    EXPECT_EQ(ReadWholeFile(dir.Join("installed/payload/readme.txt")), std::vector<uint8_t>(20, 'r'));
}

// Signed after it was made, the installer installs silently (-s), also
// when its archive has no end block and the signature follows its last
// entry directly; started by a person it shows its start dialog.
TEST(SfxWine, SignedInstallerInstallsSilently) {
    REQUIRE_WINE();
    ScratchDir dir;
    const std::string title = "Signed installer test";
    MakeArchive(dir, "Title=" + title + "\nPath=" + WinePath(dir.Join("installed")) + "\n");
    // A self-signed certificate valid for two days serves as both the signing certificate and the
    // CA file for verify.
    ProgramRun key = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                                 "-out", "cert.pem", "-days", "2", "-subj", "/CN=Test Installer Author"},
                                {}, dir.Path());
    ASSERT_EQ(key.code, 0) << DescribeRun(key);
    // The lambda uses EXPECT, so the test still tries the installer after a failed step. name may
    // include a folder, as "noend/noend" does below.
    auto signedInstaller = [&](const std::string& archive, const std::string& name) {
        ProgramRun made = RunVokTool({"sfx", "--module", ModuleExecutable(), "--elevation", "asInvoker",
                                      "--version-info", "ProductName=Signed test", name + "-unsigned.exe", archive},
                                     dir.Path());
        EXPECT_EQ(made.code, 0) << DescribeRun(made);
        ProgramRun sign = RunProgram({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in",
                                      name + "-unsigned.exe", "-out", name + ".exe"},
                                     {}, dir.Path());
        EXPECT_EQ(sign.code, 0) << DescribeRun(sign);
        ProgramRun verify = RunProgram({"osslsigncode", "verify", "-CAfile", "cert.pem", name + ".exe"}, {}, dir.Path());
        EXPECT_EQ(verify.code, 0) << DescribeRun(verify);
    };
    signedInstaller("payload.vok", "signed");
    WineProgram program;
    // With -s no window is awaited; only the exit code within 120 seconds is checked.
    ASSERT_TRUE(program.Start("signed.exe", {"-s"}, dir.Path()));
    EXPECT_EQ(program.Wait(120), 0);
    EXPECT_EQ(ReadWholeFile(dir.Join("installed/payload/readme.txt")), std::vector<uint8_t>(20, 'r'));
    // The file is removed so that the second, interactive run has to extract it again to pass.
    unlink(dir.Join("installed/payload/readme.txt").c_str());
    WineProgram shown;
    ASSERT_TRUE(shown.Start("signed.exe", {}, dir.Path()));
    const std::string window = WaitWindow(title);
    ASSERT_FALSE(window.empty()) << "no start dialog";
    std::cout << "screenshot: " << Screenshot(ShotPath(dir, "sfx-signed")) << "\n";
    RunProgram({"xdotool", "key", "--window", window, "Return"});
    EXPECT_EQ(shown.Wait(60), 0);
    EXPECT_EQ(ReadWholeFile(dir.Join("installed/payload/readme.txt")), std::vector<uint8_t>(20, 'r'));

    // Without the shared fixtures the rest is skipped with a message, and the test still passes.
    if (FixturesDir().empty()) {
        std::cout << "[  SKIPPED ] the archive without an end block: shared fixtures not found\n";
        return;
    }
    mkdir(dir.Join("noend").c_str(), 0755);
    // The installer is written into noend and run with noend as its working folder, which is where
    // its test.txt is then checked.
    signedInstaller(FixturePath("damaged-no-end.vok"), "noend/noend");
    WineProgram noEnd;
    ASSERT_TRUE(noEnd.Start("noend.exe", {"-s"}, dir.Join("noend")));
    EXPECT_EQ(noEnd.Wait(120), 0);
    const std::vector<uint8_t> file = ReadWholeFile(dir.Join("noend/test.txt"));
    EXPECT_EQ(file.size(), 20u);
    // The size and the CRC-32 compare the extracted file with the fixture's known contents.
    EXPECT_EQ(Crc32(file.data(), file.size()), 0xbec8a242u);
}

// A translation written in UTF-8 and converted to code page 1251 shows its
// Cyrillic texts on a system whose ANSI code page is 1251.
TEST(SfxWine, ConvertedCatalogShown) {
    REQUIRE_WINE();
    ScratchDir dir;
    MakeArchive(dir, "Path=" + WinePath(dir.Join("installed")) + "\n");
    ProgramRun tmpl = RunVokTool({"catalog-template", "--module", ModuleExecutable()}, dir.Path());
    ASSERT_EQ(tmpl.code, 0) << DescribeRun(tmpl);
    // The title, Install and Cancel of the start dialog in Russian.
    const std::map<std::string, std::string> russian = {
        {"title", "Установка примера"}, {"\"Install\"", "Установить"}, {"\"Cancel\"", "Отмена"}};
    std::istringstream lines(tmpl.out);
    std::string line, catalog, note;
    int replaced = 0;
    while (std::getline(lines, line)) {
        // A note line stays current until the next note, so it tells which dialog and field the
        // following entries belong to.
        if (line.rfind("; ", 0) == 0) note = line;
        // An entry has '=' at index 8 and a quoted text from index 9. For xxxxxxxx="Install",
        // substr(9) is "Install" with its quotes. The replacement keeps the first 10 characters,
        // xxxxxxxx=", adds the Russian text and closes the quote.
        const bool entry = line.size() > 10 && line[8] == '=';
        const bool startDialog = note.find("dialog STARTDLG") != std::string::npos;
        std::string text;
        // The title entry is found by its note, and the buttons by their English text, in both
        // cases only within notes of the start dialog.
        if (entry && startDialog && note.find(": title") != std::string::npos) text = russian.at("title");
        for (const char* button : {"\"Install\"", "\"Cancel\""})
            if (entry && startDialog && line.substr(9) == button) text = russian.at(button);
        if (!text.empty()) {
            line = line.substr(0, 10) + text + "\"";
            replaced++;
        }
        catalog += line + "\n";
    }
    // Exactly three replacements show that the template still has the title and both buttons in
    // this form.
    ASSERT_EQ(replaced, 3) << tmpl.out;
    WriteWholeFile(dir.Join("ru.txt"), std::vector<uint8_t>(catalog.begin(), catalog.end()));
    ProgramRun refused = RunVokTool({"sfx", "--module", ModuleExecutable(), "--catalog", "ru.txt", "setup.exe",
                                     "payload.vok"},
                                    dir.Path());
    // Without --codepage, vok must refuse the UTF-8 catalog with exit code 2.
    EXPECT_EQ(refused.code, 2) << "a UTF-8 catalog needs --codepage";
    ProgramRun made = RunVokTool({"sfx", "--module", ModuleExecutable(), "--catalog", "ru.txt", "--codepage", "1251",
                                  "setup.exe", "payload.vok"},
                                 dir.Path());
    ASSERT_EQ(made.code, 0) << DescribeRun(made);

    WineProgram program;
    // The Russian locale variables go only to this Wine process, so that it runs with the matching
    // code page.
    ASSERT_TRUE(program.Start("setup.exe", {}, dir.Path(), {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "ru_RU.UTF-8"}}));
    // The title is looked up in UTF-8, so finding it shows that the 1251 bytes were shown as the
    // intended Cyrillic text.
    const std::string window = WaitWindow(russian.at("title"));
    ASSERT_FALSE(window.empty()) << "no start dialog with the translated title";
    const std::string shot = Screenshot(ShotPath(dir, "sfx-catalog-1251"));
    std::cout << "screenshot: " << shot << "\n";
    RunProgram({"xdotool", "key", "--window", window, "Return"});
    EXPECT_EQ(program.Wait(60), 0);
    // Only the file's existence is checked here, not its contents.
    EXPECT_TRUE(FileExists(dir.Join("installed/payload/readme.txt")));
}

}  // namespace
