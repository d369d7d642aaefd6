// The encoder's filters: the forward transforms undone by the decoder's
// standard filters, the program bytes recognised as the standard ones (and
// equal to those the fixture archives carry), and streams with filter records
// of every type decoded back to their input.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "decode/decode_support.h"
#include "decode/vm.h"
#include "decode/vm_standard.h"
#include "encode/filters.h"
#include "encode_support.h"
#include "stream_walk.h"
#include "support/support.h"

namespace {

const uint32_t kStandardType[kFilterTypeCount] = {kVmStandardCall, kVmStandardCallJump,
                                                  kVmStandardItanium, kVmStandardDelta,
                                                  kVmStandardAudio};

TEST(EncodeFilters, ProgramsAreTheStandardOnes) {
    for (uint32_t t = 0; t < kFilterTypeCount; t++) {
        uint32_t size;
        const uint8_t* code = FilterProgram(t, &size);
        EXPECT_EQ(FindStandardFilter(code, size), kStandardType[t]) << "type " << t;
    }
}

// Every filter program in the fixture archives is one of ours, byte for byte,
// and each of ours is found there.
TEST(EncodeFilters, ProgramsMatchTheFixtureArchives) {
    VOK_REQUIRE_FIXTURES();
    std::set<Bytes> seen;
    for (const char* name : {"filter-audio-1.vok", "filter-exe-dll-1.vok", "filter-exe-multiarch.vok"}) {
        for (const FixtureEntry& e : ReadFixtureEntries(FixturePath(name))) {
            if (e.Folder() || e.method < 0x31)
                continue;
            StreamWalk walk = WalkLzStream(e.packed);
            for (const WalkFilter& f : walk.filters)
                if (f.isNew)
                    seen.insert(f.code);
        }
    }
    std::set<Bytes> ours;
    for (uint32_t t = 0; t < kFilterTypeCount; t++) {
        uint32_t size;
        const uint8_t* code = FilterProgram(t, &size);
        ours.insert(Bytes(code, code + size));
    }
    EXPECT_EQ(seen, ours);
}

// x86 code with calls and jumps whose targets lie before, inside and after
// the block, and addresses near the limits of the conversion.
Bytes X86Like(size_t size, uint32_t seed) {
    Bytes b = RandomBytes(size, seed);
    uint32_t x = seed;
    for (size_t i = 0; i + 5 < size; i += 7 + (x >> 28)) {
        x = x * 1103515245u + 12345u;
        b[i] = (x & 1) ? 0xE8 : 0xE9;
        int32_t rel = int32_t(x >> 8) % 200000 - 100000;
        if ((x & 0x30) == 0x30)
            rel = int32_t(0x80000000u + (x & 0xFF));  // far negative
        if ((x & 0x30) == 0x20)
            rel = int32_t(0x00FFFFF0u + (x & 0xF));   // near the 16 MiB edge
        for (int k = 0; k < 4; k++)
            b[i + 1 + k] = uint8_t(uint32_t(rel) >> (8 * k));
    }
    return b;
}

// IA-64-like bundles: templates with branch slots, opcode 5 in some slots.
Bytes ItaniumLike(size_t size, uint32_t seed) {
    Bytes b = RandomBytes(size, seed);
    for (size_t i = 0; i + 16 <= size; i += 16) {
        b[i] = uint8_t(0x10 + (b[i] & 0x0F));
        if (b[i + 1] & 1)
            b[i + 5] = uint8_t((b[i + 5] & 0xC3) | (5 << 2));
    }
    return b;
}

// Runs the decoder's native standard filter over data; returns its output.
Bytes Backward(uint32_t type, const Bytes& data, uint32_t channels, uint32_t fileOffset) {
    FilterVm vm;
    vm.EnsureMemory();
    memset(vm.memory, 0, kVmMemorySize);
    memcpy(vm.memory, data.data(), data.size());
    uint32_t regs[8] = {channels, 0, 0, kVmGlobalAddress, uint32_t(data.size()), 0, fileOffset, 0};
    RunStandardFilter(kStandardType[type], vm.memory, regs);
    uint32_t outPos = VmLoad32(vm.memory + kVmGlobalAddress + kVmGlobalOutputPos);
    return Bytes(vm.memory + outPos, vm.memory + outPos + data.size());
}

TEST(EncodeFilters, ForwardTransformsAreUndoneByTheDecoder) {
    const struct {
        uint32_t type;
        uint32_t channels;
        uint32_t fileOffset;
        Bytes data;
    } cases[] = {
        {kFilterCall, 0, 0, X86Like(60000, 1)},
        {kFilterCall, 0, 0x123457, X86Like(60000, 2)},
        {kFilterCallJump, 0, 77, X86Like(60000, 3)},
        {kFilterCallJump, 0, 0xFFF000, X86Like(9000, 4)},
        {kFilterCall, 0, 0, Bytes{0xE8, 1, 2, 3}},
        {kFilterItanium, 0, 0, ItaniumLike(50000, 5)},
        {kFilterItanium, 0, 0x100008, ItaniumLike(4099, 6)},
        {kFilterDelta, 1, 0, RandomBytes(1000, 7)},
        {kFilterDelta, 3, 0, RandomBytes(100000, 8)},
        {kFilterDelta, 4, 0, RandomBytes(4097, 9)},
        {kFilterAudio, 1, 0, RandomBytes(3000, 10)},
        {kFilterAudio, 4, 0, RandomBytes(100000, 11)},
        {kFilterAudio, 2, 0, WordText(5001, 12)},
    };
    Bytes scratch(0x40000);
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " channels " + std::to_string(c.channels) +
                     " size " + std::to_string(c.data.size()));
        Bytes work = c.data;
        switch (c.type) {
        case kFilterCall:
        case kFilterCallJump:
            ASSERT_TRUE(CallForward(work.data(), uint32_t(work.size()), c.fileOffset,
                                    c.type == kFilterCallJump));
            break;
        case kFilterItanium: ItaniumForward(work.data(), uint32_t(work.size()), c.fileOffset); break;
        case kFilterDelta: DeltaForward(work.data(), uint32_t(work.size()), c.channels, scratch.data()); break;
        case kFilterAudio: AudioForward(work.data(), uint32_t(work.size()), c.channels, scratch.data()); break;
        }
        if (c.data.size() > 100) {
            EXPECT_NE(work, c.data);
        }
        EXPECT_EQ(Backward(c.type, work, c.channels, c.fileOffset), c.data);
    }
}

