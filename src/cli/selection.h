// The entries a command line selects: NAME operands (include masks) and -x
// masks, in the engine's mask form, and which NAME operands selected
// something.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/stringlist.h"

// A NAME or pattern typed on the command line in the engine's mask form:
// single-byte, without a leading "./" and trailing separators, folders
// separated by '\\'. False, with the reason in error, when a character has
// no place in the engine's code page.
bool EngineMask(const std::string& typed, std::string& mask, std::string& error);

// A NAME or pattern in the engine's wide mask form: UTF-16, otherwise as
// EngineMask. Every character can be matched this way.
std::u16string EngineWideMask(const std::string& typed);

class Selection {
public:
    // Takes the masks of the options. Each has a wide form, so that names
    // with characters outside the code page are matched whole; false is
    // kept for callers (a mask whose wide form is empty cannot occur).
    bool Prepare(const Options& options, std::string& error);

    // Whether the entry with this name (single-byte, as the engine matches
    // it, and its wide form or null) is selected: by a NAME operand (or by
    // none given) and by no -x mask. Notes the NAME that selected it.
    bool Selects(const char* name, const WideChar* wideName);

    // Notes the NAME operands that select an entry the engine has taken.
    void Note(const char* name, const WideChar* wideName);

    // Fills the include and exclude masks of an extraction run ("*" when no
    // NAME is given).
    void Fill(StringList& include, StringList& exclude) const;

    // The NAME operands (as typed) that selected nothing so far.
    std::vector<std::string> Unused() const;

private:
    struct Mask {
        std::string typed;  // as given on the command line
        std::string mask;   // in the engine's single-byte form ('?' where it has no character)
        std::u16string wide;  // in the engine's wide form
        bool used = false;
        bool Selects(const char* name, const WideChar* wideName) const;
    };
    static Mask Make(const std::string& typed);
    std::vector<Mask> includes_;
    std::vector<Mask> excludes_;
};
