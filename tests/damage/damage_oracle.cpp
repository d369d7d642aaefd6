// The damage oracle: damages the real archives of the shared fixtures in
// many ways and extracts every damaged copy through the engine, each in a
// process of its own, checking for every one:
//   - no crash, no hang (a time limit per run) and no sanitizer report;
//   - nothing written or changed outside the destination folder (the
//     archive files themselves included), no link in it leading out;
//   - a documented exit code;
//   - exit code 0 => every entry of the undamaged archive was extracted with
//     its size and CRC-32 (from MANIFEST.json).
//
// The damage: every truncation at and around each block boundary (and
// inside the header and data of each block), targeted changes of each
// block's fields (type, flags, checksum, sizes), random bit flips and
// region overwrites with a fixed seed, and for volume sets a missing or
// wrong volume. Every variant is the same from run to run.
//
//   damage_oracle [--fixtures DIR] [--jobs N] [--rounds N] [--seed N]
//                 [--timeout SEC] [--budget SEC] [--lenient] [--only NAME]
//                 [--keep DIR] [--verbose]
//
// --rounds (or VOK_ORACLE_ROUNDS) multiplies the random variants for a long
// run; --budget stops starting new variants after that many seconds (the
// summary says how many were left). A run that ends with exit code 0 but
// without every entry fails the run; it is sorted into a class by where the
// damage lies. --lenient (or VOK_ORACLE_STRICT=0) lists the variants of the
// classes other than "other" as known instead of failing on them (to look at
// another fault while one class is being worked on); --strict is the
// default. Exit code: 0 when no variant failed, 1 otherwise, 2 on bad use.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_test_util.h"
#include "support/support.h"
#include "common/crc32.h"
#include "common/error.h"
#include "common/fatal_signal.h"
#include "common/memory.h"
#include "common/run_state.h"
#include "extract/extractor.h"
#include "platform/charset.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

