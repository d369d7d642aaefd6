// Compression of the fixture archives' contents, by kind of data:
// executables, bitmaps, audio, text and the long-match file. For each group:
//   encode/<group>/m<level>   our LZ encoder at levels 1..5 (each entry as
//                             its own item, filters on), with in the same
//                             iteration the reference that level is held
//                             against: zlib level 6 for -m1, xz preset 6 for
//                             -m3; counters: MBps (input per thread CPU
//                             second), packed (bytes), vs_fixture (our packed
//                             / the fixture archive's packed bytes for the
//                             same entries), and for -m1/-m3 speed_vs_ref and
//                             size_vs_ref;
//   encode/<group>/xz6, xz9e, zstd3, zstd19, zlib6
//                             the same bytes through liblzma, zstd and zlib;
//   decode/<group>/m3, m5     our decoder on what -m3 (the default) and -m5
//                             write and on the fixture archive's own packed
//                             data, in the same iteration: MBps of both and
//                             ours_vs_fixture;
//   encode/installer/solid-m3, solid-m5
//                             an installer's payload (program, bitmap, text,
//                             picture; 2.89 MB) as one solid stream, against
//                             xz -6 over the same files joined;
//   filters/bitmaps/image-vs-delta/m3, m5
//                             the bitmaps' pixels through the image predictor
//                             and through per-channel delta, each packed at
//                             that level: image_packed, delta_packed,
//                             image_vs_delta; and the delta program run
//                             natively and by the interpreter: native_MBps,
//                             interpreted_MBps.
// The fixture's packed size is the entry header's packed size (the number
// MANIFEST.json lists as `packed`). Set-up decodes every entry and checks its
// CRC-32, and every packed result of ours is decoded and compared before a
// figure is reported.
//
//     cmake --preset bench && cmake --build --preset bench -j2 --target bench_encode
//     ./build/bench/bench/bench_encode
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "decode/lz.h"
#include "decode/vm.h"
#include "decode/vm_standard.h"
#include "encode/filters.h"
#include "encode/lz_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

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
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    Bytes packed;
    Bytes unpacked;
};

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// The file entries with data of an unencrypted single-volume archive.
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
            uint32_t nameLength = Le16(h + 26);
            size_t nameAt = (flags & 0x100) ? 40 : 32;
            if (nameAt + nameLength <= headerSize)
                e.name.assign(reinterpret_cast<const char*>(h + nameAt), nameLength);
            if (pos + headerSize + dataSize > data.size())
                break;
            bool folder = (flags & 0xE0) == 0xE0;
            if (!folder && (flags & 0x03) == 0 && e.unpackedSize > 0 && e.method >= 0x31) {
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

class MemIO : public PackedIO {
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
            out.insert(out.end(), data, data + size);
        written += size;
    }
    void Start(const Bytes& p) {
        packed = &p;
        pos = 0;
        out.clear();
    }
    const Bytes* packed = nullptr;
    size_t pos = 0;
    bool keep = true;
    Bytes out;
    uint64_t written = 0;
};

Bytes DecodeLz(LzDecoder& decoder, MemIO& io, const Bytes& packed, uint64_t size) {
    io.Start(packed);
    decoder.SetExpectedSize(int64_t(size));
    decoder.Decode(29, false);
    return io.out;
}

// --- the groups ----------------------------------------------------------------------

struct Group {
    std::vector<Entry> entries;
    uint64_t bytes = 0;
    uint64_t fixturePacked = 0;
    std::string error;
};

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower(uint8_t(s[s.size() - n + i])) != tail[i])
            return false;
    return true;
}

