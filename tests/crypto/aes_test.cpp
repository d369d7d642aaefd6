#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/cpu.h"
#include "crypto/aes.h"
#include "hex.h"

namespace {

struct BlockCase {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix B (cipher example) and appendix C.1 (AES-128).
const BlockCase kFipsBlocks[] = {
    {"appendix B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"appendix C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

TEST(Aes, Fips197BlocksBothDirections)
{
    for (const BlockCase& c : kFipsBlocks) {
        std::vector<uint8_t> key = FromHex(c.key), plain = FromHex(c.plain),
                             cipher = FromHex(c.cipher);
        uint32_t rk[44];
        uint8_t out[16];
        AesExpandKey(key.data(), false, rk);
        AesEncryptBlock(rk, plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), c.cipher) << c.name;
        AesExpandKey(key.data(), true, rk);
        AesDecryptBlock(rk, cipher.data(), out);
        EXPECT_EQ(ToHex(out, 16), c.plain) << c.name;
    }
}

// FIPS-197 appendix A.1: the last round key of the expansion of the
// appendix B key.
TEST(Aes, KeyExpansionMatchesAppendixA)
{
    std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    uint32_t rk[44];
    AesExpandKey(key.data(), false, rk);
    EXPECT_EQ(rk[4], 0xa0fafe17u);
    EXPECT_EQ(rk[40], 0xd014f9a8u);
    EXPECT_EQ(rk[41], 0xc9ee2589u);
    EXPECT_EQ(rk[42], 0xe13f0cc8u);
    EXPECT_EQ(rk[43], 0xb6630ca6u);
}

// CBC-AES128 example of NIST SP 800-38A (F.2.1 / F.2.2).
const char kCbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCbcCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST(AesCbc, KnownAnswerBothDirectionsAcrossCallSplits)
{
    std::vector<uint8_t> key = FromHex(kCbcKey), iv = FromHex(kCbcIv);
    // Split points between calls; the chaining value must carry over.
    const size_t splits[][3] = {{64, 0, 0}, {16, 48, 0}, {32, 16, 16}, {0, 48, 16}};
    for (const auto& split : splits) {
        std::vector<uint8_t> data = FromHex(kCbcPlain);
        AesContext enc;
        enc.SetKey(true, key.data(), iv.data());
        size_t pos = 0;
        for (size_t n : split) {
            EXPECT_EQ(enc.EncryptBlocks(data.data() + pos, n), n);
            pos += n;
        }
        EXPECT_EQ(ToHex(data), kCbcCipher) << "split " << split[0] << "/" << split[1];

        AesContext dec;
        dec.SetKey(false, key.data(), iv.data());
        pos = 0;
        for (size_t n : split) {
            EXPECT_EQ(dec.DecryptBlocks(data.data() + pos, n), n);
            pos += n;
        }
        EXPECT_EQ(ToHex(data), kCbcPlain) << "split " << split[0] << "/" << split[1];
    }
}

// A length that is not a whole number of blocks: the tail is left alone and
// the next call chains from the last whole block.
TEST(AesCbc, PartialBlockIsLeftAloneAndChainingContinues)
{
    std::vector<uint8_t> key = FromHex(kCbcKey), iv = FromHex(kCbcIv);
    std::vector<uint8_t> data = FromHex(kCbcCipher);
    std::vector<uint8_t> plain = FromHex(kCbcPlain);

    AesContext dec;
    dec.SetKey(false, key.data(), iv.data());
    EXPECT_EQ(dec.DecryptBlocks(data.data(), 20), 16u);
    std::vector<uint8_t> cipher = FromHex(kCbcCipher);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, plain.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), cipher.begin() + 16));

    EXPECT_EQ(dec.DecryptBlocks(data.data() + 16, 48), 48u);
    EXPECT_EQ(ToHex(data), kCbcPlain);
}

// A round trip over a longer, odd-patterned buffer with a non-trivial IV.
TEST(AesCbc, RoundTripRestoresDataAndHidesRepeats)
{
    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; i++) {
        key[i] = uint8_t(0xA5 ^ (i * 29));
        iv[i] = uint8_t(i * 7 + 3);
    }
    std::vector<uint8_t> original(4096, 'x');  // every block the same plain text
    std::vector<uint8_t> data = original;

    AesContext enc, dec;
    enc.SetKey(true, key, iv);
    dec.SetKey(false, key, iv);
    ASSERT_EQ(enc.EncryptBlocks(data.data(), data.size()), data.size());
    // CBC: equal plain blocks give different cipher blocks.
    EXPECT_NE(0, memcmp(data.data(), data.data() + 16, 16));
    ASSERT_EQ(dec.DecryptBlocks(data.data(), data.size()), data.size());
    EXPECT_EQ(data, original);
}

