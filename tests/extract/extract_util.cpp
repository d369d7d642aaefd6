/*
 * Builds the pieces the extraction tests share. ExtractUi records what the driver announces and
 * answers its replace and password questions from fields the test fills in. Extract turns its
 * arguments into ExtractionSettings and runs RunExtraction; it turns a fatal exit into a result
 * and keeps the logged error lines. The builders make input archives in two ways: through
 * ArchiveWriter, or by joining raw blocks.
 */
#include "extract_util.h"

#include <cstring>
#include <filesystem>

#include "archive/writer.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "extract/extractor.h"
#include "support/support.h"

bool ExtractUi::OnFileStart(const char* name, bool skipping) {
    started.push_back(std::string(skipping ? "Skipping " : "Extracting ") + name);
    return true;
}

void ExtractUi::OnArchiveLine(const char* text) { archiveLines.push_back(text); }

ReplaceAnswer ExtractUi::AskReplace(char* name, uint32_t, uint64_t) {
    replaceAsked.push_back(name);
    // Once the scripted answers run out, every further replace question is declined.
    if (replaceAnswers.empty()) return kReplaceNo;
    Replace r = replaceAnswers.front();
    replaceAnswers.pop_front();
    if (r.answer == kReplaceRename) {
        // The name buffer holds kReplaceNameSize bytes, so the copy stops one byte short and the
        // last byte is set to 0. A long new name is cut short rather than left unterminated.
        strncpy(name, r.newName.c_str(), kReplaceNameSize - 1);
        name[kReplaceNameSize - 1] = 0;
    }
    return r.answer;
}

bool ExtractUi::AskPassword(const char*, char* out) {
    passwordAsks++;
    strncpy(out, password.c_str(), kPasswordSize - 1);
    out[kPasswordSize - 1] = 0;
    // An empty scripted password declines the question, even though out still receives the empty
    // string.
    return !password.empty();
}

bool ExtractUi::AskNextVolume(char*) {
    volumeAsks++;
    // This always declines, so a run that needs another volume stops there. Tests check volumeAsks
    // to confirm that no volume was needed.
    return false;
}

RunResult Extract(const std::vector<std::string>& archives, const std::string& destination,
                  ExtractUi& ui, const char* presetPassword,
                  const std::vector<std::string>& masks, bool testOnly) {
    RunResult result;
    // A fatal exit during the run surfaces as the FatalExitSignal caught below, so the test keeps
    // running and can see its code.
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ExtractionSettings settings;
    // The front end makes the destination folder before it extracts.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(destination), ec);
    std::string dest = destination;
    // For example, "tmp/out" becomes "tmp/out/" and "a\" stays as it is; an empty destination
    // stays empty.
    if (!dest.empty() && dest.back() != '/' && dest.back() != '\\') dest += '/';
    strncpy(settings.destination, dest.c_str(), sizeof(settings.destination) - 1);
    for (const std::string& m : masks) settings.includeMasks.Add(m.c_str());
    for (const std::string& a : archives) settings.archives.Add(a.c_str());
    if (presetPassword) strncpy(settings.password, presetPassword, sizeof(settings.password) - 1);
    settings.testOnly = testOnly;
    try {
        result.exitCode = RunExtraction(settings, &ui);
    } catch (const FatalExitSignal& s) {
        result.fatal = true;
        result.exitCode = s.code;
    }
    // The lines are read after the catch, so errors logged before a fatal exit are kept as well.
    result.errors = log.Lines();
    result.ntfsDataNotApplied = settings.ntfsDataNotApplied;
    return result;
}

bool WriteArchive(const std::string& path, const std::vector<StoredEntry>& entries,
                  const char* password, int64_t volumeSize) {
    ArchiveWriter writer;
    WriterOptions options;
    options.password = password;
    options.volumeSize = volumeSize;
    if (!writer.Create(path.c_str(), options)) return false;
    for (const StoredEntry& s : entries) {
        WriterEntry e;
        e.name = s.name.c_str();
        e.isFolder = s.folder;
        e.data = reinterpret_cast<const uint8_t*>(s.data.data());
        e.size = s.data.size();
        e.attributes = s.attributes;
        // Every entry gets the same timestamp, so the archives written do not depend on the clock.
        e.modified = TimeValue{2021, 5, 17, 10, 20, 30, 0, 0, 0};
        if (!writer.Add(e)) return false;
    }
    return writer.Finish();
}

Bytes StoredBlock(const std::string& name, const std::string& data, uint16_t extraFlags,
                  uint8_t version, uint8_t method) {
    FileBlockSpec s = StoredSpec(name, data);
    // BlockHasData is always set; extraFlags can only add flags, never clear it.
    s.flags = (uint16_t)(BlockHasData | extraFlags);
    s.version = version;
    s.method = method;
    return FileBlock(s);
}

Bytes RawArchive(const std::vector<Bytes>& blocks, uint16_t mainFlags) {
    Bytes b = Marker();
    AppendBytes(b, MainBlock(mainFlags));
    for (const Bytes& x : blocks) AppendBytes(b, x);
    AppendBytes(b, EndBlock());
    return b;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    // For example, {"a","b"} gives "a|b", and an empty list gives "".
    for (size_t i = 0; i < lines.size(); i++) s += (i ? "|" : "") + lines[i];
    return s;
}

std::string Slash(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}
