/*
 * Parses the archive comment as a line-based script and carries out the commands that belong to
 * one pass. RunScriptPass reads each line with ReadScriptLine, which expands %NAME% references
 * through the host, and splits the value into six comma fields with SplitField. It looks up the
 * keyword and dispatches only the commands that CommandActsInPass allows for that pass. Effects on
 * SfxState and DialogState happen here, and every other effect goes through the ScriptHost. Flags
 * set in one pass, such as savePath, tempMode and silentMode, are read by commands handled in
 * other passes.
 */
#include "app/script.h"

#include <cstdlib>
#include <cstring>

#include "app/sfx_state.h"
#include "common/memory.h"

namespace {

// The order must match the ScriptCommand enumerators (Delete is 0 through SavePath is 12), because
// FindScriptCommand casts the matching index straight to the enum.
const char* const kKeywords[] = {"Delete",  "Text",     "Title",   "Path",     "Silent",
                                 "Overwrite", "Setup",  "TempMode", "License", "Presetup",
                                 "ExtSign", "Shortcut", "SavePath"};
constexpr int kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The loop stops at the first differing character or at the end of `a`, and the final compare
// tells a full match from a prefix: "Pat" against "Path" ends comparing 0 with 'h', which gives
// false.
bool EqualNoCase(const char* a, const char* b) {
    while (*a && LowerAscii(*a) == LowerAscii(*b)) {
        ++a;
        ++b;
    }
    return LowerAscii(*a) == LowerAscii(*b);
}

// Copies the environment value, cut to valueSize - 1 characters, and always terminates it;
// valueSize must be at least 1.
bool PortableLookup(const char* name, char* value, size_t valueSize) {
    const char* found = std::getenv(name);
    if (!found)
        return false;
    size_t n = std::strlen(found);
    if (n >= valueSize)
        n = valueSize - 1;
    std::memcpy(value, found, n);
    value[n] = 0;
    return true;
}

// Appends `n` bytes to out[*used] while room is left (one byte stays for the
// terminator).
void AppendBounded(char* out, size_t outSize, size_t* used, const char* text, size_t n) {
    // Requires *used <= outSize - 1, which every caller keeps because it never adds past `room`.
    // It does not write the terminator; callers add it once at the end.
    size_t room = outSize - 1 - *used;
    if (n > room)
        n = room;
    std::memcpy(out + *used, text, n);
    *used += n;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Linear search over the keyword table; an unknown or empty keyword gives None.
ScriptCommand FindScriptCommand(const char* keyword) {
    for (int i = 0; i < kKeywordCount; ++i)
        if (EqualNoCase(keyword, kKeywords[i]))
            return static_cast<ScriptCommand>(i);
    return ScriptCommand::None;
}

bool CommandActsInPass(ScriptCommand command, int pass) {
    switch (command) {
    case ScriptCommand::Delete: return pass == kPassDelete;
    case ScriptCommand::Text:
    case ScriptCommand::Title:
    case ScriptCommand::Path: return pass == kPassText;
    case ScriptCommand::Silent:
    case ScriptCommand::Overwrite: return true;
    case ScriptCommand::Setup: return pass == kPassSetup;
    // TempMode acts in two passes, and RunTempMode tells them apart by the pass number; ExtSign is
    // recognised but never acts.
    case ScriptCommand::TempMode: return pass == kPassEarly || pass == kPassTempFolder;
    case ScriptCommand::License: return pass == kPassLicense;
    case ScriptCommand::Presetup: return pass == kPassPresetup;
    case ScriptCommand::Shortcut: return pass == kPassShortcut;
    case ScriptCommand::SavePath: return pass == kPassEarly;
    case ScriptCommand::ExtSign:
    case ScriptCommand::None: return false;
    }
    return false;
}

// A reference needs a later '%' with at least one character between the two. "%%" and a lone '%'
// are copied as plain characters. Example with A set to "x": "%A%B%" gives "x", then "B", and then
// the last '%' has no partner and is copied, giving "xB%".
void ExpandEnvironmentReferences(const char* in, char* out, size_t outSize,
                                 bool (*lookup)(const char* name, char* value, size_t valueSize)) {
    if (outSize == 0)
        return;
    size_t used = 0;
    while (*in) {
        if (*in == '%') {
            const char* close = std::strchr(in + 1, '%');
            if (close && close > in + 1) {
                char name[kScriptTextSize];
                size_t len = static_cast<size_t>(close - in - 1);
                // A name of kScriptTextSize characters or more cannot be looked up and is copied
                // literally.
                if (len < sizeof(name)) {
                    std::memcpy(name, in + 1, len);
                    name[len] = 0;
                    char value[kScriptTextSize];
                    if (lookup(name, value, sizeof(value))) {
                        AppendBounded(out, outSize, &used, value, std::strlen(value));
                        in = close + 1;
                        continue;
                    }
                }
                // An unknown name stays as written, its closing '%' included;
                // the closing '%' cannot open another reference.
                AppendBounded(out, outSize, &used, in, static_cast<size_t>(close + 1 - in));
                in = close + 1;
                continue;
            }
        }
        AppendBounded(out, outSize, &used, in, 1);
        ++in;
    }
    out[used] = 0;
}

void ScriptHost::ExpandEnvironment(const char* in, char* out, size_t outSize) const {
    ExpandEnvironmentReferences(in, out, outSize, PortableLookup);
}

// Only the first '=' splits the line, and later ones stay in the value. With `value` null the '='
// stays in the keyword. Over-long text is cut, but the scan still runs to the line end, so the
// next call starts on the next line. A last line without a line end returns a pointer to the
// terminator, and the following call then returns null.
const char* ReadScriptLine(const char* pos, char* keyword, char* value, bool* valueGiven,
                           const ScriptHost* host) {
    if (valueGiven)
        *valueGiven = false;
    keyword[0] = 0;
    if (value)
        value[0] = 0;
    if (!pos || *pos == 0)
        return nullptr;

    char rawValue[kScriptTextSize];
    size_t keywordLen = 0, valueLen = 0;
    bool inValue = false;
    while (*pos && *pos != '\r' && *pos != '\n') {
        char c = *pos++;
        if (value && !inValue && c == '=') {
            inValue = true;
            if (valueGiven)
                *valueGiven = true;
            continue;
        }
        if (inValue) {
            if (valueLen < kScriptTextSize - 1)
                rawValue[valueLen++] = c;
        } else if (keywordLen < kScriptTextSize - 1) {
            keyword[keywordLen++] = c;
        }
    }
    keyword[keywordLen] = 0;
    // CR takes the next character with it (CR LF is one line end) unless that
    // is the end of the script; LF ends the line alone.
    if (*pos == '\r') {
        ++pos;
        if (*pos)
            ++pos;
    } else if (*pos == '\n') {
        ++pos;
    }
    // The value is filled and expanded only when an '=' was seen. Otherwise it stays empty, and
    // `valueGiven` stays false.
    if (value && inValue) {
        rawValue[valueLen] = 0;
        if (host)
            host->ExpandEnvironment(rawValue, value, kScriptTextSize);
        else
            ExpandEnvironmentReferences(rawValue, value, kScriptTextSize, PortableLookup);
    }
    return pos;
}

// A quote opens a quoted part only when another quote follows somewhere later; a lone quote is
// kept literally. A doubled quote gives one literal quote, except "" at a field's start followed
// by a comma or the end, which is an empty field. Example: "a,b",c gives a,b and then c. After the
// last field the pointer is at the terminator, not null, so only the call after that returns null.
const char* SplitField(const char* pos, char* field) {
    field[0] = 0;
    if (!pos || *pos == 0)
        return nullptr;
    size_t len = 0;
    auto put = [&](char c) {
        if (len < kScriptTextSize - 1)
            field[len++] = c;
    };
    const char* start = pos;
    bool quoted = false;
    while (*pos) {
        char c = *pos;
        if (c == '"') {
            bool pair = pos[1] == '"';
            bool emptyQuoted = !quoted && pos == start && pair && (pos[2] == ',' || pos[2] == 0);
            if (pair && !emptyQuoted) {
                put('"');
                pos += 2;
                continue;
            }
            if (quoted) {
                quoted = false;
            } else if (std::strchr(pos + 1, '"')) {
                quoted = true;
            } else {
                put('"');
            }
            ++pos;
            continue;
        }
        if (c == ',' && !quoted) {
            ++pos;
            // Blanks are skipped only after a comma; blanks at the very start of the value stay in
            // the first field.
            while (*pos == ' ' || *pos == '\t')
                ++pos;
            field[len] = 0;
            return pos;
        }
        put(c);
        ++pos;
    }
    field[len] = 0;
    return pos;
}

// Lines are read without a value buffer, so they are neither split at '=' nor expanded. A '{' line
// is skipped only while nothing has been collected. Each kept line loses its trailing blanks and
// gains CR LF, and text beyond kTextBlockSize - 1 bytes is dropped.
char* ReadTextBlock(const char* pos) {
    char* text = static_cast<char*>(MemAlloc(kTextBlockSize));
    if (!text)
        return nullptr;
    size_t used = 0;
    text[0] = 0;
    char line[kScriptTextSize];
    while ((pos = ReadScriptLine(pos, line, nullptr, nullptr)) != nullptr) {
        if (used == 0 && line[0] == '{')
            continue;
        if (line[0] == '}')
            break;
        AppendBounded(text, kTextBlockSize, &used, line, std::strlen(line));
        while (used > 0 && text[used - 1] == ' ')
            --used;
        AppendBounded(text, kTextBlockSize, &used, "\r\n", 2);
        text[used] = 0;
    }
    text[used] = 0;
    return text;
}

// A ".\" prefix is stripped and the rest is taken as it stands. A value starting with '\' or a
// drive letter ("D:") is taken unchanged. Anything else is put under the program folder. Example:
// "MyApp" with "C:\Program Files" gives "C:\Program Files\MyApp"; without a program folder it
// gives just "MyApp". A leading quote is skipped, and the result is cut to kScriptPathSize - 1
// bytes.
void ComputeScriptDestination(const char* value, const char* programFiles, char* out) {
    const char* rest = value;
    if (*rest == '"')
        ++rest;
    size_t used = 0;
    if (StartsWith(rest, ".\\")) {
        AppendBounded(out, kScriptPathSize, &used, rest + 2, std::strlen(rest + 2));
    } else if (rest[0] == '\\' || (rest[0] && rest[1] == ':')) {
        AppendBounded(out, kScriptPathSize, &used, rest, std::strlen(rest));
    } else {
        if (programFiles) {
            size_t n = std::strlen(programFiles);
            AppendBounded(out, kScriptPathSize, &used, programFiles, n);
            if (n == 0 || programFiles[n - 1] != '\\')
                AppendBounded(out, kScriptPathSize, &used, "\\", 1);
        }
        AppendBounded(out, kScriptPathSize, &used, rest, std::strlen(rest));
    }
    out[used] = 0;
    // A closing quote that ends the text goes.
    const char* lastQuote = std::strrchr(out, '"');
    if (lastQuote && lastQuote[1] == 0)
        out[lastQuote - out] = 0;
}

// Example: "C:\Apps\X" becomes "C%%Apps%X". The result is cut to outSize - 1 characters, so
// outSize must be at least 1.
void SavedPathValueName(const char* scriptPath, char* out, size_t outSize) {
    size_t i = 0;
    for (; scriptPath[i] && i + 1 < outSize; ++i) {
        char c = scriptPath[i];
        out[i] = (c == ':' || c == '\\' || c == '/') ? '%' : c;
    }
    out[i] = 0;
}

void TempModeQuestion(const char* value, const char* field1, const char* field2, char* question,
                      char* title) {
    const char* source = field1;
    question[0] = 0;
    title[0] = 0;
    const char* at = std::strchr(value, '@');
    // The '@' form applies only when the value has no comma and text follows the first '@'. For
    // example, "Go on?@Setup" gives the question "Go on?" and the title "Setup". Otherwise the
    // first two fields are used.
    if (!std::strchr(value, ',') && at && at[1]) {
        size_t n = static_cast<size_t>(at - value);
        std::memcpy(question, value, n);
        question[n] = 0;
        std::strcpy(title, at + 1);
        source = question;
    } else {
        std::strcpy(title, field2);
    }
    // "\n" gives a line break, "\\" one backslash; done in place.
    char buffer[kScriptTextSize];
    size_t used = 0;
    for (const char* p = source; *p && used < kScriptTextSize - 1; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            buffer[used++] = '\n';
            ++p;
        } else if (p[0] == '\\' && p[1] == '\\') {
            buffer[used++] = '\\';
            ++p;
        } else {
            buffer[used++] = *p;
        }
    }
    buffer[used] = 0;
    std::memcpy(question, buffer, used + 1);
}

namespace {

// Pieces are joined with "<br>". The extra 5 bytes cover those 4 characters and the terminator.
// When the text so far is null or empty, no separator is written, and the first byte is zeroed so
// that strcat starts on a valid string.
void AppendScriptText(SfxState& state, const char* piece) {
    size_t pieceLen = std::strlen(piece);
    size_t oldLen = state.scriptText ? std::strlen(state.scriptText) : 0;
    char* grown = static_cast<char*>(MemRealloc(state.scriptText, oldLen + pieceLen + 5));
    if (!grown)
        return;  // an optional text: left out when there is no memory
    if (oldLen == 0)
        grown[0] = 0;
    else
        std::strcat(grown, "<br>");
    std::strcat(grown, piece);
    state.scriptText = grown;
}

// state.scriptPath always receives the computed path, and the registry name is derived from it. A
// saved destination replaces only what is shown. The saved text is force-terminated whatever the
// host wrote.
void RunPath(SfxState& state, ScriptHost& host, const char* value) {
    char programFiles[kScriptPathSize];
    bool havePf = host.ReadProgramFilesDir(programFiles, sizeof(programFiles));
    char destination[kScriptPathSize];
    ComputeScriptDestination(value, havePf ? programFiles : nullptr, destination);
    std::memcpy(state.scriptPath, destination, sizeof(destination));
    if (state.savePath) {
        char name[kScriptPathSize];
        SavedPathValueName(state.scriptPath, name, sizeof(name));
        char saved[kScriptPathSize];
        if (host.ReadSavedPath(name, saved, sizeof(saved))) {
            saved[sizeof(saved) - 1] = 0;
            std::memcpy(destination, saved, sizeof(saved));
        }
    }
    host.ShowDestination(destination, state.scriptPath);
}

// Once the mode is 1 (hidden), Silent cannot change it. A leading digit sets that number; any
// other value, "Silent=" included, gives 2. For example, "Silent=3" gives 3 and "Silent=yes" gives
// 2.
void RunSilent(SfxState& state, const char* value) {
    if (state.silentMode == 1)
        return;
    state.silentMode = (value[0] >= '0' && value[0] <= '9') ? value[0] - '0' : 2;
}

// The answers of the replace prompt for all later files.
void RunOverwrite(const char* value) {
    DialogState& dialogs = Dialogs();
    // Empty or '1' sets overwrite for all files, '0' clears both flags, '2' sets skip for all
    // files, and any other first character changes nothing.
    switch (value[0]) {
    case 0:
    case '1':
        dialogs.overwriteAll = true;
        dialogs.skipAll = false;
        break;
    case '0':
        dialogs.overwriteAll = false;
        dialogs.skipAll = false;
        break;
    case '2':
        dialogs.overwriteAll = false;
        dialogs.skipAll = true;
        break;
    default: break;
    }
}

void RunTempMode(SfxState& state, ScriptHost& host, int pass, const char* value,
                 char (*fields)[kScriptTextSize]) {
    // The early pass only marks temporary mode, and it turns a normal run (0) into mode 2.
    if (pass == kPassEarly) {
        state.tempMode = true;
        if (state.silentMode == 0)
            state.silentMode = 2;
        return;
    }
    host.ProposeTempFolder();
    // An unattended run (silent mode 1, from the switch or the script) has
    // nobody to ask: it goes on as if the answer were Yes.
    if (value[0] == 0 || state.silentMode == 1)
        return;
    char question[kScriptTextSize], title[kScriptTextSize];
    TempModeQuestion(value, fields[0], fields[1], question, title);
    // A No answer records the refusal, marks the run Cancelled and ends the pass's dialog with
    // result 1.
    if (!host.AskYesNo(question, title)) {
        state.tempDeclined = true;
        SetRunState(RunState::Cancelled);
        host.EndPassDialog(1);
    }
}

}  // namespace

// Every line is split into fields and then filtered by pass. `pos` already points past the current
// line, which is where ReadTextBlock must begin. If the buffers cannot be allocated, the pass does
// nothing.
void RunScriptPass(SfxState& state, ScriptHost& host, int pass) {
    if (!state.comment)
        return;
    // Kept off the stack: a line and its fields take 28 KiB.
    struct Buffers {
        char keyword[kScriptTextSize];
        char value[kScriptTextSize];
        char fields[kScriptFieldCount][kScriptTextSize];
    };
    Buffers* b = static_cast<Buffers*>(MemAlloc(sizeof(Buffers)));
    if (!b)
        return;
    const char* pos = state.comment;
    bool valueGiven = false;
    while ((pos = ReadScriptLine(pos, b->keyword, b->value, &valueGiven, &host)) != nullptr) {
        const char* fieldPos = b->value;
        for (int i = 0; i < kScriptFieldCount; ++i)
            fieldPos = SplitField(fieldPos, b->fields[i]);
        ScriptCommand command = FindScriptCommand(b->keyword);
        if (!CommandActsInPass(command, pass))
            continue;
        switch (command) {
        case ScriptCommand::Delete: host.DeleteFiles(b->value); break;
        case ScriptCommand::Text:
            // "Text=" with an empty value still appends an empty piece; only a line without '='
            // reads a block.
            if (valueGiven) {
                AppendScriptText(state, b->value);
            } else if (char* block = ReadTextBlock(pos)) {
                AppendScriptText(state, block);
                MemFree(block);
            }
            break;
        case ScriptCommand::Title: host.SetTitle(b->value); break;
        case ScriptCommand::Path: RunPath(state, host, b->value); break;
        case ScriptCommand::Silent: RunSilent(state, b->value); break;
        case ScriptCommand::Overwrite: RunOverwrite(b->value); break;
        case ScriptCommand::Setup: host.LaunchProgram(b->value, false); break;
        case ScriptCommand::TempMode: RunTempMode(state, host, pass, b->value, b->fields); break;
        case ScriptCommand::License:
            if (b->value[0])
                host.SetTitle(b->value);
            // The previous licence text is released first, so a later License line in the same
            // pass replaces an earlier one.
            MemFree(state.licenseText);
            state.licenseText = ReadTextBlock(pos);
            break;
        case ScriptCommand::Presetup: host.LaunchProgram(b->value, true); break;
        case ScriptCommand::Shortcut: host.CreateShortcut(b->fields); break;
        case ScriptCommand::SavePath: state.savePath = true; break;
        case ScriptCommand::ExtSign:
        case ScriptCommand::None: break;
        }
    }
    MemFree(b);
}

// Ignores passes: any line whose keyword is `command` counts. The search stops at the first match.
bool ScriptHasCommand(const char* comment, ScriptCommand command) {
    if (!comment)
        return false;
    struct Line {
        char keyword[kScriptTextSize];
        char value[kScriptTextSize];
    };
    Line* line = static_cast<Line*>(MemAlloc(sizeof(Line)));
    if (!line)
        return true;
    bool found = false;
    bool valueGiven = false;
    for (const char* pos = comment;
         !found && (pos = ReadScriptLine(pos, line->keyword, line->value, &valueGiven)) != nullptr;)
        found = FindScriptCommand(line->keyword) == command;
    MemFree(line);
    return found;
}
