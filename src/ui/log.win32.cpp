// The message log in the start dialog's text area, the one-message pump and
// the callbacks that log and move the progress bar; the two text viewers.
#include "ui/win.h"

#include <cstdarg>

#include "common/messages.h"
#include "common/run_state.h"
#include "platform/system.h"
#include "ui/display_text.h"
#include "ui/module_ui.h"
#include "ui/progress.h"
#include "viewer/html_viewer.h"

// Made on first use and never destroyed: the run ends with ExitProcess
// after closing their windows.
HtmlViewer& StartTextViewer() {
    static HtmlViewer* viewer = new HtmlViewer;
    return *viewer;
}

HtmlViewer& LicenseViewer() {
    static HtmlViewer* viewer = new HtmlViewer;
    return *viewer;
}

HWND MainDialog() {
    return static_cast<HWND>(Dialogs().mainDialog);
}

HINSTANCE ModuleInstance() {
    return static_cast<HINSTANCE>(Dialogs().instance);
}

namespace {

HMODULE g_richEdit1;
HMODULE g_richEdit2;

// Replaces the template's text control by a rich-edit control in the same
// place, which can show the error lines in colour. The plain control stays
// when no rich-edit control can be made.
HWND MakeRichTextArea(HWND dialog, HWND plain) {
    if (!g_richEdit1 && !g_richEdit2) {
        g_richEdit1 = LoadLibraryA("riched32.dll");
        g_richEdit2 = LoadLibraryA("riched20.dll");
    }
    RECT rect;
    GetWindowRect(plain, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    HWND rich = CreateWindowExA(0, "RichEdit", "",
                                WS_CHILD | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL |
                                    ES_MULTILINE,
                                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TEXT_AREA)), ModuleInstance(), nullptr);
    if (!rich)
        return plain;
    SetWindowPos(rich, plain, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)))
        SendMessageA(rich, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
    bool focused = GetFocus() == plain;
    DestroyWindow(plain);
    ShowWindow(rich, SW_SHOW);
    if (focused)
        SetFocus(rich);
    return rich;
}

}  // namespace

void ReleaseLogLibraries() {
    if (g_richEdit1)
        FreeLibrary(g_richEdit1);
    if (g_richEdit2)
        FreeLibrary(g_richEdit2);
    g_richEdit1 = g_richEdit2 = nullptr;
}

void AppendLogLine(bool error, const char* text) {
    // A log line holds at most 1023 characters, and no character of a name
    // that could break or turn it.
    char line[1024];
    ShowableText(text, line, sizeof(line));
    DialogState& state = Dialogs();
    // Nobody reads the dialog of an unattended run: its lines also go to the
    // standard error output, when the process has one.
    if (state.unattended)
        WriteDiagnosticLine(line);
    HWND dialog = MainDialog();
    if (!dialog)
        return;
    HWND log = GetDlgItem(dialog, IDC_TEXT_AREA);
    if (!log)
        return;
    if (!state.logActive) {
        // The log takes the text area over from the start text.
        StartTextViewer().CloseViewer();
        log = MakeRichTextArea(dialog, log);
        ShowWindow(log, SW_SHOW);
        SendMessageA(log, EM_SETSEL, 0, -1);
        SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
        state.logActive = true;
    }
    SendMessageA(log, EM_SETSEL, 100000000, 100000000);

    CHARFORMATA format;
    ZeroMemory(&format, sizeof(format));
    format.cbSize = sizeof(format);
    SendMessageA(log, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    format.bPitchAndFamily = 0;
    format.dwMask = CFM_BOLD;
    if (error) {
        format.dwEffects &= ~CFE_AUTOCOLOR;
        format.dwEffects |= CFE_BOLD;
        format.crTextColor = RGB(160, 0, 0);
        format.dwMask |= CFM_COLOR;
    }
    SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line));
    SendMessageA(log, EM_SETSEL, 100000000, 100000000);
    if (error) {
        format.dwEffects |= CFE_AUTOCOLOR;
        format.dwEffects &= ~CFE_BOLD;
        SendMessageA(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
}

void LogInfo(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    wvsprintfA(line, format, args);
    va_end(args);
    AppendLogLine(false, line);
}

void LogError(const char* format, ...) {
    if (format && !*format)
        return;
    if (format) {
        char line[1024];
        va_list args;
        va_start(args, format);
        wvsprintfA(line, format, args);
        va_end(args);
        AppendLogLine(true, line);
    }
    ++Dialogs().loggedErrors;
}

void ErrorLineToLog(const char* text) {
    // The reporter has formatted the text already; a null text counts an
    // error without a line.
    if (text)
        AppendLogLine(true, text);
    ++Dialogs().loggedErrors;
}

void PumpOneMessage() {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

int LogLength() {
    HWND dialog = MainDialog();
    HWND log = dialog ? GetDlgItem(dialog, IDC_TEXT_AREA) : nullptr;
    return log && Dialogs().logActive ? GetWindowTextLengthA(log) : 0;
}

void CutLogBack(int length) {
    HWND dialog = MainDialog();
    HWND log = dialog ? GetDlgItem(dialog, IDC_TEXT_AREA) : nullptr;
    if (!log || !Dialogs().logActive)
        return;
    SendMessageA(log, EM_SETSEL, length, -1);
    SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
}

void ModuleUi::OnArchiveLine(const char* text) {
    AppendLogLine(false, text);
}

bool ModuleUi::OnFileStart(const char* name, bool skipping) {
    if (!skipping) {
        ++startedEntries_;
        lstrcpynA(lastStarted_, name, sizeof(lastStarted_));
    }
    LogInfo(LoadMessage(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
    PumpOneMessage();
    return GetRunState() == RunState::Normal;
}

void ModuleUi::OnProgress(uint64_t total, uint64_t done) {
    if (HWND dialog = MainDialog())
        SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(ProgressPercent(total, done)), 0);
    PumpOneMessage();
}
