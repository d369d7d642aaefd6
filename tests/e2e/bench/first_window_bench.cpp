// Time from the start of a program to its first visible window, for the
// module (without a comment: the default text; with a script text in HTML)
// and for our minimal dialog program as the yardstick (one dialog, one
// button; once plain, once with the module's manifest for common controls
// 6), measured in the same run, round after round. Wine's own start-up is a
// large part of every figure, so the ratios are what tells.
//
// Runs under Wine in a virtual X display, like the end-to-end tests:
//   VOK_SFX_MODULE=Z:<module> VOK_E2E_OUT=Z:<folder> wine first_window_bench.exe [rounds]
// The minimal dialog program is taken from the folder of this program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../e2e_support.h"

namespace {

struct Subject {
    const char* name;
    std::string exe;
    std::string title;
    std::vector<double> ms;  // time to the first window
};

struct FindContext {
    DWORD pid;
    const std::string* title;
    bool found;
};

BOOL CALLBACK FindProc(HWND window, LPARAM param) {
    FindContext* ctx = reinterpret_cast<FindContext*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // The title is read without a message to the program, which must not be
    // held up by the measurement.
    WCHAR title[256];
    if (pid != ctx->pid || !IsWindowVisible(window) || !InternalGetWindowText(window, title, 256))
        return TRUE;
    char narrow[512];
    WideCharToMultiByte(CP_ACP, 0, title, -1, narrow, sizeof(narrow), nullptr, nullptr);
    if (*ctx->title == narrow) {
        ctx->found = true;
        return FALSE;
    }
    return TRUE;
}

// Milliseconds from CreateProcess to the visible window (-1: none within
// 60 s); the program is then closed with Cancel.
double TimeFirstWindow(const Subject& s, const std::string& workDir) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    std::string commandLine = "\"" + s.exe + "\"";
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(s.exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, workDir.c_str(),
                        &startup, &info))
        return -1;
    double ms = -1;
    FindContext ctx{info.dwProcessId, &s.title, false};
    for (;;) {
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&ctx));
        QueryPerformanceCounter(&now);
        double elapsed = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
        if (ctx.found) {
            ms = elapsed;
            break;
        }
        if (elapsed > 60000 || WaitForSingleObject(info.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    // Cancel through the window's own command, then wait for the end.
    HWND window = FindWindowA(nullptr, s.title.c_str());
    if (window)
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    if (WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return ms;
}

double Fastest(const std::vector<double>& v) {
    double best = 0;
    for (double x : v)
        if (x > 0 && (best == 0 || x < best))
            best = x;
    return best;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string p = path;
    return p.substr(0, p.find_last_of('\\'));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string dir = CaseDir("first_window_bench");
    const std::vector<E2eFile> files = {{"readme.txt", "Read me first.\r\n"}};

    Subject minimal{"minimal dialog", OwnFolder() + "\\e2e_min_dialog.exe", "Minimal dialog", {}};
    Subject minimalV6{"minimal dialog, manifest", OwnFolder() + "\\e2e_min_dialog_v6.exe", "Minimal dialog", {}};
    Subject plain{"module, default text", dir + "\\default.exe", "Ondrex self-extracting archive", {}};
    Subject text{"module, script text", dir + "\\text.exe", "Text setup", {}};
    SfxSpec spec;
    spec.files = files;
    if (!BuildSfx(plain.exe, spec))
        return 1;
    spec.comment = "Title=Text setup\r\nText\r\n{\r\n<h3>Tool</h3><ul><li>one</li><li>two</li></ul>\r\n}\r\n";
    if (!BuildSfx(text.exe, spec))
        return 1;
    for (const Subject* s : {&minimal, &minimalV6}) {
        if (GetFileAttributesA(s->exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::printf("missing %s\n", s->exe.c_str());
            return 1;
        }
    }

    Subject* subjects[] = {&minimal, &minimalV6, &plain, &text};
    // One start of each first, not counted: the system's caches warm up.
    for (Subject* s : subjects)
        TimeFirstWindow(*s, dir);
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %2d, ms in the order of the summary:", r + 1);
        for (Subject* s : subjects) {
            double ms = TimeFirstWindow(*s, dir);
            s->ms.push_back(ms);
            std::printf("  %.0f", ms);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // Against each yardstick: the ratio of the medians, the median of each
    // round's own ratio (the starts of a round are seconds apart, so a
    // changing load on the machine affects them alike), and the ratio of the
    // fastest starts (the ones the rest of the machine disturbed least).
    for (const Subject* yardstick : {&minimal, &minimalV6}) {
        std::printf("against the %s:\n", yardstick->name);
        for (Subject* s : subjects) {
            std::vector<double> ratios;
            for (size_t r = 0; r < s->ms.size(); ++r)
                if (yardstick->ms[r] > 0 && s->ms[r] > 0)
                    ratios.push_back(s->ms[r] / yardstick->ms[r]);
            double base = Median(yardstick->ms), fastestBase = Fastest(yardstick->ms);
            std::printf("  %-26s median %5.0f ms  ratio of medians %.2f  median of round ratios %.2f"
                        "  fastest %4.0f ms  ratio %.2f\n",
                        s->name, Median(s->ms), base > 0 ? Median(s->ms) / base : 0, Median(ratios), Fastest(s->ms),
                        fastestBase > 0 ? Fastest(s->ms) / fastestBase : 0);
        }
    }
    return 0;
}
