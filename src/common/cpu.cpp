/*
 * Runs CPUID once, on the first call to Cpu or CpuAllow, through the function-local static in
 * GetState, and keeps the detected set and the active set there. Cpu hands out the active set.
 * CpuAllow recomputes the active set from the detected one, so it can only narrow what the
 * processor has. Builds for other processors detect nothing and leave every flag false.
 */
#include "common/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

CpuFeatures Detect() {
    CpuFeatures f;
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid checks first that the instruction exists (old 32-bit
    // processors lack it) and that the leaf is supported.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    const bool sse2 = (d & bit_SSE2) != 0;
    const bool ssse3 = sse2 && (c & bit_SSSE3) != 0;
    f.shuffles = ssse3;
    const bool sse41 = ssse3 && (c & bit_SSE4_1) != 0;
    f.clmul = sse41 && (c & bit_PCLMUL) != 0;
    f.aes = ssse3 && (c & bit_AES) != 0;
    // Leaf 7 is read only when the processor reports it. Reading it overwrites a..d, so leaf 1's
    // registers are read again below.
    if (sse41 && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.sha = (b & bit_SHA) != 0;
#if defined(__x86_64__)
        // The system must save the vector registers' upper halves and the
        // mask registers (XCR0 bits 1, 2, 5, 6, 7).
        unsigned c1 = 0, d1 = 0, a1 = 0, b1 = 0;
        __get_cpuid(1, &a1, &b1, &c1, &d1);
        if (f.clmul && (c1 & bit_OSXSAVE) != 0 && (b & bit_AVX512F) != 0 && (c & bit_VPCLMULQDQ) != 0) {
            unsigned lo = 0, hi = 0;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            f.clmulWide = (lo & 0xE6) == 0xE6;
        }
#endif
    }
#endif
    return f;
}

struct State {
    CpuFeatures present = Detect();
    CpuFeatures active = present;
};

State& GetState() {
    static State state;
    return state;
}

}  // namespace

const CpuFeatures& Cpu() { return GetState().active; }

void CpuAllow(const CpuFeatures& allowed) {
    State& s = GetState();
    s.active.clmul = s.present.clmul && allowed.clmul;
    // Disallowing clmul also turns off clmulWide. Each call starts from present, so a later call
    // can restore what an earlier one removed.
    s.active.clmulWide = s.active.clmul && s.present.clmulWide && allowed.clmulWide;
    s.active.aes = s.present.aes && allowed.aes;
    s.active.sha = s.present.sha && allowed.sha;
    s.active.shuffles = s.present.shuffles && allowed.shuffles;
}
