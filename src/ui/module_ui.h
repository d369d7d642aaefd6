// Window-system side of the front end: the message log, the message pump,
// the prompts the engine asks through UiCallbacks, the catalog's dialog hook
// and the message texts. Used by the module only.
#pragma once
#include "ui/win.h"

#include "common/ui_callbacks.h"
#include "resources/resource.h"
#include "ui/catalog.h"
#include "ui/dialog_state.h"

class HtmlViewer;

// --- message texts and translation -------------------------------------------
MessageCatalog& Catalog();
// Loads the catalog from the module file and makes LoadMessage read the
// module's string table and translate through the catalog.
void InitMessageTexts(HINSTANCE instance, const char* modulePath, const WideChar* wideModulePath);
// Every dialog procedure calls this first, for every message: right-to-left
// layout, translation of title and control texts, resizing by the catalog.
void DialogHook(HWND dialog, UINT message, const char* dialogName);

// --- the message log and the pump --------------------------------------------
// Appends a line to the log in the start dialog's text area. The first line
// replaces the template's plain text control by a rich-edit control (its
// libraries are loaded then: the start text needs none of them).
void AppendLogLine(bool error, const char* text);
// Frees the rich-edit libraries at the end of the run.
void ReleaseLogLibraries();
void LogInfo(const char* format, ...);
// Null format: counts an error without a line; empty format: nothing.
void LogError(const char* format, ...);
// Dispatches one waiting window message, if any.
void PumpOneMessage();
// The error reporter's lines go to the log.
void ErrorLineToLog(const char* text);

// Length of the log's text so far, and cutting it back to such a length.
int LogLength();
void CutLogBack(int length);

// --- prompts -------------------------------------------------------------------
// A wrong password found before any file was kept is asked for again this
// many times.
constexpr uint32_t kPasswordRetries = 3;

class ModuleUi : public UiCallbacks {
public:
    void OnArchiveLine(const char* text) override;
    bool OnFileStart(const char* name, bool skipping) override;
    void OnProgress(uint64_t total, uint64_t done) override;
    ReplaceAnswer AskReplace(char* name, uint32_t dosTime, uint64_t size) override;
    bool AskNextVolume(char* name) override;
    bool AskPassword(const char* name, char* password) override;
    bool RetryPassword(const char* name) override;

    // Before each run of the engine (reading the comment, extracting).
    void BeginRun();
    // The run stopped so that the password is asked for again: run anew.
    bool RetryPending() const { return retryPending_; }

private:
    uint32_t startedEntries_ = 0;  // entries this run began to extract
    char lastStarted_[1024] = "";
    bool retryPending_ = false;
};

// The module's callbacks.
ModuleUi& ModuleCallbacks();

// The start dialog window, owner of every prompt (null when there is none).
HWND MainDialog();
// The module instance: dialogs, strings, icon and picture come from it.
HINSTANCE ModuleInstance();

// The two viewers of the run: the start dialog's text (the log takes its
// place) and the licence.
HtmlViewer& StartTextViewer();
HtmlViewer& LicenseViewer();
