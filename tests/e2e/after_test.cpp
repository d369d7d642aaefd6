// What the module does around and after extraction, run for real under
// Wine: Setup and Presetup (arguments, order, waiting), the temporary
// folder of TempMode, shortcut files read back through the shell link
// object, Delete (also of a file in use, and never across a drive root),
// and script texts shown in the plain view that stands in for a browser.
//
// The programs the module starts are this test program itself: started
// with VOK_AFTER_PROBE set it only writes what it was given into that file
// and ends (see the probe below).
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "resources/resource.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// --- the probe -----------------------------------------------------------------

std::string EnvValue(const char* name) {
    // GetEnvironmentVariableA returns the length without the terminator when the value fits, 0
    // when the variable is absent, and the size it would need when the buffer is too small. So
    // only 0 < n < 2048 counts as a value, and an absent, empty or overlong variable all read as
    // "".
    char value[2048];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// Appends one record per start: command line, working folder, "sfxname",
// and whether the file VOK_AFTER_PROBE_CHECK existed at the start and after
// VOK_AFTER_PROBE_SLEEP milliseconds.
bool RunProbeIfAsked() {
    // Called from the initializer of kProbeRan, so in a started copy of this program it runs
    // during static initialization, before the tests run, and ExitProcess keeps them from running
    // at all; without VOK_AFTER_PROBE it returns false and the tests run as usual.
    std::string report = EnvValue("VOK_AFTER_PROBE");
    if (report.empty())
        return false;
    std::string check = EnvValue("VOK_AFTER_PROBE_CHECK");
    // An absent or non-numeric VOK_AFTER_PROBE_SLEEP gives atoi 0 and no pause; with no check path
    // set, both start and end read as 0.
    int sleepMs = std::atoi(EnvValue("VOK_AFTER_PROBE_SLEEP").c_str());
    bool existedAtStart = !check.empty() && GetFileAttributesA(check.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (sleepMs > 0)
        Sleep(sleepMs);
    bool existedAtEnd = !check.empty() && GetFileAttributesA(check.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Whether the window named by VOK_AFTER_PROBE_WINDOW is on the screen.
    std::string windowState = "none";
    std::string title = EnvValue("VOK_AFTER_PROBE_WINDOW");
    // "none" stays when no title is set or no top-level window has exactly that title; otherwise
    // IsWindowVisible tells visible from hidden.
    if (HWND window = title.empty() ? nullptr : FindWindowA(nullptr, title.c_str()))
        windowState = IsWindowVisible(window) ? "visible" : "hidden";
    char cwd[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    // Each field is a key=value line and the record ends with a line holding only ".";
    // ReadProbeRecords keeps a record only once it has seen that line, so a record still being
    // written is not counted.
    std::string record = std::string("cmdline=") + GetCommandLineA() + "\ncwd=" + cwd +
                         "\nsfxname=" + EnvValue("sfxname") + "\nstart=" + (existedAtStart ? "1" : "0") +
                         "\nend=" + (existedAtEnd ? "1" : "0") + "\nwindow=" + windowState + "\n.\n";
    // Opened for appending, so several starts in one run share the report and leave one record
    // each, in the order they wrote.
    if (FILE* f = std::fopen(report.c_str(), "ab")) {
        std::fwrite(record.data(), 1, record.size(), f);
        std::fclose(f);
    }
    // The probe ends here with exit code 0, so in this branch the function never returns to its
    // caller.
    ExitProcess(0);
}

// Exists only so the probe check runs during static initialization; the value itself is never
// read.
[[maybe_unused]] const bool kProbeRan = RunProbeIfAsked();

// operator[] goes through map::operator[], which inserts an empty value for a missing key: reading
// a field the probe never wrote gives "", and the operator cannot be const.
struct ProbeRecord {
    std::map<std::string, std::string> fields;
    const std::string& operator[](const std::string& key) { return fields[key]; }
};

std::vector<ProbeRecord> ReadProbeRecords(const std::string& report) {
    std::vector<ProbeRecord> records;
    std::string text = ReadFileText(report);
    ProbeRecord current;
    size_t pos = 0;
    // A last line without a newline is taken up to the end of the text, but fields after the final
    // "." line are never pushed, so a half-written record is dropped.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == ".") {
            records.push_back(current);
            current = ProbeRecord();
            continue;
        }
        // Split at the first '=', so a command line that itself holds '=' keeps the rest in its
        // value; lines without '=' are ignored.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            current.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return records;
}

// Sets the probe's variables for the programs the next run starts, and
// clears them again.
class ProbeEnvironment {
public:
    // Variables set in this process are inherited by the module started afterwards and, through
    // it, by the programs it starts. A null value deletes a variable, so options not given are
    // removed rather than left over from an earlier test; a sleep of 0 leaves
    // VOK_AFTER_PROBE_SLEEP unset.
    ProbeEnvironment(const std::string& report, const std::string& check = "", int sleepMs = 0,
                     const std::string& window = "") {
        SetEnvironmentVariableA("VOK_AFTER_PROBE", report.c_str());
        SetEnvironmentVariableA("VOK_AFTER_PROBE_WINDOW", window.empty() ? nullptr : window.c_str());
        SetEnvironmentVariableA("VOK_AFTER_PROBE_CHECK", check.empty() ? nullptr : check.c_str());
        SetEnvironmentVariableA("VOK_AFTER_PROBE_SLEEP", sleepMs ? std::to_string(sleepMs).c_str() : nullptr);
    }
    // Clearing all four means a copy of this program started later without this object acts as a
    // test program again, not as a probe.
    ~ProbeEnvironment() {
        SetEnvironmentVariableA("VOK_AFTER_PROBE", nullptr);
        SetEnvironmentVariableA("VOK_AFTER_PROBE_CHECK", nullptr);
        SetEnvironmentVariableA("VOK_AFTER_PROBE_SLEEP", nullptr);
        SetEnvironmentVariableA("VOK_AFTER_PROBE_WINDOW", nullptr);
    }
};

// The Setup and Presetup lines name this path, so the module starts a copy of this program, which
// then acts as the probe.
std::string ThisProgram() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof(path));
    return path;
}

// Waits until the report holds at least `count` records (Setup is not
// waited for by the module, so it may still be writing after the exit).
std::vector<ProbeRecord> WaitProbeRecords(const std::string& report, size_t count, DWORD timeoutMs = 20000) {
    // The difference of GetTickCount values is unsigned, so it stays right even when the counter
    // wraps.
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<ProbeRecord> records = ReadProbeRecords(report);
        // On timeout the records found so far are returned, and the caller's size assertion
        // reports the shortfall.
        if (records.size() >= count || GetTickCount() - start > timeoutMs)
            return records;
        Sleep(100);
    }
}

