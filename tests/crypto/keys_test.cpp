#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "crypto/aes.h"
#include "crypto/keys.h"
#include "crypto/sha1.h"
#include "hex.h"

namespace {

struct Derived {
    std::string key, iv;
    bool operator==(const Derived& o) const { return key == o.key && iv == o.iv; }
    bool operator!=(const Derived& o) const { return !(*this == o); }
};

Derived Derive(const char* password, const uint8_t* salt, bool strongHash)
{
    uint8_t key[16], iv[16];
    DeriveKey(password, salt, strongHash, key, iv);
    return {ToHex(key, 16), ToHex(iv, 16)};
}

const uint8_t kSaltA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kSaltB[8] = {1, 2, 3, 4, 5, 6, 7, 9};

// Inputs shorter than 65 bytes never reach the in-place block handling, so
// both modes agree; a 30-character password with salt (68 bytes) is altered
// without strongHash and the keys part.
TEST(KeyDerivation, StrongHashMattersOnlyForLongInputs)
{
    struct Case {
        const char* password;
        const uint8_t* salt;
        bool differ;
    } cases[] = {
        {"0123456789", kSaltA, false},
        {"abcdefghijklmnopqrstuvwxyz1234", kSaltA, true},  // 30 chars + salt: 68 bytes
        {"abcdefghijklmnopqrstuvwxyz12", kSaltA, false},   // 28 chars + salt: 64 bytes
        {"abcdefghijklmnopqrstuvwxyz123456", nullptr, false},   // 32 chars: 64 bytes
        {"abcdefghijklmnopqrstuvwxyz1234567", nullptr, true},   // 33 chars: 66 bytes
    };
    for (const Case& c : cases) {
        Derived weak = Derive(c.password, c.salt, false);
        Derived strong = Derive(c.password, c.salt, true);
        EXPECT_EQ(weak != strong, c.differ) << c.password;
        EXPECT_EQ(weak.iv == strong.iv, !c.differ) << c.password;
    }
}

// The derivation with strongHash false, modelled from the outside: a plain
// SHA-1 over the rounds, where after each hashing of the input the 64-byte
// stretches that the update compresses straight from the input are replaced
// by their expanded message words W[64..79]. Agreement with DeriveKey shows
// that the right stretches are altered at the right moment.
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

TEST(KeyDerivation, LongPasswordHashesTheAlteredInput)
{
    const char* password = "An unusually long password, 41 characters";
    ASSERT_EQ(strlen(password), 41u);
    std::vector<uint8_t> input;
    for (const char* p = password; *p; p++) {
        input.push_back(uint8_t(*p));
        input.push_back(0);
    }
    input.insert(input.end(), kSaltB, kSaltB + 8);  // 90 bytes

    Sha1State state;
    Sha1Start(state, true);
    uint64_t total = 0;
    uint8_t iv[16], digest[20];
    for (uint32_t i = 0; i < 0x40000; i++) {
        size_t used = size_t(total % 64);
        Sha1Update(state, input.data(), input.size());
        if (used + input.size() >= 64) {
            for (size_t start = 64 - used; start + 64 <= input.size(); start += 64) {
                uint32_t w[80];
                Schedule(input.data() + start, w);
                for (int j = 0; j < 16; j++)
                    for (int k = 0; k < 4; k++)
                        input[start + 4 * j + k] = uint8_t(w[64 + j] >> (8 * k));
            }
        }
        uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        Sha1Update(state, counter, 3);
        total += input.size() + 3;
        if (i % 0x4000 == 0) {
            Sha1State copy = state;
            Sha1Finish(copy, digest);
            iv[i / 0x4000] = digest[19];
        }
    }
    Sha1Finish(state, digest);
    uint8_t key[16];
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
            key[4 * j + k] = digest[4 * j + 3 - k];

    Derived got = Derive(password, kSaltB, false);
    EXPECT_EQ(got.key, ToHex(key, 16));
    EXPECT_EQ(got.iv, ToHex(iv, 16));
    EXPECT_NE(got.key, Derive(password, kSaltB, true).key);
}

// Bytes past the 127th are not part of the password.
TEST(KeyDerivation, PasswordIsLimitedTo127Bytes)
{
    std::string longest(127, 'p');
    std::string longer = longest + "tail";
    EXPECT_EQ(Derive(longest.c_str(), kSaltA, true), Derive(longer.c_str(), kSaltA, true));
    EXPECT_NE(Derive(longest.c_str(), kSaltA, true),
              Derive(longest.substr(0, 120).c_str(), kSaltA, true));
}

// The derivation round by round as it is defined: each round passes the
// input and then the counter to the SHA-1 update (in place unless
// strongHash), and an initial vector byte is taken every 16384 rounds.
Derived DeriveRoundByRound(const std::string& password, const uint8_t* salt, bool strongHash)
{
    std::vector<uint8_t> input;
    for (char c : password) {
        input.push_back(uint8_t(c));
        input.push_back(0);
    }
    if (salt)
        input.insert(input.end(), salt, salt + KEY_SALT_SIZE);
    Sha1State state;
    Sha1Start(state, strongHash);
    uint8_t iv[16], digest[20];
    for (uint32_t i = 0; i < KEY_HASH_ROUNDS; i++) {
        Sha1UpdateInPlace(state, input.data(), input.size());
        uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        Sha1UpdateInPlace(state, counter, 3);
        if (i % (KEY_HASH_ROUNDS / 16) == 0) {
            Sha1State copy = state;
            Sha1Finish(copy, digest);
            iv[i / (KEY_HASH_ROUNDS / 16)] = digest[19];
        }
    }
    Sha1Finish(state, digest);
    uint8_t key[16];
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
            key[4 * j + k] = digest[4 * j + 3 - k];
    return {ToHex(key, 16), ToHex(iv, 16)};
}

// DeriveKey lays the rounds out in blocks of its own; it must give what the
// round-by-round definition gives for every kind of layout: no input at
// all, inputs that never reach a direct block, inputs with one direct block
// in some rounds, in every round, and several per round.
TEST(KeyDerivation, BlockLayoutMatchesTheRoundByRoundDefinition)
{
    struct Case {
        size_t chars;
        bool salt;
    } cases[] = {
        {0, false},   // 0 bytes: only counters are hashed
        {7, true},    // 22 bytes
        {28, true},   // 64 bytes: the longest input with no direct block
        {29, true},   // 66 bytes: a direct block when a round starts 62 or 63 bytes into a block
        {60, false},  // 120 bytes
        {60, true},   // 128 bytes: a direct block in every round
        {126, true},  // 260 bytes, the longest: three or four direct blocks per round
    };
    for (const Case& c : cases) {
        std::string password;
        for (size_t i = 0; i < c.chars; i++)
            password += char('!' + (i * 7) % 90);
        for (bool strong : {false, true}) {
            EXPECT_EQ(Derive(password.c_str(), c.salt ? kSaltA : nullptr, strong),
                      DeriveRoundByRound(password, c.salt ? kSaltA : nullptr, strong))
                << c.chars << " characters, salt " << c.salt << ", strong " << strong;
        }
    }
}

// The cache policy, on a cache of its own with made-up keys.
// The key derivation gives the same key and initial vector with the SHA
// instructions and without, in both modes, for short and long passwords (a
// long one makes the derivation hash its own altered input).
TEST(KeyDerivation, SameKeysWithAndWithoutShaInstructions)
{
    const CpuFeatures all = Cpu();
    const uint8_t salt[KEY_SALT_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2};
    const std::string passwords[] = {"pw", "correct horse battery staple 31", std::string(40, 'q')};
    for (const std::string& text : passwords) {
        const char* password = text.c_str();
        for (bool strong : {false, true}) {
            std::string keys[2];
            for (int path = 0; path < 2; path++) {
                CpuFeatures use = all;
                use.sha = path == 1;
                CpuAllow(use);
                uint8_t key[AES_KEY_SIZE], iv[AES_BLOCK_SIZE];
                DeriveKey(password, salt, strong, key, iv);
                keys[path] = ToHex(key, sizeof(key)) + ToHex(iv, sizeof(iv));
            }
            EXPECT_EQ(keys[0], keys[1]) << password << " strong " << strong;
        }
    }
    CpuAllow(all);
}

TEST(KeyCache, MatchesOnPasswordSaltAndMode)
{
    KeyCache cache;
    uint8_t key[16], iv[16];
    uint8_t k1[16], v1[16];
    memset(k1, 0x11, 16);
    memset(v1, 0x12, 16);
    cache.Store("secret", kSaltA, false, k1, v1);

    EXPECT_TRUE(cache.Find("secret", kSaltA, false, key, iv));
    EXPECT_EQ(0, memcmp(key, k1, 16));
    EXPECT_EQ(0, memcmp(iv, v1, 16));

    struct Miss {
        const char* what;
        const char* password;
        const uint8_t* salt;
        bool strong;
    } misses[] = {
        {"other salt", "secret", kSaltB, false},
        {"no salt", "secret", nullptr, false},
        {"other mode", "secret", kSaltA, true},
        {"longer password", "secrets", kSaltA, false},
        {"shorter password", "secre", kSaltA, false},
        {"case differs", "Secret", kSaltA, false},
    };
    for (const Miss& m : misses)
        EXPECT_FALSE(cache.Find(m.password, m.salt, m.strong, key, iv)) << m.what;

    // An entry made without salt does not match a request with one.
    cache.Store("nosalt", nullptr, false, k1, v1);
    EXPECT_TRUE(cache.Find("nosalt", nullptr, false, key, iv));
    EXPECT_FALSE(cache.Find("nosalt", kSaltA, false, key, iv));
}

TEST(KeyCache, FifthStoreReplacesTheOldest)
{
    KeyCache cache;
    const char* names[] = {"one", "two", "three", "four", "five"};
    uint8_t key[16], iv[16];
    for (int i = 0; i < 5; i++) {
        memset(key, i, 16);
        memset(iv, i, 16);
        cache.Store(names[i], kSaltA, true, key, iv);
    }
    EXPECT_FALSE(cache.Find("one", kSaltA, true, key, iv));
    for (int i = 1; i < 5; i++) {
        ASSERT_TRUE(cache.Find(names[i], kSaltA, true, key, iv)) << names[i];
        EXPECT_EQ(key[0], i);
    }
    cache.Clear();
    EXPECT_FALSE(cache.Find("five", kSaltA, true, key, iv));
}

// The context goes through the process-wide cache: a repeated password and
// salt costs no derivation and gives the same key; another salt does.
TEST(KeyCache, ContextsShareDerivations)
{
    GlobalKeyCache().Clear();
    uint32_t before = KeyDerivationCount();
    AesContext a, b, c, d;
    a.DeriveAndSetKey("cache me", kSaltA, false, false, false);
    b.DeriveAndSetKey("cache me", kSaltA, false, false, true);
    EXPECT_EQ(KeyDerivationCount(), before + 1);
    EXPECT_EQ(ToHex(a.Key(), 16), ToHex(b.Key(), 16));
    EXPECT_EQ(ToHex(a.Iv(), 16), ToHex(b.Iv(), 16));
    EXPECT_TRUE(a.IsDecrypting());
    EXPECT_FALSE(b.IsDecrypting());

    c.DeriveAndSetKey("cache me", kSaltB, false, false, false);
    EXPECT_EQ(KeyDerivationCount(), before + 2);
    EXPECT_NE(ToHex(a.Key(), 16), ToHex(c.Key(), 16));

    d.Init(false, "cache me", nullptr, false);
    EXPECT_EQ(KeyDerivationCount(), before + 3);
    EXPECT_NE(ToHex(a.Key(), 16), ToHex(d.Key(), 16));

    // Encrypting with one and decrypting with the other round-trips.
    std::vector<uint8_t> data(48);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i);
    std::vector<uint8_t> original = data;
    EXPECT_EQ(b.EncryptBlocks(data.data(), data.size()), 48u);
    EXPECT_NE(data, original);
    EXPECT_EQ(a.DecryptBlocks(data.data(), data.size()), 48u);
    EXPECT_EQ(data, original);
    GlobalKeyCache().Clear();
}

// An empty password or the skip flag leaves the context as it was.
TEST(KeyCache, EmptyPasswordOrSkipLeavesContextUnchanged)
{
    uint32_t before = KeyDerivationCount();
    AesContext fresh;
    fresh.DeriveAndSetKey("", kSaltA, false, false, false);
    fresh.DeriveAndSetKey(nullptr, kSaltA, false, false, false);
    fresh.DeriveAndSetKey("password", kSaltA, false, true, false);
    EXPECT_FALSE(fresh.IsKeyed());
    EXPECT_EQ(KeyDerivationCount(), before);

    uint8_t key[16], iv[16];
    memset(key, 0x33, 16);
    memset(iv, 0x44, 16);
    AesContext keyed;
    keyed.SetKey(true, key, iv);
    keyed.DeriveAndSetKey("", kSaltA, false, false, false);
    keyed.DeriveAndSetKey("password", kSaltA, false, true, false);
    EXPECT_FALSE(keyed.IsDecrypting());
    EXPECT_EQ(ToHex(keyed.Key(), 16), ToHex(key, 16));
    EXPECT_EQ(KeyDerivationCount(), before);
}

}  // namespace
