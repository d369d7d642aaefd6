// The native standard filters, run the way the LZ decoder runs them: byte
// code with the standard length and CRC-32 is parsed, a block is copied into
// machine memory and the program is executed. Expected outputs are worked out
// by hand from the filters' rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "decode/vm.h"
#include "decode/vm_standard.h"
#include "vm_asm.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct StandardInfo {
    uint32_t type;
    uint32_t length;
    uint32_t crc;
};
const StandardInfo kStandard[] = {
    {kVmStandardCall, 53, 0xAD576887u},    {kVmStandardCallJump, 57, 0x3CD7E57Eu},
    {kVmStandardItanium, 120, 0x3769893Fu}, {kVmStandardDelta, 29, 0x0E06077Du},
    {kVmStandardImage, 149, 0x1C2C5DC8u},   {kVmStandardAudio, 216, 0xBC85E701u},
    {kVmStandardCase, 40, 0x46B9C560u},
};

const Bytes& StandardCode(uint32_t type) {
    static std::map<uint32_t, Bytes> cache;
    auto it = cache.find(type);
    if (it != cache.end())
        return it->second;
    for (const StandardInfo& s : kStandard)
        if (s.type == type)
            return cache[type] = vmtest::ForgeCode(s.length, s.crc);
    static Bytes none;
    return none;
}

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

class StandardFilter : public ::testing::Test {
protected:
    // Runs check with the filters' vector paths (where the processor has
    // them) and then with the portable ones.
    static void ForBothPaths(const std::function<void(bool vectors)>& check) {
        const CpuFeatures all = Cpu();
        for (bool vectors : {true, false}) {
            CpuFeatures use = all;
            use.shuffles = vectors;
            CpuAllow(use);
            check(vectors);
        }
        CpuAllow(all);
    }

    // Runs the standard program of the given type over block with R0, R1 and
    // R6 as given (R4 = block length, global block length = block length) and
    // returns the output block.
    Bytes Run(uint32_t type, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0,
              uint32_t r6 = 0) {
        const Bytes& code = StandardCode(type);
        EXPECT_FALSE(code.empty());
        FilterProgram program;
        vm.Parse(code.data(), uint32_t(code.size()), program);
        EXPECT_EQ(program.commands[0].opcode, uint32_t(kVmStandard));
        program.initRegisters[0] = r0;
        program.initRegisters[1] = r1;
        program.initRegisters[4] = uint32_t(block.size());
        program.initRegisters[6] = r6;
        uint8_t* global = program.SetGlobalDataSize(kVmFixedGlobalSize);
        PutWord(global + kVmGlobalBlockLength, uint32_t(block.size()));
        vm.SetMemory(0, block.data(), uint32_t(block.size()));
        EXPECT_TRUE(vm.Execute(program));
        outputPosition = program.output;
        const uint8_t* out = vm.OutputData(program);
        return Bytes(out, out + program.outputSize);
    }

    FilterVm vm;
    uint32_t outputPosition = 0;
};

struct CallCase {
    const char* name;
    uint32_t type;
    uint32_t fileOffset;
    Bytes input;
    Bytes expected;
};

