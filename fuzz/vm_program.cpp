// The filter machine on valid programs: the fuzz bytes choose the commands
// (every opcode, byte mode, every operand form and jump coding) and the
// program is written as byte code the way the parser reads it, then parsed
// and run over a block of the input's bytes, twice, as the LZ decoder reuses
// programs. Checks:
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

#include "decode/vm.h"
#include "input_limit.h"
#include "stream_writer.h"
#include "vm_program.h"

FUZZ_INPUT_LIMIT_AND_FLAG(2048, "-len_control=0")

#define CHECK(x)                                                        \
    do {                                                                \
        if (!(x)) {                                                     \
            fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__,    \
                    __LINE__, #x);                                      \
            abort();                                                    \
        }                                                               \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    fuzzsupport::Choices in(data, size);
    const uint32_t mode = in.Byte();
    const fuzzsupport::ProgramKind kind = mode % 3 == 0   ? fuzzsupport::ProgramKind::Identity
                                          : mode % 3 == 1 ? fuzzsupport::ProgramKind::Terminating
                                                          : fuzzsupport::ProgramKind::Any;
    // Programs that may loop run into the budget; keep it small enough for
    // quick runs and large enough for real loops.
    static FilterVm vm;
    vm.instructionBudget = 20000;
    vm.EnsureMemory();
    memset(vm.memory, 0, VM_MEMORY_SIZE + 4);

    static fuzzsupport::MeantProgram meant;
    fuzzsupport::WriteProgram(in, kind, 200, meant);
    static FilterProgram program;
    vm.Parse(meant.code.data(), uint32_t(meant.code.size()), program);
    const bool standard = program.commandCount == 1 && program.commands[0].opcode == VM_STANDARD;
    if (!standard)
        CHECK(fuzzsupport::ParsedAsMeant(program, meant));

    // The block: the bytes left, up to the chosen length (the rest zeros);
    // mostly short, sometimes reaching into the global area.
    const uint32_t blockLength = (mode & 0x80) ? in.Bits(18) : in.Bits(10);
    size_t restSize;
    const uint8_t* rest = in.Rest(&restSize);
    const uint32_t copied = uint32_t(restSize < blockLength ? restSize : blockLength);
    vm.SetMemory(0, rest, copied);

    for (int i = 0; i < 7; i++)
        program.initRegisters[i] = (mode & 0x40) ? uint32_t(i) * 0x9E3779B9u : 0;
    program.initRegisters[3] = VM_GLOBAL_ADDRESS;
    program.initRegisters[4] = blockLength;
    uint8_t* global = program.SetGlobalDataSize(VM_FIXED_GLOBAL_SIZE + ((mode >> 2) & 15));
    memset(global, 0, program.globalDataSize);
    VmStore32(global + VM_GLOBAL_BLOCK_LENGTH, blockLength);

    const bool runsOnce = kind != fuzzsupport::ProgramKind::Any && !standard;
    const bool keepsMemory = kind == fuzzsupport::ProgramKind::Identity && !standard &&
                             blockLength + VM_FIXED_GLOBAL_SIZE < VM_GLOBAL_ADDRESS;
    for (int run = 0; run < 2; run++) {
        const bool ok = vm.Execute(program);
        CHECK(uint64_t(program.output) + program.outputSize <= VM_MEMORY_SIZE);
        if (runsOnce)
            CHECK(ok);
        if (keepsMemory) {
            CHECK(program.output == 0 && program.outputSize == blockLength);
            CHECK(memcmp(vm.memory, rest, copied) == 0);
            for (uint32_t i = copied; i < blockLength; i++)
                CHECK(vm.memory[i] == 0);
        }
        // The carried global data is what the next run starts from.
        if (program.globalDataSize < VM_FIXED_GLOBAL_SIZE) {
            global = program.SetGlobalDataSize(VM_FIXED_GLOBAL_SIZE);
            VmStore32(global + VM_GLOBAL_BLOCK_LENGTH, blockLength);
        }
    }
    return 0;
}