std::map<std::string, Group>& Groups() {
    static std::map<std::string, Group> groups;
    static bool made = false;
    if (made)
        return groups;
    made = true;
    struct Source {
        const char* archive;
        const char* group;
        std::vector<const char*> tails;  // entry names ending so; empty = all
    };
    const Source sources[] = {
        {"filter-exe-dll-1.vok", "executables", {}},
        {"filter-exe-multiarch.vok", "executables", {".dll", ".sys", ".exe"}},
        {"filter-mixed-exe-bmp.vok", "executables", {".exe"}},
        {"filter-rgb-1.vok", "bitmaps", {}},
        {"filter-mixed-exe-bmp.vok", "bitmaps", {".bmp"}},
        {"filter-audio-1.vok", "audio", {}},
        {"lz-normal.vok", "text", {".html"}},
        {"filter-exe-multiarch.vok", "text", {".txt", ".inf", ".cat"}},
        {"filter-mixed-exe-bmp.vok", "text", {".nc"}},
        {"lz-multiblock.vok", "long-match", {}},
        // An installer's payload: a program, a bitmap, a text and a picture
        // already compressed (2.89 MB), packed as one solid stream.
        {"filter-mixed-exe-bmp.vok", "installer", {}},
    };
    MemIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    for (const Source& s : sources) {
        Group& g = groups[s.group];
        std::vector<Entry> all;
        if (!ReadEntries(s.archive, all)) {
            g.error = std::string("fixture ") + s.archive + " not found (set VOK_FIXTURES)";
            continue;
        }
        for (Entry& e : all) {
            bool take = s.tails.empty();
            for (const char* t : s.tails)
                take |= EndsWith(e.name, t);
            if (!take)
                continue;
            e.unpacked = DecodeLz(decoder, io, e.packed, e.unpackedSize);
            if (Crc32(e.unpacked.data(), e.unpacked.size()) != e.crc) {
                g.error = "fixture entry " + e.name + " does not decode";
                continue;
            }
            g.bytes += e.unpacked.size();
            g.fixturePacked += e.packed.size();
            g.entries.push_back(std::move(e));
        }
    }
    return groups;
}

// --- coders ------------------------------------------------------------------------------

struct VectorSink : PackedSink {
    void WritePacked(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    Bytes bytes;
};

Bytes EncodeOurs(const Bytes& in, uint32_t level, bool filters = true) {
    LzSettings s;
    s.level = level;
    s.filters = filters;
    s.dictSize = DictionaryFor(in.size(), 0x400000);
    LzEncoder encoder;
    encoder.Setup(s);
    encoder.StartItem(false, in.size());
    VectorSink sink;
    encoder.Write(in.data(), in.size(), sink);
    encoder.FinishItem(sink);
    return sink.bytes;
}

size_t EncodeXz(const Bytes& in, uint32_t preset) {
    Bytes out(lzma_stream_buffer_bound(in.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(),
                                &pos, out.size()) != LZMA_OK)
        return 0;
    return pos;
}

size_t EncodeZstd(const Bytes& in, int level) {
    Bytes out(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
    return ZSTD_isError(n) ? 0 : n;
}

size_t EncodeZlib(const Bytes& in, int level) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), uLong(in.size()), level) != Z_OK)
        return 0;
    return n;
}

// The entries as one solid stream, as vok create -s writes them.
std::vector<Bytes> EncodeSolid(const std::vector<Entry>& entries, uint32_t level) {
    LzSettings s;
    s.level = level;
    s.dictSize = 0x400000;
    s.solidStream = true;
    LzEncoder encoder;
    encoder.Setup(s);
    std::vector<Bytes> packed;
    for (size_t i = 0; i < entries.size(); i++) {
        encoder.StartItem(i > 0, entries[i].unpacked.size());
        VectorSink sink;
        encoder.Write(entries[i].unpacked.data(), entries[i].unpacked.size(), sink);
        encoder.FinishItem(sink);
        packed.push_back(std::move(sink.bytes));
    }
    return packed;
}

enum Reference { kNoReference, kZlib6, kXz6 };

// Runs one coder over a group; returns packed bytes and adds the seconds.
template <typename Code>
uint64_t RunGroup(const Group& g, Code code, double& seconds) {
    uint64_t packed = 0;
    double t0 = ThreadSeconds();
    for (const Entry& e : g.entries)
        packed += code(e.unpacked);
    seconds += ThreadSeconds() - t0;
    return packed;
}

void BM_Ours(benchmark::State& state, std::string name, uint32_t level, Reference ref) {
    const Group& g = Groups()[name];
    if (!g.error.empty() || g.entries.empty()) {
        state.SkipWithError(g.error.empty() ? "no entries" : g.error.c_str());
        return;
    }
    // Correctness first: everything we write must decode to its input.
    {
        MemIO io;
        LzDecoder decoder(io);
        decoder.AllocateWindow();
        for (const Entry& e : g.entries) {
            Bytes packed = EncodeOurs(e.unpacked, level);
            if (DecodeLz(decoder, io, packed, e.unpacked.size()) != e.unpacked) {
                state.SkipWithError(("round trip failed for " + e.name).c_str());
                return;
            }
        }
    }
    uint64_t packed = 0, refPacked = 0;
    double ours = 0, refSeconds = 0;
    for (auto _ : state) {
        packed = RunGroup(g, [&](const Bytes& in) { return EncodeOurs(in, level).size(); }, ours);
        state.SetIterationTime(ours);
        if (ref == kZlib6)
            refPacked = RunGroup(g, [](const Bytes& in) { return EncodeZlib(in, 6); }, refSeconds);
        else if (ref == kXz6)
            refPacked = RunGroup(g, [](const Bytes& in) { return EncodeXz(in, 6); }, refSeconds);
    }
    double iterations = double(state.iterations());
    double mbps = double(g.bytes) * iterations / ours / 1e6;
    state.counters["MBps"] = mbps;
    state.counters["packed"] = double(packed);
    state.counters["vs_fixture"] = double(packed) / double(g.fixturePacked);
    if (ref != kNoReference) {
        double refMbps = double(g.bytes) * iterations / refSeconds / 1e6;
        state.counters["speed_vs_ref"] = mbps / refMbps;
        state.counters["size_vs_ref"] = double(packed) / double(refPacked);
    }
}

