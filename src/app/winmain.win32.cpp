// Process entry of the self-extracting module, the start dialog with its
// Install and Cancel handling, and the end of the run.
#include "ui/win.h"

#include <cstring>

#include "app/module.h"
#include "app/sfx_state.h"
#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "ui/module_ui.h"
#include "viewer/html_viewer.h"

namespace {

ModuleUi g_ui;

// Autocompletion of folder names in the destination box, where the shell
// offers it and its library is already loaded.
void EnableAutoComplete(HWND combo) {
    if (WideApiAvailable() < 5)
        return;
    typedef HRESULT(WINAPI * AutoCompleteFn)(HWND, DWORD);
    static bool looked;
    static AutoCompleteFn autoComplete;
    if (!looked) {
        looked = true;
        if (HMODULE shlwapi = GetModuleHandleA("shlwapi.dll"))
            autoComplete = reinterpret_cast<AutoCompleteFn>(
                reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
    }
    if (!autoComplete)
        return;
    char className[16];
    HWND target = nullptr;
    if (GetClassNameA(combo, className, sizeof(className)) && lstrcmpiA(className, "EDIT") == 0)
        target = combo;
    else
        target = FindWindowExA(combo, nullptr, "EDIT", nullptr);
    if (target)
        autoComplete(target, 0x10 /* SHACF_FILESYS_DIRS */);
}

// Replaces the template's edit control 103 by a rich-edit control.
void CreateTextArea(HWND dialog) {
    HWND edit = GetDlgItem(dialog, IDC_TEXT_AREA);
    RECT rect;
    GetWindowRect(edit, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    HWND rich = CreateWindowExA(0, "RichEdit", "",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY |
                                    ES_AUTOVSCROLL | ES_MULTILINE,
                                rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TEXT_AREA)), ModuleInstance(), nullptr);
    if (!rich)
        return;
    SetWindowPos(rich, edit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
    DestroyWindow(edit);
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)))
        SendMessageA(rich, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
}

// The default start text: an HTML list built from messages 150 to 155.
void ShowDefaultText(HWND dialog) {
    char text[8192];
    text[0] = 0;
    for (int id = MSG_DEFAULT_TEXT_1; id <= MSG_DEFAULT_TEXT_6; ++id) {
        StrAppendBounded(text, " ", sizeof(text));
        StrAppendBounded(text, LoadMessage(id), sizeof(text));
    }
    if (Sfx().silentMode == 0)
        StartTextViewer().ShowText(ModuleInstance(), GetDlgItem(dialog, IDC_TEXT_AREA), text);
}

void InitStartDialog(HWND dialog) {
    SfxState& state = Sfx();
    DialogState& dialogs = Dialogs();
    dialogs.mainDialog = dialog;
    if (state.icon)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.icon));
    if (state.bitmap)
        SendDlgItemMessageA(dialog, IDC_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(state.bitmap));
    CreateTextArea(dialog);
    char folder[1024];
    if (GetCurrentDirectoryA(sizeof(folder), folder))
        SetDlgItemTextA(dialog, IDC_DESTINATION, folder);
    EnableAutoComplete(GetDlgItem(dialog, IDC_DESTINATION));

    dialogs.logActive = false;
    LoadComment(state.modulePath);
    if (state.commentLength > 0)
        RunPass(dialog, kPassEarly);
    if (!dialogs.logActive)
        ShowDefaultText(dialog);
    if (state.commentLength > 0) {
        RunPass(dialog, kPassText);
        if (state.scriptText && state.silentMode == 0) {
            StartTextViewer().ShowText(ModuleInstance(), GetDlgItem(dialog, IDC_TEXT_AREA), state.scriptText);
            MemFree(state.scriptText);
            state.scriptText = nullptr;
        }
        if (state.silentMode != 1 && !RunLicenseDialog(dialog)) {
            SetRunState(RunState::Cancelled);
            EndDialog(dialog, 1);
            return;
        }
        RunPass(dialog, kPassTempFolder);
    }
    if (state.silentMode == 2)
        EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    if (state.tempMode) {
        EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
        EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    }
    if (state.silentMode != 0 && GetRunState() == RunState::Normal) {
        if (state.silentMode == 1)
            SendMessageA(dialog, WM_COMMAND, IDOK, 0);
        else
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
}

