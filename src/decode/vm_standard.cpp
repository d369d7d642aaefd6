// Native versions of the standard filter programs.
#include "decode/vm_standard.h"

#include <cstring>

#include "common/cpu.h"
#include "common/crc32.h"
#include "decode/vm.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define VOK_FILTER_VECTORS 1
#endif

namespace {

// Blocks that the filters with a second copy accept: block and copy both fit
// below the global area.
const uint32_t kMaxCopyBlock = kVmGlobalAddress / 2;

inline void SetGlobal(uint8_t* memory, uint32_t offset, uint32_t v) {
    VmStore32(memory + kVmGlobalAddress + offset, v);
}

const uint32_t kCallAddressRange = 0x1000000;

// The address after an x86 call or jump opcode, at mem[i], made relative
// again (i is the offset from the block's start).
inline void TranslateCall(uint8_t* mem, uint32_t i, uint32_t fileOffset) {
    uint32_t offset = i + fileOffset;
    uint32_t address = VmLoad32(mem + i);
    if (address & 0x80000000u) {
        if (((address + offset) & 0x80000000u) == 0)
            VmStore32(mem + i, address + kCallAddressRange);
    } else if (address < kCallAddressRange) {
        VmStore32(mem + i, address - offset);
    }
}

// x86 code: relative CALL (E8) and, for type 2, JMP (E9) targets were made
// absolute to compress better; turn them back into relative ones. length is
// above 4 and below kVmGlobalAddress.
void CallFilter(uint8_t* mem, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
    // Most bytes are neither opcode: step over a machine word at a time
    // while none of its bytes is one (for type 2 E8 and E9 differ in the
    // low bit only, so both are found by one compare with that bit set).
    const uintptr_t kOnes = ~uintptr_t(0) / 0xFF;
    const uintptr_t wanted = kOnes * (jumpsToo ? 0xE9 : 0xE8);
    const uintptr_t lowBit = jumpsToo ? kOnes : 0;
    const uint32_t kWord = sizeof(uintptr_t);
    for (uint32_t i = 0; i < length - 4;) {
        while (i + kWord <= length - 4) {
            uintptr_t word;
            memcpy(&word, mem + i, kWord);
            const uintptr_t x = (word | lowBit) ^ wanted;
            // Non-zero exactly when some byte of x is zero.
            if ((x - kOnes) & ~x & (kOnes << 7))
                break;
            i += kWord;
        }
        if (i >= length - 4)
            break;
        uint8_t z = mem[i++];
        if (z != 0xE8 && !(jumpsToo && z == 0xE9))
            continue;
        TranslateCall(mem, i, fileOffset);
        i += 4;
    }
}

inline uint32_t GetBundleBits(const uint8_t* bundle, uint32_t bit, uint32_t count) {
    return (VmLoad32(bundle + bit / 8) >> (bit % 8)) & ((1u << count) - 1);
}

inline void SetBundleBits(uint8_t* bundle, uint32_t bit, uint32_t count, uint32_t v) {
    uint32_t shift = bit % 8;
    uint32_t mask = ((1u << count) - 1) << shift;
    uint32_t window = VmLoad32(bundle + bit / 8);
    VmStore32(bundle + bit / 8, (window & ~mask) | ((v << shift) & mask));
}

// Itanium code: branch targets in 16-byte bundles, per template.
void ItaniumBranchFilter(uint8_t* mem, uint32_t length, uint32_t fileOffset) {
    static const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    if (length >= kVmGlobalAddress || length <= 21)
        return;
    uint32_t bundleNumber = fileOffset >> 4;
    for (uint32_t i = 0; i < length - 21; i += 16, bundleNumber++) {
        uint8_t* bundle = mem + i;
        int32_t t = int32_t(bundle[0] & 0x1F) - 16;
        if (t < 0)
            continue;
        uint32_t slots = kSlotMasks[t];
        for (uint32_t s = 0; s < 3; s++) {
            if (((slots >> s) & 1) == 0)
                continue;
            uint32_t p = 41 * s + 5;
            if (GetBundleBits(bundle, p + 37, 4) != 5)
                continue;
            uint32_t target = GetBundleBits(bundle, p + 13, 20);
            SetBundleBits(bundle, p + 13, 20, target - bundleNumber);
        }
    }
}

// Channels stored one after the other as byte differences; interleave them
// again into the copy, one channel at a time (the definition; also the path
// for the strides and block ends the vector code leaves).
void DeltaChannels(uint8_t* mem, uint32_t length, uint32_t channels) {
    uint32_t source = 0;
    for (uint32_t k = 0; k < channels && k < length; k++) {
        uint8_t v = 0;
        for (uint64_t d = uint64_t(length) + k; d < 2 * uint64_t(length); d += channels) {
            v = uint8_t(v - mem[source++]);
            mem[d] = v;
        }
    }
}

#ifdef VOK_FILTER_VECTORS
// CallFilter with 16-byte compares: the next opcode is found from a mask of
// the places that hold one, without stepping to it a byte at a time.
__attribute__((target("ssse3")))
#ifdef __i386__
__attribute__((force_align_arg_pointer))
#endif
void CallFilterVectors(uint8_t* mem, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
    const uint32_t end = length - 4;  // opcodes before this have their 4 bytes
    const __m128i wanted = _mm_set1_epi8(char(jumpsToo ? 0xE9 : 0xE8));
    const __m128i lowBit = _mm_set1_epi8(char(jumpsToo ? 1 : 0));
    uint32_t i = 0;
    while (i < end) {
        if (i + 16 <= end) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + i));
            const uint32_t found = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, lowBit), wanted)));
            if (found == 0) {
                i += 16;
                continue;
            }
            i += uint32_t(__builtin_ctz(found));
        } else {
            const uint8_t z = mem[i];
            if (z != 0xE8 && !(jumpsToo && z == 0xE9)) {
                i++;
                continue;
            }
        }
        TranslateCall(mem, i + 1, fileOffset);
        i += 5;
    }
}