TEST_F(StandardFilter, CallTranslation) {
    const CallCase cases[] = {
        {"E8 at 0, positive target", kVmStandardCall, 0,
         {0xE8, 0x10, 0, 0, 0, 0, 0, 0, 0}, {0xE8, 0x0F, 0, 0, 0, 0, 0, 0, 0}},
        {"E8 at 0, -1 wraps into the 16 MiB range", kVmStandardCall, 0,
         {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},
        {"file offset adds to the position", kVmStandardCall, 0x1000,
         {0x90, 0x90, 0xE8, 0x00, 0x20, 0x00, 0x00, 0x90, 0x90, 0x90},
         {0x90, 0x90, 0xE8, 0xFD, 0x0F, 0x00, 0x00, 0x90, 0x90, 0x90}},
        {"target at 16 MiB stays", kVmStandardCall, 0,
         {0xE8, 0, 0, 0, 0x01, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0x01, 0, 0, 0, 0}},
        {"negative target before the start stays", kVmStandardCall, 0,
         {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"E9 untouched by the call filter", kVmStandardCall, 0,
         {0xE9, 0x10, 0, 0, 0, 0, 0, 0, 0}, {0xE9, 0x10, 0, 0, 0, 0, 0, 0, 0}},
        {"E9 translated by the call/jump filter", kVmStandardCallJump, 0,
         {0xE9, 0x10, 0, 0, 0, 0xE8, 0x10, 0, 0, 0, 0, 0, 0, 0},
         {0xE9, 0x0F, 0, 0, 0, 0xE8, 0x0A, 0, 0, 0, 0, 0, 0, 0}},
        {"the four address bytes are skipped", kVmStandardCall, 0,
         {0xE8, 0xE8, 0x05, 0, 0, 0, 0, 0, 0, 0}, {0xE8, 0xE7, 0x05, 0, 0, 0, 0, 0, 0, 0}},
        {"E8 in the last four bytes stays", kVmStandardCall, 0,
         {0, 0, 0, 0, 0xE8, 0x10, 0, 0}, {0, 0, 0, 0, 0xE8, 0x10, 0, 0}},
        {"block of four bytes is left alone", kVmStandardCall, 0,
         {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}},
    };
    ForBothPaths([&](bool vectors) {
        for (const CallCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (vectors ? ", vectors" : ", portable"));
            EXPECT_EQ(Run(c.type, c.input, 0, 0, c.fileOffset), c.expected);
            EXPECT_EQ(outputPosition, 0u);
        }
    });
}

// Blocks long enough that the filter steps over whole words (or 16 bytes) of
// other bytes: an opcode at any place in a word, across a 16-byte step, at the
// last place that is translated and at the first that is not.
TEST_F(StandardFilter, CallTranslationInLongBlocks) {
    // A 40-byte block of fill with the given bytes set.
    auto block = [](uint8_t fill, std::map<size_t, uint8_t> set) {
        Bytes b(40, fill);
        for (const auto& [at, v] : set) b[at] = v;
        return b;
    };
    const CallCase cases[] = {
        {"E8 inside a word and at the last translated place", kVmStandardCall, 0,
         block(0x90, {{13, 0xE8}, {14, 0x10}, {15, 0}, {16, 0}, {17, 0}, {35, 0xE8}, {36, 0x20}, {37, 0}, {38, 0}, {39, 0}}),
         block(0x90, {{13, 0xE8}, {14, 0x02}, {15, 0}, {16, 0}, {17, 0}, {35, 0xE8}, {36, 0xFC}, {37, 0xFF}, {38, 0xFF}, {39, 0xFF}})},
        {"E8 in the last four bytes of a long block stays", kVmStandardCall, 0,
         block(0x90, {{36, 0xE8}, {37, 0x10}}), block(0x90, {{36, 0xE8}, {37, 0x10}})},
        {"words of E9 hide no E8 from the call filter", kVmStandardCall, 0,
         block(0xE9, {{21, 0xE8}, {22, 0x40}, {23, 0}, {24, 0}, {25, 0}}),
         block(0xE9, {{21, 0xE8}, {22, 0x2A}, {23, 0}, {24, 0}, {25, 0}})},
        {"E9 after whole words for the call/jump filter", kVmStandardCallJump, 0,
         block(0x90, {{22, 0xE9}, {23, 0x30}, {24, 0}, {25, 0}, {26, 0}}),
         block(0x90, {{22, 0xE9}, {23, 0x19}, {24, 0}, {25, 0}, {26, 0}})},
        {"several opcodes in 16 bytes, one of them inside an address", kVmStandardCall, 0,
         block(0x90, {{2, 0xE8}, {3, 0x10}, {4, 0}, {5, 0xE8}, {6, 0}, {7, 1}, {8, 0}, {9, 0},
                      {11, 0xE8}, {12, 0x20}, {13, 0}, {14, 0}, {15, 0}}),
         block(0x90, {{2, 0xE8}, {3, 0x0D}, {4, 0}, {5, 0xE8}, {6, 0}, {7, 1}, {8, 0}, {9, 0},
                      {11, 0xE8}, {12, 0x14}, {13, 0}, {14, 0}, {15, 0}})},
    };
    // Both the word steps and the 16-byte compares, where the processor has them.
    ForBothPaths([&](bool vectors) {
        for (const CallCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (vectors ? ", vectors" : ", portable"));
            EXPECT_EQ(Run(c.type, c.input, 0, 0, c.fileOffset), c.expected);
        }
    });
}

