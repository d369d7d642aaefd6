// vok create: stores files and folders (folders with their contents) in a
// new archive, optionally encrypted and split into volumes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/messages.h"
#include "crypto/secure_zero.h"

namespace {

// The name an operand is stored under: its path relative to where it was
// given, without leading "/" and "./"; an operand that leaves the current
// folder ("..", an absolute path) is stored under its last component.
std::string ArchiveNameFor(const std::string& operand) {
    std::vector<std::string> parts;
    bool leaves = !operand.empty() && operand[0] == '/';
    size_t pos = 0;
    while (pos <= operand.size()) {
        size_t slash = operand.find('/', pos);
        if (slash == std::string::npos) slash = operand.size();
        std::string part = operand.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") leaves = true;
        parts.push_back(part);
    }
    if (parts.empty()) return "";
    if (leaves) return parts.back() == ".." ? "" : parts.back();
    std::string name;
    for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
    return name;
}

class Collector {
public:
    Collector(ArchiveWriter& writer, TerminalUi& ui, bool quiet) : writer_(writer), ui_(ui), quiet_(quiet) {}

    // Files that must not be stored (the archive being written).
    void Exclude(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) excluded_.insert({st.st_dev, st.st_ino});
    }

    bool Add(const std::string& diskPath, const std::string& archiveName) {
        struct stat st;
        if (lstat(diskPath.c_str(), &st) != 0) {
            ui_.Error(MessageText(MSG_CANNOT_OPEN, diskPath.c_str()) + ": " + std::strerror(errno));
            return false;
        }
        if (S_ISLNK(st.st_mode) && stat(diskPath.c_str(), &st) != 0) {
            ui_.Error("vok: " + diskPath + ": a link to nothing; left out");
            return true;
        }
        if (excluded_.count({st.st_dev, st.st_ino})) return true;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            ui_.Error("vok: " + diskPath + ": not a file or folder; left out");
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder met again through a link would never end.
            if (!activeFolders_.insert({st.st_dev, st.st_ino}).second) {
                ui_.Error("vok: " + diskPath + ": a link back to an enclosing folder; left out");
                return true;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* dir = opendir(diskPath.c_str());
            if (dir == nullptr) {
                ui_.Error(MessageText(MSG_CANNOT_OPEN, diskPath.c_str()) + ": " + std::strerror(errno));
                return false;
            }
            std::vector<std::string> names;
            while (dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& n : names) {
                std::string child = diskPath == "/" ? "/" + n : diskPath + "/" + n;
                if (!Add(child, archiveName + "/" + n)) return false;
            }
            activeFolders_.erase({st.st_dev, st.st_ino});
        }
        // A folder is stored after its contents: extracting the contents
        // changes the folder's time, and the folder entry then sets it back.
        if (!quiet_) ui_.Info("Adding " + archiveName);
        if (!writer_.AddFromDisk(diskPath.c_str(), archiveName.c_str())) {
            ui_.Error("vok: " + diskPath + ": cannot be stored");
            return false;
        }
        return true;
    }

private:
    ArchiveWriter& writer_;
    TerminalUi& ui_;
    bool quiet_;
    std::set<std::pair<dev_t, ino_t>> excluded_;
    std::set<std::pair<dev_t, ino_t>> activeFolders_;
};

}  // namespace

int RunCreate(const Options& options) {
    ResetErrorState();
    PasswordSource passwords(options);
    TerminalUi ui(options, RunKind::Create, passwords);
    InstallErrorOutput(&ui);

    char password[kPasswordCapacity] = {};
    int code = kExitSuccess;
    try {
        if (options.encrypt) {
            // Asked like a reading run, but a typed password is asked twice.
            if (!ui.AskPassword(options.archive.c_str(), password)) {
                if (!ui.PasswordMissing()) ui.Error("vok: no password given");
                throw FatalExitSignal{kExitFatal};
            }
        }
        for (const std::string& p : options.paths) {
            if (ArchiveNameFor(p).empty()) {
                ui.Error("vok: " + p + ": no name to store it under");
                throw FatalExitSignal{kExitFatal};
            }
        }

        WriterOptions wo;
        wo.password = options.encrypt ? password : nullptr;
        wo.encryptHeaders = options.encryptHeaders;
        wo.volumeSize = static_cast<int64_t>(options.volumeSize);
        wo.hostSystem = 2;
        ArchiveWriter writer;
        if (!writer.Create(options.archive.c_str(), wo)) {
            ui.Error(MessageText(MSG_CANNOT_CREATE, options.archive.c_str()));
            throw FatalExitSignal{kExitCreate};
        }
        SecureZero(password, sizeof(password));
        if (!options.commentFile.empty() && !writer.SetCommentFromFile(options.commentFile.c_str())) {
            ui.Error(MessageText(MSG_CANNOT_OPEN, options.commentFile.c_str()));
            throw FatalExitSignal{kExitOpen};
        }
        Collector collector(writer, ui, options.quiet);
        collector.Exclude(options.archive);
        for (std::string p : options.paths) {
            const std::string name = ArchiveNameFor(p);
            while (p.size() > 1 && p.back() == '/') p.pop_back();
            if (!collector.Add(p, name)) throw FatalExitSignal{kExitFatal};
        }
        if (!writer.Finish()) {
            ui.Error("vok: the archive could not be finished");
            throw FatalExitSignal{kExitFatal};
        }
        if (!options.quiet) {
            if (writer.VolumeCount() > 1)
                ui.Info(std::to_string(writer.VolumeCount()) + " volumes written, the last " +
                        AnsiToTerminal(writer.CurrentName()));
            else
                ui.Info("Written " + options.archive);
        }
        code = Errors().exitCode;
    } catch (const FatalExitSignal& s) {
        code = s.code;
    }
    SecureZero(password, sizeof(password));
    return code;
}
