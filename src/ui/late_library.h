// Functions of the system libraries that only some steps of a run need:
// the shell (Setup, Delete, shortcuts, the temporary folder, Browse, file
// icons) and the common dialogs (the next-volume prompt's Browse). They are
// taken from their library when first used, so that the module's start and
// its first window do not wait for these libraries to load.
#pragma once
#include "ui/win.h"

constexpr char kShellLibrary[] = "shell32.dll";
constexpr char kDialogLibrary[] = "comdlg32.dll";
constexpr char kShellUtilityLibrary[] = "shlwapi.dll";

// The function `name` of `library`, loading the library on first use (it
// stays loaded); null when either is missing.
FARPROC LateProcedure(const char* library, const char* name);

// The same with the function's own type, for example
//     LateFunction<decltype(ShellExecuteExA)>(kShellLibrary, "ShellExecuteExA")
template <typename Function>
Function* LateFunction(const char* library, const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(LateProcedure(library, name)));
}
