// Programs written in the machine's byte code (with the test assembler) and
// run by the interpreter: arithmetic and flags, jumps, the stack, memory
// addressing at the edges, global and static data, the instruction budget.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/vm.h"
#include "vm_asm.h"

namespace {

using namespace vmtest;
using Bytes = std::vector<uint8_t>;

const uint32_t kSignFlag = 0x80000000u;

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

class Interpreter : public ::testing::Test {
protected:
    void Load(const Assembler& a, FilterProgram& program) {
        Bytes code = a.Code();
        vm.Parse(code.data(), uint32_t(code.size()), program);
        ASSERT_NE(program.commands[0].opcode, uint32_t(kVmStandard));
    }
    // Parses and runs a program; returns Execute's result.
    bool Run(const Assembler& a, FilterProgram& program) {
        Load(a, program);
        return vm.Execute(program);
    }
    bool Run(const Assembler& a) {
        FilterProgram program;
        return Run(a, program);
    }

    FilterVm vm;
};

TEST_F(Interpreter, LoopAddsOneToEveryByte) {
    // for (R0 = 0; R0 != R4; R0++) byte [R0] += 1; output = block.
    Assembler a;
    a.Op(kVmMov, R(0), Imm(0));                            // 0
    a.Op(kVmCmp, R(0), R(4));                              // 1
    a.Jump(kVmJz, 6);                                      // 2
    a.OpB(kVmAdd, Mem(0), Imm(1));                         // 3
    a.Op(kVmInc, R(0));                                    // 4
    a.Jump(kVmJmp, 1);                                     // 5
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalOutputPos), Imm(0));     // 6
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalBlockLength), R(4));     // 7

    FilterProgram program;
    Load(a, program);  // parsing starts the program afresh: registers after it
    const Bytes block = {0x00, 0x41, 0x7F, 0xFE, 0xFF, 0x10, 0x20};
    program.initRegisters[4] = uint32_t(block.size());
    vm.SetMemory(0, block.data(), uint32_t(block.size()));
    ASSERT_TRUE(vm.Execute(program));
    ASSERT_EQ(program.outputSize, block.size());
    const uint8_t* out = vm.OutputData(program);
    EXPECT_EQ(Bytes(out, out + program.outputSize),
              (Bytes{0x01, 0x42, 0x80, 0xFF, 0x00, 0x11, 0x21}));
    EXPECT_EQ(vm.memory[block.size()], 0) << "wrote past the block";
}

struct ArithmeticCase {
    const char* name;
    uint32_t opcode;
    bool byteMode;
    uint32_t x, y;      // R0, R1 before
    uint32_t flagsIn;   // flags before (carry for ADC/SBB)
    uint32_t r0, r1;    // R0, R1 after
    uint32_t flags;     // flags after
};

