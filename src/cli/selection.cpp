#include "cli/selection.h"

#include "cli/session.h"
#include "common/types.h"
#include "extract/masks.h"
#include "platform/charset.h"

namespace {

// A NAME as the engine compares it: without leading "./" and trailing
// separators; "." (the archive's top) becomes "*".
std::string Normalized(std::string text) {
    while (text.size() >= 2 && text[0] == '.' && (text[1] == '/' || text[1] == '\\')) {
        text.erase(0, 2);
        while (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.erase(0, 1);
    }
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (text.empty() || text == ".") return "*";
    return text;
}

}  // namespace

// A character with no place in the code page would turn into '?', itself a
// wildcard: such a mask is refused.
bool EngineMask(const std::string& typed, std::string& mask, std::string& error) {
    const std::string text = Normalized(typed);
    char ansi[kPathCapacity];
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

bool Selection::Prepare(const Options& options, std::string& error) {
    includes_.clear();
    excludes_.clear();
    for (const std::string& typed : options.masks) {
        Mask m;
        m.typed = typed;
        if (!EngineMask(typed, m.mask, error)) return false;
        includes_.push_back(m);
    }
    for (const std::string& typed : options.excludes) {
        std::string mask;
        if (!EngineMask(typed, mask, error)) return false;
        excludes_.push_back(mask);
    }
    return true;
}

bool Selection::Selects(const char* name) {
    for (const std::string& x : excludes_)
        if (MatchMask(x.c_str(), name, kMatchSubfolders)) return false;
    if (includes_.empty()) return true;
    bool selected = false;
    for (Mask& m : includes_) {
        if (MatchMask(m.mask.c_str(), name, kMatchSubfolders)) {
            m.used = true;
            selected = true;
        }
    }
    return selected;
}

void Selection::Note(const char* name) {
    for (Mask& m : includes_)
        if (!m.used && MatchMask(m.mask.c_str(), name, kMatchSubfolders)) m.used = true;
}

void Selection::Fill(StringList& include, StringList& exclude) const {
    if (includes_.empty()) include.Add("*");
    for (const Mask& m : includes_) include.Add(m.mask.c_str());
    for (const std::string& x : excludes_) exclude.Add(x.c_str());
}

std::vector<std::string> Selection::Unused() const {
    std::vector<std::string> unused;
    for (const Mask& m : includes_)
        if (!m.used) unused.push_back(m.typed);
    return unused;
}