// One 16-byte bundle; template byte, and a branch in slot 1 or 2.
Bytes Bundle(uint8_t templ) {
    Bytes b(16, 0);
    b[0] = templ;
    return b;
}

TEST_F(StandardFilter, ItaniumBranchTranslation) {
    // Template 0x10: only slot 2 (bit 87) can hold a branch. Its opcode field
    // (4 bits at 124) is 5; its 20-bit target at bit 100 is 0x12345.
    Bytes slot2 = Bundle(0x10);
    slot2[12] = 0x50;
    slot2[13] = 0x34;
    slot2[14] = 0x12;
    slot2[15] = 0x50;

    // Three such bundles (48 bytes): bundles 0 and 1 are translated with
    // bundle numbers 2 and 3 (file offset 0x20), bundle 2 lies in the last 21
    // bytes and stays.
    Bytes in;
    for (int i = 0; i < 3; i++)
        in.insert(in.end(), slot2.begin(), slot2.end());
    Bytes expected = in;
    expected[12] = 0x30;       // 0x12345 - 2
    expected[16 + 12] = 0x20;  // 0x12345 - 3
    EXPECT_EQ(Run(kVmStandardItanium, in, 0, 0, 0x20), expected);
    // A bundle that starts exactly 21 bytes before the end stays as well
    // (37 bytes: bundle 1 at 16). The standard program's own loop would take
    // it; readers run the native routine for that program, and the encoder's
    // forward transform stops at the same place.
    Bytes edge(in.begin(), in.begin() + 37);
    Bytes edgeExpected = edge;
    edgeExpected[12] = 0x30;
    EXPECT_EQ(Run(kVmStandardItanium, edge, 0, 0, 0x20), edgeExpected);

    // Template 0x12: slots 1 and 2. Slot 1 (bit 46): opcode field at bit 83
    // (byte 10 bits 3..6) is 5, target at bit 59 = 0x20 spread over bytes
    // 7..9; the bits around the field must survive the borrow.
    Bytes slot1 = Bundle(0x12);
    slot1[7] = 0x05;   // bits 0..2 are not part of the field
    slot1[8] = 0x01;   // 0x20 >> 5
    slot1[9] = 0x80;   // bit 7 is not part of the field
    slot1[10] = 0x28;  // 5 << 3
    Bytes in2 = slot1;
    in2.resize(32, 0);
    Bytes expected2 = in2;
    expected2[7] = 0xFD;  // 0x1F: low five bits 11111 at bits 3..7
    expected2[8] = 0x00;
    EXPECT_EQ(Run(kVmStandardItanium, in2, 0, 0, 0x10), expected2);

    // Templates without branch slots, and a slot whose opcode field is not
    // 5, stay as they are.
    for (uint8_t templ : {uint8_t(0x0F), uint8_t(0x14), uint8_t(0x10)}) {
        Bytes b = Bundle(templ);
        b[12] = 0x50;
        b[13] = 0x34;
        b[15] = templ == 0x10 ? 0x40 : 0x50;
        b.resize(32, 0);
        SCOPED_TRACE(int(templ));
        EXPECT_EQ(Run(kVmStandardItanium, b, 0, 0, 0x100), b);
    }
}

TEST_F(StandardFilter, DeltaInterleavesChannels) {
    // Two channels of three bytes each, stored channel after channel as
    // negated running differences.
    EXPECT_EQ(Run(kVmStandardDelta, {1, 2, 3, 4, 5, 6}, 2),
              (Bytes{0xFF, 0xFC, 0xFD, 0xF7, 0xFA, 0xF1}));
    EXPECT_EQ(outputPosition, 6u);
    // One channel: a running difference.
    EXPECT_EQ(Run(kVmStandardDelta, {0xFF, 0xFF, 0x02}, 1), (Bytes{1, 2, 0}));
    // More channels than bytes: every byte is its own channel (and the huge
    // count must neither hang nor write outside the copy).
    EXPECT_EQ(Run(kVmStandardDelta, {1, 2, 3}, 0xFFFFFFFFu), (Bytes{0xFF, 0xFE, 0xFD}));
}