// The installer payload packed solid at one level; in the same iteration
// xz -6 over the concatenated files. Counters: packed (our data bytes),
// vs_fixture, vs_stored (packed / the files' size), size_vs_xz6,
// speed_vs_xz6.
void BM_Installer(benchmark::State& state, uint32_t level) {
    const Group& g = Groups()["installer"];
    if (!g.error.empty() || g.entries.empty()) {
        state.SkipWithError(g.error.empty() ? "no entries" : g.error.c_str());
        return;
    }
    {
        std::vector<Bytes> packed = EncodeSolid(g.entries, level);
        MemIO io;
        LzDecoder decoder(io);
        decoder.AllocateWindow();
        for (size_t i = 0; i < packed.size(); i++) {
            io.Start(packed[i]);
            decoder.SetExpectedSize(int64_t(g.entries[i].unpacked.size()));
            decoder.Decode(29, i > 0);
            if (io.out != g.entries[i].unpacked) {
                state.SkipWithError(("solid round trip failed at " + g.entries[i].name).c_str());
                return;
            }
        }
    }
    Bytes all;
    for (const Entry& e : g.entries)
        all.insert(all.end(), e.unpacked.begin(), e.unpacked.end());
    uint64_t packed = 0, xzPacked = 0;
    double ours = 0, xzSeconds = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        packed = 0;
        for (const Bytes& b : EncodeSolid(g.entries, level))
            packed += b.size();
        double t1 = ThreadSeconds();
        xzPacked = EncodeXz(all, 6);
        double t2 = ThreadSeconds();
        ours += t1 - t0;
        xzSeconds += t2 - t1;
        state.SetIterationTime(ours);
    }
    state.counters["MBps"] = double(g.bytes) * double(state.iterations()) / ours / 1e6;
    state.counters["packed"] = double(packed);
    state.counters["vs_fixture"] = double(packed) / double(g.fixturePacked);
    state.counters["vs_stored"] = double(packed) / double(g.bytes);
    state.counters["size_vs_xz6"] = double(packed) / double(xzPacked);
    state.counters["speed_vs_xz6"] = xzSeconds / ours;
}

