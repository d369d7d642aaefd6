/*
 * The terminal side of the command-line tool. It makes text safe to print and converts between
 * UTF-8, wide text and the single-byte code page the engine uses. It also supplies passwords and
 * answers the engine's callbacks for progress, file lines, replace and volume questions, and
 * errors. PasswordSource obtains a password from a file, the environment or the terminal and keeps
 * it cached until destruction, when the cache is wiped. TerminalUi installs itself with SetUi
 * while it exists. It pairs the Unicode name noted by OnEntrySelected with the next OnFileStart,
 * so later lines for that entry show the Unicode name.
 */
#include "cli/session.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/host.h"
#include "cli/selection.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/memory.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "crypto/secure_zero.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"

namespace {

// Characters that are invisible on a terminal yet change how the text
// around them is shown: the format characters (Unicode general category Cf:
// bidirectional overrides and isolates, zero-width characters, the byte
// order mark, interlinear annotation, tags) and the line and paragraph
// separators. A name holding them could pass for another name.
bool IsFormatCharacter(uint32_t c) {
    // Inclusive ranges, scanned linearly. SafeForTerminal passes 0 for ASCII bytes, and 0 lies in
    // none of them.
    static const uint32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& r : kRanges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length
// in length; 0 when there is none there.
uint32_t DecodeAt(const std::string& text, size_t i, size_t* length) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the length: 0xF0 to 0xF4 give four bytes, other bytes from 0xE0 give
    // three, 0xC2 to 0xDF give two. Continuation bytes, 0xC0 and 0xC1 give 0.
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // Rejects overlong three- and four-byte forms and values past 0x10FFFF. For example, E0 80 80
    // decodes to 0, which is below 0x800.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
    *length = n;
    return c;
}

}  // namespace

std::string SafeForTerminal(std::string text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL become '?' byte by byte.
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
            i++;
            continue;
        }
        size_t length = 1;
        // When no well-formed sequence starts at a high byte, DecodeAt returns 0 and leaves length
        // at 1. That single byte is then copied and the next byte examined.
        const uint32_t code = c >= 0x80 ? DecodeAt(text, i, &length) : 0;
        // C1 control characters can steer a terminal as well.
        if ((code >= 0x80 && code <= 0x9F) || IsFormatCharacter(code)) {
            shown += '?';
        } else {
            shown.append(text, i, length);
        }
        i += length;
    }
    return shown;
}

std::string AnsiToUtf8(const char* text) {
    if (text == nullptr) return "";
    // Pure ASCII needs no conversion. If either conversion fails, the original bytes are returned
    // unchanged.
    if (IsPlainAscii(text)) return text;
    size_t n = std::strlen(text) + 1;
    std::vector<WideChar> wide(n);
    std::vector<char> utf8(4 * n + 1);
    if (!AnsiToWide(text, wide.data(), wide.size()) || !WideToUtf8(wide.data(), utf8.data(), utf8.size()))
        return text;
    return utf8.data();
}

std::string AnsiToTerminal(const char* text) { return SafeForTerminal(AnsiToUtf8(text)); }

std::string ShownSeparators(std::string text) {
    for (char& c : text)
        if (c == '\\' || c == '/') c = kShownSeparator;
    return text;
}

std::string EngineTextToTerminal(const char* text) { return ShownSeparators(AnsiToTerminal(text)); }

std::string MessageText(int id, const char* argument) {
    char line[1024];
    // LoadMessage gives a format with one string argument; snprintf cuts the result at 1023 bytes.
    std::snprintf(line, sizeof(line), LoadMessage(id), argument);
    return line;
}

// Both engine forms come from one UTF-8 path, each buffer holding kPathCapacity units; false when
// either conversion fails.
bool EngineNames(const std::string& path, char* narrow, WideChar* wide) {
    return Utf8ToWide(path.c_str(), wide, kPathCapacity) && WideToAnsi(wide, narrow, kPathCapacity);
}

bool TerminalToAnsi(const char* text, char* out, size_t capacity) {
    std::vector<WideChar> wide(capacity);
    return Utf8ToWide(text, wide.data(), wide.size()) && WideToAnsi(wide.data(), out, capacity);
}

