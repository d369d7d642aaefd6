#include "encode/huffman_builder.h"

#include <algorithm>
#include <cstring>

namespace {

struct Leaf {
    uint32_t freq;
    uint16_t symbol;
};

// Plain Huffman code lengths for n >= 2 leaves sorted by frequency (ascending);
// depth[i] receives the length of leaf i. Returns the longest length.
uint32_t HuffmanDepths(const Leaf* leaves, uint32_t n, uint32_t* depth) {
    // Two-queue construction: leaves in order, internal nodes in creation
    // order (their weights never decrease).
    uint64_t weight[2 * kMaxBuilderSymbols];
    uint32_t parent[2 * kMaxBuilderSymbols];
    for (uint32_t i = 0; i < n; i++)
        weight[i] = leaves[i].freq;
    uint32_t nextLeaf = 0, nextNode = n, made = n;
    auto take = [&]() {
        if (nextLeaf < n && (nextNode >= made || weight[nextLeaf] <= weight[nextNode]))
            return nextLeaf++;
        return nextNode++;
    };
    while (made < 2 * n - 1) {
        uint32_t a = take();
        uint32_t b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = made;
        parent[b] = made;
        made++;
    }
    uint32_t root = made - 1;
    uint32_t nodeDepth[2 * kMaxBuilderSymbols];
    nodeDepth[root] = 0;
    uint32_t longest = 0;
    for (uint32_t i = root; i-- > 0;) {
        nodeDepth[i] = nodeDepth[parent[i]] + 1;
        if (i < n) {
            depth[i] = nodeDepth[i];
            longest = std::max(longest, depth[i]);
        }
    }
    return longest;
}

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, uint32_t count, uint32_t maxLength, uint8_t* lengths) {
    memset(lengths, 0, count);
    Leaf leaves[kMaxBuilderSymbols];
    uint32_t n = 0;
    for (uint32_t s = 0; s < count; s++) {
        if (freqs[s] != 0)
            leaves[n++] = Leaf{freqs[s], uint16_t(s)};
    }
    if (n == 0)
        return;
    if (n == 1) {
        lengths[leaves[0].symbol] = 1;
        return;
    }
    auto byFreq = [](const Leaf& a, const Leaf& b) {
        return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
    };
    std::sort(leaves, leaves + n, byFreq);
    uint32_t depth[kMaxBuilderSymbols];
    // Too long codes: flatten the frequencies and build again; each round
    // halves the spread between rare and common symbols.
    while (HuffmanDepths(leaves, n, depth) > maxLength) {
        for (uint32_t i = 0; i < n; i++)
            leaves[i].freq = (leaves[i].freq >> 1) | 1;
        std::sort(leaves, leaves + n, byFreq);
    }
    for (uint32_t i = 0; i < n; i++)
        lengths[leaves[i].symbol] = uint8_t(depth[i]);
}

void BuildCanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
    uint32_t lengthCount[kLzMaxCodeLength + 2] = {};
    for (uint32_t s = 0; s < count; s++)
        lengthCount[lengths[s]]++;
    lengthCount[0] = 0;
    uint32_t next[kLzMaxCodeLength + 2] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= kLzMaxCodeLength; len++) {
        code = (code + lengthCount[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t s = 0; s < count; s++)
        codes[s] = lengths[s] ? uint16_t(next[lengths[s]]++) : 0;
}