// The second file lies in a folder whose name holds a space; the shortcut test relies on that path
// and quotes it.
const std::vector<E2eFile> kFiles = {
    {"readme.txt", "Read me first.\r\n"},
    {"sub dir/tool.exe", "not really a program"},
};

// A run of the two files above; `report` is where the probe writes.
struct AfterRun : SfxRun {
    // The probe's report is a file in the run's folder dir, while out is the folder the scripts
    // name as Path.
    explicit AfterRun(const std::string& name) : SfxRun(name), report(dir + "\\probe.txt") { spec.files = kFiles; }
    std::string report;
};

// Checking the sizes first keeps size() - tail.size() from wrapping below zero.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- Setup and Presetup --------------------------------------------------------

TEST(AfterSetup, ReceivesItsParametersAndTheModuleArguments) {
    AfterRun k("after_setup_args");
    ProbeEnvironment env(k.report);
    // The Setup line carries its own argument /q, ahead of what the module is given.
    k.spec.comment = Script({"Path=" + k.out, "Setup=" + ThisProgram() + " /q"});
    ASSERT_TRUE(k.Start(" -s"));  // silent, and an argument for Setup
    EXPECT_EQ(k.Exit(), 0);
    std::vector<ProbeRecord> records = WaitProbeRecords(k.report, 1);
    ASSERT_EQ(records.size(), 1u);
    // Setup's own argument comes first, then the module's: the command line ends " /q -s". Only
    // the tail is compared, since it starts with this program's path.
    EXPECT_TRUE(EndsWith(records[0]["cmdline"], " /q -s")) << records[0]["cmdline"];
    // Setup runs in the extraction folder, and sfxname holds the module's own path, k.exe.
    EXPECT_EQ(records[0]["cwd"], k.out);
    EXPECT_EQ(records[0]["sfxname"], k.exe);
    EXPECT_TRUE(PathExists(k.out + "\\readme.txt"));
}

