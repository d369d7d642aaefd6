// CRC-32 in two ways with the same results: table lookups, sixteen bytes per
// step, on every processor; and folding with carry-less multiplication where
// the processor has it, for all but the last few bytes of a long buffer.
#include "common/crc32.h"

#include <cstring>

#include "common/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#define VOK_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

const uint32_t kPolynomial = 0xEDB88320u;  // reflected 0x04C11DB7

// table[k][b]: the register after byte b followed by k zero bytes, starting
// from 0. table[0] is the classic byte table; the others let sixteen bytes
// be folded in with one lookup each.
struct Tables {
    uint32_t table[16][256];
    Tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            table[0][i] = c;
        }
        for (uint32_t k = 1; k < 16; k++) {
            for (uint32_t i = 0; i < 256; i++) {
                uint32_t c = table[k - 1][i];
                table[k][i] = (c >> 8) ^ table[0][c & 0xFF];
            }
        }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

#if VOK_CRC_CLMUL

// The folding constants for the reflected polynomial, each bit-reflected and
// shifted left by one: x^(512+32), x^(512-32), x^(128+32), x^(128-32) and
// x^64 modulo P; then floor(x^64 / P) and P itself for the final Barrett
// reduction. kFold16: x^(2048+32), x^(2048-32) for the 512-bit registers.
const uint64_t kFold16[2] = {0x11542778Aull, 0x1322D1430ull};
const uint64_t kFold4[2] = {0x154442BD4ull, 0x1C6E41596ull};
const uint64_t kFold1[2] = {0x1751997D0ull, 0x0CCAA009Eull};
const uint64_t kFold64 = 0x163CD6124ull;
const uint64_t kBarrett[2] = {0x1DB710641ull, 0x1F7011641ull};

// Folds `size` bytes (a multiple of 16, at least 64) into the register: four
// 128-bit lanes are carried forward 64 bytes at a time, then folded into
// one, which takes the remaining 16-byte blocks, and is finally reduced to
// 32 bits.
#if defined(__i386__)
__attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#else
__attribute__((target("pclmul,sse4.1")))
#endif
uint32_t FoldClmul(uint32_t reg, const uint8_t* p, size_t size) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i x1 = _mm_loadu_si128(q + 0);
    __m128i x2 = _mm_loadu_si128(q + 1);
    __m128i x3 = _mm_loadu_si128(q + 2);
    __m128i x4 = _mm_loadu_si128(q + 3);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(reg)));
    q += 4;
    size -= 64;

    // (Built here, inside the function compiled for the extensions: the 32-bit
    // build's baseline has no vector registers.)
    __m128i k = _mm_set_epi64x(int64_t(kFold4[1]), int64_t(kFold4[0]));
    while (size >= 64) {
        __m128i h1 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i h2 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i h3 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i h4 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, h1), _mm_loadu_si128(q + 0));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, h2), _mm_loadu_si128(q + 1));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, h3), _mm_loadu_si128(q + 2));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, h4), _mm_loadu_si128(q + 3));
        q += 4;
        size -= 64;
    }

    // Four lanes into one, then the remaining 16-byte blocks.
    k = _mm_set_epi64x(int64_t(kFold1[1]), int64_t(kFold1[0]));
    __m128i next[3] = {x2, x3, x4};
    for (const __m128i& x : next) {
        __m128i h = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, h), x);
    }
    for (; size >= 16; size -= 16, q++) {
        __m128i h = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, h), _mm_loadu_si128(q));
    }

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    __m128i f = _mm_set_epi64x(0, int64_t(kFold64));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), f, 0x00));
    __m128i b = _mm_set_epi64x(int64_t(kBarrett[1]), int64_t(kBarrett[0]));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), b, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), b, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#if defined(__x86_64__)
#define VOK_CRC_CLMUL_WIDE 1

