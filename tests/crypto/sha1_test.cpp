#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "crypto/sha1.h"
#include "hex.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) { return ToHex(data, size); }

struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

std::vector<DigestCase> FipsCases()
{
    return {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
}

// Every FIPS 180 vector, fed in pieces of several sizes (so that the buffer
// fills at every offset and whole blocks go both through the buffer and
// straight from the input), through both update forms and both modes.
TEST(Sha1, FipsVectorsWhateverTheFeedingPattern)
{
    const size_t chunkSizes[] = {1, 3, 63, 64, 65, 127, 1000, 1000000};
    for (const DigestCase& c : FipsCases()) {
        uint8_t digest[SHA1_DIGEST_SIZE];
        Sha1Digest(c.message.data(), c.message.size(), digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), c.digest) << c.name << " one-shot";

        for (size_t chunk : chunkSizes) {
            for (int mode = 0; mode < 3; mode++) {
                std::vector<uint8_t> copy(c.message.begin(), c.message.end());
                Sha1State state;
                Sha1Start(state, mode == 1);
                for (size_t pos = 0; pos < copy.size(); pos += chunk) {
                    size_t n = std::min(chunk, copy.size() - pos);
                    if (mode == 2)
                        Sha1Update(state, copy.data() + pos, n);
                    else
                        Sha1UpdateInPlace(state, copy.data() + pos, n);
                }
                Sha1Finish(state, digest);
                EXPECT_EQ(Hex(digest, sizeof(digest)), c.digest)
                    << c.name << ", chunk " << chunk << ", mode " << mode;
            }
        }
    }
}

// Textbook message schedule of one block: all 80 words.
void Schedule(const uint8_t* block, uint32_t w[80])
{
    for (int t = 0; t < 16; t++)
        w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
               (uint32_t(block[4 * t + 2]) << 8) | block[4 * t + 3];
    for (int t = 16; t < 80; t++) {
        uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
        w[t] = (x << 1) | (x >> 31);
    }
}

// Without strongHash, a block compressed straight from the caller's memory is
// left holding W[64..79], each word stored least significant byte first;
// bytes that went through the state's buffer stay as they were. With
// strongHash the input is never touched.
TEST(Sha1, InPlaceUpdateLeavesExpandedScheduleInDirectBlocks)
{
    std::vector<uint8_t> original(64 * 3 + 10);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = uint8_t(i * 37 + 11);

    // Start with 5 bytes in the buffer: bytes [0, 59) fill it, [59, 123) and
    // [123, 187) are compressed directly, [187, 202) are kept in the buffer.
    const uint8_t prefix[5] = {1, 2, 3, 4, 5};
    const size_t direct[] = {59, 123};

    std::vector<uint8_t> expected = original;
    for (size_t start : direct) {
        uint32_t w[80];
        Schedule(original.data() + start, w);
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 4; k++)
                expected[start + 4 * i + k] = uint8_t(w[64 + i] >> (8 * k));
    }

    uint8_t reference[SHA1_DIGEST_SIZE];
    {
        std::vector<uint8_t> whole(prefix, prefix + 5);
        whole.insert(whole.end(), original.begin(), original.end());
        Sha1Digest(whole.data(), whole.size(), reference);
    }

    for (bool strong : {false, true}) {
        std::vector<uint8_t> data = original;
        Sha1State state;
        Sha1Start(state, strong);
        Sha1Update(state, prefix, sizeof(prefix));
        Sha1UpdateInPlace(state, data.data(), data.size());
        uint8_t digest[SHA1_DIGEST_SIZE];
        Sha1Finish(state, digest);
        EXPECT_EQ(Hex(digest, 20), Hex(reference, 20)) << "strongHash " << strong;
        EXPECT_EQ(data, strong ? original : expected) << "strongHash " << strong;
    }
}

