/*
 * Computes SHA-1 with a portable 80-round compression or, on x86 processors that have them, the
 * SHA instructions; Sha1Start makes this choice once for each state. Sha1Update and
 * Sha1UpdateInPlace fill the state's 64-byte buffer and pass whole blocks to Compress, which calls
 * one of the two routines. Sha1UpdateBlocks goes straight to Compress when no partial block is
 * pending. Both routines can write each block's last sixteen schedule words back into the input,
 * and Sha1UpdateInPlace asks for this when strongHash is off. Sha1Finish appends the padding and
 * the 64-bit bit count through Sha1Update, writes the big-endian digest and wipes the state.
 */
#include "crypto/sha1.h"

#include <cstring>

#include "common/cpu.h"
#include "crypto/secure_zero.h"

#if defined(__i386__) || defined(__x86_64__)
#define VOK_SHA1_INSTRUCTIONS 1
#include <immintrin.h>
#endif

namespace {

// Callers pass only 1, 5 or 30; n of 0 would shift by 32, which is undefined for a 32-bit value.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void StoreBigEndian(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void StoreLittleEndian(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The 80 rounds over `count` 64-byte blocks, with table-free portable code.
// The message schedule is kept in 16 words, W[t] overwriting W[t - 16]. When
// writeBack is set, each block is left as an in-place expansion leaves it:
// word i holds W[64 + i], stored as the little-endian machines this format
// comes from store a 32-bit word.
#define VOK_SHA1_ROUND(a, b, c, d, e, f, k, wt) \
    do {                                         \
        e += Rol(a, 5) + (f) + (k) + (wt);       \
        b = Rol(b, 30);                          \
    } while (0)

void CompressPortable(uint32_t words[5], uint8_t* block, size_t count, bool writeBack)
{
    uint32_t w[16];
    for (; count > 0; count--, block += SHA1_BLOCK_SIZE) {
        for (int i = 0; i < 16; i++)
            w[i] = LoadBigEndian(block + 4 * i);
        uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
        // Five rounds per step, the variables rotating instead of moving.
#define VOK_SHA1_W(t) (t < 16 ? w[t] : (w[(t) & 15] = Rol(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1)))
// Each round adds into its fifth argument and rotates its second, and each call shifts the names
// by one, so after five calls every variable is back in its starting role and the sixteen steps
// need no moves; schedule slots wrap at 16, so t = 20 reads slots 1, 12 and 6 and overwrites slot
// 4.
#define VOK_SHA1_FIVE(t, F, k)                          \
        VOK_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, VOK_SHA1_W(t));     \
        VOK_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, VOK_SHA1_W(t + 1)); \
        VOK_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, VOK_SHA1_W(t + 2)); \
        VOK_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, VOK_SHA1_W(t + 3)); \
        VOK_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, VOK_SHA1_W(t + 4))
// Picks y where x has a 1 bit and z where it has a 0: with x = 1 the result is (y ^ z) ^ z = y.
#define VOK_SHA1_CH(x, y, z) (((y ^ z) & x) ^ z)
#define VOK_SHA1_PARITY(x, y, z) (x ^ y ^ z)
// A bit is set when at least two of x, y and z have it set.
#define VOK_SHA1_MAJ(x, y, z) ((x & y) | ((x | y) & z))
        VOK_SHA1_FIVE(0, VOK_SHA1_CH, 0x5A827999u);
        VOK_SHA1_FIVE(5, VOK_SHA1_CH, 0x5A827999u);
        VOK_SHA1_FIVE(10, VOK_SHA1_CH, 0x5A827999u);
        VOK_SHA1_FIVE(15, VOK_SHA1_CH, 0x5A827999u);
        VOK_SHA1_FIVE(20, VOK_SHA1_PARITY, 0x6ED9EBA1u);
        VOK_SHA1_FIVE(25, VOK_SHA1_PARITY, 0x6ED9EBA1u);
        VOK_SHA1_FIVE(30, VOK_SHA1_PARITY, 0x6ED9EBA1u);
        VOK_SHA1_FIVE(35, VOK_SHA1_PARITY, 0x6ED9EBA1u);
        VOK_SHA1_FIVE(40, VOK_SHA1_MAJ, 0x8F1BBCDCu);
        VOK_SHA1_FIVE(45, VOK_SHA1_MAJ, 0x8F1BBCDCu);
        VOK_SHA1_FIVE(50, VOK_SHA1_MAJ, 0x8F1BBCDCu);
        VOK_SHA1_FIVE(55, VOK_SHA1_MAJ, 0x8F1BBCDCu);
        VOK_SHA1_FIVE(60, VOK_SHA1_PARITY, 0xCA62C1D6u);
        VOK_SHA1_FIVE(65, VOK_SHA1_PARITY, 0xCA62C1D6u);
        VOK_SHA1_FIVE(70, VOK_SHA1_PARITY, 0xCA62C1D6u);
        VOK_SHA1_FIVE(75, VOK_SHA1_PARITY, 0xCA62C1D6u);
