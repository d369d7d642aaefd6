// vok create: compresses (or stores) files and folders (folders with their
// contents) into a new archive, optionally solid, encrypted and split into
// volumes. The paths are gathered first (operands, -T lists, -C folders,
// exclusions), then stored in one fixed order, so that the same files give
// the same archive.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/selection.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/messages.h"
#include "crypto/secure_zero.h"
#include "encode/lz_packer.h"
#include "extract/masks.h"
#include "platform/charset.h"
#include "platform/fsops.h"

namespace {

// The stored name of a path given on the command line or in a list: its
// components without "." and empty ones, joined with '/'. "" for the folder
// itself ("."). False when the path leaves the folder it is read from
// (absolute, or a ".." component).
bool StoredNameFor(const std::string& path, std::string& name) {
    name.clear();
    if (IsAbsolutePath(path)) return false;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find_first_of(kShownSeparator == '/' ? "/" : "/\\", pos);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        name += (name.empty() ? "" : "/") + part;
    }
    return true;
}

// A path read from a folder given with -C.
std::string JoinPath(const std::string& folder, const std::string& path) {
    if (folder.empty()) return path;
    if (path.empty()) return folder;
    return folder.back() == '/' || folder.back() == kShownSeparator ? folder + path : folder + "/" + path;
}

// The order entries are stored in: by name, component by component and
// byte by byte, a folder right after everything inside it.
bool StoredBefore(const std::string& a, const std::string& b) {
    size_t i = 0;
    for (;;) {
        const size_t ea = a.find('/', i), eb = b.find('/', i);
        const std::string ca = a.substr(i, ea == std::string::npos ? std::string::npos : ea - i);
        const std::string cb = b.substr(i, eb == std::string::npos ? std::string::npos : eb - i);
        if (ca != cb) return ca < cb;
        const bool aEnds = ea == std::string::npos, bEnds = eb == std::string::npos;
        if (aEnds || bEnds) return !bEnds && aEnds ? false : !aEnds && bEnds;
        i = ea + 1;
    }
}

// Reads the paths of a -T list: one per line (a line end of "\r\n" too,
// empty lines skipped) or, with nulSeparated, one per NUL-ended part.
bool ReadPathList(const std::string& file, bool nulSeparated, std::vector<std::string>& paths) {
    std::FILE* in = file == "-" ? stdin : OpenFile(file, "rb");
    if (in == nullptr) return false;
    std::string current;
    const char end = nulSeparated ? '\0' : '\n';
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (static_cast<char>(c) != end) {
            current += static_cast<char>(c);
            continue;
        }
        if (!nulSeparated && !current.empty() && current.back() == '\r') current.pop_back();
        if (!current.empty()) paths.push_back(current);
        current.clear();
    }
    if (!nulSeparated && !current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty()) paths.push_back(current);
    const bool ok = !std::ferror(in);
    if (in != stdin) std::fclose(in);
    return ok;
}

// One path to store and the folder it is read from.
struct Request {
    std::string diskPath;  // as the system finds it
    std::string name;      // stored name; "" for a folder's contents (".")
    std::string shown;     // as given, for messages
};

// Entry times for archives that come out the same from the same files:
// --mtime sets every modification time, SOURCE_DATE_EPOCH clamps the later
// ones to it; creation and access times (which reading the files changes)
// are then left out.
// Never writes over an existing file (the archive or any volume) unless -y
// was given or the user agrees on the terminal; without a terminal the run
// is refused.
class ReplaceCheck : public WriterReplaceCheck {
public:
    explicit ReplaceCheck(bool replaceAll) : replaceAll_(replaceAll) {}

    bool MayReplace(const char* path) override {
        if (replaceAll_) return true;
        refused_ = path;
        if (!InteractiveTerminal()) return false;
        for (;;) {
            std::fprintf(stderr, "vok: %s already exists.\n", SafeForTerminal(path).c_str());
            char answer[64];
            if (!ReadTerminalLine("Replace it? [y]es, [n]o, [a]ll: ", answer, sizeof(answer), false)) return false;
            std::string a = answer;
            for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (a == "n" || a == "no") return false;
            if (a == "a" || a == "all") replaceAll_ = true;
            if (a == "y" || a == "yes" || replaceAll_) {
                refused_.clear();
                return true;
            }
        }
    }

    // The file that was kept, when the writing stopped for it.
    const std::string& Refused() const { return refused_; }

private:
    bool replaceAll_;
    std::string refused_;
};

