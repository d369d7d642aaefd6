// vok list: one line per entry, the archive comment, totals, or the same as
// one JSON document; follows a volume set into its further volumes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "archive/reader.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/selection.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/memory.h"
#include "common/messages.h"
#include "crypto/secure_zero.h"
#include "extract/service.h"
#include "extract/unix_entry.h"
#include "platform/charset.h"

namespace {

using Json = nlohmann::ordered_json;

// The entry's stored name as UTF-8, with the separators vok shows.
std::string StoredName(const FileHeader& h) {
    std::string name;
    WideChar buffer[kNameCapacity];
    const WideChar* wide = EntryWideName(h, buffer, kNameCapacity);
    if (wide != nullptr && wide[0] != 0) {
        char utf8[4 * kNameCapacity];
        WideToUtf8(wide, utf8, sizeof(utf8));
        name = utf8;
    } else {
        char ansi[kNameCapacity];
        OemToAnsi(h.oemName, ansi);
        name = AnsiToUtf8(ansi);
    }
    for (char& c : name)
        if (c == '\\' || c == '/') c = kShownSeparator;
    return name;
}

// The entry's flags; the last two, security data and streams, are set by
// the service blocks that follow the entry.
std::string Flags(const FileHeader& h) {
    std::string f = "-------";
    if (h.blockFlags & FileSolid) f[0] = 'S';
    if (h.blockFlags & FileEncrypted) f[1] = 'E';
    if (h.blockFlags & FileContinued) f[2] = '<';
    if (h.blockFlags & FileContinues) f[3] = '>';
    if (h.IsFolder()) f[4] = 'D';
    return f;
}

std::string Ratio(int64_t packed, int64_t size) {
    if (size <= 0) return "0%";
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%d%%", static_cast<int>(static_cast<double>(packed) * 100.0 / static_cast<double>(size) + 0.5));
    return buf;
}

std::string Time(const TimeValue& t) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// A stored time as the JSON listing gives it: local time in ISO 8601 form,
// with the fraction of the second when one is stored.
std::string IsoTime(const TimeValue& t) {
    char buf[48];
    int n = std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
    if (t.remainder != 0 && n > 0)
        std::snprintf(buf + n, sizeof(buf) - static_cast<size_t>(n), ".%07d", t.remainder);
    return buf;
}

std::string Hex8(uint32_t value) {
    char buf[12];
    std::snprintf(buf, sizeof(buf), "%08" PRIx32, value);
    return buf;
}

const char* HostName(uint8_t host) {
    static const char* const kHosts[] = {"msdos", "os2", "win32", "unix", "macos", "beos"};
    return host < sizeof(kHosts) / sizeof(kHosts[0]) ? kHosts[host] : "unknown";
}

Json EntryJson(const FileHeader& h) {
    Json e;
    e["name"] = StoredName(h);
    e["folder"] = h.IsFolder();
    e["size"] = h.fullUnpackedSize;
    e["packed"] = h.fullPackedSize;
    e["crc32"] = Hex8(h.dataCrc);
    e["method"] = h.method;
    e["unpack_version"] = h.unpackVersion;
    Json times = Json::object();
    const std::pair<const char*, const TimeValue*> stored[] = {
        {"modified", &h.modified}, {"created", &h.created}, {"accessed", &h.accessed}, {"archived", &h.archived}};
    for (const auto& [key, t] : stored)
        if (t->IsSet()) times[key] = IsoTime(*t);
    e["times"] = times;
    e["attributes"] = h.attributes;
    e["host"] = HostName(h.hostSystem);
    e["host_id"] = h.hostSystem;
    e["encrypted"] = (h.blockFlags & FileEncrypted) != 0;
    e["solid"] = (h.blockFlags & FileSolid) != 0;
    e["split"] = (h.blockFlags & (FileContinued | FileContinues)) != 0;
    e["security_data"] = false;
    e["streams"] = false;
    return e;
}

// The next part of an entry split across volumes: its packed size adds up,
// and the part that ends the entry carries the CRC of the whole file.
void AddPart(Json& e, const FileHeader& h) {
    e["packed"] = e["packed"].get<int64_t>() + h.fullPackedSize;
    e["crc32"] = Hex8(h.dataCrc);
}

Json ArchiveFlags(uint16_t flags) {
    Json f;
    f["volume"] = (flags & MainVolume) != 0;
    f["first_volume"] = (flags & MainFirstVolume) != 0;
    f["numbered_volumes"] = (flags & MainNumberedVolumes) != 0;
    f["solid"] = (flags & MainSolid) != 0;
    f["locked"] = (flags & MainLocked) != 0;
    f["encrypted_headers"] = (flags & MainEncryptedHeaders) != 0;
    return f;
}

const char kHeading[] =
    "      Size     Packed Ratio Modified            Attr     CRC-32   Meth Ver Flags   Name";
const char kRule[] =
    "---------- ---------- ----- ------------------- -------- -------- ---- --- ------- ----";

}  // namespace

