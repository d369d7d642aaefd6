// End-to-end driver for the self-extracting module: builds self-extractors
// (module bytes, optional translation catalog, archive from our own writer),
// starts them, finds their windows, reads control texts, presses buttons,
// types, takes screenshots and waits for the exit code.
//
// Runs under Wine in a virtual X display; the module's path comes from
// VOK_SFX_MODULE and screenshots go to VOK_E2E_OUT.
#pragma once
#define FatalExit SystemFatalExit_
#include <windows.h>
#undef FatalExit

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// One file of a test archive.
struct E2eFile {
    std::string name;     // archive path with '/' separators
    std::string content;  // file bytes
};

struct SfxSpec {
    std::string comment;                 // the script; empty: no comment
    std::vector<E2eFile> files;
    std::string password;                // encrypts the data when not empty
    bool encryptHeaders = false;         // with a password: the headers too
    std::string catalog;                 // placed between module and archive
    // Flips one byte of this file's stored data after writing (CRC fault).
    std::string damageFile;
};

// The module's bytes (VOK_SFX_MODULE); empty when unreadable.
std::vector<uint8_t> ModuleBytes();

// Folder for this test's files (created fresh below VOK_E2E_OUT).
std::string CaseDir(const std::string& caseName);
// Builds the self-extractor at exePath; false (with a gtest failure) on error.
bool BuildSfx(const std::string& exePath, const SfxSpec& spec);

// Builds a volume set in `dir`: <base>.part1.exe (module, catalog and first volume),
// then <base>.part2.vok and so on. Returns the number of volumes (0 on error).
int BuildVolumeSfx(const std::string& dir, const std::string& base, const SfxSpec& spec, int64_t volumeSize);

std::string ReadFileText(const std::string& path);
// A name of ASCII characters in UTF-16.
std::wstring Widen(const std::string& ascii);
bool WriteFileText(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);

// The title that matches every window of the process (a run that must show
// none, whatever it would be called).
extern const char kAnyTitle[];

// A started self-extractor.
class SfxProcess {
public:
    SfxProcess() {}
    ~SfxProcess();
    SfxProcess(const SfxProcess&) = delete;
    SfxProcess& operator=(const SfxProcess&) = delete;

    // Starts the program; with `errorFile`, its standard output and error
    // go to that file.
    bool Start(const std::string& exePath, const std::string& arguments, const std::string& workDir,
               const std::string& errorFile = "");
    // The same with wide names (a folder the ANSI code page cannot hold).
    bool StartWide(const std::wstring& exePath, const std::wstring& arguments, const std::wstring& workDir,
                   const std::wstring& errorFile = L"");
    // A visible top-level window of the process with this title (exact;
    // kAnyTitle: whatever its title), or null after the timeout.
    HWND WaitWindow(const std::string& title, DWORD timeoutMs = 60000);
    // Whether such a visible window exists right now.
    HWND FindWindowNow(const std::string& title);
    // The exit code, or -1 when the process has not ended within the timeout
    // (it is then terminated).
    long WaitExit(DWORD timeoutMs = 60000);
    // The exit code when the process ends within waitMs, else -1 (it keeps
    // running).
    long PollExit(DWORD waitMs);

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
// The texts of all static controls of a window joined by '\n' (message boxes).
std::string StaticTexts(HWND window);
bool ControlEnabled(HWND dialog, int id);
// Waits until the control's text equals `text`.
bool WaitControlText(HWND dialog, int id, const std::string& text, DWORD timeoutMs = 20000);
// Presses a button of a dialog (a WM_COMMAND as a click sends).
void PressButton(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);
// Window rectangle in screen pixels.
RECT WindowRect(HWND window);

// Saves a picture of the window's screen area as VOK_E2E_OUT/<name>.png and
// returns the file's path ("" on failure).
std::string SaveScreenshot(HWND window, const std::string& name);

// Script lines, each ended with CR LF.
std::string Script(std::initializer_list<std::string> lines);

// Whether the files are in folder `out` with their contents (test failures
// name the ones that are not).
void ExpectFilesExtracted(const std::string& out, const std::vector<E2eFile>& files);

// One self-extractor run of a test case: a fresh folder `dir` holding the
// program `exe`, the destination the script names (`out`, not created), the
// archive's description and the started process.
class SfxRun {
public:
    explicit SfxRun(const std::string& caseName);

    std::string dir, exe, out;
    SfxSpec spec;
    SfxProcess process;

    // Builds `spec` into `exe` and starts it with `arguments` (the text
    // after the program name, such as " -s") in `workDir` (default: dir).
    // Its standard error output goes to a file of the case folder.
    ::testing::AssertionResult Start(const std::string& arguments = "", const std::string& workDir = "");
    // What the program wrote to its standard error output so far.
    std::string ErrorOutput() const { return ReadFileText(dir + "\\stderr.txt"); }
    // The process's visible window with this title; a test failure when it
    // does not come in time.
    HWND Window(const std::string& title, DWORD timeoutMs = 60000);
    // The exit code (-1 after the time-out, the process is then ended).
    long Exit(DWORD timeoutMs = 60000) { return process.WaitExit(timeoutMs); }
    // Waits for the exit like Exit; meanwhile every visible window with one
    // of the titles that is not among `known` goes once to `onWindow`.
    long ExitWatching(const std::vector<std::string>& titles, const std::function<void(HWND)>& onWindow,
                      std::vector<HWND> known = {}, DWORD timeoutMs = 30000);
};