// Whole blocks passed on a block boundary are hashed as one run, with or
// without leaving W[64..79] behind; a state holding a partial block refuses
// them and stays as it was.
TEST(Sha1, WholeBlocksOnABlockBoundary)
{
    std::vector<uint8_t> original(64 * 3);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = uint8_t(i * 91 + 7);
    std::vector<uint8_t> expanded = original;
    for (size_t start = 0; start < expanded.size(); start += 64) {
        uint32_t w[80];
        Schedule(original.data() + start, w);
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 4; k++)
                expanded[start + 4 * i + k] = uint8_t(w[64 + i] >> (8 * k));
    }
    const CpuFeatures all = Cpu();
    struct Case {
        size_t prefix;
        bool writeBack;
        bool accepted;
    } cases[] = {{0, false, true}, {0, true, true}, {128, true, true}, {5, true, false}, {70, false, false}};
    for (bool instructions : {false, true}) {
        CpuFeatures use = all;
        use.sha = instructions && all.sha;
        CpuAllow(use);
        for (const Case& c : cases) {
            SCOPED_TRACE("prefix " + std::to_string(c.prefix) + " writeBack " + std::to_string(c.writeBack) +
                         " instructions " + std::to_string(use.sha));
            std::vector<uint8_t> prefix(c.prefix, 0x5A), data = original;
            std::vector<uint8_t> hashed = prefix;
            if (c.accepted)
                hashed.insert(hashed.end(), original.begin(), original.end());
            uint8_t reference[SHA1_DIGEST_SIZE], digest[SHA1_DIGEST_SIZE];
            Sha1Digest(hashed.data(), hashed.size(), reference);

            Sha1State state;
            Sha1Start(state, false);
            Sha1Update(state, prefix.data(), prefix.size());
            EXPECT_EQ(Sha1UpdateBlocks(state, data.data(), data.size() / 64, c.writeBack), c.accepted);
            Sha1Finish(state, digest);
            EXPECT_EQ(Hex(digest, 20), Hex(reference, 20));
            EXPECT_EQ(data, c.accepted && c.writeBack ? expanded : original);
        }
    }
    CpuAllow(all);
}

// The SHA instructions (where the processor has them) and the portable code
// give the same digests and leave the same bytes behind in place: long
// inputs fed in uneven pieces, both update forms, both modes.
TEST(Sha1, InstructionAndPortablePathsAgree)
{
    std::vector<uint8_t> original(64 * 40 + 23);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = uint8_t((i * 2654435761u) >> 11);
    SCOPED_TRACE(Sha1HasInstructions() ? "instructions present" : "portable only here");
    const CpuFeatures all = Cpu();
    const size_t pieces[] = {1, 7, 64, 100, 200, 1000};
    for (bool strong : {false, true}) {
        for (size_t piece : pieces) {
            std::string digests[2];
            std::vector<uint8_t> leftBehind[2];
            for (int path = 0; path < 2; path++) {
                CpuFeatures use = all;
                use.sha = path == 1;
                CpuAllow(use);
                std::vector<uint8_t> data = original;
                Sha1State state;
                Sha1Start(state, strong);
                for (size_t pos = 0; pos < data.size(); pos += piece)
                    Sha1UpdateInPlace(state, data.data() + pos, std::min(piece, data.size() - pos));
                uint8_t digest[SHA1_DIGEST_SIZE];
                Sha1Finish(state, digest);
                digests[path] = Hex(digest, sizeof(digest));
                leftBehind[path] = data;
            }
            EXPECT_EQ(digests[0], digests[1]) << "strong " << strong << " piece " << piece;
            EXPECT_EQ(leftBehind[0], leftBehind[1]) << "strong " << strong << " piece " << piece;
        }
    }
    CpuAllow(all);
}

// An intermediate digest taken from a copy does not disturb the running state.
TEST(Sha1, CopyOfStateGivesIntermediateDigest)
{
    Sha1State state;
    Sha1Start(state, false);
    Sha1Update(state, "abc", 3);
    Sha1State copy = state;
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Finish(copy, digest);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    Sha1Update(state, "dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 53);
    Sha1Finish(state, digest);
    EXPECT_EQ(Hex(digest, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

}  // namespace