// Folds whole 256-byte blocks of `size` (at least 512) into the register
// with four 512-bit registers (sixteen 128-bit lanes, each carried forward
// 256 bytes at a time), the four then into one. Those 64 bytes are, modulo
// the polynomial, the data folded so far with the register applied, so the
// register after them (from 0) is the register after the data. Returns the
// register; *used is the count of bytes taken.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
uint32_t FoldClmulWide(uint32_t reg, const uint8_t* p, size_t size, size_t* used) {
    const size_t blocks = size & ~size_t(255);
    __m512i x1 = _mm512_loadu_si512(p + 0);
    __m512i x2 = _mm512_loadu_si512(p + 64);
    __m512i x3 = _mm512_loadu_si512(p + 128);
    __m512i x4 = _mm512_loadu_si512(p + 192);
    x1 = _mm512_xor_si512(x1, _mm512_maskz_mov_epi32(1, _mm512_set1_epi32(int(reg))));
    const int64_t a16 = int64_t(kFold16[0]), b16 = int64_t(kFold16[1]);
    const __m512i k16 = _mm512_set_epi64(b16, a16, b16, a16, b16, a16, b16, a16);
    for (size_t at = 256; at < blocks; at += 256) {
        __m512i h1 = _mm512_clmulepi64_epi128(x1, k16, 0x00);
        __m512i h2 = _mm512_clmulepi64_epi128(x2, k16, 0x00);
        __m512i h3 = _mm512_clmulepi64_epi128(x3, k16, 0x00);
        __m512i h4 = _mm512_clmulepi64_epi128(x4, k16, 0x00);
        x1 = _mm512_clmulepi64_epi128(x1, k16, 0x11);
        x2 = _mm512_clmulepi64_epi128(x2, k16, 0x11);
        x3 = _mm512_clmulepi64_epi128(x3, k16, 0x11);
        x4 = _mm512_clmulepi64_epi128(x4, k16, 0x11);
        // 0x96: a ^ b ^ c in one instruction.
        x1 = _mm512_ternarylogic_epi64(x1, h1, _mm512_loadu_si512(p + at + 0), 0x96);
        x2 = _mm512_ternarylogic_epi64(x2, h2, _mm512_loadu_si512(p + at + 64), 0x96);
        x3 = _mm512_ternarylogic_epi64(x3, h3, _mm512_loadu_si512(p + at + 128), 0x96);
        x4 = _mm512_ternarylogic_epi64(x4, h4, _mm512_loadu_si512(p + at + 192), 0x96);
    }
    const int64_t a4 = int64_t(kFold4[0]), b4 = int64_t(kFold4[1]);
    const __m512i k4 = _mm512_set_epi64(b4, a4, b4, a4, b4, a4, b4, a4);
    const __m512i next[3] = {x2, x3, x4};
    for (const __m512i& x : next) {
        __m512i h = _mm512_clmulepi64_epi128(x1, k4, 0x00);
        x1 = _mm512_clmulepi64_epi128(x1, k4, 0x11);
        x1 = _mm512_ternarylogic_epi64(x1, h, x, 0x96);
    }
    alignas(64) uint8_t folded[64];
    _mm512_store_si512(folded, x1);
    *used = blocks;
    return FoldClmul(0, folded, sizeof folded);
}

#endif  // __x86_64__

#endif  // VOK_CRC_CLMUL

}  // namespace

uint32_t Crc32UpdatePortable(uint32_t reg, const void* data, size_t size) {
    const uint32_t(*t)[256] = GetTables().table;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size >= 16) {
        uint32_t a = LoadLe32(p) ^ reg;
        uint32_t b = LoadLe32(p + 4);
        uint32_t c = LoadLe32(p + 8);
        uint32_t d = LoadLe32(p + 12);
        reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        size -= 16;
    }
    while (size-- > 0)
        reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

bool Crc32HasFolding() {
#if VOK_CRC_CLMUL
    return Cpu().clmul;
#else
    return false;
#endif
}

uint32_t Crc32Update(uint32_t reg, const void* data, size_t size) {
#if VOK_CRC_CLMUL
    // Folding pays from a few blocks on; it takes whole 16-byte blocks and
    // leaves the rest to the tables.
#if VOK_CRC_CLMUL_WIDE
    if (size >= 1024 && Cpu().clmulWide) {
        size_t used = 0;
        reg = FoldClmulWide(reg, static_cast<const uint8_t*>(data), size, &used);
        data = static_cast<const uint8_t*>(data) + used;
        size -= used;
    }
#endif
    if (size >= 128 && Cpu().clmul) {
        size_t folded = size & ~size_t(15);
        reg = FoldClmul(reg, static_cast<const uint8_t*>(data), folded);
        data = static_cast<const uint8_t*>(data) + folded;
        size -= folded;
    }
#endif
    return Crc32UpdatePortable(reg, data, size);
}

uint32_t Crc32(const void* data, size_t size) {
    return ~Crc32Update(0xFFFFFFFFu, data, size);
}
