// vok create: stores files and folders (folders with their contents) in a
// new archive, optionally encrypted and split into volumes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "platform/charset.h"
#include "platform/fsops.h"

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

// Entry times for archives that come out the same from the same files:
// --mtime sets every modification time, SOURCE_DATE_EPOCH clamps the later
// ones to it; creation and access times (which reading the files changes)
// are then left out.
struct TimeRule {
    enum Kind { Keep, Set, Clamp } kind = Keep;
    uint64_t at = 0;  // file time (100 ns units since 1601, UTC)

    static uint64_t FromUnix(int64_t seconds) { return uint64_t(seconds + 11644473600LL) * 10000000ull; }
};

class Collector {
public:
    Collector(ArchiveWriter& writer, TerminalUi& ui, bool quiet, const TimeRule& times)
        : writer_(writer), ui_(ui), quiet_(quiet), times_(times) {}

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
        if (!(times_.kind == TimeRule::Keep ? writer_.AddFromDisk(diskPath.c_str(), archiveName.c_str())
                                            : AddWithTimeRule(diskPath, archiveName))) {
            ui_.Error("vok: " + diskPath + ": cannot be stored");
            return false;
        }
        return true;
    }

private:
    bool AddWithTimeRule(const std::string& diskPath, const std::string& archiveName) {
        WideChar wide[kNameCapacity];
        char narrow[kNameCapacity];
        FindData found;
        if (!Utf8ToWide(diskPath.c_str(), wide, kNameCapacity) || !WideToAnsi(wide, narrow, kNameCapacity) ||
            !FindSingle(narrow, wide, found))
            return false;
        uint64_t modified = FileTimeToU64(found.rawModified);
        if (times_.kind == TimeRule::Set || modified > times_.at) modified = times_.at;
        WriterEntry e;
        e.name = archiveName.c_str();
        e.isFolder = found.isDirectory;
        e.attributes = found.attributes;
        e.modified = TimeFromFileTime(FileTimeFromU64(modified));
        if (!e.isFolder) e.sourcePath = diskPath.c_str();
        return writer_.Add(e);
    }

    ArchiveWriter& writer_;
    TerminalUi& ui_;
    bool quiet_;
    TimeRule times_;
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
        TimeRule times;
        if (options.haveMtime) {
            times.kind = TimeRule::Set;
            times.at = TimeRule::FromUnix(options.mtime);
        } else if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
            int64_t seconds = 0;
            if (!*epoch || std::string(epoch).find_first_not_of("0123456789") != std::string::npos ||
                !ParseTimestamp(epoch, seconds)) {
                ui.Error(std::string("vok: SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch);
                throw FatalExitSignal{kExitFatal};
            }
            times.kind = TimeRule::Clamp;
            times.at = TimeRule::FromUnix(seconds);
        }
        Collector collector(writer, ui, options.quiet, times);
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