// The delta filter for N channels (1..kDeltaVectorChannels) in 16-byte
// vectors. The output is taken in groups of 16 * N bytes, to which every
// channel gives 16 consecutive bytes of its run: shuffles interleave them
// into N vectors, each output byte still the negated difference. Then the
// running sums: within a vector a byte's channel repeats every N lanes, so
// log2(16 / N) shifted adds sum each lane with the lanes N, 2N, ... before
// it; the sum up to the vector's start comes from the previous vector's
// last N lanes, spread to the lanes of the same channel by one more
// shuffle. What is left at the block's end (fewer than 16 * N bytes)
// continues one byte at a time from the last sums. length is at least
// 16 * N.
template <uint32_t N>
__attribute__((target("ssse3")))
#ifdef __i386__
__attribute__((force_align_arg_pointer))
#endif
void DeltaVectors(uint8_t* mem, uint32_t length) {
    const uint32_t groups = length / (16 * N);
    // Where each channel's run starts: channel c has ceil((length - c) / N)
    // bytes, at least 16 * groups.
    const uint8_t* run[N];
    uint32_t at = 0;
    for (uint32_t c = 0; c < N; c++) {
        run[c] = mem + at;
        at += (length - c + N - 1) / N;
    }
    // Shuffle masks: lane i of output vector v takes byte (16v + i) / N of
    // the 16 from channel (16v + i) % N, and nothing (0x80) from the others.
    alignas(16) uint8_t pick[N][N][16];
    for (uint32_t v = 0; v < N; v++)
        for (uint32_t c = 0; c < N; c++)
            for (uint32_t i = 0; i < 16; i++)
                pick[v][c][i] = (16 * v + i) % N == c ? uint8_t((16 * v + i) / N) : 0x80;
    alignas(16) uint8_t spread[16];
    for (uint32_t i = 0; i < 16; i++)
        spread[i] = uint8_t(16 - N + i % N);
    const __m128i carryMask = _mm_load_si128(reinterpret_cast<const __m128i*>(spread));

    uint8_t* out = mem + length;
    __m128i sum = _mm_setzero_si128();  // running sums of the last vector
    for (uint32_t g = 0; g < groups; g++) {
        __m128i in[N];
        for (uint32_t c = 0; c < N; c++)
            in[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run[c] + 16 * g));
        for (uint32_t v = 0; v < N; v++) {
            __m128i x = _mm_shuffle_epi8(in[0], _mm_load_si128(reinterpret_cast<const __m128i*>(pick[v][0])));
            for (uint32_t c = 1; c < N; c++)
                x = _mm_or_si128(x, _mm_shuffle_epi8(in[c], _mm_load_si128(reinterpret_cast<const __m128i*>(pick[v][c]))));
            if (N < 16)
                x = _mm_add_epi8(x, _mm_slli_si128(x, N < 16 ? N : 0));
            if (2 * N < 16)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * N < 16 ? 2 * N : 0));
            if (4 * N < 16)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * N < 16 ? 4 * N : 0));
            if (8 * N < 16)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * N < 16 ? 8 * N : 0));
            sum = _mm_add_epi8(x, _mm_shuffle_epi8(sum, carryMask));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (N * g + v)), _mm_sub_epi8(_mm_setzero_si128(), sum));
        }
    }
    // The rest, byte by byte: each byte continues the sum N bytes before it.
    const uint32_t done = 16 * N * groups;
    for (uint32_t j = done; j < length; j++) {
        const uint32_t c = j % N;
        const uint8_t before = j >= N ? out[j - N] : 0;
        out[j] = uint8_t(before - run[c][(j - c) / N]);
    }
}

