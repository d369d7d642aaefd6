/*
 * Turns NAME operands and -x patterns into the engine's mask forms and records which NAMEs matched
 * something. Make derives the wide form first and the single-byte form from it. Prepare fills both
 * lists and must run before Selects, Note, Fill or Unused. Selects and Note set the used flags
 * that Unused reports.
 */
#include "cli/selection.h"

#include "cli/session.h"
#include "common/memory.h"
#include "common/types.h"
#include "extract/masks.h"
#include "platform/charset.h"

namespace {

// A NAME as the engine compares it: without leading "./" and trailing
// separators; "." (the archive's top) becomes "*".
std::string Normalized(std::string text) {
    // For example, "././/docs/" loses "./" twice, then a separator, and finally its trailing "/",
    // which leaves "docs".
    while (text.size() >= 2 && text[0] == '.' && (text[1] == '/' || text[1] == '\\')) {
        text.erase(0, 2);
        while (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.erase(0, 1);
    }
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    // "", "." and "./" all become "*".
    if (text.empty() || text == ".") return "*";
    return text;
}

}  // namespace

// A character with no place in the code page would turn into '?', itself a
// wildcard: such a mask is refused.
bool EngineMask(const std::string& typed, std::string& mask, std::string& error) {
    const std::string text = Normalized(typed);
    char ansi[kPathCapacity];
    // The text must survive the trip to the code page and back unchanged; otherwise some character
    // was replaced.
    if (!TerminalToAnsi(text.c_str(), ansi, sizeof(ansi)) || AnsiToTerminal(ansi) != text) {
        error = "'" + SafeForTerminal(typed) +
                "' cannot be matched: it has characters outside the code page of stored names; "
                "use ? or * in their place";
        return false;
    }
    // Stored names separate their folders with '\\'.
    for (char* p = ansi; *p != 0; p = NextChar(p))
        if (*p == '/') *p = '\\';
    mask = ansi;
    return true;
}

std::u16string EngineWideMask(const std::string& typed) {
    const std::string text = Normalized(typed);
    std::u16string wide(kPathCapacity, u'\0');
    // Conversion fails for text too long for kPathCapacity; the result is then empty, which
    // Prepare treats as too long.
    if (!Utf8ToWide(text.c_str(), &wide[0], wide.size())) return std::u16string();
    // Trimmed to the first NUL, the length of the converted text.
    wide.resize(WStrLen(wide.c_str()));
    // Stored names separate their folders with '\\'.
    for (char16_t& c : wide)
        if (c == u'/') c = u'\\';
    return wide;
}

Selection::Mask Selection::Make(const std::string& typed) {
    Mask m;
    m.typed = typed;
    m.wide = EngineWideMask(typed);
    // The single-byte form is kept for the engine's list; the wide one is
    // what is matched.
    char ansi[kPathCapacity];
    // mask stays empty when the wide form is empty or the single-byte conversion fails; Prepare
    // refuses both cases.
    if (!m.wide.empty() && WideToAnsi(m.wide.c_str(), ansi, sizeof(ansi))) m.mask = ansi;
    return m;
}

bool Selection::Mask::Selects(const char* name, const WideChar* wideName) const {
    return MaskSelects(mask.c_str(), wide.c_str(), name, wideName);
}

bool Selection::Prepare(const Options& options, std::string& error) {
    includes_.clear();
    excludes_.clear();
    for (const std::string& typed : options.masks) includes_.push_back(Make(typed));
    for (const std::string& typed : options.excludes) excludes_.push_back(Make(typed));
    for (const std::vector<Mask>* list : {&includes_, &excludes_}) {
        for (const Mask& m : *list) {
            if (m.wide.empty() || m.mask.empty()) {
                error = "'" + SafeForTerminal(m.typed) + "' is too long to be matched";
                return false;
            }
        }
    }
    return true;
}

// An -x match refuses the entry before any NAME is checked. With no NAMEs every other entry is
// selected.
bool Selection::Selects(const char* name, const WideChar* wideName) {
    for (const Mask& x : excludes_)
        if (x.Selects(name, wideName)) return false;
    if (includes_.empty()) return true;
    bool selected = false;
    // The loop does not stop at the first match: every NAME that matches is marked used, so
    // overlapping NAMEs are all counted as used.
    for (Mask& m : includes_) {
        if (m.Selects(name, wideName)) {
            m.used = true;
            selected = true;
        }
    }
    return selected;
}

void Selection::Note(const char* name, const WideChar* wideName) {
    for (Mask& m : includes_)
        if (!m.used && m.Selects(name, wideName)) m.used = true;
}

void Selection::Fill(StringList& include, StringList& exclude) const {
    // With no NAMEs, "*" makes the run take every entry.
    if (includes_.empty()) include.Add("*");
    for (const Mask& m : includes_) include.Add(m.mask.c_str(), m.wide.c_str());
    for (const Mask& x : excludes_) exclude.Add(x.mask.c_str(), x.wide.c_str());
}

std::vector<std::string> Selection::Unused() const {
    std::vector<std::string> unused;
    for (const Mask& m : includes_)
        if (!m.used) unused.push_back(m.typed);
    return unused;
}
