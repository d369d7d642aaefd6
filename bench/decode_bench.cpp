// Decoding throughput on the shared fixture archives, in MB/s (10^6 bytes)
// of unpacked output, for four kinds of data: LZ-only, text-model (PPMd)
// text, filtered executables and stored data; and text blocks written by
// our own encoder over 2 MiB texts (a warm model). Each kind's entries are
// decoded over and over in memory until at least 64 MiB have come out per
// iteration. In the same iteration the same unpacked bytes go through zlib's
// inflate (deflated at level 6 during set-up) as a yardstick; the counters
// show both rates and their ratio ours/inflate (above 1 = ours is faster).
// Both sides are timed in the thread's processor time (the reported manual
// time is ours), since the machine is shared.
//
// The fixtures are read from VOK_FIXTURES, else from the folder next to the
// source tree; a benchmark whose archive is absent is skipped with a message.
// Set-up decodes every entry once and checks its CRC-32, so a broken decoder
// cannot produce a figure.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
// Not <windows.h>: it declares a FatalExit of its own.
extern "C" __declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* count);
extern "C" __declspec(dllimport) int __stdcall QueryPerformanceFrequency(long long* frequency);
#endif

#include "archive/writer.h"
#include "common/cpu.h"
#include "common/crc32.h"
#include "common/error.h"
#include "crypto/aes.h"
#include "crypto/keys.h"
#include "decode/lz.h"
#include "decode/vm.h"
#include "decode/vm_standard.h"
#include "encode/ppmd_encoder.h"
#include "extract/extractor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Time spent by this thread: the machine is shared, and wall time would
// count other processes' turns on the processor. On Windows (and under Wine)
// the thread's time comes in steps of 10-16 ms, too coarse for one
// iteration: there it is the wall clock, references measured alike.
double ThreadSeconds() {
#ifdef _WIN32
    long long now = 0, frequency = 1;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now) / double(frequency);
#else
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

// A new empty folder for temporary files (dir gets its name, without a
// trailing separator); kSep is the system's separator.
#ifdef _WIN32
const char kSep = '\\';
bool MakeTemporaryFolder(std::string& dir) {
    const char* base = getenv("TEMP");
    if (base == nullptr || *base == 0) return false;
    dir = std::string(base) + kSep + "vok-bench-" + std::to_string(_getpid());
    return _mkdir(dir.c_str()) == 0;
}
void MakeFolder(const std::string& dir) { _mkdir(dir.c_str()); }
#else
const char kSep = '/';
bool MakeTemporaryFolder(std::string& dir) {
    char dirTemplate[] = "/tmp/vok-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return false;
    dir = dirTemplate;
    return true;
}
void MakeFolder(const std::string& dir) { mkdir(dir.c_str(), 0700); }
#endif

const uint64_t kMinOutputPerIteration = 64ull << 20;

std::string FixturesDir() {
    const char* env = getenv("VOK_FIXTURES");
    return env && *env ? std::string(env) : std::string(VOK_BENCH_FIXTURES);
}

