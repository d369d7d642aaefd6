/*
 * Implements AES-128 in CBC mode over caller buffers, decrypting or encrypting whole 16-byte
 * blocks in place. Lookup tables are computed from the field arithmetic once, into one shared
 * static, and drive both the key schedule and the table-based block functions. AesContext::SetKey
 * or DeriveAndSetKey must run first: it expands the key, lays the round keys out a second time as
 * bytes for the AES instructions, and resets the chaining value to the IV. Each DecryptBlocks or
 * EncryptBlocks call then picks the instruction path or the table path by the flag fixed at keying
 * time and carries the chaining value into the next call.
 */
#include "crypto/aes.h"

#include <cstring>

#include "common/cpu.h"
#include "crypto/keys.h"
#include "crypto/secure_zero.h"

#if defined(__i386__) || defined(__x86_64__)
#define VOK_AES_INSTRUCTIONS 1
#include <immintrin.h>
#endif

namespace {

// Lookup tables, built from their definitions on first use and shared by
// every context afterwards.
struct AesTables {
    // False until BuildTables has filled every table; EnsureTables checks it before any use.
    bool ready;
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint8_t roundConstants[AES_ROUNDS];
    uint32_t encrypt[4][256];  // SubBytes + MixColumns, one table per byte position
    uint32_t decrypt[4][256];  // InvSubBytes + InvMixColumns
};
// A namespace-scope static, so it starts zeroed with ready false.
AesTables tables;

// Multiplies by x in GF(2^8), reducing by the low byte of x^8+x^4+x^3+x+1 when the top bit falls
// out, e.g. 0x80 gives 0x1B.
inline uint8_t Xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8): for each set bit of b, XORs in a times that power of
// two, e.g. Multiply(s, 3) is s ^ Xtime(s).
uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return product;
}

inline uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// Rotating by 0 returns x as is, because x << 32 on a 32-bit value would be undefined.
inline uint32_t Ror32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

