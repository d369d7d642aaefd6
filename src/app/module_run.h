// Run steps of the module that need no window system.
#pragma once

// Extracts the whole archive `path` into the current directory (exit code
// and error lines go to the error reporter).
void StartExtraction(const char* path);