#undef VOK_SHA1_FIVE
#undef VOK_SHA1_W
#undef VOK_SHA1_CH
#undef VOK_SHA1_PARITY
#undef VOK_SHA1_MAJ
        words[0] += a;
        words[1] += b;
        words[2] += c;
        words[3] += d;
        words[4] += e;
        if (writeBack) {
            for (int i = 0; i < 16; i++)
                StoreLittleEndian(block + 4 * i, w[i]);
        }
    }
    // Runs once, after all blocks, so the last block's schedule does not stay on the stack.
    SecureZero(w, sizeof(w));
}
#undef VOK_SHA1_ROUND

#if VOK_SHA1_INSTRUCTIONS

#if defined(__i386__)
// 32-bit callers may leave the stack only 4-byte aligned, while spilled __m128i values need 16, so
// the stack is realigned on entry.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
__attribute__((target("sha,sse4.1,ssse3")))
#endif
// The same with the SHA instructions: four rounds per instruction, the
// message schedule four words per register. The last four registers of the
// schedule hold W[64..79], which writeBack stores like the portable code.
void CompressInstructions(uint32_t words[5], uint8_t* block, size_t count, bool writeBack)
{
    // _mm_set_epi8 lists bytes from 15 down to 0, so this mask reverses all 16 bytes: four
    // big-endian words become native words, with W[0] in the highest lane as the SHA instructions
    // expect.
    const __m128i byteSwap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Shuffle 0x1B reverses the four lanes, putting A in lane 3.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B);
    // E sits in lane 3; the other lanes stay zero, so sha1nexte adds only there.
    __m128i e0 = _mm_set_epi32(int(words[4]), 0, 0, 0);
    for (; count > 0; count--, block += SHA1_BLOCK_SIZE) {
        // Kept for the feed-forward after the 20 groups.
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i m[4], e1;
        const __m128i* in = reinterpret_cast<const __m128i*>(block);
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(in + i), byteSwap);

        // Group g: rounds 4g..4g+3 with m[g % 4] = W[4g..4g+3]; the same
        // group finishes the schedule of the next groups as far as it can.