void Install(HWND dialog) {
    SfxState& state = Sfx();
    DialogState& dialogs = Dialogs();
    char destination[1024];
    GetDlgItemTextA(dialog, IDC_DESTINATION, destination, sizeof(destination));
    if (state.finished) {
        if (state.fatalStop)
            SetRunState(RunState::Closing);
        EndDialog(dialog, 1);
        return;
    }
    HWND text = GetDlgItem(dialog, IDC_TEXT_AREA);
    if (dialogs.loggedErrors == 0)
        SetWindowTextA(text, "");
    SetFocus(text);

    MakePath(destination, nullptr, false);
    if (!SetCurrentDirectoryA(destination)) {
        MergeExitCode(kExitWarning);
        char message[1024 + 256];
        wsprintfA(message, "\"%s\"\n%s", destination, LoadMessage(MSG_FOLDER_NOT_ACCESSIBLE));
        MessageBoxA(dialog, message, LoadMessage(MSG_ERROR), MB_ICONEXCLAMATION | MB_OK);
        ++dialogs.loggedErrors;
        EndDialog(dialog, 0);
        return;
    }
    SaveDestination(destination);

    state.extracting = true;
    EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    RunPass(dialog, kPassPresetup);
    RunPass(dialog, kPassDelete);
    StartExtraction(state.modulePath);
    RunPass(dialog, kPassShortcut);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    state.extracting = false;

    if (dialogs.loggedErrors > 0) {
        state.finished = true;
        SetDlgItemTextA(dialog, IDOK, LoadMessage(MSG_CLOSE));
        MessageBoxA(dialog, LoadMessage(OutcomeMessageId(Errors().exitCode)), LoadMessage(MSG_ERROR),
                    MB_ICONEXCLAMATION | MB_OK);
        // Focus on Close rather than on the log, which would select all of
        // its text when it takes the focus back.
        SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDOK)), TRUE);
        return;
    }
    EndDialog(dialog, 1);
}

void Cancel(HWND dialog) {
    SfxState& state = Sfx();
    if (state.extracting)
        SetRunState(RunState::Cancelled);
    if (!state.extracting || Dialogs().loggedErrors == 0) {
        SetRunState(RunState::Closing);
        EndDialog(dialog, 0);
    }
}

void Browse(HWND dialog) {
    IMalloc* shellMalloc = nullptr;
    if (SHGetMalloc(&shellMalloc) != S_OK || !shellMalloc)
        return;
    char displayName[MAX_PATH];
    BROWSEINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.hwndOwner = dialog;
    info.pszDisplayName = displayName;
    info.lpszTitle = LoadMessage(MSG_SELECT_DESTINATION);
    info.ulFlags = BIF_RETURNONLYFSDIRS | 0x40 /* BIF_NEWDIALOGSTYLE */;
    if (LPITEMIDLIST list = SHBrowseForFolderA(&info)) {
        char path[1024];
        BOOL havePath = SHGetPathFromIDListA(list, path);
        shellMalloc->Free(list);
        if (havePath)
            SetDlgItemTextA(dialog, IDC_DESTINATION, path);
    }
    shellMalloc->Release();
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    DialogHook(dialog, message, IDD_START);
    switch (message) {
    case WM_INITDIALOG:
        InitStartDialog(dialog);
        // A silent run that finished with errors has put the focus on Close
        // already; the default focus would select the whole log.
        return Sfx().finished ? FALSE : TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: Install(dialog); return TRUE;
        case IDCANCEL: Cancel(dialog); return TRUE;
        case IDC_BROWSE: Browse(dialog); return TRUE;
        }
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_LICENSE);
    switch (message) {
    case WM_INITDIALOG: {
        SfxState& state = Sfx();
        if (state.bitmap)
            SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(state.bitmap));
        RunPass(dialog, kPassLicense);
        if (!state.licenseText) {
            // No licence: accepted without showing the dialog.
            EndDialog(dialog, 1);
            return TRUE;
        }
        LicenseViewer().ShowText(ModuleInstance(), GetDlgItem(dialog, IDC_LICENSE_TEXT), state.licenseText);
        MemFree(state.licenseText);
        state.licenseText = nullptr;
        // Focus on Accept: the text is read, not edited, and focusing the
        // text would select all of it.
        SetFocus(GetDlgItem(dialog, IDOK));
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        // The read-only text (the plain-text form of the licence) on a
        // window-coloured background like any text page.
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_LICENSE_TEXT)) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void LoadRichEditLibraries(HMODULE* first, HMODULE* second) {
    *first = LoadLibraryA("riched32.dll");
    *second = LoadLibraryA("riched20.dll");
    InitCommonControls();
    if (HMODULE comctl = LoadLibraryA("COMCTL32.DLL")) {
        typedef BOOL(WINAPI * InitExFn)(const INITCOMMONCONTROLSEX*);
        if (InitExFn initEx =
                reinterpret_cast<InitExFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")))) {
            INITCOMMONCONTROLSEX init;
            init.dwSize = 8;
            init.dwICC = 0x7FF;
            initEx(&init);
        }
        FreeLibrary(comctl);
    }
}

}  // namespace