TEST_F(Interpreter, ArithmeticAndFlags) {
    const uint32_t S = kSignFlag, Z = 2, C = 1;
    const ArithmeticCase cases[] = {
        {"ADD", kVmAdd, false, 5, 7, 0, 12, 7, 0},
        {"ADD to zero keeps only the zero flag", kVmAdd, false, 0xFFFFFFFF, 1, 0, 0, 1, Z},
        {"ADD carry out", kVmAdd, false, 0x80000000, 0x80000001, 0, 1, 0x80000001, C},
        {"ADD sign", kVmAdd, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
        {"ADD byte 200+100", kVmAdd, true, 200, 100, 0, 44, 100, 0},
        {"ADD byte keeps the upper register bits", kVmAdd, true, 0x12345678, 0x10, 0,
         0x12345688, 0x10, 0},
        {"SUB borrow", kVmSub, false, 5, 7, 0, 0xFFFFFFFE, 7, S | C},
        {"SUB to zero", kVmSub, false, 7, 7, C, 0, 7, Z},
        {"CMP stores nothing", kVmCmp, false, 3, 5, 0, 3, 5, S | C},
        {"ADC with carry", kVmAdc, false, 5, 7, C, 13, 7, 0},
        {"ADC without carry", kVmAdc, false, 5, 7, 0, 12, 7, 0},
        {"ADC wraps to zero", kVmAdc, false, 0xFFFFFFFF, 0, C, 0, 0, Z},
        {"ADC wraps to itself", kVmAdc, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
        {"SBB with carry", kVmSbb, false, 7, 5, C, 1, 5, 0},
        {"SBB wraps to itself", kVmSbb, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
        {"SBB borrow", kVmSbb, false, 0, 0, C, 0xFFFFFFFF, 0, S | C},
        {"NEG", kVmNeg, false, 5, 9, 0, 0xFFFFFFFB, 9, S | C},
        {"NEG of zero", kVmNeg, false, 0, 9, 0, 0, 9, Z},
        {"INC wraps to zero", kVmInc, false, 0xFFFFFFFF, 9, 0, 0, 9, Z},
        {"INC drops the carry", kVmInc, false, 1, 9, C, 2, 9, 0},
        {"DEC below zero sets no carry", kVmDec, false, 0, 9, 0, 0xFFFFFFFF, 9, S},
        {"DEC byte", kVmDec, true, 0x100, 9, 0, 0x1FF, 9, S},
        {"XOR", kVmXor, false, 0xF0F0, 0xFF00, C, 0x0FF0, 0xFF00, 0},
        {"AND to zero", kVmAnd, false, 0xF0, 0x0F, 0, 0, 0x0F, Z},
        {"OR sign", kVmOr, false, 0x80000000, 1, 0, 0x80000001, 1, S},
        {"TEST stores nothing", kVmTest, false, 6, 3, 0, 6, 3, 0},
        {"SHL carry from bit 31", kVmShl, false, 0x80000001, 1, 0, 2, 1, C},
        {"SHL into the sign", kVmShl, false, 1, 31, 0, 0x80000000, 31, S},
        {"SHL count taken mod 32", kVmShl, false, 3, 33, 0, 6, 33, 0},
        {"SHL by 0 takes carry from bit 0 shifted by 31", kVmShl, false, 5, 0, 0, 5, 0, C},
        {"SHR carry", kVmShr, false, 3, 1, 0, 1, 1, C},
        {"SHR to zero with carry", kVmShr, false, 2, 2, 0, 0, 2, Z | C},
        {"SAR keeps the sign", kVmSar, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
        {"SAR byte works on the zero-extended byte", kVmSar, true, 0x80, 1, 0, 0x40, 1, 0},
        {"MUL low half, flags kept", kVmMul, false, 0x10000, 0x10000, S, 0, 0x10000, S},
        {"MUL byte", kVmMul, true, 0x12340010, 0x20, 0, 0x12340000, 0x20, 0},
        {"DIV", kVmDiv, false, 100, 7, 0, 14, 7, 0},
        {"DIV by zero does nothing", kVmDiv, false, 100, 0, Z, 100, 0, Z},
        {"NOT", kVmNot, false, 0x0F0F0F0F, 9, 0, 0xF0F0F0F0, 9, 0},
        {"NOT byte", kVmNot, true, 0x12345678, 9, 0, 0x12345687, 9, 0},
        {"MOVZX", kVmMovzx, false, 0x12345678, 0x1FF, 0, 0xFF, 0x1FF, 0},
        {"MOVSX negative", kVmMovsx, false, 0, 0x180, 0, 0xFFFFFF80, 0x180, 0},
        {"MOVSX positive", kVmMovsx, false, 0, 0x17F, 0, 0x7F, 0x17F, 0},
        {"XCHG", kVmXchg, false, 1, 2, 0, 2, 1, 0},
        {"XCHG byte", kVmXchg, true, 0x1111, 0x2222, 0, 0x1122, 0x2211, 0},
        {"MOV byte", kVmMov, true, 0xAAAAAAAA, 0x1234, 0, 0xAAAAAA34, 0x1234, 0},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        Assembler a;
        a.Op(kVmPush, Imm(c.flagsIn));
        a.Op(kVmPopf);
        a.Op(kVmMov, R(0), Imm(c.x));
        a.Op(kVmMov, R(1), Imm(c.y));
        a.Op(c.opcode, R(0), R(1), c.byteMode);
        a.Op(kVmPushf);
        a.Op(kVmPop, R(2));
        ASSERT_TRUE(Run(a));
        EXPECT_EQ(vm.r[0], c.r0);
        EXPECT_EQ(vm.r[1], c.r1);
        EXPECT_EQ(vm.r[2], c.flags);
    }
}

TEST_F(Interpreter, ConditionalJumps) {
    struct JumpCase {
        uint32_t opcode;
        uint32_t flags;
        bool taken;
    };
    const uint32_t S = kSignFlag, Z = 2, C = 1;
    const JumpCase cases[] = {
        {kVmJz, Z, true},   {kVmJz, C | S, false}, {kVmJnz, 0, true},   {kVmJnz, Z, false},
        {kVmJs, S, true},   {kVmJs, Z | C, false}, {kVmJns, C, true},   {kVmJns, S, false},
        {kVmJb, C, true},   {kVmJb, Z, false},     {kVmJbe, C, true},   {kVmJbe, Z, true},
        {kVmJbe, S, false}, {kVmJa, S, true},      {kVmJa, C, false},   {kVmJa, Z, false},
        {kVmJae, Z, true},  {kVmJae, C, false},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " flags " << c.flags);
        Assembler a;
        a.Op(kVmPush, Imm(c.flags));   // 0
        a.Op(kVmPopf);                 // 1
        a.Op(kVmMov, R(0), Imm(0));    // 2
        a.Jump(c.opcode, 5);           // 3
        a.Op(kVmMov, R(0), Imm(1));    // 4
        a.Op(kVmMov, R(1), Imm(7));    // 5
        ASSERT_TRUE(Run(a));
        EXPECT_EQ(vm.r[0], c.taken ? 0u : 1u);
        EXPECT_EQ(vm.r[1], 7u);
    }
}

TEST_F(Interpreter, JumpTargetsAtAndPastTheEnd) {
    // JMP R0: a target equal to the command count (or above it) ends the
    // program normally; a target inside continues there.
    Assembler a;
    a.Op(kVmJmp, R(0));           // 0
    a.Op(kVmMov, R(1), Imm(1));   // 1
    a.Op(kVmMov, R(2), Imm(2));   // 2
    FilterProgram program;
    Load(a, program);
    const uint32_t count = program.commandCount;
    const uint32_t targets[] = {2, count - 1, count, count + 1, 0xFFFFFFFFu};
    for (uint32_t target : targets) {
        SCOPED_TRACE(target);
        program.initRegisters[0] = target;
        program.initRegisters[1] = 0;
        program.initRegisters[2] = 0;
        EXPECT_TRUE(vm.Execute(program));
        EXPECT_EQ(vm.r[1], 0u);
        EXPECT_EQ(vm.r[2], target == 2 ? 2u : 0u);
    }
}

TEST_F(Interpreter, CallReturnAndStack) {
    Assembler a;
    a.Op(kVmMov, R(0), Imm(5));      // 0
    a.Jump(kVmCall, 4);              // 1
    a.Op(kVmAdd, R(0), Imm(100));    // 2
    a.Jump(kVmJmp, 7);               // 3
    a.Op(kVmShl, R(0), Imm(1));      // 4: subroutine
    a.Op(kVmPush, Imm(0xABCD));      // 5
    a.Op(kVmPop, R(3));              // 6
    a.Op(kVmRet);                    // 7: back to 2; reached again from 3 with
                                     // an empty stack, it ends the program
    ASSERT_TRUE(Run(a));
    EXPECT_EQ(vm.r[0], 110u);
    EXPECT_EQ(vm.r[3], 0xABCDu);
    EXPECT_EQ(vm.r[7], kVmMemorySize);
    EXPECT_EQ(Word(vm.memory + kVmMemorySize - 4), 2u) << "return address";
}

TEST_F(Interpreter, PushaAndPopa) {
    Assembler a;
    a.Op(kVmPusha);
    for (uint32_t i = 0; i < 7; i++)
        a.Op(kVmMov, R(i), Imm(0));
    a.Op(kVmPopa);
    FilterProgram program;
    Load(a, program);
    for (uint32_t i = 0; i < 7; i++)
        program.initRegisters[i] = 0x100 + i;
    ASSERT_TRUE(vm.Execute(program));
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_EQ(vm.r[i], 0x100 + i);
    EXPECT_EQ(vm.r[7], kVmMemorySize);
    // R0 at R7 - 4 down to R7 (its value before the push) at R7 - 32.
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_EQ(Word(vm.memory + kVmMemorySize - 4 * (i + 1)), 0x100 + i);
    EXPECT_EQ(Word(vm.memory + kVmMemorySize - 32), kVmMemorySize);
}

TEST_F(Interpreter, MemoryOperandsWrapInsideMemory) {
    Assembler a;
    // 32-bit store at the last address uses the spare bytes.
    a.Op(kVmMov, Abs(0x3FFFF), Imm(0x11223344));
    // Byte store through a register base far outside: reduced to 0x3FFFF.
    a.Op(kVmMov, R(2), Imm(0x7FFFF));
    a.OpB(kVmMov, Mem(2), Imm(0x5A));
    a.Op(kVmMov, R(1), Abs(0xFFFFFFFF));         // same place again
    // Base + displacement beyond 4 GiB wraps and is reduced: 0x40000 -> 0.
    a.Op(kVmMov, R(0), Imm(0xFFFFFFFF));
    a.Op(kVmMov, Mem(0, 0x40001), Imm(0xA1B2C3D4));
    // A stack pointer of 0 pushes at the top of memory.
    a.Op(kVmMov, R(7), Imm(0));
    a.Op(kVmPush, Imm(0x55667788));
    a.Op(kVmMov, R(7), Imm(kVmMemorySize));     // let the final RET end the run
    ASSERT_TRUE(Run(a));
    EXPECT_EQ(vm.r[1], 0x1122335Au);
    EXPECT_EQ(Word(vm.memory + 0), 0xA1B2C3D4u);
    EXPECT_EQ(Word(vm.memory + 0x40000 - 4), 0x55667788u);
    EXPECT_EQ(vm.memory[0x40000], 0x33);
    EXPECT_EQ(vm.memory[0x40001], 0x22);
    EXPECT_EQ(vm.memory[0x40002], 0x11);
}

TEST_F(Interpreter, OutputBlockFromGlobalArea) {
    struct OutputCase {
        uint32_t position, size;
        uint32_t output, outputSize;
    };
    const OutputCase cases[] = {
        {0x100, 0x20, 0x100, 0x20},
        {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
        {0x3FFF0, 0x10, 0, 0},            // would reach past the end
        {0x40010, 0x40008, 0x10, 0x08},   // both reduced to the memory size
        {0xFFFFFFFF, 1, 0, 0},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "/" << c.size);
        Assembler a;
        a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalOutputPos), Imm(c.position));
        a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalBlockLength), Imm(c.size));
        FilterProgram program;
        ASSERT_TRUE(Run(a, program));
        EXPECT_EQ(program.output, c.output);
        EXPECT_EQ(program.outputSize, c.outputSize);
    }
}

