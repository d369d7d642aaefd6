// Run steps of the module that need no window system.
#pragma once
#include "common/types.h"

// Extracts the whole archive `path` (with its wide form, or null) into the
// current directory (exit code and error lines go to the error reporter).
void StartExtraction(const char* path, const WideChar* widePath);
