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
#include "ui/late_library.h"
#include "ui/module_ui.h"
#include "viewer/html_viewer.h"

namespace {

// Posted by the start dialog to itself: work that can wait until the
// dialog is on the screen.
constexpr UINT kAfterFirstShow = WM_APP + 1;

// Autocompletion of folder names in the destination box, where the shell
// offers it. Its library is loaded only for this, once the dialog shows.
void EnableAutoComplete(HWND combo) {
    if (WideApiAvailable() < 5)
        return;
    typedef HRESULT(WINAPI * AutoCompleteFn)(HWND, DWORD);
    AutoCompleteFn autoComplete = reinterpret_cast<AutoCompleteFn>(
        reinterpret_cast<void*>(LateProcedure(kShellUtilityLibrary, "SHAutoComplete")));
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

// Colours of a read-only text control that shows a page of text: those of
// a window, not the dialog's grey. The result is the dialog's answer.
INT_PTR WindowColouredText(HDC dc) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
}

// The default start text: an HTML list built from messages 150 to 155.
void BuildDefaultText(char* text, size_t size) {
    text[0] = 0;
    for (int id = MSG_DEFAULT_TEXT_1; id <= MSG_DEFAULT_TEXT_6; ++id) {
        StrAppendBounded(text, " ", size);
        StrAppendBounded(text, LoadMessage(id), size);
    }
}

void InitStartDialog(HWND dialog) {
    SfxState& state = Sfx();
    DialogState& dialogs = Dialogs();
    dialogs.mainDialog = dialog;
    if (state.icon)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.icon));
    if (state.bitmap)
        SendDlgItemMessageA(dialog, IDC_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(state.bitmap));
    char folder[1024];
    if (GetCurrentDirectoryA(sizeof(folder), folder))
        SetDlgItemTextA(dialog, IDC_DESTINATION, folder);
    PostMessageA(dialog, kAfterFirstShow, 0, 0);

    dialogs.logActive = false;
    LoadComment(state.modulePath, WideOrNull(state.wideModulePath));
    if (state.commentLength > 0)
        RunPass(dialog, kPassEarly);
    // One text is shown: the script's when it brings one, else the default
    // text (unless the log has taken the text area). The text is chosen
    // after pass 0 so that no default text is loaded only to be replaced.
    bool logBeforeText = dialogs.logActive;
    bool defaultText = !logBeforeText;
    if (state.commentLength > 0)
        RunPass(dialog, kPassText);
    if (state.commentLength > 0) {
        if (state.silentMode != 1 && !RunLicenseDialog(dialog)) {
            SetRunState(RunState::Cancelled);
            EndDialog(dialog, 1);
            return;
        }
        RunPass(dialog, kPassTempFolder);
    }
    // A destination given on the command line goes over the script's, the
    // saved one and the temporary folder.
    if (state.switches.destination[0])
        SetDlgItemTextA(dialog, IDC_DESTINATION, state.switches.destination);
    if (state.silentMode == 2)
        EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    if (state.tempMode) {
        EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
        EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    }
    // The text goes on only where it went before the licence dialog and the
    // temporary folder: a log that took the text area since keeps it.
    if (state.silentMode == 0 && (state.scriptText || defaultText) && dialogs.logActive == logBeforeText) {
        // The dialog is complete but for its text: it goes on the screen
        // now, and the text follows. Starting a text viewer (the object
        // libraries, the probe for a browser, a page to load) can take
        // longer than the whole dialog took, and a person who sees no
        // window starts the installer again.
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
        HWND textArea = GetDlgItem(dialog, IDC_TEXT_AREA);
        if (state.scriptText) {
            StartTextViewer().ShowText(ModuleInstance(), textArea, state.scriptText);
        } else {
            char text[8192];
            BuildDefaultText(text, sizeof(text));
            StartTextViewer().ShowText(ModuleInstance(), textArea, text);
        }
    }
    MemFree(state.scriptText);
    state.scriptText = nullptr;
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
    MakePath(destination, nullptr, false);
    if (!SetCurrentDirectoryA(destination)) {
        if (dialogs.unattended) {
            // Nobody can correct it: the run ends with a warning.
            MergeExitCode(kExitWarning);
            LogError("\"%s\" %s", destination, LoadMessage(MSG_FOLDER_NOT_ACCESSIBLE));
            EndDialog(dialog, 0);
            return;
        }
        // The person can correct the destination: the dialog stays, with the
        // destination selected for typing over.
        char message[1024 + 256];
        wsprintfA(message, "\"%s\"\n%s", destination, LoadMessage(MSG_FOLDER_NOT_ACCESSIBLE));
        MessageBoxA(dialog, message, LoadMessage(MSG_ERROR), MB_ICONEXCLAMATION | MB_OK);
        HWND box = GetDlgItem(dialog, IDC_DESTINATION);
        SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
        SendMessageA(box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        return;
    }
    HWND text = GetDlgItem(dialog, IDC_TEXT_AREA);
    if (dialogs.loggedErrors == 0)
        SetWindowTextA(text, "");
    SetFocus(text);
    SaveDestination(destination);

    state.extracting = true;
    EnableWindow(GetDlgItem(dialog, IDC_BROWSE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_DESTINATION), FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    RunPass(dialog, kPassPresetup);
    RunPass(dialog, kPassDelete);
    for (;;) {
        // A run stopped for a wrong password leaves nothing: its log lines
        // go, and the new run asks for the password again.
        uint32_t errors = dialogs.loggedErrors;
        int logLength = LogLength();
        ModuleCallbacks().BeginRun();
        StartExtraction(state.modulePath, WideOrNull(state.wideModulePath));
        if (!ModuleCallbacks().RetryPending())
            break;
        dialogs.loggedErrors = errors;
        CutLogBack(logLength);
    }
    RunPass(dialog, kPassShortcut);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
    state.extracting = false;

    if (dialogs.loggedErrors > 0 && !dialogs.unattended) {
        state.finished = true;
        SetDlgItemTextA(dialog, IDOK, LoadMessage(MSG_CLOSE));
        MessageBoxA(dialog, LoadMessage(OutcomeMessageId(Errors().exitCode, dialogs.passwordRejected)),
                    LoadMessage(MSG_ERROR), MB_ICONEXCLAMATION | MB_OK);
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
    auto getMalloc = LateFunction<decltype(SHGetMalloc)>(kShellLibrary, "SHGetMalloc");
    auto browse = LateFunction<decltype(SHBrowseForFolderA)>(kShellLibrary, "SHBrowseForFolderA");
    auto pathFromList = LateFunction<decltype(SHGetPathFromIDListA)>(kShellLibrary, "SHGetPathFromIDListA");
    IMalloc* shellMalloc = nullptr;
    if (!getMalloc || !browse || !pathFromList || getMalloc(&shellMalloc) != S_OK || !shellMalloc)
        return;
    char displayName[MAX_PATH];
    BROWSEINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.hwndOwner = dialog;
    info.pszDisplayName = displayName;
    info.lpszTitle = LoadMessage(MSG_SELECT_DESTINATION);
    info.ulFlags = BIF_RETURNONLYFSDIRS | 0x40 /* BIF_NEWDIALOGSTYLE */;
    if (LPITEMIDLIST list = browse(&info)) {
        char path[1024];
        BOOL havePath = pathFromList(list, path);
        shellMalloc->Free(list);
        if (havePath)
            SetDlgItemTextA(dialog, IDC_DESTINATION, path);
    }
    shellMalloc->Release();
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_START);
    switch (message) {
    case WM_CTLCOLORSTATIC:
        // The read-only text area (the start text until the log takes its
        // place) on a window-coloured background like any text page.
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_TEXT_AREA))
            return WindowColouredText(reinterpret_cast<HDC>(wParam));
        break;
    case WM_INITDIALOG:
        InitStartDialog(dialog);
        // A silent run that finished with errors has put the focus on Close
        // already; the default focus would select the whole log.
        return Sfx().finished ? FALSE : TRUE;
    case kAfterFirstShow:
        EnableAutoComplete(GetDlgItem(dialog, IDC_DESTINATION));
        return TRUE;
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
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_LICENSE_TEXT))
            return WindowColouredText(reinterpret_cast<HDC>(wParam));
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