TEST_F(Interpreter, GlobalAndStaticData) {
    Assembler a;
    a.StaticData({0xAA, 0xBB, 0xCC, 0xDD});
    a.Op(kVmMov, R(0), Abs(kVmGlobalAddress + 0x48));     // static data after 8 extra bytes
    a.Op(kVmMov, R(1), Abs(kVmGlobalAddress + 0x40));     // extra global data
    a.Op(kVmMov, R(2), Abs(kVmGlobalAddress + 0x18));     // global word 6
    a.Op(kVmMov, Abs(kVmGlobalAddress + 0x44), Imm(0x99));
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalKeepSize), Imm(6));
    FilterProgram program;
    Load(a, program);
    ASSERT_EQ(program.staticDataSize, 4u);
    EXPECT_EQ(Bytes(program.staticData, program.staticData + 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
    program.initRegisters[3] = 77;
    uint8_t* global = program.SetGlobalDataSize(kVmFixedGlobalSize + 8);
    PutWord(global + 0x18, 0x600D);
    PutWord(global + 0x40, 0x01020304);
    PutWord(global + 0x44, 0x05060708);
    ASSERT_TRUE(vm.Execute(program));
    EXPECT_EQ(vm.r[0], 0xDDCCBBAAu);
    EXPECT_EQ(vm.r[1], 0x01020304u);
    EXPECT_EQ(vm.r[2], 0x600Du);
    EXPECT_EQ(vm.r[3], 77u) << "registers start from initRegisters";
    EXPECT_EQ(vm.r[7], kVmMemorySize);
    // 64 + 6 bytes of the global area are kept for the next run.
    ASSERT_EQ(program.globalDataSize, kVmFixedGlobalSize + 6);
    EXPECT_EQ(Word(program.globalData + 0x18), 0x600Du);
    EXPECT_EQ(Word(program.globalData + 0x40), 0x01020304u);
    EXPECT_EQ(program.globalData[0x44], 0x99);
    EXPECT_EQ(program.globalData[0x45], 0x00);

    // Nothing to keep: the global data is dropped.
    Assembler b;
    b.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalKeepSize), Imm(0));
    FilterProgram second;
    second.SetGlobalDataSize(kVmFixedGlobalSize);
    ASSERT_TRUE(Run(b, second));
    EXPECT_EQ(second.globalData, nullptr);
    EXPECT_EQ(second.globalDataSize, 0u);

    // A huge keep size is limited to the global area.
    Assembler c;
    c.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalKeepSize), Imm(0xFFFFFFFF));
    FilterProgram third;
    ASSERT_TRUE(Run(c, third));
    EXPECT_EQ(third.globalDataSize, kVmFixedGlobalSize + kVmGlobalSize);
}

