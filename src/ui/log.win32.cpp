// The message log in the start dialog's text area, the one-message pump and
// the callbacks that log and move the progress bar; the two text viewers.
#include "ui/win.h"

#include <cstdarg>

#include "common/messages.h"
#include "common/run_state.h"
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

void AppendLogLine(bool error, const char* text) {
    HWND dialog = MainDialog();
    if (!dialog)
        return;
    HWND log = GetDlgItem(dialog, IDC_TEXT_AREA);
    if (!log)
        return;
    DialogState& state = Dialogs();
    if (!state.logActive) {
        // The log takes the text area over from the start text.
        StartTextViewer().CloseViewer();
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
    // A log line holds at most 1023 characters.
    char line[1024];
    lstrcpynA(line, text, sizeof(line));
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

void ModuleUi::OnArchiveLine(const char* text) {
    AppendLogLine(false, text);
}

bool ModuleUi::OnFileStart(const char* name, bool skipping) {
    LogInfo(LoadMessage(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
    PumpOneMessage();
    return GetRunState() == RunState::Normal;
}

void ModuleUi::OnProgress(uint64_t total, uint64_t done) {
    if (HWND dialog = MainDialog())
        SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(ProgressPercent(total, done)), 0);
    PumpOneMessage();
}
