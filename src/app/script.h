// The setup script: the archive comment read as lines of "Keyword=value".
// The script has no control flow; it is read from the top at each of eight
// points of the run (a pass), and every command acts only in its own passes.
// Everything here is free of the window system: what a command does to the
// dialogs, the registry, the shell or the file system goes through ScriptHost.
#pragma once
#include <cstddef>
#include <cstdint>

struct SfxState;

// Capacities of the script's texts (characters plus the terminator).
constexpr size_t kScriptTextSize = 4096;     // keyword, value, one field
constexpr size_t kTextBlockSize = 65536;     // a Text or License block
constexpr size_t kScriptPathSize = 1024;     // destination folder
constexpr int kScriptFieldCount = 6;

enum class ScriptCommand : int {
    Delete = 0,
    Text,
    Title,
    Path,
    Silent,
    Overwrite,
    Setup,
    TempMode,
    License,
    Presetup,
    ExtSign,
    Shortcut,
    SavePath,
    None = -1
};

// The points of the run at which the script is read, by number.
enum ScriptPass : int {
    kPassText = 0,        // start dialog, after the default text
    kPassTempFolder = 1,  // start dialog, after the licence dialog
    kPassDelete = 2,      // Install, after Presetup
    kPassLicense = 3,     // licence dialog initialization
    kPassSetup = 4,       // after the start dialog has closed
    kPassPresetup = 5,    // Install, destination is current
    kPassShortcut = 6,    // Install, after extraction
    kPassEarly = 7        // start dialog, right after the comment was read
};

// The command with this keyword (case-insensitive, ASCII), or None.
ScriptCommand FindScriptCommand(const char* keyword);
// Whether the command acts in the given pass.
bool CommandActsInPass(ScriptCommand command, int pass);

// Expands %NAME% references; the module uses the system's expansion, the
// default looks names up with the portable environment reader below.
// The result is always zero-terminated within outSize.
class ScriptHost;
void ExpandEnvironmentReferences(const char* in, char* out, size_t outSize,
                                 bool (*lookup)(const char* name, char* value, size_t valueSize));

// Reads one line at `pos`. The keyword receives the text up to the first '='
// (or the whole line when `value` is null); the value receives the expanded
// text after that '='. Returns the start of the next line, or null at the end.
// `keyword` and `value` hold kScriptTextSize bytes each; longer text is cut.
const char* ReadScriptLine(const char* pos, char* keyword, char* value, bool* valueGiven,
                           const ScriptHost* host = nullptr);

// Takes one comma-separated field of a command value into `field`
// (kScriptTextSize bytes). Returns where the next field starts, or null after
// the last one.
const char* SplitField(const char* pos, char* field);

// Collects the block of lines that follows a Text or License line, up to a
// line starting with '}'. The result is heap memory (MemFree) or null when no
// memory could be had.
char* ReadTextBlock(const char* pos);

// Destination of a Path value. `programFiles` is the system's program folder
// or null when it could not be read. `out` holds kScriptPathSize bytes.
void ComputeScriptDestination(const char* value, const char* programFiles, char* out);

// Registry value name under which a destination is remembered: the script's
// path with ':', '\' and '/' turned into '%'.
void SavedPathValueName(const char* scriptPath, char* out, size_t outSize);

// Question and title of the TempMode command. `value` is the command's value,
// `field1` and `field2` its first two fields. "\n" in the question becomes a
// line break, "\\" one backslash. Outputs hold kScriptTextSize bytes.
void TempModeQuestion(const char* value, const char* field1, const char* field2, char* question,
                      char* title);

// What the script does outside its own texts and state: dialogs, registry,
// programs, files. The module implements it with the window system; tests
// record the calls.
class ScriptHost {
public:
    virtual ~ScriptHost() {}
    // %NAME% expansion of a value; the default uses the process environment.
    virtual void ExpandEnvironment(const char* in, char* out, size_t outSize) const;
    // Title of the window the pass was given (start or licence dialog).
    virtual void SetTitle(const char* /*text*/) {}
    // The system's program folder; false when it cannot be read.
    virtual bool ReadProgramFilesDir(char* /*out*/, size_t /*outSize*/) { return false; }
    // A destination remembered under `valueName`; false when none.
    virtual bool ReadSavedPath(const char* /*valueName*/, char* /*out*/, size_t /*outSize*/) {
        return false;
    }
    // Shows the destination in the start dialog; `scriptPath` is the script's own.
    virtual void ShowDestination(const char* /*destination*/, const char* /*scriptPath*/) {}
    // Temporary mode: proposes a fresh temporary folder as destination.
    virtual void ProposeTempFolder() {}
    // Yes/No question; true for Yes.
    virtual bool AskYesNo(const char* /*question*/, const char* /*title*/) { return true; }
    // Ends the dialog the pass was given with the result.
    virtual void EndPassDialog(int /*result*/) {}
    // Setup (wait false) and Presetup (wait true).
    virtual void LaunchProgram(const char* /*command*/, bool /*wait*/) {}
    // Delete pass: removes what the value names in the destination.
    virtual void DeleteFiles(const char* /*value*/) {}
    // Shortcut pass: the six fields of the value.
    virtual void CreateShortcut(char (*/*fields*/)[kScriptTextSize]) {}
};

// Runs the whole script for one pass. Nothing happens when there is no comment.
void RunScriptPass(SfxState& state, ScriptHost& host, int pass);

// Whether a line of the script is the command (a pass would act on it);
// false without a comment. True when no memory could be had to look.
bool ScriptHasCommand(const char* comment, ScriptCommand command);
