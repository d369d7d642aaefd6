// The vok tool's system services on Windows.
#include "cli/host.h"

#include <windows.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/run_state.h"
#include "crypto/secure_zero.h"

namespace {

// Converts UTF-16 to UTF-8 in two calls: the first asks for the byte count, the second fills the
// string. With length -1 the input runs to its terminator and the count includes the terminating
// zero, which is cut off after filling. With an explicit length no terminator is counted, so
// nothing is cut. A failed size query gives an empty string.
std::string ToUtf8(const wchar_t* text, int length = -1) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    if (length < 0) out.resize(static_cast<size_t>(n) - 1);  // the terminator
    return out;
}

// Uses the same two-call pattern, always up to the terminator, so the count includes the
// terminator and the last character is removed afterwards. An empty input gives n = 1 and ends as
// an empty wide string.
std::wstring ToWide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return L"";
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

// Only marks the run as cancelled, so the running command stops at a point of its own choosing.
// The handler then restores the default action, so a second interrupt ends the process at once.
void OnInterrupt(int) {
    SetRunState(RunState::Cancelled);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

// Either branch returns exactly argc strings: the UTF-16 split is used only when its count agrees
// with argc. Otherwise argv's own strings are copied unchanged.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // The arguments as the system holds them (UTF-16), not argv's code page
    // copies, which lose every character the code page lacks.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A different count means the two parsers split the command line differently; the UTF-16
    // result is then not used, so indexes stay in step with argv.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; i++) args.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

// Sets the console's output code page to UTF-8, so the UTF-8 text the tool writes is shown as
// such.
void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

// Installs the handler once; because the handler restores the default action, it catches only the
// first interrupt.
void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }

// Copies the variable's value as UTF-8 into out, then wipes and removes it. out is emptied first
// (when capacity allows), so a missing or empty variable leaves an empty string and returns 0
// without touching the environment. The return value is the UTF-8 length even when it does not
// fit: with value "abc", capacity 4 writes "abc" plus the terminator at out[3] and returns 3,
// while capacity 3 writes nothing and still returns 3. The caller can tell the two apart by
// comparing with capacity. The variable is wiped in both cases.
size_t TakeEnvironmentSecret(const char* name, char* out, size_t capacity) {
    if (capacity > 0) out[0] = 0;
    const std::wstring wideName = ToWide(name);
    wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr || value[0] == 0) return 0;
    const size_t units = std::wcslen(value);
    // An explicit unit count means the terminator is not part of the conversion; that is why a
    // byte is left for it and it is set by hand below.
    int n = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (length > 0 && length < capacity) {
        WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(units), out, n, nullptr, nullptr);
        out[length] = 0;
    }
    // The variable's text is overwritten where the runtime keeps it, and
    // the variable removed from the runtime's and the system's copies.
    SecureZero(value, units * sizeof(wchar_t));
    _wputenv((wideName + L"=").c_str());
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    return length;
}

// The buffer holds four times MAX_PATH units. A result that fills the buffer may be cut short, so
// it is refused and "" is returned. The folder is everything before the last slash or backslash,
// without that separator, and "" when the name has none.
std::string ProgramDirectory() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof(path) / sizeof(path[0]));
    if (n == 0 || n >= sizeof(path) / sizeof(path[0])) return "";
    std::string utf8 = ToUtf8(path, static_cast<int>(n));
    size_t slash = utf8.find_last_of("\\/");
    return slash == std::string::npos ? "" : utf8.substr(0, slash);
}

// Both the path and the mode go through UTF-16, so names with characters outside the ANSI code
// page still open.
std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(ToWide(path).c_str(), ToWide(mode).c_str());
}

