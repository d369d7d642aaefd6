// Setup and Presetup: starting a program, a document or an installation
// script in the destination, with the module's own arguments appended.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/after.h"
#include "common/types.h"

// A command as the script gives it (4095 characters) plus a blank and the
// module's command-line tail (1023), and the terminator.
constexpr size_t kLaunchCommandSize = 4096 + 1024;

// Appends the tail to the command: a blank first unless the tail begins with
// one. Nothing happens for an empty tail. The command buffer holds
// commandSize bytes; a tail that does not fit is cut.
void AppendCommandTail(char* command, size_t commandSize, const char* tail);

// The file and the parameters of a command for the shell.
struct CommandParts {
    char file[kLaunchCommandSize];        // without a leading double quote
    char parameters[kLaunchCommandSize];  // may be empty
    bool hasParameters;
    size_t fileEnd;                       // offset in the command where the file part ends
};

// Splits a command, scanning from its first character: a double quote
// skips to the next double quote, which then counts as a blank (without a
// closing quote the rest is the file); a blank ends the file and the
// parameters follow it; a character followed by '/' ends the file and the
// parameters begin at the '/'. A leading double quote is not part of the
// file.
void SplitCommand(const char* command, CommandParts& parts);

// What LaunchProgram does for one command.
struct LaunchPlan {
    bool start;                            // false: nothing is started at all
    char command[kLaunchCommandSize];      // the command with the tail appended
    CommandParts parts;                    // file (a full path when it exists) and parameters
    char retryFile[kLaunchCommandSize];    // the file for the second attempt: as written, quote included
    bool installVerb;                      // ".inf": started with the verb "Install"
    bool waitForEnd;                       // wait until the program has ended
    uint32_t sleepAfterMs;                 // pause after the start (0 for ".exe")
};

// Works out the launch of `command`. wait: Presetup (true) or Setup (false).
// tempMode: the run extracts into a temporary folder that is removed at the
// end, so also Setup is waited for and a document gets time to be read.
void PlanLaunch(const char* command, const char* tail, bool wait, bool tempMode, const NameLookup& names,
                LaunchPlan& plan);

// --- module only (launch.win32.cpp) -----------------------------------------
// Starts the command through the shell as planned, with the run's command
// tail, main dialog and temporary mode taken from the run state. Setup
// passes wait false, Presetup true. Failures are silent.
void LaunchProgram(const char* command, bool wait);
