// Every fixture archive is walked block by block and each file and service
// block is compared with the manifest: names (all three encodings), sizes,
// CRCs, method, version, host, attributes, folder flag, times with their
// 100 ns remainders, and whether the header checksum holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "archive/reader.h"
#include "archive_test_util.h"
#include "common/fatal_signal.h"
#include "support/support.h"

namespace {

// One record per file or service block, copied out of the reader's header at the moment the block
// was read, since the next ReadHeader call refills that header; headerOk is true when reading the
// block added no log line.
struct SeenEntry {
    bool service;
    std::string oemName;
    std::u16string unicodeName;
    bool unicodeFlag;
    int64_t size, packed;
    uint32_t crc, attributes, dosTime;
    int method, version, host;
    bool folder;
    bool headerOk;
    TimeValue modified, created, accessed;
};

// Turns each pair of hex digits into one byte, e.g. "41002f" gives {0x41, 0x00, 0x2F}; a lone
// trailing digit is dropped because a pair needs i + 1 < size.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

// The manifest writes CRCs, methods and attributes as hex text, e.g. "1d" gives 29; text with no
// hex digits gives 0.
uint32_t ParseHex(const std::string& s) { return (uint32_t)strtoul(s.c_str(), nullptr, 16); }

// "2011-08-18 12:11:24+1s.0778579" → the time the reader must produce.
TimeValue ParseTime(const std::string& s) {
    TimeValue t{};
    // Fields that sscanf cannot read keep the zeros from the value-initialised TimeValue.
    sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
    // 19 is the length of "YYYY-MM-DD HH:MM:SS", so any suffix starts there; a string shorter than
    // 19 characters makes compare throw std::out_of_range.
    size_t rest = 19;
    if (s.compare(rest, 3, "+1s") == 0) {
        // The second is raised without carrying into the minute, so a "+1s" on second 59 yields 60
        // here.
        t.second += 1;
        rest += 3;
    }
    // The digits after the dot are the 100 ns remainder: ".0778579" gives atoi("0778579") =
    // 778579.
    if (rest < s.size() && s[rest] == '.') t.remainder = atoi(s.c_str() + rest + 1);
    return t;
}

// The remainder is padded to seven digits, so a time's seven fields compare as one string and any
// mismatch prints readably.
std::string Show(const TimeValue& t) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%07d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.remainder);
    return buf;
}

// Walks the blocks the way the extraction does, with tolerant detection. *errorLines gets the
// count of every log line, detection included; when detection fails the early return leaves it at
// the caller's value.
std::vector<SeenEntry> Walk(const std::string& path, size_t* errorLines) {
    std::vector<SeenEntry> seen;
    LogCapture log;
    // Fatal exits become FatalExitSignal exceptions, so the catch below turns them into test
    // failures rather than ending the process.
    ScopedThrowingFatalExit throwing;
    ArchiveReader reader;
    EXPECT_TRUE(reader.OpenExisting(path.c_str(), nullptr)) << path;
    try {
    if (!reader.DetectArchive(true)) return seen;
    // The guard caps the walk at 10000 blocks in case the block chain never ends; the walk also
    // stops once the reader has closed the archive.
    for (int guard = 0; guard < 10000 && reader.IsOpen(); guard++) {
        size_t before = log.Lines().size();
        if (reader.ReadHeader() == 0) break;
        // A failing header checksum is only logged and the block is still returned, so a new log
        // line is the one sign of a broken header.
        bool headerOk = log.Lines().size() == before;
        uint8_t type = reader.lastBlockType;
        if (type == BlockFile || type == BlockService) {
            const FileHeader& h = type == BlockFile ? reader.fileHeader : reader.serviceHeader;
            SeenEntry e;
            e.service = type == BlockService;
            e.oemName = h.oemName;
            e.unicodeName = h.unicodeName;
            e.unicodeFlag = (h.blockFlags & FileUnicodeName) != 0;
            e.size = h.fullUnpackedSize;
            e.packed = h.fullPackedSize;
            e.crc = h.dataCrc;
            e.attributes = h.attributes;
            e.dosTime = h.dosTime;
            e.method = h.method;
            e.version = h.unpackVersion;
            e.host = h.hostSystem;
            e.folder = h.IsFolder();
            e.headerOk = headerOk;
            e.modified = h.modified;
            e.created = h.created;
            e.accessed = h.accessed;
            seen.push_back(e);
        }
        // Without this break the walk would seek past the end block into whatever follows it.
        if (type == BlockEnd) break;
        reader.SeekToNextBlock();
    }
    } catch (const FatalExitSignal& s) {
        ADD_FAILURE() << "fatal exit " << s.code << " in " << path << "\n" << log.Joined();
    }
    *errorLines = log.Lines().size();
    return seen;
}

}  // namespace