#define VOK_SHA1_GROUP(g, f, eIn, eOut)                                   \
        eIn = (g) == 0 ? _mm_add_epi32(eIn, m[0]) : _mm_sha1nexte_epu32(eIn, m[(g) & 3]); \
        eOut = abcd;                                                      \
        if ((g) >= 3 && (g) <= 18)                                        \
            m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], m[(g) & 3]); \
        abcd = _mm_sha1rnds4_epu32(abcd, eIn, f);                        \
        if ((g) >= 1 && (g) <= 16)                                        \
            m[((g) + 3) & 3] = _mm_sha1msg1_epu32(m[((g) + 3) & 3], m[(g) & 3]); \
        if ((g) >= 2 && (g) <= 17)                                        \
            m[((g) + 2) & 3] = _mm_xor_si128(m[((g) + 2) & 3], m[(g) & 3])
        // The third argument picks the round function and constant for groups 0-4, 5-9, 10-14 and
        // 15-19. eOut saves abcd so that the next group's sha1nexte can rotate the old A by 30
        // into E; group 0 adds the initial E without rotating it. As an example of scheduling,
        // group 3 finishes W[16..19] in m[0] just before group 4 uses it.
        VOK_SHA1_GROUP(0, 0, e0, e1);
        VOK_SHA1_GROUP(1, 0, e1, e0);
        VOK_SHA1_GROUP(2, 0, e0, e1);
        VOK_SHA1_GROUP(3, 0, e1, e0);
        VOK_SHA1_GROUP(4, 0, e0, e1);
        VOK_SHA1_GROUP(5, 1, e1, e0);
        VOK_SHA1_GROUP(6, 1, e0, e1);
        VOK_SHA1_GROUP(7, 1, e1, e0);
        VOK_SHA1_GROUP(8, 1, e0, e1);
        VOK_SHA1_GROUP(9, 1, e1, e0);
        VOK_SHA1_GROUP(10, 2, e0, e1);
        VOK_SHA1_GROUP(11, 2, e1, e0);
        VOK_SHA1_GROUP(12, 2, e0, e1);
        VOK_SHA1_GROUP(13, 2, e1, e0);
        VOK_SHA1_GROUP(14, 2, e0, e1);
        VOK_SHA1_GROUP(15, 3, e1, e0);
        VOK_SHA1_GROUP(16, 3, e0, e1);
        VOK_SHA1_GROUP(17, 3, e1, e0);
        VOK_SHA1_GROUP(18, 3, e0, e1);
        VOK_SHA1_GROUP(19, 3, e1, e0);
#undef VOK_SHA1_GROUP
        // Turns the A saved before the last group into the new E and adds the block's starting E
        // in lane 3.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
        if (writeBack) {
            __m128i* out = reinterpret_cast<__m128i*>(block);
            for (int i = 0; i < 4; i++)
                _mm_storeu_si128(out + i, _mm_shuffle_epi32(m[i], 0x1B));
        }
        // Clears the schedule registers after each block, as the portable code clears w.
        for (int i = 0; i < 4; i++)
            m[i] = _mm_setzero_si128();
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi32(abcd, 0x1B));
    // E is taken back from lane 3, where it was kept throughout.
    words[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#endif  // VOK_SHA1_INSTRUCTIONS

void Compress(const Sha1State& state, uint32_t words[5], uint8_t* block, size_t count,
              bool writeBack)
{
#if VOK_SHA1_INSTRUCTIONS
    if (state.useInstructions) {
        CompressInstructions(words, block, count, writeBack);
        return;
    }
#endif
    (void)state;
    CompressPortable(words, block, count, writeBack);
}

void AddBits(Sha1State& state, size_t size)
{
    // Additions wrap modulo 2^64.
    uint64_t count = (uint64_t(state.bitCountHigh) << 32) | state.bitCountLow;
    count += uint64_t(size) << 3;
    state.bitCountLow = uint32_t(count);
    state.bitCountHigh = uint32_t(count >> 32);
}

// Shared update loop. data may be altered only when inPlace is set.
void Update(Sha1State& state, const uint8_t* data, uint8_t* writable, size_t size)
{
    // Bytes already in the buffer. The low word is enough because 2^32 bits is a multiple of 512.
    // After 100 bytes, bitCountLow = 800, and 800 >> 3 = 100, which & 63 gives 36.
    size_t used = (state.bitCountLow >> 3) & 63;
    AddBits(state, size);
    size_t i = 0;
    // With 36 bytes buffered and 100 more arriving, 28 bytes complete the buffer, one whole block
    // (bytes 28..91) is compressed from the input and the last 8 bytes start a new buffer.
    if (used + size >= SHA1_BLOCK_SIZE) {
        i = SHA1_BLOCK_SIZE - used;
        memcpy(state.buffer + used, data, i);
        Compress(state, state.words, state.buffer, 1, false);
        size_t whole = (size - i) / SHA1_BLOCK_SIZE;
        if (whole > 0) {
            if (writable) {
                // writable + i addresses the same bytes as data + i, so the caller's blocks
                // receive the write-back.
                Compress(state, state.words, writable + i, whole, true);
            } else {
                // The blocks are only read: the schedule lives in the
                // compression's own words.
                Compress(state, state.words, const_cast<uint8_t*>(data + i), whole, false);
            }
            i += whole * SHA1_BLOCK_SIZE;
        }
        used = 0;
    }
    if (size > i)
        memcpy(state.buffer + used, data + i, size - i);
}

}  // namespace

