#include "crypto/sha1.h"

#include <cstring>

#include "crypto/secure_zero.h"

namespace {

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

// The 80 rounds over one 64-byte block. The message schedule is kept in 16
// words, W[t] overwriting W[t - 16]. When writeBack is set, the block is left
// as an in-place expansion leaves it: word i holds W[64 + i], stored as the
// little-endian machines this format comes from store a 32-bit word.
void Compress(uint32_t words[5], uint8_t* block, bool writeBack)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = LoadBigEndian(block + 4 * i);

    uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
    for (int t = 0; t < 80; t++) {
        uint32_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            wt = Rol(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            w[t & 15] = wt;
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = Rol(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = temp;
    }
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;

    if (writeBack) {
        for (int i = 0; i < 16; i++)
            StoreLittleEndian(block + 4 * i, w[i]);
    }
    SecureZero(w, sizeof(w));
    a = b = c = d = e = 0;
}

void AddBits(Sha1State& state, size_t size)
{
    uint64_t count = (uint64_t(state.bitCountHigh) << 32) | state.bitCountLow;
    count += uint64_t(size) << 3;
    state.bitCountLow = uint32_t(count);
    state.bitCountHigh = uint32_t(count >> 32);
}

// Shared update loop. data may be altered only when inPlace is set.
void Update(Sha1State& state, const uint8_t* data, uint8_t* writable, size_t size)
{
    size_t used = (state.bitCountLow >> 3) & 63;
    AddBits(state, size);
    size_t i = 0;
    if (used + size >= SHA1_BLOCK_SIZE) {
        i = SHA1_BLOCK_SIZE - used;
        memcpy(state.buffer + used, data, i);
        Compress(state.words, state.buffer, false);
        for (; i + SHA1_BLOCK_SIZE <= size; i += SHA1_BLOCK_SIZE) {
            if (writable) {
                Compress(state.words, writable + i, true);
            } else {
                // Expanding a workspace copy leaves the caller's bytes alone.
                uint8_t workspace[SHA1_BLOCK_SIZE];
                memcpy(workspace, data + i, SHA1_BLOCK_SIZE);
                Compress(state.words, workspace, false);
                SecureZero(workspace, sizeof(workspace));
            }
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
}

void Sha1UpdateInPlace(Sha1State& state, uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    Update(state, data, state.strongHash ? nullptr : data, size);
}

void Sha1Update(Sha1State& state, const void* data, size_t size)
{
    if (!data || size == 0)
        return;
    Update(state, static_cast<const uint8_t*>(data), nullptr, size);
}

void Sha1Finish(Sha1State& state, uint8_t digest[SHA1_DIGEST_SIZE])
{
    uint8_t length[8];
    StoreBigEndian(length, state.bitCountHigh);
    StoreBigEndian(length + 4, state.bitCountLow);

    static const uint8_t padding[SHA1_BLOCK_SIZE] = {0x80};
    size_t used = (state.bitCountLow >> 3) & 63;
    size_t padSize = used < 56 ? 56 - used : 120 - used;
    Sha1Update(state, padding, padSize);
    Sha1Update(state, length, sizeof(length));

    for (int i = 0; i < 5; i++)
        StoreBigEndian(digest + 4 * i, state.words[i]);
    SecureZero(&state, sizeof(state));
}

void Sha1Digest(const void* data, size_t size, uint8_t digest[SHA1_DIGEST_SIZE])
{
    Sha1State state;
    Sha1Start(state, true);
    Sha1Update(state, data, size);
    Sha1Finish(state, digest);
}
