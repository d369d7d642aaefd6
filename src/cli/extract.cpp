// vok extract / vok test / vok cat: one extraction run over the archive
// (and its further volumes) through the extraction driver, for the entries
// the command line selects.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/selection.h"
#include "cli/session.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/fsops.h"

namespace {

// Makes every missing folder of path; false when it cannot be had as a folder.
bool MakeFolders(std::string path) {
    // The platform layer makes paths separated by '\\' (on POSIX it turns
    // them into '/' at the system call).
    for (char& c : path)
        if (c == '/') c = '\\';
    char narrow[kPathCapacity];
    WideChar wide[kPathCapacity];
    if (!EngineNames(path, narrow, wide)) return false;
    MakePath(narrow, wide, false);
    return IsDirectoryAttr(GetAttributesByName(narrow, wide));
}

}  // namespace

int RunExtract(const Options& options, bool testOnly) {
    ResetErrorState();
    SetRunState(RunState::Normal);

    Selection selection;
    std::string problem;
    if (!selection.Prepare(options, problem)) {
        std::fprintf(stderr, "vok: %s\n", problem.c_str());
        return kExitFatal;
    }

    // The destination: the given folder (made when missing) or the current
    // folder. A test decodes and checks every entry but writes nothing.
    std::string destination;
    if (!testOnly && !options.toStdout && !options.destination.empty()) {
        destination = options.destination;
        while (destination.size() > 1 && (destination.back() == '/' || destination.back() == '\\'))
            destination.pop_back();
        if (!MakeFolders(destination)) {
            std::fprintf(stderr, "%s\n", MessageText(MSG_CANNOT_CREATE_FOLDER, destination.c_str()).c_str());
            return kExitCreate;
        }
    }

    PasswordSource passwords(options);
    TerminalUi ui(options, testOnly ? RunKind::Test : RunKind::Extract, passwords);
    InstallErrorOutput(&ui);
    ui.SetSelection(&selection);

    int code = 0;
    {
        StandardOutput standardOutput;
        ExtractionSettings settings;
        bool namesOk = true;
        if (!destination.empty()) {
            std::string withSlash = destination == "/" ? destination : destination + kShownSeparator;
            WideChar wide[kPathCapacity];
            namesOk = Utf8ToWide(withSlash.c_str(), wide, kPathCapacity) &&
                      WideToAnsi(wide, settings.destination, kPathCapacity);
            std::memcpy(settings.wideDestination, wide, sizeof(wide));
        }
        char narrow[kPathCapacity];
        WideChar wideArchive[kPathCapacity];
        namesOk = namesOk && EngineNames(options.archive, narrow, wideArchive);
        if (!namesOk) {
            ui.Error("vok: the path is too long");
            code = kExitFatal;
        } else {
            settings.archives.Add(narrow, wideArchive);
            selection.Fill(settings.includeMasks, settings.excludeMasks);
            settings.testOnly = testOnly;
            if (options.toStdout) settings.dataOutput = &standardOutput;
            // Archives that stop without their end block are reported.
            settings.requireEndBlock = true;
            try {
                code = RunExtraction(settings, &ui);
                // Said once, and only when asked for: the data is not part
                // of the files and its absence is no fault.
                if (options.verbose && settings.ntfsDataNotApplied > 0)
                    ui.Info("Security data and streams of " + std::to_string(settings.ntfsDataNotApplied) +
                            (settings.ntfsDataNotApplied == 1 ? " entry were" : " entries were") +
                            " not applied: this system has no place for them");
                if (RunIsNormal()) {
                    for (const std::string& name : selection.Unused()) {
                        ui.Error("vok: " + SafeForTerminal(name) + ": no entry selected");
                        MergeExitCode(kExitWarning);
                    }
                    code = Errors().exitCode;
                }
            } catch (const FatalExitSignal& s) {
                code = s.code;
            }
        }
    }
    // A stopped run says so, also when a warning came before the stop.
    if ((code == kExitSuccess || code == kExitWarning) && !RunIsNormal()) code = kExitUserBreak;
    if (ui.PasswordMissing() && (code == kExitSuccess || code == kExitWarning || code == kExitUserBreak))
        code = kExitFatal;
    if (!options.quiet && !options.toStdout && code == kExitSuccess) ui.Info(testOnly ? "All OK" : "Done");
    return code;
}