// Far into an item some addresses have no stored form that the decoder
// would turn back into them: the block is then left as it is, unfiltered.
TEST(EncodeFilters, CallBlockWithoutCodedFormStaysUnchanged) {
    Bytes b(64, 0x90);
    b[10] = 0xE8;
    const uint32_t rel = 0x00010001u;  // seen from offset 0x90000000
    for (int k = 0; k < 4; k++)
        b[11 + k] = uint8_t(rel >> (8 * k));
    b[30] = 0xE8;  // a later site that could be coded stays unchanged too
    Bytes work = b;
    EXPECT_FALSE(CallForward(work.data(), uint32_t(work.size()), 0x90000000u - 11, false));
    EXPECT_EQ(work, b);
}

// Filter records of every type, new and reused, with changing lengths and
// channels, in plain and solid streams at every level.
TEST(EncodeFilters, ForcedFiltersRoundTrip) {
    std::vector<Bytes> items = {X86Like(30000, 20), WordText(40000, 21), RandomBytes(5000, 22),
                                ItaniumLike(20000, 23)};
    for (uint32_t level = 1; level <= 5; level++) {
        for (bool solid : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : ""));
            LzSettings s;
            s.level = level;
            s.forceFilters = true;
            s.text = LzSettings::kTextOff;  // the walk reads LZ blocks
            auto packed = EncodeItems(items, s, solid);
            auto out = DecodeItems(packed, items, solid);
            std::set<Bytes> programs;
            size_t records = 0;
            for (size_t i = 0; i < items.size(); i++) {
                EXPECT_TRUE(out[i] == items[i]) << "item " << i;
                if (!solid || i == 0) {
                    StreamWalk walk = WalkLzStream(packed[i]);
                    EXPECT_TRUE(walk.ok);
                    records += walk.filters.size();
                    for (const WalkFilter& f : walk.filters)
                        if (f.isNew)
                            programs.insert(f.code);
                }
            }
            EXPECT_EQ(programs.size(), size_t(kFilterTypeCount));
            EXPECT_GT(records, 10u);
        }
    }
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A 24-bit bitmap: header, then rows of width pixels from pixel(x, y).
template <typename Pixel>
Bytes Bitmap(uint32_t width, uint32_t height, Pixel pixel) {
    uint32_t row = (width * 3 + 3) & ~3u;
    Bytes b = {'B', 'M'};
    Put32(b, 54 + row * height);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, row * height);
    for (int i = 0; i < 4; i++)
        Put32(b, 0);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint32_t c = pixel(x, y);
            b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
        b.resize(54 + row * (y + 1), 0);
    }
    return b;
}

