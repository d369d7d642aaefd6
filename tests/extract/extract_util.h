// Helpers of the extraction tests: a scripted front end, archives made by
// our writer or from raw blocks, and one-call extraction into a folder.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "common/ui_callbacks.h"

// Records what the driver announces and answers its questions from scripts.
class ExtractUi : public UiCallbacks {
public:
    struct Replace {
        ReplaceAnswer answer;
        std::string newName;  // for kReplaceRename
    };

    bool OnFileStart(const char* name, bool skipping) override;
    void OnArchiveLine(const char* text) override;
    ReplaceAnswer AskReplace(char* name, uint32_t dosTime, uint64_t size) override;
    bool AskPassword(const char* name, char* password) override;
    bool AskNextVolume(char* name) override;

    std::vector<std::string> started;  // "Extracting x" / "Skipping x"
    std::vector<std::string> archiveLines;
    std::deque<Replace> replaceAnswers;  // empty: kReplaceNo
    std::vector<std::string> replaceAsked;
    std::string password;  // "" declines
    int passwordAsks = 0;
    int volumeAsks = 0;
};

// Outcome of one run.
struct RunResult {
    int32_t exitCode = 0;
    bool fatal = false;                 // the run ended through FatalExit
    std::vector<std::string> errors;    // error lines ("<no text>" for none)
    uint32_t ntfsDataNotApplied = 0;    // entries whose security data or streams had no place
};

// Extracts the archives into destination (a folder path; a separator is
// added) with the masks (default "*"), answering through ui; testOnly
// decodes and checks without writing.
RunResult Extract(const std::vector<std::string>& archives, const std::string& destination,
                  ExtractUi& ui, const char* presetPassword = nullptr,
                  const std::vector<std::string>& masks = {"*"}, bool testOnly = false);

// One stored entry for the writer.
struct StoredEntry {
    std::string name;     // UTF-8, '/' separators
    std::string data;
    bool folder = false;
    uint32_t attributes = 0;
};
// Writes an archive of stored entries with our writer; false on failure.
bool WriteArchive(const std::string& path, const std::vector<StoredEntry>& entries,
                  const char* password = nullptr, int64_t volumeSize = 0);

// A file block of stored data with the right CRC.
Bytes StoredBlock(const std::string& name, const std::string& data, uint16_t extraFlags = 0,
                  uint8_t version = 29, uint8_t method = MethodStore);
// Marker + main block (flags) + blocks + end block.
Bytes RawArchive(const std::vector<Bytes>& blocks, uint16_t mainFlags = 0);

// Error lines joined by "|", for comparisons and assertion messages.
std::string Lines(const std::vector<std::string>& lines);
std::string Slash(const std::string& path);  // '\' → '/'
