// The Shortcut command: a shell link to an extracted file in the desktop or
// a Start-menu folder.
//
// Fields of the value: 1 location (P Programs, S Start menu, T Startup,
// anything else the desktop), 2 target optionally followed by arguments,
// 3 sub-folder, 4 description, 5 name of the link, 6 icon file.
#pragma once
#include <cstddef>

#include "app/after.h"
#include "app/script.h"
#include "common/types.h"

// Special-folder numbers of the shell.
enum ShortcutLocation : int {
    kLocationPrograms = 2,   // Start menu \ Programs
    kLocationStartup = 7,    // Start menu \ Programs \ Startup
    kLocationStartMenu = 11,
    kLocationDesktop = 16,   // the desktop folder
};

// The location of field 1 (first character, case ignored).
int ShortcutLocationOf(const char* field1);

// Target and arguments of field 2. A leading double quote quotes the target
// (the character after it never closes it; double-byte characters are
// stepped over) and the arguments are the rest after the closing quote.
// Otherwise the whole field when it exists, else the longest prefix ending
// before a blank or '/' that exists; after a blank the arguments skip further
// blanks, at a '/' they begin with it. target and arguments hold
// kScriptTextSize bytes.
void SplitShortcutTarget(const char* field2, const NameLookup& names, char* target, char* arguments);

struct ShortcutPlan {
    char fullTarget[kPathCapacity];
    char arguments[kScriptTextSize];   // empty: none
    char folder[kPathCapacity];        // where the link goes, ending in '\'
    char file[kPathCapacity];          // the link file
    const char* description;           // field 4 or null
    const char* icon;                  // field 6 or null
};

// Works out one Shortcut line. locationPath is the folder of the location
// (empty when the system has none). False when no link can be made there
// (no location folder, or a name that does not fit).
bool PlanShortcut(char (*fields)[kScriptTextSize], const char* locationPath, const NameLookup& names,
                  ShortcutPlan& plan);

// --- module only (shortcut.win32.cpp) ---------------------------------------
// Runs one Shortcut line (the six fields of its value). Failures are silent.
void RunShortcutCommand(char (*fields)[kScriptTextSize]);
// Saves a shell link: target, link file, optional description, arguments and
// icon file (index 0). True when the link file was saved.
bool CreateShortcut(const char* fullTarget, const char* linkFile, const char* description, const char* arguments,
                    const char* iconFile);
