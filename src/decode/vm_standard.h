// The seven standard filter programs, recognised by the length and CRC-32 of
// their byte code and run natively instead of through the interpreter.
#pragma once
#include <cstdint>

// The standard filter type (VmStandardFilter) whose byte code has this length
// and CRC-32, or kVmStandardNone.
uint32_t FindStandardFilter(const uint8_t* code, uint32_t length);

// Runs standard filter type on the block at memory[0] whose length is
// registers[4] (registers holds R0..R7; the filters read R0, R1, R4 and R6).
// memory is the machine's memory (kVmMemorySize + 4 bytes). Filters that make
// a second copy put it right after the block and set the global output
// position to the block length; the others work in place. No position,
// whatever the register values, reaches outside memory. Unknown types do
// nothing.
void RunStandardFilter(uint32_t type, uint8_t* memory, const uint32_t* registers);

// The image filter's prediction of a byte from its left neighbour and the
// bytes above-right and above it in the previous row (the one of the three
// whose distance to left + aboveRight - above is smallest; a tie goes to
// left, one between the other two to above-right). Encoders predict with the
// same rule.
inline uint32_t PredictImageByte(uint32_t left, int32_t aboveRight, int32_t above) {
    const int32_t p = int32_t(left);
    const int32_t e = p + aboveRight - above;
    const int32_t da = e - p < 0 ? p - e : e - p;
    const int32_t db = e - aboveRight < 0 ? aboveRight - e : e - aboveRight;
    const int32_t dc = e - above < 0 ? above - e : e - above;
    if (da <= db && da <= dc)
        return left;
    return dc < db ? uint32_t(above) : uint32_t(aboveRight);
}