// A sanitizer report ends the run with this code, which no extraction uses.
constexpr int kSanitizerExit = 86;
extern "C" const char* __asan_default_options() { return "exitcode=86:detect_leaks=0:abort_on_error=0"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1:halt_on_error=1"; }

namespace {

// ---------------------------------------------------------------------------
// Fixtures

using Entry = std::pair<uint64_t, uint32_t>;  // size, CRC-32
using EntrySet = std::multiset<Entry>;

struct Unit {
    std::string name;                 // the first file
    std::vector<std::string> files;   // the volumes in order (one for a plain archive)
    std::vector<Bytes> images;        // their bytes
    std::string password;
    EntrySet expected;                // every entry of the undamaged archive
    uint64_t unpacked = 0;            // total size of the entries
};

uint32_t HexValue(const std::string& s) { return (uint32_t)std::strtoul(s.c_str(), nullptr, 16); }

bool HasFlag(const Json& entry, const char* flag) {
    for (const Json& f : entry["flags"].items)
        if (f.text == flag) return true;
    return false;
}

std::vector<Unit> LoadUnits(const std::string& dir) {
    Json manifest = ParseJson(ReadWholeText(dir + "/MANIFEST.json"));
    std::vector<Unit> units;
    std::map<std::string, size_t> sets;
    for (const Json& a : manifest["archives"].items) {
        const std::string file = a["file"].text;
        Unit* u = nullptr;
        if (a.Has("volume_set") && sets.count(a["volume_set"].text)) {
            u = &units[sets[a["volume_set"].text]];
        } else {
            units.push_back(Unit());
            u = &units.back();
            u->name = file;
            if (a.Has("volume_set")) sets[a["volume_set"].text] = units.size() - 1;
        }
        u->files.push_back(file);
        u->images.push_back(ReadWholeFile(dir + "/" + file));
        if (a.Has("password") && a["password"].kind == Json::String) u->password = a["password"].text;
        if (a.Has("passwords") && u->password.empty() && !a["passwords"].fields.empty())
            u->password = a["passwords"].fields.front().second.text;
        if (!a.Has("entries")) continue;
        for (const Json& e : a["entries"].items) {
            // A file entry once: the part that ends it carries the whole
            // file's CRC.
            if (e["block"].text != "file" || e["folder"].boolean || HasFlag(e, "continues")) continue;
            u->expected.insert({(uint64_t)e["size"].number, HexValue(e["crc32"].text)});
            u->unpacked += (uint64_t)e["size"].number;
        }
    }
    return units;
}

// ---------------------------------------------------------------------------
// Block layout of one volume image (plain headers; with encrypted headers
// only the marker and the main block are known).

struct Block {
    size_t start = 0;
    size_t headerSize = 0;
    uint64_t dataSize = 0;
    uint8_t type = 0;
};

std::vector<Block> ParseBlocks(const Bytes& image) {
    std::vector<Block> blocks;
    if (image.size() < kMarkerSize || memcmp(image.data(), kArchiveMarker, kMarkerSize) != 0) return blocks;
    size_t at = kMarkerSize;
    bool encrypted = false;
    while (!encrypted && at + kBaseHeaderSize <= image.size()) {
        Block b;
        b.start = at;
        b.type = image[at + 2];
        const uint16_t flags = GetLe16(&image[at + 3]);
        b.headerSize = GetLe16(&image[at + 5]);
        if (b.headerSize < kBaseHeaderSize) break;
        if ((b.type == BlockFile || b.type == BlockService) && at + 11 <= image.size()) {
            b.dataSize = GetLe32(&image[at + 7]);
            if ((flags & FileLargeSizes) && at + 36 <= image.size())
                b.dataSize |= (uint64_t)GetLe32(&image[at + 32]) << 32;
        } else if ((flags & BlockHasData) && at + 11 <= image.size()) {
            b.dataSize = GetLe32(&image[at + 7]);
        }
        if (b.type == BlockMain && (flags & MainEncryptedHeaders)) encrypted = true;
        blocks.push_back(b);
        const uint64_t next = (uint64_t)at + b.headerSize + b.dataSize;
        if (next > image.size() || b.type == BlockEnd) break;
        at = (size_t)next;
    }
    return blocks;
}

// ---------------------------------------------------------------------------
// Variants

enum Class {
    kComplete,
    kTruncated,         // the volume lost its end (no end block any more)
    kEndBlock,          // the end block itself is damaged
    kUnknownType,       // a block's type byte was changed
    kContinuation,      // a later volume of a set is damaged or missing
    kOther,
    kClassCount,
};
const char* const kClassNames[kClassCount] = {
    "complete", "truncated (no end block)", "end block damaged", "block type changed",
    "later volume damaged (continuation)", "other",
};

struct Variant {
    size_t volume = 0;
    enum Kind { Truncate, Xor, Fill, Remove, Replace } kind = Truncate;
    size_t offset = 0;   // Truncate: new length; Xor/Fill: first byte
    size_t length = 0;   // Xor/Fill: bytes changed
    uint8_t value = 0;   // Xor: mask for fixed changes; Fill: the byte (random when rnd)
    bool rnd = false;
    uint64_t seed = 0;   // for random fill and random masks
    Class where = kOther;
    int phase = 0;       // kPhaseNames: the order in which a budgeted run takes them
    std::string what;
};

// A run with a time budget takes the three kinds of damage in turn (one
// truncation, one changed field, one random change, and again), each kind
// round-robin over the archives, so that a short run still covers every
// kind and every archive.
constexpr int kPhaseCount = 3;
const char* const kPhaseNames[kPhaseCount] = {"truncations and missing volumes", "changed block fields",
                                              "random flips and overwrites"};

// Where damage at offset of a volume would lead when the run ends with
// exit code 0 and an entry missing.
Class ClassOf(const Unit& u, size_t volume, const std::vector<Block>& blocks, size_t offset, size_t length) {
    for (const Block& b : blocks) {
        const size_t end = b.start + b.headerSize + (size_t)b.dataSize;
        if (offset + length <= b.start || offset >= end) continue;
        if (b.type == BlockEnd) return kEndBlock;
        if (offset <= b.start + 2 && offset + length > b.start + 2) return kUnknownType;
    }
    if (volume > 0 && u.files.size() > 1) return kContinuation;
    return kOther;
}

std::string BlockName(uint8_t type) {
    switch (type) {
        case BlockMain: return "main";
        case BlockFile: return "file";
        case BlockService: return "service";
        case BlockEnd: return "end";
        default: {
            char s[16];
            std::snprintf(s, sizeof(s), "0x%02x", type);
            return s;
        }
    }
}

void AddVariants(const Unit& u, uint64_t seed, int rounds, std::vector<Variant>& out) {
    std::mt19937_64 rng(seed);
    // Random variants: many for small archives, fewer where each run costs
    // more (its runs decode the whole archive).
    const uint64_t weight = 1 + u.unpacked / (256 * 1024);
    const size_t randomCount = (size_t)rounds * std::max<uint64_t>(6, 90 / weight);
    for (size_t v = 0; v < u.files.size(); v++) {
        const Bytes& image = u.images[v];
        const std::vector<Block> blocks = ParseBlocks(image);
        const std::string vol = u.files.size() > 1 ? u.files[v] + ": " : "";
        auto add = [&](Variant x) {
            x.volume = v;
            x.what = vol + x.what;
            out.push_back(x);
        };

        // Truncations at and around each boundary, inside each header and
        // in the middle of each block's data.
        std::set<size_t> cuts;
        for (const Block& b : blocks) {
            const size_t h = b.start + b.headerSize;
            for (long d = -2; d <= 2; d++) cuts.insert(b.start + d);
            for (size_t p : {b.start + 3, b.start + 6, b.start + 7, b.start + 8, h - 1, h, h + 1})
                cuts.insert(p);
            if (b.dataSize > 4) cuts.insert(h + (size_t)b.dataSize / 2);
            if (b.dataSize > 1) cuts.insert(h + (size_t)b.dataSize - 1);
        }
        cuts.insert(image.size() - 1);
        for (size_t c : cuts) {
            if (c >= image.size()) continue;
            Variant x;
            x.kind = Variant::Truncate;
            x.offset = c;
            x.where = kTruncated;
            x.what = "cut to " + std::to_string(c) + " bytes";
            add(x);
        }

        // The fields of every block.
        for (const Block& b : blocks) {
            const std::string at = BlockName(b.type) + " block at " + std::to_string(b.start);
            struct Field {
                size_t offset;
                uint8_t mask;
                const char* what;
            };
            std::vector<Field> fields = {
                {0, 0x5A, "header checksum"},   {2, 0x01, "type ^ 0x01"},   {2, 0x0F, "type ^ 0x0F"},
                {3, 0x01, "flags ^ 0x0001"},    {4, 0x80, "flags ^ 0x8000"}, {4, 0x40, "flags ^ 0x4000"},
                {5, 0x01, "header size ^ 1"},   {6, 0x01, "header size ^ 256"},
            };
            if (b.type == BlockFile || b.type == BlockService) {
                for (Field f : std::vector<Field>{{7, 0x01, "packed size ^ 1"},
                                                  {9, 0x01, "packed size ^ 65536"},
                                                  {11, 0x01, "unpacked size ^ 1"},
                                                  {15, 0x01, "host system ^ 1"},
                                                  {16, 0x01, "data CRC ^ 1"},
                                                  {24, 0x01, "unpack version ^ 1"},
                                                  {25, 0x01, "method ^ 1"},
                                                  {26, 0x01, "name length ^ 1"},
                                                  {28, 0x10, "attributes ^ 0x10"},
                                                  {32, 0x20, "first name byte ^ 0x20"}})
                    fields.push_back(f);
            }
            for (const Field& f : fields) {
                if (b.start + f.offset >= image.size() || f.offset >= b.headerSize) continue;
                Variant x;
                x.kind = Variant::Xor;
                x.offset = b.start + f.offset;
                x.length = 1;
                x.value = f.mask;
                x.where = ClassOf(u, v, blocks, x.offset, 1);
                x.phase = 1;
                x.what = at + ": " + f.what;
                add(x);
            }
            // An unknown block type.
            Variant x;
            x.kind = Variant::Fill;
            x.offset = b.start + 2;
            x.length = 1;
            x.value = 0x7C;
            x.where = ClassOf(u, v, blocks, x.offset, 1);
            x.phase = 1;
            x.what = at + ": type set to 0x7c";
            if (x.offset < image.size()) add(x);
            // A changed byte inside the data.
            if (b.dataSize > 0 && b.start + b.headerSize < image.size()) {
                Variant d;
                d.kind = Variant::Xor;
                d.offset = b.start + b.headerSize + (size_t)(b.dataSize / 3);
                d.length = 1;
                d.value = 0x04;
                d.where = ClassOf(u, v, blocks, d.offset, 1);
                d.phase = 1;
                d.what = at + ": data byte ^ 0x04";
                if (d.offset < image.size()) add(d);
            }
        }

        // Random bit flips and overwritten regions.
        const size_t perVolume = std::max<size_t>(2, randomCount / u.files.size());
        for (size_t i = 0; i < perVolume && !image.empty(); i++) {
            Variant x;
            x.seed = rng();
            if (i % 2 == 0) {
                x.kind = Variant::Xor;
                x.offset = rng() % image.size();
                x.length = 1 + rng() % 3;
                x.rnd = true;
                x.what = "random flips at " + std::to_string(x.offset);
            } else {
                x.kind = Variant::Fill;
                x.offset = rng() % image.size();
                x.length = 1 + rng() % 64;
                const int fill = (int)(rng() % 3);
                x.rnd = fill == 2;
                x.value = fill == 0 ? 0x00 : 0xFF;
                x.what = "region of " + std::to_string(x.length) + " bytes at " + std::to_string(x.offset) +
                         (fill == 0 ? " zeroed" : fill == 1 ? " set to 0xff" : " made random");
            }
            x.length = std::min(x.length, image.size() - x.offset);
            x.where = ClassOf(u, v, blocks, x.offset, x.length);
            x.phase = 2;
            add(x);
        }

        // A later volume missing, or another volume in its place.
        if (v > 0) {
            Variant x;
            x.kind = Variant::Remove;
            x.where = kContinuation;
            x.what = "missing";
            add(x);
            if (v + 1 < u.files.size()) {
                Variant y;
                y.kind = Variant::Replace;
                y.where = kContinuation;
                y.what = "replaced by the next volume";
                add(y);
            }
        }
    }
}

// The damaged volume v of the unit (false: the file is left out).
bool Damage(const Unit& u, const Variant& x, Bytes& image) {
    image = u.images[x.volume];
    switch (x.kind) {
        case Variant::Truncate:
            image.resize(x.offset);
            break;
        case Variant::Xor: {
            std::mt19937_64 rng(x.seed);
            for (size_t i = 0; i < x.length; i++) {
                uint8_t mask = x.rnd ? (uint8_t)(1u << (rng() % 8)) : x.value;
                image[x.offset + i] ^= mask;
            }
            break;
        }
        case Variant::Fill: {
            std::mt19937_64 rng(x.seed);
            for (size_t i = 0; i < x.length; i++) image[x.offset + i] = x.rnd ? (uint8_t)rng() : x.value;
            break;
        }
        case Variant::Remove:
            return false;
        case Variant::Replace:
            image = u.images[x.volume + 1];
            break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// One extraction, in a process of its own

// The child: extracts the unit's first volume into dest as the command-line
// tool does (no prompts: existing files kept, a missing volume given up) and
// ends with the exit code.
[[noreturn]] void ExtractInChild(const Unit& u, const std::string& dir, const std::string& log) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    if (chdir(dir.c_str()) != 0) _exit(120);
    int32_t code;
    {
        ScopedThrowingFatalExit throwing;
        ResetErrorState();
        SetRunState(RunState::Normal);
        ExtractionSettings settings;
        const std::string dest = dir + "/dest/";
        StrCopyBounded(settings.destination, dest.c_str(), sizeof(settings.destination));
        const std::string first = dir + "/" + u.files[0];
        settings.archives.Add(first.c_str());
        settings.includeMasks.Add("*");
        StrCopyBounded(settings.password, u.password.c_str(), sizeof(settings.password));
        settings.requireEndBlock = true;  // as vok runs it: an archive cut at a block boundary is reported
        try {
            code = RunExtraction(settings, nullptr);
        } catch (const FatalExitSignal& s) {
            code = s.code;
        }
    }
#ifdef __SANITIZE_ADDRESS__
    if (__lsan_do_recoverable_leak_check() != 0) _exit(kSanitizerExit);
#endif
    fflush(stdout);
    fflush(stderr);
    _exit(code & 0xFF);
}

struct Running {
    pid_t pid = 0;
    size_t unit = 0;
    size_t index = 0;       // into the unit's variants, or SIZE_MAX for the reference run
    std::string dir, log;
    std::vector<std::pair<std::string, Bytes>> written;  // the archive files as written
};

// ---------------------------------------------------------------------------
// Checks after a run

// Every path below root, relative, "/"-separated; folders end in "/".
void Walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((root + "/" + p).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(p + "/");
            Walk(root, p, out);
        } else {
            out.push_back(p);
        }
    }
    closedir(d);
}

// A link target, taken from the link's folder, that stays below the root.
bool StaysInside(const std::string& linkRel, const std::string& target) {
    if (!target.empty() && target[0] == '/') return false;
    std::vector<std::string> parts;
    std::string folder = linkRel.substr(0, linkRel.rfind('/') == std::string::npos ? 0 : linkRel.rfind('/'));
    std::string path = folder.empty() ? target : folder + "/" + target;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return true;
}

struct Outcome {
    int code = -1;          // exit code, or -1
    std::string problem;    // a failure ("" none)
    bool complete = false;  // every expected entry extracted
    EntrySet got;
};

Outcome Check(const Unit& u, const Running& r, int status) {
    Outcome o;
    if (WIFSIGNALED(status)) {
        o.problem = WTERMSIG(status) == SIGALRM ? "hang (time limit reached)"
                                                : std::string("crash: signal ") + strsignal(WTERMSIG(status));
    } else {
        o.code = WEXITSTATUS(status);
        static const std::set<int> kDocumented = {0, 1, 2, 3, 5, 6, 8, 9, 255};
        if (o.code == kSanitizerExit)
            o.problem = "sanitizer report";
        else if (!kDocumented.count(o.code))
            o.problem = "undocumented exit code " + std::to_string(o.code);
    }
    if (o.problem.empty()) {
        const std::string log = ReadWholeText(r.log);
        if (log.find("Sanitizer") != std::string::npos || log.find("runtime error:") != std::string::npos)
            o.problem = "sanitizer report";
    }

    // Nothing outside the destination, the archive files as they were.
    std::vector<std::string> all;
    Walk(r.dir, "", all);
    std::set<std::string> archiveFiles;
    for (const auto& [name, bytes] : r.written) {
        archiveFiles.insert(name);
        if (ReadWholeFile(r.dir + "/" + name) != bytes && o.problem.empty())
            o.problem = "the archive file " + name + " was changed";
    }
    for (const std::string& p : all) {
        if (p == "dest/" || p.rfind("dest/", 0) == 0 || archiveFiles.count(p)) continue;
        if (o.problem.empty()) o.problem = "written outside the destination: " + p;
    }

    // What was extracted: regular files and link texts.
    std::vector<std::string> inside;
    Walk(r.dir + "/dest", "", inside);
    for (const std::string& p : inside) {
        if (p.back() == '/') continue;
        const std::string full = r.dir + "/dest/" + p;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof(target));
            if (n < 0) continue;
            const std::string t(target, (size_t)n);
            if (!StaysInside(p, t) && o.problem.empty()) o.problem = "a link leads outside the destination: " + p;
            o.got.insert({t.size(), Crc32(t.data(), t.size())});
        } else if (S_ISREG(st.st_mode)) {
            Bytes data = ReadWholeFile(full);
            o.got.insert({data.size(), Crc32(data.data(), data.size())});
        }
    }
    o.complete = std::includes(o.got.begin(), o.got.end(), u.expected.begin(), u.expected.end());
    return o;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(path, ec);
}