const uint32_t kDeltaVectorChannels = 8;

// The vector path for the channel counts it has, when the processor has it.
bool DeltaWithVectors(uint8_t* mem, uint32_t length, uint32_t channels) {
    if (!Cpu().shuffles || channels == 0 || channels > kDeltaVectorChannels || length < 16 * channels)
        return false;
    switch (channels) {
    case 1: DeltaVectors<1>(mem, length); break;
    case 2: DeltaVectors<2>(mem, length); break;
    case 3: DeltaVectors<3>(mem, length); break;
    case 4: DeltaVectors<4>(mem, length); break;
    case 5: DeltaVectors<5>(mem, length); break;
    case 6: DeltaVectors<6>(mem, length); break;
    case 7: DeltaVectors<7>(mem, length); break;
    case 8: DeltaVectors<8>(mem, length); break;
    default: return false;
    }
    return true;
}
#endif

void DeltaFilter(uint8_t* mem, uint32_t length, uint32_t channels) {
    SetGlobal(mem, kVmGlobalOutputPos, length);
    if (length >= kMaxCopyBlock)
        return;
#ifdef VOK_FILTER_VECTORS
    if (DeltaWithVectors(mem, length, channels))
        return;
#endif
    DeltaChannels(mem, length, channels);
}

// PredictImageByte without branches (the choice is made with selects): the
// decoder's loop carries it on each channel's chain of bytes, where a
// mispredicted choice would cost more than the whole prediction.
inline uint32_t PredictImageSelect(uint32_t left, uint32_t aboveRight, uint32_t above) {
    const int32_t p = int32_t(left), b = int32_t(aboveRight), c = int32_t(above);
    // The distances of the estimate p + b - c to p, b and c.
    const int32_t da = b - c < 0 ? c - b : b - c;
    const int32_t db = p - c < 0 ? c - p : p - c;
    const int32_t dc = p + b - 2 * c < 0 ? 2 * c - p - b : p + b - 2 * c;
    const uint32_t other = dc < db ? above : aboveRight;
    return da <= db && da <= dc ? left : other;
}

// 24-bit images: each colour channel predicted from the left and upper
// neighbours; then green is added back to red and blue.
void ImageFilter(uint8_t* mem, uint32_t length, uint32_t rowBytes, uint32_t colourStart) {
    SetGlobal(mem, kVmGlobalOutputPos, length);
    if (length >= kMaxCopyBlock)
        return;
    uint8_t* dst = mem + length;
    if (rowBytes % 3 == 0) {
        // The bytes a prediction reads above lie in the same channel, so the
        // three channels' chains are independent: run them side by side,
        // pixel by pixel. Every byte read was written before in either
        // order, or is the same not yet written byte in both.
        const uint8_t* run[3];
        uint32_t at = 0;
        for (uint32_t k = 0; k < 3; k++) {
            run[k] = mem + at;
            at += k < length ? (length - k + 2) / 3 : 0;
        }
        uint32_t prev[3] = {0, 0, 0};
        for (uint32_t i = 0, pixel = 0; i < length; i += 3, pixel++) {
            for (uint32_t k = 0; k < 3 && i + k < length; k++) {
                const uint32_t pos = i + k;
                uint32_t predicted = prev[k];
                if (pos >= rowBytes)
                    predicted = PredictImageSelect(prev[k], dst[pos - rowBytes + 3], dst[pos - rowBytes]);
                prev[k] = (predicted - run[k][pixel]) & 0xFF;
                dst[pos] = uint8_t(prev[k]);
            }
        }
    } else {
        // Rows that are not whole pixels: a prediction reads bytes of the
        // other channels above, as they stand when its own channel is done.
        uint32_t source = 0;
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t prev = 0;
            for (uint32_t i = k; i < length; i += 3) {
                uint32_t predicted = prev;
                if (i >= rowBytes) {
                    // Above-right and above; i - rowBytes + 3 stays below length + 3.
                    predicted = PredictImageByte(prev, dst[i - rowBytes + 3], dst[i - rowBytes]);
                }
                prev = (predicted - mem[source++]) & 0xFF;
                dst[i] = uint8_t(prev);
            }
        }
    }
    // A start at or beyond the last pixel (including a "negative" one, which
    // reads as a huge unsigned value) leaves the colours as they are.
    if (length < 3)
        return;
    for (uint32_t i = colourStart; i < length - 2; i += 3) {
        uint8_t g = dst[i + 1];
        dst[i] = uint8_t(dst[i] + g);
        dst[i + 2] = uint8_t(dst[i + 2] + g);
    }
}

