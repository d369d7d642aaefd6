// Runs the built vok program (env VOK_BIN) without a terminal on the shared
// fixtures and on archives it makes itself, and checks its output, the files
// it writes and its exit codes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/block.h"
#include "archive_test_util.h"
#include "common/crc32.h"
#include "support/child_process.h"
#include "support/support.h"

namespace {

using RunResult = ChildRun;

void WriteText(const std::string& path, const std::string& text) {
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string VokBin() {
    const char* bin = std::getenv("VOK_BIN");
    return bin ? bin : "";
}

#define REQUIRE_VOK()                                                   \
    do {                                                                \
        if (VokBin().empty()) GTEST_SKIP() << "VOK_BIN is not set";     \
    } while (0)

// Runs vok with args in cwd; stdin is /dev/null (no terminal) or the file
// input, VOK_PASSWORD and VOK_MODULE are removed unless env gives them.
RunResult RunVok(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                 const std::string& cwd = "", const std::string& program = "", const std::string& input = "") {
    std::vector<std::string> argv = {program.empty() ? VokBin() : program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.cwd = cwd;
    options.unsetEnv = {"VOK_PASSWORD", "VOK_MODULE"};
    options.env = env;
    options.input = input;
    return RunChild(argv, options);
}

// Runs vok on a pseudo-terminal. Each answer is typed once the output holds
// its prompt text (after the previous answer's prompt); the run is killed
// after 30 seconds. The terminal output is returned in out.
struct Answer {
    Answer(std::string p, std::string t, std::function<void(pid_t)> a = nullptr)
        : prompt(std::move(p)), typed(std::move(t)), act(std::move(a)) {}
    std::string prompt;
    std::string typed;
    // Done instead of typing, when given (with the program's process id).
    std::function<void(pid_t)> act;
};
RunResult RunVokOnTerminal(const std::vector<std::string>& args, const std::vector<Answer>& answers,
                           const std::string& cwd, const std::map<std::string, std::string>& env = {}) {
    RunResult r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        unsetenv("VOK_PASSWORD");
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        std::string bin = VokBin();
        argv.push_back(&bin[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    size_t next = 0, searchFrom = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (next < answers.size()) {
            size_t at = r.out.find(answers[next].prompt, searchFrom);
            if (at != std::string::npos) {
                searchFrom = at + answers[next].prompt.size();
                if (answers[next].act) {
                    answers[next].act(pid);
                } else {
                    ssize_t written = write(master, answers[next].typed.data(), answers[next].typed.size());
                    (void)written;
                }
                next++;
                continue;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            r.err = "timed out";
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) break;  // the program has ended
        r.out.append(buf, (size_t)n);
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string Describe(const RunResult& r) { return DescribeChild(r); }

// One entry line of `vok list`.
struct Listed {
    int64_t size = 0, packed = 0;
    std::string date, attributes, crc, method;
    int version = 0;
    std::string flags, name;
};

std::vector<Listed> ParseListing(const std::string& out) {
    std::vector<Listed> entries;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Listed e;
        std::string ratio, time;
        if (!(fields >> e.size >> e.packed >> ratio >> e.date >> time >> e.attributes >> e.crc >> e.method >>
              e.version >> e.flags))
            continue;
        if (e.date.size() != 10 || e.date[4] != '-') continue;
        std::getline(fields, e.name);
        if (!e.name.empty() && e.name[0] == ' ') e.name.erase(0, 1);
        entries.push_back(e);
    }
    return entries;
}

Json Manifest() { return ParseJson(ReadWholeText(FixturePath("MANIFEST.json"))); }

// ----------------------------------------------------------------------------

TEST(CliHelp, EveryCommandHasHelp) {
    REQUIRE_VOK();
    const char* commands[] = {"list", "test", "extract", "cat", "create", "sfx", "catalog-template"};
    for (const char* c : commands) {
        RunResult r = RunVok({c, "--help"});
        EXPECT_EQ(r.code, 0) << c;
        EXPECT_NE(r.out.find(std::string("Usage: vok ") + c), std::string::npos) << c << "\n" << r.out;
    }
    RunResult tool = RunVok({"--help"});
    EXPECT_EQ(tool.code, 0);
    EXPECT_NE(tool.out.find("Exit codes"), std::string::npos);
}

// Every valid fixture is listed with the entries, sizes, CRCs, methods and
// versions of the manifest; a volume set is listed from its first volume
// through all its volumes.
TEST(CliList, MatchesManifest) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    Json manifest = Manifest();
    int checked = 0;
    for (const Json& a : manifest["archives"].items) {
        const std::string file = a["file"].text;
        if (a["kind"].text != "valid" || a["headers_encrypted"].boolean) continue;
        std::vector<const Json*> parts = {&a};
        if (a.Has("volume_set") && a["volume_set"].kind == Json::String) {
            if (file.find(".part1.") == std::string::npos) continue;
            parts.clear();
            for (const Json& b : manifest["archives"].items)
                if (b.Has("volume_set") && b["volume_set"].text == a["volume_set"].text) parts.push_back(&b);
        }
        RunResult r = RunVok({"list", FixturePath(file)});
        ASSERT_EQ(r.code, 0) << file << "\n" << Describe(r);
        std::vector<Listed> listed = ParseListing(r.out);
        size_t at = 0;
        for (const Json* part : parts) {
            for (const Json& e : (*part)["entries"].items) {
                if (e["block"].text != "file") continue;
                ASSERT_LT(at, listed.size()) << file << ": missing " << e["name"].text << "\n" << r.out;
                const Listed& l = listed[at++];
                std::string name = e["name"].text;
                for (char& c : name)
                    if (c == '\\') c = '/';
                SCOPED_TRACE(file + ": " + name);
                EXPECT_EQ(l.name, name);
                EXPECT_EQ(l.size, (int64_t)e["size"].number);
                EXPECT_EQ(l.packed, (int64_t)e["packed"].number);
                EXPECT_EQ(l.crc, e["crc32"].text);
                EXPECT_EQ(l.method, e["method"].text);
                EXPECT_EQ(l.version, (int)e["unpack_version"].number);
                EXPECT_EQ(l.flags[1] == 'E', e["encrypted"].boolean);
                EXPECT_EQ(l.flags[0] == 'S', e["solid"].boolean);
                EXPECT_EQ(l.date, e["modified_dos"].text.substr(0, 10));
                EXPECT_EQ("0x" + l.attributes, e["attributes"].text);
            }
        }
        EXPECT_EQ(at, listed.size()) << file << ": more lines than entries\n" << r.out;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

// Exit codes and messages of list, test and extract on the fixtures, with
// the password from the environment or a file, and without a terminal.
TEST(CliRun, ExitCodesOnFixtures) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;
    // A volume set whose second volume is missing.
    WriteWholeFile(dir.Join("vol-lz.part1.vok"), ReadWholeFile(FixturePath("vol-lz.part1.vok")));
    WriteWholeFile(dir.Join("\xc3\xa9t\xc3\xa9.vok"), ReadWholeFile(FixturePath("lz-normal.vok")));
    WriteText(dir.Join("right.txt"), "12345678\nsecond line\n");
    WriteText(dir.Join("wrong.txt"), "87654321\n");

    struct Case {
        const char* what;
        std::vector<std::string> args;  // "@" starts a fixture name, "%" a scratch file
        const char* envPassword;        // null: none
        int code;
        const char* stderrHas;          // null: nothing asked for
    };
    const std::vector<Case> cases = {
        {"plain test", {"test", "@lz-normal.vok"}, nullptr, 0, nullptr},
        {"solid encrypted, env", {"test", "@solid-enc.vok"}, "password", 0, nullptr},
        {"encrypted data, password file", {"test", "--password-file", "%right.txt", "@enc-data.vok"}, nullptr, 0, nullptr},
        {"file wins over env", {"test", "--password-file", "%right.txt", "@enc-data.vok"}, "bad", 0, nullptr},
        {"wrong password, env", {"test", "@enc-data.vok"}, "wrong", 3, "wrong password"},
        {"wrong password, file", {"test", "--password-file", "%wrong.txt", "@enc-data.vok"}, nullptr, 3, "wrong password"},
        {"no password without terminal", {"test", "@enc-data.vok"}, nullptr, 2, "VOK_PASSWORD"},
        {"encrypted headers listed", {"list", "@enc-headers.vok"}, "12345678", 0, nullptr},
        {"encrypted headers, wrong", {"list", "@enc-headers.vok"}, "nope", 3, "wrong password"},
        {"encrypted headers, none", {"list", "@enc-headers.vok"}, nullptr, 2, "VOK_PASSWORD"},
        {"encrypted headers tested", {"test", "@enc-headers.vok"}, "12345678", 0, nullptr},
        {"damaged data", {"test", "@damaged-truncated.vok"}, nullptr, 3, "CRC failed in"},
        {"volume set", {"test", "@vol-lz.part1.vok"}, nullptr, 0, nullptr},
        // The entry split across the missing volume is checked as far as it
        // got and fails its CRC.
        {"missing volume, split entry", {"test", "%vol-lz.part1.vok"}, nullptr, 3, "The required volume is absent"},
        {"missing volume, list", {"list", "%vol-lz.part1.vok"}, nullptr, 1, "The required volume is absent"},
        {"missing archive", {"test", "%absent.vok"}, nullptr, 6, "Cannot open"},
        {"password on the command line", {"test", "--password", "x", "@enc-data.vok"}, nullptr, 2, "password"},
        {"unknown command", {"frobnicate"}, nullptr, 2, nullptr},
        {"list of a UTF-8 archive name", {"list", "%\xc3\xa9t\xc3\xa9.vok"}, nullptr, 0, nullptr},
        {"test of a UTF-8 archive name", {"test", "%\xc3\xa9t\xc3\xa9.vok"}, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a[0] == '@' ? FixturePath(a.substr(1)) : a[0] == '%' ? dir.Join(a.substr(1)) : a);
        std::map<std::string, std::string> env;
        if (c.envPassword) env["VOK_PASSWORD"] = c.envPassword;
        RunResult r = RunVok(args, env, dir.Path());
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << Describe(r);
        if (c.stderrHas) {
            EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.what << "\n" << Describe(r);
        }
        // A password never shows in the output.
        for (const char* secret : {"12345678", "87654321"})
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << c.what;
    }
}

// Names and messages from a damaged archive reach the terminal without
// control characters (which could move the cursor or retitle the terminal).
TEST(CliRun, NoControlCharactersFromArchives) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;
    for (const char* command : {"list", "test"}) {
        RunResult r = RunVok({command, FixturePath("fuzz-ppmd-1.vok")}, {}, dir.Path());
        const std::string all = r.out + r.err;
        ASSERT_NE(all.find("BBBB"), std::string::npos) << command << ": the damaged name is shown\n" << Describe(r);
        for (char c : all) {
            EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << command << ": control byte " << (int)c;
            if (c != '\n' && (unsigned char)c < 0x20) break;
        }
    }
}

// Names that could pass for other names on a terminal are shown with '?' in
// place of the right-to-left override and every other format character
// (Unicode category Cf) and of the line and paragraph separators, as
// control characters are.
TEST(CliRun, NoFormatCharactersInListings) {
    REQUIRE_VOK();
    ScratchDir dir;
    struct Case {
        const char* name;   // UTF-8, as stored
        const char* shown;  // in the listing
    };
    const Case cases[] = {
        {"invoice\xE2\x80\xAEtxt.exe", "invoice?txt.exe"},       // right-to-left override
        {"a\xE2\x81\xA6" "b\xE2\x81\xA9" "c", "a?b?c"},              // isolate and its end
        {"zero\xE2\x80\x8Bwidth", "zero?width"},                 // zero-width space
        {"line\xE2\x80\xA8sep", "line?sep"},                     // line separator
        {"bom\xEF\xBB\xBF", "bom?"},                             // byte order mark
        {"tag\xF3\xA0\x81\x81", "tag?"},                        // tag character
        {"soft\xC2\xADhyphen", "soft?hyphen"},                     // soft hyphen
        {"c1\xC2\x9B[2J", "c1?[2J"},                              // C1 control
        {"caf\xC3\xA9 \xE6\xBC\xA2", "caf\xC3\xA9 \xE6\xBC\xA2"},  // ordinary letters stay
    };
    std::vector<std::string> args = {"create", "-q", "names.vok"};
    for (const Case& c : cases) {
        WriteText(dir.Join(c.name), "x");
        args.push_back(c.name);
    }
    RunResult made = RunVok(args, {}, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    RunResult r = RunVok({"list", "names.vok"}, {}, dir.Path());
    ASSERT_EQ(r.code, 0) << Describe(r);
    std::vector<std::string> names;
    for (const Listed& e : ParseListing(r.out)) names.push_back(e.name);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.shown);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << r.out;
}

// A volume set whose second volume is missing and which breaks between two
// entries: the run ends with "The required volume is absent" and exit code 1
// (nothing is damaged, the entries of the first volume are extracted).
TEST(CliRun, MissingVolumeBetweenEntries) {
    REQUIRE_VOK();
    ScratchDir dir;
    WriteText(dir.Join("a.bin"), std::string(3000, 'a'));
    WriteText(dir.Join("z"), "");
    // A first volume just large enough for a.bin whole: z starts the second.
    ASSERT_EQ(RunVok({"create", "-q", "probe.vok", "a.bin"}, {}, dir.Path()).code, 0);
    const std::string size = std::to_string(ReadWholeFile(dir.Join("probe.vok")).size() + 4);
    RunResult made = RunVok({"create", "-q", "--volume-size", size, "set.part1.vok", "a.bin", "z"}, {}, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    ASSERT_TRUE(FileExists(dir.Join("set.part2.vok")));
    RunResult whole = RunVok({"list", "set.part1.vok"}, {}, dir.Path());
    std::vector<Listed> entries = ParseListing(whole.out);
    ASSERT_EQ(entries.size(), 2u) << whole.out;
    ASSERT_EQ(entries[0].flags, "-------") << "a.bin must not be split\n" << whole.out;
    ASSERT_EQ(RunVok({"test", "set.part1.vok"}, {}, dir.Path()).code, 0);

    unlink(dir.Join("set.part2.vok").c_str());
    const std::vector<std::vector<std::string>> runs = {
        {"list", "set.part1.vok"},
        {"test", "set.part1.vok"},
        {"extract", "-C", "out", "set.part1.vok"},
    };
    for (const auto& args : runs) {
        RunResult r = RunVok(args, {}, dir.Path());
        EXPECT_EQ(r.code, 1) << args[0] << "\n" << Describe(r);
        EXPECT_NE(r.err.find("The required volume is absent"), std::string::npos) << args[0] << "\n" << Describe(r);
    }
    EXPECT_EQ(ReadWholeText(dir.Join("out/a.bin")), std::string(3000, 'a'));
}

// ---- selecting entries, standard output, JSON ---------------------------------

// The names a run reports, in order: "Testing X" / "Extracting X" lines.
std::vector<std::string> ReportedNames(const std::string& out, const std::string& verb) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(verb + " ", 0) == 0) names.push_back(line.substr(verb.size() + 1));
    return names;
}

// Every regular file below root, as relative "/" separated names.
void RegularFiles(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
    DIR* dir = opendir((root + "/" + prefix).c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string rel = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            RegularFiles(root, rel, out);
        else
            out.push_back(rel);
    }
    closedir(dir);
}

// NAME operands and -x masks select the same entries in list, test and
// extract: a folder name selects its contents, wildcards without a folder
// part match in every folder, case does not matter, "./" and a trailing "/"
// are dropped. A NAME that selects nothing is named on standard error and
// makes the exit code 1. Shown names use "/".
TEST(CliSelect, SameEntriesInListTestAndExtract) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    const std::string archive = FixturePath("lz-normal.vok");
    const std::string top = "LibarchiveAddingTest.html", link = "testlink", txt = "testdir/test.txt",
                      inner = "testdir/LibarchiveAddingTest.html", dir = "testdir", empty = "testemptydir";
    struct Case {
        std::vector<std::string> args;  // after the archive
        std::vector<std::string> selected;
        int code;
        const char* unused;  // the NAME reported as selecting nothing
    };
    const std::vector<Case> cases = {
        {{}, {top, link, txt, inner, dir, empty}, 0, nullptr},
        {{"testdir"}, {txt, inner, dir}, 0, nullptr},
        {{"./testdir/"}, {txt, inner, dir}, 0, nullptr},
        {{"*.html"}, {top, inner}, 0, nullptr},
        {{"testdir/*.HTML"}, {inner}, 0, nullptr},
        {{"TESTDIR/test.txt", "testlink"}, {link, txt}, 0, nullptr},
        {{"-x", "testdir"}, {top, link, empty}, 0, nullptr},
        {{"*.html", "-x", "testdir/*"}, {top}, 0, nullptr},
        {{"--exclude", "*.html", "-x", "testlink"}, {txt, dir, empty}, 0, nullptr},
        {{"testlink", "nothing*"}, {link}, 1, "nothing*"},
        {{"testdir", "-x", "testdir"}, {}, 1, "testdir"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        ScratchDir dir;
        std::vector<std::string> tail = {archive};
        tail.insert(tail.end(), c.args.begin(), c.args.end());

        std::vector<std::string> args = {"list"};
        args.insert(args.end(), tail.begin(), tail.end());
        RunResult listed = RunVok(args);
        std::vector<std::string> names;
        std::vector<std::string> files;
        for (const Listed& e : ParseListing(listed.out)) {
            names.push_back(e.name);
            if (e.flags[4] != 'D') files.push_back(e.name);
        }
        EXPECT_EQ(names, c.selected) << Describe(listed);

        args[0] = "test";
        RunResult tested = RunVok(args);
        EXPECT_EQ(ReportedNames(tested.out, "Testing"), c.selected) << Describe(tested);

        args = {"extract", "-C", dir.Join("out")};
        args.insert(args.end(), tail.begin(), tail.end());
        RunResult extracted = RunVok(args);
        EXPECT_EQ(ReportedNames(extracted.out, "Extracting"), c.selected) << Describe(extracted);
        std::vector<std::string> onDisk;
        RegularFiles(dir.Join("out"), "", onDisk);
        std::sort(onDisk.begin(), onDisk.end());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(onDisk, files);

        for (const RunResult* r : {&listed, &tested, &extracted}) {
            EXPECT_EQ(r->code, c.code) << Describe(*r);
            if (c.unused) {
                EXPECT_NE(r->err.find(std::string(c.unused) + ": no entry selected"), std::string::npos)
                    << Describe(*r);
            }
        }
    }
    // A name outside the code page is matched by its characters: here it
    // selects nothing, and says so.
    RunResult unmatched = RunVok({"list", archive, "\xe8\xa1\xa8.txt"});
    EXPECT_EQ(unmatched.code, 1) << Describe(unmatched);
    EXPECT_NE(unmatched.err.find("\xe8\xa1\xa8.txt: no entry selected"), std::string::npos) << Describe(unmatched);
}

// Names stored as UTF-8 by a Unix archiver, or with the Unicode flag, are
// selected by NAME operands and -x masks with any characters, '?' standing
// for one character: list, test and extract take the same entries.
TEST(CliSelect, NamesOutsideTheCodePage) {
    REQUIRE_VOK();
    ScratchDir dir;
    const std::string resume = "r\xC3\xA9sum\xC3\xA9.txt";                     // résumé.txt
    const std::string file = "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt";           // Файл.txt
    const std::string table = "\xE6\x96\x87\xE6\xA1\xA3/\xE8\xA1\xA8.txt";    // 文档/表.txt
    const std::string plain = "plain.txt";
    auto block = [](const std::string& name, bool unicodeFlag) {
        FileBlockSpec s = StoredSpec(name, name);
        if (unicodeFlag) {
            s.flags |= FileUnicodeName;  // a name without a zero byte is UTF-8
        } else {
            s.host = 3;
            s.attributes = 0100644;
        }
        return FileBlock(s);
    };
    Bytes archive = Marker();
    for (const Bytes& b : {MainBlock(), block(resume, false), block(file, true), block(table, false),
                           block(plain, false), EndBlock()})
        AppendBytes(archive, b);
    ASSERT_TRUE(WriteWholeFile(dir.Join("n.vok"), archive));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> selected;
        int code;
    };
    const std::vector<Case> cases = {
        {{"r\xC3\xA9sum\xC3\xA9.txt"}, {resume}, 0},
        {{"R\xC3\x89SUM\xC3\x89.TXT"}, {resume}, 0},
        {{"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.*"}, {file}, 0},         // файл.* against Файл.txt
        {{"\xD1\x84??\xD0\xBB.txt"}, {file}, 0},
        {{"\xE6\x96\x87\xE6\xA1\xA3"}, {table}, 0},                      // the folder 文档
        {{"?.txt"}, {table}, 0},                                           // one character, any folder
        {{"*.txt", "-x", "\xE6\x96\x87\xE6\xA1\xA3/*", "-x", "r?sum?.txt"}, {file, plain}, 0},
        {{"\xE8\xA1\xA8.txt"}, {}, 1},                                      // a plain name: top folder only
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> tail = {"n.vok"};
        tail.insert(tail.end(), c.args.begin(), c.args.end());
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), tail.begin(), tail.end());
        RunResult listed = RunVok(args, {}, dir.Path());
        std::vector<std::string> names;
        for (const Listed& e : ParseListing(listed.out)) names.push_back(e.name);
        EXPECT_EQ(names, c.selected) << Describe(listed);
        EXPECT_EQ(listed.code, c.code) << Describe(listed);

        args[0] = "test";
        RunResult tested = RunVok(args, {}, dir.Path());
        EXPECT_EQ(tested.code, c.code) << Describe(tested);

        ScratchDir out;
        args = {"extract", "-C", out.Path()};
        args.insert(args.end(), tail.begin(), tail.end());
        RunResult extracted = RunVok(args, {}, dir.Path());
        EXPECT_EQ(extracted.code, c.code) << Describe(extracted);
        std::vector<std::string> files;
        RegularFiles(out.Path(), "", files);
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = c.selected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected) << Describe(extracted);
        // Whatever selected nothing is named, in every command alike.
        for (const RunResult* r : {&listed, &tested, &extracted})
            EXPECT_EQ(r->err.find("no entry selected") != std::string::npos, c.selected.empty()) << Describe(*r);
    }
}

