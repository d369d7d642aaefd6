/*
 * Plans how Setup and Presetup start a command. PlanLaunch appends the module's command-line tail
 * with AppendCommandTail, splits the result with SplitCommand, turns an existing file into its
 * full path through the NameLookup, and chooses the wait and the pause after the start;
 * LaunchProgram then carries the LaunchPlan out.
 */
#include "app/launch.h"

#include <cstring>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

void AppendCommandTail(char* command, size_t commandSize, const char* tail) {
    if (tail[0] == 0)
        return;
    if (tail[0] != ' ')
        StrAppendBounded(command, " ", commandSize);
    StrAppendBounded(command, tail, commandSize);
}

void SplitCommand(const char* command, CommandParts& parts) {
    size_t fileStart = command[0] == '"' ? 1 : 0;
    size_t fileEnd = 0;
    const char* parameters = nullptr;
    const char* p = command;
    // Example: "C:\a b\x.exe" /s (quoted) gives the file C:\a b\x.exe, fileEnd 13 at the closing
    // quote and the parameters " /s"; setup.exe/q gives the file setup.exe and the parameters
    // "/q".
    for (;;) {
        if (*p == 0) {
            fileEnd = static_cast<size_t>(p - command);
            break;
        }
        if (*p == '"') {
            const char* close = StrFindChar(p + 1, '"');
            if (!close) {
                fileEnd = StrLen(command);
                break;
            }
            // The closing quote counts as a blank at its place.
            fileEnd = static_cast<size_t>(close - command);
            parameters = close + 1;
            break;
        }
        if (*p == ' ') {
            fileEnd = static_cast<size_t>(p - command);
            parameters = p + 1;
            break;
        }
        const char* next = NextChar(p);
        if (*next == '/') {
            fileEnd = static_cast<size_t>(next - command);
            parameters = next;
            break;
        }
        p = next;
    }
    if (fileEnd < fileStart)
        fileEnd = fileStart;
    size_t length = fileEnd - fileStart;
    // A file longer than the buffer is cut to fit.
    if (length >= sizeof(parts.file))
        length = sizeof(parts.file) - 1;
    std::memcpy(parts.file, command + fileStart, length);
    parts.file[length] = 0;
    parts.fileEnd = fileEnd;
    parts.hasParameters = parameters != nullptr;
    StrCopyBounded(parts.parameters, parameters ? parameters : "", sizeof(parts.parameters));
}

void PlanLaunch(const char* command, const char* tail, bool wait, bool tempMode, const NameLookup& names,
                LaunchPlan& plan) {
    // The command is limited so that 1024 bytes remain for the tail.
    StrCopyBounded(plan.command, command, sizeof(plan.command) - 1024);
    AppendCommandTail(plan.command, sizeof(plan.command), tail);
    SplitCommand(plan.command, plan.parts);

    size_t retryLength = plan.parts.fileEnd;
    // The file part as written, with a leading quote if any, e.g. "C:\a b\x.exe including the
    // quote.
    std::memcpy(plan.retryFile, plan.command, retryLength);
    plan.retryFile[retryLength] = 0;

    const char* file = plan.parts.file;
    plan.installVerb = CompareExtension(file, "inf");
    // An empty file part starts nothing.
    plan.start = file[0] != 0;
    bool exists = plan.start && names.Exists(file);
    if (exists) {
        char full[kPathCapacity];
        names.FullPath(file, full);
        // An existing file is replaced by its full path.
        StrCopyBounded(plan.parts.file, full, sizeof(plan.parts.file));
    } else if (wait && plan.start) {
        // Presetup starts nothing that is not there, neither by its name
        // nor as a program with ".exe" added.
        char withExe[kLaunchCommandSize + 4];
        StrCopyBounded(withExe, file, sizeof(withExe) - 4);
        StrAppend(withExe, ".exe");
        plan.start = names.Exists(withExe);
    }
    plan.waitForEnd = tempMode || wait;
    // ".exe" gets no pause; otherwise temporary-mode Setup waits 7000 ms, Presetup 200 ms and
    // Setup 1000 ms.
    if (CompareExtension(plan.parts.file, "exe"))
        plan.sleepAfterMs = 0;
    else if (tempMode && !wait)
        plan.sleepAfterMs = 7000;  // a document opened by its viewer is read before the folder goes
    else
        plan.sleepAfterMs = wait ? 200 : 1000;
}