// --- passwords ---------------------------------------------------------------

PasswordSource::PasswordSource(const Options& options) : options_(options) { cached_[0] = 0; }

// The cached password is wiped when the source goes away.
PasswordSource::~PasswordSource() { SecureZero(cached_, sizeof(cached_)); }

// Takes a password given as UTF-8 (or in the ANSI code page when it is not
// valid UTF-8) into the cache in the ANSI code page, the form the keys are
// made from.
bool PasswordSource::Store(const char* text, size_t length) {
    char raw[4 * kPasswordSize];
    WideChar wide[kPasswordSize + 1];
    bool ok = true;
    // length must leave room in raw for the terminator.
    if (length >= sizeof(raw)) {
        ok = false;
    } else {
        std::memcpy(raw, text, length);
        raw[length] = 0;
        // Valid UTF-8 is converted; anything else is taken byte for byte.
        bool utf8 = true;
        for (size_t i = 0; i < length && utf8;) {
            unsigned char c = static_cast<unsigned char>(raw[i]);
            // Classifies the lead byte by its top bits: 0 extra bytes for ASCII, 1 to 3 for the
            // multi-byte leads, -1 for a continuation byte or 0xF8 and above. Only the byte
            // structure is checked.
            int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
            if (extra < 0) utf8 = false;
            for (int k = 1; utf8 && k <= extra; k++)
                if (i + k >= length || (static_cast<unsigned char>(raw[i + k]) & 0xC0) != 0x80) utf8 = false;
            i += static_cast<size_t>(extra) + 1;
        }
        // Valid UTF-8 holding non-ASCII bytes goes through wide text into the code page. Pure
        // ASCII, or bytes that are not UTF-8, are copied with their terminator, which needs length
        // below the cache size.
        if (utf8 && !IsPlainAscii(raw)) {
            ok = Utf8ToWide(raw, wide, kPasswordSize + 1) && WideToAnsi(wide, cached_, sizeof(cached_));
        } else {
            ok = length < sizeof(cached_);
            if (ok) std::memcpy(cached_, raw, length + 1);
        }
    }
    SecureZero(raw, sizeof(raw));
    SecureZero(wide, sizeof(wide));
    if (!ok) {
        SecureZero(cached_, sizeof(cached_));
        // Every failure here reports length as the cause.
        problem_ = "the password is longer than 127 characters";
        return false;
    }
    // An empty password is stored without error but leaves have_ false, so Get reports it as empty
    // and asks again the next time.
    have_ = cached_[0] != 0;
    return true;
}

