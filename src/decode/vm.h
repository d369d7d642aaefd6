// The filter machine: a small 32-bit register machine that runs the programs
// filter records carry, over a block of decoded bytes copied into its memory.
//
// Seven well-known programs (x86 call and call/jump address translation,
// Itanium branch translation, delta, 24-bit image and audio prediction and a
// text case escape) are recognised by the length and CRC-32 of their byte code
// and run as native routines; any other program is interpreted.
//
// Memory map (256 KiB + 4 spare bytes, so that a 32-bit access at the last
// address stays inside):
//     0x00000 .. 0x3BFFF  work area; the block to filter is copied to 0
//     0x3C000 .. 0x3DFFF  global area (below)
//     ..        0x3FFFF   stack, growing down from 0x40000 (R7)
// Global area, little-endian 32-bit words at 0x3C000:
//     0x00..0x18  initial R0..R6
//     0x1C        block length; after execution: output size
//     0x20        0; after execution: output position
//     0x24, 0x28  bytes of the item written so far (low, high half)
//     0x2C        use count of the filter
//     0x30        after execution: bytes of global data beyond the first 64
//                 to carry to the next run
//     0x34..0x3F  zero
//     0x40..      the record's extra global data, then the static data
//
// Use (by the LZ decoder):
//     vm.EnsureMemory();
//     vm.Parse(code, codeLength, definition.program);       // once per definition
//     pending.program.ShareCommands(definition.program);    // per filter record
//     pending.program.SetStaticData(...); SetGlobalData(...); initRegisters[...]
//     vm.SetMemory(0, block, blockLength);
//     vm.Execute(pending.program);
//     write vm.memory + program.output, program.outputSize bytes
//
// No access of any program, however hostile, leaves the machine's memory:
// every address is reduced with kVmMemoryMask and the memory has 4 spare
// bytes.
#pragma once
#include <cstdint>

// The machine's words are little-endian in its memory, whatever the host.
inline uint32_t VmLoad32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}
inline void VmStore32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static const uint32_t kVmMemorySize = 0x40000;
static const uint32_t kVmMemoryMask = kVmMemorySize - 1;
static const uint32_t kVmGlobalAddress = 0x3C000;
static const uint32_t kVmGlobalSize = 0x2000;
static const uint32_t kVmFixedGlobalSize = 64;   // the fixed words 0x00..0x3F
static const uint32_t kVmMaxCodeLength = 0xFFFF;
static const uint32_t kVmInstructionBudget = 25000000;

// Offsets of the fixed words of the global area.
static const uint32_t kVmGlobalBlockLength = 0x1C;   // in: block length; out: output size
static const uint32_t kVmGlobalOutputPos = 0x20;     // out: output position
static const uint32_t kVmGlobalWrittenLow = 0x24;
static const uint32_t kVmGlobalWrittenHigh = 0x28;
static const uint32_t kVmGlobalUseCount = 0x2C;
static const uint32_t kVmGlobalKeepSize = 0x30;

enum VmOpcode {
    kVmMov = 0, kVmCmp, kVmAdd, kVmSub, kVmJz, kVmJnz, kVmInc, kVmDec,
    kVmJmp, kVmXor, kVmAnd, kVmOr, kVmTest, kVmJs, kVmJns, kVmJb,
    kVmJbe, kVmJa, kVmJae, kVmPush, kVmPop, kVmCall, kVmRet, kVmNot,
    kVmShl, kVmShr, kVmSar, kVmNeg, kVmPusha, kVmPopa, kVmPushf, kVmPopf,
    kVmMovzx, kVmMovsx, kVmXchg, kVmMul, kVmDiv, kVmAdc, kVmSbb, kVmPrint,
    // Runs a native standard filter; never decoded from byte code.
    kVmStandard
};
static const uint32_t kVmDecodableOpcodes = 40;   // 0..39

enum VmOperandKind {
    kVmOperandRegister = 0,
    kVmOperandImmediate = 1,
    kVmOperandMemory = 2,
    kVmOperandNone = 3
};

// Types of the standard filters (the value of a STANDARD command's operand).
enum VmStandardFilter {
    kVmStandardNone = 0,
    kVmStandardCall = 1,       // x86 E8
    kVmStandardCallJump = 2,   // x86 E8 and E9
    kVmStandardItanium = 3,
    kVmStandardImage = 4,      // 24-bit RGB
    kVmStandardAudio = 5,
    kVmStandardDelta = 6,
    kVmStandardCase = 7        // text case escape
};

