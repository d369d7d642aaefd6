#include "encode/match_finder.h"

#include <cstring>

#include "common/memory.h"

namespace {

inline uint32_t Hash3(const uint8_t* p, uint32_t bits) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v * 0x9E3779B1u) >> (32 - bits);
}

inline uint32_t Hash4(const uint8_t* p, uint32_t bits) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return (v * 0x9E3779B1u) >> (32 - bits);
}

// The hash chains link positions by their first 4 bytes; a 3-byte match is
// looked for only at the last position with the same 3 bytes, and only
// nearby: further away a 3-byte match rarely pays for its distance, and
// chains of 3-byte contexts grow long on binary data.
const uint32_t kNearBits = 16;
const uint32_t kNearDistance = 0x2000;

}  // namespace

MatchFinder::MatchFinder()
    : kind(kHashChain), hashBits(0), maxHashBits(0), head(nullptr), near3(nullptr), links(nullptr), cyclicMask(0),
      slotBase(0),
      maxDistance(0),
      depth(0), niceLength(0) {}

MatchFinder::~MatchFinder() {
    MemFree(head);
    MemFree(near3);
    MemFree(links);
}

void MatchFinder::Setup(Kind k, uint32_t dictSize, uint32_t maxDist, uint32_t searchDepth,
                        uint32_t nice) {
    MemFree(head);
    MemFree(near3);
    near3 = nullptr;
    MemFree(links);
    kind = k;
    hashBits = HashBitsFor(dictSize);
    maxHashBits = hashBits;
    cyclicMask = dictSize - 1;
    maxDistance = maxDist;
    depth = searchDepth;
    niceLength = nice > kMaxLength ? kMaxLength : nice;
    head = static_cast<uint32_t*>(MemAllocOrDie(sizeof(uint32_t) << hashBits));
    if (kind == kHashChain)
        near3 = static_cast<uint32_t*>(MemAllocOrDie(sizeof(uint32_t) << kNearBits));
    size_t linkCount = kind == kBinaryTree ? size_t(dictSize) * 2 : dictSize;
    links = static_cast<uint32_t*>(MemAllocOrDie(sizeof(uint32_t) * linkCount));
    memset(links, 0, sizeof(uint32_t) * linkCount);
    // The heads are cleared by the Reset that starts the first item.
}

uint32_t MatchFinder::HashBitsFor(uint32_t dictSize) {
    // About one head per two window positions, from 2^16 to 2^21 heads.
    uint32_t bits = 16;
    while (bits < 21 && (1u << (bits + 1)) <= dictSize)
        bits++;
    return bits;
}

void MatchFinder::Reset(uint32_t dataSize) {
    // Only the heads need clearing: a link is written whenever its position
    // is indexed, before any search can reach it from a head. A small item
    // gets a small head table, so that starting many small items stays cheap.
    slotBase = 0;
    hashBits = HashBitsFor(dataSize);
    if (hashBits > maxHashBits)
        hashBits = maxHashBits;
    memset(head, 0, sizeof(uint32_t) << hashBits);
    if (near3)
        memset(near3, 0, sizeof(uint32_t) << kNearBits);
}

void MatchFinder::Slide(uint32_t shift) {
    auto move = [shift](uint32_t* table, size_t count) {
        for (size_t i = 0; i < count; i++)
            table[i] = table[i] > shift ? table[i] - shift : 0;
    };
    move(head, size_t(1) << hashBits);
    if (near3)
        move(near3, size_t(1) << kNearBits);
    move(links, kind == kBinaryTree ? size_t(cyclicMask + 1) * 2 : cyclicMask + 1);
    // Every position keeps its slot: the binary tree's nodes must be found
    // where they were written (a node read from another position's slot
    // would bring that node's children, and lengths the tree takes as
    // already compared would not hold).
    slotBase += shift;
}

uint32_t MatchFinder::Find(const uint8_t* buffer, uint32_t pos, uint32_t avail, MatchCandidate* out) {
    if (kind == kBinaryTree)
        return FindTree(buffer, pos, avail, out, true);
    return FindChain(buffer, pos, avail, out, true);
}