// The lines about an entry with a Unicode name show that name, not the
// single-byte form the engine works with (which has no place for these
// characters): progress lines, error lines and the names of solid entries
// that are only decoded stay each in their own form.
TEST(CliNames, LinesShowUnicodeNames) {
    REQUIRE_VOK();
    ScratchDir dir;
    const std::string good = "\xE6\x96\x87\xE6\xA1\xA3/\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // 文档/Файл.txt
    const std::string bad = "\xE8\xA1\xA8.txt";                                                // 表.txt
    auto block = [](const std::string& name, bool damaged) {
        FileBlockSpec s = StoredSpec(name, "contents of " + name);
        s.host = 3;
        s.attributes = 0100644;
        if (damaged) s.crc ^= 1;
        return FileBlock(s);
    };
    Bytes archive = Marker();
    for (const Bytes& b : {MainBlock(), block(good, false), block(bad, true), block("plain.txt", false), EndBlock()})
        AppendBytes(archive, b);
    ASSERT_TRUE(WriteWholeFile(dir.Join("n.vok"), archive));

    RunResult tested = RunVok({"test", "n.vok"}, {}, dir.Path());
    EXPECT_EQ(tested.code, 3) << Describe(tested);
    for (const std::string& name : {good, bad, std::string("plain.txt")})
        EXPECT_NE(tested.out.find("Testing " + name + "\n"), std::string::npos) << name << "\n" << Describe(tested);
    EXPECT_NE(tested.err.find(bad), std::string::npos) << Describe(tested);
    // No line has the single-byte form's '?' for a character it cannot hold.
    EXPECT_EQ((tested.out + tested.err).find('?'), std::string::npos) << Describe(tested);

    ScratchDir out;
    RunResult extracted = RunVok({"extract", "-C", out.Path(), "n.vok", good}, {}, dir.Path());
    EXPECT_EQ(extracted.code, 0) << Describe(extracted);
    EXPECT_NE(extracted.out.find("Extracting " + good + "\n"), std::string::npos) << Describe(extracted);
    EXPECT_EQ(extracted.out.find(bad), std::string::npos) << Describe(extracted);
}