bool ReadFile(const std::string& path, Bytes& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

struct Entry {
    std::string name;
    uint8_t method = 0;
    uint8_t version = 0;
    bool solid = false;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    Bytes packed;
    Bytes unpacked;   // filled in set-up
    Bytes deflated;   // filled in set-up
};

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// The file entries of an unencrypted single-volume archive with data.
bool ReadEntries(const std::string& file, std::vector<Entry>& entries) {
    Bytes data;
    if (!ReadFile(FixturesDir() + "/" + file, data))
        return false;
    static const uint8_t kMarker[7] = {'V', 'o', 'k', '!', 0x1A, 0x07, 0x00};
    if (data.size() < 7 || memcmp(data.data(), kMarker, 7) != 0)
        return false;
    size_t pos = 7;
    while (pos + 7 <= data.size()) {
        const uint8_t* h = data.data() + pos;
        uint8_t type = h[2];
        uint16_t flags = uint16_t(Le16(h + 3));
        uint32_t headerSize = Le16(h + 5);
        if (headerSize < 7 || pos + headerSize > data.size())
            break;
        uint64_t dataSize = 0;
        if (type == 0x74) {
            if (headerSize < 32)
                break;
            Entry e;
            dataSize = Le32(h + 7);
            e.unpackedSize = Le32(h + 11);
            e.crc = Le32(h + 16);
            e.version = h[24];
            e.method = h[25];
            e.solid = (flags & 0x10) != 0;
            uint32_t nameLength = Le16(h + 26);
            size_t nameAt = (flags & 0x100) ? 40 : 32;
            if (nameAt + nameLength <= headerSize)
                e.name.assign(reinterpret_cast<const char*>(h + nameAt), nameLength);
            if (pos + headerSize + dataSize > data.size())
                break;
            bool folder = (flags & 0xE0) == 0xE0;
            bool split = (flags & 0x03) != 0;
            if (!folder && !split && e.unpackedSize > 0) {
                e.packed.assign(data.begin() + long(pos + headerSize),
                                data.begin() + long(pos + headerSize + dataSize));
                entries.push_back(std::move(e));
            }
        } else if (type == 0x7B) {
            break;
        } else if (type != 0x73 && (flags & 0x8000)) {
            dataSize = Le32(h + 7);
        }
        pos += headerSize + dataSize;
    }
    return true;
}

// Packed bytes from memory in the decoder's own chunks; unpacked bytes into
// a preallocated buffer (as a file write would take them, without copying
// more than once).
class BenchIO : public PackedIO {
public:
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
        size_t left = packed->size() - pos;
        size_t n = count < left ? count : left;
        memcpy(buffer, packed->data() + pos, n);
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t* data, uint32_t size) override {
        if (keep)
            out->insert(out->end(), data, data + size);
        written += size;
    }
    void Start(const Bytes& p) {
        packed = &p;
        pos = 0;
    }
    const Bytes* packed = nullptr;
    size_t pos = 0;
    bool keep = false;
    Bytes* out = nullptr;
    uint64_t written = 0;
};

// The stored-data path: packed bytes are read in 64 KiB pieces and each piece
// is handed on as unpacked bytes.
void CopyStored(BenchIO& io, uint64_t size) {
    static uint8_t buffer[65536 + 16];
    uint64_t left = size;
    for (;;) {
        int32_t n = io.ReadPacked(buffer, 65536);
        if (n <= 0)
            break;
        uint32_t give = uint64_t(n) > left ? uint32_t(left) : uint32_t(n);
        left -= give;
        if (give > 0)
            io.WriteUnpacked(buffer, give);
    }
}

struct Workload {
    std::vector<Entry> entries;
    uint64_t passBytes = 0;   // unpacked bytes of one pass over the entries
    std::string error;
};

