// Names at the POSIX boundary: UTF-8 made from the wide name (or from the
// ANSI name when there is no wide one), backslashes turned into '/'.
#pragma once
#include <cstddef>

#include "common/types.h"

// Native names can be longer than kPathCapacity bytes in UTF-8.
constexpr size_t kNativeNameSize = kPathCapacity * 4;

// False when neither name is given or the result does not fit.
bool MakeNativeName(const char* name, const WideChar* wide, char* out);