// The entries of the manifest, split parts merged: name ("/" separated) to
// size and the CRC-32 of the part that ends the entry.
struct ManifestFile {
    std::string name;
    int64_t size = 0, packed = 0;
    std::string crc;
    bool folder = false, encrypted = false, solid = false, split = false;
    std::map<std::string, std::string> times;  // as vok list --json names them
    uint32_t attributes = 0;
    int method = 0, version = 0;
    std::string host;
};

// A manifest time ("2011-08-18 12:11:42+1s.8362691": the second is one
// more than shown) in the form of vok list --json ("2011-08-18T12:11:43.8362691").
std::string IsoFromManifest(const std::string& text) {
    struct tm t = {};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return "bad time " + text;
    std::string rest = text.substr(19);
    if (rest.rfind("+1s", 0) == 0) {
        t.tm_sec++;
        rest.erase(0, 3);
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    time_t seconds = timegm(&t);
    gmtime_r(&seconds, &t);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &t);
    return buf + rest;
}

std::vector<ManifestFile> ManifestFiles(const Json& manifest, const Json& archive) {
    std::vector<const Json*> parts = {&archive};
    if (archive.Has("volume_set") && archive["volume_set"].kind == Json::String) {
        parts.clear();
        for (const Json& b : manifest["archives"].items)
            if (b.Has("volume_set") && b["volume_set"].text == archive["volume_set"].text) parts.push_back(&b);
    }
    std::vector<ManifestFile> files;
    for (const Json* part : parts) {
        for (const Json& e : (*part)["entries"].items) {
            if (e["block"].text != "file") continue;
            std::string name = e["name"].text;
            for (char& c : name)
                if (c == '\\') c = '/';
            bool continued = false, continues = false;
            for (const Json& f : e["flags"].items) {
                continued = continued || f.text == "continued";
                continues = continues || f.text == "continues";
            }
            if (continued && !files.empty() && files.back().name == name) {
                files.back().packed += (int64_t)e["packed"].number;
                files.back().crc = e["crc32"].text;
                continue;
            }
            ManifestFile m;
            m.name = name;
            m.size = (int64_t)e["size"].number;
            m.packed = (int64_t)e["packed"].number;
            m.crc = e["crc32"].text;
            m.folder = e["folder"].boolean;
            m.encrypted = e["encrypted"].boolean;
            m.solid = e["solid"].boolean;
            m.split = continued || continues;
            m.times["modified"] = IsoFromManifest(e["modified_dos"].text);
            if (e.Has("ext_time")) {
                const std::pair<const char*, const char*> keys[] = {
                    {"mtime", "modified"}, {"ctime", "created"}, {"atime", "accessed"}};
                for (const auto& [from, to] : keys)
                    if (e["ext_time"].Has(from)) m.times[to] = IsoFromManifest(e["ext_time"][from].text);
            }
            m.attributes = (uint32_t)std::stoul(e["attributes"].text, nullptr, 16);
            m.method = (int)std::stoul(e["method"].text, nullptr, 16);
            m.version = (int)e["unpack_version"].number;
            m.host = e["host"].text;
            files.push_back(m);
        }
    }
    return files;
}

