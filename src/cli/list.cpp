// vok list: one line per entry, the archive comment, totals; follows a
// volume set into its further volumes.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/reader.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "crypto/secure_zero.h"
#include "platform/charset.h"

namespace {

std::string EntryName(const FileHeader& h) {
    std::string name;
    if (h.unicodeName[0] != 0) {
        char utf8[4 * kNameCapacity];
        WideToUtf8(h.unicodeName, utf8, sizeof(utf8));
        name = utf8;
    } else {
        char ansi[kNameCapacity];
        OemToAnsi(h.oemName, ansi);
        name = AnsiToTerminal(ansi);
    }
    for (char& c : name)
        if (c == '\\') c = '/';
    return SafeForTerminal(name);
}

std::string Flags(const FileHeader& h) {
    std::string f = "-----";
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

const char kHeading[] =
    "      Size     Packed Ratio Modified            Attr     CRC-32   Meth Ver Flags Name";
const char kRule[] =
    "---------- ---------- ----- ------------------- -------- -------- ---- --- ----- ----";

}  // namespace

int RunList(const Options& options) {
    PasswordSource passwords(options);
    TerminalUi ui(options, RunKind::List, passwords);
    InstallErrorOutput(&ui);
    ResetErrorState();

    char password[kPasswordCapacity] = {};
    int code = 0;
    try {
        ArchiveReader reader(password);
        if (!reader.OpenArchive(options.archive.c_str(), nullptr)) {
            MergeExitCode(access(options.archive.c_str(), R_OK) == 0 ? kExitFatal : kExitOpen);
            throw FatalExitSignal{Errors().exitCode};
        }
        ui.Info("Archive: " + AnsiToTerminal(options.archive.c_str()));
        if (reader.IsOpen() && reader.commentPresent) {
            DynArray text;
            DynArray wide(sizeof(WideChar));
            if (reader.ReadComment(text, &wide) && wide.Count() > 0) {
                wide.Push(0);
                std::string utf8(4 * wide.Count() + 1, '\0');
                WideToUtf8(wide.Units(), &utf8[0], utf8.size());
                utf8.resize(std::strlen(utf8.c_str()));
                ui.Info("Comment:");
                // The comment keeps its line breaks and tabs; other control
                // characters are made harmless.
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
        ui.Info(kHeading);
        ui.Info(kRule);

        uint64_t files = 0, totalSize = 0, totalPacked = 0;
        while (reader.IsOpen()) {
            if (reader.ReadHeader() == 0) break;
            const uint8_t type = reader.lastBlockType;
            if (type == BlockFile) {
                const FileHeader& h = reader.fileHeader;
                char line[256];
                std::snprintf(line, sizeof(line), "%10" PRId64 " %10" PRId64 " %5s %19s %08" PRIx32 " %08" PRIx32
                              " 0x%02x %3u %5s ",
                              h.fullUnpackedSize, h.fullPackedSize, Ratio(h.fullPackedSize, h.fullUnpackedSize).c_str(),
                              Time(h.modified).c_str(), h.attributes, h.dataCrc, h.method,
                              static_cast<unsigned>(h.unpackVersion), Flags(h).c_str());
                ui.Info(line + EntryName(h));
                if (!(h.blockFlags & FileContinued)) {
                    files++;
                    totalSize += static_cast<uint64_t>(h.fullUnpackedSize);
                }
                totalPacked += static_cast<uint64_t>(h.fullPackedSize);
            } else if (type == BlockEnd) {
                if (!(reader.endHeader.blockFlags & EndNextVolume)) break;
                if (!reader.OpenNextVolume(nullptr, 'X')) {
                    MergeExitCode(kExitWarning);
                    break;
                }
                ui.Info("Volume: " + AnsiToTerminal(reader.NarrowName()));
                // The switch has read the first block of the new volume and
                // adjusted its attributes for extraction; read it again as
                // stored.
                if (reader.IsOpen() && reader.lastBlockType != BlockMain) reader.SeekTo(reader.curBlockPos);
                continue;
            }
            reader.SeekToNextBlock();
        }
        ui.Info(kRule);
        char total[160];
        std::snprintf(total, sizeof(total), "%10" PRIu64 " %10" PRIu64 " %5s %" PRIu64 " file(s)", totalSize,
                      totalPacked, Ratio(static_cast<int64_t>(totalPacked), static_cast<int64_t>(totalSize)).c_str(),
                      files);
        ui.Info(total);
        code = Errors().exitCode;
    } catch (const FatalExitSignal& s) {
        code = s.code;
    }
    SecureZero(password, sizeof(password));
    if (ui.PasswordMissing() && (code == kExitSuccess || code == kExitWarning || code == kExitUserBreak))
        code = kExitFatal;
    return code;
}
