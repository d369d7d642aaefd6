// Helpers for the archive tests: byte-built blocks with correct checksums,
// a capture of error lines, and a tiny JSON reader for the fixture manifest.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/block.h"
#include "common/crc32.h"
#include "common/error.h"
#include "common/ui_callbacks.h"

using Bytes = std::vector<uint8_t>;

inline void Append16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
    Append16(b, v & 0xFFFF);
    Append16(b, v >> 16);
}
inline void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline Bytes Marker() { return Bytes(kArchiveMarker, kArchiveMarker + kMarkerSize); }

// A block: base header + body, with headerSize = 7 + body size (unless
// given) and the checksum over the first checksumEnd bytes (0: all).
inline Bytes MakeBlock(uint8_t type, uint16_t flags, const Bytes& body, int headerSize = -1,
                       size_t checksumEnd = 0) {
    Bytes b;
    Append16(b, 0);
    b.push_back(type);
    Append16(b, flags);
    Append16(b, headerSize < 0 ? (uint32_t)(7 + body.size()) : (uint32_t)headerSize);
    AppendBytes(b, body);
    size_t end = checksumEnd ? checksumEnd : b.size();
    uint16_t crc = HeaderChecksum(b.data(), end);
    b[0] = (uint8_t)crc;
    b[1] = (uint8_t)(crc >> 8);
    return b;
}

inline Bytes MainBlock(uint16_t flags = 0) { return MakeBlock(BlockMain, flags, Bytes(6, 0)); }
inline Bytes EndBlock(uint16_t flags = BlockSkipIfUnknown) { return MakeBlock(BlockEnd, flags, {}); }

struct FileBlockSpec {
    uint8_t type = BlockFile;
    uint16_t flags = BlockHasData;
    Bytes name;
    Bytes data;                 // packed bytes that follow the header
    int64_t packedSize = -1;    // -1: data.size()
    uint32_t unpackedSize = 0;
    uint8_t host = 2;
    uint32_t crc = 0;
    uint32_t dosTime = 0x3C2A6B5E;
    uint8_t version = 29;
    uint8_t method = MethodStore;
    uint32_t attributes = 0x20;
    uint32_t packedHigh = 0, unpackedHigh = 0;
    Bytes tail;                 // service data, salt, extended times...
};

inline Bytes FileBlock(const FileBlockSpec& s) {
    Bytes body;
    uint32_t packed = s.packedSize < 0 ? (uint32_t)s.data.size() : (uint32_t)s.packedSize;
    Append32(body, packed);
    Append32(body, s.unpackedSize);
    body.push_back(s.host);
    Append32(body, s.crc);
    Append32(body, s.dosTime);
    body.push_back(s.version);
    body.push_back(s.method);
    Append16(body, (uint32_t)s.name.size());
    Append32(body, s.attributes);
    if (s.flags & FileLargeSizes) {
        Append32(body, s.packedHigh);
        Append32(body, s.unpackedHigh);
    }
    AppendBytes(body, s.name);
    AppendBytes(body, s.tail);
    Bytes b = MakeBlock(s.type, s.flags, body);
    AppendBytes(b, s.data);
    return b;
}

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stored entry's block fields: its name and data, with the data's size and
// CRC-32; the caller sets what else the block needs.
inline FileBlockSpec StoredSpec(const std::string& name, const std::string& data) {
    FileBlockSpec s;
    s.name = Str(name);
    s.data = Str(data);
    s.unpackedSize = (uint32_t)data.size();
    s.crc = Crc32(data.data(), data.size());
    return s;
}

// Collects the error lines written while it lives; resets the error state
// at the start.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& Lines() const;
    std::string Joined() const;
    int32_t ExitCode() const { return Errors().exitCode; }

private:
    ErrorLineSink previous;
};

// A scripted front end: answers for the password and next-volume prompts,
// and the lines it was given.
class ScriptedUi : public UiCallbacks {
public:
    ScriptedUi();
    ~ScriptedUi() override;
    bool AskPassword(const char* name, char* password) override;
    bool AskNextVolume(char* name) override;
    void OnArchiveLine(const char* text) override;

    std::string password;               // "" answers no
    std::vector<std::string> volumeAnswers;  // names to give, in turn; then Cancel
    int passwordAsks = 0;
    std::vector<std::string> volumesAsked;
    std::vector<std::string> archiveLines;

private:
    UiCallbacks* previous;
};

// --- minimal JSON -----------------------------------------------------------
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // strings as UTF-8
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> fields;

    const Json& operator[](const std::string& key) const;
    bool Has(const std::string& key) const;
};
Json ParseJson(const std::string& text);

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

// --- reading archives back the way the extraction driver does ---------------

struct ExtractedEntry {
    std::string name;      // oemName as stored
    Bytes data;            // unpacked bytes
    uint32_t headerCrc32;  // dataCrc of the header that ended the entry
    bool crcOk;            // complement of the pipe's unpacked CRC matched it
    bool encrypted;
};

struct ExtractResult {
    bool opened = false;
    bool switchFailed = false;
    bool fatal = false;   // the run ended through the fatal exit
    int32_t fatalCode = 0;
    std::vector<ExtractedEntry> entries;
};

// Walks the archive from its first volume (opened as the extraction driver
// opens it: a damaged main block is accepted): each file entry's packed data
// goes through a DataPipe (stored copy or the LZ decoder) into memory and is
// checked against its CRC; a split entry follows its data into the next
// volumes (one whose continuation is missing fails its check), and an end
// block with the next-volume flag, or a volume that stops before its end
// block, moves on as well. The
// password (may be empty) is the entries' password and, when the headers are
// encrypted, is what the reader finds already known (empty: it asks the UI).
ExtractResult ExtractToMemory(const std::string& path, const std::string& password = "");

// Reads the archive's comment through a fresh reader. Returns false when
// the archive does not open; comment gets the narrow text ("" for none).
bool ReadArchiveComment(const std::string& path, std::string& comment, bool* got,
                        std::u16string* wide = nullptr);

// Rewrites the header checksum of the block that starts at offset in an
// unencrypted archive image (after a test patched its fields).
void FixBlockChecksum(Bytes& image, size_t offset);
// Offset of the n-th (0-based) block of a given type in an unencrypted archive
// image whose marker is at markerOffset; SIZE_MAX when there is none.
size_t FindBlockOffset(const Bytes& image, uint8_t type, int n = 0, size_t markerOffset = 0);
