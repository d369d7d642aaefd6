// A made-up destination for the after-extraction commands: a set of names
// that exist, relative ones resolved against C:\dest.
#pragma once
#include <set>
#include <string>

#include "app/after.h"
#include "common/memory.h"

class FakeNames : public NameLookup {
public:
    FakeNames(std::initializer_list<std::string> names) : names_(names) {}
    // Like the system, trailing blanks of a name are not part of it.
    bool Exists(const char* name) const override {
        std::string n = name;
        while (!n.empty() && n.back() == ' ')
            n.pop_back();
        return names_.count(n) != 0;
    }
    void FullPath(const char* name, char* out) const override {
        std::string full = name;
        bool absolute = (full.size() > 1 && full[1] == ':') || (!full.empty() && full[0] == '\\');
        if (!absolute)
            full = "C:\\dest\\" + full;
        StrCopyBounded(out, full.c_str(), kPathCapacity);
    }

private:
    std::set<std::string> names_;
};
