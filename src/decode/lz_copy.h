// Match copies inside the LZ window.
//
// A copy writes exactly the bytes of its match and nothing beyond them: every
// other window byte is either output not written out yet or old output that
// a later match may still copy from, up to a full window back. (The byte
// right after a match is the oldest byte of a full window: a match at the
// largest distances reads it next.)
//
// The result is that of copying one byte at a time, from the oldest source
// byte on, each at (position - distance) modulo the window size; when the
// distance is smaller than the length the copy repeats the last distance
// bytes. The fast paths below give the same bytes with wide loads and stores.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/lz_format.h"

namespace lzcopy {

inline void Copy4(uint8_t* d, const uint8_t* s) {
    uint32_t v;
    memcpy(&v, s, 4);
    memcpy(d, &v, 4);
}
inline void Copy8(uint8_t* d, const uint8_t* s) {
    uint64_t v;
    memcpy(&v, s, 8);
    memcpy(d, &v, 8);
}
inline void Copy16(uint8_t* d, const uint8_t* s) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + 8, 8);
    memcpy(d, &a, 8);
    memcpy(d + 8, &b, 8);
}

#if UINTPTR_MAX > 0xFFFFFFFFu
inline void Copy32(uint8_t* d, const uint8_t* s) {
    uint64_t a, b, c, e;
    memcpy(&a, s, 8);
    memcpy(&b, s + 8, 8);
    memcpy(&c, s + 16, 8);
    memcpy(&e, s + 24, 8);
    memcpy(d, &a, 8);
    memcpy(d + 8, &b, 8);
    memcpy(d + 16, &c, 8);
    memcpy(d + 24, &e, 8);
}
#endif

// length bytes (1..16) from s to d, which do not overlap: two pieces that
// may overlap each other, both loaded before either is stored.
inline void CopySmall(uint8_t* d, const uint8_t* s, uint32_t length) {
    if (length >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + length - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + length - 8, &b, 8);
    } else if (length >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + length - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + length - 4, &b, 4);
    } else {
        uint8_t a = s[0], b = s[length >> 1], c = s[length - 1];
        d[0] = a;
        d[length >> 1] = b;
        d[length - 1] = c;
    }
}

// length bytes (1..16) from s to d, which do not overlap, where the 16
// bytes from d on lie inside the buffer. With 16-byte vectors the bytes after
// the match are loaded and stored back unchanged together with it: one store
// and no branch on the length.
inline void CopyShort(uint8_t* d, const uint8_t* s, uint32_t length) {
#if defined(__SSE2__)
    // The mask of the match's bytes: 16 bytes from this table, starting
    // length bytes before the end of its set half.
    alignas(32) static const uint8_t kTake[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i take = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTake + 16 - length));
    const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_and_si128(take, from), _mm_andnot_si128(take, kept)));
#else
    CopySmall(d, s, length);
#endif
}

// Copies length bytes (at least 1) to d from gap bytes back (gap at least 1),
// all inside one buffer, with the result of a copy one byte at a time.
//
// With gap >= piece, a piece of that width reads only bytes that are final
// before it is stored: bytes before d, or bytes of this match stored by
// earlier pieces. The last piece is placed to end exactly at the match's end;
// it may rewrite some bytes of the piece before it with the same values.
inline void CopyForward(uint8_t* d, uint32_t gap, uint32_t length) {
    if (gap >= 16) {
        if (length <= 16) {
            CopySmall(d, d - gap, length);
            return;
        }
#if UINTPTR_MAX > 0xFFFFFFFFu
        // Long matches in 32-byte pieces where the gap allows: half the
        // steps (wider pieces, or a library copy, measured slower here). Not
        // on 32-bit hosts, which have too few registers for such a piece.
        if (gap >= 32 && length > 32) {
            uint8_t* last32 = d + length - 32;
            for (; d < last32; d += 32)
                Copy32(d, d - gap);
            Copy32(last32, last32 - gap);
            return;
        }
#endif
        uint8_t* last = d + length - 16;
        for (; d < last; d += 16)
            Copy16(d, d - gap);
        Copy16(last, last - gap);
        return;
    }
    if (gap >= 8) {
        if (length <= 8) {
            CopySmall(d, d - gap, length);
            return;
        }
        uint8_t* last = d + length - 8;
        for (; d < last; d += 8)
            Copy8(d, d - gap);
        Copy8(last, last - gap);
        return;
    }
    if (gap == 1) {
        memset(d, d[-1], length);
        return;
    }
    // A short period (2..7): the bytes repeat every gap bytes, so any multiple
    // of gap serves as the distance once the bytes it reaches back to exist.
    // The first period - gap bytes are copied one at a time; from there on a
    // distance of period (8..14) reaches at most gap bytes before the match.
    const uint32_t period = (8 + gap - 1) / gap * gap;
    const uint32_t head = period - gap;
    const uint8_t* s = d - gap;
    if (length <= head) {
        for (uint32_t i = 0; i < length; i++)
            d[i] = s[i];
        return;
    }
    for (uint32_t i = 0; i < head; i++)
        d[i] = s[i];
    CopyForward(d + head, period, length - head);
}

}  // namespace lzcopy

// A match at a distance that reaches behind the window's start (it wraps) or
// whose destination runs past the window's end: one byte at a time, each
// position reduced modulo the window size. Returns the new write position
// (reduced).
uint32_t LzCopyMatchWrapping(uint8_t* window, uint32_t dst, uint32_t length, uint32_t distance);

// Copies a match of length bytes (1..kLzMaxTextMatchLength) at distance
// (1..; larger than the window size reads as modulo it) into the window at dst
// (below kLzWindowSize). Writes exactly length bytes. Returns the position
// after the match, reduced modulo the window size.
inline uint32_t LzCopyMatch(uint8_t* window, uint32_t dst, uint32_t length, uint32_t distance) {
    // Without wrapping: the source lies behind dst (0 < distance <= dst) and
    // the destination ends inside the window.
    if (distance - 1 < dst && dst + length <= kLzWindowSize) {
        lzcopy::CopyForward(window + dst, distance, length);
        return (dst + length) & kLzWindowMask;
    }
    return LzCopyMatchWrapping(window, dst, length, distance);
}

// LzCopyMatch for a destination with kLzMaxMatchLength bytes of room after
// it (the LZ loop's runs stop short of the window's end), so that a short
// match may use CopyShort; the position after the match is
// reduced only where it reaches the window's end.
inline uint32_t LzCopyMatchWithRoom(uint8_t* window, uint32_t dst, uint32_t length, uint32_t distance) {
    if (distance - 1 < dst && dst + kLzMaxMatchLength < kLzWindowSize) {
        if (distance >= 16 && length <= 16)
            lzcopy::CopyShort(window + dst, window + dst - distance, length);
        else
            lzcopy::CopyForward(window + dst, distance, length);
        return dst + length;
    }
    return LzCopyMatch(window, dst, length, distance);
}