TEST(AfterSetup, PresetupRunsBeforeExtractionAndIsWaitedFor) {
    AfterRun k("after_presetup");
    // The probe looks for an extracted file when it starts and again 1.5 s
    // later: both times it must be missing, since extraction only begins
    // when Presetup has ended. The start dialog (shown, starting by itself)
    // is hidden while the module waits.
    ProbeEnvironment env(k.report, k.out + "\\readme.txt", 1500, "Presetup run");
    // Silent=2 with title "Presetup run"; the probe looks for a window with that same title, so
    // window=hidden shows the start dialog was hidden while Presetup ran.
    k.spec.comment =
        Script({"Title=Presetup run", "Path=" + k.out, "Silent=2", "Presetup=" + ThisProgram() + " first"});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);
    std::vector<ProbeRecord> records = ReadProbeRecords(k.report);  // written before the module ended
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(EndsWith(records[0]["cmdline"], " first")) << records[0]["cmdline"];
    EXPECT_EQ(records[0]["start"], "0");
    EXPECT_EQ(records[0]["end"], "0");
    EXPECT_EQ(records[0]["window"], "hidden");
    EXPECT_TRUE(PathExists(k.out + "\\readme.txt"));
}

TEST(AfterSetup, PresetupFindsProgramByNameWithoutExeAndSkipsMissingOne) {
    AfterRun k("after_presetup_search");
    // out is created first so this program can be copied in as tool.exe, which the script then
    // names as "tool", without its extension.
    CreateDirectoryA(k.out.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(ThisProgram().c_str(), (k.out + "\\tool.exe").c_str(), FALSE));
    ProbeEnvironment env(k.report);
    // "absent" names no program at all; the second Presetup line must still run.
    k.spec.comment = Script({"Path=" + k.out, "Silent=1", "Presetup=absent /x", "Presetup=tool /y"});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);
    std::vector<ProbeRecord> records = ReadProbeRecords(k.report);
    ASSERT_EQ(records.size(), 1u);  // "absent" started nothing
    EXPECT_TRUE(EndsWith(records[0]["cmdline"], " /y")) << records[0]["cmdline"];
    // "tool" in the command line shows the copy was started, not this program under its own name.
    EXPECT_NE(records[0]["cmdline"].find("tool"), std::string::npos) << records[0]["cmdline"];
}

// A Setup program that cannot be started: the shell says so when someone is
// there to read it (the dialog started by itself), the log when nobody is
// (an unattended run). The run succeeds either way.
struct MissingSetupCase {
    const char* name;
    // The script's Silent line, which decides whether someone is taken to be watching.
    const char* silentLine;
    // Whether an error box from the shell is expected instead of a line in the log.
    bool shellMessage;
};

class AfterMissingSetup : public ::testing::TestWithParam<MissingSetupCase> {};

