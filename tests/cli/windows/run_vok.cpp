/*
 * Starts the vok tool as a child process whose standard input, output and error are files in a
 * scratch folder, waits for it to end, and returns its exit code with the captured output and
 * error text. Wide turns UTF-8 into UTF-16 for the wide system calls, and Quote wraps each
 * argument so the child's parser recovers it exactly. The password travels in this process's own
 * VOK_PASSWORD variable, which the child inherits because no environment block is passed.
 * ReadFileByUtf8Name opens a file by a UTF-8 name through the wide open call.
 */
#include "run_vok.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/support.h"

namespace {

std::wstring Wide(const std::string& text) {
    // With a length of -1 the count includes the terminator: "ab" gives n = 3, and the resize
    // below drops that final L'\0'. If the conversion fails, n is 0, out holds one character, and
    // the result is empty.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

// One argument quoted as the runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes stay single unless a quote follows them. Before a quote, k backslashes
        // become 2k + 1: a\"b is written as a\\\"b.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

RunResult RunVok(const std::vector<std::string>& args, const char* password, const std::string& cwd) {
    ScratchDir io;
    RunResult r;
    const char* bin = std::getenv("VOK_BIN");
    std::wstring line = Quote(Wide(bin ? bin : "vok.exe"));
    for (const std::string& a : args) line += L" " + Quote(Wide(a));
    // The handles must be inheritable because CreateProcessW is called with bInheritHandles TRUE,
    // and the child writes to these same files.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
        return CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // The empty input file makes any read by the child hit end of file at once instead of waiting.
    WriteWholeFile(io.Join("in"), {});
    HANDLE in = open(io.Join("in"), GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open(io.Join("out"), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open(io.Join("err"), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    if (password) SetEnvironmentVariableW(L"VOK_PASSWORD", Wide(password).c_str());
    else SetEnvironmentVariableW(L"VOK_PASSWORD", nullptr);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW needs a writable, terminated command line, so the string is copied into a
    // buffer.
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(0);
    const std::wstring dir = Wide(cwd);
    // An empty cwd passes nullptr, so the child starts in this process's current folder. If
    // creation fails, r.code keeps its default of -1, and the captured files are read as they are.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       cwd.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.code = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // The variable is cleared after every run so a later run without a password does not inherit
    // this one.
    SetEnvironmentVariableW(L"VOK_PASSWORD", nullptr);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    r.out = ReadWholeText(io.Join("out"));
    r.err = ReadWholeText(io.Join("err"));
    return r;
}


std::vector<uint8_t> ReadFileByUtf8Name(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* in = _wfopen(Wide(path).c_str(), L"rb");
    // A file that cannot be opened gives the same empty result as an empty file.
    if (in == nullptr) return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(in);
    return data;
}