// Uses the 64-bit stat of the open file's descriptor, so sizes past 4 GiB come out whole. On
// failure it returns false and leaves size unchanged.
bool FileSize(std::FILE* file, uint64_t& size) {
    struct _stati64 st;
    if (_fstati64(_fileno(file), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Tries a real open for reading and closes the handle at once. Sharing read and write lets a file
// another process has open for writing still count as readable.
bool ReadableFile(const std::string& path) {
    HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Two paths name the same file when the volume serial and the 64-bit file index agree, whatever
// their spelling, case or link. Access 0 asks only for attributes, and backup semantics lets
// folders be opened. If either path cannot be opened or queried, the result is false.
bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* names[2] = {&a, &b};
    for (int i = 0; i < 2; i++) {
        HANDLE h = CreateFileW(ToWide(*names[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        BOOL ok = GetFileInformationByHandle(h, &info[i]);
        CloseHandle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// A path that does not exist returns the DiskObject as default-constructed. When the open
// succeeds, the target's attributes replace the link's own. If the information query fails, volume
// and index keep their defaults and the attributes from the first query decide the kind. Devices
// count as Other.
DiskObject Examine(const std::string& path) {
    DiskObject o;
    const std::wstring wide = ToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return o;
    // Opening follows a link; one that leads nowhere cannot be opened.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        o.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? DiskObject::DanglingLink : DiskObject::Other;
        return o;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        o.volume = info.dwVolumeSerialNumber;
        o.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        attributes = info.dwFileAttributes;
    }
    CloseHandle(h);
    o.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? DiskObject::Folder
             : (attributes & FILE_ATTRIBUTE_DEVICE) ? DiskObject::Other
                                                    : DiskObject::File;
    return o;
}

// Builds the pattern "path\*", adding a separator only when the path lacks one; "C:\data" becomes
// "C:\data\*", and an empty path becomes "*". The entries "." and ".." are skipped. A search that
// finds nothing at all still succeeds with an empty list; any other failure returns false.
bool ReadFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = ToWide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names.push_back(ToUtf8(found.cFileName));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

// The system text for the last error has its trailing line breaks and full stops removed, so
// callers can place it inside their own sentence. When no text can be formatted, the number is
// given as "error N".
std::string LastErrorText() {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? ToUtf8(text) : "error " + std::to_string(GetLastError());
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}

// Counts as absolute: a leading slash or backslash (this covers "\\server\share"), or a colon in
// the second place. A drive-relative form such as "C:file" therefore counts as absolute; "dir\f"
// does not.
bool IsAbsolutePath(const std::string& path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
}

// Does nothing on this system.
void MakeExecutable(const std::string&) {}

// state_ is set to the object itself when the code page is valid and to null otherwise; here it
// serves only as the Ok flag, and the destructor has nothing to release.
CodePageConverter::CodePageConverter(uint32_t codePage)
    : codePage_(codePage), state_(IsValidCodePage(codePage) ? this : nullptr) {}

CodePageConverter::~CodePageConverter() {}

bool CodePageConverter::Ok() const { return state_ != nullptr; }

// Converts a short UTF-8 sequence to the code page. MB_ERR_INVALID_CHARS makes malformed UTF-8
// fail. Input that needs more than four UTF-16 units does not fit the buffer and also fails.
// WC_NO_BEST_FIT_CHARS, together with the usedDefault check, rejects any character the page cannot
// hold exactly, so nothing is silently replaced by a look-alike or a default character.
bool CodePageConverter::Convert(const uint8_t* in, size_t n, std::string& out) {
    if (state_ == nullptr) return false;
    wchar_t wide[4];
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(in),
                                    static_cast<int>(n), wide, 4);
    if (units <= 0) return false;
    char buffer[16];
    BOOL usedDefault = FALSE;
    // UTF-7 and UTF-8 take no default-character argument.
    const bool utf = codePage_ == CP_UTF7 || codePage_ == CP_UTF8;
    int bytes = WideCharToMultiByte(codePage_, utf ? 0 : WC_NO_BEST_FIT_CHARS, wide, units, buffer, sizeof(buffer),
                                    nullptr, utf ? nullptr : &usedDefault);
    if (bytes <= 0 || usedDefault) return false;
    out.assign(buffer, static_cast<size_t>(bytes));
    return true;
}