TEST_P(AfterMissingSetup, IsReportedAndTheRunStillSucceeds) {
    const MissingSetupCase& c = GetParam();
    AfterRun k(std::string("after_setup_missing_") + c.name);
    // Setup names a program that is not there, with an argument of its own.
    k.spec.comment = Script({"Path=" + k.out, c.silentLine, "Setup=missing-program.exe /q"});
    ASSERT_TRUE(k.Start());
    if (c.shellMessage) {
        // The second attempt lets the shell say what went wrong.
        HWND box = k.Window("Error");
        ASSERT_NE(box, nullptr);
        EXPECT_NE(StaticTexts(box).find("not found"), std::string::npos) << StaticTexts(box);
        // Closing the box lets the run go on to its exit code.
        PressButton(box, IDOK);
        EXPECT_EQ(k.Exit(), 0);
    } else {
        int boxes = 0;
        // Any "Error" box that appears while waiting for the exit is counted and closed with OK,
        // so an unexpected box fails the count instead of leaving the run waiting on it.
        EXPECT_EQ(k.ExitWatching({"Error"},
                                 [&](HWND box) {
                                     ++boxes;
                                     PressButton(box, IDOK);
                                 }),
                  0);
        EXPECT_EQ(boxes, 0);
        // The unattended run writes the failure to its error output instead.
        EXPECT_NE(k.ErrorOutput().find("Cannot open missing-program.exe"), std::string::npos) << k.ErrorOutput();
    }
    EXPECT_TRUE(PathExists(k.out + "\\readme.txt"));
}

// The generator returns each case's name, so the instances end in /shown and /unattended; gtest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Runs, AfterMissingSetup,
                         ::testing::Values(MissingSetupCase{"shown", "Silent=2", true},
                                           MissingSetupCase{"unattended", "Silent=1", false}),
                         [](const ::testing::TestParamInfo<MissingSetupCase>& i) { return std::string(i.param.name); });

// --- temporary mode --------------------------------------------------------------

std::string TempFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string t = temp;
    // A backslash is added when missing, so temp + "VokSFX<n>" always names a folder inside it.
    if (t.empty() || t.back() != '\\')
        t += '\\';
    return t;
}

TEST(AfterTempMode, ExtractsIntoFreshFolderRunsSetupAndRemovesTheFolder) {
    AfterRun k("after_tempmode");
    // Take the first free number ourselves: the run must use the next one.
    std::string temp = TempFolder();
    // With VokSFX0 and VokSFX1 present, n becomes 2: VokSFX2 is created here, and the run must
    // choose VokSFX3.
    int n = 0;
    while (PathExists(temp + "VokSFX" + std::to_string(n)))
        ++n;
    std::string occupied = temp + "VokSFX" + std::to_string(n);
    std::string expected = temp + "VokSFX" + std::to_string(n + 1);
    ASSERT_TRUE(CreateDirectoryA(occupied.c_str(), nullptr));

    // Setup runs in the temporary folder, sees the extracted files, and the
    // folder is still there after a second (the module waits for Setup).
    ProbeEnvironment env(k.report, "readme.txt", 1000);
    k.spec.comment = Script({"TempMode", "Setup=" + ThisProgram()});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);
    std::vector<ProbeRecord> records = ReadProbeRecords(k.report);
    // Removed before the assertions, so a failed assertion cannot leave the occupied folder
    // behind.
    RemoveDirectoryA(occupied.c_str());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["cwd"], expected);
    // start=1 shows the files were extracted before Setup started; end=1 a second later shows the
    // folder is kept while Setup runs.
    EXPECT_EQ(records[0]["start"], "1");
    EXPECT_EQ(records[0]["end"], "1");
    EXPECT_FALSE(PathExists(expected)) << "temporary folder left behind";
}

