// vok extract / vok test: one extraction run over the archive (and its
// further volumes) through the extraction driver.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/messages.h"
#include "common/run_state.h"
#include "extract/extractor.h"
#include "platform/charset.h"

namespace {

// Makes every missing folder of path; false when it cannot be had as a folder.
bool MakeFolders(const std::string& path) {
    std::string built;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        built = path.substr(0, slash);
        pos = slash + 1;
        if (built.empty()) continue;  // the root
        struct stat st;
        if (stat(built.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

// Removes a folder with everything in it.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// Removes the files below a folder, keeping the folders (used while testing:
// a file that has been checked is not needed any more).
int RemoveFile(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F || type == FTW_SL || (st && !S_ISDIR(st->st_mode))) std::remove(path);
    return 0;
}

// While testing, the entries are decoded into a private scratch folder, and
// each checked file is removed as soon as the next entry starts, so that at
// most one entry's data is held on disk at a time.
class TestUi : public TerminalUi {
public:
    TestUi(const Options& options, PasswordSource& passwords, const std::string& scratch)
        : TerminalUi(options, RunKind::Test, passwords), scratch_(scratch) {}
    bool OnFileStart(const char* name, bool skipping) override {
        nftw(scratch_.c_str(), RemoveFile, 16, FTW_PHYS);
        return TerminalUi::OnFileStart(name, skipping);
    }

private:
    std::string scratch_;
};

}  // namespace

int RunExtract(const Options& options, bool testOnly) {
    ResetErrorState();
    SetRunState(RunState::Normal);

    // The destination: the given folder (made when missing), the current
    // folder, or for a test a private scratch folder.
    std::string destination;
    std::string scratch;
    if (testOnly) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vok-test-XXXXXX";
        std::string buffer = pattern;
        if (mkdtemp(&buffer[0]) == nullptr) {
            std::fprintf(stderr, "%s\n", AnsiToTerminal(MessageText(MSG_CANNOT_CREATE_FOLDER, pattern.c_str()).c_str()).c_str());
            return kExitCreate;
        }
        scratch = buffer;
        destination = scratch;
    } else if (!options.destination.empty()) {
        destination = options.destination;
        while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
        if (!MakeFolders(destination)) {
            std::fprintf(stderr, "%s: %s\n", MessageText(MSG_CANNOT_CREATE_FOLDER, destination.c_str()).c_str(),
                         std::strerror(errno));
            return kExitCreate;
        }
    }

    PasswordSource passwords(options);
    std::unique_ptr<TerminalUi> uiObject;
    if (testOnly)
        uiObject.reset(new TestUi(options, passwords, scratch));
    else
        uiObject.reset(new TerminalUi(options, RunKind::Extract, passwords));
    TerminalUi& ui = *uiObject;
    InstallErrorOutput(&ui);

    int code = 0;
    {
        ExtractionSettings settings;
        bool namesOk = true;
        if (!destination.empty()) {
            std::string withSlash = destination == "/" ? destination : destination + "/";
            WideChar wide[kPathCapacity];
            namesOk = Utf8ToWide(withSlash.c_str(), wide, kPathCapacity) &&
                      WideToAnsi(wide, settings.destination, kPathCapacity);
            std::memcpy(settings.wideDestination, wide, sizeof(wide));
        }
        char narrow[kPathCapacity];
        WideChar wideArchive[kPathCapacity];
        namesOk = namesOk && Utf8ToWide(options.archive.c_str(), wideArchive, kPathCapacity) &&
                  WideToAnsi(wideArchive, narrow, kPathCapacity);
        if (!namesOk) {
            ui.Error("vok: the path is too long");
            code = kExitFatal;
        } else {
            settings.archives.Add(narrow, wideArchive);
            settings.includeMasks.Add("*");
            try {
                code = RunExtraction(settings, &ui);
            } catch (const FatalExitSignal& s) {
                code = s.code;
            }
        }
    }
    if (code == kExitSuccess && !RunIsNormal()) code = kExitUserBreak;
    if (ui.PasswordMissing() && (code == kExitSuccess || code == kExitWarning || code == kExitUserBreak))
        code = kExitFatal;
    if (!scratch.empty()) RemoveTree(scratch);
    if (!options.quiet && code == kExitSuccess) ui.Info(testOnly ? "All OK" : "Done");
    return code;
}
