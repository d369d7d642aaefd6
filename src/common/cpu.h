// The processor's optional instructions that the hot loops can use, found
// once at run time: the code is built for the baseline processor of its
// target (the Windows module runs on processors without any of them), and
// a routine that uses an extension is called only when the processor has
// it.
#pragma once

struct CpuFeatures {
    bool clmul = false;  // carry-less multiply (with SSE4.1): CRC-32 folding
    // 512-bit carry-less multiply (with AVX-512 and its registers enabled by
    // the system; 64-bit builds only): CRC-32 folding four times as wide
    bool clmulWide = false;
    bool aes = false;    // AES round instructions (with SSSE3)
    bool sha = false;    // SHA-1 round instructions (with SSSE3 and SSE4.1)
    bool shuffles = false;  // SSSE3 byte shuffles: the delta and call filters' vector paths
};

// The extensions the processor has and that are allowed (see CpuAllow).
const CpuFeatures& Cpu();

// Allows only the extensions set in allowed (and present); tests and
// benchmarks use it to run the portable paths on any processor. The default
// allows everything present.
void CpuAllow(const CpuFeatures& allowed);