bool RunLicenseDialog(HWND owner) {
    // A licence dialog that cannot be shown counts as declined, never as
    // accepted.
    return DialogBoxParamA(ModuleInstance(), IDD_LICENSE, owner, LicenseDialogProc, 0) == 1;
}

void RunPass(HWND window, int pass) {
    WindowScriptHost host(window);
    RunScriptPass(Sfx(), host, pass);
}

void WaitForDialogClose() {
    SfxState& state = Sfx();
    HWND dialog = MainDialog();
    state.finished = true;
    if (dialog)
        SetDlgItemTextA(dialog, IDOK, LoadMessage(MSG_CLOSE));
    state.extracting = false;
    state.fatalStop = true;
    if (dialog) {
        // The dialog may still be hidden (silent mode, or during start-up).
        ShowWindow(dialog, SW_SHOWNORMAL);
        // Install was disabled if the end came during extraction; as Close
        // it must work.
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        if (state.commentLength == 0 && !Dialogs().logActive)
            SendMessageA(dialog, WM_COMMAND, IDOK, 0);
        // The user reads the log and presses Close or Cancel.
        MSG msg;
        while (GetRunState() != RunState::Closing && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    if (state.tempMode)
        RemoveTempFolder();
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    SfxState& state = Sfx();
    InitLeadByteTable();
    ParseCommandLine(GetCommandLineA(), state.commandTail, sizeof(state.commandTail), &state.silentMode,
                     &state.silentFromCommandLine);
    GetModuleFileNameA(nullptr, state.modulePath, sizeof(state.modulePath));
    state.modulePath[sizeof(state.modulePath) - 1] = 0;
    SetEnvironmentVariableA("sfxname", state.modulePath);
    DialogState& dialogs = Dialogs();
    dialogs.instance = instance;
    state.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MODULE));
    state.bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_PICTURE));

    HMODULE richEdit1, richEdit2;
    LoadRichEditLibraries(&richEdit1, &richEdit2);

    SetUi(&g_ui);
    SetErrorLineSink(ErrorLineToLog);
    SetPumpHook(PumpOneMessage);
    SetDialogWaitHook(WaitForDialogClose);
    InitMessageTexts(instance, state.modulePath);

    DialogBoxParamA(instance, IDD_START, nullptr, StartDialogProc, 0);

    dialogs.mainDialog = nullptr;
    if (GetRunState() == RunState::Normal && dialogs.loggedErrors == 0)
        RunPass(nullptr, kPassSetup);
    StartTextViewer().CloseViewer();
    LicenseViewer().CloseViewer();
    if (richEdit1)
        FreeLibrary(richEdit1);
    if (richEdit2)
        FreeLibrary(richEdit2);
    if (state.tempMode)
        RemoveTempFolder();
    SecureZeroMemory(dialogs.password, sizeof(dialogs.password));
    MemFree(state.comment);
    state.comment = nullptr;
    if (state.icon)
        DeleteObject(static_cast<HGDIOBJ>(state.icon));
    if (state.bitmap)
        DeleteObject(static_cast<HGDIOBJ>(state.bitmap));
    // A run the user stopped ends as a user break. That includes the warning
    // the driver gives when it was stopped before its first file (nothing
    // handled): a cancelled run must not look like one that merely warned.
    if (GetRunState() != RunState::Normal) {
        if (Errors().exitCode == kExitSuccess)
            MergeExitCode(kExitUserBreak);
        Errors().exitCode = FinalExitCode(Errors().exitCode, true);
    }
    SetRunState(RunState::Closing);
    ExitProcess(static_cast<UINT>(Errors().exitCode));
}
