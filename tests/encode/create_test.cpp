// Archives made by `vok create` with compression (env VOK_BIN), read back by
// `vok list`, `vok test` and `vok extract`: every level, solid and not, with
// a comment, encryption, encrypted headers and volumes; and the contents of
// every fixture archive packed at the best level.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "encode_support.h"
#include "support/child_process.h"
#include "support/support.h"

namespace {

using VokRun = ChildRun;

std::string Describe(const VokRun& r) { return "exit " + std::to_string(r.code) + "\n" + r.out + r.err; }

// Runs vok in cwd without a terminal; VOK_PASSWORD only when given.
VokRun RunVok(const std::vector<std::string>& args, const std::string& cwd, const std::string& password = "") {
    std::vector<std::string> argv = {std::getenv("VOK_BIN")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.cwd = cwd;
    options.unsetEnv = {"VOK_PASSWORD", "SOURCE_DATE_EPOCH"};
    if (!password.empty()) options.env["VOK_PASSWORD"] = password;
    return RunChild(argv, options);
}

#define REQUIRE_VOK()                                                                  \
    do {                                                                               \
        if (!std::getenv("VOK_BIN")) GTEST_SKIP() << "VOK_BIN (the vok program) is not set"; \
    } while (0)

// Every file below root with its bytes, by relative path.
void ReadTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>& files) {
    DIR* dir = opendir((root + rel).c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = rel + "/" + n;
        struct stat st;
        if (stat((root + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files[path + "/"] = "";
            ReadTree(root, path, files);
        } else {
            files[path] = ReadWholeText(root + path);
        }
    }
    closedir(dir);
}

void ExpectSameTree(const std::string& expected, const std::string& got) {
    std::map<std::string, std::string> a, b;
    ReadTree(expected, "", a);
    ReadTree(got, "", b);
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end()) {
            ADD_FAILURE() << name << " was not extracted";
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size() << " bytes, expected "
                                         << bytes.size();
    }
}

void WriteFile(const std::string& path, const Bytes& bytes) { ASSERT_TRUE(WriteWholeFile(path, bytes)); }

// One line of `vok list`: method and flags by name.
struct Listed {
    uint64_t size = 0, packed = 0;
    std::string method, flags;
};
std::map<std::string, Listed> ParseList(const std::string& out) {
    std::map<std::string, Listed> entries;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        Listed e;
        std::string ratio, date, time, attr, crc, version, name;
        if (!(f >> e.size >> e.packed >> ratio >> date >> time >> attr >> crc >> e.method >> version >> e.flags))
            continue;
        if (date.size() != 10 || date[4] != '-') continue;
        std::getline(f, name);
        entries[name.substr(1)] = e;
    }
    return entries;
}

// The tree every variant packs: text that compresses, runs, incompressible
// files (the first file of the stream, one in the middle and its copy,
// which a solid stream finds), an empty file, a Unicode name, and a comment
// long enough to compress.
void MakeTree(const std::string& root) {
    mkdir((root + "/tree").c_str(), 0755);
    mkdir((root + "/tree/bin").c_str(), 0755);
    mkdir((root + "/tree/text").c_str(), 0755);
    mkdir((root + "/tree/\xc3\xbcn\xc3\xaf").c_str(), 0755);
    Bytes words = WordText(150000, 21);
    WriteFile(root + "/tree/bin/noise.bin", RandomBytes(70000, 22));
    WriteFile(root + "/tree/bin/zeros.bin", Bytes(200000, 0));
    WriteFile(root + "/tree/empty.txt", {});
    WriteFile(root + "/tree/text/copy.txt", words);
    WriteFile(root + "/tree/text/readme.txt", words);
    WriteFile(root + "/tree/text/zz-noise.bin", RandomBytes(40000, 23));
    WriteFile(root + "/tree/\xc3\xbcn\xc3\xaf/zz-noise-again.bin", RandomBytes(40000, 23));
    WriteFile(root + "/tree/\xc3\xbcn\xc3\xaf/\xe5\x90\x8d\xe5\x89\x8d.txt", WordText(3000, 24));
    Bytes comment = WordText(4000, 25);
    WriteFile(root + "/comment.txt", comment);
}

TEST(VokCreate, LevelsSolidEncryptionVolumes) {
    REQUIRE_VOK();
    struct Variant {
        int level;
        bool solid;
        std::vector<std::string> options;  // besides -mN and -s
        const char* password;
        bool volumes;
    };
    const std::vector<Variant> variants = {
        {0, false, {}, nullptr, false},
        {1, false, {}, nullptr, false},
        {2, false, {}, nullptr, false},
        {3, false, {}, nullptr, false},
        {4, false, {}, nullptr, false},
        {5, false, {}, nullptr, false},
        {1, true, {}, nullptr, false},
        {3, true, {"--dict", "64k"}, nullptr, false},
        {5, true, {}, nullptr, false},
        {3, false, {"--encrypt"}, "pass word", false},
        {5, true, {"--encrypt-headers"}, "s\xc3\xa9same", false},
        {3, false, {"--volume-size", "60k"}, nullptr, true},
        {2, true, {"--volume-size", "50k"}, nullptr, true},
        {4, true, {"--encrypt-headers", "--volume-size", "48k"}, "pw", true},
    };
    ScratchDir dir;
    MakeTree(dir.Path());
    for (const Variant& v : variants) {
        const std::string what = "-m" + std::to_string(v.level) + (v.solid ? " -s" : "") +
                                 (v.password ? " encrypted" : "") + (v.volumes ? " volumes" : "");
        SCOPED_TRACE(what);
        const std::string name = "set" + std::to_string(&v - variants.data());
        const std::string archive = name + (v.volumes ? ".part1.vok" : ".vok");
        const std::string password = v.password ? v.password : "";
        std::vector<std::string> args = {"create", "-q", "-m" + std::to_string(v.level), "--comment", "comment.txt"};
        if (v.solid) args.push_back("-s");
        args.insert(args.end(), v.options.begin(), v.options.end());
        args.push_back(archive);
        args.push_back("tree");
        VokRun made = RunVok(args, dir.Path(), password);
        ASSERT_EQ(made.code, 0) << Describe(made);
        if (v.volumes) {
            EXPECT_TRUE(FileExists(dir.Join(name + ".part3.vok")));
        }

        VokRun listed = RunVok({"list", archive}, dir.Path(), password);
        ASSERT_EQ(listed.code, 0) << Describe(listed);
        EXPECT_NE(listed.out.find(ReadWholeText(dir.Join("comment.txt")).substr(0, 200)), std::string::npos);
        std::map<std::string, Listed> entries = ParseList(listed.out);
        auto method = [&](const std::string& n) { return entries[n].method; };
        const std::string packed = v.level == 0 ? "0x30" : "0x3" + std::to_string(v.level);
        // Compressible files get the level's method; incompressible ones are
        // stored, except within a solid stream that has already started.
        EXPECT_EQ(method("tree/text/readme.txt"), packed);
        EXPECT_EQ(method("tree/bin/zeros.bin"), packed);
        EXPECT_EQ(method("tree/bin/noise.bin"), "0x30");
        EXPECT_EQ(method("tree/empty.txt"), "0x30");
        EXPECT_EQ(method("tree/text/zz-noise.bin"), v.solid && v.level > 0 ? packed : "0x30");
        if (v.level > 0) {
            EXPECT_LT(entries["tree/text/readme.txt"].packed * 2, entries["tree/text/readme.txt"].size);
            // The first compressed file starts the stream; later ones go on.
            EXPECT_EQ(entries["tree/bin/zeros.bin"].flags[0], '-');
            EXPECT_EQ(entries["tree/text/readme.txt"].flags[0], v.solid ? 'S' : '-');
        }
        const Listed& again = entries["tree/\xc3\xbcn\xc3\xaf/zz-noise-again.bin"];
        if (v.solid && v.level > 0) {
            // The copy of a file earlier in the stream costs next to nothing.
            EXPECT_LT(again.packed, 1000u);
        } else {
            EXPECT_EQ(again.method, "0x30");
        }
        for (const auto& [n, e] : entries) {
            if (e.flags[4] != 'D') {
                EXPECT_EQ(e.flags[1] == 'E', v.password != nullptr) << n;
            }
        }

        VokRun tested = RunVok({"test", "-q", archive}, dir.Path(), password);
        EXPECT_EQ(tested.code, 0) << Describe(tested);
        const std::string out = "out" + name;
        VokRun extracted = RunVok({"extract", "-q", "-C", out, archive}, dir.Path(), password);
        ASSERT_EQ(extracted.code, 0) << Describe(extracted);
        ExpectSameTree(dir.Join("tree"), dir.Join(out + "/tree"));
    }
}

// The contents of every fixture archive (executables, bitmaps, audio, text,
// the long-match file, Unicode names, ...) packed by `vok create -m5` into
// one archive, which `vok test` checks and `vok extract` gives back whole.
TEST(VokCreate, EveryFixtureContentAtBestLevel) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;
    mkdir(dir.Join("contents").c_str(), 0755);
    Json manifest = ParseJson(ReadWholeText(FixturePath("MANIFEST.json")));
    int archives = 0;
    for (const Json& a : manifest["archives"].items) {
        const std::string file = a["file"].text;
        if (a["kind"].text != "valid") continue;
        // A volume set is read from its first volume.
        if (file.find(".part") != std::string::npos && file.find(".part1.") == std::string::npos) continue;
        const std::string password = a.Has("password") ? a["password"].text : "";
        bool unknownPassword = false;
        if (a.Has("entries") && a["entries"].kind == Json::Array)
            for (const Json& e : a["entries"].items) unknownPassword |= e["encrypted"].boolean && password.empty();
        if (unknownPassword) continue;
        const std::string into = "contents/" + file.substr(0, file.find('.'));
        VokRun r = RunVok({"extract", "-q", "-C", into, FixturePath(file)}, dir.Path(), password);
        ASSERT_EQ(r.code, 0) << file << "\n" << Describe(r);
        archives++;
    }
    EXPECT_GT(archives, 15);

    VokRun made = RunVok({"create", "-q", "-m5", "x.vok", "contents"}, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    VokRun tested = RunVok({"test", "-q", "x.vok"}, dir.Path());
    EXPECT_EQ(tested.code, 0) << Describe(tested);
    VokRun extracted = RunVok({"extract", "-q", "-C", "out", "x.vok"}, dir.Path());
    ASSERT_EQ(extracted.code, 0) << Describe(extracted);
    ExpectSameTree(dir.Join("contents"), dir.Join("out/contents"));
}

}  // namespace