// Deflates the entry's unpacked bytes at level 6 into e.deflated. Raw
// deflate: no zlib wrapper, so inflate spends no time on a checksum (our
// decoder computes none either; the data pipe does that for both kinds of
// data alike).
bool DeflateEntry(Entry& e) {
    z_stream d;
    memset(&d, 0, sizeof d);
    if (deflateInit2(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    e.deflated.resize(deflateBound(&d, uLong(e.unpacked.size())));
    d.next_in = e.unpacked.data();
    d.avail_in = uInt(e.unpacked.size());
    d.next_out = e.deflated.data();
    d.avail_out = uInt(e.deflated.size());
    int rc = deflate(&d, Z_FINISH);
    e.deflated.resize(e.deflated.size() - d.avail_out);
    deflateEnd(&d);
    return rc == Z_STREAM_END;
}

// Reads the archives, keeps the entries that pick() accepts, decodes each
// once (checking its CRC) and deflates the result at level 6.
template <typename Pick>
Workload MakeWorkload(const std::vector<std::string>& files, Pick pick) {
    Workload w;
    for (const std::string& file : files) {
        std::vector<Entry> all;
        if (!ReadEntries(file, all)) {
            w.error = "fixture " + file + " not found (set VOK_FIXTURES)";
            return w;
        }
        for (Entry& e : all)
            if (pick(e))
                w.entries.push_back(std::move(e));
    }
    BenchIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    for (Entry& e : w.entries) {
        io.Start(e.packed);
        io.keep = true;
        io.out = &e.unpacked;
        if (e.method == 0x30) {
            CopyStored(io, e.unpackedSize);
        } else {
            decoder.SetExpectedSize(int64_t(e.unpackedSize));
            decoder.Decode(e.version, e.solid);
        }
        if (e.unpacked.size() != e.unpackedSize ||
            Crc32(e.unpacked.data(), e.unpacked.size()) != e.crc) {
            w.error = "entry " + e.name + " does not decode to its CRC";
            return w;
        }
        if (!DeflateEntry(e)) {
            w.error = "deflate failed";
            return w;
        }
        w.passBytes += e.unpacked.size();
    }
    if (w.entries.empty())
        w.error = "no entries of this kind";
    return w;
}

// Inflates one entry into out (reused), returns the bytes produced.
uint64_t Inflate(z_stream& z, const Entry& e, Bytes& out) {
    inflateReset(&z);
    z.next_in = const_cast<Bytes::value_type*>(e.deflated.data());
    z.avail_in = uInt(e.deflated.size());
    uint64_t produced = 0;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        produced += out.size() - z.avail_out;
        if (rc == Z_STREAM_END)
            return produced;
        if (rc != Z_OK)
            return produced;
    }
}

void RunWorkload(benchmark::State& state, const Workload& w) {
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const uint64_t passes = (kMinOutputPerIteration + w.passBytes - 1) / w.passBytes;
    BenchIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -15);
    // Output buffer of the inflate side: the size of the decoder's window, so
    // both sides hand out their data in pieces of similar size.
    Bytes inflateOut(kLzWindowSize);

    double oursSeconds = 0, inflateSeconds = 0;
    uint64_t oursBytes = 0, inflateBytes = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        io.written = 0;
        for (uint64_t p = 0; p < passes; p++) {
            for (const Entry& e : w.entries) {
                io.Start(e.packed);
                if (e.method == 0x30) {
                    CopyStored(io, e.unpackedSize);
                } else {
                    decoder.SetExpectedSize(int64_t(e.unpackedSize));
                    decoder.Decode(e.version, e.solid);
                }
            }
        }
        double t1 = ThreadSeconds();
        uint64_t inflated = 0;
        for (uint64_t p = 0; p < passes; p++)
            for (const Entry& e : w.entries)
                inflated += Inflate(z, e, inflateOut);
        double t2 = ThreadSeconds();
        state.SetIterationTime(t1 - t0);
        oursSeconds += t1 - t0;
        inflateSeconds += t2 - t1;
        oursBytes += io.written;
        inflateBytes += inflated;
        if (io.written != passes * w.passBytes || inflated != passes * w.passBytes) {
            state.SkipWithError("output size differs from the set-up pass");
            break;
        }
    }
    inflateEnd(&z);
    const double oursRate = oursBytes / 1e6 / oursSeconds;
    const double inflateRate = inflateBytes / 1e6 / inflateSeconds;
    state.counters["ours_MB/s"] = oursRate;
    state.counters["inflate_MB/s"] = inflateRate;
    state.counters["ours/inflate"] = oursRate / inflateRate;
    state.counters["MiB/iter"] = double(passes * w.passBytes) / (1 << 20);
    state.SetBytesProcessed(int64_t(oursBytes));
}

bool IsCompressed(const Entry& e) { return e.method >= 0x31 && e.method <= 0x35; }

void BM_LzText(benchmark::State& state) {
    // LZ blocks only (no filters, no text blocks): HTML entries of about
    // 20 KB each, a ratio of about 3:1.
    static const Workload w = MakeWorkload({"lz-normal.vok"},
                                           [](const Entry& e) { return IsCompressed(e); });
    RunWorkload(state, w);
}