// The AES instructions (where the processor has them) and the tables give
// the same bytes: decryption runs eight blocks side by side (seven in 32-bit
// builds), so lengths around multiples of seven and eight blocks and calls
// that split a group are covered,
// in every combination of the two paths for encryption and decryption.
TEST(AesCbc, InstructionAndTablePathsAgree)
{
    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; i++) {
        key[i] = uint8_t(i * 37 + 11);
        iv[i] = uint8_t(0xF0 ^ (i * 5));
    }
    std::vector<uint8_t> original(16 * 300);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = uint8_t((i * 2654435761u) >> 13);
    SCOPED_TRACE(AesHasInstructions() ? "instructions present" : "tables only here");
    const CpuFeatures all = Cpu();
    const size_t firstCalls[] = {0, 16, 112, 128, 144, 16 * 17};
    for (int encryptPath = 0; encryptPath < 2; encryptPath++) {
        for (int decryptPath = 0; decryptPath < 2; decryptPath++) {
            for (size_t first : firstCalls) {
                SCOPED_TRACE(testing::Message() << "encrypt " << encryptPath << " decrypt "
                                                << decryptPath << " first call " << first);
                std::vector<uint8_t> data = original;
                AesContext enc, dec;
                CpuFeatures use = all;
                use.aes = encryptPath == 1;
                CpuAllow(use);
                enc.SetKey(true, key, iv);
                ASSERT_EQ(enc.EncryptBlocks(data.data(), first), first);
                ASSERT_EQ(enc.EncryptBlocks(data.data() + first, data.size() - first),
                          data.size() - first);
                use.aes = decryptPath == 1;
                CpuAllow(use);
                dec.SetKey(false, key, iv);
                std::vector<uint8_t> cipher = data;
                ASSERT_EQ(dec.DecryptBlocks(data.data(), first), first);
                ASSERT_EQ(dec.DecryptBlocks(data.data() + first, data.size() - first),
                          data.size() - first);
                EXPECT_EQ(data, original);
                // And the cipher text is the same whichever path made it.
                if (encryptPath == 1 && decryptPath == 0 && first == 0) {
                    CpuAllow(CpuFeatures{});
                    AesContext tables;
                    tables.SetKey(true, key, iv);
                    std::vector<uint8_t> other = original;
                    tables.EncryptBlocks(other.data(), other.size());
                    EXPECT_EQ(other, cipher);
                }
            }
        }
    }
    CpuAllow(all);
}

// Calls that cannot work do nothing: wrong direction, no key, no buffer.
TEST(AesCbc, RefusedCallsLeaveDataUnchanged)
{
    uint8_t key[16] = {1}, iv[16] = {2};
    std::vector<uint8_t> original(32, 0x5C);

    struct Case {
        const char* name;
        bool keyed;
        bool encrypt;
        bool callEncrypt;
    } cases[] = {
        {"unkeyed decrypt", false, false, false},
        {"unkeyed encrypt", false, false, true},
        {"decrypt on encryptor", true, true, false},
        {"encrypt on decryptor", true, false, true},
    };
    for (const Case& c : cases) {
        AesContext ctx;
        if (c.keyed)
            ctx.SetKey(c.encrypt, key, iv);
        std::vector<uint8_t> data = original;
        size_t n = c.callEncrypt ? ctx.EncryptBlocks(data.data(), data.size())
                                 : ctx.DecryptBlocks(data.data(), data.size());
        EXPECT_EQ(n, 0u) << c.name;
        EXPECT_EQ(data, original) << c.name;
    }
    AesContext ctx;
    ctx.SetKey(false, key, iv);
    EXPECT_EQ(ctx.DecryptBlocks(nullptr, 32), 0u);
    std::vector<uint8_t> data = original;
    EXPECT_EQ(ctx.DecryptBlocks(data.data(), 15), 0u);
    EXPECT_EQ(data, original);
}

// Wiping drops the key material and unkeys the context.
TEST(AesCbc, WipeUnkeys)
{
    uint8_t key[16], iv[16];
    memset(key, 0x11, 16);
    memset(iv, 0x22, 16);
    AesContext ctx;
    ctx.SetKey(false, key, iv);
    ASSERT_TRUE(ctx.IsKeyed());
    ctx.Wipe();
    EXPECT_FALSE(ctx.IsKeyed());
    EXPECT_EQ(ToHex(ctx.Key(), 16), std::string(32, '0'));
    EXPECT_EQ(ToHex(ctx.Iv(), 16), std::string(32, '0'));
}

}  // namespace