TEST_F(Interpreter, GlobalAndStaticDataShareTheGlobalArea) {
    // Global data fills all but 2 bytes of the area: only 2 static bytes fit.
    Assembler a;
    a.StaticData({0x11, 0x22, 0x33, 0x44});
    FilterProgram program;
    Load(a, program);
    vm.EnsureMemory();
    std::memset(vm.memory + kVmGlobalAddress, 0xEE, kVmMemorySize - kVmGlobalAddress);
    uint8_t* global = program.SetGlobalDataSize(kVmGlobalSize - 2);
    std::memset(global, 0x77, kVmGlobalSize - 2);
    ASSERT_TRUE(vm.Execute(program));
    const uint8_t* end = vm.memory + kVmGlobalAddress + kVmGlobalSize;
    EXPECT_EQ(end[-3], 0x77);
    EXPECT_EQ(end[-2], 0x11);
    EXPECT_EQ(end[-1], 0x22);
    EXPECT_EQ(end[0], 0xEE);

    // Global data larger than the area: only the area is filled.
    program.SetGlobalDataSize(kVmGlobalSize + 16);
    std::memset(program.globalData, 0x66, kVmGlobalSize + 16);
    ASSERT_TRUE(vm.Execute(program));
    EXPECT_EQ(end[-1], 0x66);
    EXPECT_EQ(end[0], 0xEE);
}