// How a standard program is recognised: the byte code (check byte included)
// has exactly this length and CRC-32. A writer that wants a filter run
// natively sends that byte code; any other program is interpreted.
struct VmStandardProgram {
    uint32_t length;
    uint32_t crc;
    uint32_t type;  // VmStandardFilter
};
// Searched in this order.
inline constexpr VmStandardProgram kVmStandardPrograms[] = {
    {53, 0xAD576887u, kVmStandardCall},
    {57, 0x3CD7E57Eu, kVmStandardCallJump},
    {120, 0x3769893Fu, kVmStandardItanium},
    {29, 0x0E06077Du, kVmStandardDelta},
    {149, 0x1C2C5DC8u, kVmStandardImage},
    {216, 0xBC85E701u, kVmStandardAudio},
    {40, 0x46B9C560u, kVmStandardCase},
};

// Bits of the per-opcode property byte.
static const uint8_t kVmPropOperands = 0x03;    // operand count 0..2
static const uint8_t kVmPropByteMode = 0x04;   // byte mode allowed
static const uint8_t kVmPropJump = 0x08;
static const uint8_t kVmPropCall = 0x10;        // call or return
static const uint8_t kVmPropReadsFlags = 0x20;
static const uint8_t kVmPropWritesFlags = 0x40;
// Properties of opcodes 0..39.
extern const uint8_t kVmOpcodeProperties[kVmDecodableOpcodes];

struct VmOperand {
    uint32_t kind;          // VmOperandKind
    uint32_t value;         // register number, immediate value, or base register
                            // (a memory operand without base register holds 8
                            // here: its register part reads as 0)
    uint32_t displacement;  // memory operands
    uint32_t* cell;         // where a register or immediate operand lives;
                            // null for memory operands (addressed at run time)
};

struct VmCommand {
    uint32_t opcode;        // VmOpcode
    bool byteMode;
    VmOperand op1;
    VmOperand op2;
};

// A parsed program with the data of one run. A filter definition owns its
// commands; a pending filter shares its definition's commands (ShareCommands)
// and has its own static data, global data and registers. Owns its buffers.
struct FilterProgram {
    FilterProgram();
    ~FilterProgram();
    FilterProgram(const FilterProgram&) = delete;
    FilterProgram& operator=(const FilterProgram&) = delete;

    // Frees everything owned and empties the program.
    void Clear();
    // Uses the commands of definition (which must outlive this program's
    // runs). Frees commands this program owned. A program that fails at run
    // time is disabled for every program sharing its commands.
    void ShareCommands(const FilterProgram& definition);
    // Replaces the static data with a copy of size bytes (none when size is 0).
    void SetStaticData(const uint8_t* data, uint32_t size);
    // Resizes the global data to size bytes, keeping what fits and zero-filling
    // the rest; size 0 frees it. Returns globalData.
    uint8_t* SetGlobalDataSize(uint32_t size);

    VmCommand* commands;
    uint32_t commandCount;
    bool ownsCommands;
    uint8_t* staticData;
    uint32_t staticDataSize;
    uint8_t* globalData;        // at least kVmFixedGlobalSize bytes when set
    uint32_t globalDataSize;
    uint32_t initRegisters[7];  // R0..R6
    uint32_t output;            // after Execute: position of the output in memory
    uint32_t outputSize;        // after Execute: its size
};

class FilterVm {
public:
    FilterVm();
    ~FilterVm();
    FilterVm(const FilterVm&) = delete;
    FilterVm& operator=(const FilterVm&) = delete;

    // Allocates the memory (kVmMemorySize + 4 bytes, zero-filled) if it does
    // not exist yet; a failed allocation is the memory error.
    void EnsureMemory();

    // Builds program's command list and static data from length bytes of byte
    // code (length up to kVmMaxCodeLength is read in full). A wrong check
    // byte gives a program of a single RET; a standard program gives a single
    // STANDARD command. Replaces whatever program held.
    void Parse(const uint8_t* code, uint32_t length, FilterProgram& program);

    // Copies min(size, kVmMemorySize - position) bytes to memory at position;
    // nothing when position >= kVmMemorySize or data is already there. The
    // source may lie inside memory itself (e.g. a previous filter's output).
    void SetMemory(uint32_t position, const uint8_t* data, uint32_t size);

    // Runs program and sets its output, outputSize and the global data carried
    // to its next run. Returns false when the program failed (it ran out of its
    // instruction budget); it is then disabled (its first command becomes RET)
    // and its output is still what its global area names.
    bool Execute(FilterProgram& program);

    // The output block of the last Execute of program.
    const uint8_t* OutputData(const FilterProgram& program) const {
        return memory + program.output;
    }

    uint8_t* memory;    // kVmMemorySize + 4 bytes, owned; null before EnsureMemory
    uint32_t r[8];      // R0..R7; R7 is the stack pointer
    uint32_t flags;     // bit 0 carry, bit 1 zero, bit 31 sign
    // Commands one Execute may run before the program counts as failed;
    // kVmInstructionBudget unless a test harness lowers it.
    uint32_t instructionBudget;

private:
    // Points register operands at r and immediate ones at their own value.
    void BindOperands(VmCommand* commands, uint32_t count);
    bool Interpret(VmCommand* commands, uint32_t commandCount);
};