void BM_LzLongMatches(benchmark::State& state) {
    // LZ blocks only: 20 MB made almost entirely of long matches (about
    // 1000:1), where copying dominates.
    static const Workload w = MakeWorkload({"lz-multiblock.vok"},
                                           [](const Entry& e) { return IsCompressed(e); });
    RunWorkload(state, w);
}

void BM_PpmdText(benchmark::State& state) {
    static const Workload w = MakeWorkload({"ppmd-best.vok"},
                                           [](const Entry& e) { return IsCompressed(e); });
    RunWorkload(state, w);
}

// --- text blocks of our own encoder over large texts -------------------------

class ByteVectorSink : public PpmdByteSink {
public:
    void PutByte(uint8_t value) override { bytes.push_back(value); }
    Bytes bytes;
};

// Prose-like text: pseudo-words of one to four syllables from a vocabulary
// of 4096 with skewed (roughly Zipf-like) frequencies, in sentences and
// paragraphs; the same bytes on every run.
Bytes ProseText(size_t size) {
    static const char* const kOnsets[] = {"",  "b", "c", "d",  "f",  "g",  "h",  "l",
                                          "m", "n", "p", "r",  "s",  "t",  "v",  "w",
                                          "st", "th", "ch", "br", "pl", "tr"};
    static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "y"};
    static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "ck", "st"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<std::string> words;
    for (int i = 0; i < 4096; i++) {
        std::string w;
        uint32_t syllables = 1 + next(i < 64 ? 2 : 4);
        for (uint32_t k = 0; k < syllables; k++) {
            w += kOnsets[next(sizeof kOnsets / sizeof *kOnsets)];
            w += kVowels[next(sizeof kVowels / sizeof *kVowels)];
            w += kCodas[next(sizeof kCodas / sizeof *kCodas)];
        }
        words.push_back(w);
    }
    std::string text;
    bool capital = true;
    while (text.size() < size) {
        std::string w = words[next(4096) * next(4096) / 4096];
        if (capital)
            w[0] = char(w[0] - 'a' + 'A');
        capital = false;
        text += w;
        uint32_t p = next(100);
        if (p < 7) {
            text += ". ";
            capital = true;
        } else if (p < 12) {
            text += ", ";
        } else if (p < 13) {
            text += ".\n\n";
            capital = true;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Plain texts of this system, written by many people: the license texts and
// the installed packages' copyright notices, each distinct file once, in
// name order, up to size bytes. Empty when the folders are absent.
std::vector<std::string> SortedNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Bytes SystemTexts(size_t size) {
    std::vector<std::string> paths;
    const std::string licenses = "/usr/share/common-licenses";
    const std::string docs = "/usr/share/doc";
    for (const std::string& name : SortedNames(licenses))
        paths.push_back(licenses + "/" + name);
    for (const std::string& name : SortedNames(docs))
        paths.push_back(docs + "/" + name + "/copyright");
    Bytes text;
    std::vector<uint64_t> seen;
    for (const std::string& path : paths) {
        Bytes file;
        if (text.size() >= size)
            break;
        if (!ReadFile(path, file) || file.empty())
            continue;
        uint64_t key = (uint64_t(Crc32(file.data(), file.size())) << 32) | uint32_t(file.size());
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        text.insert(text.end(), file.begin(), file.end());
    }
    if (text.size() > size)
        text.resize(size);
    return text;
}

enum class LargeText { kFixtures, kProse, kSystem };

// One item of 2 MiB of text as a single text block, written by our encoder:
// - kFixtures: the fixtures' text entries repeated (after the first round the
//   model predicts nearly every byte), order 8 with a 25 MiB heap (the
//   settings of the fixture archive's text items);
// - kProse: generated prose (new word pairs all the way, so the model keeps
//   growing and escaping), order 8 / 25 MiB likewise;
// - kSystem: the system's plain texts (SystemTexts), with the model that
//   `vok create` takes at its default level for an item of this size
//   (order 6, 16 MiB: LzEncoder::TextModelFor). Skipped when less than
//   1 MiB of them is found.
Workload MakeLargeTextWorkload(LargeText kind) {
    const size_t kSize = 2u << 20;
    Workload w;
    Bytes text;
    PpmdBlockOptions options;
    options.order = 8;
    options.heapMiB = 25;
    if (kind == LargeText::kFixtures) {
        Workload texts = MakeWorkload(
            {"ppmd-best.vok", "filter-exe-multiarch.vok", "filter-mixed-exe-bmp.vok"},
            [](const Entry& e) {
                return IsCompressed(e) &&
                       (e.name.find(".htm") != std::string::npos ||
                        e.name.find(".txt") != std::string::npos || e.name.find(".nc") != std::string::npos);
            });
        if (!texts.error.empty()) {
            w.error = texts.error;
            return w;
        }
        Bytes round;
        for (const Entry& e : texts.entries)
            round.insert(round.end(), e.unpacked.begin(), e.unpacked.end());
        while (text.size() < kSize)
            text.insert(text.end(), round.begin(), round.end());
        text.resize(kSize);
    } else if (kind == LargeText::kProse) {
        text = ProseText(kSize);
    } else {
        text = SystemTexts(kSize);
        if (text.size() < (1u << 20)) {
            w.error = "less than 1 MiB of license and copyright texts under /usr/share";
            return w;
        }
        options.order = 6;
        options.heapMiB = 16;
    }
    PpmdEncoder encoder;
    ByteVectorSink sink;
    encoder.StartItem(false);
    if (!encoder.StartBlock(sink, options) || !encoder.EncodeBytes(text.data(), text.size()) ||
        !encoder.EndBlock(PpmdEncoder::kEndOfData)) {
        w.error = "the text block encoder failed";
        return w;
    }
    Entry e;
    e.name = kind == LargeText::kFixtures ? "fixture texts" : kind == LargeText::kProse ? "prose" : "system texts";
    e.method = 0x35;
    e.version = 29;
    e.unpackedSize = text.size();
    e.crc = Crc32(text.data(), text.size());
    e.packed = sink.bytes;
    // Decoded once here, so that a broken round trip gives no figure.
    BenchIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    io.Start(e.packed);
    io.keep = true;
    io.out = &e.unpacked;
    decoder.SetExpectedSize(int64_t(e.unpackedSize));
    decoder.Decode(e.version, false);
    if (e.unpacked != text) {
        w.error = "the text block does not decode to its text";
        return w;
    }
    if (!DeflateEntry(e)) {
        w.error = "deflate failed";
        return w;
    }
    w.passBytes = e.unpacked.size();
    w.entries.push_back(std::move(e));
    return w;
}

void BM_PpmdLargeFixtureText(benchmark::State& state) {
    static const Workload w = MakeLargeTextWorkload(LargeText::kFixtures);
    RunWorkload(state, w);
}

void BM_PpmdLargeProse(benchmark::State& state) {
    static const Workload w = MakeLargeTextWorkload(LargeText::kProse);
    RunWorkload(state, w);
}

void BM_PpmdLargeSystemText(benchmark::State& state) {
    static const Workload w = MakeLargeTextWorkload(LargeText::kSystem);
    RunWorkload(state, w);
}

void BM_FilteredExecutable(benchmark::State& state) {
    // x86 libraries with call/jump filter blocks.
    static const Workload w = MakeWorkload({"filter-exe-dll-1.vok"},
                                           [](const Entry& e) { return IsCompressed(e); });
    RunWorkload(state, w);
}

void BM_Stored(benchmark::State& state) {
    static const Workload w =
        MakeWorkload({"stored-basic.vok", "win-exttime.vok", "lz-normal.vok", "unicode-names.vok"},
                     [](const Entry& e) { return e.method == 0x30; });
    RunWorkload(state, w);
}

// --- what users run besides the LZ loop --------------------------------------

// A buffer of pseudo-random bytes.
Bytes Noise(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = uint8_t(seed >> 23);
    }
    return b;
}

// The rate of one side's bytes over its thread time, in MB/s.
double Rate(uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// CRC-32 of a 64 KiB buffer (the size of the pieces the data pipe checks)
// 1024 times per iteration: the folding path, the table path, and zlib's
// crc32 of the same bytes in the same iteration.
void BM_Crc32(benchmark::State& state) {
    // 0: tables; 1: 128-bit folding; 2: 512-bit folding.
    const bool folding = state.range(0) != 0;
    if (folding && !Crc32HasFolding()) {
        state.SkipWithError("no carry-less multiply on this processor");
        return;
    }
    const CpuFeatures all = Cpu();
    if (state.range(0) == 2 && !all.clmulWide) {
        state.SkipWithError("no 512-bit carry-less multiply on this processor");
        return;
    }
    CpuFeatures use = all;
    use.clmulWide = state.range(0) == 2;
    CpuAllow(use);
    const Bytes data = Noise(65536, 1);
    const int rounds = 1024;
    double ours = 0, zlib = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        uint32_t reg = 0xFFFFFFFFu;
        for (int i = 0; i < rounds; i++)
            reg = folding ? Crc32Update(reg, data.data(), data.size())
                          : Crc32UpdatePortable(reg, data.data(), data.size());
        double t1 = ThreadSeconds();
        uLong z = crc32(0, nullptr, 0);
        for (int i = 0; i < rounds; i++)
            z = crc32(z, data.data(), uInt(data.size()));
        double t2 = ThreadSeconds();
        if (~reg != uint32_t(z)) {
            state.SkipWithError("CRC differs from zlib's");
            CpuAllow(all);
            return;
        }
        sink ^= reg;
        state.SetIterationTime(t1 - t0);
        ours += t1 - t0;
        zlib += t2 - t1;
    }
    benchmark::DoNotOptimize(sink);
    const uint64_t bytes = uint64_t(state.iterations()) * rounds * data.size();
    state.counters["ours_MB/s"] = Rate(bytes, ours);
    state.counters["zlib_MB/s"] = Rate(bytes, zlib);
    state.counters["ours/zlib"] = zlib / ours;
    state.SetBytesProcessed(int64_t(bytes));
    CpuAllow(all);
}

// AES-128-CBC decryption of a 64 KiB buffer (the pipe's read size) 512 times
// per iteration, with the AES instructions or the tables.
void BM_AesCbcDecrypt(benchmark::State& state) {
    const bool instructions = state.range(0) != 0;
    const CpuFeatures all = Cpu();
    if (instructions && !all.aes) {
        state.SkipWithError("no AES instructions on this processor");
        return;
    }
    CpuFeatures use = all;
    use.aes = instructions;
    CpuAllow(use);
    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; i++) {
        key[i] = uint8_t(i * 7);
        iv[i] = uint8_t(i * 13);
    }
    AesContext ctx;
    ctx.SetKey(false, key, iv);
    Bytes data = Noise(65536, 2);
    const int rounds = 512;
    double seconds = 0, fastest = 1e9;
    for (auto _ : state) {
        double t0 = ThreadSeconds(), t = t0;
        for (int i = 0; i < rounds; i++) {
            ctx.DecryptBlocks(data.data(), data.size());
            const double now = ThreadSeconds();
            fastest = std::min(fastest, now - t);
            t = now;
        }
        state.SetIterationTime(t - t0);
        seconds += t - t0;
    }
    CpuAllow(all);
    benchmark::DoNotOptimize(data.data());
    // The fastest single call: what the code does between other processes'
    // turns on a shared machine (the mean above includes them on Windows).
    state.counters["fastest_MB/s"] = Rate(data.size(), fastest);
    const uint64_t bytes = uint64_t(state.iterations()) * rounds * data.size();
    state.counters["ours_MB/s"] = Rate(bytes, seconds);
    state.SetBytesProcessed(int64_t(bytes));
}

