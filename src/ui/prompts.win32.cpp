// The modal prompts the engine asks for: replace an existing file (with the
// rename dialog), the password and the next volume.
#include "ui/win.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "ui/display_text.h"
#include "ui/late_library.h"
#include "ui/module_ui.h"

namespace {

// Results of the replace dialog.
enum : int { kResultYes = 1, kResultNo, kResultYesAll, kResultRename, kResultCancel, kResultNoAll };

// A size as an unsigned decimal with the user's thousands separator.
void FormatSize(uint64_t size, char* out, size_t outSize) {
    // The user's thousands separator is looked up once and cached. Only its first character is
    // kept, and separator[1] stays zero, so it is a one-character string, or empty when the locale
    // returns nothing.
    static char separator[2];
    static bool separatorRead;
    if (!separatorRead) {
        char s[8] = "";
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, s, sizeof(s));
        separator[0] = s[0];
        separatorRead = true;
    }
    char digits[24];
    int n = 0;
    // A do-while loop, so a size of 0 still yields "0". Digits are produced least significant
    // first and reversed below; the 20 digits of the largest uint64_t fit in 24 bytes.
    do {
        digits[n++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size);
    char plain[24];
    for (int i = 0; i < n; ++i)
        plain[i] = digits[n - 1 - i];
    plain[n] = 0;
    // An explicit format means no decimals and groups of three, so 1234567 becomes "1,234,567"
    // with a comma separator.
    NUMBERFMTA format;
    ZeroMemory(&format, sizeof(format));
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = 3;
    format.lpDecimalSep = const_cast<char*>(".");
    format.lpThousandSep = separator;
    format.NegativeOrder = 1;
    char formatted[20];
    // A grouped value longer than the 20-byte buffer makes GetNumberFormatA return 0, and the
    // plain digits are shown instead.
    if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, plain, &format, formatted, sizeof(formatted)) > 0)
        lstrcpynA(out, formatted, static_cast<int>(outSize));
    else
        lstrcpynA(out, plain, static_cast<int>(outSize));
}

// "modified on <date> <time>" for a system time.
void FormatModified(const SYSTEMTIME& time, char* out) {
    // Both strings start empty, so a failed date or time call leaves a gap rather than garbage.
    char date[50] = "", clock[50] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof(clock));
    wsprintfA(out, "%s %s %s", LoadMessage(MSG_MODIFIED_ON), date, clock);
}

void SetSizeText(HWND dialog, int id, uint64_t size) {
    char number[24], text[128];
    FormatSize(size, number, sizeof(number));
    wsprintfA(text, "%s %s", number, LoadMessage(MSG_BYTES));
    SetDlgItemTextA(dialog, id, text);
}

// A name in a label, with the characters that could hide what it says
// shown as '?' (the label takes '&' as it is: SS_NOPREFIX).
void ShowName(HWND dialog, int id, const char* name) {
    char shown[1024];
    ShowableText(name, shown, sizeof(shown));
    SetDlgItemTextA(dialog, id, shown);
}

struct ReplaceParams {
    const char* name;
    uint32_t dosTime;
    uint64_t size;
};