TEST(AfterTempMode, QuestionAnsweredNoEndsTheRunWithoutExtracting) {
    AfterRun k("after_tempmode_no");
    std::string temp = TempFolder();
    int n = 0;
    while (PathExists(temp + "VokSFX" + std::to_string(n)))
        ++n;
    // The first free number, the one the run would take; it is not created here, so its absence
    // afterwards shows nothing was extracted.
    std::string candidate = temp + "VokSFX" + std::to_string(n);
    ProbeEnvironment env(k.report);
    // The "\\n" in the source is a backslash and an n in the script, and the box must show a real
    // line break; the text after '@' becomes the box's title.
    k.spec.comment = Script(
        {"TempMode=Unpack into a temporary folder?\\nIt goes afterwards.@Temporary setup", "Setup=" + ThisProgram()});
    ASSERT_TRUE(k.Start());
    HWND box = k.Window("Temporary setup");
    ASSERT_NE(box, nullptr);
    std::string question = StaticTexts(box);
    EXPECT_NE(question.find("Unpack into a temporary folder?\nIt goes afterwards."), std::string::npos) << question;
    SaveScreenshot(box, "after_tempmode_question");
    PressButton(box, IDNO);
    // Answering No ends the run with exit code 255.
    EXPECT_EQ(k.Exit(), 255);
    EXPECT_FALSE(PathExists(candidate));
    EXPECT_TRUE(ReadProbeRecords(k.report).empty()) << "Setup ran after No";
}

// --- shortcuts --------------------------------------------------------------------

struct LinkInfo {
    // read is true only when the link file loaded; iconIndex stays -1 unless GetIconLocation
    // succeeds.
    bool read = false;
    std::string path, arguments, description, icon, workingDir;
    int iconIndex = -1;
};

// COM must already be initialized on this thread; the shortcut test calls CoInitialize before
// using this.
LinkInfo ReadLink(const std::string& file) {
    LinkInfo info;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return info;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        WCHAR wide[MAX_PATH];
        // The file name is widened with the ANSI code page, since IPersistFile::Load takes a wide
        // path.
        MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
        if (SUCCEEDED(persist->Load(wide, STGM_READ))) {
            char text[1024];
            info.read = true;
            // GetPath returns S_FALSE when the link has no path, so only S_OK counts; SLGP_RAWPATH
            // returns the path as stored, without expanding environment variables.
            if (link->GetPath(text, sizeof(text), nullptr, SLGP_RAWPATH) == S_OK)
                info.path = text;
            if (SUCCEEDED(link->GetArguments(text, sizeof(text))))
                info.arguments = text;
            if (SUCCEEDED(link->GetDescription(text, sizeof(text))))
                info.description = text;
            if (SUCCEEDED(link->GetWorkingDirectory(text, sizeof(text))))
                info.workingDir = text;
            int index = -1;
            if (SUCCEEDED(link->GetIconLocation(text, sizeof(text), &index))) {
                info.icon = text;
                info.iconIndex = index;
            }
        }
        // Released in the reverse order of acquisition; when Load fails, info comes back with read
        // false and empty fields.
        persist->Release();
    }
    link->Release();
    return info;
}

std::string SpecialFolder(int location) {
    char path[MAX_PATH] = "";
    // FALSE asks the shell not to create the folder; path starts as "", so a failed lookup gives
    // "" and the joined path then names no real file.
    SHGetSpecialFolderPathA(nullptr, path, location, FALSE);
    return path;
}

