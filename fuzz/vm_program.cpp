// The filter machine on valid programs: the fuzz bytes choose the commands
// (every opcode, byte mode, every operand form and jump coding, and pieces
// random commands seldom make: loops, calls, stack and memory accesses at the
// edge of memory, the global words that name the output, flags from edge
// values before every conditional jump, programs that run out of budget) and
// the program is written as byte code the way the parser reads it, then
// parsed and run over a block of the input's bytes, twice, as the LZ decoder
// reuses programs. Some inputs spoil the check byte (the program must become
// a single return) or run one of the native standard filters instead, with
// register values chosen at the edges (for the x86 filters sometimes over a
// block of opcodes and addresses at the edges of what they translate), and
// some damage the code they made (checked for safety only). Some inputs send
// the byte code of a standard filter as the encoder writes it (it must be
// recognised), with valid and edge parameters and block lengths, and for
// short blocks run the same code once more made unrecognisable (one zero
// byte appended), so that the interpreter runs the real program. Others use
// a program as the LZ decoder uses a filter definition: several runs that
// share its commands, each with its own static and global data, the global
// data a run keeps carried to the next, one run's output as the next one's
// input. Checks:
//  - the parser builds exactly the commands and static data that were coded;
//  - no access leaves the machine's memory and the output lies inside it;
//  - a program that runs each command at most once ends within the
//    instruction budget;
//  - a program of register and immediate operands only leaves the memory as
//    it was, so its output is the block itself;
//  - a standard filter's byte code is recognised as that filter, and the
//    interpreted program gives the native filter's output;
//  - a program that ran out of budget is disabled for every run sharing its
//    commands (they end at once, successfully).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/vm.h"
#include "check.h"
#include "input_limit.h"
#include "stream_writer.h"
#include "vm_program.h"
// After vm_program.h: its FilterProgram() hides the program type's name
// (VmProgram from here on).
#include "encode/filters.h"

FUZZ_INPUT_LIMIT_AND_FLAG(2048, "-len_control=0")