TEST_F(StandardFilter, DeltaVectorAndPortablePathsFollowTheRule) {
    // Every channel count the vector path has (and some it leaves to the
    // portable one), block lengths just below, at and past the 16-byte
    // groups of each channel (where the vector part ends and the rest goes
    // byte by byte), against the rule worked out one channel at a time:
    // channel k's bytes are stored one after the other, and output byte
    // k + N * i is the negated sum of the first i + 1 of them.
    uint32_t seed = 12345;
    ForBothPaths([&](bool vectors) {
        for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u}) {
            for (uint32_t length : {16 * channels - 1, 16 * channels, 16 * channels + 1,
                                    48 * channels + channels - 1, 4099u}) {
                Bytes block(length);
                for (uint8_t& b : block) {
                    seed = seed * 1103515245u + 12345u;
                    b = uint8_t(seed >> 23);
                }
                Bytes expected(length);
                uint32_t source = 0;
                for (uint32_t k = 0; k < channels; k++) {
                    uint8_t sum = 0;
                    for (uint32_t i = k; i < length; i += channels) {
                        sum = uint8_t(sum + block[source++]);
                        expected[i] = uint8_t(-sum);
                    }
                }
                SCOPED_TRACE(testing::Message() << "vectors " << vectors << ", channels " << channels
                                                << ", length " << length);
                EXPECT_EQ(Run(kVmStandardDelta, block, channels), expected);
            }
        }
    });
}

TEST_F(StandardFilter, ImagePredictsFromNeighbours) {
    // Two rows of three pixels (row width 9). Channel 0 is chosen so that the
    // prediction takes the left byte (positions 9), the upper-right byte
    // (12) and the upper byte (15); channel 1 is a constant 5, channel 2 is 0.
    const Bytes in = {0xE2, 0xF6, 0xEC, 0x05, 0xFA, 0xFF,  // channel 0
                      0xFB, 0, 0, 0, 0, 0,                 // channel 1
                      0, 0, 0, 0, 0, 0};                   // channel 2
    // Green (5) added back to red and blue from byte 0 on.
    EXPECT_EQ(Run(kVmStandardImage, in, 9, 0),
              (Bytes{35, 5, 5, 45, 5, 5, 65, 5, 5, 60, 5, 5, 71, 5, 5, 66, 5, 5}));
    EXPECT_EQ(outputPosition, 18u);
    // A "negative" start of the colour pass leaves the predicted bytes alone.
    EXPECT_EQ(Run(kVmStandardImage, in, 9, 0xFFFFFFFDu),
              (Bytes{30, 5, 0, 40, 5, 0, 60, 5, 0, 55, 5, 0, 66, 5, 0, 61, 5, 0}));
}

TEST_F(StandardFilter, ImageChannelsFollowTheRule) {
    // Rows of whole pixels (the channels decoded side by side) and rows that
    // are not (channel after channel), including rows of zero and one pixel
    // whose predictions read bytes not written yet, and blocks that end
    // inside a pixel; against the rule worked out one channel at a time over
    // a copy area that starts zeroed.
    uint32_t seed = 777;
    for (uint32_t rowBytes : {0u, 3u, 6u, 9u, 30u, 4u, 10u, 31u}) {
        for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 47u, 48u, 1001u}) {
            for (uint32_t colourStart : {0u, 1u}) {
                Bytes block(length);
                for (uint8_t& b : block) {
                    seed = seed * 1103515245u + 12345u;
                    b = uint8_t(seed >> 23);
                }
                Bytes dst(length + 3, 0);
                uint32_t source = 0;
                for (uint32_t k = 0; k < 3; k++) {
                    uint32_t prev = 0;
                    for (uint32_t i = k; i < length; i += 3) {
                        uint32_t predicted = prev;
                        if (i >= rowBytes)
                            predicted = PredictImageByte(prev, dst[i - rowBytes + 3], dst[i - rowBytes]);
                        prev = (predicted - block[source++]) & 0xFF;
                        dst[i] = uint8_t(prev);
                    }
                }
                for (uint32_t i = colourStart; length >= 3 && i < length - 2; i += 3) {
                    dst[i] = uint8_t(dst[i] + dst[i + 1]);
                    dst[i + 2] = uint8_t(dst[i + 2] + dst[i + 1]);
                }
                dst.resize(length);
                const Bytes zeros(2 * length + 8, 0);
                vm.SetMemory(0, zeros.data(), uint32_t(zeros.size()));
                SCOPED_TRACE(testing::Message() << "row " << rowBytes << ", length " << length
                                                << ", colour start " << colourStart);
                EXPECT_EQ(Run(kVmStandardImage, block, rowBytes, colourStart), dst);
            }
        }
    }
}

