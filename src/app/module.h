// The module's run sequence (window side): start-up, the start and licence
// dialogs, Install and Cancel, the script host, and the end of the run.
#pragma once
#include "ui/win.h"

#include "app/module_run.h"
#include "app/script.h"

// Reads the archive comment of `path` (with its wide form, or null) into the
// run state. A wrong password for encrypted headers is asked for again.
void LoadComment(const char* path, const WideChar* widePath);
// End of a fatal exit: shows the dialog with its Close button and returns
// when the user has closed it.
void WaitForDialogClose();
// Removes the temporary folder of TempMode (the current directory when its
// name begins with "VokSFX").
void RemoveTempFolder();

// Runs the licence dialog; false when it was declined.
bool RunLicenseDialog(HWND owner);

// The script's effects on dialogs, registry, programs and files.
class WindowScriptHost : public ScriptHost {
public:
    explicit WindowScriptHost(HWND window) : window_(window) {}
    void ExpandEnvironment(const char* in, char* out, size_t outSize) const override;
    void SetTitle(const char* text) override;
    bool ReadProgramFilesDir(char* out, size_t outSize) override;
    bool ReadSavedPath(const char* valueName, char* out, size_t outSize) override;
    void ShowDestination(const char* destination, const char* scriptPath) override;
    void ProposeTempFolder() override;
    bool AskYesNo(const char* question, const char* title) override;
    void EndPassDialog(int result) override;
    void LaunchProgram(const char* command, bool wait) override;
    void DeleteFiles(const char* value) override;
    void CreateShortcut(char (*fields)[kScriptTextSize]) override;

private:
    HWND window_;
};

// Runs one script pass with `window` as the pass's window (null: none).
void RunPass(HWND window, int pass);

// Writes the chosen destination to the registry when the script asked for it.
void SaveDestination(const char* destination);