void BuildTables()
{
    // Powers and logarithms of the generator 3 in GF(2^8) modulo
    // x^8 + x^4 + x^3 + x + 1 give the multiplicative inverses.
    uint8_t power[256], logarithm[256];
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
        power[i] = x;
        logarithm[x] = uint8_t(i);
        // x ^ Xtime(x) is x times 3, so power walks through all 255 nonzero bytes.
        x = uint8_t(x ^ Xtime(x));
    }
    // Index 255 is reached when logarithm[i] is 0, i.e. for i = 1, whose inverse is power[255] =
    // 1.
    power[255] = power[0];
    logarithm[0] = 0;

    for (int i = 0; i < 256; i++) {
        // 0 has no inverse; the S-box maps it through the affine step alone, giving 0x63.
        uint8_t inverse = i == 0 ? 0 : power[255 - logarithm[i]];
        // The affine step XORs the inverse with its rotations by 1 to 4 bits and adds 0x63;
        // because the S-box is a permutation, indexing inverseSbox by s fills every entry.
        uint8_t s = uint8_t(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                            Rotl8(inverse, 4) ^ 0x63);
        tables.sbox[i] = s;
        tables.inverseSbox[s] = uint8_t(i);
    }

    // Doubling from 1 gives 01 02 04 ... 80, then Xtime wraps to 1B and 36 for the ninth and tenth
    // rounds.
    uint8_t rc = 1;
    for (int i = 0; i < AES_ROUNDS; i++) {
        tables.roundConstants[i] = rc;
        rc = Xtime(rc);
    }

    for (int i = 0; i < 256; i++) {
        uint8_t s = tables.sbox[i];
        // One byte's MixColumns column (2s, s, s, 3s), most significant byte first; the decryption
        // word uses the InvMixColumns factors 14, 9, 13, 11 on the inverse S-box value.
        uint32_t e = (uint32_t(Multiply(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) |
                     Multiply(s, 3);
        uint8_t v = tables.inverseSbox[i];
        uint32_t d = (uint32_t(Multiply(v, 14)) << 24) | (uint32_t(Multiply(v, 9)) << 16) |
                     (uint32_t(Multiply(v, 13)) << 8) | Multiply(v, 11);
        for (int t = 0; t < 4; t++) {
            // Rotating right by 8*t moves the column so that it stands for the byte in row t, e.g.
            // t = 1 gives (3s, 2s, s, s).
            tables.encrypt[t][i] = Ror32(e, 8 * t);
            tables.decrypt[t][i] = Ror32(d, 8 * t);
        }
    }
    tables.ready = true;
}

inline void EnsureTables()
{
    if (!tables.ready)
        BuildTables();
}

// Big-endian word: bytes 2B 7E 15 16 load as 0x2B7E1516, and Store writes them back in the same
// order.
inline uint32_t Load(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void Store(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Applies the S-box to each of the four bytes; the key schedule uses it on the rotated previous
// word.
inline uint32_t SubWord(uint32_t w)
{
    const uint8_t* s = tables.sbox;
    return (uint32_t(s[w >> 24]) << 24) | (uint32_t(s[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(s[(w >> 8) & 0xFF]) << 8) | s[w & 0xFF];
}

// InvMixColumns of one column: the decryption tables hold InvMixColumns of
// InvSubBytes, so feeding them SubBytes of each byte leaves InvMixColumns.
inline uint32_t InverseMixColumn(uint32_t w)
{
    const uint8_t* s = tables.sbox;
    return tables.decrypt[0][s[w >> 24]] ^ tables.decrypt[1][s[(w >> 16) & 0xFF]] ^
           tables.decrypt[2][s[(w >> 8) & 0xFF]] ^ tables.decrypt[3][s[w & 0xFF]];
}

#if VOK_AES_INSTRUCTIONS

#if defined(__i386__)
// The 32-bit ABI may leave the stack only 4-byte aligned, so the stack is realigned on entry for
// the 16-byte __m128i locals.
#define VOK_AES_TARGET __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define VOK_AES_TARGET __attribute__((target("aes,sse2")))
#endif

// The expanded key, one register per round.
VOK_AES_TARGET inline void LoadRoundKeys(const uint8_t* keyBytes, __m128i* k) {
    // Loads AES_ROUNDS + 1 = 11 unaligned 16-byte keys, in the order SetKey laid them out.
    for (int i = 0; i <= AES_ROUNDS; i++)
        k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyBytes) + i);
}

// CBC decryption with the AES instructions: the blocks do not depend on each
// other (each plain block is its cipher block decrypted, XORed with the
// cipher block before it), so several go through the rounds side by side.
// The 32-bit build has eight vector registers: seven states and the round
// key in turn fit, where eight states made the compiler move states to and
// from the stack in every round. The 64-bit build takes eight.
#if defined(__i386__)
enum { AES_PARALLEL_BLOCKS = 7 };
#else
enum { AES_PARALLEL_BLOCKS = 8 };
#endif

// keyBytes must hold the decryption layout from SetKey: last round key first, middle ones through
// InvMixColumns. chainBytes is read as the previous cipher block and written back with the last
// cipher block processed.
VOK_AES_TARGET void DecryptCbcInstructions(const uint8_t* keyBytes, uint8_t* chainBytes,
                                           uint8_t* data, size_t size) {
    enum { N = AES_PARALLEL_BLOCKS };
    __m128i k[AES_ROUNDS + 1];
    LoadRoundKeys(keyBytes, k);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chainBytes));
    __m128i* p = reinterpret_cast<__m128i*>(data);
    size_t blocks = size / AES_BLOCK_SIZE;
    // Full groups of N blocks first; e.g. 20 blocks with N = 8 make two groups here and 4 blocks
    // for the single-block loop.
    for (; blocks >= N; blocks -= N, p += N) {
        __m128i x[N];
#pragma GCC unroll 8
        for (int j = 0; j < N; j++)
            x[j] = _mm_xor_si128(_mm_loadu_si128(p + j), k[0]);
        for (int r = 1; r < AES_ROUNDS; r++) {
            const __m128i key = k[r];
#pragma GCC unroll 8
            for (int j = 0; j < N; j++)
                x[j] = _mm_aesdec_si128(x[j], key);
        }
        // The cipher blocks are read again for the chaining, from the last
        // block down, each before its own place is overwritten.
        const __m128i next = _mm_loadu_si128(p + N - 1);
#pragma GCC unroll 8
        // Going downward, block j-1 still holds cipher text when block j is chained with it; going
        // upward would XOR with plain text already written.
        for (int j = N - 1; j > 0; j--)
            _mm_storeu_si128(p + j, _mm_xor_si128(_mm_aesdeclast_si128(x[j], k[AES_ROUNDS]),
                                                  _mm_loadu_si128(p + j - 1)));
        // The group's first block chains with the cipher block before the group, or with the IV on
        // the first group.
        _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x[0], k[AES_ROUNDS]), chain));
        chain = next;
    }
    // Remainder of fewer than N blocks; c is kept because the store overwrites the cipher text
    // that the next block chains with.
    for (; blocks > 0; blocks--, p++) {
        __m128i c = _mm_loadu_si128(p);
        __m128i x = _mm_xor_si128(c, k[0]);
        for (int r = 1; r < AES_ROUNDS; r++)
            x = _mm_aesdec_si128(x, k[r]);
        x = _mm_aesdeclast_si128(x, k[AES_ROUNDS]);
        _mm_storeu_si128(p, _mm_xor_si128(x, chain));
        chain = c;
    }
    // Saves the chaining value so the next call continues the same stream.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chainBytes), chain);
}