TEST(AfterShortcut, LinksWithTargetArgumentsDescriptionAndIcon) {
    AfterRun k("after_shortcut");
    // The process id in the group name keeps runs at the same time from sharing a folder.
    const std::string group = "VokE2E " + std::to_string(GetCurrentProcessId());
    // Fields are comma-separated: a letter, the target, the group, then an optional description,
    // name and icon. By the expected table, P lands in Programs, s in the Start menu and T in
    // Startup. Without a name the link is named after the target's file, and relative targets
    // resolve against out.
    k.spec.comment = Script({"Path=" + k.out, "Silent=1",
                             "Shortcut=P,readme.txt," + group + ",Read the notes,Notes," + k.out + "\\readme.txt",
                             "Shortcut=s,\"" + k.out + "\\sub dir\\tool.exe\" -x," + group,
                             "Shortcut=T,readme.txt /s," + group});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);

    struct Expected {
        int location;
        const char* name;
        std::string target, arguments, description, icon, workingDir;
    } expected[] = {
        {CSIDL_PROGRAMS, "Notes.lnk", k.out + "\\readme.txt", "", "Read the notes", k.out + "\\readme.txt", k.out},
        {CSIDL_STARTMENU, "tool.exe.lnk", k.out + "\\sub dir\\tool.exe", "-x", "", "", k.out + "\\sub dir"},
        {CSIDL_STARTUP, "readme.txt.lnk", k.out + "\\readme.txt", "/s", "", "", k.out},
    };
    // ReadLink creates the shell link object, which needs COM on this thread.
    CoInitialize(nullptr);
    for (const auto& e : expected) {
        std::string folder = SpecialFolder(e.location) + "\\" + group;
        std::string file = folder + "\\" + e.name;
        LinkInfo link = ReadLink(file);
        SCOPED_TRACE(file);
        ASSERT_TRUE(link.read);
        EXPECT_EQ(link.path, e.target);
        EXPECT_EQ(link.arguments, e.arguments);
        EXPECT_EQ(link.description, e.description);
        EXPECT_EQ(link.icon, e.icon);
        // The index is checked only for links that were given an icon.
        if (!e.icon.empty()) {
            EXPECT_EQ(link.iconIndex, 0);
        }
        EXPECT_EQ(link.workingDir, e.workingDir);
        DeleteFileA(file.c_str());
        RemoveDirectoryA(folder.c_str());
    }
    CoUninitialize();
}

// --- Delete -----------------------------------------------------------------------