struct TimeRule {
    enum Kind { Keep, Set, Clamp } kind = Keep;
    uint64_t at = 0;  // file time (100 ns units since 1601, UTC)

    static uint64_t FromUnix(int64_t seconds) { return uint64_t(seconds + 11644473600LL) * 10000000ull; }
};

// Walks the requested paths into the list of entries to store, then
// stores them in the fixed order.
class Collector {
public:
    Collector(ArchiveWriter& writer, TerminalUi& ui, const ReplaceCheck& replaceCheck, bool quiet,
              const TimeRule& times)
        : writer_(writer), ui_(ui), replaceCheck_(replaceCheck), quiet_(quiet), times_(times) {}

    // Files that must not be stored (the archive being written).
    void Protect(const std::string& path) {
        const DiskObject o = Examine(path);
        if (o.kind != DiskObject::Missing) protected_.insert(o);
    }

    // Stored names that -x patterns leave out (engine masks, single-byte).
    void Exclude(const std::string& mask) { excludes_.push_back(mask); }

    // Gathers the path (a folder with its contents); false when it cannot
    // be read.
    bool Gather(const Request& r) {
        if (!r.name.empty() && Excluded(r.name)) return true;
        const DiskObject o = Examine(r.diskPath);
        switch (o.kind) {
            case DiskObject::Missing:
                ui_.Error(MessageText(MSG_CANNOT_OPEN, ShownSeparators(r.shown).c_str()) + ": " + LastErrorText());
                return false;
            case DiskObject::DanglingLink:
                LeftOut(r, "a link to nothing");
                return true;
            case DiskObject::Other:
                LeftOut(r, "not a file or folder");
                return true;
            case DiskObject::File:
            case DiskObject::Folder:
                break;
        }
        if (protected_.count(o)) return true;
        if (o.kind == DiskObject::File) {
            Note(r);
            return true;
        }
        // A folder met again through a link would never end.
        if (!activeFolders_.insert(o).second) {
            LeftOut(r, "a link back to an enclosing folder");
            return true;
        }
        std::vector<std::string> names;
        if (!ReadFolder(r.diskPath, names)) {
            ui_.Error(MessageText(MSG_CANNOT_OPEN, ShownSeparators(r.shown).c_str()) + ": " + LastErrorText());
            return false;
        }
        for (const std::string& n : names) {
            Request child;
            child.diskPath = JoinPath(r.diskPath, n);
            child.name = r.name.empty() ? n : r.name + "/" + n;
            child.shown = r.name.empty() && (r.shown == "." || r.shown.empty()) ? n : JoinPath(r.shown, n);
            if (!Gather(child)) return false;
        }
        activeFolders_.erase(o);
        if (!r.name.empty()) Note(r);
        return true;
    }

    // Stores every gathered entry in the fixed order; false when one cannot
    // be stored.
    bool Store() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Request& a, const Request& b) { return StoredBefore(a.name, b.name); });
        for (const Request& e : entries_) {
            if (!quiet_) ui_.Info("Adding " + ShownSeparators(e.name));
            if (!(times_.kind == TimeRule::Keep ? writer_.AddFromDisk(e.diskPath.c_str(), e.name.c_str())
                                                : AddWithTimeRule(e.diskPath, e.name))) {
                // A volume the user keeps is reported by the caller.
                if (replaceCheck_.Refused().empty()) ui_.Error("vok: " + ShownSeparators(e.shown) + ": cannot be stored");
                return false;
            }
        }
        return true;
    }

