// The filter machine on arbitrary byte code: the input is parsed as a
// program (with its check byte forced right, so that the commands are
// actually read) and executed over a block of the input's own bytes, twice,
// as the LZ decoder reuses programs. No access may leave the machine's
// memory and the output block must lie inside it. The instruction budget is
// lowered to keep each run short. Some inputs run a native standard filter
// with the same hostile registers instead of the parsed program. The machine
// is made once; its memory is cleared for every input, so that nothing an
// earlier input left there changes a run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/vm.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(4096)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 4)
        return 0;
    static FilterVm vm;
    vm.instructionBudget = 5000;
    vm.EnsureMemory();
    memset(vm.memory, 0, kVmMemorySize + 4);

    static std::vector<uint8_t> code;
    code.assign(data, data + size);
    // The first byte picks the register setup; the check byte is made right
    // unless the low bit asks for a wrong one.
    const uint8_t mode = code[0];
    uint8_t check = 0;
    for (size_t i = 2; i < code.size(); i++)
        check ^= code[i];
    code[1] = (mode & 1) ? uint8_t(check ^ 0x55) : check;

    FilterProgram program;
    vm.Parse(code.data() + 1, uint32_t(code.size() - 1), program);
    if ((mode & 0xC0) == 0xC0) {
        // Run one of the native standard filters instead, with the hostile
        // register values below: it must stay inside memory as well. As in
        // a recognised standard program, it is the only command.
        program.commandCount = 1;
        program.commands[0].opcode = kVmStandard;
        program.commands[0].op1.kind = kVmOperandNone;
        program.commands[0].op1.value = 1 + data[1] % 7;
    }

    const uint32_t blockLength = uint32_t(size) * 37 % 0x40000;
    program.initRegisters[0] = (mode & 2) ? 0xFFFFFFFFu : uint32_t(data[2]);
    program.initRegisters[1] = (mode & 4) ? 0x7FFFFFFFu : uint32_t(data[3]) * 3;
    program.initRegisters[3] = kVmGlobalAddress;
    program.initRegisters[4] = (mode & 8) ? uint32_t(data[2]) << (data[3] & 15) : blockLength;
    program.initRegisters[6] = (mode & 16) ? 0x80000000u : uint32_t(size);
    uint8_t* global = program.SetGlobalDataSize(kVmFixedGlobalSize + (mode >> 5));
    memset(global, 0, program.globalDataSize);
    memcpy(global + kVmGlobalBlockLength, &blockLength, 4);
    vm.SetMemory(0, data, uint32_t(size));

    for (int run = 0; run < 2; run++) {
        vm.Execute(program);
        if (uint64_t(program.output) + program.outputSize > kVmMemorySize)
            abort();
        uint8_t sink = 0;
        const uint8_t* out = vm.OutputData(program);
        for (uint32_t i = 0; i < program.outputSize; i++)
            sink ^= out[i];
        (void)sink;
    }
    return 0;
}
