// The shared fixture archives: every valid one extracts with the manifest's
// sizes and CRCs, damaged ones end with the failure messages and exit codes,
// and solid archives keep decoding across entries that are not written.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>

#include "common/crc32.h"
#include "extract_util.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

const Json& Manifest() {
    static Json manifest = ParseJson(ReadWholeText(FixturePath("MANIFEST.json")));
    return manifest;
}

struct Expected {
    bool folder = false;
    bool unixLink = false;  // made on Unix as a symbolic link: its data is the target
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The entries an archive (or a volume set, from its first volume) must give,
// by name with '/' separators. A split file is judged by its last part.
std::map<std::string, Expected> ExpectedEntries(const Json& archive) {
    std::map<std::string, Expected> result;
    std::vector<const Json*> parts;
    const std::string set = archive["volume_set"].text;
    for (const Json& a : Manifest()["archives"].items)
        if (&a == &archive || (!set.empty() && a["volume_set"].text == set)) parts.push_back(&a);
    for (const Json* part : parts) {
        for (const Json& e : (*part)["entries"].items) {
            if (e["block"].text != "file") continue;
            bool continues = false;
            for (const Json& f : e["flags"].items)
                if (f.text == "continues") continues = true;
            if (continues) continue;
            Expected x;
            x.folder = e["folder"].boolean;
            x.unixLink = e["host"].text.rfind("3 ", 0) == 0 &&
                         (std::stoul(e["attributes"].text, nullptr, 16) & 0xF000) == 0xA000;
            x.size = (uint64_t)e["size"].number;
            x.crc = (uint32_t)std::stoul(e["crc32"].text, nullptr, 16);
            result[Slash(e["name"].text)] = x;
        }
    }
    return result;
}

bool IsFirstOfItsSet(const Json& a) {
    const std::string set = a["volume_set"].text;
    return set.empty() || a["file"].text == set + ".part1.vok";
}

}  // namespace

TEST(Fixtures, EveryValidArchiveExtractsWithMatchingCrcs) {
    VOK_REQUIRE_FIXTURES();
    int archives = 0;
    for (const Json& a : Manifest()["archives"].items) {
        if (a["kind"].text != "valid" || !IsFirstOfItsSet(a)) continue;
        const std::string file = a["file"].text;
        SCOPED_TRACE(file);
        archives++;
        // The password is asked once per run: with one password per entry
        // (a "passwords" table) the first encrypted entry's is given, and
        // entries locked with another one fail their CRC check.
        std::string password = a["password"].text;
        std::vector<std::string> wrongPassword;
        if (a.Has("passwords")) {
            for (const Json& e : a["entries"].items) {
                const Json& p = a["passwords"][e["name"].text];
                if (p.kind != Json::String) continue;
                if (password.empty()) password = p.text;
                if (p.text != password) wrongPassword.push_back(e["name"].text);
            }
        }
        ScratchDir dir;
        ExtractUi ui;
        ui.password = password;
        RunResult r = Extract({FixturePath(file)}, dir.Join("out"), ui);
        EXPECT_FALSE(r.fatal);
        std::string failures;
        for (const std::string& n : wrongPassword)
            failures += (failures.empty() ? "" : "|") +
                        ("CRC failed in the encrypted file " + n + " (wrong password ?)");
        EXPECT_EQ(Lines(r.errors), failures);
        EXPECT_EQ(r.exitCode, wrongPassword.empty() ? 0 : 3);
        EXPECT_LE(ui.passwordAsks, 1);
        EXPECT_EQ(ui.volumeAsks, 0);

        const std::map<std::string, Expected> expected = ExpectedEntries(a);
        if (a["entries"].kind != Json::Array) {
            // Encrypted headers hide the listing: a clean run means every
            // entry passed its own CRC check; there must be some.
            EXPECT_TRUE(a["headers_encrypted"].boolean);
            EXPECT_EQ(ui.passwordAsks, 1);
            size_t files = 0;
            for (auto& e : fs::recursive_directory_iterator(dir.Join("out")))
                files += e.is_regular_file() ? 1 : 0;
            EXPECT_GE(files, 1u);
            continue;
        }
        ASSERT_FALSE(expected.empty());
        for (const auto& [name, x] : expected) {
            SCOPED_TRACE(name);
            const fs::path path = fs::u8path(dir.Join("out")) / fs::u8path(name);
            if (std::find(wrongPassword.begin(), wrongPassword.end(), name) != wrongPassword.end()) {
                EXPECT_FALSE(fs::exists(path));
                continue;
            }
            if (x.folder) {
                EXPECT_TRUE(fs::is_directory(path));
                continue;
            }
#ifndef _WIN32
            // On POSIX a Unix link whose target stays inside is a link again.
            if (x.unixLink) {
                ASSERT_TRUE(fs::is_symlink(path));
                const std::string target = fs::read_symlink(path).u8string();
                EXPECT_EQ(target.size(), x.size);
                EXPECT_EQ(Crc32(target.data(), target.size()), x.crc);
                continue;
            }
#endif
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            const std::string text = ReadWholeText(path.u8string());
            std::vector<uint8_t> data(text.begin(), text.end());
            EXPECT_EQ(data.size(), x.size);
            EXPECT_EQ(Crc32(data.data(), data.size()), x.crc);
        }
        // Nothing beyond the entries: every file on disk is one of them.
        for (auto& e : fs::recursive_directory_iterator(fs::u8path(dir.Join("out")))) {
            std::string rel = fs::relative(e.path(), fs::u8path(dir.Join("out"))).generic_u8string();
            EXPECT_EQ(expected.count(rel), 1u) << rel;
            EXPECT_EQ(std::count(wrongPassword.begin(), wrongPassword.end(), rel), 0) << rel;
        }
    }
    EXPECT_GE(archives, 20);
}