// vok cat and vok extract -p write the selected files' data to standard
// output and nothing else: the output cut at the manifest's sizes gives
// each file's CRC-32, across a solid encrypted stream and an entry split
// over volumes. A damaged entry ends with exit code 3 and its message on
// standard error.
TEST(CliCat, DataOnStandardOutput) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    const Json manifest = Manifest();
    struct Case {
        std::vector<std::string> command;
        std::string fixture;
        std::vector<std::string> names;  // selected, in archive order
        const char* password;
    };
    const std::vector<Case> cases = {
        {{"cat"}, "lz-normal.vok", {"testdir/test.txt"}, nullptr},
        {{"extract", "-p"}, "ppmd-best.vok", {"LibarchiveAddingTest.html", "testdir/LibarchiveAddingTest.html"}, nullptr},
        {{"cat"}, "solid-enc.vok", {"c.txt"}, "password"},
        {{"cat"}, "vol-lz.part1.vok", {"file2-10kb", "file3-10kb"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Json* archive = nullptr;
        for (const Json& a : manifest["archives"].items)
            if (a["file"].text == c.fixture) archive = &a;
        ASSERT_NE(archive, nullptr);
        const std::vector<ManifestFile> files = ManifestFiles(manifest, *archive);
        std::vector<std::string> args = c.command;
        args.push_back(FixturePath(c.fixture));
        // The ppmd case selects by mask, the others by name.
        if (c.fixture == "ppmd-best.vok")
            args.push_back("*.html");
        else
            args.insert(args.end(), c.names.begin(), c.names.end());
        std::map<std::string, std::string> env;
        if (c.password) env["VOK_PASSWORD"] = c.password;
        RunResult r = RunVok(args, env);
        ASSERT_EQ(r.code, 0) << Describe(r);
        size_t at = 0;
        for (const std::string& name : c.names) {
            const ManifestFile* m = nullptr;
            for (const ManifestFile& f : files)
                if (f.name == name) m = &f;
            ASSERT_NE(m, nullptr) << name;
            ASSERT_LE(at + (size_t)m->size, r.out.size()) << name;
            char crc[16];
            std::snprintf(crc, sizeof(crc), "%08x", Crc32(r.out.data() + at, (size_t)m->size));
            EXPECT_EQ(crc, m->crc) << name;
            at += (size_t)m->size;
        }
        EXPECT_EQ(at, r.out.size()) << "more than the data on standard output";
    }
    RunResult damaged = RunVok({"cat", FixturePath("damaged-truncated.vok")});
    EXPECT_EQ(damaged.code, 3) << Describe(damaged);
    EXPECT_NE(damaged.err.find("CRC failed in test"), std::string::npos) << Describe(damaged);
    EXPECT_EQ(damaged.out.find("test"), std::string::npos) << "a message on standard output";
}

// vok list --json gives one JSON document that parses back to what the
// manifest says of every valid fixture (an entry split across volumes is
// one entry) and to what the text listing shows.
TEST(CliList, JsonMatchesManifestAndListing) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    const Json manifest = Manifest();
    int checked = 0;
    for (const Json& a : manifest["archives"].items) {
        const std::string file = a["file"].text;
        if (a["kind"].text != "valid") continue;
        if (a.Has("volume_set") && a["volume_set"].kind == Json::String && file.find(".part1.") == std::string::npos)
            continue;
        SCOPED_TRACE(file);
        std::map<std::string, std::string> env;
        if (a.Has("password") && a["password"].kind == Json::String) env["VOK_PASSWORD"] = a["password"].text;
        RunResult r = RunVok({"list", "--json", FixturePath(file)}, env);
        ASSERT_EQ(r.code, 0) << Describe(r);
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
        const nlohmann::json& archive = doc.at("archive");
        EXPECT_EQ(archive.at("path"), FixturePath(file));
        std::set<std::string> flags;
        for (const Json& f : a["main_flags"].items) flags.insert(f.text);
        const nlohmann::json& jf = archive.at("flags");
        EXPECT_EQ(jf.at("solid").get<bool>(), flags.count("solid") == 1);
        EXPECT_EQ(jf.at("locked").get<bool>(), flags.count("locked") == 1);
        EXPECT_EQ(jf.at("volume").get<bool>(), flags.count("volume") == 1);
        EXPECT_EQ(jf.at("first_volume").get<bool>(), flags.count("first-volume") == 1);
        EXPECT_EQ(jf.at("encrypted_headers").get<bool>(), a["headers_encrypted"].boolean);
        size_t volumes = 1;
        if (a.Has("volume_set") && a["volume_set"].kind == Json::String) {
            volumes = 0;
            for (const Json& b : manifest["archives"].items)
                volumes += b.Has("volume_set") && b["volume_set"].text == a["volume_set"].text;
        }
        EXPECT_EQ(archive.at("volumes").size(), volumes);

        // The text listing of the same archive: one line per part.
        RunResult text = RunVok({"list", FixturePath(file)}, env);
        ASSERT_EQ(text.code, 0) << Describe(text);
        std::vector<Listed> lines = ParseListing(text.out);
        if (archive.at("comment").is_string()) {
            std::string comment = archive.at("comment");
            comment.erase(std::remove(comment.begin(), comment.end(), '\r'), comment.end());
            EXPECT_NE(text.out.find("Comment:\n" + comment), std::string::npos) << text.out;
        } else {
            EXPECT_EQ(text.out.find("Comment:"), std::string::npos);
        }

        const nlohmann::json& entries = doc.at("entries");
        // Encrypted headers: the manifest cannot see the entries.
        if (a["headers_encrypted"].boolean) {
            EXPECT_EQ(entries.size(), lines.size());
            EXPECT_GT(entries.size(), 0u);
            checked++;
            continue;
        }
        const std::vector<ManifestFile> files = ManifestFiles(manifest, a);
        ASSERT_EQ(entries.size(), files.size()) << r.out;
        size_t line = 0;
        for (size_t i = 0; i < files.size(); i++) {
            const ManifestFile& m = files[i];
            const nlohmann::json& e = entries[i];
            SCOPED_TRACE(m.name);
            EXPECT_EQ(e.at("name"), m.name);
            EXPECT_EQ(e.at("folder"), m.folder);
            EXPECT_EQ(e.at("size"), m.size);
            EXPECT_EQ(e.at("packed"), m.packed);
            EXPECT_EQ(e.at("crc32"), m.crc);
            EXPECT_EQ(e.at("method"), m.method);
            EXPECT_EQ(e.at("unpack_version"), m.version);
            EXPECT_EQ(e.at("attributes"), m.attributes);
            EXPECT_EQ(e.at("encrypted"), m.encrypted);
            EXPECT_EQ(e.at("solid"), m.solid);
            EXPECT_EQ(e.at("split"), m.split);
            EXPECT_EQ(std::to_string(e.at("host_id").get<int>()) + " (", m.host.substr(0, m.host.find('(') + 1));
            std::map<std::string, std::string> times;
            for (const auto& [key, value] : e.at("times").items()) times[key] = value;
            EXPECT_EQ(times, m.times);
            // The same entry in the text listing (a split one on each of its lines).
            ASSERT_LT(line, lines.size());
            EXPECT_EQ(lines[line].name, m.name);
            EXPECT_EQ(lines[line].size, m.size);
            int64_t packed = 0;
            while (line < lines.size() && lines[line].name == m.name) packed += lines[line++].packed;
            EXPECT_EQ(packed, m.packed);
        }
        EXPECT_EQ(line, lines.size());
        checked++;
    }
    EXPECT_GT(checked, 10);
}

// --version prints the build's version; "vok help COMMAND" is "vok COMMAND
// --help"; an unknown topic is a command-line error.
TEST(CliHelp, VersionAndHelpTopics) {
    REQUIRE_VOK();
    for (const char* flag : {"--version", "-V"}) {
        RunResult r = RunVok({flag});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("vok ") + VOK_VERSION + "\n") << flag;
    }
    for (const char* c : {"list", "test", "extract", "cat", "create", "sfx", "catalog-template"}) {
        RunResult topic = RunVok({"help", c});
        EXPECT_EQ(topic.code, 0) << c;
        EXPECT_EQ(topic.out, RunVok({c, "--help"}).out) << c;
    }
    EXPECT_EQ(RunVok({"help", "frobnicate"}).code, 2);
}

// ---- manual page, completion, README ----------------------------------------

std::string SourcePath(const std::string& relative) { return std::string(VOK_SOURCE_DIR) + "/" + relative; }

// The options each help text shows ("-x", "--password-file"), in order.
std::vector<std::string> HelpOptions(const std::string& help) {
    std::vector<std::string> options;
    static const std::regex option(R"((^|[\s\[|(,'])(--?[A-Za-z][A-Za-z-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        const std::string o = (*it)[2];
        if (std::find(options.begin(), options.end(), o) == options.end()) options.push_back(o);
    }
    return options;
}

// The text has the option as a word of its own (not a part of a longer one).
bool HasOption(const std::string& text, const std::string& option) {
    auto inWord = [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_'; };
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end]))) return true;
    }
    return false;
}

// Every option a help text shows is described in the manual page, the
// README's section on the tool and the bash completion.
TEST(CliDocs, EveryOptionDocumented) {
    REQUIRE_VOK();
    std::string man = ReadWholeText(SourcePath("doc/vok.1"));
    ASSERT_FALSE(man.empty());
    for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at)) man.replace(at, 2, "-");
    std::string readme = ReadWholeText(SourcePath("README.md"));
    const size_t section = readme.find("## The vok tool");
    ASSERT_NE(section, std::string::npos);
    readme = readme.substr(section, readme.find("\n## ", section + 1) - section);
    const std::string completion = ReadWholeText(SourcePath("completion/vok.bash"));
    size_t seen = 0;
    for (const char* c : {"", "list", "test", "extract", "cat", "create", "sfx", "catalog-template"}) {
        const std::string help = c[0] ? RunVok({c, "--help"}).out : RunVok({"--help"}).out;
        for (const std::string& o : HelpOptions(help)) {
            SCOPED_TRACE(std::string(c[0] ? c : "vok") + " " + o);
            seen++;
            EXPECT_TRUE(HasOption(man, o)) << "missing from doc/vok.1";
            EXPECT_TRUE(HasOption(readme, o)) << "missing from the README";
            EXPECT_TRUE(HasOption(completion, o)) << "missing from completion/vok.bash";
        }
    }
    EXPECT_GT(seen, 20u);
}