namespace {

// A register value: small, at an edge, or any.
uint32_t RegisterValue(fuzzsupport::Choices& in, uint32_t blockLength) {
    static const uint32_t kEdges[] = {0, 1, 4, 0x3BFFF, 0x3C000, 0x40000, 0x7FFFFFFF, 0x80000000u,
                                      0xFFFFFFFFu};
    const uint32_t pick = in.Byte();
    switch (pick % 4) {
    case 0:
        return pick >> 2;
    case 1:
        return kEdges[(pick >> 2) % (sizeof(kEdges) / sizeof(kEdges[0]))];
    case 2:
        return blockLength + (pick >> 2) - 32;
    default:
        return in.Bits(32);
    }
}

// The global area as the LZ decoder sets it up for a filter run.
void SetDecoderGlobals(VmProgram& program, uint32_t extra) {
    uint8_t* global = program.SetGlobalDataSize(kVmFixedGlobalSize + extra);
    memset(global, 0, program.globalDataSize);
    for (uint32_t i = 0; i < 7; i++)
        VmStore32(global + 4 * i, program.initRegisters[i]);
    VmStore32(global + kVmGlobalBlockLength, program.initRegisters[4]);
    VmStore32(global + kVmGlobalUseCount, program.initRegisters[5]);
    VmStore32(global + kVmGlobalWrittenLow, program.initRegisters[6]);
}

// A block length at an edge of what the standard filters accept, or any.
uint32_t BlockLength(fuzzsupport::Choices& in) {
    static const uint32_t kLengths[] = {0,       1,       4,       5,       6,
                                        21,      22,      23,      0x1DFFF, 0x1E000,
                                        0x3BFFF, 0x3C000, 0x3C001, 0x3FFFF};
    const uint32_t pick = in.Byte();
    if (pick % 4 == 0)
        return kLengths[(pick >> 2) % (sizeof(kLengths) / sizeof(kLengths[0]))];
    if (pick % 4 == 1)
        return in.Bits(18) % (kVmGlobalAddress + 1);
    return in.Bits(10) % 600;
}

// The byte code of a standard filter as the encoder writes it: recognised as
// the native filter, run with valid and edge parameters; for short blocks
// also interpreted (the same code with a zero byte appended is no longer
// recognised; the extra bits parse as a harmless move between immediates)
// and both outputs compared.
void RunStandardCode(FilterVm& vm, fuzzsupport::Choices& in, uint32_t variant) {
    static const uint32_t kTypes[][2] = {{kFilterCall, kVmStandardCall},
                                         {kFilterCallJump, kVmStandardCallJump},
                                         {kFilterItanium, kVmStandardItanium},
                                         {kFilterDelta, kVmStandardDelta},
                                         {kFilterAudio, kVmStandardAudio}};
    const uint32_t* type = kTypes[(variant >> 4) % 5];
    uint32_t size = 0;
    const uint8_t* bytes = FilterProgram(type[0], &size);
    static VmProgram native, interpreted;
    vm.Parse(bytes, size, native);
    CHECK(native.commandCount == 2 && native.commands[0].opcode == kVmStandard &&
          native.commands[0].op1.value == type[1]);
    static std::vector<uint8_t> code;
    code.assign(bytes, bytes + size);
    code.push_back(0);
    vm.Parse(code.data(), uint32_t(code.size()), interpreted);
    CHECK(interpreted.commandCount > 2);

    const uint32_t blockLength = BlockLength(in);
    uint32_t* regs = native.initRegisters;
    memset(regs, 0, sizeof(native.initRegisters));
    const uint32_t pick = in.Byte();
    // Channels of delta and audio: few, or at an edge.
    regs[0] = (pick & 1) ? 1 + in.Byte() % 32 : RegisterValue(in, blockLength);
    regs[3] = kVmGlobalAddress;
    regs[4] = blockLength;
    regs[5] = in.Byte() % 3;
    regs[6] = (pick & 2) ? RegisterValue(in, blockLength) : in.Bits(16);
    memcpy(interpreted.initRegisters, regs, sizeof(native.initRegisters));

    // The block: input bytes, with x86 call and jump opcodes sprinkled in.
    static std::vector<uint8_t> block;
    block.assign(blockLength, 0);
    size_t restSize;
    const uint8_t* rest = in.Rest(&restSize);
    for (uint32_t i = 0; i < blockLength && i < restSize; i++)
        block[i] = rest[i];
    if (pick & 4)
        for (uint32_t i = 0; i + 5 < blockLength && i < restSize; i += 1 + rest[i] % 16)
            block[i] = uint8_t(0xE8 | (rest[i] & 1));

    memset(vm.memory, 0, kVmMemorySize + 4);
    vm.SetMemory(0, block.data(), blockLength);
    SetDecoderGlobals(native, 0);
    CHECK(vm.Execute(native));
    CHECK(uint64_t(native.output) + native.outputSize <= kVmMemorySize);
    // The interpreted program runs each channel in full (the native filter
    // stops at the block's end): only a few channels keep it in budget.
    const bool channels = type[1] == kVmStandardDelta || type[1] == kVmStandardAudio;
    if (blockLength > 600 || (pick & 0x80) == 0 || (channels && (pick & 1) == 0))
        return;
    static std::vector<uint8_t> expected;
    expected.assign(vm.OutputData(native), vm.OutputData(native) + native.outputSize);
    const uint32_t nativeOutput = native.output;

    memset(vm.memory, 0, kVmMemorySize + 4);
    vm.SetMemory(0, block.data(), blockLength);
    SetDecoderGlobals(interpreted, 0);
    vm.instructionBudget = 2000000;
    const bool ok = vm.Execute(interpreted);
    vm.instructionBudget = 5000;
    CHECK(ok);
    CHECK(interpreted.output == nativeOutput && interpreted.outputSize == expected.size());
    // The Itanium program's own loop also takes a bundle that starts exactly
    // 21 bytes before the block's end; the native routine, which readers run
    // for that program (and whose bound the encoder's forward transform
    // shares), leaves it. That bundle is not compared.
    uint32_t skipFrom = uint32_t(expected.size()), skipTo = skipFrom;
    if (type[1] == kVmStandardItanium && blockLength > 21 && (blockLength - 21) % 16 == 0) {
        skipFrom = blockLength - 21;
        skipTo = skipFrom + 16;
    }
    const uint8_t* got = vm.OutputData(interpreted);
    // (An empty vector may have no buffer at all: no memcmp then.)
    CHECK(skipFrom == 0 || memcmp(got, expected.data(), skipFrom) == 0);
    CHECK(skipTo >= expected.size() || memcmp(got + skipTo, expected.data() + skipTo, expected.size() - skipTo) == 0);
}

// A program used as the LZ decoder uses a filter definition: runs that share
// its commands, each with its own static data (any size, up to past the
// global area's end) and global data; the data a run keeps is carried to its
// next run; a run's output is the next run's input (moved inside memory);
// blocks are copied in two parts as a block across the window's end is.
void RunShared(FilterVm& vm, fuzzsupport::Choices& in, uint32_t mode) {
    static fuzzsupport::MeantProgram meant;
    fuzzsupport::WriteProgram(in, (mode & 1) ? fuzzsupport::ProgramKind::Any
                                             : fuzzsupport::ProgramKind::Terminating,
                              40, meant);
    VmProgram definition;
    vm.Parse(meant.code.data(), uint32_t(meant.code.size()), definition);
    CHECK(fuzzsupport::ParsedAsMeant(definition, meant));
    VmProgram runs[3];
    static const uint32_t kStaticSizes[] = {0, 1, 0x1FBF, 0x1FC0, 0x2000, 0x2001};
    static const uint32_t kGlobalSizes[] = {0, kVmFixedGlobalSize, kVmFixedGlobalSize + 1,
                                            0x1FC0, kVmGlobalSize, kVmGlobalSize + 4};
    static std::vector<uint8_t> data;
    for (VmProgram& run : runs) {
        run.ShareCommands(definition);
        const uint32_t pick = in.Byte();
        uint32_t staticSize = (pick & 1) ? definition.staticDataSize : kStaticSizes[(pick >> 1) % 6];
        const uint8_t* staticBytes = definition.staticData;
        if (staticSize != definition.staticDataSize) {
            data.assign(staticSize, uint8_t(pick));
            staticBytes = data.data();
        }
        run.SetStaticData(staticBytes, staticSize);
        for (int i = 0; i < 7; i++)
            run.initRegisters[i] = (pick & 0x10) ? RegisterValue(in, 0x100) : 0;
        run.initRegisters[3] = kVmGlobalAddress;
        run.initRegisters[4] = BlockLength(in);
        const uint32_t global = kGlobalSizes[(pick >> 5) % 6];
        if (global == 0)
            run.SetGlobalDataSize(0);
        else
            SetDecoderGlobals(run, global - kVmFixedGlobalSize);
    }
    memset(vm.memory, 0, kVmMemorySize + 4);
    size_t restSize;
    const uint8_t* rest = in.Rest(&restSize);
    bool disabled = false;
    for (uint32_t k = 0; k < 5; k++) {
        VmProgram& run = runs[k % 3];
        const uint32_t length = run.initRegisters[4];
        if (k == 0 || (restSize > k && (rest[k] & 1))) {
            // A new block, copied in two parts.
            const uint32_t split = restSize > 0 ? rest[0] % (length + 1) : 0;
            const uint32_t first = uint32_t(restSize < split ? restSize : split);
            vm.SetMemory(0, rest, first);
            vm.SetMemory(first, rest + first, uint32_t(restSize - first < length - first
                                                            ? restSize - first
                                                            : length - first));
        } else {
            // The last output, moved to the start of memory.
            const VmProgram& last = runs[(k + 2) % 3];
            vm.SetMemory(0, vm.OutputData(last), last.outputSize);
        }
        if (run.globalDataSize >= kVmFixedGlobalSize)
            VmStore32(run.globalData + kVmGlobalUseCount, k);
        const bool ok = vm.Execute(run);
        CHECK(uint64_t(run.output) + run.outputSize <= kVmMemorySize);
        if (disabled)
            CHECK(ok);
        if (!ok) {
            CHECK(definition.commands[0].opcode == kVmRet);
            disabled = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    fuzzsupport::Choices in(data, size);
    const uint32_t mode = in.Byte();
    const uint32_t variant = in.Byte();
    const fuzzsupport::ProgramKind kind = mode % 3 == 0   ? fuzzsupport::ProgramKind::Identity
                                          : mode % 3 == 1 ? fuzzsupport::ProgramKind::Terminating
                                                          : fuzzsupport::ProgramKind::Any;
    // Programs that may loop run into the budget; keep it small enough for
    // quick runs and large enough for real loops.
    static FilterVm vm;
    vm.instructionBudget = 5000;
    vm.EnsureMemory();
    memset(vm.memory, 0, kVmMemorySize + 4);

    if ((variant & 7) == 4) {
        RunStandardCode(vm, in, variant);
        return 0;
    }
    if ((variant & 7) == 5) {
        RunShared(vm, in, mode);
        return 0;
    }

    static fuzzsupport::MeantProgram meant;
    fuzzsupport::WriteProgram(in, kind, 200, meant);
    const bool badCheck = (variant & 7) == 1;
    if (badCheck)
        meant.code[0] ^= uint8_t(1 + (variant >> 4));
    // Some inputs damage the code they made (bytes changed, the code cut
    // short) and make the check byte right again: the parser then meets
    // operands and jumps no writer makes, cut off anywhere, and only the
    // safety checks apply.
    const bool damaged = (variant & 7) == 3 && meant.code.size() > 1;
    if (damaged) {
        std::vector<uint8_t>& code = meant.code;
        for (uint32_t i = 0, n = 1 + (variant >> 3) % 4; i < n && code.size() > 1; i++) {
            const size_t at = 1 + in.Bits(16) % (code.size() - 1);
            const uint8_t change = uint8_t(in.Byte());
            if (change == 0)
                code.resize(at);
            else
                code[at] ^= change;
        }
        uint8_t check = 0;
        for (size_t i = 1; i < code.size(); i++)
            check ^= code[i];
        code[0] = check;
    }
    static VmProgram program;
    vm.Parse(meant.code.data(), uint32_t(meant.code.size()), program);
    bool standard = program.commandCount == 1 && program.commands[0].opcode == kVmStandard;
    if (badCheck)
        CHECK(program.commandCount == 1 && program.commands[0].opcode == kVmRet);
    else if (!standard && !damaged)
        CHECK(fuzzsupport::ParsedAsMeant(program, meant));

    // The block: the bytes left, up to the chosen length (the rest zeros);
    // mostly short, sometimes reaching into the global area.
    const bool runStandard = (variant & 7) == 2;
    const uint32_t blockLength = (mode & 0x80) ? in.Bits(18) : in.Bits(10);
    for (int i = 0; i < 7; i++)
        program.initRegisters[i] = (mode & 0x40) || runStandard ? RegisterValue(in, blockLength) : 0;
    program.initRegisters[3] = kVmGlobalAddress;
    program.initRegisters[4] = (mode & 0x20) ? RegisterValue(in, blockLength) : blockLength;
    if (runStandard) {
        // A native standard filter, as a recognised standard program is run:
        // the only command.
        program.commandCount = 1;
        program.commands[0].opcode = kVmStandard;
        program.commands[0].op1.kind = kVmOperandNone;
        program.commands[0].op1.value = 1 + (variant >> 4) % 7;
        standard = true;
    }
    // For a standard x86 filter, half of the inputs build their block from
    // pieces: runs of input bytes, and call or jump opcodes followed by
    // addresses at the edges of what the filter translates (relative to
    // their place in the file).
    const bool built = runStandard && program.commands[0].op1.value <= kVmStandardCallJump && (mode & 1);
    if (built) {
        const uint32_t fileOffset = program.initRegisters[6];
        uint32_t pos = 0;
        while (pos + 5 <= blockLength && pos < 4096 && !in.Empty()) {
            const uint32_t pick = in.Byte();
            if (pick & 1) {
                vm.memory[pos++] = uint8_t(0xE8 | ((pick >> 1) & 1));
                const uint32_t place = pos + fileOffset;
                const uint32_t kAddresses[] = {0, 1, 0xFFFFFF, 0x1000000, 0x7FFFFFFF, 0x80000000u,
                                               0xFFFFFFFFu, 0u - place, 0u - place - 1, place,
                                               place - 1, in.Bits(32)};
                VmStore32(vm.memory + pos,
                          kAddresses[(pick >> 2) % (sizeof(kAddresses) / sizeof(kAddresses[0]))]);
                pos += 4;
            } else {
                for (uint32_t n = pick >> 1; n > 0 && pos < blockLength; n--)
                    vm.memory[pos++] = uint8_t(in.Byte());
            }
        }
    }
    size_t restSize;
    const uint8_t* rest = in.Rest(&restSize);
    const uint32_t copied = built ? 0 : uint32_t(restSize < blockLength ? restSize : blockLength);
    vm.SetMemory(0, rest, copied);
    // Global data of the fixed size and up to six bytes more, or none.
    const bool noGlobal = ((mode >> 2) & 7) == 7;
    uint8_t* global = program.SetGlobalDataSize(noGlobal ? 0 : kVmFixedGlobalSize + ((mode >> 2) & 7));
    if (!noGlobal) {
        memset(global, 0, program.globalDataSize);
        VmStore32(global + kVmGlobalBlockLength, blockLength);
    }

    const bool runsOnce = kind != fuzzsupport::ProgramKind::Any && !standard && !damaged;
    const bool keepsMemory = kind == fuzzsupport::ProgramKind::Identity && !standard && !damaged &&
                             !noGlobal && blockLength + kVmFixedGlobalSize < kVmGlobalAddress;
    for (int run = 0; run < 2; run++) {
        const bool ok = vm.Execute(program);
        CHECK(uint64_t(program.output) + program.outputSize <= kVmMemorySize);
        if (runsOnce)
            CHECK(ok);
        if (keepsMemory) {
            CHECK(program.output == 0 && program.outputSize == blockLength);
            CHECK(memcmp(vm.memory, rest, copied) == 0);
            for (uint32_t i = copied; i < blockLength; i++)
                CHECK(vm.memory[i] == 0);
        }
        // The carried global data is what the next run starts from.
        if (!noGlobal && program.globalDataSize < kVmFixedGlobalSize) {
            global = program.SetGlobalDataSize(kVmFixedGlobalSize);
            VmStore32(global + kVmGlobalBlockLength, blockLength);
        }
    }
    return 0;
}