// In a solid archive an entry that is not selected is announced as skipped
// and decoded without being written; the entries after it still decode.
TEST(Fixtures, SolidSkipKeepsTheStreamInStep) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* password;
        const char* wanted;
        const char* announced;
    };
    const Case cases[] = {
        {"solid-ppmd.vok", "", "testfile.jpg", "Skipping testfile.png|Extracting testfile.jpg"},
        {"solid-enc.vok", "password", "c.txt",
         "Skipping a.txt|Skipping b.txt|Extracting c.txt|Skipping d.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json* archive = nullptr;
        for (const Json& a : Manifest()["archives"].items)
            if (a["file"].text == c.file) archive = &a;
        ASSERT_NE(archive, nullptr);
        const Expected x = ExpectedEntries(*archive).at(c.wanted);

        ScratchDir dir;
        ExtractUi ui;
        ui.password = c.password;
        RunResult r = Extract({FixturePath(c.file)}, dir.Join("out"), ui, nullptr, {c.wanted});
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(Lines(ui.started), c.announced);
        std::vector<uint8_t> data = ReadWholeFile(dir.Join(std::string("out/") + c.wanted));
        EXPECT_EQ(data.size(), x.size);
        EXPECT_EQ(Crc32(data.data(), data.size()), x.crc);
        size_t files = 0;
        for (auto& e : fs::directory_iterator(dir.Join("out"))) {
            (void)e;
            files++;
        }
        EXPECT_EQ(files, 1u);
    }
}

// A volume set whose first entry is not selected: the continuation of a
// split entry is not extracted either, and the rest of the set is.
TEST(Fixtures, SplitEntryNotSelected) {
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;
    ExtractUi ui;
    RunResult r = Extract({FixturePath("vol-lz.part1.vok")}, dir.Join("out"), ui, nullptr,
                          {"file1-10kb", "file3-10kb"});
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_EQ(Lines(ui.started), "Extracting file1-10kb|Extracting file3-10kb");
    EXPECT_FALSE(FileExists(dir.Join("out/file2-10kb")));
    EXPECT_EQ(fs::file_size(dir.Join("out/file3-10kb")), 10240u);
}

// Damaged archives: the run ends with the failure messages and exit codes,
// without a crash, and leaves no damaged output behind.
TEST(Fixtures, DamagedArchives) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* errors;  // error lines, "|"-separated
        int32_t exitCode;
        const char* survivor;  // a file that must be there ("" none)
    };
    const Case cases[] = {
        // The data ends before a filtered block is complete, and a filter's
        // static data is unusable: the entries' CRCs were taken over what
        // the decoder writes without those filters, so both extract.
        {"damaged-filter.vok", "", 0, "f2500.bin"},
        {"damaged-lz-static.vok", "", 0, "poc_b76.txt"},
        // The entry is intact; the missing end block just ends the archive.
        {"damaged-no-end.vok", "", 0, "test.txt"},
        // The data runs past the end of the file.
        {"damaged-truncated.vok", "CRC failed in test|Unexpected end of archive", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        ExtractUi ui;
        RunResult r = Extract({FixturePath(c.file)}, dir.Join("out"), ui);
        EXPECT_FALSE(r.fatal);
        EXPECT_EQ(Lines(r.errors), c.errors);
        EXPECT_EQ(r.exitCode, c.exitCode);
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.Join("out"))) {
            (void)e;
            files++;
        }
        EXPECT_EQ(files, c.survivor[0] ? 1u : 0u);
        if (c.survivor[0]) {
            const Json* archive = nullptr;
            for (const Json& a : Manifest()["archives"].items)
                if (a["file"].text == c.file) archive = &a;
            ASSERT_NE(archive, nullptr);
            const Expected x = ExpectedEntries(*archive).at(c.survivor);
            std::vector<uint8_t> data = ReadWholeFile(dir.Join(std::string("out/") + c.survivor));
            EXPECT_EQ(data.size(), x.size);
            EXPECT_EQ(Crc32(data.data(), data.size()), x.crc);
        }
    }
}

// Archives made of fuzzing cases (no usable main block, huge sizes, garbage
// data, flags of encryption without a password): the run ends with the
// warning verdict, never crashes or hangs, and writes no file.
TEST(Fixtures, FuzzCasesEndWithAVerdict) {
    VOK_REQUIRE_FIXTURES();
    for (const char* file : {"fuzz-end-huge.vok", "fuzz-file-huge.vok", "fuzz-overflow.vok",
                             "fuzz-ppmd-1.vok", "fuzz-service-huge.vok"}) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        ExtractUi ui;
        RunResult r = Extract({FixturePath(file)}, dir.Join("out"), ui);
        EXPECT_FALSE(r.fatal);
        EXPECT_EQ(r.exitCode, 1) << Lines(r.errors);
        EXPECT_FALSE(r.errors.empty());
        size_t entries = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.Join("out"))) {
            (void)e;
            entries++;
        }
        EXPECT_EQ(entries, 0u);
    }
}
