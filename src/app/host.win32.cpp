// The script's effects on the window system: titles, the destination box,
// the registry, the temporary folder; and reading the archive comment.
#include "ui/win.h"

#include <cstring>

#include "app/delete.h"
#include "app/launch.h"
#include "app/module.h"
#include "app/shortcut.h"
#include "app/sfx_state.h"
#include "archive/reader.h"
#include "common/dynarray.h"
#include "common/error.h"
#include "common/memory.h"
#include "ui/module_ui.h"

namespace {

// The per-user key for saved destinations, one value per script named by SavedPathValueName;
// ReadSavedPath reads it and SaveDestination writes it.
const char kSavedPathKey[] = "Software\\Ondrex SFX";

}  // namespace

void WindowScriptHost::ExpandEnvironment(const char* in, char* out, size_t outSize) const {
    DWORD needed = ExpandEnvironmentStringsA(in, out, static_cast<DWORD>(outSize));
    // The function returns the size it needs, terminator included; 0 is failure and a larger size
    // than outSize means the expansion did not fit.
    if (needed == 0 || needed > outSize)
        lstrcpynA(out, in, static_cast<int>(outSize));  // too long to expand: as written
    // The last byte is set to zero on both paths, so out is always terminated.
    out[outSize - 1] = 0;
}

// Setup, Presetup, Delete and Shortcut act through the after-extraction
// commands.
void WindowScriptHost::LaunchProgram(const char* command, bool wait) { ::LaunchProgram(command, wait); }

void WindowScriptHost::DeleteFiles(const char* value) { RunDeleteCommand(value); }

void WindowScriptHost::CreateShortcut(char (*fields)[kScriptTextSize]) { RunShortcutCommand(fields); }

void WindowScriptHost::SetTitle(const char* text) {
    if (window_)
        SetWindowTextA(window_, text);
}

bool WindowScriptHost::ReadProgramFilesDir(char* out, size_t outSize) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return false;
    char value[1024];
    // One byte is kept back for a terminator, since a stored string need not end with one.
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    // size is the number of bytes written, so the zero goes right after the data.
    value[size < sizeof(value) ? size : sizeof(value) - 1] = 0;
    // lstrcpynA copies at most outSize - 1 characters and terminates.
    lstrcpynA(out, value, static_cast<int>(outSize));
    return true;
}

bool WindowScriptHost::ReadSavedPath(const char* valueName, char* out, size_t outSize) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char value[1024];
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    value[size < sizeof(value) ? size : sizeof(value) - 1] = 0;
    lstrcpynA(out, value, static_cast<int>(outSize));
    return true;
}

void WindowScriptHost::ShowDestination(const char* destination, const char* scriptPath) {
    if (!window_)
        return;
    SetDlgItemTextA(window_, IDC_DESTINATION, destination);
    // The script's path goes into the list; the destination is added as a second entry only when
    // it differs (case counts), so the list has no duplicate.
    SendDlgItemMessageA(window_, IDC_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(scriptPath));
    if (lstrcmpA(destination, scriptPath) != 0)
        SendDlgItemMessageA(window_, IDC_DESTINATION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(destination));
}

void WindowScriptHost::ProposeTempFolder() {
    char folder[1024];
    // On failure, or a path too long for the buffer less 16 bytes, the folder is empty and
    // candidates start from "\" alone.
    DWORD n = GetTempPathA(sizeof(folder) - 16, folder);
    if (n == 0 || n >= sizeof(folder) - 16)
        folder[0] = 0;
    size_t len = std::strlen(folder);
    if (len == 0 || folder[len - 1] != '\\')
        lstrcatA(folder, "\\");
    char candidate[1024 + 32];
    // Tries VokSFX0, VokSFX1, ... and stops at the first name that does not exist.
    for (int i = 0;; ++i) {
        wsprintfA(candidate, "%s%s%d", folder, "VokSFX", i);
        if (GetFileAttributesA(candidate) == INVALID_FILE_ATTRIBUTES)
            break;
    }
    if (window_)
        SetDlgItemTextA(window_, IDC_DESTINATION, candidate);
}

bool WindowScriptHost::AskYesNo(const char* question, const char* title) {
    // True only for Yes.
    return MessageBoxA(window_, question, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void WindowScriptHost::EndPassDialog(int result) {
    if (window_)
        EndDialog(window_, result);
}

void SaveDestination(const char* destination) {
    SfxState& state = Sfx();
    // Nothing is saved unless saving is on and the script's path is known.
    if (!state.savePath || !state.scriptPath[0])
        return;
    char name[1024];
    // The value name comes from the script's path, so each script keeps its own destination.
    SavedPathValueName(state.scriptPath, name, sizeof(name));
    HKEY key;
    DWORD disposition;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    // The size includes the terminator; a failed write is not reported.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                   static_cast<DWORD>(std::strlen(destination) + 1));
    RegCloseKey(key);
}

namespace {

void ReadComment(const char* path, const WideChar* widePath) {
    SfxState& state = Sfx();
    ResetErrorState();
    // The previous comment is dropped first, so a failed open or an empty comment leaves no script
    // from an earlier attempt.
    MemFree(state.comment);
    state.comment = nullptr;
    state.commentLength = 0;
    ArchiveReader reader;
    if (!reader.OpenArchive(path, widePath))
        return;
    DynArray text(1);
    if (reader.ReadComment(text, nullptr) && text.Count() > 0) {
        // An optional buffer: without memory there is simply no script.
        char* comment = static_cast<char*>(MemAlloc(text.Count() + 1));
        if (comment) {
            std::memcpy(comment, text.Bytes(), text.Count());
            comment[text.Count()] = 0;
            state.comment = comment;
            state.commentLength = static_cast<int32_t>(text.Count());
        }
    }
    reader.Close();
}

}  // namespace

void LoadComment(const char* path, const WideChar* widePath) {
    // Encrypted headers hide the comment too: a wrong password for them
    // stops the reading, and it is read anew with the password asked again.
    do {
        // Each attempt begins a run; the loop repeats for as long as RetryPending returns true.
        ModuleCallbacks().BeginRun();
        ReadComment(path, widePath);
    } while (ModuleCallbacks().RetryPending());
}
