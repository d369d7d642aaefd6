// Helpers of the platform tests: names in the engine's form (backslashes,
// which both backends accept) and in the host's form for checks.
#pragma once
#include <string>

#include "common/types.h"
#include "support/support.h"

// dir + '\' + relative (relative uses backslashes).
inline std::string EngineName(const ScratchDir& dir, const std::string& relative) {
    return dir.Path() + "\\" + relative;
}

// The same name as the host's file functions want it.
inline std::string HostName(const std::string& engineName) {
    std::string s = engineName;
#ifndef _WIN32
    for (char& c : s)
        if (c == '\\') c = '/';
#endif
    return s;
}

inline bool Exists(const std::string& engineName) { return FileExists(HostName(engineName)); }

inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline const WideChar* WPtr(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }
inline std::u16string FromW(const WideChar* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