void Sha1Start(Sha1State& state, bool strongHash)
{
    state.words[0] = 0x67452301;
    state.words[1] = 0xEFCDAB89;
    state.words[2] = 0x98BADCFE;
    state.words[3] = 0x10325476;
    state.words[4] = 0xC3D2E1F0;
    state.bitCountLow = 0;
    state.bitCountHigh = 0;
    memset(state.buffer, 0, sizeof(state.buffer));
    state.strongHash = strongHash;
    // Fixed for the life of the state, because Compress reads only this flag.
    state.useInstructions = Sha1HasInstructions();
}

bool Sha1HasInstructions()
{
#if VOK_SHA1_INSTRUCTIONS
    return Cpu().sha;
#else
    return false;
#endif
}

void Sha1UpdateInPlace(Sha1State& state, uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    // With strongHash, no writable pointer is passed, so Update only reads the caller's bytes.
    Update(state, data, state.strongHash ? nullptr : data, size);
}

void Sha1Update(Sha1State& state, const void* data, size_t size)
{
    if (!data || size == 0)
        return;
    Update(state, static_cast<const uint8_t*>(data), nullptr, size);
}

bool Sha1UpdateBlocks(Sha1State& state, uint8_t* blocks, size_t count, bool writeBack)
{
    // 512 bits make one block, so any nonzero low bits mean that buffered bytes would be skipped.
    if ((state.bitCountLow & 511) != 0)
        return false;
    if (count == 0)
        return true;
    Compress(state, state.words, blocks, count, writeBack);
    AddBits(state, count * SHA1_BLOCK_SIZE);
    return true;
}

void Sha1Finish(Sha1State& state, uint8_t digest[SHA1_DIGEST_SIZE])
{
    // The length is captured before padding, because the Sha1Update calls below also count the
    // padding bits.
    uint8_t length[8];
    StoreBigEndian(length, state.bitCountHigh);
    StoreBigEndian(length + 4, state.bitCountLow);

    // 0x80 followed by 63 zero bytes, since aggregate initialization zero-fills the rest.
    static const uint8_t padding[SHA1_BLOCK_SIZE] = {0x80};
    size_t used = (state.bitCountLow >> 3) & 63;
    // Padding ends 56 bytes into a block, so the 8 length bytes complete it. With 50 bytes
    // buffered, 6 pad bytes are added; with 60, 60 are added, spilling into a second block.
    size_t padSize = used < 56 ? 56 - used : 120 - used;
    Sha1Update(state, padding, padSize);
    Sha1Update(state, length, sizeof(length));

    for (int i = 0; i < 5; i++)
        StoreBigEndian(digest + 4 * i, state.words[i]);
    // Also clears the chaining words and the buffer, so the state must be started again before
    // further use.
    SecureZero(&state, sizeof(state));
}

void Sha1Digest(const void* data, size_t size, uint8_t digest[SHA1_DIGEST_SIZE])
{
    Sha1State state;
    // strongHash has no effect here, because Sha1Update never writes to the data.
    Sha1Start(state, true);
    Sha1Update(state, data, size);
    Sha1Finish(state, digest);
}
