// The filter machine on valid programs: the fuzz bytes choose the commands
// (every opcode, byte mode, every operand form and jump coding) and the
// program is written as byte code the way the parser reads it, then parsed
// and run over a block of the input's bytes, twice, as the LZ decoder reuses
// programs. Some inputs spoil the check byte (the program must become a
// single return) or run one of the native standard filters instead, with
// register values chosen at the edges (for the x86 filters sometimes over a
// block of opcodes and addresses at the edges of what they translate), and
// some damage the code they made (checked for safety only). Checks:
//  - the parser builds exactly the commands and static data that were coded;
//  - no access leaves the machine's memory and the output lies inside it;
//  - a program that runs each command at most once ends within the
//    instruction budget;
//  - a program of register and immediate operands only leaves the memory as
//    it was, so its output is the block itself.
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
    static FilterProgram program;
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