// man renders the page without warnings.
TEST(CliDocs, ManPageRenders) {
    REQUIRE_VOK();
    if (!FileExists("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
    RunResult r = RunVok({"-l", "--warnings", SourcePath("doc/vok.1")}, {{"MANWIDTH", "80"}, {"LANG", "C.UTF-8"}}, "",
                         "/usr/bin/man");
    EXPECT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    for (const char* heading : {"SYNOPSIS", "SELECTING ENTRIES", "JSON LISTING", "EXIT STATUS"})
        EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
}

// bash completes commands, each command's options, folders after -C and the
// names stored in the archive after it.
TEST(CliDocs, BashCompletion) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    if (!FileExists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    ScratchDir dir;
    mkdir(dir.Join("folder").c_str(), 0755);
    WriteWholeFile(dir.Join("a.vok"), ReadWholeFile(FixturePath("lz-normal.vok")));
    struct Case {
        std::string line;  // the words before the cursor, the last one being completed
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"vok ''", "list test extract cat create sfx catalog-template help"},
        {"vok c", "cat catalog-template create"},
        {"vok -", "--help --version -V"},
        {"vok list -", "--json -x --exclude --password-file --help"},
        {"vok x -", "-C -y -n -q -v -p -x --exclude --password-file --help"},
        {"vok help e", "extract"},
        {"vok sfx --elevation r", "requireAdministrator"},
        {"vok extract -C ''", "folder"},
        {"vok test ''", "a.vok folder"},
        {"vok extract a.vok testd", "testdir/test.txt testdir/LibarchiveAddingTest.html testdir"},
        {"vok cat -x testlink a.vok testl", "testlink"},
    };
    std::string script = "source " + SourcePath("completion/vok.bash") +
                         "\n"
                         "complete -p vok\n"
                         "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vok;"
                         " echo \"${COMPREPLY[*]}\"; }\n";
    for (const Case& c : cases) script += "t " + c.line + "\n";
    const std::string bin = VokBin();
    const std::string path = bin.substr(0, bin.rfind('/')) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    RunResult r = RunVok({"--norc", "-i", "-c", script}, {{"PATH", path}}, dir.Path(), "/bin/bash");
    ASSERT_EQ(r.code, 0) << Describe(r);
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "complete -F _vok vok");
    for (const Case& c : cases) {
        std::getline(lines, line);
        std::istringstream got(line), want(c.expected);
        std::multiset<std::string> gotWords{std::istream_iterator<std::string>(got), {}};
        std::multiset<std::string> wantWords{std::istream_iterator<std::string>(want), {}};
        EXPECT_EQ(gotWords, wantWords) << c.line;
    }
}

// Damage that loses data never passes as success: a stored 3 MB file over
// 1 MB volumes whose middle volume is cut to its marker and main block, or
// whose continuation block has a changed type byte, fails (exit 3, no "All
// OK", no output file); a volume cut after its first entry, and an archive
// that ends without its end block, are reported as possibly truncated (exit
// 1) while what is there is still extracted; a split entry whose beginning
// is in a volume not read is named once (exit 1).
TEST(CliRun, DamageNeverPassesAsSuccess) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    ScratchDir made;
    std::string big(3000000, '\0');
    uint32_t seed = 7;
    for (char& c : big) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    WriteText(made.Join("a.txt"), "first entry");
    WriteText(made.Join("big.bin"), big);
    RunResult created = RunVok({"create", "-q", "-m0", "--volume-size", "1m", "set.part1.vok", "a.txt", "big.bin"}, {},
                               made.Path());
    ASSERT_EQ(created.code, 0) << Describe(created);
    std::vector<std::vector<uint8_t>> parts;
    for (int i = 1; FileExists(made.Join("set.part" + std::to_string(i) + ".vok")); i++)
        parts.push_back(ReadWholeFile(made.Join("set.part" + std::to_string(i) + ".vok")));
    ASSERT_EQ(parts.size(), 3u);
    const size_t middle = kMarkerSize + kMainHeaderSize;  // the continuation block in part 2
    ASSERT_EQ(parts[1][middle + 2], BlockFile);
    const size_t bigStart = FindBlockOffset(parts[0], BlockFile, 1);
    ASSERT_NE(bigStart, SIZE_MAX);
    const size_t lastEnd = FindBlockOffset(parts[2], BlockEnd);
    ASSERT_NE(lastEnd, SIZE_MAX);

    // Listing reads no data, but it follows a split entry into its next
    // volume as extraction does: the same damage gives the same exit code.
    struct Case {
        const char* what;
        int part;        // volume to damage (-1: the fixture damaged-no-end.vok)
        size_t cutAt;    // 0: no cut
        int newType;     // -1: type byte kept
        int code;        // of list, test and extract
        const char* stderrHas;
        const char* extracted;  // a file extraction leaves (null: none)
        const char* first = "set.part1.vok";  // the volume the run is given
        bool bigWhole = false;                // big.bin is extracted
    };
    const std::string begins = "big.bin: the file begins in an earlier volume, not read or lost";
    const std::vector<Case> cases = {
        {"middle volume cut", 1, middle, -1, 3, "The file \"big.bin\" header is corrupt", "a.txt"},
        {"continuation type changed", 1, 0, 0x70, 3, "The file \"big.bin\" header is corrupt", "a.txt"},
        {"first volume cut after one entry", 0, bigStart, -1, 1, "Unexpected end of archive", "a.txt"},
        {"archive without its end block", -1, 0, -1, 1, "Unexpected end of archive", "test.txt"},
        {"run started at the second volume", 1, 0, -1, 1, begins.c_str(), nullptr, "set.part2.vok"},
        // No fourth volume is asked for: the warning is the only message.
        {"last volume without its end block", 2, lastEnd, -1, 1, "Unexpected end of archive", "a.txt",
         "set.part1.vok", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string archive = dir.Join(c.first);
        if (c.part < 0) {
            archive = FixturePath("damaged-no-end.vok");
        } else {
            for (size_t i = 0; i < parts.size(); i++) {
                std::vector<uint8_t> v = parts[i];
                if ((int)i == c.part && c.cutAt) v.resize(c.cutAt);
                if ((int)i == c.part && c.newType >= 0) v[middle + 2] = (uint8_t)c.newType;
                WriteWholeFile(dir.Join("set.part" + std::to_string(i + 1) + ".vok"), v);
            }
        }
        for (const char* command : {"list", "test", "extract"}) {
            std::vector<std::string> args = {command};
            if (std::string(command) == "extract") args.insert(args.end(), {"-C", "out"});
            args.push_back(archive);
            RunResult r = RunVok(args, {}, dir.Path());
            EXPECT_EQ(r.code, c.code) << command << "\n" << Describe(r);
            EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << command << "\n" << Describe(r);
            // Said once per entry; nothing asked for that never existed.
            EXPECT_EQ(r.err.find(c.stderrHas), r.err.rfind(c.stderrHas)) << command << "\n" << Describe(r);
            EXPECT_EQ(r.err.find("The required volume is absent"), std::string::npos) << command << "\n" << Describe(r);
            EXPECT_EQ(r.out.find("All OK"), std::string::npos) << command << "\n" << Describe(r);
        }
        EXPECT_EQ(FileExists(dir.Join("out/big.bin")), c.bigWhole);
        if (c.extracted) {
            EXPECT_TRUE(FileExists(dir.Join(std::string("out/") + c.extracted)));
        }
    }
}

// An extraction stopped in the middle of a file leaves nothing of it behind:
// the file is never made full size before its data is written, and a
// request to terminate ends the run the way Ctrl-C does (exit code 255, the
// incomplete file deleted) instead of killing it where it stands.
TEST(CliRun, TerminatedInTheMiddleOfAFile) {
    REQUIRE_VOK();
    ScratchDir dir;
    std::string big(300000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)((i * 2654435761u) >> 13);
    WriteText(dir.Join("big.bin"), big);
    RunResult made = RunVok({"create", "-q", "-m0", "--volume-size", "100000", "set.part1.vok", "big.bin"}, {}, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    ASSERT_TRUE(FileExists(dir.Join("set.part3.vok")));
    // The run waits for the missing second volume with big.bin half written.
    unlink(dir.Join("set.part2.vok").c_str());
    struct stat atPrompt {};
    bool seen = false;
    RunResult r = RunVokOnTerminal({"extract", "-C", "out", "set.part1.vok"},
                                   {{"Path of the volume", "", [&](pid_t pid) {
                                         seen = stat(dir.Join("out/big.bin").c_str(), &atPrompt) == 0;
                                         kill(pid, SIGTERM);
                                     }}},
                                   dir.Path());
    ASSERT_TRUE(seen) << "the file is being written at the prompt\n" << Describe(r);
    EXPECT_GT(atPrompt.st_size, 0);
    EXPECT_LT(atPrompt.st_size, (off_t)big.size()) << "the file was made full size before it was written";
    EXPECT_EQ(r.code, 255) << Describe(r);
    EXPECT_FALSE(FileExists(dir.Join("out/big.bin")));
}

// ---- archives made by vok create --------------------------------------------

struct TreeFile {
    std::string path;     // relative, "/" separated; ending in "/" for a folder
    std::string content;
    time_t mtime;
    bool readOnly;
};

const std::vector<TreeFile>& SampleTree() {
    static const std::vector<TreeFile> tree = {
        {"tree/", "", 1300000000, false},
        {"tree/a.txt", "alpha\n", 1400000000, false},
        {"tree/empty/", "", 1200000000, false},
        {"tree/sub/", "", 1250000000, false},
        {"tree/sub/b.bin", std::string(70000, 'b') + "end", 1500000000, true},
        {"tree/sub/\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97.txt", "unicode name", 1600000000, false},
        {"tree/zero", "", 1100000000, false},
    };
    return tree;
}

void MakeTree(const std::string& root) {
    const auto& tree = SampleTree();
    for (const TreeFile& f : tree) {
        std::string p = root + "/" + f.path;
        if (f.path.back() == '/') {
            mkdir(p.c_str(), 0755);
        } else {
            WriteText(p, f.content);
            if (f.readOnly) chmod(p.c_str(), 0444);
        }
    }
    // Times last, deepest first, so that making files does not move them.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        struct timeval tv[2] = {{it->mtime, 0}, {it->mtime, 0}};
        utimes((root + "/" + it->path).c_str(), tv);
    }
}