void InitCommonControlLibrary() {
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
    // Without a License line the dialog would end in its own initialization:
    // it is not made at all (a dialog made and hidden again can cost the
    // window system a noticeable wait before the start dialog shows).
    if (!ScriptHasCommand(Sfx().comment, ScriptCommand::License))
        return true;
    // A licence dialog that cannot be shown counts as declined, never as
    // accepted.
    return DialogBoxParamA(ModuleInstance(), IDD_LICENSE, owner, LicenseDialogProc, 0) == 1;
}

void RunPass(HWND window, int pass) {
    WindowScriptHost host(window);
    RunScriptPass(Sfx(), host, pass);
    // A Silent line may have made the run unattended.
    Dialogs().unattended = Sfx().silentMode == 1;
}

void WaitForDialogClose() {
    SfxState& state = Sfx();
    HWND dialog = MainDialog();
    state.finished = true;
    if (dialog)
        SetDlgItemTextA(dialog, IDOK, LoadMessage(MSG_CLOSE));
    state.extracting = false;
    state.fatalStop = true;
    // An unattended run ends at once: nobody would close the dialog.
    if (dialog && !Dialogs().unattended) {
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
    ParseRunSwitches(state.commandTail, &state.switches);
    DialogState& dialogs = Dialogs();
    dialogs.unattended = state.silentMode == 1;
    if (state.switches.passwordFile[0] &&
        !ReadPasswordFile(state.switches.passwordFile, dialogs.password, sizeof(dialogs.password)))
        dialogs.unreadPasswordFile = state.switches.passwordFile;
    GetModuleFileNameA(nullptr, state.modulePath, sizeof(state.modulePath));
    state.modulePath[sizeof(state.modulePath) - 1] = 0;
    // On the NT family the wide form too: the module, its catalog and the
    // later volumes are opened by it, so that a folder whose name the ANSI
    // code page cannot hold works.
    if (WideApiAvailable() != 0) {
        WCHAR wide[1024];
        DWORD n = GetModuleFileNameW(nullptr, wide, 1024);
        if (n > 0 && n < 1024) {
            for (DWORD i = 0; i <= n; ++i)
                state.wideModulePath[i] = static_cast<WideChar>(wide[i]);
        }
    }
    if (state.wideModulePath[0])
        SetEnvironmentVariableW(L"sfxname", reinterpret_cast<LPCWSTR>(state.wideModulePath));
    else
        SetEnvironmentVariableA("sfxname", state.modulePath);
    dialogs.instance = instance;
    state.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MODULE));
    state.bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_PICTURE));

    InitCommonControlLibrary();

    SetUi(&ModuleCallbacks());
    SetErrorLineSink(ErrorLineToLog);
    SetPumpHook(PumpOneMessage);
    SetDialogWaitHook(WaitForDialogClose);
    InitMessageTexts(instance, state.modulePath, WideOrNull(state.wideModulePath));

    DialogBoxParamA(instance, IDD_START, nullptr, StartDialogProc, 0);

    dialogs.mainDialog = nullptr;
    if (GetRunState() == RunState::Normal && dialogs.loggedErrors == 0)
        RunPass(nullptr, kPassSetup);
    StartTextViewer().CloseViewer();
    LicenseViewer().CloseViewer();
    ReleaseLogLibraries();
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