TEST(AfterDelete, RemovesMatchesAndRenamesAFileInUse) {
    AfterRun k("after_delete");
    // out exists before the run, so the files to delete are there before extraction begins.
    CreateDirectoryA(k.out.c_str(), nullptr);
    CreateDirectoryA((k.out + "\\olddir").c_str(), nullptr);
    for (const char* name : {"old1.txt", "old2.txt", "keep.dat", "olddir\\inside.txt"})
        ASSERT_TRUE(WriteFileText(k.out + "\\" + name, name));
    // Read-only, to show Delete removes such files too.
    SetFileAttributesA((k.out + "\\old2.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // A library in use cannot be deleted, only renamed.
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    std::string dll = k.out + "\\old.dll";
    ASSERT_TRUE(CopyFileA((std::string(system) + "\\version.dll").c_str(), dll.c_str(), FALSE));
    // DONT_RESOLVE_DLL_REFERENCES maps the file without running its entry point or loading its
    // imports; the mapping keeps the file in use, so the module cannot delete it.
    HMODULE loaded = LoadLibraryExA(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(loaded, nullptr);

    // A wildcard, a folder with its contents, and the file in use.
    k.spec.comment = Script({"Path=" + k.out, "Silent=1", "Delete=old*.txt", "Delete=olddir", "Delete=old.dll"});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);
    // The library is released only after the module has ended.
    FreeLibrary(loaded);

    EXPECT_FALSE(PathExists(k.out + "\\old1.txt"));
    EXPECT_FALSE(PathExists(k.out + "\\old2.txt"));  // read-only is no protection
    EXPECT_FALSE(PathExists(k.out + "\\olddir"));
    EXPECT_TRUE(PathExists(k.out + "\\keep.dat"));
    EXPECT_FALSE(PathExists(dll));
    EXPECT_TRUE(PathExists(dll + ".0.tmp"));
    EXPECT_TRUE(PathExists(k.out + "\\readme.txt"));  // extraction came after

    // The renamed file is on the list of deletions at the next start.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    // PendingFileRenameOperations is a multi-string, its names separated by NUL bytes; building
    // the string with the returned size keeps them, so find searches the whole list.
    std::vector<char> value(65536);
    DWORD size = static_cast<DWORD>(value.size());
    LONG result = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
    std::string pending(value.data(), size);
    EXPECT_NE(pending.find("old.dll.0.tmp"), std::string::npos);
}

// Mounts a folder as a drive of its own through Wine's mount manager, so
// that a drive root can be used without touching a real one.
class ScratchDrive {
public:
    // wine_get_unix_file_name is looked up in kernel32; when it is missing or returns null, no
    // drive is made and Root gives "".
    explicit ScratchDrive(const std::string& folder) {
        typedef char*(CDECL * UnixNameFn)(LPCWSTR);
        UnixNameFn unixName = reinterpret_cast<UnixNameFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
        if (!unixName)
            return;
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide, MAX_PATH);
        const char* unixPath = unixName(wide);
        if (!unixPath)
            return;
        // Tries q to y, and c - 32 makes the ASCII upper case, e.g. 'q' gives 'Q' and root "Q:\".
        // DRIVE_NO_ROOT_DIR marks a free letter, and the loop stops at the first success because
        // letter_ is then nonzero.
        for (char c = 'q'; c <= 'y' && !letter_; ++c) {
            std::string root = std::string(1, static_cast<char>(c - 32)) + ":\\";
            if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR && Define(c, unixPath))
                letter_ = static_cast<char>(c - 32);
        }
    }
    // Define gets the lower-case letter back (letter_ + 32) and a null path, the request that
    // gives the letter up.
    ~ScratchDrive() {
        if (letter_)
            Define(static_cast<char>(letter_ + 32), nullptr);
    }
    // "X:\" or "" when no drive could be made.
    std::string Root() const { return letter_ ? std::string(1, letter_) + ":\\" : ""; }

private:
    // Header of the request; mountPoint, device and label are byte offsets into the same buffer,
    // and only mountPoint is set, to where the path follows the header.
    struct UnixDrive {
        ULONG size, type, fsType;
        DWORD serial;
        ULONGLONG unixDev;
        WCHAR letter;
        USHORT mountPoint, device, label;
    };
    static bool Define(char letter, const char* unixPath) {
        HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE)
            return false;
        // Room for the header plus the path and its terminator; the vector zero-fills, so every
        // field not set below is 0.
        std::vector<char> buffer(sizeof(UnixDrive) + (unixPath ? std::strlen(unixPath) + 1 : 0));
        UnixDrive* drive = reinterpret_cast<UnixDrive*>(buffer.data());
        drive->size = static_cast<ULONG>(buffer.size());
        // A null path sends type 0 with no mount point, which the destructor uses to release the
        // letter.
        drive->type = unixPath ? DRIVE_FIXED : 0;
        drive->letter = static_cast<WCHAR>(letter);
        if (unixPath) {
            drive->mountPoint = sizeof(UnixDrive);
            std::strcpy(buffer.data() + sizeof(UnixDrive), unixPath);
        }
        // Built in the CTL_CODE layout: device type in the high 16 bits, the access bits at bit 14
        // (3 is read and write), the function number shifted by 2, method 0 (buffered).
        const DWORD defineUnixDrive = (0x6D << 16) | (3 << 14) | (32 << 2);
        DWORD done = 0;
        BOOL ok = DeviceIoControl(manager, defineUnixDrive, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                  0, &done, nullptr);
        CloseHandle(manager);
        return ok != 0;
    }
    char letter_ = 0;
};

