// Match finders over the encoder's buffer: a hash chain (fast levels) and a
// binary tree (best levels). Both index every position they are shown and
// report, for a position, matches of increasing length at the smallest
// distance found for each length.
//
// Positions are indices into the encoder's buffer. The finder keeps position
// + 1 in its tables (0 = none); when the encoder moves its buffer contents
// down by n bytes, Slide(n) moves the stored positions with it and forgets
// those that fall off.
#pragma once
#include <cstdint>
#include <cstring>

#include "decode/lz_format.h"

// How far a and b agree from offset n on (they agree below n), up to limit:
// eight bytes per step, the first differing byte found from the lowest set
// bit of the difference (bytes in memory order on a little-endian host).
inline uint32_t MatchingBytes(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t limit) {
    while (n + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y)
            return n + (uint32_t(__builtin_ctzll(x ^ y)) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

struct MatchCandidate {
    uint32_t length;
    uint32_t distance;
};

class MatchFinder {
public:
    // The longest match length any finder reports: the longest the LZ
    // stream codes (at far distances; nearer ones code up to 2 bytes less).
    static const uint32_t kMaxLength = kLzMaxMatchLength;
    // At most this many candidates come back from one search.
    static const uint32_t kMaxCandidates = kMaxLength + 1;

    enum Kind { kHashChain, kBinaryTree };

    MatchFinder();
    ~MatchFinder();
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    // Sets the finder up for distances up to maxDistance (below dictSize, a
    // power of two). depth: candidates examined per search; niceLength: a
    // match this long ends the search. Allocation failure is the memory error.
    // Reset must follow before the first Find or Skip.
    void Setup(Kind kind, uint32_t dictSize, uint32_t maxDistance, uint32_t depth, uint32_t niceLength);
    // Forgets every indexed position (a non-solid start). dataSize: the
    // bytes expected before the next Reset (at most the dictionary size
    // counts); the head table used is sized for it.
    void Reset(uint32_t dataSize);

    // Indexes position pos and returns the matches found for it, shortest
    // first, lengths from 3 up, each longer than the one before (written to
    // out, at most kMaxCandidates). avail: bytes at pos that may be compared
    // (the lookahead), at least 1.
    uint32_t Find(const uint8_t* buffer, uint32_t pos, uint32_t avail, MatchCandidate* out);
    // Indexes position pos without reporting matches.
    void Skip(const uint8_t* buffer, uint32_t pos, uint32_t avail);
    // The buffer moved down by shift bytes.
    void Slide(uint32_t shift);

private:
    static uint32_t HashBitsFor(uint32_t dictSize);
    // Where a position's links are: by its offset in the stream, which
    // slides do not change.
    uint32_t Slot(uint32_t pos) const { return (pos + slotBase) & cyclicMask; }
    uint32_t FindChain(const uint8_t* buffer, uint32_t pos, uint32_t avail, MatchCandidate* out, bool report);
    uint32_t FindTree(const uint8_t* buffer, uint32_t pos, uint32_t avail, MatchCandidate* out, bool report);

    Kind kind;
    uint32_t hashBits;     // heads in use: 1 << hashBits
    uint32_t maxHashBits;  // heads allocated
    uint32_t* head;        // 1 << hashBits entries
    uint32_t* near3;       // hash chains: the last position of each 3-byte hash
    uint32_t* links;       // chain: dictSize entries; tree: 2 * dictSize
    uint32_t cyclicMask;   // dictSize - 1
    uint32_t slotBase;     // positions slid away since the reset: pos + slotBase
                           // is the position's offset in the stream
    uint32_t maxDistance;
    uint32_t depth;
    uint32_t niceLength;
};