TEST_F(StandardFilter, AudioAdaptsItsPredictor) {
    // One channel of 35 samples 0xF0. With all weights 0 the prediction is
    // the previous byte, so the output climbs by 16. After 33 samples the
    // error sums favour raising the first weight: sample 34 is predicted as
    // prev + 16/8 and sample 35 as prev + 18/8.
    Bytes in(35, 0xF0);
    Bytes expected;
    for (uint32_t k = 1; k <= 33; k++)
        expected.push_back(uint8_t(16 * k));
    expected.push_back(0x22);
    expected.push_back(0x34);
    EXPECT_EQ(Run(kVmStandardAudio, in, 1), expected);
    EXPECT_EQ(outputPosition, 35u);

    // Two channels: the source is read channel after channel.
    EXPECT_EQ(Run(kVmStandardAudio, {1, 2, 3, 4}, 2), (Bytes{0xFF, 0xFD, 0xFD, 0xF9}));
}

TEST_F(StandardFilter, CaseRestoreUndoesEscapes) {
    EXPECT_EQ(Run(kVmStandardCase, {0x61, 0x02, 0x61, 0x02, 0x02}), (Bytes{0x61, 0x41, 0x02}));
    EXPECT_EQ(outputPosition, 5u);
    EXPECT_EQ(Run(kVmStandardCase, {'a', 'b', 'c'}), (Bytes{'a', 'b', 'c'}));
}

TEST_F(StandardFilter, OversizedBlocksAreLeftAlone) {
    // Blocks whose copy would reach the global area: nothing is written.
    struct Limit {
        uint32_t type;
        uint32_t length;
    };
    const Limit limits[] = {
        {kVmStandardCall, 0x3C000},  {kVmStandardItanium, 0x3C000},
        {kVmStandardDelta, 0x1E000}, {kVmStandardImage, 0x1E000},
        {kVmStandardAudio, 0x1E000}, {kVmStandardCase, 0x1E000},
    };
    vm.EnsureMemory();
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.type);
        for (uint32_t i = 0; i < kVmGlobalAddress; i++)
            vm.memory[i] = uint8_t(i % 251 == 0 ? 0xE8 : 0x10 + i % 7);
        Bytes before(vm.memory, vm.memory + kVmGlobalAddress);
        uint32_t regs[8] = {3, 3, 0, 0, l.length, 0, 0x100, 0};
        RunStandardFilter(l.type, vm.memory, regs);
        EXPECT_TRUE(std::memcmp(before.data(), vm.memory, kVmGlobalAddress) == 0);
    }
}

TEST_F(StandardFilter, HostileRegistersStayInsideTheCopy) {
    // A 16-byte block: whatever the channel count, row width or colour start,
    // the filters write only the block and its copy right after it.
    const uint32_t hostile[] = {0, 1, 2, 3, 15, 16, 17, 0x7FFFFFFFu, 0x80000000u,
                                0xFFFFFFFDu, 0xFFFFFFFFu};
    const uint32_t types[] = {kVmStandardDelta, kVmStandardImage, kVmStandardAudio};
    vm.EnsureMemory();
    for (uint32_t type : types) {
        for (uint32_t r0 : hostile) {
            for (uint32_t r1 : hostile) {
                std::memset(vm.memory, 0xA5, kVmMemorySize + 4);
                uint32_t regs[8] = {r0, r1, 0, 0, 16, 0, 0, 0};
                RunStandardFilter(type, vm.memory, regs);
                bool untouched = true;
                for (uint32_t i = 32; i < kVmGlobalAddress; i++)
                    untouched = untouched && vm.memory[i] == 0xA5;
                EXPECT_TRUE(untouched) << "type " << type << " r0 " << r0 << " r1 " << r1;
                EXPECT_EQ(Word(vm.memory + kVmGlobalAddress + kVmGlobalOutputPos), 16u);
            }
        }
    }
}

}  // namespace
