// UTF-16 names for the W functions: WideChar and wchar_t are both 16-bit
// units on Windows.
#pragma once
#include <windows.h>

#include "common/types.h"

static_assert(sizeof(wchar_t) == sizeof(WideChar), "UTF-16 wchar_t expected");

inline const wchar_t* W(const WideChar* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(WideChar* s) { return reinterpret_cast<wchar_t*>(s); }

// The W function is used when the platform has it and a wide name is given.
bool UseWide(const WideChar* wide);