TEST_F(Interpreter, WritesToAnImmediateChangeTheStoredProgram) {
    // XCHG R0, 10: the immediate lives in the command, so the next run sees
    // the value the previous run left there.
    Assembler a;
    a.Op(kVmXchg, R(0), Imm(10));
    FilterProgram program;
    Load(a, program);
    program.initRegisters[0] = 99;
    ASSERT_TRUE(vm.Execute(program));
    EXPECT_EQ(vm.r[0], 10u);
    ASSERT_TRUE(vm.Execute(program));
    EXPECT_EQ(vm.r[0], 99u);
}

TEST_F(Interpreter, EndlessLoopRunsOutOfBudgetAndIsDisabled) {
    Assembler a;
    a.Op(kVmInc, R(0));       // 0
    a.Jump(kVmJmp, 0);        // 1
    FilterProgram definition;
    Load(a, definition);
    FilterProgram pending;    // shares the definition's commands
    pending.ShareCommands(definition);
    EXPECT_FALSE(vm.Execute(pending));
    // 25000000 commands: 12500000 INC, the last JMP finds the budget empty.
    EXPECT_EQ(vm.r[0], 12500000u);
    EXPECT_EQ(definition.commands[0].opcode, uint32_t(kVmRet));
    // Disabled: the next run does nothing and ends normally.
    pending.initRegisters[0] = 5;
    EXPECT_TRUE(vm.Execute(pending));
    EXPECT_EQ(vm.r[0], 5u);
}

TEST_F(Interpreter, BudgetBoundary) {
    // DEC R0 / JNZ 0 runs 2 * R0 commands; the check is made at each taken
    // jump after the count: 12500000 rounds fit, one more does not.
    Assembler a;
    a.Op(kVmDec, R(0));       // 0
    a.Jump(kVmJnz, 0);        // 1
    const struct {
        uint32_t rounds;
        bool ok;
    } cases[] = {{12500000, true}, {12500001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rounds);
        FilterProgram program;
        Load(a, program);
        program.initRegisters[0] = c.rounds;
        EXPECT_EQ(vm.Execute(program), c.ok);
        EXPECT_EQ(vm.r[0], c.ok ? 0u : 1u);
    }
}

TEST_F(Interpreter, ReturnPopsItsTargetFromTheStack) {
    // RET with R7 below the top of memory pops a command index: inside the
    // program execution goes on there, outside it ends. With R7 at or above
    // the top the program ends without popping. Command 5 jumps past the end
    // so that the final RET does not pop again.
    const struct {
        uint32_t stackPointer;
        uint32_t target;
        uint32_t r0;
        uint32_t r7;
    } cases[] = {
        {0x10, 4, 1, 0x14},
        {0x10, 0x7FFFFFFF, 0, 0x14},
        {0x40010, 4, 0, 0x40010},
        {0xFFFFFFF0, 4, 0, 0xFFFFFFF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stackPointer << " -> " << c.target);
        Assembler a;
        a.Op(kVmMov, Abs(0x10), Imm(c.target));   // 0
        a.Op(kVmMov, R(7), Imm(c.stackPointer));  // 1
        a.Op(kVmRet);                             // 2
        a.Op(kVmMov, R(0), Imm(2));               // 3
        a.Op(kVmMov, R(0), Imm(1));               // 4
        a.Jump(kVmJmp, 1000);                     // 5
        ASSERT_TRUE(Run(a));
        EXPECT_EQ(vm.r[0], c.r0);
        EXPECT_EQ(vm.r[7], c.r7);
    }
}

}  // namespace