PasswordSource::Result PasswordSource::Get(const char* forName, char* password, bool confirm) {
    password[0] = 0;
    // Once a password is cached, no source is consulted again.
    if (have_) {
        std::memcpy(password, cached_, kPasswordSize);
        return kGot;
    }
    problem_.clear();
    // The variable is taken (and removed) only when no file is given.
    char env[4 * kPasswordSize + 2];
    const size_t envLength =
        options_.passwordFile.empty() ? TakeEnvironmentSecret("VOK_PASSWORD", env, sizeof(env)) : 0;
    if (!options_.passwordFile.empty()) {
        char narrow[kPathCapacity];
        WideChar wide[kPathCapacity];
        FileHandle file;
        if (!EngineNames(options_.passwordFile, narrow, wide) || !file.OpenExisting(narrow, wide)) {
            problem_ = "cannot open the password file " + options_.passwordFile;
            return kBad;
        }
        // Byte by byte, so that no copy of the line stays in a buffer.
        char buf[4 * kPasswordSize + 2];
        size_t n = 0;
        bool lineEnded = false;
        // Reads up to the first '\n' or until the buffer is full. A trailing '\r' is dropped
        // below, so CRLF files give the same password.
        while (n < sizeof(buf) && !lineEnded) {
            if (file.ReadOnce(buf + n, 1) != 1) break;
            if (buf[n] == '\n') lineEnded = true;
            else n++;
        }
        file.Close();
        if (n > 0 && buf[n - 1] == '\r') n--;
        // A line that fills the buffer is refused as too long, not cut short.
        bool ok = n < sizeof(buf) - 1 && Store(buf, n);
        SecureZero(buf, sizeof(buf));
        if (!ok) {
            if (problem_.empty()) problem_ = "the password is longer than 127 characters";
            return kBad;
        }
        // An empty first line stores without error but leaves nothing cached.
        if (!have_) {
            problem_ = "the password file " + options_.passwordFile + " starts with an empty line";
            return kBad;
        }
    } else if (envLength > 0) {
        bool stored = envLength < sizeof(env) && Store(env, envLength);
        SecureZero(env, sizeof(env));
        if (!stored) {
            problem_ = "the password is longer than 127 characters";
            return kBad;
        }
    } else if (InteractiveTerminal()) {
        char typed[4 * kPasswordSize];
        char again[4 * kPasswordSize];
        std::string prompt = std::string(confirm ? "Enter password for the new archive " :
                                                   "Enter password for the encrypted file ") +
                             EngineTextToTerminal(forName) + ": ";
        if (!ReadTerminalLine(prompt.c_str(), typed, sizeof(typed), true)) {
            SecureZero(typed, sizeof(typed));
            return kCancelled;
        }
        Result result = kGot;
        // An empty entry is returned as kEmpty without a second prompt and without storing
        // anything.
        if (typed[0] == 0) {
            result = kEmpty;
        } else if (confirm) {
            if (!ReadTerminalLine("Enter the password again: ", again, sizeof(again), true)) {
                result = kCancelled;
            } else if (std::strcmp(typed, again) != 0) {
                problem_ = "the two passwords differ";
                result = kBad;
            }
        }
        // The typed text is stored only after it was confirmed, when confirmation was asked for.
        if (result == kGot && !Store(typed, std::strlen(typed))) result = kBad;
        SecureZero(typed, sizeof(typed));
        SecureZero(again, sizeof(again));
        if (result != kGot) return result;
    } else {
        problem_ = "a password is needed: give it with --password-file FILE or VOK_PASSWORD";
        return kNone;
    }
    // Reached only by the file, environment or terminal branches after a successful Store.
    std::memcpy(password, cached_, kPasswordSize);
    return have_ ? kGot : kEmpty;
}

// --- the terminal front end -------------------------------------------------

TerminalUi::TerminalUi(const Options& options, RunKind kind, PasswordSource& passwords)
    : options_(options),
      kind_(kind),
      passwords_(passwords),
      bar_(ProgressTerminal() && !options.toStdout && (kind == RunKind::Test || kind == RunKind::Extract || kind == RunKind::Create)),
      interactive_(InteractiveTerminal()),
      quiet_(options.quiet || options.toStdout),
      replaceAll_(options.replace == ReplacePolicy::Always),
      keepAll_(options.replace == ReplacePolicy::Never) {
    // The previous UI is kept so the destructor can restore it.
    previous_ = SetUi(this);
}

namespace {
// The UI that engine error lines go to, set by InstallErrorOutput; null sends them straight to
// stderr.
TerminalUi* errorUi = nullptr;
}  // namespace

TerminalUi::~TerminalUi() {
    // Clears the pointer only when it is this object, so a later error line cannot reach a
    // destroyed UI.
    if (errorUi == this) errorUi = nullptr;
    bar_.Clear();
    SetUi(previous_);
}