void ExpectSameTree(const std::string& root, const std::string& what) {
    for (const TreeFile& f : SampleTree()) {
        std::string p = root + "/" + f.path;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0) << what << ": " << p << " missing";
        SCOPED_TRACE(what + ": " + f.path);
        if (f.path.back() == '/') {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadWholeText(p), f.content);
            EXPECT_EQ((st.st_mode & 0222) == 0, f.readOnly);
        }
        // Stored with a 2-second or better resolution.
        EXPECT_LE(std::llabs((long long)st.st_mtime - (long long)f.mtime), 1);
    }
}

// Stored, encrypted, header-encrypted and split archives of the same tree
// list, test and extract (into a folder that does not exist yet) to the same
// files, names, contents, times and read-only attribute.
TEST(CliCreate, RoundTripVariants) {
    REQUIRE_VOK();
    struct Variant {
        const char* what;
        std::vector<std::string> options;
        const char* password;
        int minVolumes;
    };
    const std::vector<Variant> variants = {
        {"stored", {}, nullptr, 1},
        {"encrypted data", {"--encrypt"}, "s\xc3\xa9same", 1},
        {"encrypted headers", {"--encrypt-headers"}, "open sesame", 1},
        {"volumes", {"--volume-size", "20k"}, nullptr, 3},
        {"encrypted volumes", {"--encrypt-headers", "--volume-size", "16k"}, "pw", 4},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        ScratchDir dir;
        MakeTree(dir.Path());
        WriteText(dir.Join("comment.txt"), "Title=Round trip\nsecond line\n");
        std::map<std::string, std::string> env;
        if (v.password) env["VOK_PASSWORD"] = v.password;

        // Stored (-m0): the volume counts below are for the tree's own size.
        std::vector<std::string> args = {"create", "-m0", "--comment", "comment.txt"};
        args.insert(args.end(), v.options.begin(), v.options.end());
        const std::string archive = v.minVolumes > 1 ? "set.part1.vok" : "set.vok";
        args.push_back(archive);
        args.push_back("tree");
        RunResult made = RunVok(args, env, dir.Path());
        ASSERT_EQ(made.code, 0) << Describe(made);
        int volumes = 0;
        while (FileExists(dir.Join("set.part" + std::to_string(volumes + 1) + ".vok"))) volumes++;
        if (v.minVolumes > 1) {
            EXPECT_GE(volumes, v.minVolumes);
        }

        RunResult listed = RunVok({"list", archive}, env, dir.Path());
        ASSERT_EQ(listed.code, 0) << Describe(listed);
        EXPECT_NE(listed.out.find("Title=Round trip\nsecond line"), std::string::npos) << listed.out;
        std::vector<Listed> entries = ParseListing(listed.out);
        for (const TreeFile& f : SampleTree()) {
            std::string name = f.path.back() == '/' ? f.path.substr(0, f.path.size() - 1) : f.path;
            bool found = false;
            for (const Listed& e : entries) found = found || e.name == name;
            EXPECT_TRUE(found) << name << "\n" << listed.out;
        }
        for (const Listed& e : entries) EXPECT_EQ(e.flags[1] == 'E', v.password != nullptr && e.flags[4] != 'D') << e.name;

        RunResult tested = RunVok({"test", archive}, env, dir.Path());
        EXPECT_EQ(tested.code, 0) << Describe(tested);

        RunResult extracted = RunVok({"extract", "-C", "out/deeper", archive}, env, dir.Path());
        ASSERT_EQ(extracted.code, 0) << Describe(extracted);
        EXPECT_NE(extracted.out.find("Extracting tree"), std::string::npos) << extracted.out;
        ExpectSameTree(dir.Join("out/deeper"), v.what);
        if (v.password) {
            EXPECT_EQ((made.out + made.err + listed.out + extracted.out).find(v.password), std::string::npos);
        }
    }
}

// Stored names are the paths as given from the folder they are read from
// (the current one, or -C's, each -C taken from the one before), without
// "./"; "." stores a folder's contents; -T reads paths from a file or
// standard input, lines (also CRLF) or with --null NUL-separated parts (the
// list named from the current folder, its paths read from -C's); -x leaves
// out what its pattern selects in the stored names, a folder with its
// contents. Entries come sorted by name, each folder after its contents, and
// a path given twice is stored once. A path that leaves its folder
// (absolute, or with ".."), a missing path and a missing comment file fail
// the run, name the path once and leave no archive behind.
TEST(CliCreate, StoredNames) {
    REQUIRE_VOK();
    ScratchDir dir;
    for (const char* folder : {"cwd", "cwd/dir", "cwd/dir/sub", "other"}) mkdir(dir.Join(folder).c_str(), 0755);
    WriteText(dir.Join("cwd/a.txt"), "a");
    WriteText(dir.Join("cwd/dir/in.txt"), "in");
    WriteText(dir.Join("cwd/dir/x.log"), "log");
    WriteText(dir.Join("cwd/dir/sub/deep.txt"), "deep");
    WriteText(dir.Join("up.txt"), "up");
    WriteText(dir.Join("other/o.txt"), "o");
    WriteText(dir.Join("cwd/lines.txt"), "a.txt\r\ndir/sub\n\n../other\n");
    WriteText(dir.Join("cwd/good-lines.txt"), "a.txt\r\ndir/sub\n\n");
    WriteText(dir.Join("nul-list"), std::string("dir/in.txt\0a.txt\0", 17));
    WriteText(dir.Join("dir-nul-list"), std::string("in.txt\0sub", 10));
    const std::string cwd = dir.Join("cwd");
    const std::string archive = dir.Join("n.vok");

    struct Case {
        std::vector<std::string> args;  // after "create -q ARCHIVE"; "@" starts a path below the scratch folder
        std::vector<std::string> names;
        int code;
        const char* stderrHas;
        std::string input;  // standard input: a file below the scratch folder
    };
    const std::vector<Case> cases = {
        {{"./a.txt"}, {"a.txt"}, 0, nullptr, ""},
        {{"dir/"}, {"dir/in.txt", "dir/sub/deep.txt", "dir/sub", "dir/x.log", "dir"}, 0, nullptr, ""},
        {{"."}, {"a.txt", "dir/in.txt", "dir/sub/deep.txt", "dir/sub", "dir/x.log", "dir", "good-lines.txt",
                 "lines.txt"}, 0, nullptr, ""},
        {{"dir/in.txt", "a.txt", "dir", "a.txt"}, {"a.txt", "dir/in.txt", "dir/sub/deep.txt", "dir/sub", "dir/x.log",
                                                  "dir"}, 0, nullptr, ""},
        {{"-C", "dir", ".", "-C", "sub", "deep.txt"}, {"deep.txt", "in.txt", "sub/deep.txt", "sub", "x.log"}, 0,
         nullptr, ""},
        {{"-C", "@other", "o.txt", "-C", "@cwd/dir", "sub"}, {"o.txt", "sub/deep.txt", "sub"}, 0, nullptr, ""},
        {{"-x", "*.log", "--exclude", "dir/sub", "dir"}, {"dir/in.txt", "dir"}, 0, nullptr, ""},
        {{"-T", "good-lines.txt"}, {"a.txt", "dir/sub/deep.txt", "dir/sub"}, 0, nullptr, ""},
        {{"--null", "-T", "-"}, {"a.txt", "dir/in.txt"}, 0, nullptr, "nul-list"},
        {{"--null", "-C", "dir", "-T", "../dir-nul-list"}, {"in.txt", "sub/deep.txt", "sub"}, 0, nullptr, ""},
        {{"../up.txt"}, {}, 2, "../up.txt: leaves the folder", ""},
        {{"@up.txt"}, {}, 2, "up.txt: leaves the folder", ""},
        {{"./dir/../a.txt"}, {}, 2, "./dir/../a.txt: leaves the folder", ""},
        {{"-T", "lines.txt"}, {}, 2, "../other: leaves the folder", ""},
        {{"a.txt", "nothing-here"}, {}, 2, "nothing-here", ""},
        {{"--comment", "no-comment.txt", "a.txt"}, {}, 6, "Cannot open no-comment.txt", ""},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        unlink(archive.c_str());
        std::vector<std::string> args = {"create", "-q", archive};
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.Join(a.substr(1)) : a);
        RunResult made = RunVok(args, {}, cwd, "", c.input.empty() ? "" : dir.Join(c.input));
        ASSERT_EQ(made.code, c.code) << Describe(made);
        if (c.stderrHas) {
            const size_t at = made.err.find(c.stderrHas);
            EXPECT_NE(at, std::string::npos) << Describe(made);
            EXPECT_EQ(made.err.find(c.stderrHas, at + 1), std::string::npos) << "said twice\n" << Describe(made);
        }
        if (c.code != 0) {
            EXPECT_FALSE(FileExists(archive));
            continue;
        }
        RunResult listed = RunVok({"list", archive}, {}, cwd);
        std::vector<std::string> names;
        for (const Listed& e : ParseListing(listed.out)) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << listed.out;
    }
}