// Forward slashes become backslashes before the name is passed to the shell and FindFirstFileA.
void InitReplaceDialog(HWND dialog, const ReplaceParams& params) {
    char name[1024];
    lstrcpynA(name, params.name, sizeof(name));
    for (char* p = name; *p; ++p)
        if (*p == '/')
            *p = '\\';
    ShowName(dialog, IDC_REPLACE_NAME, name);

    SHFILEINFOA info;
    ZeroMemory(&info, sizeof(info));
    auto fileInfo = LateFunction<decltype(SHGetFileInfoA)>(kShellLibrary, "SHGetFileInfoA");
    if (fileInfo && fileInfo(name, 0, &info, sizeof(info), SHGFI_ICON) && info.hIcon) {
        // One icon handle serves both the old and the new file's picture, and ReplaceDialogProc
        // destroys it once through the old control.
        SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_OLD, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
        SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_NEW, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
    }

    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(name, &found);
    // When the existing file cannot be found, the labels for its time and size keep their template
    // text.
    if (find == INVALID_HANDLE_VALUE)
        return;
    FindClose(find);
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    char text[256];
    FILETIME local;
    SYSTEMTIME time;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time)) {
        FormatModified(time, text);
        SetDlgItemTextA(dialog, IDC_REPLACE_TIME_OLD, text);
    }
    if (!folder)
        SetSizeText(dialog, IDC_REPLACE_SIZE_OLD,
                    (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    FILETIME archived;
    // A DOS time is local time already.
    if (DosDateTimeToFileTime(static_cast<WORD>(params.dosTime >> 16), static_cast<WORD>(params.dosTime & 0xFFFF),
                              &archived) &&
        FileTimeToSystemTime(&archived, &time)) {
        FormatModified(time, text);
        SetDlgItemTextA(dialog, IDC_REPLACE_TIME_NEW, text);
    }
    // The archived size is hidden only for a folder whose stored size is 0.
    if (!(folder && params.size == 0))
        SetSizeText(dialog, IDC_REPLACE_SIZE_NEW, params.size);
}

// The ReplaceParams behind lParam lives on AskReplace's stack for the whole modal dialog. Each
// button maps to one result, and IDCANCEL (Esc or the close box) counts as Cancel.
INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_REPLACE);
    switch (message) {
    case WM_INITDIALOG:
        InitReplaceDialog(dialog, *reinterpret_cast<const ReplaceParams*>(lParam));
        return TRUE;
    case WM_COMMAND: {
        int result = 0;
        switch (LOWORD(wParam)) {
        case IDC_REPLACE_YES: result = kResultYes; break;
        case IDC_REPLACE_NO: result = kResultNo; break;
        case IDC_REPLACE_YES_ALL: result = kResultYesAll; break;
        case IDC_REPLACE_RENAME: result = kResultRename; break;
        case IDC_REPLACE_CANCEL:
        case IDCANCEL: result = kResultCancel; break;
        case IDC_REPLACE_NO_ALL: result = kResultNoAll; break;
        default: return FALSE;
        }
        HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_OLD, STM_GETICON, 0, 0));
        if (icon)
            DestroyIcon(icon);
        EndDialog(dialog, result);
        return TRUE;
    }
    }
    return FALSE;
}

INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_RENAME);
    // The caller's buffer is kept in a static between messages; OK writes the new name straight
    // back into it.
    static char* name;
    switch (message) {
    case WM_INITDIALOG:
        name = reinterpret_cast<char*>(lParam);
        SetDlgItemTextA(dialog, IDC_RENAME_FROM, name);
        SetDlgItemTextA(dialog, IDC_RENAME_TO, name);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            SendDlgItemMessageA(dialog, IDC_RENAME_TO, WM_GETTEXT, 80, reinterpret_cast<LPARAM>(name));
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

// OK stores the entry in the shared DialogState rather than in any caller buffer, and AskPassword
// copies it out from there. The note appears only when an earlier password was refused.
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_PASSWORD);
    switch (message) {
    case WM_INITDIALOG:
        ShowName(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const char*>(lParam));
        if (Dialogs().passwordRetries > 0)
            SetDlgItemTextA(dialog, IDC_PASSWORD_NOTE, LoadMessage(MSG_WRONG_PASSWORD_AGAIN));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            char* password = Dialogs().password;
            GetDlgItemTextA(dialog, IDC_PASSWORD, password, sizeof(Dialogs().password));
            // The edit control's own copy goes too.
            SetDlgItemTextA(dialog, IDC_PASSWORD, "");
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

// The filter is a list of description and pattern pairs. For "D:\data\arc.r01" it becomes
// "arc.r01", "arc.r01", the all-files text, "*", and a closing empty string. put truncates any
// piece that would overrun the buffer.
void BrowseForVolume(HWND dialog, char* name) {
    // Filter: the expected volume's name, then all files; double zero at the end.
    char filter[1024 * 2 + 64];
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    size_t used = 0;
    auto put = [&](const char* text) {
        size_t n = std::strlen(text);
        if (used + n + 2 >= sizeof(filter))
            n = sizeof(filter) - used - 2;
        std::memcpy(filter + used, text, n);
        used += n;
        filter[used++] = 0;
    };
    put(base);
    put(base);
    put(LoadMessage(MSG_ALL_FILES));
    put("*");
    filter[used] = 0;

    char directory[1024];
    // A name without a folder part makes the dialog open in the current directory.
    bool noFolder = base == name;
    if (noFolder)
        GetCurrentDirectoryA(sizeof(directory), directory);

    OPENFILENAMEA ofn;
    ZeroMemory(&ofn, sizeof(ofn));
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = dialog;
    ofn.hInstance = ModuleInstance();
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = name;
    ofn.nMaxFile = 1024;
    ofn.lpstrInitialDir = noFolder ? directory : nullptr;
    ofn.lpstrTitle = LoadMessage(MSG_NEXT_VOLUME);
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
    auto openFileName = LateFunction<decltype(GetOpenFileNameA)>(kDialogLibrary, "GetOpenFileNameA");
    auto dialogError = LateFunction<decltype(CommDlgExtendedError)>(kDialogLibrary, "CommDlgExtendedError");
    // Without the common dialog library, Browse does nothing and the edit control keeps its text.
    if (!openFileName || !dialogError)
        return;
    BOOL chosen = openFileName(&ofn);
    // An initial name the dialog rejects makes it fail at once, so it is opened a second time with
    // an empty name.
    if (!chosen && dialogError() == FNERR_INVALIDFILENAME) {
        name[0] = 0;
        chosen = openFileName(&ofn);
    }
    // The chosen path goes into the edit control, and OK later reads it from there.
    if (chosen)
        SetDlgItemTextA(dialog, IDC_VOLUME_NAME, name);
}

INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, IDD_NEXT_VOLUME);
    static char* name;
    switch (message) {
    case WM_INITDIALOG:
        name = reinterpret_cast<char*>(lParam);
        SetDlgItemTextA(dialog, IDC_VOLUME_NAME, name);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // On OK the caller's name receives whatever the edit control holds, whether typed or
            // browsed.
            GetDlgItemTextA(dialog, IDC_VOLUME_NAME, name, kReplaceNameSize);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        case IDC_VOLUME_BROWSE: BrowseForVolume(dialog, name); return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

// The loop exists for the rename path: a cancelled rename shows the replace prompt again. The
// remembered answers are checked in order, overwriteAll first, then skipAll, then unattended mode.
ReplaceAnswer ModuleUi::AskReplace(char* name, uint32_t dosTime, uint64_t size) {
    DialogState& state = Dialogs();
    for (;;) {
        INT_PTR result;
        if (state.overwriteAll) {
            result = kResultYes;
        } else if (state.skipAll) {
            result = kResultNo;
        } else if (state.unattended) {
            // Nobody to ask: the file cannot be written, and the run ends.
            LogError(LoadMessage(MSG_NOT_REPLACED), name);
            FatalExit(kExitCreate);
        } else {
            ReplaceParams params{name, dosTime, size};
            result = DialogBoxParamA(ModuleInstance(), IDD_REPLACE, MainDialog(), ReplaceDialogProc,
                                     reinterpret_cast<LPARAM>(&params));
            // A prompt that cannot be shown stops the run like a Cancel.
            if (result <= 0)
                result = kResultCancel;
        }
        switch (result) {
        case kResultYesAll:
            state.overwriteAll = true;
            // fall through
        case kResultYes:
            // The existing file's attributes, read-only among them, are cleared so that it can be
            // overwritten.
            SetFileAttributesA(name, 0);
            return kReplaceYes;
        // kResultYesAll falls through to kResultYes after remembering the answer for later files.
        case kResultNoAll: state.skipAll = true; return kReplaceNo;
        case kResultNo: return kReplaceNo;
        case kResultRename: {
            INT_PTR renamed = DialogBoxParamA(ModuleInstance(), IDD_RENAME, MainDialog(), RenameDialogProc,
                                              reinterpret_cast<LPARAM>(name));
            if (renamed == 1)
                return kReplaceRename;
            if (renamed == 0)
                continue;  // the rename was cancelled: ask again
            // A rename dialog that cannot be shown would ask forever: stop.
            SetRunState(RunState::Cancelled);
            return kReplaceCancel;
        }
        // Cancel, and any result not listed above, stops the run.
        default: SetRunState(RunState::Cancelled); return kReplaceCancel;
        }
    }
}

ModuleUi& ModuleCallbacks() {
    // One ModuleUi serves the whole process; it is made on the first call.
    static ModuleUi callbacks;
    return callbacks;
}

// The counters that RetryPassword relies on are reset here, so they describe only the current run.
void ModuleUi::BeginRun() {
    startedEntries_ = 0;
    lastStarted_[0] = 0;
    retryPending_ = false;
}

bool ModuleUi::RetryPassword(const char* name) {
    DialogState& state = Dialogs();
    // Only while no file has been kept, so that the new run finds nothing of
    // its own in the way: the entry that failed is the first one begun (an
    // encrypted header fails before any is).
    bool nothingKept = startedEntries_ == 0 || (startedEntries_ == 1 && lstrcmpA(lastStarted_, name) == 0);
    if (state.unattended || !nothingKept)
        return false;
    // With kPasswordRetries at 3, the fourth wrong password is refused without asking again.
    if (state.passwordRetries >= kPasswordRetries) {
        // Asked often enough: the run ends as one with the wrong password.
        state.passwordRejected = true;
        return false;
    }
    ++state.passwordRetries;
    // Wiping the stored password makes AskPassword show its prompt on the new run.
    SecureZeroMemory(state.password, sizeof(state.password));
    retryPending_ = true;
    return true;
}

bool ModuleUi::AskNextVolume(char* name) {
    if (Dialogs().unattended) {
        // Nobody to bring the volume: a missing volume, as when the prompt
        // is cancelled.
        LogError(LoadMessage(MSG_CANNOT_OPEN), name);
        return false;
    }
    return DialogBoxParamA(ModuleInstance(), IDD_NEXT_VOLUME, MainDialog(), NextVolumeDialogProc,
                           reinterpret_cast<LPARAM>(name)) == 1;
}

// The prompt appears only while no password is stored; once one is entered it serves every later
// item. The result is false when the stored password is empty, for example after OK with an empty
// field.
bool ModuleUi::AskPassword(const char* name, char* password) {
    DialogState& state = Dialogs();
    if (!state.password[0]) {
        if (state.unreadPasswordFile) {
            // Said once, when the password is first needed.
            LogError(LoadMessage(MSG_CANNOT_OPEN), state.unreadPasswordFile);
            state.unreadPasswordFile = nullptr;
        }
        if (state.unattended) {
            // Nobody to ask: damaged data as far as this run can tell.
            LogError(LoadMessage(MSG_PASSWORD_NEEDED), name);
            FatalExit(kExitCrc);
        }
        INT_PTR result = DialogBoxParamA(ModuleInstance(), IDD_PASSWORD, MainDialog(), PasswordDialogProc,
                                         reinterpret_cast<LPARAM>(name));
        if (result != 1) {
            // Cancel, or a prompt that cannot be shown: the run stops.
            password[0] = 0;
            SetRunState(RunState::Cancelled);
            return false;
        }
    }
    // The copy is bounded by kPasswordSize and always terminated.
    lstrcpynA(password, state.password, static_cast<int>(kPasswordSize));
    return password[0] != 0;
}