private:
    // A path that is not stored although asked for: a warning, so that the
    // exit code tells a script that the archive lacks it.
    void LeftOut(const Request& r, const char* why) {
        ui_.Error("vok: " + ShownSeparators(r.shown) + ": " + why + "; left out");
        MergeExitCode(kExitWarning);
    }

    bool Excluded(const std::string& name) const {
        if (excludes_.empty()) return false;
        char ansi[kPathCapacity];
        std::string engineName = name;
        std::replace(engineName.begin(), engineName.end(), '/', '\\');
        if (!TerminalToAnsi(engineName.c_str(), ansi, sizeof(ansi))) return false;
        for (const std::string& mask : excludes_)
            if (MatchMask(mask.c_str(), ansi, kMatchSubfolders)) return true;
        return false;
    }

    // The same stored name twice (a path given twice, or inside a folder
    // also given) is stored once, from the first path.
    void Note(const Request& r) {
        if (!names_.insert(r.name).second) return;
        entries_.push_back(r);
    }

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
    const ReplaceCheck& replaceCheck_;
    bool quiet_;
    TimeRule times_;
    std::vector<std::string> excludes_;
    std::set<DiskObject> protected_;
    std::set<DiskObject> activeFolders_;
    std::set<std::string> names_;
    std::vector<Request> entries_;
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
        // Every path is checked, and every list read, before anything is
        // written.
        std::vector<Request> requests;
        for (const Options::Source& source : options.sources) {
            std::vector<std::string> paths;
            if (!source.list) {
                paths.push_back(source.path);
            } else if (!ReadPathList(source.path, options.nullSeparated, paths)) {
                ui.Error(MessageText(MSG_CANNOT_OPEN, source.path.c_str()) + ": " + LastErrorText());
                throw FatalExitSignal{kExitOpen};
            }
            for (const std::string& path : paths) {
                Request r;
                if (!StoredNameFor(path, r.name)) {
                    ui.Error("vok: " + SafeForTerminal(path) +
                             ": leaves the folder it is read from (absolute, or with ..); "
                             "give that folder with -C and the path from there");
                    throw FatalExitSignal{kExitFatal};
                }
                r.diskPath = JoinPath(source.folder, path);
                // "dir/" names the folder itself.
                while (r.diskPath.size() > 1 && (r.diskPath.back() == '/' || r.diskPath.back() == kShownSeparator))
                    r.diskPath.pop_back();
                r.shown = r.diskPath;
                requests.push_back(r);
            }
        }
        std::vector<std::string> excludeMasks;
        for (const std::string& pattern : options.excludes) {
            std::string mask, problem;
            if (!EngineMask(pattern, mask, problem)) {
                ui.Error("vok: " + problem);
                throw FatalExitSignal{kExitFatal};
            }
            excludeMasks.push_back(mask);
        }

        if (options.encrypt) {
            // Asked like a reading run, but a typed password is asked twice.
            if (!ui.AskPassword(options.archive.c_str(), password)) {
                if (!ui.PasswordMissing()) ui.Error("vok: no password given");
                throw FatalExitSignal{kExitFatal};
            }
        }

        ReplaceCheck replaceCheck(options.replace == ReplacePolicy::Always);
        // Reports a file the check kept; the writer has then stopped.
        auto refused = [&]() {
            if (replaceCheck.Refused().empty()) return false;
            ui.Error("vok: " + SafeForTerminal(replaceCheck.Refused()) +
                     " already exists; not replaced (give -y to replace it)");
            return true;
        };
        WriterOptions wo;
        wo.password = options.encrypt ? password : nullptr;
        wo.encryptHeaders = options.encryptHeaders;
        wo.volumeSize = static_cast<int64_t>(options.volumeSize);
        wo.hostSystem = kHostWindows;
        wo.replaceCheck = &replaceCheck;
        std::unique_ptr<LzEntryPacker> packer;
        if (options.level > 0) {
            LzSettings settings;
            settings.level = uint32_t(options.level);
            settings.dictSize = options.dictSize;
            settings.solidStream = options.solid;
            packer.reset(new LzEntryPacker(settings));
            wo.packer = packer.get();
            wo.solid = options.solid;
        }
        ArchiveWriter writer;
        // The writer reports the files it cannot create or open itself; the
        // message is given here only for the failures it does not report.
        int reported = ui.ErrorLines();
        if (!writer.Create(options.archive.c_str(), wo)) {
            if (!refused() && ui.ErrorLines() == reported)
                ui.Error(MessageText(MSG_CANNOT_CREATE, options.archive.c_str()));
            throw FatalExitSignal{kExitCreate};
        }
        SecureZero(password, sizeof(password));
        reported = ui.ErrorLines();
        if (!options.commentFile.empty() && !writer.SetCommentFromFile(options.commentFile.c_str())) {
            if (ui.ErrorLines() == reported) ui.Error(MessageText(MSG_CANNOT_OPEN, options.commentFile.c_str()));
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
        Collector collector(writer, ui, replaceCheck, options.quiet, times);
        collector.Protect(options.archive);
        for (const std::string& mask : excludeMasks) collector.Exclude(mask);
        for (const Request& r : requests)
            if (!collector.Gather(r)) throw FatalExitSignal{kExitFatal};
        if (!collector.Store()) throw FatalExitSignal{refused() ? kExitCreate : kExitFatal};
        if (!writer.Finish()) {
            if (refused()) throw FatalExitSignal{kExitCreate};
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