void BM_Other(benchmark::State& state, std::string name, std::string coder) {
    const Group& g = Groups()[name];
    if (!g.error.empty() || g.entries.empty()) {
        state.SkipWithError(g.error.empty() ? "no entries" : g.error.c_str());
        return;
    }
    uint64_t packed = 0;
    double seconds = 0;
    for (auto _ : state) {
        packed = RunGroup(g, [&](const Bytes& in) -> uint64_t {
            if (coder == "xz6") return EncodeXz(in, 6);
            if (coder == "xz9e") return EncodeXz(in, 9 | LZMA_PRESET_EXTREME);
            if (coder == "zstd3") return EncodeZstd(in, 3);
            if (coder == "zstd19") return EncodeZstd(in, 19);
            return EncodeZlib(in, 6);
        }, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["MBps"] = double(g.bytes) * double(state.iterations()) / seconds / 1e6;
    state.counters["packed"] = double(packed);
    state.counters["vs_fixture"] = double(packed) / double(g.fixturePacked);
}

void BM_Decode(benchmark::State& state, std::string name, uint32_t level) {
    const Group& g = Groups()[name];
    if (!g.error.empty() || g.entries.empty()) {
        state.SkipWithError(g.error.empty() ? "no entries" : g.error.c_str());
        return;
    }
    std::vector<Bytes> ours;
    for (const Entry& e : g.entries)
        ours.push_back(EncodeOurs(e.unpacked, level));
    MemIO io;
    io.keep = false;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    double oursSeconds = 0, fixtureSeconds = 0;
    for (auto _ : state) {
        // Several passes per iteration so that small groups give stable times.
        for (int pass = 0; pass < 4; pass++) {
            double t0 = ThreadSeconds();
            for (size_t i = 0; i < g.entries.size(); i++)
                DecodeLz(decoder, io, ours[i], g.entries[i].unpackedSize);
            double t1 = ThreadSeconds();
            for (const Entry& e : g.entries)
                DecodeLz(decoder, io, e.packed, e.unpackedSize);
            double t2 = ThreadSeconds();
            oursSeconds += t1 - t0;
            fixtureSeconds += t2 - t1;
        }
        state.SetIterationTime(oursSeconds);
    }
    double bytes = double(g.bytes) * 4 * double(state.iterations());
    state.counters["MBps"] = bytes / oursSeconds / 1e6;
    state.counters["fixture_MBps"] = bytes / fixtureSeconds / 1e6;
    state.counters["ours_vs_fixture"] = fixtureSeconds / oursSeconds;
}

// --- the image predictor against per-channel delta on the bitmaps -----------------
//
// The image filter (a predictor from the pixel to the left, the one above
// and the one above right, after taking green from red and blue) has no
// program bytes in any fixture archive, so the encoder could only send it as
// a program of its own for the decoder's interpreter. Whether that is worth
// it: the bitmaps' pixel data is transformed both ways (the image transform
// checked against the decoder's native image routine), packed at one level
// with the analysis off, and the delta program is timed natively and
// through the interpreter (its byte code with one trailing zero byte, which
// the decoder does not recognise as the standard program).

const uint32_t kImageBlockLimit = kVmGlobalAddress / 2;  // the decoder's copy limit

// The inverse of the decoder's image filter over one block of whole rows.
Bytes ImageForward(const uint8_t* pixels, uint32_t length, uint32_t rowBytes) {
    Bytes d(pixels, pixels + length);
    for (uint32_t i = 0; i + 2 < length; i += 3) {
        d[i] = uint8_t(d[i] - d[i + 1]);
        d[i + 2] = uint8_t(d[i + 2] - d[i + 1]);
    }
    Bytes out;
    out.reserve(length);
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t prev = 0;
        for (uint32_t i = k; i < length; i += 3) {
            uint32_t predicted = prev;
            if (i >= rowBytes) {
                predicted = PredictImageByte(prev, i - rowBytes + 3 < length ? d[i - rowBytes + 3] : 0,
                                             d[i - rowBytes]);
            }
            out.push_back(uint8_t(predicted - d[i]));
            prev = d[i];
        }
    }
    return out;
}

// A 24-bit bitmap's pixel data: offset, length and bytes per row.
bool BitmapPixels(const Bytes& file, uint32_t& offset, uint32_t& rowBytes) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || Le16(&file[28]) != 24 || Le32(&file[30]) != 0)
        return false;
    offset = Le32(&file[10]);
    rowBytes = (Le32(&file[18]) * 3 + 3) & ~3u;
    return offset < file.size() && rowBytes > 0 && rowBytes % 3 == 0 && rowBytes < kImageBlockLimit;
}

