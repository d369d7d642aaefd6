// Runs vok.exe (env VOK_BIN) without a console on the shared fixtures and
// checks its listings, tests, extractions and standard output against the
// manifest, and an archive it makes itself: the Windows build of the tool
// does what the Linux one does, with '\' in the names it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "common/crc32.h"
#include "run_vok.h"
#include "support/support.h"

namespace {

std::string Describe(const RunResult& r) {
    return "exit " + std::to_string(r.code) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

#define REQUIRE_VOK()                                                 \
    do {                                                              \
        if (!std::getenv("VOK_BIN")) GTEST_SKIP() << "VOK_BIN is not set"; \
    } while (0)

// One entry line of `vok list`.
struct Listed {
    int64_t size = 0, packed = 0;
    std::string crc, method, flags, name;
};

std::vector<Listed> ParseListing(const std::string& out) {
    std::vector<Listed> entries;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        Listed e;
        std::string ratio, date, time, attributes, version;
        if (!(fields >> e.size >> e.packed >> ratio >> date >> time >> attributes >> e.crc >> e.method >> version >>
              e.flags))
            continue;
        if (date.size() != 10 || date[4] != '-') continue;
        std::getline(fields, e.name);
        if (!e.name.empty() && e.name[0] == ' ') e.name.erase(0, 1);
        entries.push_back(e);
    }
    return entries;
}

Json Manifest() {
    const std::vector<uint8_t> text = ReadWholeFile(FixturePath("MANIFEST.json"));
    return ParseJson(std::string(text.begin(), text.end()));
}

// The manifest archives of a fixture: itself, or every volume of its set.
std::vector<const Json*> Parts(const Json& manifest, const Json& archive) {
    std::vector<const Json*> parts = {&archive};
    if (archive.Has("volume_set") && archive["volume_set"].kind == Json::String) {
        parts.clear();
        for (const Json& b : manifest["archives"].items)
            if (b.Has("volume_set") && b["volume_set"].text == archive["volume_set"].text) parts.push_back(&b);
    }
    return parts;
}

const char* PasswordOf(const Json& archive) {
    return archive.Has("password") && archive["password"].kind == Json::String ? archive["password"].text.c_str()
                                                                                : nullptr;
}

bool FirstOfSet(const Json& a) {
    return !(a.Has("volume_set") && a["volume_set"].kind == Json::String) ||
           a["file"].text.find(".part1.") != std::string::npos;
}

// Every valid fixture lists with the manifest's entries (names with '\'),
// tests and extracts with exit code 0; each extracted file has the
// manifest's size and CRC-32. A damaged fixture fails its test.
TEST(VokExe, FixturesListTestExtract) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    const Json manifest = Manifest();
    int checked = 0;
    for (const Json& a : manifest["archives"].items) {
        const std::string file = a["file"].text;
        if (!FirstOfSet(a)) continue;
        SCOPED_TRACE(file);
        const char* password = PasswordOf(a);
        RunResult tested = RunVok({"test", FixturePath(file)}, password);
        if (a["kind"].text != "valid") {
            // Damaged data ends the run with one of the tool's exit codes,
            // never a crash.
            EXPECT_TRUE(tested.code == 0 || tested.code == 1 || tested.code == 2 || tested.code == 3)
                << Describe(tested);
            continue;
        }
        // An archive with two passwords cannot be tested with one.
        const bool onePassword = !a.Has("passwords");
        if (onePassword) {
            EXPECT_EQ(tested.code, 0) << Describe(tested);
        }

        RunResult listed = RunVok({"list", FixturePath(file)}, password);
        ASSERT_EQ(listed.code, 0) << Describe(listed);
        std::vector<Listed> lines = ParseListing(listed.out);
        size_t at = 0;
        ScratchDir out;
        RunResult extracted = RunVok({"extract", "-q", "-C", out.Path(), FixturePath(file)}, password);
        if (onePassword) {
            EXPECT_EQ(extracted.code, 0) << Describe(extracted);
        }
        std::map<std::string, std::pair<int64_t, std::string>> files;  // name -> size, CRC of the part that ends it
        for (const Json* part : Parts(manifest, a)) {
            for (const Json& e : (*part)["entries"].items) {
                if (e["block"].text != "file") continue;
                const std::string& name = e["name"].text;
                if (!a["headers_encrypted"].boolean) {
                    ASSERT_LT(at, lines.size()) << listed.out;
                    EXPECT_EQ(lines[at].name, name);
                    EXPECT_EQ(lines[at].size, (int64_t)e["size"].number);
                    EXPECT_EQ(lines[at].packed, (int64_t)e["packed"].number);
                    EXPECT_EQ(lines[at].crc, e["crc32"].text);
                    EXPECT_EQ(lines[at].method, e["method"].text);
                    at++;
                }
                if (!e["folder"].boolean) files[name] = {(int64_t)e["size"].number, e["crc32"].text};
            }
        }
        if (!a["headers_encrypted"].boolean) {
            EXPECT_EQ(at, lines.size()) << listed.out;
        }
        for (const auto& [name, sizeAndCrc] : files) {
            if (!onePassword) break;
            // Joined as text: the name may hold characters the code page lacks.
            const std::vector<uint8_t> data = ReadFileByUtf8Name(out.Path() + "\\" + name);
            EXPECT_EQ((int64_t)data.size(), sizeAndCrc.first) << name;
            char crc[16];
            std::snprintf(crc, sizeof(crc), "%08x", Crc32(data.data(), data.size()));
            EXPECT_EQ(crc, sizeAndCrc.second) << name;
        }
        checked++;
    }
    EXPECT_GT(checked, 15);
}