// A PCM sound file: frames of channels samples of bits each from sample(i).
template <typename Sample>
Bytes Wave(uint32_t channels, uint32_t bits, uint32_t frames, Sample sample) {
    uint32_t frame = channels * bits / 8;
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(b, 36 + frame * frames);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, 32000);
    Put32(b, 32000 * frame);
    Put16(b, frame);
    Put16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, frame * frames);
    for (uint32_t i = 0; i < frames * channels; i++) {
        uint32_t v = sample(i / channels);
        for (uint32_t k = 0; k < bits / 8; k++)
            b.push_back(uint8_t(v >> (8 * k)));
    }
    return b;
}

// Bitmaps and sound: the fastest level filters the samples and pixels
// whole; the other levels judge them piece by piece and filter only where
// the filter makes them clearly smaller (a drawing with flat areas codes as
// well unfiltered and decodes faster so). Sound of 16 bits takes the delta
// filter over the frame, 8-bit sound the audio predictor.
TEST(EncodeFilters, MediaFilteredWhereItPays) {
    uint32_t noise = 1;
    auto next = [&noise]() { return (noise = noise * 1103515245u + 12345u) >> 16; };
    Bytes gradient = Bitmap(200, 160, [&](uint32_t x, uint32_t y) {
        return (x * 3 + y + next() % 3) | ((x + y * 2) << 8) | ((x * 5 / 4 + y) << 16);
    });
    // Flat areas of unrelated colours: rows repeat, which LZ codes at once.
    Bytes drawing = Bitmap(200, 160, [](uint32_t x, uint32_t y) {
        return ((x / 25) * 0x9E3779B1u + (y / 20) * 0x85EBCA77u) >> 8;
    });
    Bytes sound16 = Wave(2, 16, 30000, [&](uint32_t i) {
        return uint32_t(int32_t(9000 * std::sin(i * 0.013)) + int32_t(next() % 64));
    });
    Bytes sound8 = Wave(1, 8, 60000, [&](uint32_t i) {
        return uint32_t(128 + int32_t(100 * std::sin(i * 0.021)) + int32_t(next() % 5));
    });
    const struct {
        const char* name;
        const Bytes& data;
        uint32_t level;
        int32_t standard;   // the filter expected, -1: none
        uint32_t channels;
        uint32_t dataStart;
    } cases[] = {
        {"gradient", gradient, 1, kVmStandardDelta, 3, 54},
        {"gradient", gradient, 3, kVmStandardDelta, 3, 54},
        {"gradient", gradient, 5, kVmStandardDelta, 3, 54},
        {"drawing", drawing, 1, kVmStandardDelta, 3, 54},
        {"drawing", drawing, 3, -1, 0, 54},
        {"drawing", drawing, 5, -1, 0, 54},
        {"16-bit sound", sound16, 1, kVmStandardDelta, 4, 44},
        {"16-bit sound", sound16, 3, kVmStandardDelta, 4, 44},
        {"8-bit sound", sound8, 1, kVmStandardAudio, 1, 44},
        {"8-bit sound", sound8, 3, kVmStandardAudio, 1, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
        LzSettings s;
        s.level = c.level;
        s.text = LzSettings::kTextOff;
        auto packed = EncodeItems({c.data}, s, false);
        EXPECT_TRUE(DecodeItems(packed, {c.data}, false)[0] == c.data);
        StreamWalk walk = WalkLzStream(packed[0]);
        ASSERT_TRUE(walk.ok);
        uint64_t covered = 0;
        for (const WalkFilter& f : walk.filters) {
            if (f.isNew) {
                EXPECT_EQ(int32_t(FindStandardFilter(f.code.data(), uint32_t(f.code.size()))), c.standard);
            }
            EXPECT_EQ(f.registers[0], c.channels);
            EXPECT_GE(f.blockStart, c.dataStart);
            covered += f.blockLength;
        }
        uint64_t samples = c.data.size() - c.dataStart;
        if (c.standard < 0) {
            EXPECT_EQ(covered, 0u);
        } else {
            EXPECT_GT(covered, samples * 9 / 10);
        }
    }
}

// A 32-bit program: code in its first section, a table of growing 32-bit
// values (pointers, offsets) in the second. The call filter stays inside the
// code; the best levels find the table and give it delta over 4 bytes.
TEST(EncodeFilters, ProgramCodeAndRecordTables) {
    const uint32_t kCodeAt = 0x400, kCodeSize = 0x4000, kDataSize = 0x8000;
    Bytes program(kCodeAt, 0);
    program[0] = 'M';
    program[1] = 'Z';
    program[0x3C] = 0x80;
    const uint8_t pe[] = {'P', 'E', 0, 0, 0x4C, 0x01, 2, 0};
    std::copy(pe, pe + sizeof pe, program.begin() + 0x80);
    program[0x80 + 20] = 0xE0;  // optional header size
    const struct {
        uint32_t at, size, characteristics;
    } sections[] = {{kCodeAt, kCodeSize, 0x60000020}, {kCodeAt + kCodeSize, kDataSize, 0x40000040}};
    for (uint32_t i = 0; i < 2; i++) {
        Bytes entry;
        Put32(entry, 0);
        Put32(entry, 0);  // name
        Put32(entry, sections[i].size);
        Put32(entry, 0x1000 * (i + 1));
        Put32(entry, sections[i].size);
        Put32(entry, sections[i].at);
        for (int k = 0; k < 3; k++)
            Put32(entry, 0);
        Put32(entry, sections[i].characteristics);
        std::copy(entry.begin(), entry.end(), program.begin() + 0x178 + 40 * i);
    }
    Bytes code = X86Like(kCodeSize, 31);
    program.insert(program.end(), code.begin(), code.end());
    uint32_t value = 0x10001000, noise = 7;
    for (uint32_t i = 0; i < kDataSize / 4; i++) {
        noise = noise * 1103515245u + 12345u;
        value += 16 + (noise >> 16) % 200;
        Put32(program, value);
    }
    for (uint32_t level : {4u, 5u}) {
        SCOPED_TRACE("level " + std::to_string(level));
        LzSettings s;
        s.level = level;
        s.text = LzSettings::kTextOff;
        auto packed = EncodeItems({program}, s, false);
        EXPECT_TRUE(DecodeItems(packed, {program}, false)[0] == program);
        StreamWalk walk = WalkLzStream(packed[0]);
        ASSERT_TRUE(walk.ok);
        uint64_t code = 0, table = 0;
        uint32_t numberOfDelta = ~0u;
        for (const WalkFilter& f : walk.filters) {
            if (f.isNew && FindStandardFilter(f.code.data(), uint32_t(f.code.size())) == kVmStandardDelta)
                numberOfDelta = f.number;
            if (f.number == numberOfDelta) {
                EXPECT_GE(f.blockStart, kCodeAt + kCodeSize);
                EXPECT_EQ(f.registers[0], 4u);
                table += f.blockLength;
            } else {
                EXPECT_GE(f.blockStart, kCodeAt);
                EXPECT_LE(f.blockStart + f.blockLength, kCodeAt + kCodeSize);
                code += f.blockLength;
            }
        }
        EXPECT_GT(code, kCodeSize * 9 / 10);
        EXPECT_GT(table, kDataSize / 2);
    }
    // The same code and table behind a 32-bit ELF header (no section table
    // read): the call filter covers the item, no table search, and every
    // level gives the bytes back (an early version planned record deltas
    // over the call-filtered code here).
    Bytes elf(64, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1};
    std::copy(ident, ident + sizeof ident, elf.begin());
    elf[18] = 3;  // x86
    elf.insert(elf.end(), program.begin() + kCodeAt, program.end());
    for (uint32_t level = 1; level <= 5; level++) {
        SCOPED_TRACE("ELF level " + std::to_string(level));
        LzSettings s;
        s.level = level;
        s.text = LzSettings::kTextOff;
        auto packed = EncodeItems({elf}, s, false);
        EXPECT_TRUE(DecodeItems(packed, {elf}, false)[0] == elf);
        StreamWalk walk = WalkLzStream(packed[0]);
        ASSERT_TRUE(walk.ok);
        for (const WalkFilter& f : walk.filters) {
            if (f.isNew) {
                EXPECT_EQ(FindStandardFilter(f.code.data(), uint32_t(f.code.size())), kVmStandardCallJump);
            }
        }
    }
}

}  // namespace