void MatchFinder::Skip(const uint8_t* buffer, uint32_t pos, uint32_t avail) {
    if (kind == kBinaryTree) {
        FindTree(buffer, pos, avail, nullptr, false);
        return;
    }
    // The chains' indexing alone (as FindChain does it before searching).
    if (avail < 3)
        return;
    const uint8_t* cur = buffer + pos;
    near3[Hash3(cur, kNearBits)] = pos + 1;
    uint32_t candidate = 0;
    if (avail >= 4) {
        uint32_t h = Hash4(cur, hashBits);
        candidate = head[h];
        head[h] = pos + 1;
    }
    links[Slot(pos)] = candidate;
}

uint32_t MatchFinder::FindChain(const uint8_t* buffer, uint32_t pos, uint32_t avail,
                                MatchCandidate* out, bool report) {
    if (avail < 3)
        return 0;
    const uint8_t* cur = buffer + pos;
    uint32_t h3 = Hash3(cur, kNearBits);
    uint32_t near = near3[h3];
    near3[h3] = pos + 1;
    uint32_t candidate = 0;
    if (avail >= 4) {
        uint32_t h = Hash4(cur, hashBits);
        candidate = head[h];
        head[h] = pos + 1;
    }
    links[Slot(pos)] = candidate;
    if (!report)
        return 0;
    uint32_t limit = avail < kMaxLength ? avail : kMaxLength;
    uint32_t nice = niceLength < limit ? niceLength : limit;
    uint32_t best = 2;
    uint32_t found = 0;
    if (near != 0) {
        uint32_t distance = pos - (near - 1);
        const uint8_t* p = buffer + near - 1;
        if (distance != 0 && distance <= kNearDistance && distance <= maxDistance && p[0] == cur[0] &&
            p[1] == cur[1] && p[2] == cur[2]) {
            uint32_t len = MatchingBytes(p, cur, 3, limit);
            best = len;
            out[found++] = MatchCandidate{len, distance};
            if (len >= nice)
                return found;
        }
    }
    for (uint32_t left = depth; candidate != 0 && left > 0; left--) {
        uint32_t at = candidate - 1;
        uint32_t distance = pos - at;
        if (distance > maxDistance || distance == 0)
            break;
        const uint8_t* p = buffer + at;
        candidate = links[Slot(at)];
        if (p[best] != cur[best] || p[0] != cur[0] || p[1] != cur[1])
            continue;
        uint32_t len = MatchingBytes(p, cur, 2, limit);
        if (len > best) {
            best = len;
            out[found++] = MatchCandidate{len, distance};
            if (len >= nice)
                break;
        }
    }
    return found;
}

uint32_t MatchFinder::FindTree(const uint8_t* buffer, uint32_t pos, uint32_t avail,
                               MatchCandidate* out, bool report) {
    uint32_t limit = avail < kMaxLength ? avail : kMaxLength;
    if (limit < 3)
        return 0;
    const uint8_t* cur = buffer + pos;
    uint32_t h = Hash3(cur, hashBits);
    uint32_t candidate = head[h];
    head[h] = pos + 1;
    uint32_t nice = niceLength < limit ? niceLength : limit;
    uint32_t* pair0 = links + (Slot(pos) << 1) + 1;  // larger side
    uint32_t* pair1 = links + (Slot(pos) << 1);      // smaller side
    uint32_t len0 = 0, len1 = 0;
    uint32_t best = 2;
    uint32_t found = 0;
    for (uint32_t left = depth;; left--) {
        uint32_t at = candidate - 1;
        uint32_t distance = pos - at;
        if (candidate == 0 || left == 0 || distance > maxDistance || distance == 0) {
            *pair0 = 0;
            *pair1 = 0;
            break;
        }
        uint32_t* pair = links + (Slot(at) << 1);
        const uint8_t* p = buffer + at;
        uint32_t len = len0 < len1 ? len0 : len1;
        if (p[len] == cur[len]) {
            len = MatchingBytes(p, cur, len + 1, limit);
            if (len > best) {
                best = len;
                if (report)
                    out[found++] = MatchCandidate{len, distance};
            }
            if (len >= nice || len >= limit) {
                // The candidate's subtrees take its place.
                *pair1 = pair[0];
                *pair0 = pair[1];
                break;
            }
        }
        if (p[len] < cur[len]) {
            *pair1 = candidate;
            pair1 = pair + 1;
            candidate = *pair1;
            len1 = len;
        } else {
            *pair0 = candidate;
            pair0 = pair;
            candidate = *pair0;
            len0 = len;
        }
    }
    return found;
}
