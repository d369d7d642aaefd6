/*
 * Builds the self-extracting programs the end-to-end tests run, and drives them from outside.
 * BuildSfx and BuildVolumeSfx append an archive made by the archive writer to the module bytes
 * named by VOK_SFX_MODULE, placing the spec's catalog in between. CaseDir gives each case an
 * emptied folder under VOK_E2E_OUT or the temp folder. SfxProcess starts a program, finds its
 * visible windows by process id and title, and collects its exit code, ending it with code 99 if
 * it outlives a wait or the object. SfxRun ties these together per case, and the free helpers read
 * and set dialog controls, post clicks and save screen captures as PNG files.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/writer.h"
#include "common/crc32.h"

namespace {

// An environment value; paths are given with '/' by the build and used
// with '\\' here.
std::string Env(const char* name) {
    // An unset variable gives an empty string. Callers treat it as missing (ModuleBytes, BuildSfx)
    // or replace it with a default folder (CaseDir, SaveScreenshot).
    const char* v = std::getenv(name);
    std::string s = v ? v : "";
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A path that cannot be opened and an empty file both give an empty vector; BuildSfx and
    // BuildVolumeSfx treat empty as failure.
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Empty data still creates an empty file. Success needs both the whole write and the close,
    // since buffered bytes may only fail to reach the disk at close.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Wide names: a case folder may hold folders the ANSI code page cannot name.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    // Children are removed depth-first before the folder itself. Failures are not reported, so a
    // file held open by a running program can leave part of the tree in place.
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = path + L"\\" + name;
            // Attributes are reset first so that read-only entries can be deleted.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

struct EnumContext {
    DWORD pid;
    const std::string* title;
    HWND found;
};

BOOL CALLBACK EnumProc(HWND window, LPARAM param) {
    // Stops the enumeration at the first visible top-level window of the process whose text equals
    // the title, or at any such window when the title is kAnyTitle; windows of other processes and
    // hidden ones are skipped.
    EnumContext* ctx = reinterpret_cast<EnumContext*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != ctx->pid || !IsWindowVisible(window))
        return TRUE;
    // WindowText sends WM_GETTEXT, so a window whose thread does not answer holds up the
    // enumeration.
    if (*ctx->title == kAnyTitle || WindowText(window) == *ctx->title) {
        ctx->found = window;
        return FALSE;
    }
    return TRUE;
}

// PNG output of a 24-bit picture: zlib stream of stored blocks.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    // The length counts only the data, while the CRC covers the four type letters and the data.
    PutBe32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, Crc32(body.data(), body.size()));
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgbRows) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    PutChunk(png, "IHDR", header);
    // A zlib header is followed by stored deflate blocks; nothing is compressed, so the output is
    // slightly larger than the raw rows.
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    size_t pos = 0;
    do {
        // Each stored block holds at most 65535 bytes, and the do-while writes one final empty
        // block when there are no bytes. Example: a 200 x 200 capture gives 200 * 601 = 120200
        // bytes, split into blocks of 65535 and 54665, with only the second marked final.
        size_t n = rgbRows.size() - pos;
        if (n > 65535)
            n = 65535;
        bool last = pos + n == rgbRows.size();
        // In the block header byte, bit 0 marks the final block and zero type bits mean stored.
        // LEN and its ones' complement NLEN follow, both little-endian.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = rgbRows[pos + i];
            z.push_back(c);
            // Adler-32 of the raw bytes, reduced modulo 65521 at each step so that a and b stay
            // within 32 bits.
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        pos += n;
    } while (pos < rgbRows.size());
    // The Adler-32 trailer is big-endian, with b in the high half.
    PutBe32(z, (b << 16) | a);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace

// A control character no window title of the module holds.
const char kAnyTitle[] = "\x01";

std::vector<uint8_t> ModuleBytes() {
    // The module is read again on each call, and the result is empty when VOK_SFX_MODULE is unset
    // or unreadable.
    return ReadBytes(Env("VOK_SFX_MODULE"));
}

std::string CaseDir(const std::string& caseName) {
    // Each call leaves an empty case folder. The root is created if missing (one level only), then
    // the old case folder is removed whole and recreated.
    std::string root = Env("VOK_E2E_OUT");
    if (root.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof(temp), temp);
        root = std::string(temp) + "vok_e2e";
    }
    CreateDirectoryA(root.c_str(), nullptr);
    std::string dir = root + "\\" + caseName;
    // Room for one wide character per byte plus the terminator, which the conversion never
    // exceeds.
    std::vector<wchar_t> wide(dir.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    RemoveTree(wide.data());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

bool BuildSfx(const std::string& exePath, const SfxSpec& spec) {
    std::string modulePath = Env("VOK_SFX_MODULE");
    // The program is laid out as the module bytes, then the spec's catalog bytes, then the whole
    // archive.
    std::vector<uint8_t> bytes = ReadBytes(modulePath);
    if (bytes.empty()) {
        ADD_FAILURE() << "module not readable: '" << modulePath << "' (VOK_SFX_MODULE)";
        return false;
    }
    bytes.insert(bytes.end(), spec.catalog.begin(), spec.catalog.end());

    WriterOptions options;
    // An empty password leaves the option at its default.
    if (!spec.password.empty())
        options.password = spec.password.c_str();
    options.encryptHeaders = spec.encryptHeaders;
    ArchiveWriter writer;
    bool ok = writer.CreateInMemory(options);
    if (ok && !spec.comment.empty())
        ok = writer.SetComment(reinterpret_cast<const uint8_t*>(spec.comment.data()), spec.comment.size(), false);
    for (const E2eFile& f : spec.files) {
        WriterEntry e;
        e.name = f.name.c_str();
        e.data = reinterpret_cast<const uint8_t*>(f.content.data());
        e.size = f.content.size();
        // Every entry gets the same fixed modification time, so entry times do not depend on when
        // the test ran.
        e.modified.year = 2024;
        e.modified.month = 5;
        e.modified.day = 17;
        e.modified.hour = 10;
        ok = ok && writer.Add(e);
    }
    ok = ok && writer.Finish();
    if (!ok) {
        ADD_FAILURE() << "archive writer failed";
        return false;
    }
    std::vector<uint8_t> archive(writer.MemoryData(), writer.MemoryData() + writer.MemorySize());
    // Flips bit 0x20 of the middle byte where the file's content first appears in the archive,
    // e.g. byte 5 of a 10-byte content. The search finds the data only when the writer stored it
    // byte for byte. With duplicate names, the last matching entry's content is searched.
    if (!spec.damageFile.empty()) {
        const E2eFile* target = nullptr;
        for (const E2eFile& f : spec.files)
            if (f.name == spec.damageFile)
                target = &f;
        if (!target || target->content.empty()) {
            ADD_FAILURE() << "no content to damage";
            return false;
        }
        auto at = std::search(archive.begin(), archive.end(), target->content.begin(), target->content.end());
        if (at == archive.end()) {
            ADD_FAILURE() << "stored data of " << spec.damageFile << " not found";
            return false;
        }
        at[target->content.size() / 2] ^= 0x20;
    }
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    if (!WriteBytes(exePath, bytes)) {
        ADD_FAILURE() << "cannot write " << exePath;
        return false;
    }
    return true;
}

int BuildVolumeSfx(const std::string& dir, const std::string& base, const SfxSpec& spec, int64_t volumeSize) {
    // The writer puts all volumes on disk, and only the first becomes a program: module and
    // catalog are prefixed to it and it is written as .part1.exe. The other volumes stay as
    // written. The result is the volume count, or 0 on failure.
    std::vector<uint8_t> module = ModuleBytes();
    if (module.empty()) {
        ADD_FAILURE() << "module not readable (VOK_SFX_MODULE)";
        return 0;
    }
    WriterOptions options;
    options.volumeSize = volumeSize;
    ArchiveWriter writer;
    std::string first = dir + "\\" + base + ".part1.vok";
    bool ok = writer.Create(first.c_str(), options);
    if (ok && !spec.comment.empty())
        ok = writer.SetComment(reinterpret_cast<const uint8_t*>(spec.comment.data()), spec.comment.size(), false);
    for (const E2eFile& f : spec.files) {
        WriterEntry e;
        e.name = f.name.c_str();
        e.data = reinterpret_cast<const uint8_t*>(f.content.data());
        e.size = f.content.size();
        ok = ok && writer.Add(e);
    }
    ok = ok && writer.Finish();
    if (!ok) {
        ADD_FAILURE() << "volume writer failed";
        return 0;
    }
    int count = static_cast<int>(writer.VolumeCount());
    std::vector<uint8_t> bytes = ReadBytes(first);
    module.insert(module.end(), spec.catalog.begin(), spec.catalog.end());
    module.insert(module.end(), bytes.begin(), bytes.end());
    if (bytes.empty() || !WriteBytes(dir + "\\" + base + ".part1.exe", module)) {
        ADD_FAILURE() << "cannot write the first volume's module";
        return 0;
    }
    // The plain first volume is removed so that only its .exe form remains.
    DeleteFileA(first.c_str());
    return count;
}

std::string ReadFileText(const std::string& path) {
    // A missing file reads as an empty string, just like an empty file.
    std::vector<uint8_t> data = ReadBytes(path);
    return std::string(data.begin(), data.end());
}

bool WriteFileText(const std::string& path, const std::string& text) {
    return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

SfxProcess::~SfxProcess() {
    // A process still running when the object goes away is ended with exit code 99, the same code
    // the wait helpers use.
    if (!started_)
        return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
}

std::wstring Widen(const std::string& ascii) {
    // Each char becomes one wchar_t by value, which matches the text only for ASCII; Start
    // converts through the ANSI code page instead.
    return std::wstring(ascii.begin(), ascii.end());
}

bool SfxProcess::Start(const std::string& exePath, const std::string& arguments, const std::string& workDir,
                       const std::string& errorFile) {
    auto wide = [](const std::string& s) {
        std::vector<wchar_t> w(s.size() + 1);
        MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
        return std::wstring(w.data());
    };
    return StartWide(wide(exePath), wide(arguments), wide(workDir), wide(errorFile));
}

bool SfxProcess::StartWide(const std::wstring& exePath, const std::wstring& arguments, const std::wstring& workDir,
                           const std::wstring& errorFile) {
    // The quoted path is followed directly by the arguments, so callers begin a non-empty
    // arguments string with a space.
    std::wstring commandLine = L"\"" + exePath + L"\"" + arguments;
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    // The child's stdout and stderr both go to the error file, which is created inheritable and
    // truncated. Handles are inherited only when that file opened, and the parent's copy is closed
    // after the start.
    if (!errorFile.empty()) {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        output = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output != INVALID_HANDLE_VALUE) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = output;
            startup.hStdError = output;
        }
    }
    started_ = CreateProcessW(exePath.c_str(), buffer.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0,
                              nullptr, workDir.empty() ? nullptr : workDir.c_str(), &startup, &info_) != 0;
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    // Waits up to 10 s for the program to become idle for input before any window search begins.
    if (started_)
        WaitForInputIdle(info_.hProcess, 10000);
    return started_;
}

HWND SfxProcess::FindWindowNow(const std::string& title) {
    EnumContext ctx{info_.dwProcessId, &title, nullptr};
    EnumWindows(EnumProc, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND SfxProcess::WaitWindow(const std::string& title, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND w = FindWindowNow(title)) {
            Sleep(400);  // let it finish painting
            return w;
        }
        // Unsigned tick arithmetic keeps the elapsed time right across a wrap of the counter.
        if (GetTickCount() - start > timeoutMs)
            return nullptr;
        // Each poll waits up to 50 ms on the process. Once it has ended, one last search is made
        // and null is returned if nothing matches, instead of waiting out the timeout.
        if (WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0 && !FindWindowNow(title))
            return nullptr;
    }
}

long SfxProcess::WaitExit(DWORD timeoutMs) {
    if (!started_)
        return -1;
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 5000);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
}

long SfxProcess::PollExit(DWORD waitMs) {
    // Unlike WaitExit, a process still running after waitMs is left alone. -1 means it was not
    // started or is still running.
    if (!started_ || WaitForSingleObject(info_.hProcess, waitMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
}

std::string WindowText(HWND window) {
    char text[8192];
    // Texts longer than 8191 characters come back cut, and a send returning 0 gives an empty
    // string.
    LRESULT n = SendMessageA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text));
    if (n < 0)
        n = 0;
    return std::string(text, static_cast<size_t>(n));
}

std::string ControlText(HWND dialog, int id) {
    // A missing control gives a marker text rather than an empty string, so comparisons against
    // expected text fail visibly.
    HWND control = GetDlgItem(dialog, id);
    return control ? WindowText(control) : std::string("<no control>");
}

std::string StaticTexts(HWND window) {
    std::string all;
    // Only direct children are walked. The class name is matched case-insensitively, and each
    // non-empty static text is followed by a newline.
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(c, cls, sizeof(cls));
        if (lstrcmpiA(cls, "Static") == 0) {
            std::string t = WindowText(c);
            if (!t.empty())
                all += t + "\n";
        }
    }
    return all;
}

bool ControlEnabled(HWND dialog, int id) {
    // A missing id yields a null handle, which reads as disabled.
    return IsWindowEnabled(GetDlgItem(dialog, id)) != 0;
}

bool WaitControlText(HWND dialog, int id, const std::string& text, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    // Polls every 50 ms and returns false once timeoutMs passes without an exact match.
    while (ControlText(dialog, id) != text) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

void PressButton(HWND dialog, int id) {
    // Posted, not sent, so the test goes on at once even when the click opens a modal box. The
    // message carries BN_CLICKED and the control's handle, like a real click.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    // Sent, so the text is set by the time this returns.
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

RECT WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

std::string SaveScreenshot(HWND window, const std::string& name) {
    Sleep(300);  // texts set just before are painted first
    RECT r = WindowRect(window);
    // The area is copied from the screen, so anything overlapping the window on the display is
    // captured too. A zero-size window gives an empty path.
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return "";
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info;
    ZeroMemory(&info, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::string path;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        std::vector<uint8_t> rows;
        // Each row is one filter byte plus three bytes per pixel, e.g. a 300 x 200 window gives
        // 200 * 901 = 180200 bytes.
        rows.reserve(static_cast<size_t>(height) * (width * 3 + 1));
        const uint8_t* px = static_cast<const uint8_t*>(bits);
        for (int y = 0; y < height; ++y) {
            rows.push_back(0);  // filter: none
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = px + (static_cast<size_t>(y) * width + x) * 4;
                // DIB pixels are stored blue, green, red, unused, while PNG wants red, green,
                // blue.
                rows.push_back(p[2]);
                rows.push_back(p[1]);
                rows.push_back(p[0]);
            }
        }
        SelectObject(memory, old);
        // Captures go to the output root, not a case folder, or to the current folder when
        // VOK_E2E_OUT is unset; an empty path means nothing was written.
        std::string root = Env("VOK_E2E_OUT");
        if (root.empty())
            root = ".";
        path = root + "\\" + name + ".png";
        if (!WriteBytes(path, EncodePng(width, height, rows)))
            path.clear();
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return path;
}

std::string Script(std::initializer_list<std::string> lines) {
    std::string text;
    // Every line ends with CRLF, the last one included.
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

void ExpectFilesExtracted(const std::string& out, const std::vector<E2eFile>& files) {
    for (const E2eFile& f : files) {
        std::string path = out + "\\" + f.name;
        // A '/' in a name marks a subfolder and is mapped to a backslash for the file system.
        std::replace(path.begin(), path.end(), '/', '\\');
        EXPECT_TRUE(PathExists(path)) << path;
        std::string got = ReadFileText(path);
        // Compared as a whole; only sizes are printed, the contents may be long.
        EXPECT_TRUE(got == f.content) << path << ": " << got.size() << " bytes, expected " << f.content.size();
    }
}

// Each run empties its case folder on construction. The program is setup.exe there, and out is a
// subfolder path that is not created here.
SfxRun::SfxRun(const std::string& caseName)
    : dir(CaseDir(caseName)), exe(dir + "\\setup.exe"), out(dir + "\\out") {}

::testing::AssertionResult SfxRun::Start(const std::string& arguments, const std::string& workDir) {
    // The program is rebuilt from spec on every Start, so changes to spec made before the call
    // take effect. stderr.txt in the case folder collects the program's output, and the case
    // folder is the default working folder.
    if (!BuildSfx(exe, spec))
        return ::testing::AssertionFailure() << "cannot build " << exe;
    if (!process.Start(exe, arguments, workDir.empty() ? dir : workDir, dir + "\\stderr.txt"))
        return ::testing::AssertionFailure() << "cannot start " << exe << arguments;
    return ::testing::AssertionSuccess();
}

HWND SfxRun::Window(const std::string& title, DWORD timeoutMs) {
    // A missing window is recorded as a test failure, but null is still returned, so callers must
    // check it.
    HWND window = process.WaitWindow(title, timeoutMs);
    if (!window)
        ADD_FAILURE() << "no window \"" << title << "\"";
    return window;
}

long SfxRun::ExitWatching(const std::vector<std::string>& titles, const std::function<void(HWND)>& onWindow,
                          std::vector<HWND> known, DWORD timeoutMs) {
    // onWindow is called once per new window handle, and handles already in known, a copy, are
    // never reported. Each round checks every title, then waits up to 50 ms for the exit. At the
    // timeout, WaitExit(0) ends a still-running process and returns -1.
    DWORD start = GetTickCount();
    for (;;) {
        for (const std::string& title : titles) {
            HWND window = process.FindWindowNow(title);
            if (window && std::find(known.begin(), known.end(), window) == known.end()) {
                known.push_back(window);
                onWindow(window);
            }
        }
        long code = process.PollExit(50);
        if (code != -1)
            return code;
        if (GetTickCount() - start > timeoutMs)
            return process.WaitExit(0);
    }
}