// Symbolic links are followed: a link to a file or folder stores what it
// points to under the link's name. A link to nothing and a link back to a
// folder being stored are left out, each named once, with exit code 1.
TEST(CliCreate, LinksFollowed) {
    REQUIRE_VOK();
    ScratchDir dir;
    for (const char* folder : {"t", "t/real", "t/real/d"}) mkdir(dir.Join(folder).c_str(), 0755);
    WriteText(dir.Join("t/real/f.txt"), "linked file");
    WriteText(dir.Join("t/real/d/in.txt"), "in");
    ASSERT_EQ(symlink("real/f.txt", dir.Join("t/link-file").c_str()), 0);
    ASSERT_EQ(symlink("real/d", dir.Join("t/link-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.Join("t/dangling").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.Join("t/real/d/self").c_str()), 0);

    RunResult made = RunVok({"create", "-q", "../l.vok", "."}, {}, dir.Join("t"));
    EXPECT_EQ(made.code, 1) << Describe(made);
    for (const char* said : {"dangling: a link to nothing", "link-dir/self: a link back",
                             "real/d/self: a link back"}) {
        const size_t at = made.err.find(said);
        EXPECT_NE(at, std::string::npos) << said << "\n" << Describe(made);
        EXPECT_EQ(made.err.find(said, at + 1), std::string::npos) << said << "\n" << Describe(made);
    }
    std::vector<std::string> names;
    for (const Listed& e : ParseListing(RunVok({"list", dir.Join("l.vok")}).out)) names.push_back(e.name);
    const std::vector<std::string> expected = {"link-dir/in.txt", "link-dir", "link-file", "real/d/in.txt",
                                               "real/d", "real/f.txt", "real"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(RunVok({"cat", dir.Join("l.vok"), "link-file"}).out, "linked file");
}

// Two runs over the same files give the same archive when the times are
// fixed, whatever order the system lists the folders in.
TEST(CliCreate, SameArchiveFromSameFiles) {
    REQUIRE_VOK();
    ScratchDir dir;
    const std::vector<std::string> names = {"b", "a", "c.txt", "a b", "B", "a-b"};
    // The same tree twice, its files made in opposite orders.
    for (const std::string root : {"one", "two"}) {
        mkdir(dir.Join(root).c_str(), 0755);
        mkdir(dir.Join(root + "/tree").c_str(), 0755);
        std::vector<std::string> order = names;
        if (root == "two") std::reverse(order.begin(), order.end());
        for (const std::string& n : order) {
            if (n == "a") {
                mkdir(dir.Join(root + "/tree/a").c_str(), 0755);
                WriteText(dir.Join(root + "/tree/a/inner"), "inner");
            } else {
                WriteText(dir.Join(root + "/tree/" + n), "file " + n);
            }
        }
        RunResult made = RunVok({"create", "-q", "--mtime", "2020-02-02", "../" + root + ".vok", "tree"}, {},
                                dir.Join(root));
        ASSERT_EQ(made.code, 0) << Describe(made);
    }
    const std::vector<uint8_t> one = ReadWholeFile(dir.Join("one.vok")), two = ReadWholeFile(dir.Join("two.vok"));
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == two) << "the two archives differ";
    std::vector<std::string> listed;
    for (const Listed& e : ParseListing(RunVok({"list", dir.Join("one.vok")}).out)) listed.push_back(e.name);
    const std::vector<std::string> expected = {"tree/B", "tree/a/inner", "tree/a", "tree/a b", "tree/a-b",
                                               "tree/b", "tree/c.txt", "tree"};
    EXPECT_EQ(listed, expected);
}

// vok create numbers volumes only in the ".partN" form (a name without it
// gets ".part1"), and never writes over an existing archive or volume
// without -y: without a terminal it refuses (exit 9) and leaves nothing of
// its own behind; on a terminal it asks.
TEST(CliCreate, VolumeNamesAndExistingFiles) {
    REQUIRE_VOK();
    ScratchDir dir;
    WriteText(dir.Join("big.bin"), std::string(50000, 'x'));
    for (const char* other : {"report5.vok", "report6.vok"}) WriteText(dir.Join(other), "unrelated");

    RunResult made = RunVok({"create", "-q", "-m0", "--volume-size", "20k", "report4.vok", "big.bin"}, {}, dir.Path());
    ASSERT_EQ(made.code, 0) << Describe(made);
    for (const char* v : {"report4.part1.vok", "report4.part2.vok", "report4.part3.vok"})
        EXPECT_TRUE(FileExists(dir.Join(v))) << v;
    EXPECT_FALSE(FileExists(dir.Join("report4.vok")));
    for (const char* other : {"report5.vok", "report6.vok"}) EXPECT_EQ(ReadWholeText(dir.Join(other)), "unrelated");
    EXPECT_EQ(RunVok({"test", "report4.part1.vok"}, {}, dir.Path()).code, 0);

    struct Case {
        const char* what;
        std::vector<std::string> existing;  // files there before, holding "mine"
        std::vector<std::string> args;      // after "create", before the names
        std::string archive;
        int code;
    };
    const std::vector<Case> cases = {
        {"archive exists", {"a.vok"}, {}, "a.vok", 9},
        {"archive exists, -y", {"a.vok"}, {"-y"}, "a.vok", 0},
        {"first volume exists", {"s.part1.vok"}, {"--volume-size", "20k"}, "s.part1.vok", 9},
        {"a later volume exists", {"s.part3.vok"}, {"--volume-size", "20k"}, "s.part1.vok", 9},
        {"a later volume exists, -y", {"s.part3.vok"}, {"-y", "--volume-size", "20k"}, "s.part1.vok", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir run;
        WriteText(run.Join("big.bin"), std::string(50000, 'x'));
        for (const std::string& e : c.existing) WriteText(run.Join(e), "mine");
        std::vector<std::string> args = {"create", "-q", "-m0"};  // stored, so the volumes are as many as the sizes say
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {c.archive, "big.bin"});
        RunResult r = RunVok(args, {}, run.Path());
        EXPECT_EQ(r.code, c.code) << Describe(r);
        if (c.code != 0) {
            EXPECT_NE(r.err.find(c.existing[0] + " already exists"), std::string::npos) << Describe(r);
            EXPECT_EQ(ReadWholeText(run.Join(c.existing[0])), "mine");
            // Nothing of the refused run is left: no volume before it.
            for (const char* v : {"a.vok", "s.part1.vok", "s.part2.vok"}) {
                if (v != c.existing[0]) {
                    EXPECT_FALSE(FileExists(run.Join(v))) << v;
                }
            }
        } else {
            EXPECT_EQ(RunVok({"test", c.archive}, {}, run.Path()).code, 0);
        }
    }

    // On a terminal the question decides.
    for (const char* answer : {"n", "y"}) {
        SCOPED_TRACE(answer);
        ScratchDir run;
        WriteText(run.Join("f.txt"), "data");
        WriteText(run.Join("a.vok"), "mine");
        RunResult r = RunVokOnTerminal({"create", "-q", "a.vok", "f.txt"},
                                       {{"Replace it?", std::string(answer) + "\n"}}, run.Path());
        EXPECT_EQ(Count(r.out, "Replace it?"), 1u) << r.out;
        EXPECT_EQ(r.code, answer[0] == 'y' ? 0 : 9) << r.out;
        EXPECT_EQ(ReadWholeText(run.Join("a.vok")) == "mine", answer[0] == 'n');
    }
}

// An existing file is replaced with -y, kept with -n, and kept without a
// terminal when neither is given.
TEST(CliExtract, ReplacePolicy) {
    REQUIRE_VOK();
    ScratchDir dir;
    mkdir(dir.Join("in").c_str(), 0755);
    WriteText(dir.Join("in/clash.txt"), "from the archive");
    WriteText(dir.Join("in/fresh.txt"), "new");
    ASSERT_EQ(RunVok({"create", "a.vok", "in"}, {}, dir.Path()).code, 0);

    struct Case {
        std::vector<std::string> flags;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"-y"}, "from the archive"},
        {{"-n"}, "already here"},
        {{}, "already here"},
    };
    for (const Case& c : cases) {
        ScratchDir out;
        mkdir(out.Join("in").c_str(), 0755);
        WriteText(out.Join("in/clash.txt"), "already here");
        // No -C: into the current folder.
        std::vector<std::string> args = {"extract"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dir.Join("a.vok"));
        RunResult r = RunVok(args, {}, out.Path());
        EXPECT_EQ(r.code, 0) << Describe(r);
        EXPECT_EQ(ReadWholeText(out.Join("in/clash.txt")), c.expected) << (c.flags.empty() ? "no flag" : c.flags[0]);
        EXPECT_EQ(ReadWholeText(out.Join("in/fresh.txt")), "new");
    }
    EXPECT_EQ(RunVok({"extract", "-y", "-n", "a.vok"}, {}, dir.Path()).code, 2);
}

// Unix entries and Windows-only data through vok: a Unix archive's
// executable bit and links (one leading out: named once on standard error,
// exit 1), a UTF-8 name without the Unicode flag, and an entry followed by
// security data and a stream, which list marks, extract passes over without
// a warning and extract -v mentions once.
TEST(CliExtract, UnixEntriesAndNtfsData) {
    REQUIRE_VOK();
    ScratchDir dir;
    auto block = [](const std::string& name, uint8_t host, uint32_t attributes, const std::string& data) {
        FileBlockSpec s = StoredSpec(name, data);
        s.host = host;
        s.attributes = attributes;
        return FileBlock(s);
    };
    auto service = [](const char* name, const std::string& data) {
        FileBlockSpec s = StoredSpec(name, data);
        s.type = BlockService;
        if (name == std::string("STM")) s.tail = {':', 0, 's', 0};
        return FileBlock(s);
    };
    const std::string utf8Name = "na\xC3\xAFve.txt";
    Bytes archive = Marker();
    for (const Bytes& b : {MainBlock(), block("run.sh", 3, 0100755, "#!/bin/sh\n"), block("l", 3, 0120777, "run.sh"),
                           block("escape", 3, 0120777, "../x"), block(utf8Name, 3, 0100644, "u"),
                           block("w.txt", 2, 0x20, "w"), service("ACL", "descriptor"), service("STM", "stream"),
                           EndBlock()})
        AppendBytes(archive, b);
    ASSERT_TRUE(WriteWholeFile(dir.Join("u.vok"), archive));

    RunResult listed = RunVok({"list", "u.vok"}, {}, dir.Path());
    EXPECT_EQ(listed.code, 0) << Describe(listed);
    std::map<std::string, std::string> flags;
    for (const Listed& e : ParseListing(listed.out)) flags[e.name] = e.flags;
    const std::map<std::string, std::string> expectedFlags = {
        {"run.sh", "-------"}, {"l", "-------"}, {"escape", "-------"}, {utf8Name, "-------"}, {"w.txt", "-----AT"}};
    EXPECT_EQ(flags, expectedFlags) << listed.out;

    RunResult json = RunVok({"list", "--json", "u.vok"}, {}, dir.Path());
    ASSERT_EQ(json.code, 0) << Describe(json);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc.at("entries").size(), 5u);
    for (const nlohmann::json& e : doc.at("entries")) {
        const bool windows = e.at("name") == "w.txt";
        EXPECT_EQ(e.at("security_data"), windows) << e.dump();
        EXPECT_EQ(e.at("streams"), windows) << e.dump();
    }

    RunResult plain = RunVok({"extract", "-C", "out", "u.vok"}, {}, dir.Path());
    EXPECT_EQ(plain.code, 1) << Describe(plain);
    EXPECT_EQ(plain.err, "out/escape: the symbolic link leads outside the destination: not created\n");
    EXPECT_EQ(plain.out.find("not applied"), std::string::npos) << plain.out;
    struct stat st;
    ASSERT_EQ(lstat(dir.Join("out/run.sh").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    ASSERT_EQ(lstat(dir.Join("out/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(lstat(dir.Join("out/escape").c_str(), &st), 0);
    EXPECT_EQ(ReadWholeText(dir.Join("out/" + utf8Name)), "u");
    EXPECT_EQ(ReadWholeText(dir.Join("out/w.txt")), "w");

    RunResult verbose = RunVok({"extract", "-v", "-C", "out2", "u.vok", "-x", "escape"}, {}, dir.Path());
    EXPECT_EQ(verbose.code, 0) << Describe(verbose);
    EXPECT_EQ(verbose.err, "");
    EXPECT_EQ(Count(verbose.out, "Security data and streams of 1 entry were not applied"), 1u) << verbose.out;
}

// ---- self-extractors --------------------------------------------------------

// The module and catalog are checked before anything is written: no marker
// in them, the archive's marker within the searched first 524,279 bytes, a
// catalog the module can find.
TEST(CliSfx, RefusesBadCombinations) {
    REQUIRE_VOK();
    ScratchDir dir;
    WriteText(dir.Join("f.txt"), "payload");
    ASSERT_EQ(RunVok({"create", "a.vok", "f.txt"}, {}, dir.Path()).code, 0);
    const std::string marker(reinterpret_cast<const char*>(kArchiveMarker), kMarkerSize);
    const std::string catalogOk = "***messages***\n12345678=\"x\"\n";

    struct Case {
        const char* what;
        size_t moduleSize;
        std::string moduleInsert;  // placed at offset 100 of the module
        std::string catalog;       // "" : none
        int code;
    };
    const std::vector<Case> cases = {
        {"largest module", 524278, "", "", 0},
        {"module one byte too large", 524279, "", "", 2},
        {"module and catalog too large", 524278 - catalogOk.size(), "", catalogOk, 2},
        {"small module with catalog", 4096, "", catalogOk, 0},
        {"marker inside the module", 4096, marker, "", 2},
        {"marker inside the catalog", 4096, "", catalogOk + marker, 2},
        {"catalog without its marker line", 4096, "", "12345678=\"x\"\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string module(c.moduleSize, 'M');
        module.replace(100, c.moduleInsert.size(), c.moduleInsert);
        WriteText(dir.Join("module.exe"), module);
        std::vector<std::string> args = {"sfx", "--module", "module.exe"};
        if (!c.catalog.empty()) {
            WriteText(dir.Join("catalog.txt"), c.catalog);
            args.insert(args.end(), {"--catalog", "catalog.txt"});
        }
        unlink(dir.Join("out.exe").c_str());
        args.insert(args.end(), {"out.exe", "a.vok"});
        RunResult r = RunVok(args, {}, dir.Path());
        EXPECT_EQ(r.code, c.code) << Describe(r);
        if (c.code != 0) {
            EXPECT_FALSE(FileExists(dir.Join("out.exe")));
            continue;
        }
        std::vector<uint8_t> out = ReadWholeFile(dir.Join("out.exe"));
        ASSERT_GT(out.size(), module.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + (long)module.size()), module);
        // The tool itself finds the archive in the self-extractor.
        RunResult tested = RunVok({"test", "out.exe"}, {}, dir.Path());
        EXPECT_EQ(tested.code, 0) << Describe(tested);
        EXPECT_NE(tested.out.find("Testing f.txt"), std::string::npos);
    }
    // Without --module: VOK_MODULE, else voksfx.exe next to the program,
    // else the Windows build's module beside the program's build folder.
    mkdir(dir.Join("build").c_str(), 0755);
    mkdir(dir.Join("build/native").c_str(), 0755);
    const std::string program = dir.Join("build/native/vok");
    WriteWholeFile(program, ReadWholeFile(VokBin()));
    chmod(program.c_str(), 0755);
    WriteText(dir.Join("env-module.exe"), std::string(1000, 'E'));
    WriteText(dir.Join("build/native/voksfx.exe"), std::string(1000, 'N'));
    for (const std::string folder : {"build/win32", "build/win32/src", "build/win32/src/app"})
        mkdir(dir.Join(folder).c_str(), 0755);
    WriteText(dir.Join("build/win32/src/app/voksfx.exe"), std::string(1000, 'W'));
    struct Lookup {
        bool env;
        bool besideProgram;
        char expected;  // first byte of the module used; 0: none found
    };
    for (const Lookup& l : {Lookup{true, true, 'E'}, Lookup{false, true, 'N'}, Lookup{false, false, 'W'}}) {
        if (!l.besideProgram) unlink(dir.Join("build/native/voksfx.exe").c_str());
        std::map<std::string, std::string> env;
        if (l.env) env["VOK_MODULE"] = dir.Join("env-module.exe");
        unlink(dir.Join("out2.exe").c_str());
        RunResult r = RunVok({"sfx", "out2.exe", "a.vok"}, env, dir.Path(), program);
        ASSERT_EQ(r.code, 0) << Describe(r);
        std::vector<uint8_t> out = ReadWholeFile(dir.Join("out2.exe"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], (uint8_t)l.expected);
        EXPECT_EQ(RunVok({"list", "out2.exe"}, {}, dir.Path()).code, 0);
    }
    unlink(dir.Join("build/win32/src/app/voksfx.exe").c_str());
    EXPECT_EQ(RunVok({"sfx", "out3.exe", "a.vok"}, {}, dir.Path(), program).code, 2);
}

// ---- on a terminal ----------------------------------------------------------

// The questions on a terminal: the password is asked once per run and not
// echoed, the replace question takes words, a missing volume is asked for.
TEST(CliTerminal, Prompts) {
    REQUIRE_VOK();
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;

    // Four encrypted entries, one question; the typed word never shows.
    RunResult solid = RunVokOnTerminal({"test", FixturePath("solid-enc.vok")},
                                       {{"Enter password", "password\n"}}, dir.Path());
    EXPECT_EQ(solid.code, 0) << solid.out;
    EXPECT_EQ(Count(solid.out, "Enter password"), 1u) << solid.out;
    EXPECT_EQ(Count(solid.out, "password"), 1u) << "echoed?\n" << solid.out;
    EXPECT_EQ(Count(solid.out, "Testing "), 4u) << solid.out;
    EXPECT_NE(solid.out.find("%"), std::string::npos) << "no progress bar\n" << solid.out;

    // "all" after an unknown word: both existing files replaced after one question.
    mkdir(dir.Join("out").c_str(), 0755);
    mkdir(dir.Join("out/testdir").c_str(), 0755);
    WriteText(dir.Join("out/test.txt"), "old");
    WriteText(dir.Join("out/testdir/test.txt"), "old");
    RunResult replace = RunVokOnTerminal({"extract", "-C", "out", FixturePath("stored-basic.vok")},
                                         {{"Replace it?", "perhaps\n"}, {"Replace it?", "all\n"}}, dir.Path());
    EXPECT_EQ(replace.code, 0) << replace.out;
    EXPECT_EQ(Count(replace.out, "Replace it?"), 2u) << replace.out;
    EXPECT_EQ(ReadWholeFile(dir.Join("out/test.txt")).size(), 20u);
    EXPECT_EQ(ReadWholeFile(dir.Join("out/testdir/test.txt")).size(), 20u);

    // A missing volume: Enter tries the same name again, then a path is typed.
    WriteWholeFile(dir.Join("vol-lz.part1.vok"), ReadWholeFile(FixturePath("vol-lz.part1.vok")));
    RunResult volume = RunVokOnTerminal({"test", "vol-lz.part1.vok"},
                                        {{"Path of the volume", "\n"},
                                         {"Path of the volume", FixturePath("vol-lz.part2.vok") + "\n"}},
                                        dir.Path());
    EXPECT_EQ(volume.code, 0) << volume.out;
    EXPECT_EQ(Count(volume.out, "Path of the volume"), 2u) << volume.out;
    EXPECT_NE(volume.out.find("Extracting from vol-lz.part3.vok"), std::string::npos) << volume.out;
}

}  // namespace