TEST(AfterDelete, WildcardNeverSweepsADriveRoot) {
    AfterRun k("after_delete_root");
    // The folder that becomes the drive root, holding a file and a subfolder.
    std::string drive = k.dir + "\\drive";
    CreateDirectoryA(drive.c_str(), nullptr);
    CreateDirectoryA((drive + "\\folder").c_str(), nullptr);
    ASSERT_TRUE(WriteFileText(drive + "\\a.txt", "a"));
    ASSERT_TRUE(WriteFileText(drive + "\\folder\\b.txt", "b"));
    ScratchDrive mounted(drive);
    std::string root = mounted.Root();
    // Skipped when no drive could be mounted.
    if (root.empty())
        GTEST_SKIP() << "no scratch drive (not running under Wine)";
    ASSERT_TRUE(PathExists(root + "a.txt"));

    // Each pattern matches a.txt or folder at the drive root, and all of them must be left in
    // place.
    k.spec.comment = Script({"Path=" + root, "Silent=1", "Delete=*.*", "Delete=*", "Delete=?.txt"});
    ASSERT_TRUE(k.Start());
    EXPECT_EQ(k.Exit(), 0);
    EXPECT_TRUE(PathExists(drive + "\\a.txt"));
    EXPECT_TRUE(PathExists(drive + "\\folder\\b.txt"));
    EXPECT_TRUE(PathExists(drive + "\\readme.txt"));  // the run itself went on
}

// --- script texts without a browser -------------------------------------------

// The start text and the licence as the plain view shows them: HTML with
// its blocks, lists and references; plain text with its own lines.
struct ViewerCase {
    const char* name;
    std::vector<std::string> text, licence;  // lines of the Text and License blocks
    const char* shownText;
    const char* shownLicence;
};

class AfterViewer : public ::testing::TestWithParam<ViewerCase> {};

TEST_P(AfterViewer, TextsReadWellInThePlainView) {
    const ViewerCase& c = GetParam();
    AfterRun k(std::string("after_viewer_") + c.name);
    // The block lines are appended raw, each ending in CRLF, between the Script pieces.
    std::string script = Script({"Title=Viewer setup", "Path=" + k.out, "Text", "{"});
    for (const std::string& line : c.text)
        script += line + "\r\n";
    script += Script({"}", "License=Licence terms", "{"});
    for (const std::string& line : c.licence)
        script += line + "\r\n";
    k.spec.comment = script + Script({"}"});
    ASSERT_TRUE(k.Start());
    // The licence is shown before the start dialog, and OK accepts it.
    HWND licence = k.Window("Licence terms");
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(ControlText(licence, IDC_LICENSE_TEXT), c.shownLicence);
    SaveScreenshot(licence, std::string("after_licence_") + c.name);
    PressButton(licence, IDOK);
    HWND dialog = k.Window("Viewer setup");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, IDC_TEXT_AREA), c.shownText);
    SaveScreenshot(dialog, std::string("after_start_") + c.name);
    PressButton(dialog, IDOK);
    EXPECT_EQ(k.Exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AfterViewer,
    ::testing::Values(
        ViewerCase{"html",
                   {"<style>p{color:red}</style><b>Tool</b> 2.0 &copy; the authors<br>"
                    "Installs into   the folder below.</p>Press <i>Install</i>."},
                   {"<h3>Terms</h3>Use it&nbsp;freely.</p>No warranty."},
                   "Tool 2.0 \xA9 the authors\r\nInstalls into the folder below.\r\n\r\nPress Install.",
                   "Terms\r\n\r\nUse it freely.\r\n\r\nNo warranty."},
        ViewerCase{"list_and_plain_licence",
                   {"<h3>What is installed</h3>", "<ul>", "<li>the program</li>", "<li>its manual &amp; examples</li>",
                    "</ul>Press <b>Install</b>."},
                   {"LICENCE", "", "1. You may use this tool.", "2. You may copy it  as it is.", "",
                    "No warranty <none>."},
                   "What is installed\r\n\r\n\x95 the program\r\n\x95 its manual & examples\r\n\r\nPress Install.",
                   "LICENCE\r\n\r\n1. You may use this tool.\r\n2. You may copy it  as it is.\r\n\r\n"
                   "No warranty <none>.\r\n"}),
    [](const ::testing::TestParamInfo<ViewerCase>& i) { return std::string(i.param.name); });

}  // namespace