void TerminalUi::Info(const std::string& line) {
    bar_.Clear();
    // When extracted data goes to stdout, info lines go to stderr so they never mix with it. The
    // bar is cleared first so the line does not land on top of it.
    FILE* out = options_.toStdout ? stderr : stdout;
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void TerminalUi::Error(const std::string& line) {
    errorLines_++;
    bar_.Clear();
    // stdout is flushed first, so earlier info lines appear before this error.
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void TerminalUi::OnArchiveLine(const char* text) {
    if (text == nullptr || text[0] == 0) return;
    // In list runs these lines are skipped.
    if (kind_ == RunKind::List || quiet_) return;
    Info(ShowEntryName(EngineTextToTerminal(text)));
}

void TerminalUi::OnEntrySelected(const char* name, const WideChar* wideName) {
    if (selection_ != nullptr) selection_->Note(name, wideName);
    selectedWide_.clear();
    if (wideName != nullptr && wideName[0] != 0) {
        // 4 bytes per wide unit leaves room for any UTF-8 result. selectedWide_ stays empty when
        // there is no wide name or the conversion fails.
        std::vector<char> utf8(4 * WStrLen(wideName) + 1);
        if (WideToUtf8(wideName, utf8.data(), utf8.size())) selectedWide_ = utf8.data();
    }
}

std::string TerminalUi::ShowEntryName(std::string line) const {
    // Nothing to replace when no Unicode name was paired with this entry or both forms print
    // alike.
    if (entryNarrowShown_.empty() || entryNarrowShown_ == entryWideShown_) return line;
    // The search resumes after the inserted text, so a wide name that contains the narrow one is
    // not replaced a second time.
    for (size_t at = line.find(entryNarrowShown_); at != std::string::npos;
         at = line.find(entryNarrowShown_, at + entryWideShown_.size()))
        line.replace(at, entryNarrowShown_.size(), entryWideShown_);
    return line;
}

bool TerminalUi::OnFileStart(const char* name, bool skipping) {
    // An entry decoded only to keep a solid stream in step was not selected:
    // the Unicode name noted last belongs to none of its lines.
    entryNarrowShown_.clear();
    entryWideShown_.clear();
    if (!skipping && !selectedWide_.empty()) {
        entryNarrowShown_ = EngineTextToTerminal(name);
        entryWideShown_ = ShownSeparators(SafeForTerminal(selectedWide_));
    }
    selectedWide_.clear();
    if (!quiet_) {
        // A test writes nothing, so its lines say so.
        std::string line = kind_ == RunKind::Test && !skipping
                               ? "Testing " + std::string(name)
                               : MessageText(skipping ? MSG_SKIPPING : MSG_EXTRACTING, name);
        Info(ShowEntryName(EngineTextToTerminal(line.c_str())));
    }
    // A cancelled or interrupted run returns false here before the file is handled.
    return RunIsNormal();
}

void TerminalUi::OnProgress(uint64_t total, uint64_t done) { bar_.Update(total, done); }

namespace {

std::string ShowDosTime(uint32_t dosTime) {
    TimeValue t = TimeFromDosTime(dosTime);
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buf;
}

}  // namespace

// The loop asks again after "all", "none", an empty or unusable new name, or an unknown answer.
// "all" and "none" only set a flag, and the top of the loop acts on it. A rename writes the new
// name into name, which must hold kReplaceNameSize bytes.
ReplaceAnswer TerminalUi::AskReplace(char* name, uint32_t dosTime, uint64_t size) {
    for (;;) {
        if (replaceAll_) {
            ClearAttributesByName(name, nullptr);
            return kReplaceYes;
        }
        if (keepAll_ || !interactive_) return kReplaceNo;

        bar_.Clear();
        const std::string shown = ShowEntryName(EngineTextToTerminal(name));
        std::string existing;
        FindData found;
        // The existing file's size or folder status and its time are shown only when it can be
        // found.
        if (FindSingle(name, nullptr, found)) {
            const TimeValue& m = found.modified;
            char when[40];
            std::snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d", m.year, m.month, m.day, m.hour, m.minute);
            std::string modified = std::string(LoadMessage(MSG_MODIFIED_ON)) + " " + when;
            existing = found.isDirectory ? "a folder, " + modified
                                         : std::to_string(static_cast<unsigned long long>(found.size)) + " " +
                                               LoadMessage(MSG_BYTES) + ", " + modified;
        }
        std::fprintf(stderr, "The following file already exists: %s\n", shown.c_str());
        if (!existing.empty()) std::fprintf(stderr, "  existing: %s\n", existing.c_str());
        std::fprintf(stderr, "  archived: %llu %s, %s %s\n", static_cast<unsigned long long>(size),
                     LoadMessage(MSG_BYTES), LoadMessage(MSG_MODIFIED_ON), ShowDosTime(dosTime).c_str());
        char answer[64];
        // End of input or an interrupted read counts as cancel.
        if (!ReadTerminalLine("Replace it? [y]es, [n]o, [a]ll, none, [r]ename, [c]ancel: ", answer, sizeof(answer),
                              false)) {
            SetRunState(RunState::Cancelled);
            return kReplaceCancel;
        }
        std::string a = answer;
        // Answers are compared in lower case, so "Y" and "ALL" are accepted.
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a == "y" || a == "yes") {
            ClearAttributesByName(name, nullptr);
            return kReplaceYes;
        }
        if (a == "n" || a == "no") return kReplaceNo;
        if (a == "a" || a == "all") {
            replaceAll_ = true;
            continue;
        }
        if (a == "none") {
            keepAll_ = true;
            continue;
        }
        if (a == "c" || a == "cancel") {
            SetRunState(RunState::Cancelled);
            return kReplaceCancel;
        }
        if (a == "r" || a == "rename") {
            char newName[kReplaceNameSize];
            if (!ReadTerminalLine("New name: ", newName, sizeof(newName), false)) {
                SetRunState(RunState::Cancelled);
                return kReplaceCancel;
            }
            if (newName[0] == 0) continue;  // no name: the question again
            if (!TerminalToAnsi(newName, name, kReplaceNameSize)) {
                std::fprintf(stderr, "That name cannot be used.\n");
                continue;
            }
            return kReplaceRename;
        }
        std::fprintf(stderr, "Please answer yes, no, all, none, rename or cancel.\n");
    }
}

bool TerminalUi::AskNextVolume(char* name) {
    // Every request is counted, even the ones refused at once because no one can answer.
    volumesAsked_++;
    if (!interactive_) return false;
    bar_.Clear();
    std::fprintf(stderr, "You need to have the following volume to continue extraction:\n  %s\n",
                 EngineTextToTerminal(name).c_str());
    char typed[kReplaceNameSize];
    if (!ReadTerminalLine("Path of the volume (Enter: try the same name again; end of input: give up): ", typed,
                          sizeof(typed), false)) {
        // Interrupted (Ctrl-C, a request to terminate): the run ends here,
        // deleting the file being written; end of input only gives up.
        if (!RunIsNormal()) FatalExit(kExitUserBreak);
        return false;
    }
    // An empty line leaves name unchanged, so true makes the engine try the same name again. The
    // copy writes kReplaceNameSize bytes into name, which must be that large.
    if (typed[0] != 0) {
        char converted[kReplaceNameSize];
        if (TerminalToAnsi(typed, converted, sizeof(converted))) std::memcpy(name, converted, sizeof(converted));
    }
    return true;
}

bool TerminalUi::AskPassword(const char* name, char* password) {
    for (;;) {
        bar_.Clear();
        // Only a new archive asks for the password twice.
        switch (passwords_.Get(name, password, kind_ == RunKind::Create)) {
            case PasswordSource::kGot:
                return true;
            case PasswordSource::kEmpty:
                // An empty password gives false without stopping the run; the
                // next encrypted item asks again.
                return false;
            case PasswordSource::kCancelled:
                password[0] = 0;
                SetRunState(RunState::Cancelled);
                return false;
            case PasswordSource::kNone:
            case PasswordSource::kBad:
                // passwordMissing_ makes the reason appear once per UI, however many encrypted
                // items ask.
                if (!passwordMissing_) Error("vok: " + passwords_.Problem());
                passwordMissing_ = true;
                password[0] = 0;
                return false;
        }
    }
}

// --- error output --------------------------------------------------------------

namespace {

void WriteErrorLine(const char* text) {
    if (text == nullptr) return;
    std::string line = EngineTextToTerminal(text);
    // Going through the UI clears the progress bar, counts the error line and shows the Unicode
    // name of the current entry.
    if (errorUi) {
        errorUi->Error(errorUi->ShowEntryName(line));
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace

void InstallErrorOutput(TerminalUi* ui) {
    // With ui null, error lines go straight to stderr.
    errorUi = ui;
    SetErrorLineSink(WriteErrorLine);
    SetFatalExitHook(ThrowFatalExitSignal);
}