TEST(ManifestListing, EveryEntryMatchesTheManifest) {
    VOK_REQUIRE_FIXTURES();
    Json manifest = ParseJson(ReadWholeText(FixturePath("MANIFEST.json")));
    ASSERT_EQ(manifest.kind, Json::Object);
    const Json& archives = manifest["archives"];
    // Requiring more than 20 archives keeps an empty or cut-short manifest from passing with
    // nothing checked.
    ASSERT_GT(archives.items.size(), 20u);
    int checkedEntries = 0;

    for (const Json& a : archives.items) {
        const std::string file = a["file"].text;
        SCOPED_TRACE(file);
        if (a["headers_encrypted"].boolean) continue;  // needs a password: own test
        // Without a main block the first block is taken for one during
        // detection (see the damaged-fixture tests).
        if (a["main_flags"].kind == Json::Null) continue;
        size_t errorLines = 0;
        std::vector<SeenEntry> seen = Walk(FixturePath(file), &errorLines);
        const Json& entries = a["entries"];
        // Entries are paired by index, so the counts must match before any field is compared.
        ASSERT_EQ(seen.size(), entries.items.size());
        for (size_t i = 0; i < seen.size(); i++) {
            const Json& m = entries.items[i];
            const SeenEntry& e = seen[i];
            SCOPED_TRACE(m["name"].text);
            EXPECT_EQ(e.service, m["block"].text == "service");

            // Names: the narrow part is the stored bytes up to the first
            // zero (slashes turned into backslashes in file names); a
            // Unicode name must equal the manifest's name.
            Bytes stored = FromHex(m["name_bytes_hex"].text);
            std::string narrow;
            for (uint8_t b : stored) {
                if (b == 0) break;
                narrow += (char)((b == '/' && !e.service) ? '\\' : b);
            }
            // A Unicode-flagged name with no zero byte is stored as UTF-8 alone, so the narrow
            // name is not checked; e.g. stored bytes "a" 00 ... leave "a" as the narrow part.
            bool utf8Form = e.unicodeFlag && narrow.size() == stored.size();
            if (!utf8Form) {
                // The reader keeps at most 1023 narrow characters.
                std::string expected = narrow.substr(0, 1023);
                if (!m["header_crc_ok"].boolean && e.service) expected += "- ???";
                EXPECT_EQ(e.oemName, expected);
            }
            if (e.unicodeFlag) {
                std::u16string expected = Utf8ToUtf16(m["name"].text);
                for (auto& c : expected)
                    if (c == u'/') c = u'\\';
                EXPECT_EQ(Utf16ToUtf8(e.unicodeName), Utf16ToUtf8(expected));
            } else {
                EXPECT_TRUE(e.unicodeName.empty());
            }

            EXPECT_EQ(e.size, (int64_t)m["size"].number);
            EXPECT_EQ(std::to_string(e.packed), m["packed"].text);
            EXPECT_EQ(e.crc, ParseHex(m["crc32"].text));
            EXPECT_EQ(e.method, (int)ParseHex(m["method"].text));
            EXPECT_EQ(e.version, (int)m["unpack_version"].number);
            EXPECT_EQ(e.host, atoi(m["host"].text.c_str()));
            // For hosts 6 and above, reading rewrites the attributes (0x81A4 becomes 0x20 in the
            // reader tests), so the stored value is compared only for lower hosts.
            if (e.host < 6) {
                EXPECT_EQ(e.attributes, ParseHex(m["attributes"].text));
            }
            if (!e.service) {
                EXPECT_EQ(e.folder, m["folder"].boolean);
            }
            EXPECT_EQ(e.headerOk, m["header_crc_ok"].boolean);

            // Times (file blocks only: a service block's record has no effect).
            if (e.service) continue;
            TimeValue dos = ParseTime(m["modified_dos"].text);
            const Json& ext = m["ext_time"];
            // Without an extended mtime, the modification time is the DOS time.
            TimeValue mtime = ext.Has("mtime") ? ParseTime(ext["mtime"].text) : dos;
            EXPECT_EQ(Show(e.modified), Show(mtime));
            if (ext.Has("ctime")) {
                EXPECT_EQ(Show(e.created), Show(ParseTime(ext["ctime"].text)));
            } else {
                // A year of 0 means the reader set no creation time.
                EXPECT_EQ(e.created.year, 0);
            }
            if (ext.Has("atime")) {
                EXPECT_EQ(Show(e.accessed), Show(ParseTime(ext["atime"].text)));
            } else {
                EXPECT_EQ(e.accessed.year, 0);
            }
            checkedEntries++;
        }
        // Archives the manifest marks as valid must have produced no error line.
        if (a["kind"].text == "valid") {
            EXPECT_EQ(errorLines, 0u);
        }
    }
    EXPECT_GT(checkedEntries, 80);
}