// CBC encryption: each block needs the one before, so one at a time.
VOK_AES_TARGET void EncryptCbcInstructions(const uint8_t* keyBytes, uint8_t* chainBytes,
                                           uint8_t* data, size_t size) {
    __m128i k[AES_ROUNDS + 1];
    LoadRoundKeys(keyBytes, k);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chainBytes));
    __m128i* p = reinterpret_cast<__m128i*>(data);
    // Each plain block is XORed with the previous cipher block (the IV at first), then encrypted;
    // chain keeps the result for the next block and the next call.
    for (size_t blocks = size / AES_BLOCK_SIZE; blocks > 0; blocks--, p++) {
        __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), chain), k[0]);
        for (int r = 1; r < AES_ROUNDS; r++)
            x = _mm_aesenc_si128(x, k[r]);
        chain = _mm_aesenclast_si128(x, k[AES_ROUNDS]);
        _mm_storeu_si128(p, chain);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chainBytes), chain);
}

#endif  // VOK_AES_INSTRUCTIONS

}  // namespace

// Non-x86 builds have no instruction path, so this is false there and contexts use the tables.
bool AesHasInstructions() {
#if VOK_AES_INSTRUCTIONS
    return Cpu().aes;
#else
    return false;
#endif
}

// Key schedule into 44 big-endian words, four per round; with forDecryption the words are prepared
// for AesDecryptBlock and for the instruction decryption layout.
void AesExpandKey(const uint8_t key[AES_KEY_SIZE], bool forDecryption,
                  uint32_t roundKeys[(AES_ROUNDS + 1) * 4])
{
    EnsureTables();
    for (int i = 0; i < 4; i++)
        roundKeys[i] = Load(key + 4 * i);
    for (int i = 4; i < (AES_ROUNDS + 1) * 4; i++) {
        uint32_t temp = roundKeys[i - 1];
        // Every fourth word takes the previous word rotated left by one byte, substituted, and
        // XORed with the round constant in its top byte; e.g. word 4 uses constant 01.
        if (i % 4 == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^
                   (uint32_t(tables.roundConstants[i / 4 - 1]) << 24);
        roundKeys[i] = roundKeys[i - 4] ^ temp;
    }
    // The equivalent inverse cipher runs the rounds in the encryption order
    // of operations, so its middle round keys go through InvMixColumns.
    if (forDecryption) {
        // Words 4 to 39 are rounds 1 to 9; round 0 and round 10 are XORed directly and stay as
        // they are.
        for (int i = 4; i < AES_ROUNDS * 4; i++)
            roundKeys[i] = InverseMixColumn(roundKeys[i]);
    }
}

// rk must come from AesExpandKey with forDecryption false.
void AesEncryptBlock(const uint32_t* rk, const uint8_t in[AES_BLOCK_SIZE],
                     uint8_t out[AES_BLOCK_SIZE])
{
    EnsureTables();
    const uint32_t(*te)[256] = tables.encrypt;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    // The state is four column words; t0 takes row 0 of column 0, row 1 of column 1, and so on,
    // which is ShiftRows, and the table lookups add SubBytes and MixColumns.
    for (int round = 1; round < AES_ROUNDS; round++) {
        rk += 4;
        uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^
                      te[3][s3 & 0xFF] ^ rk[0];
        uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^
                      te[3][s0 & 0xFF] ^ rk[1];
        uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^
                      te[3][s1 & 0xFF] ^ rk[2];
        uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^
                      te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it substitutes bytes through the plain S-box before the
    // last key.
    rk += 4;
    const uint8_t* s = tables.sbox;
    Store(out, ((uint32_t(s[s0 >> 24]) << 24) | (uint32_t(s[(s1 >> 16) & 0xFF]) << 16) |
                (uint32_t(s[(s2 >> 8) & 0xFF]) << 8) | s[s3 & 0xFF]) ^ rk[0]);
    Store(out + 4, ((uint32_t(s[s1 >> 24]) << 24) | (uint32_t(s[(s2 >> 16) & 0xFF]) << 16) |
                    (uint32_t(s[(s3 >> 8) & 0xFF]) << 8) | s[s0 & 0xFF]) ^ rk[1]);
    Store(out + 8, ((uint32_t(s[s2 >> 24]) << 24) | (uint32_t(s[(s3 >> 16) & 0xFF]) << 16) |
                    (uint32_t(s[(s0 >> 8) & 0xFF]) << 8) | s[s1 & 0xFF]) ^ rk[2]);
    Store(out + 12, ((uint32_t(s[s3 >> 24]) << 24) | (uint32_t(s[(s0 >> 16) & 0xFF]) << 16) |
                     (uint32_t(s[(s1 >> 8) & 0xFF]) << 8) | s[s2 & 0xFF]) ^ rk[3]);
}

// roundKeys must come from AesExpandKey with forDecryption true; ordinary encryption keys give
// wrong output.
void AesDecryptBlock(const uint32_t* roundKeys, const uint8_t in[AES_BLOCK_SIZE],
                     uint8_t out[AES_BLOCK_SIZE])
{
    EnsureTables();
    const uint32_t(*td)[256] = tables.decrypt;
    // Decryption starts from round key 10 and walks back four words per round.
    const uint32_t* rk = roundKeys + AES_ROUNDS * 4;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    // The row offsets go the other way (t0 takes row 1 from column 3), which is InvShiftRows.
    for (int round = AES_ROUNDS - 1; round > 0; round--) {
        rk -= 4;
        uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^
                      td[3][s1 & 0xFF] ^ rk[0];
        uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^
                      td[3][s2 & 0xFF] ^ rk[1];
        uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^
                      td[3][s3 & 0xFF] ^ rk[2];
        uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^
                      td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const uint8_t* v = tables.inverseSbox;
    Store(out, ((uint32_t(v[s0 >> 24]) << 24) | (uint32_t(v[(s3 >> 16) & 0xFF]) << 16) |
                (uint32_t(v[(s2 >> 8) & 0xFF]) << 8) | v[s1 & 0xFF]) ^ rk[0]);
    Store(out + 4, ((uint32_t(v[s1 >> 24]) << 24) | (uint32_t(v[(s0 >> 16) & 0xFF]) << 16) |
                    (uint32_t(v[(s3 >> 8) & 0xFF]) << 8) | v[s2 & 0xFF]) ^ rk[1]);
    Store(out + 8, ((uint32_t(v[s2 >> 24]) << 24) | (uint32_t(v[(s1 >> 16) & 0xFF]) << 16) |
                    (uint32_t(v[(s0 >> 8) & 0xFF]) << 8) | v[s3 & 0xFF]) ^ rk[2]);
    Store(out + 12, ((uint32_t(v[s3 >> 24]) << 24) | (uint32_t(v[(s2 >> 16) & 0xFF]) << 16) |
                     (uint32_t(v[(s1 >> 8) & 0xFF]) << 8) | v[s0 & 0xFF]) ^ rk[3]);
}

// Tables are built here as well, and the context stays unkeyed, so both block methods return 0
// until a key is set.
AesContext::AesContext()
{
    EnsureTables();
    keyed = 0;
    // Set up for decryption by default; SetKey overwrites it.
    decrypting = 1;
    useInstructions = false;
    memset(chain, 0, sizeof(chain));
    memset(roundKeys, 0, sizeof(roundKeys));
    memset(instructionKeys, 0, sizeof(instructionKeys));
    memset(key, 0, sizeof(key));
    memset(iv, 0, sizeof(iv));
}

AesContext::~AesContext() { Wipe(); }

// decrypting and useInstructions keep their values; clearing keyed is what stops DecryptBlocks and
// EncryptBlocks.
void AesContext::Wipe()
{
    SecureZero(chain, sizeof(chain));
    SecureZero(roundKeys, sizeof(roundKeys));
    SecureZero(instructionKeys, sizeof(instructionKeys));
    SecureZero(key, sizeof(key));
    SecureZero(iv, sizeof(iv));
    keyed = 0;
}

void AesContext::SetKey(bool encrypt, const uint8_t newKey[AES_KEY_SIZE],
                        const uint8_t newIv[AES_BLOCK_SIZE])
{
    // The direction is fixed until the next SetKey; calling the other block method returns 0.
    decrypting = encrypt ? 0 : 1;
    memcpy(key, newKey, AES_KEY_SIZE);
    memcpy(iv, newIv, AES_BLOCK_SIZE);
    // The chaining value restarts from the IV, so a new key always begins a new stream.
    memcpy(chain, newIv, AES_BLOCK_SIZE);
    AesExpandKey(key, !encrypt, roundKeys);
    // The instructions take each round key as the 16 bytes of its four
    // words, most significant byte first; decryption runs from the last one.
    useInstructions = AesHasInstructions();
    for (int r = 0; r <= AES_ROUNDS; r++) {
        // Encryption takes round keys 0 to 10 in order and decryption takes 10 down to 0; because
        // Store is big-endian, the encryption round 0 bytes equal the raw key bytes.
        int from = encrypt ? r : AES_ROUNDS - r;
        for (int j = 0; j < 4; j++)
            Store(instructionKeys + AES_BLOCK_SIZE * r + 4 * j, roundKeys[4 * from + j]);
    }
    keyed = 1;
}

void AesContext::DeriveAndSetKey(const char* password, const uint8_t* salt, bool strongHash,
                                 bool skip, bool encrypt)
{
    // On these early returns the context keeps its previous state, keyed or not.
    if (!password || password[0] == 0 || skip)
        return;
    uint8_t newKey[AES_KEY_SIZE], newIv[AES_BLOCK_SIZE];
    KeyCache& cache = GlobalKeyCache();
    // A hit skips the 262144-round derivation; on a miss the result goes into the next cache slot.
    if (!cache.Find(password, salt, strongHash, newKey, newIv)) {
        DeriveKey(password, salt, strongHash, newKey, newIv);
        cache.Store(password, salt, strongHash, newKey, newIv);
    }
    SetKey(encrypt, newKey, newIv);
    SecureZero(newKey, sizeof(newKey));
    SecureZero(newIv, sizeof(newIv));
}

// Only the whole-block part of size is used: for size 37, 32 bytes are decrypted and the 5
// trailing bytes stay as they are.
size_t AesContext::DecryptBlocks(uint8_t* data, size_t size)
{
    if (!data || !keyed || !decrypting)
        return 0;
    size_t whole = size - size % AES_BLOCK_SIZE;
#if VOK_AES_INSTRUCTIONS
    if (useInstructions) {
        // The instruction path updates chain itself and processes the same 32-byte example in one
        // call.
        DecryptCbcInstructions(instructionKeys, chain, data, whole);
        return whole;
    }
#endif
    uint8_t cipher[AES_BLOCK_SIZE], plain[AES_BLOCK_SIZE];
    for (size_t pos = 0; pos < whole; pos += AES_BLOCK_SIZE) {
        uint8_t* block = data + pos;
        // The cipher block is copied out first because decryption writes over it in place, while
        // the next block chains with it.
        memcpy(cipher, block, AES_BLOCK_SIZE);
        AesDecryptBlock(roundKeys, cipher, plain);
        for (int i = 0; i < AES_BLOCK_SIZE; i++)
            block[i] = uint8_t(plain[i] ^ chain[i]);
        memcpy(chain, cipher, AES_BLOCK_SIZE);
    }
    SecureZero(plain, sizeof(plain));
    return whole;
}

// Same whole-block rule as DecryptBlocks: size 20 encrypts 16 bytes and returns 16.
size_t AesContext::EncryptBlocks(uint8_t* data, size_t size)
{
    if (!data || !keyed || decrypting)
        return 0;
    size_t whole = size - size % AES_BLOCK_SIZE;
#if VOK_AES_INSTRUCTIONS
    if (useInstructions) {
        EncryptCbcInstructions(instructionKeys, chain, data, whole);
        return whole;
    }
#endif
    uint8_t plain[AES_BLOCK_SIZE];
    for (size_t pos = 0; pos < whole; pos += AES_BLOCK_SIZE) {
        uint8_t* block = data + pos;
        for (int i = 0; i < AES_BLOCK_SIZE; i++)
            plain[i] = uint8_t(block[i] ^ chain[i]);
        AesEncryptBlock(roundKeys, plain, block);
        memcpy(chain, block, AES_BLOCK_SIZE);
    }
    SecureZero(plain, sizeof(plain));
    return whole;
}