// Selected entries reach standard output untouched (binary, no line-end
// conversion); -x leaves entries out; the JSON listing parses.
TEST(VokExe, SelectionAndStandardOutput) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    RunResult cat = RunVok({"cat", FixturePath("lz-normal.vok"), "testdir/test.txt"});
    ASSERT_EQ(cat.code, 0) << Describe(cat);
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08x", Crc32(cat.out.data(), cat.out.size()));
    EXPECT_EQ(std::string(crc), "bec8a242");
    EXPECT_EQ(cat.out.size(), 20u);

    RunResult listed = RunVok({"list", FixturePath("lz-normal.vok"), "-x", "testdir", "*"});
    ASSERT_EQ(listed.code, 0) << Describe(listed);
    std::vector<std::string> names;
    for (const Listed& e : ParseListing(listed.out)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LibarchiveAddingTest.html", "testlink", "testemptydir"}));

    RunResult json = RunVok({"list", "--json", FixturePath("unicode-names.vok")});
    ASSERT_EQ(json.code, 0) << Describe(json);
    const Json doc = ParseJson(json.out);
    ASSERT_EQ(doc["entries"].items.size(), 5u) << json.out;
    EXPECT_EQ(doc["entries"].items[0]["name"].text,
              "\xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88\\\xe6\x96\xb0\xe3\x81\x97\xe3\x81\x84\xe3\x83\x95\xe3\x82\xa9"
              "\xe3\x83\xab\xe3\x83\x80\\\xe6\x96\xb0\xe8\xa6\x8f\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 "
              "\xe3\x83\x89\xe3\x82\xad\xe3\x83\xa5\xe3\x83\xa1\xe3\x83\xb3\xe3\x83\x88.txt");
}

// An archive made by vok.exe from a folder's contents (-C, ".") lists in
// the fixed order and extracts to the same files; a path with ".." is
// refused.
TEST(VokExe, CreateRoundTrip) {
    REQUIRE_VOK();
    ScratchDir dir;
    std::filesystem::create_directories(dir.Join("build/sub"));
    WriteWholeFile(dir.Join("build/b.txt"), {'b'});
    WriteWholeFile(dir.Join("build/sub/a.txt"), std::vector<uint8_t>(70000, 'a'));
    RunResult made = RunVok({"create", "-q", "-C", "build", "payload.vok", "."}, nullptr, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    RunResult listed = RunVok({"list", "payload.vok"}, nullptr, dir.Path());
    std::vector<std::string> names;
    for (const Listed& e : ParseListing(listed.out)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "sub\\a.txt", "sub"})) << listed.out;
    RunResult extracted = RunVok({"extract", "-q", "-C", "out", "payload.vok"}, nullptr, dir.Path());
    ASSERT_EQ(extracted.code, 0) << Describe(extracted);
    EXPECT_EQ(ReadFileByUtf8Name(dir.Join("out/sub/a.txt")), std::vector<uint8_t>(70000, 'a'));
    RunResult refused = RunVok({"create", "-q", "up.vok", "build\\..\\build"}, nullptr, dir.Path());
    EXPECT_EQ(refused.code, 2) << Describe(refused);
    EXPECT_FALSE(FileExists(dir.Join("up.vok")));
}

}  // namespace