int RunList(const Options& options) {
    Selection selection;
    std::string problem;
    if (!selection.Prepare(options, problem)) {
        std::fprintf(stderr, "vok: %s\n", problem.c_str());
        return kExitFatal;
    }
    PasswordSource passwords(options);
    TerminalUi ui(options, RunKind::List, passwords);
    InstallErrorOutput(&ui);
    ResetErrorState();

    const bool json = options.json;
    Json archive;
    Json entries = Json::array();
    bool opened = false;
    char password[kPasswordCapacity] = {};
    int code = 0;
    // The line of the last selected entry waits for the security data and
    // stream blocks that may follow it.
    struct {
        bool active = false;
        std::string head, flags, name;
    } pending;
    auto flush = [&]() {
        if (pending.active) ui.Info(pending.head + pending.flags + " " + pending.name);
        pending.active = false;
    };
    bool lastSelected = false;  // the last file block was selected
    try {
        ArchiveReader reader(password);
        reader.requireEndBlock = true;  // archives that stop without their end block are reported
        char narrow[kPathCapacity];
        WideChar wide[kPathCapacity];
        if (!EngineNames(options.archive, narrow, wide)) {
            ui.Error("vok: the path is too long");
            throw FatalExitSignal{kExitFatal};
        }
        if (!reader.OpenArchive(narrow, wide)) {
            MergeExitCode(ReadableFile(options.archive) ? kExitFatal : kExitOpen);
            throw FatalExitSignal{Errors().exitCode};
        }
        opened = true;
        archive["path"] = options.archive;
        archive["comment"] = nullptr;
        archive["flags"] = ArchiveFlags(reader.mainHeader.blockFlags);
        archive["volumes"] = Json::array({options.archive});
        if (!json) ui.Info("Archive: " + SafeForTerminal(options.archive));
        if (reader.IsOpen() && reader.commentPresent) {
            DynArray text;
            DynArray wide(sizeof(WideChar));
            if (reader.ReadComment(text, &wide) && wide.Count() > 0) {
                wide.Push(0);
                std::string utf8(4 * wide.Count() + 1, '\0');
                WideToUtf8(wide.Units(), &utf8[0], utf8.size());
                utf8.resize(std::strlen(utf8.c_str()));
                archive["comment"] = utf8;
                if (!json) {
                    ui.Info("Comment:");
                    // The comment keeps its line breaks and tabs; other
                    // control characters are made harmless.
                    std::string shown;
                    size_t start = 0;
                    while (start <= utf8.size()) {
                        size_t end = utf8.find('\n', start);
                        if (end == std::string::npos) end = utf8.size();
                        std::string line = utf8.substr(start, end - start);
                        if (!line.empty() && line.back() == '\r') line.pop_back();
                        for (char& c : line)
                            if (c == '\t') c = ' ';
                        shown += SafeForTerminal(line) + (end < utf8.size() ? "\n" : "");
                        start = end + 1;
                    }
                    ui.Info(shown);
                }
            }
        }
        if (!json) {
            ui.Info(kHeading);
            ui.Info(kRule);
        }

        uint64_t files = 0, totalSize = 0, totalPacked = 0;
        bool partsFollow = false;  // the last JSON entry continues in the next volume
        // The split entry whose next part the walk may meet (its latest
        // part goes on); a part of another name has lost its beginning.
        std::string splitName;
        // Opens the next volume (false: it could not be had). Right after
        // a block whose entry goes on, the switch looks for the entry's
        // continuation as extraction does, and reports the entry when that
        // is lost.
        auto nextVolume = [&]() {
            flush();
            lastSelected = false;
            if (!reader.OpenNextVolume(nullptr, 'X')) {
                MergeExitCode(kExitWarning);
                return false;
            }
            const std::string volume = AnsiToUtf8(reader.NarrowName());
            archive["volumes"].push_back(volume);
            if (!json) ui.Info("Volume: " + SafeForTerminal(volume));
            if (reader.continuationMissing) return true;  // the switch has placed the reader
            // The switch has read the first block of the new volume and
            // adjusted its attributes for extraction; read it again as
            // stored.
            if (reader.IsOpen() && reader.lastBlockType != BlockMain) reader.SeekTo(reader.curBlockPos);
            return true;
        };
        while (reader.IsOpen()) {
            const bool read = reader.ReadHeader() != 0;
            // A volume that stops before its end block: the next one may
            // hold more entries, if there is a next one.
            if (!read && !(reader.VolumeEndMissing() && reader.NextVolumePresent())) break;
            const uint8_t type = read ? reader.lastBlockType : (uint8_t)BlockEnd;
            if (type == BlockService) {
                const char* block = reader.serviceHeader.oemName;
                const bool security = StrCompare(block, kSecurityBlockName) == 0;
                const bool streams = StrCompare(block, kStreamBlockName) == 0;
                if (lastSelected && (security || streams)) {
                    if (json) {
                        entries.back()[security ? "security_data" : "streams"] = true;
                    } else if (pending.active) {
                        pending.flags[security ? 5 : 6] = security ? 'A' : 'T';
                    }
                }
                reader.SeekToNextBlock();
                continue;
            }
            flush();
            lastSelected = false;
            if (type == BlockFile) {
                const FileHeader& h = reader.fileHeader;
                // The names selection sees, as extraction gives them: the
                // wide one where there is one, else the code-page name with
                // '_' for characters it has no place for.
                WideChar wideBuffer[kNameCapacity];
                const WideChar* wideName = EntryWideName(h, wideBuffer, kNameCapacity);
                char ansiName[kNameCapacity];
                StrCopyBounded(ansiName, h.oemName, sizeof(ansiName));
                if (wideName == nullptr) ReplaceUnmappableOemChars(ansiName);
                OemToAnsi(ansiName, ansiName);
                const bool selected = selection.Selects(ansiName, wideName);
                // A continued part not preceded by its part before: the
                // entry's beginning is in an earlier volume not read, or
                // was lost. Said once per entry, as extraction says it.
                const bool continued = (h.blockFlags & FileContinued) != 0;
                const bool expected = continued && !splitName.empty() && splitName == h.oemName;
                if (continued && !expected && selected) {
                    ReportError(ansiName, LoadMessage(MSG_BEGINNING_MISSING), ansiName);
                    MergeExitCode(kExitWarning);
                }
                splitName = (h.blockFlags & FileContinues) ? h.oemName : "";
                if (selected) {
                    lastSelected = true;
                    if (json) {
                        if ((h.blockFlags & FileContinued) && partsFollow && entries.back()["name"] == StoredName(h))
                            AddPart(entries.back(), h);
                        else
                            entries.push_back(EntryJson(h));
                        partsFollow = (h.blockFlags & FileContinues) != 0;
                    } else {
                        char line[256];
                        std::snprintf(line, sizeof(line),
                                      "%10" PRId64 " %10" PRId64 " %5s %19s %08" PRIx32 " %08" PRIx32
                                      " 0x%02x %3u ",
                                      h.fullUnpackedSize, h.fullPackedSize,
                                      Ratio(h.fullPackedSize, h.fullUnpackedSize).c_str(), Time(h.modified).c_str(),
                                      h.attributes, h.dataCrc, h.method, static_cast<unsigned>(h.unpackVersion));
                        pending.head = line;
                        pending.flags = Flags(h);
                        pending.name = SafeForTerminal(StoredName(h));
                        pending.active = true;
                    }
                    if (!(h.blockFlags & FileContinued)) {
                        files++;
                        totalSize += static_cast<uint64_t>(h.fullUnpackedSize);
                    }
                    totalPacked += static_cast<uint64_t>(h.fullPackedSize);
                }
                if (h.blockFlags & FileContinues) {
                    // Its data goes on in the next volume: switch there now.
                    if (!nextVolume()) break;
                    continue;
                }
            } else if (type == BlockEnd) {
                if (read && !(reader.endHeader.blockFlags & EndNextVolume)) break;
                if (!nextVolume()) break;
                continue;
            }
            reader.SeekToNextBlock();
        }
        flush();
        if (!json) {
            ui.Info(kRule);
            char total[160];
            std::snprintf(total, sizeof(total), "%10" PRIu64 " %10" PRIu64 " %5s %" PRIu64 " file(s)", totalSize,
                          totalPacked,
                          Ratio(static_cast<int64_t>(totalPacked), static_cast<int64_t>(totalSize)).c_str(), files);
            ui.Info(total);
        }
        for (const std::string& name : selection.Unused()) {
            ui.Error("vok: " + SafeForTerminal(name) + ": no entry selected");
            MergeExitCode(kExitWarning);
        }
        code = Errors().exitCode;
    } catch (const FatalExitSignal& s) {
        flush();
        code = s.code;
    }
    SecureZero(password, sizeof(password));
    if (ui.PasswordMissing() && (code == kExitSuccess || code == kExitWarning || code == kExitUserBreak))
        code = kExitFatal;
    // The document is written whenever the archive could be opened, also
    // when reading stopped early; the exit code tells whether it is whole.
    if (json && opened) {
        Json document;
        document["archive"] = archive;
        document["entries"] = entries;
        const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return code;
}
