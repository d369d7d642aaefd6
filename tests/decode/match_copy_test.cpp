// Match copies inside a full window (LzCopyMatch, which the text blocks'
// matches use, and LzCopyMatchWithRoom, the LZ loop's), against a copy one
// byte at a time: every fast path, matches that reach the far end of the
// window, that wrap around its start or run past its end, and the longest
// text-block matches. A copy must write exactly its match: the bytes after
// it are the oldest of the window, which the next match may read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/lz_copy.h"
#include "decode/lz_format.h"

namespace {

const uint32_t W = kLzWindowSize;

uint32_t ReferenceCopy(std::vector<uint8_t>& w, uint32_t dst, uint32_t length,
                       uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) {
        w[dst] = w[(dst - distance) & kLzWindowMask];
        dst = (dst + 1) & kLzWindowMask;
    }
    return dst;
}

TEST(MatchCopy, WritesExactlyTheMatchOnEveryPath) {
    struct Case {
        uint32_t dst, length, distance;
    };
    std::vector<Case> cases;
    // Lengths around every piece width, with gaps that pick each path:
    // non-overlapping, 16- and 8-byte pieces, a repeated byte, short periods.
    const uint32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65,
                                100, 258, 260, 287};
    const uint32_t gaps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 31, 32, 100, 300};
    uint32_t dst = 5000;
    for (uint32_t length : lengths) {
        for (uint32_t gap : gaps) {
            cases.push_back({dst, length, gap});
            dst += 613;
        }
    }
    // The far end of the window: the source is the bytes just after dst,
    // which the copy itself overwrites in order.
    for (uint32_t k : {0u, 1u, 2u, 7u, 8u, 14u, 15u, 16u, 17u, 300u}) {
        for (uint32_t length : {2u, 5u, 16u, 40u, 260u, 287u}) {
            cases.push_back({dst, length, W - k});
            dst += 911;
        }
    }
    // Distances that wrap around the window's start; a destination that runs
    // past the window's end or ends exactly at it; a source that does.
    for (uint32_t length : {2u, 9u, 40u, 287u}) {
        cases.push_back({10, length, 20});
        cases.push_back({10, length, 11});
        cases.push_back({W - 3, length, 100});
        cases.push_back({W - length, length, 100});
        cases.push_back({W - length, length, 3});
        cases.push_back({W - length - 1, length, 1});
        cases.push_back({500, length, 510});
        cases.push_back({1000, length, W - 1});
    }
    // Text-block matches: distance = three bytes + 2, which may exceed the
    // window and then reads modulo its size.
    for (uint32_t distance : {2u, 0xFFFFFFu + 2, W + 5, W - 1}) {
        cases.push_back({dst, 287, distance});
        dst += 700;
    }

    // Both copies: the general one and the LZ loop's, which copies short
    // matches with room after them in one wider store (LZ matches only).
    struct Copier {
        const char* name;
        uint32_t (*copy)(uint8_t*, uint32_t, uint32_t, uint32_t);
        uint32_t maxLength;
    };
    const Copier copiers[] = {{"LzCopyMatch", LzCopyMatch, kLzMaxTextMatchLength},
                              {"LzCopyMatchWithRoom", LzCopyMatchWithRoom, kLzMaxMatchLength}};
    for (const Copier& copier : copiers) {
        SCOPED_TRACE(copier.name);
        std::vector<uint8_t> reference(W);
        uint32_t seed = 12345;
        for (uint8_t& b : reference) {
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 23);
        }
        std::vector<uint8_t> window = reference;
        for (const Case& c : cases) {
            if (c.length > copier.maxLength)
                continue;
            SCOPED_TRACE(testing::Message() << "dst " << c.dst << " length " << c.length
                                            << " distance " << c.distance);
            uint32_t want = ReferenceCopy(reference, c.dst, c.length, c.distance);
            uint32_t got = copier.copy(window.data(), c.dst, c.length, c.distance);
            EXPECT_EQ(got, want);
            // The match and the bytes around it (a stray write lands nearby).
            for (uint32_t i = 0; i < c.length + 64; i++) {
                uint32_t p = (c.dst - 32 + i) & kLzWindowMask;
                if (window[p] != reference[p]) {
                    ADD_FAILURE() << "window byte " << p << " differs";
                    window[p] = reference[p];
                    break;
                }
            }
        }
        // Nothing anywhere else changed either.
        EXPECT_TRUE(window == reference);
    }
}

}  // namespace