// Key derivation from a password of range(0) characters, strong hash
// (range(1)), with the SHA instructions allowed or not (range(2)).
void BM_KeyDerivation(benchmark::State& state) {
    const std::string password(size_t(state.range(0)), 'k');
    const bool strong = state.range(1) != 0;
    const CpuFeatures all = Cpu();
    CpuFeatures use = all;
    use.sha = state.range(2) != 0;
    if (use.sha && !all.sha) {
        state.SkipWithError("no SHA instructions on this processor");
        return;
    }
    CpuAllow(use);
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t key[16], iv[16];
    double fastest = 1e9;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        DeriveKey(password.c_str(), salt, strong, key, iv);
        const double t = ThreadSeconds() - t0;
        state.SetIterationTime(t);
        fastest = std::min(fastest, t);
    }
    CpuAllow(all);
    benchmark::DoNotOptimize(key);
    state.counters["fastest_ms"] = fastest * 1e3;
}

// A 64 MiB file stored in an archive in the page cache, extracted to a file
// by the extraction driver as `vok extract` does (range(0) = 0), tested
// without output as `vok test` does (1), or stored encrypted and extracted
// (2). In the same iteration the same bytes are copied with memcpy and
// checksummed with zlib's crc32.
void BM_StoredExtraction(benchmark::State& state) {
    const int mode = int(state.range(0));
    const size_t size = 64u << 20;
    static const Bytes payload = Noise(size, 3);
    std::string dir;
    if (!MakeTemporaryFolder(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string archive = dir + kSep + "stored.vok";
    {
        ArchiveWriter writer;
        WriterOptions options;
        options.password = mode == 2 ? "benchmark" : nullptr;
        WriterEntry e;
        e.name = "payload.bin";
        e.data = payload.data();
        e.size = payload.size();
        if (!writer.Create(archive.c_str(), options) || !writer.Add(e) || !writer.Finish()) {
            state.SkipWithError("cannot write the archive");
            return;
        }
    }
    const std::string out = dir + kSep + "out" + kSep;
    const std::string outFile = out + "payload.bin";
    MakeFolder(out);
    Bytes copy(size);
    double ours = 0, mem = 0, crc = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        remove(outFile.c_str());
        ExtractionSettings settings;
        snprintf(settings.destination, sizeof(settings.destination), "%s", out.c_str());
        settings.includeMasks.Add("*");
        settings.archives.Add(archive.c_str());
        settings.testOnly = mode == 1;
        if (mode == 2)
            snprintf(settings.password, sizeof(settings.password), "benchmark");
        ResetErrorState();
        double t0 = ThreadSeconds();
        int32_t code = RunExtraction(settings);
        double t1 = ThreadSeconds();
        memcpy(copy.data(), payload.data(), size);
        benchmark::DoNotOptimize(copy.data());
        double t2 = ThreadSeconds();
        uLong z = crc32(crc32(0, nullptr, 0), payload.data(), uInt(size));
        benchmark::DoNotOptimize(z);
        double t3 = ThreadSeconds();
        if (code != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
        state.SetIterationTime(t1 - t0);
        ours += t1 - t0;
        mem += t2 - t1;
        crc += t3 - t2;
        bytes += size;
    }
    remove(outFile.c_str());
    rmdir(out.c_str());
    remove(archive.c_str());
    rmdir(dir.c_str());
    if (bytes == 0)
        return;
    state.counters["ours_MB/s"] = Rate(bytes, ours);
    state.counters["memcpy_MB/s"] = Rate(bytes, mem);
    state.counters["zlib_crc_MB/s"] = Rate(bytes, crc);
    state.counters["ours/memcpy"] = mem / ours;
    state.counters["ours/zlib_crc"] = crc / ours;
    state.SetBytesProcessed(int64_t(bytes));
}

// The standard filters alone, over 240 KiB blocks (the largest a filter
// takes in place): x86 calls and jumps on the fixture's executables (the
// decoded bytes of the filtered entries), the others on pseudo-random bytes.
void BM_StandardFilter(benchmark::State& state) {
    const uint32_t type = uint32_t(state.range(0));
    static const Workload exe = MakeWorkload({"filter-exe-dll-1.vok"},
                                             [](const Entry& e) { return IsCompressed(e); });
    Bytes input;
    if (type == kVmStandardCall || type == kVmStandardCallJump) {
        if (!exe.error.empty()) {
            state.SkipWithError(exe.error.c_str());
            return;
        }
        for (const Entry& e : exe.entries)
            input.insert(input.end(), e.unpacked.begin(), e.unpacked.end());
    } else {
        input = Noise(8u << 20, 4);
    }
    // In place: the block must leave room for the copy made by some filters.
    const uint32_t block = type == kVmStandardCall || type == kVmStandardCallJump ||
                                   type == kVmStandardItanium
                               ? 0x3C000 - 16
                               : 0x1E000 - 16;
    FilterVm vm;
    vm.EnsureMemory();
    double seconds = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        double total = 0;
        for (size_t at = 0; at + block <= input.size(); at += block) {
            uint32_t regs[8] = {3, 0, 0, kVmGlobalAddress, block, 0, uint32_t(at), 0};
            if (type == kVmStandardImage)
                regs[0] = 3 * 640;
            memcpy(vm.memory, input.data() + at, block);
            double t0 = ThreadSeconds();
            RunStandardFilter(type, vm.memory, regs);
            total += ThreadSeconds() - t0;
            bytes += block;
        }
        state.SetIterationTime(total);
        seconds += total;
    }
    state.counters["ours_MB/s"] = Rate(bytes, seconds);
    state.SetBytesProcessed(int64_t(bytes));
}

// The delta filter alone on 120 KiB blocks of pseudo-random bytes, for a
// channel count (3 and 4: pixels; 7: an odd one), with and without vector
// instructions, against memcpy of the same bytes (both read a block and write
// one of the same size).
void BM_DeltaFilter(benchmark::State& state) {
    const uint32_t channels = uint32_t(state.range(0));
    const CpuFeatures all = Cpu();
    CpuFeatures use = all;
    use.shuffles = state.range(1) != 0;
    CpuAllow(use);
    const Bytes input = Noise(8u << 20, 5);
    const uint32_t block = 0x1E000 - 16;
    FilterVm vm;
    vm.EnsureMemory();
    Bytes copy(block);
    double seconds = 0, copySeconds = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        double total = 0, copyTotal = 0;
        for (size_t at = 0; at + block <= input.size(); at += block) {
            uint32_t regs[8] = {channels, 0, 0, kVmGlobalAddress, block, 0, uint32_t(at), 0};
            memcpy(vm.memory, input.data() + at, block);
            double t0 = ThreadSeconds();
            RunStandardFilter(kVmStandardDelta, vm.memory, regs);
            double t1 = ThreadSeconds();
            memcpy(copy.data(), vm.memory + block, block);
            benchmark::DoNotOptimize(copy.data());
            double t2 = ThreadSeconds();
            total += t1 - t0;
            copyTotal += t2 - t1;
            bytes += block;
        }
        state.SetIterationTime(total);
        seconds += total;
        copySeconds += copyTotal;
    }
    CpuAllow(all);
    state.counters["ours_MB/s"] = Rate(bytes, seconds);
    state.counters["memcpy_MB/s"] = Rate(bytes, copySeconds);
    state.counters["ours/memcpy"] = copySeconds / seconds;
    state.SetBytesProcessed(int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_Crc32)->ArgName("folding")->Arg(2)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbcDecrypt)->ArgName("instructions")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDerivation)
    ->ArgNames({"chars", "strong", "sha_instructions"})
    ->ArgsProduct({{8, 31}, {0, 1}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredExtraction)->ArgName("extract0_test1_encrypted2")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StandardFilter)
    ->ArgName("type")
    ->Arg(kVmStandardCall)
    ->Arg(kVmStandardCallJump)
    ->Arg(kVmStandardItanium)
    ->Arg(kVmStandardDelta)
    ->Arg(kVmStandardImage)
    ->Arg(kVmStandardAudio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaFilter)
    ->ArgNames({"channels", "vectors"})
    ->ArgsProduct({{3, 4, 7}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzText)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzLongMatches)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PpmdText)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PpmdLargeFixtureText)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PpmdLargeProse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PpmdLargeSystemText)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FilteredExecutable)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stored)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
