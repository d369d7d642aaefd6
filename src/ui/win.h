// The system headers for the module's window-side files. The system
// declares a function of its own named FatalExit; the engine's error
// reporter uses that name for its fatal exit, so the system's declaration is
// renamed while the headers are read. Include this before any other header.
#pragma once
#define FatalExit SystemFatalExit_
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>
#undef FatalExit