inline uint32_t AbsDiff(int32_t v) { return uint32_t(v < 0 ? -v : v); }

// Audio: per channel, an adaptive linear predictor over the last deltas.
void AudioFilter(uint8_t* mem, uint32_t length, uint32_t channels) {
    SetGlobal(mem, kVmGlobalOutputPos, length);
    if (length >= kMaxCopyBlock)
        return;
    uint8_t* dst = mem + length;
    uint32_t source = 0;
    for (uint32_t k = 0; k < channels && k < length; k++) {
        uint32_t prev = 0;
        int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0;
        int32_t k1 = 0, k2 = 0, k3 = 0;
        uint32_t e[7] = {0, 0, 0, 0, 0, 0, 0};
        uint32_t counter = 0;
        for (uint64_t i = k; i < length; i += channels) {
            d3 = d2;
            d2 = delta - d1;
            d1 = delta;
            uint32_t predicted = 8 * prev + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            uint32_t x = mem[source++];
            uint32_t out = predicted - x;
            dst[i] = uint8_t(out);
            delta = int8_t(uint8_t(out - prev));
            prev = out;

            int32_t big = int32_t(int8_t(uint8_t(x))) * 8;
            e[0] += AbsDiff(big);
            e[1] += AbsDiff(big - d1);
            e[2] += AbsDiff(big + d1);
            e[3] += AbsDiff(big - d2);
            e[4] += AbsDiff(big + d2);
            e[5] += AbsDiff(big - d3);
            e[6] += AbsDiff(big + d3);

            if ((counter & 31) == 0) {
                uint32_t best = 0;
                for (uint32_t j = 1; j < 7; j++)
                    if (e[j] < e[best])
                        best = j;
                for (uint32_t j = 0; j < 7; j++)
                    e[j] = 0;
                switch (best) {
                case 1: if (k1 >= -16) k1--; break;
                case 2: if (k1 < 16) k1++; break;
                case 3: if (k2 >= -16) k2--; break;
                case 4: if (k2 < 16) k2++; break;
                case 5: if (k3 >= -16) k3--; break;
                case 6: if (k3 < 16) k3++; break;
                default: break;
                }
            }
            counter++;
        }
    }
}

// Text: capital letters were coded as an escape byte 2 plus the lower-case
// letter (2, 2 stands for a 2 itself).
void CaseRestoreFilter(uint8_t* mem, uint32_t length) {
    if (length >= kMaxCopyBlock)
        return;
    uint32_t source = 0, dest = length;
    while (source < length) {
        uint8_t b = mem[source++];
        // The byte after a final escape is the first byte of the copy area,
        // still inside memory.
        if (b == 2) {
            b = mem[source++];
            if (b != 2)
                b = uint8_t(b - 32);
        }
        mem[dest++] = b;
    }
    SetGlobal(mem, kVmGlobalBlockLength, dest - length);
    SetGlobal(mem, kVmGlobalOutputPos, length);
}

}  // namespace

uint32_t FindStandardFilter(const uint8_t* code, uint32_t length) {
    bool haveCrc = false;
    uint32_t crc = 0;
    for (const VmStandardProgram& p : kVmStandardPrograms) {
        if (p.length != length)
            continue;
        if (!haveCrc) {
            crc = Crc32(code, length);
            haveCrc = true;
        }
        if (p.crc == crc)
            return p.type;
    }
    return kVmStandardNone;
}

void RunStandardFilter(uint32_t type, uint8_t* memory, const uint32_t* registers) {
    uint32_t length = registers[4];
    switch (type) {
    case kVmStandardCall:
    case kVmStandardCallJump:
        if (length >= kVmGlobalAddress || length <= 4)
            break;
#ifdef VOK_FILTER_VECTORS
        if (Cpu().shuffles) {
            CallFilterVectors(memory, length, registers[6], type == kVmStandardCallJump);
            break;
        }
#endif
        CallFilter(memory, length, registers[6], type == kVmStandardCallJump);
        break;
    case kVmStandardItanium:
        ItaniumBranchFilter(memory, length, registers[6]);
        break;
    case kVmStandardDelta:
        DeltaFilter(memory, length, registers[0]);
        break;
    case kVmStandardImage:
        ImageFilter(memory, length, registers[0], registers[1]);
        break;
    case kVmStandardAudio:
        AudioFilter(memory, length, registers[0]);
        break;
    case kVmStandardCase:
        CaseRestoreFilter(memory, length);
        break;
    default:
        break;
    }
}