// ---------------------------------------------------------------------------

struct Tally {
    size_t variants = 0, exit0 = 0, exit0Complete = 0;
    std::map<int, size_t> codes;
    size_t incomplete[kClassCount] = {};
    std::vector<std::string> failures;
    std::vector<std::string> known;
};

struct Options {
    std::string fixtures;
    int jobs = 2;
    int rounds = 1;
    uint64_t seed = 20261213;
    int timeout = 120;
    int budget = 0;
    bool strict = true;
    bool verbose = false;
    std::string only;
    std::string keep;
};

bool ParseArgs(int argc, char** argv, Options& o) {
    if (const char* f = std::getenv("VOK_FIXTURES")) o.fixtures = f;
    if (const char* r = std::getenv("VOK_ORACLE_ROUNDS")) o.rounds = std::max(1, atoi(r));
    if (const char* s = std::getenv("VOK_ORACLE_STRICT")) o.strict = atoi(s) != 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--fixtures") o.fixtures = value();
        else if (a == "--jobs") o.jobs = std::max(1, atoi(value().c_str()));
        else if (a == "--rounds") o.rounds = std::max(1, atoi(value().c_str()));
        else if (a == "--seed") o.seed = strtoull(value().c_str(), nullptr, 10);
        else if (a == "--timeout") o.timeout = std::max(1, atoi(value().c_str()));
        else if (a == "--budget") o.budget = std::max(0, atoi(value().c_str()));
        else if (a == "--strict") o.strict = true;
        else if (a == "--lenient") o.strict = false;
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--only") o.only = value();
        else if (a == "--keep") o.keep = value();
        else {
            std::fprintf(stderr, "damage_oracle: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

uint64_t NameSeed(const std::string& s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, opt)) return 2;
    if (opt.fixtures.empty()) opt.fixtures = "../shared/fixtures";
    if (!fs::exists(opt.fixtures + "/MANIFEST.json")) {
        std::printf("damage oracle SKIPPED: no fixtures at %s (give --fixtures or VOK_FIXTURES)\n",
                    opt.fixtures.c_str());
        return 0;
    }
    InitLeadByteTable();
    std::vector<Unit> units = LoadUnits(opt.fixtures);
    if (!opt.only.empty())
        units.erase(std::remove_if(units.begin(), units.end(), [&](const Unit& u) { return u.name != opt.only; }),
                    units.end());
    std::vector<std::vector<Variant>> variants(units.size());
    size_t total = 0;
    for (size_t i = 0; i < units.size(); i++) {
        AddVariants(units[i], opt.seed ^ NameSeed(units[i].name), opt.rounds, variants[i]);
        total += variants[i].size();
    }

    char rootTemplate[] = "/tmp/vokdamage-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string rootPattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vokdamage-XXXXXX";
    std::vector<char> pattern(rootPattern.begin(), rootPattern.end());
    pattern.push_back(0);
    const char* made = mkdtemp(pattern.data());
    if (!made) made = mkdtemp(rootTemplate);
    if (!made) {
        std::perror("damage_oracle: mkdtemp");
        return 2;
    }
    const std::string root = made;
    std::printf("damage oracle: %zu archives, %zu damaged variants (rounds %d, seed %" PRIu64 ", %d jobs)\n",
                units.size(), total, opt.rounds, opt.seed, opt.jobs);
    std::fflush(stdout);

    // The queue: the undamaged archive first, then its variants.
    struct Job {
        size_t unit;
        size_t index;
    };
    std::vector<Job> queue;
    for (size_t i = 0; i < units.size(); i++) queue.push_back({i, SIZE_MAX});
    size_t perPhase[kPhaseCount] = {};
    std::vector<Job> phaseQueues[kPhaseCount];
    for (int phase = 0; phase < kPhaseCount; phase++) {
        std::vector<std::vector<size_t>> lists(units.size());
        size_t longest = 0;
        for (size_t i = 0; i < units.size(); i++) {
            for (size_t k = 0; k < variants[i].size(); k++)
                if (variants[i][k].phase == phase) lists[i].push_back(k);
            longest = std::max(longest, lists[i].size());
            perPhase[phase] += lists[i].size();
        }
        for (size_t n = 0; n < longest; n++)
            for (size_t i = 0; i < units.size(); i++)
                if (n < lists[i].size()) phaseQueues[phase].push_back({i, lists[i][n]});
    }
    const size_t longestPhase = *std::max_element(perPhase, perPhase + kPhaseCount);
    for (size_t n = 0; n < longestPhase; n++)
        for (int phase = 0; phase < kPhaseCount; phase++)
            if (n < phaseQueues[phase].size()) queue.push_back(phaseQueues[phase][n]);
    for (int phase = 0; phase < kPhaseCount; phase++)
        std::printf("  %-34s %zu\n", kPhaseNames[phase], perPhase[phase]);
    std::fflush(stdout);

    std::vector<Tally> tallies(units.size());
    std::vector<int> referenceCode(units.size(), -1);
    std::map<pid_t, Running> running;
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0, counter = 0, notRun = 0;
    size_t phaseRun[kPhaseCount] = {};
    bool stopped = false;

    auto finish = [&](pid_t pid, int status) {
        Running r = running[pid];
        running.erase(pid);
        const Unit& u = units[r.unit];
        Tally& t = tallies[r.unit];
        Outcome o = Check(u, r, status);
        std::string what = r.index == SIZE_MAX ? "undamaged" : variants[r.unit][r.index].what;
        std::string id = u.name + " [" + what + "]";
        bool failed = false;
        if (r.index == SIZE_MAX) {
            referenceCode[r.unit] = o.code;
            if (!o.problem.empty()) {
                t.failures.push_back(id + ": " + o.problem);
                failed = true;
            } else if (o.code == 0 && !o.complete) {
                t.failures.push_back(id + ": exit code 0 without every entry");
                failed = true;
            }
        } else {
            t.variants++;
            t.codes[o.code]++;
            phaseRun[variants[r.unit][r.index].phase]++;
            if (!o.problem.empty()) {
                t.failures.push_back(id + ": " + o.problem + " (exit " + std::to_string(o.code) + ")");
                failed = true;
            } else if (o.code == 0) {
                t.exit0++;
                if (o.complete) {
                    t.exit0Complete++;
                } else {
                    const Class c = variants[r.unit][r.index].where;
                    t.incomplete[c]++;
                    EntrySet whole;
                    std::set_intersection(o.got.begin(), o.got.end(), u.expected.begin(), u.expected.end(),
                                          std::inserter(whole, whole.begin()));
                    const std::string line = id + ": exit code 0 with " + std::to_string(whole.size()) + " of " +
                                             std::to_string(u.expected.size()) + " entries whole (" +
                                             kClassNames[c] + ")";
                    const bool known = !opt.strict && c != kOther;
                    (known ? t.known : t.failures).push_back(line);
                    failed = !known;
                }
            }
        }
        if (failed && !opt.keep.empty()) {
            std::error_code ec;
            const std::string keep = opt.keep + "/" + std::to_string(r.unit) + "-" +
                                     (r.index == SIZE_MAX ? std::string("ref") : std::to_string(r.index));
            fs::create_directories(keep, ec);
            for (const auto& [name, bytes] : r.written) WriteWholeFile(keep + "/" + name, bytes);
            fs::copy_file(r.log, keep + "/log.txt", fs::copy_options::overwrite_existing, ec);
        }
        if (opt.verbose)
            std::printf("%s: exit %d%s\n", id.c_str(), o.code, o.problem.empty() ? "" : (" " + o.problem).c_str());
        RemoveTree(r.dir);
        unlink(r.log.c_str());
    };

    while (next < queue.size() || !running.empty()) {
        if (!stopped && opt.budget > 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(opt.budget)) {
            stopped = true;
            notRun = queue.size() - next;
            next = queue.size();
        }
        if (next < queue.size() && (int)running.size() < opt.jobs) {
            const Job job = queue[next++];
            const Unit& u = units[job.unit];
            Running r;
            r.unit = job.unit;
            r.index = job.index;
            r.dir = root + "/v" + std::to_string(counter);
            r.log = root + "/v" + std::to_string(counter) + ".log";
            counter++;
            fs::create_directories(r.dir + "/dest");
            for (size_t v = 0; v < u.files.size(); v++) {
                Bytes image = u.images[v];
                if (job.index != SIZE_MAX && variants[job.unit][job.index].volume == v &&
                    !Damage(u, variants[job.unit][job.index], image))
                    continue;
                WriteWholeFile(r.dir + "/" + u.files[v], image);
                r.written.push_back({u.files[v], image});
            }
            std::fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                alarm((unsigned)opt.timeout);
                ExtractInChild(u, r.dir, r.log);
            }
            r.pid = pid;
            running[pid] = r;
            continue;
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid > 0 && running.count(pid)) finish(pid, status);
    }

    // Anything beside the variant folders was written by a run.
    std::vector<std::string> left;
    Walk(root, "", left);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t variantsRun = 0, exit0 = 0, exit0Complete = 0, failures = 0, known = 0;
    size_t byClass[kClassCount] = {};
    std::printf("\n%-28s %8s %6s %6s  %s\n", "archive", "variants", "exit0", "whole", "exit codes (undamaged first)");
    for (size_t i = 0; i < units.size(); i++) {
        const Tally& t = tallies[i];
        std::string codes = "[" + std::to_string(referenceCode[i]) + "]";
        for (const auto& [code, n] : t.codes) codes += " " + std::to_string(code) + ":" + std::to_string(n);
        std::printf("%-28s %8zu %6zu %6zu  %s\n", units[i].name.c_str(), t.variants, t.exit0, t.exit0Complete,
                    codes.c_str());
        variantsRun += t.variants;
        exit0 += t.exit0;
        exit0Complete += t.exit0Complete;
        failures += t.failures.size();
        known += t.known.size();
        for (int c = 0; c < kClassCount; c++) byClass[c] += t.incomplete[c];
    }
    std::printf("\n%zu damaged variants run in %.0f s; %zu ended with exit code 0, %zu of them with every entry "
                "whole.\n",
                variantsRun, seconds, exit0, exit0Complete);
    if (exit0 != exit0Complete) {
        std::printf("Exit code 0 without every entry, by where the damage lies:\n");
        for (int c = 1; c < kClassCount; c++)
            if (byClass[c]) std::printf("  %-40s %zu%s\n", kClassNames[c], byClass[c],
                                        (!opt.strict && c != kOther) ? " (known: listed, not failed)" : "");
    }
    for (int phase = 0; phase < kPhaseCount; phase++)
        std::printf("  %-34s %zu of %zu run\n", kPhaseNames[phase], phaseRun[phase], perPhase[phase]);
    if (stopped) std::printf("Time budget of %d s reached: %zu variants were not run.\n", opt.budget, notRun);
    for (const std::string& p : left) {
        bool ours = p.rfind("v", 0) == 0 && (p.find('/') == std::string::npos || p.find('/') == p.size() - 1);
        if (!ours) {
            std::printf("FAILED: written outside every variant folder: %s\n", p.c_str());
            failures++;
        }
    }
    for (const Tally& t : tallies)
        for (const std::string& f : t.failures) std::printf("FAILED: %s\n", f.c_str());
    if (opt.verbose || known <= 40) {
        for (const Tally& t : tallies)
            for (const std::string& k : t.known) std::printf("known: %s\n", k.c_str());
    } else {
        std::printf("(%zu known cases; --verbose lists them)\n", known);
    }
    RemoveTree(root);
    std::printf(failures ? "damage oracle FAILED (%zu)\n" : "damage oracle passed\n", failures);
    return failures ? 1 : 0;
}
