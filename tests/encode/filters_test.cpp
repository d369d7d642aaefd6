// The encoder's filters: the forward transforms undone by the decoder's
// standard filters, the program bytes recognised as the standard ones (and
// equal to those the fixture archives carry), and streams with filter records
// of every type decoded back to their input.
#include <gtest/gtest.h>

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

}  // namespace
