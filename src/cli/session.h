// The terminal front end of the vok tool: the engine's callbacks (log lines,
// progress, the replace, next-volume and password questions), the password
// sources and the conversion of engine texts for the terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/terminal.h"
#include "common/ui_callbacks.h"

// Where a password comes from, in this order: the first line of the file
// named by --password-file, the environment variable VOK_PASSWORD, a prompt
// without echo on the terminal. It is obtained once per run, kept in a
// buffer of its own and overwritten with zeros when the object ends.
class PasswordSource {
public:
    explicit PasswordSource(const Options& options);
    ~PasswordSource();
    PasswordSource(const PasswordSource&) = delete;
    PasswordSource& operator=(const PasswordSource&) = delete;

    enum Result {
        kGot,        // password holds a non-empty password
        kEmpty,      // an empty password was typed: may be asked again
        kCancelled,  // the prompt was ended (end of input)
        kNone,       // no source: no file, no variable, no terminal
        kBad,        // the file cannot be read or the password is too long
    };
    // Fills password (kPasswordSize bytes). forName is shown in the prompt.
    // confirm: a typed password must be typed twice (for new archives).
    Result Get(const char* forName, char* password, bool confirm);
    // Why the last Get gave kBad or kNone.
    const std::string& Problem() const { return problem_; }

private:
    bool Store(const char* text, size_t length);
    const Options& options_;
    char cached_[kPasswordSize];
    bool have_ = false;
    std::string problem_;
};

// What the tool is doing; decides the wording of some lines.
enum class RunKind { List, Test, Extract, Create };

class Selection;

class TerminalUi : public UiCallbacks {
public:
    TerminalUi(const Options& options, RunKind kind, PasswordSource& passwords);
    ~TerminalUi() override;

    void OnArchiveLine(const char* text) override;
    bool OnFileStart(const char* name, bool skipping) override;
    void OnEntrySelected(const char* name, const WideChar* wideName) override;
    void OnProgress(uint64_t total, uint64_t done) override;
    ReplaceAnswer AskReplace(char* name, uint32_t dosTime, uint64_t size) override;
    bool AskNextVolume(char* name) override;
    bool AskPassword(const char* name, char* password) override;

    // Writes a line to standard output (the progress bar is cleared first);
    // to standard error when standard output carries entry data.
    void Info(const std::string& line);
    // Writes an error line to standard error.
    void Error(const std::string& line);
    // The error lines written so far (the engine's included).
    int ErrorLines() const { return errorLines_; }

    // A password was needed but none could be had without a prompt.
    bool PasswordMissing() const { return passwordMissing_; }
    int VolumesAsked() const { return volumesAsked_; }
    // Entries the engine starts on are noted in selection (when given), by
    // their stored names.
    void SetSelection(Selection* selection) { selection_ = selection; }
    // A line about the entry being started with its name as stored in
    // Unicode where the line has the engine's single-byte form of it (which
    // cannot hold every character of such a name).
    std::string ShowEntryName(std::string line) const;

private:
    const Options& options_;
    RunKind kind_;
    PasswordSource& passwords_;
    ProgressBar bar_;
    bool interactive_;
    bool quiet_;  // no per-entry lines: -q, or entry data on standard output
    Selection* selection_ = nullptr;
    bool replaceAll_ = false;
    bool keepAll_ = false;
    bool passwordMissing_ = false;
    int volumesAsked_ = 0;
    int errorLines_ = 0;
    // The Unicode name of the entry just selected (UTF-8), until it starts;
    // then the entry's single-byte name as shown and its Unicode form, as
    // ShowEntryName exchanges them.
    std::string selectedWide_;
    std::string entryNarrowShown_;
    std::string entryWideShown_;
    UiCallbacks* previous_;
};

// Text from an archive made harmless for a terminal: control characters
// (which could move the cursor or change the terminal's state), format
// characters such as the right-to-left override, and the line and
// paragraph separators (which could make a name pass for another) become
// '?'.
std::string SafeForTerminal(std::string text);

// An engine text (ANSI code page) as UTF-8 (the bytes as they are when they
// cannot be converted).
std::string AnsiToUtf8(const char* text);

// An engine text (ANSI code page) as UTF-8 for the terminal, made safe.
std::string AnsiToTerminal(const char* text);

// Every '\\' and '/' of text as the separator vok shows (kShownSeparator).
std::string ShownSeparators(std::string text);

// An engine text holding names (an entry name, a message about one) for the
// terminal: converted, made safe, with the separators vok shows.
std::string EngineTextToTerminal(const char* text);

// A message of the system's table formatted with one text argument.
std::string MessageText(int id, const char* argument);

// A name typed on the terminal or given on the command line (UTF-8) in the
// ANSI code page of the engine's single-byte names; false when it does not
// fit or cannot be converted.
bool TerminalToAnsi(const char* text, char* out, size_t capacity);

// A path given on the command line (UTF-8) in the engine's two name forms
// (kPathCapacity each); false when it does not fit.
bool EngineNames(const std::string& path, char* narrow, WideChar* wide);

// Installs the error-line sink that writes the engine's error lines to
// standard error (through ui when given, so that the progress bar is cleared)
// and the fatal-exit hook that unwinds with FatalExitSignal.
void InstallErrorOutput(TerminalUi* ui);