void BM_ImageVsDelta(benchmark::State& state, uint32_t level) {
    const Group& g = Groups()["bitmaps"];
    if (!g.error.empty() || g.entries.empty()) {
        state.SkipWithError(g.error.empty() ? "no entries" : g.error.c_str());
        return;
    }
    std::vector<uint8_t> memory(kVmMemorySize + 4);
    std::vector<Bytes> image, delta, pixelBlocks;
    for (const Entry& e : g.entries) {
        uint32_t offset, rowBytes;
        if (!BitmapPixels(e.unpacked, offset, rowBytes))
            continue;
        Bytes a(e.unpacked.begin(), e.unpacked.begin() + offset), b = a;
        uint32_t rows = (kImageBlockLimit - 1) / rowBytes;
        for (size_t at = offset; at < e.unpacked.size(); at += size_t(rows) * rowBytes) {
            uint32_t length = uint32_t(std::min<size_t>(size_t(rows) * rowBytes, e.unpacked.size() - at));
            length -= length % 3;
            if (length == 0)
                break;
            const uint8_t* block = e.unpacked.data() + at;
            Bytes forward = ImageForward(block, length, rowBytes);
            // The decoder's image routine must give the pixels back.
            memcpy(memory.data(), forward.data(), length);
            uint32_t registers[8] = {rowBytes, 0, 0, kVmGlobalAddress, length, 0, 0, kVmMemorySize};
            RunStandardFilter(kVmStandardImage, memory.data(), registers);
            if (memcmp(memory.data() + length, block, length) != 0) {
                state.SkipWithError(("image transform does not invert on " + e.name).c_str());
                return;
            }
            a.insert(a.end(), forward.begin(), forward.end());
            Bytes plain(block, block + length), scratch(length);
            pixelBlocks.push_back(plain);
            DeltaForward(plain.data(), length, 3, scratch.data());
            b.insert(b.end(), plain.begin(), plain.end());
        }
        image.push_back(std::move(a));
        delta.push_back(std::move(b));
    }
    if (image.empty()) {
        state.SkipWithError("no 24-bit bitmaps");
        return;
    }
    uint32_t size;
    const uint8_t* code = FilterProgram(kFilterDelta, &size);
    Bytes interpretedCode(code, code + size);
    interpretedCode.push_back(0);
    FilterVm vm;
    vm.EnsureMemory();
    struct FilterProgram native, interpreted, run;
    vm.Parse(code, size, native);
    vm.Parse(interpretedCode.data(), uint32_t(interpretedCode.size()), interpreted);

    uint64_t imagePacked = 0, deltaPacked = 0, filtered = 0;
    double seconds = 0, nativeSeconds = 0, interpretedSeconds = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        imagePacked = deltaPacked = 0;
        for (size_t i = 0; i < image.size(); i++) {
            imagePacked += EncodeOurs(image[i], level, false).size();
            deltaPacked += EncodeOurs(delta[i], level, false).size();
        }
        seconds += ThreadSeconds() - t0;
        state.SetIterationTime(seconds);
        filtered = 0;
        for (const Bytes& block : pixelBlocks) {
            uint32_t length = uint32_t(block.size());
            for (int kind = 0; kind < 2; kind++) {
                run.ShareCommands(kind == 0 ? native : interpreted);
                memset(run.initRegisters, 0, sizeof(run.initRegisters));
                run.initRegisters[0] = 3;
                run.initRegisters[3] = kVmGlobalAddress;
                run.initRegisters[4] = length;
                uint8_t* global = run.SetGlobalDataSize(kVmFixedGlobalSize);
                memset(global, 0, kVmFixedGlobalSize);
                for (uint32_t r = 0; r < 7; r++)
                    VmStore32(global + 4 * r, run.initRegisters[r]);
                VmStore32(global + kVmGlobalBlockLength, length);
                vm.SetMemory(0, block.data(), length);
                double t1 = ThreadSeconds();
                vm.Execute(run);
                (kind == 0 ? nativeSeconds : interpretedSeconds) += ThreadSeconds() - t1;
            }
            filtered += length;
        }
    }
    double iterations = double(state.iterations());
    state.counters["image_packed"] = double(imagePacked);
    state.counters["delta_packed"] = double(deltaPacked);
    state.counters["image_vs_delta"] = double(imagePacked) / double(deltaPacked);
    state.counters["native_MBps"] = double(filtered) * iterations / nativeSeconds / 1e6;
    state.counters["interpreted_MBps"] = double(filtered) * iterations / interpretedSeconds / 1e6;
}

const char* kGroupNames[] = {"executables", "bitmaps", "audio", "text", "long-match"};

int Register() {
    for (const char* group : kGroupNames) {
        std::string g = group;
        for (uint32_t level = 1; level <= 5; level++) {
            Reference ref = level == 1 ? kZlib6 : level == 3 ? kXz6 : kNoReference;
            benchmark::RegisterBenchmark(("encode/" + g + "/m" + std::to_string(level)).c_str(),
                                         BM_Ours, g, level, ref)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        }
        for (const char* coder : {"xz6", "xz9e", "zstd3", "zstd19", "zlib6"})
            benchmark::RegisterBenchmark(("encode/" + g + "/" + coder).c_str(), BM_Other, g,
                                         std::string(coder))
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        for (uint32_t level : {3u, 5u})
            benchmark::RegisterBenchmark(("decode/" + g + "/m" + std::to_string(level)).c_str(),
                                         BM_Decode, g, level)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    for (uint32_t level : {3u, 5u})
        benchmark::RegisterBenchmark(("encode/installer/solid-m" + std::to_string(level)).c_str(),
                                     BM_Installer, level)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    for (uint32_t level : {3u, 5u})
        benchmark::RegisterBenchmark(("filters/bitmaps/image-vs-delta/m" + std::to_string(level)).c_str(),
                                     BM_ImageVsDelta, level)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    return 0;
}

const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
