// Turns fuzz bytes into valid filter programs: byte code with a right check
// byte, optional static data and commands whose opcodes and operands are
// coded exactly as the parser reads them. The commands meant are kept beside
// the byte code, so that a target can compare them with what the parser
// made of it.
//
// Three kinds of program:
//   Any          every opcode, operand kind and jump target;
//   Terminating  runs each command at most once: no stack commands (push,
//                pop, call, return), jumps only forward to fixed targets and
//                no register operand R7 (the stack pointer, which the final
//                return reads);
//   Identity     Terminating, and no memory operands either: the machine's
//                memory, and so the filter's output, stay as they were.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "decode/vm.h"
#include "stream_writer.h"

// The parsed program type, by a name that the encoder's FilterProgram()
// function does not hide.
using VmProgram = FilterProgram;

namespace fuzzsupport {

enum class ProgramKind { Any, Terminating, Identity };

// One command as the parser should build it: jump targets absolute, a memory
// operand without base register with base 8.
struct MeantOperand {
    uint32_t kind = kVmOperandNone;
    uint32_t value = 0;
    uint32_t displacement = 0;
};
struct MeantCommand {
    uint32_t opcode = kVmRet;
    bool byteMode = false;
    MeantOperand op1, op2;
};

struct MeantProgram {
    std::vector<uint8_t> code;
    std::vector<MeantCommand> commands;
    std::vector<uint8_t> staticData;
};

namespace vmprogram {

inline bool IsStackCommand(uint32_t op) {
    return op == kVmPush || op == kVmPop || op == kVmCall || op == kVmRet || op == kVmPusha ||
           op == kVmPopa || op == kVmPushf || op == kVmPopf;
}

// Values where the machine's arithmetic, flags and address reduction change
// behaviour.
inline uint32_t EdgeValue(Choices& in) {
    static const uint32_t kEdges[] = {0,           1,           2,           7,
                                      31,          32,          33,          0x7F,
                                      0x80,        0xFF,        0x100,       0x3BFFF,
                                      0x3C000,     0x3FFFC,     0x3FFFF,     0x40000,
                                      0x7FFFFFFF,  0x80000000u, 0xFFFFFF80u, 0xFFFFFFFEu,
                                      0xFFFFFFFFu};
    return kEdges[in.Byte() % (sizeof(kEdges) / sizeof(kEdges[0]))];
}

// Codes an operand as the parser reads it; form picks among the codings
// that can hold it (number lengths, a memory operand at a register with no
// displacement in its short or its long form).
inline void CodeOperand(BitWriter& w, const MeantOperand& op, bool byteMode, uint32_t form) {
    switch (op.kind) {
    case kVmOperandRegister:
        w.Put(1, 1);
        w.Put(op.value, 3);
        break;
    case kVmOperandImmediate:
        w.Put(0, 2);
        if (byteMode)
            w.Put(op.value, 8);
        else
            w.PutNumber(op.value, form >> 1);
        break;
    default:
        if (op.value == 8) {  // no base register
            w.Put(7, 4);
            w.PutNumber(op.displacement, form >> 1);
        } else if (op.displacement == 0 && (form & 1) == 0) {
            w.Put(2, 3);
            w.Put(op.value, 3);
        } else {
            w.Put(6, 4);
            w.Put(op.value, 3);
            w.PutNumber(op.displacement, form >> 1);
        }
        break;
    }
}

// An operand of any form the kind allows; no immediate when jumpTarget (the
// parser reads an immediate jump target as a jump code, see JumpCode).
inline void PutOperand(BitWriter& w, Choices& in, ProgramKind kind, bool byteMode,
                       bool jumpTarget, MeantOperand& op) {
    const uint32_t registers = kind == ProgramKind::Any ? 8 : 7;
    uint32_t choice = in.Byte();
    uint32_t form = choice >> 4;
    uint32_t which = kind == ProgramKind::Identity ? choice % 2 : choice % 5;
    if (jumpTarget && which == 1)
        which = 0;
    op.displacement = 0;
    switch (which) {
    case 0:
        op.kind = kVmOperandRegister;
        op.value = in.Below(registers);
        break;
    case 1:
        op.kind = kVmOperandImmediate;
        if (byteMode)
            op.value = in.Byte();
        else
            op.value = (form & 1) ? in.Bits(32) : (form & 2) ? EdgeValue(in) : in.Byte() % 32;
        break;
    case 2:
        op.kind = kVmOperandMemory;
        op.value = in.Below(8);
        form &= ~1u;
        break;
    case 3:
        op.kind = kVmOperandMemory;
        op.value = in.Below(8);
        op.displacement = (form & 2) ? EdgeValue(in) : (form & 1) ? in.Bits(32) : in.Bits(16);
        form |= 1;
        break;
    default:
        op.kind = kVmOperandMemory;
        op.value = 8;  // no base register
        op.displacement = (form & 2) ? EdgeValue(in) : (form & 1) ? in.Bits(32) : in.Bits(18);
        break;
    }
    CodeOperand(w, op, byteMode, form);
}

// The coded value of a jump from command index to target: values below 256
// are short relative jumps (-128..127), larger ones the offset plus 256,
// modulo 2^32. A backward offset from -256 to -129 has no code; the target is
// moved to -128 then.
inline uint32_t JumpCode(uint32_t& target, uint32_t index, bool compact) {
    int32_t rel = int32_t(target - index);
    if (rel >= -256 && rel < -128) {
        rel = -128;
        target = index - 128;
    }
    if (compact || (rel >= -256 && rel < 0)) {
        if (rel >= 0 && rel < 8)
            return uint32_t(rel);
        if (rel >= -8 && rel < 0)
            return uint32_t(rel + 16);
        if (rel >= 8 && rel < 128)
            return uint32_t(rel + 8);
        if (rel >= -128 && rel < -8)
            return uint32_t(rel + 264);
    }
    return 256u + uint32_t(rel);
}

// Codes a command whose operands are all given; a jump or call with an
// immediate operand takes its op1.value as the absolute target (JumpCode may
// move it). Appends the command to program.commands.
inline void PutCommand(BitWriter& w, MeantCommand c, uint32_t form, MeantProgram& program) {
    const uint32_t index = uint32_t(program.commands.size());
    if (c.opcode < 8)
        w.Put(c.opcode, 4);
    else
        w.Put(c.opcode + 24, 6);
    const uint8_t props = kVmOpcodeProperties[c.opcode];
    if (props & kVmPropByteMode)
        w.Put(c.byteMode ? 1 : 0, 1);
    else
        c.byteMode = false;
    // A byte-mode immediate has 8 bits.
    for (MeantOperand* op : {&c.op1, &c.op2})
        if (c.byteMode && op->kind == kVmOperandImmediate)
            op->value &= 0xFF;
    const uint32_t operands = props & kVmPropOperands;
    const bool jump = operands == 1 && (props & (kVmPropJump | kVmPropCall)) != 0;
    if (jump && c.op1.kind == kVmOperandImmediate) {
        const uint32_t code = JumpCode(c.op1.value, index, (form & 1) != 0);
        w.Put(0, 2);
        w.PutNumber(code, form >> 1);
    } else if (operands > 0) {
        CodeOperand(w, c.op1, c.byteMode, form);
    }
    if (operands > 1)
        CodeOperand(w, c.op2, c.byteMode, form >> 2);
    if (operands < 2)
        c.op2 = MeantOperand();
    if (operands < 1)
        c.op1 = MeantOperand();
    program.commands.push_back(c);
}

inline MeantOperand Reg(uint32_t r) { return MeantOperand{kVmOperandRegister, r, 0}; }
inline MeantOperand Imm(uint32_t v) { return MeantOperand{kVmOperandImmediate, v, 0}; }
inline MeantOperand Mem(uint32_t base, uint32_t displacement) {
    return MeantOperand{kVmOperandMemory, base, displacement};
}
inline MeantCommand Cmd(uint32_t opcode, MeantOperand a = MeantOperand(),
                        MeantOperand b = MeantOperand(), bool byteMode = false) {
    MeantCommand c;
    c.opcode = opcode;
    c.byteMode = byteMode;
    c.op1 = a;
    c.op2 = b;
    return c;
}

// Pieces of program that random commands seldom make: loops, calls, stack
// and memory accesses at the edge of the machine's memory, the global words
// that name the output, flags from edge values tested by every conditional
// jump. Terminating and Identity programs take only the pieces that keep
// their promise (forward jumps, no stack, no R7; Identity: no memory).
static const uint32_t kPieces = 8;

inline void PutPiece(BitWriter& w, Choices& in, ProgramKind kind, uint32_t piece,
                     MeantProgram& program) {
    static const uint32_t kConditionalJumps[] = {kVmJz, kVmJnz, kVmJs, kVmJns,
                                                 kVmJb, kVmJbe, kVmJa, kVmJae};
    static const uint32_t kFlagSetters[] = {kVmCmp, kVmSub, kVmAdd, kVmAdc, kVmSbb, kVmTest,
                                            kVmAnd, kVmOr,  kVmXor, kVmShl, kVmShr, kVmSar,
                                            kVmInc, kVmDec, kVmNeg};
    static const uint32_t kEdgeOps[] = {kVmShl,   kVmShr, kVmSar, kVmMul, kVmDiv, kVmMovzx,
                                        kVmMovsx, kVmAdc, kVmSbb, kVmNot, kVmNeg, kVmXchg};
    const uint32_t form = in.Byte();
    const uint32_t reg = in.Below(7);  // never R7 unless a piece means it
    const bool any = kind == ProgramKind::Any;
    auto here = [&]() { return uint32_t(program.commands.size()); };
    if (!any && piece != 5 && piece != 6 && piece != 7)
        piece = 6;
    if (kind == ProgramKind::Identity && piece == 5)
        piece = 7;
    switch (piece) {
    case 0: {
        // A counted loop: set a counter, a command or two, count and jump
        // back while the condition holds. Counter 0 with "dec, jnz" runs
        // until the budget ends.
        const uint32_t count = (form & 1) ? EdgeValue(in) : in.Byte() % 24;
        PutCommand(w, Cmd(kVmMov, Reg(reg), Imm(count)), form >> 1, program);
        const uint32_t top = here();
        for (uint32_t i = 0, n = 1 + in.Byte() % 2; i < n; i++) {
            const uint32_t op = kEdgeOps[in.Byte() % (sizeof(kEdgeOps) / sizeof(kEdgeOps[0]))];
            PutCommand(w, Cmd(op, Mem(in.Below(9), in.Bits(18)), Reg(in.Below(8)), in.Flag()),
                       in.Byte(), program);
        }
        switch ((form >> 3) % 3) {
        case 0:
            PutCommand(w, Cmd(kVmDec, Reg(reg)), 0, program);
            PutCommand(w, Cmd(kVmJnz, Imm(top)), form >> 5, program);
            break;
        case 1:
            PutCommand(w, Cmd(kVmSub, Reg(reg), Imm(1)), form >> 5, program);
            PutCommand(w, Cmd(kVmJae, Imm(top)), form >> 5, program);
            break;
        default:
            PutCommand(w, Cmd(kVmInc, Reg(reg)), 0, program);
            PutCommand(w, Cmd(kVmCmp, Reg(reg), Imm(count)), form >> 5, program);
            PutCommand(w, Cmd(kVmJb, Imm(top)), form >> 5, program);
            break;
        }
        break;
    }
    case 1: {
        // A subroutine: call it, jump over it on return; it saves and
        // restores a register (or all of them, or the flags) around a
        // command.
        const uint32_t at = here();
        const uint32_t kind3 = form % 3;
        const uint32_t body = 3;
        PutCommand(w, Cmd(kVmCall, (form & 8) ? Reg(reg) : Imm(at + 2)), form >> 4, program);
        PutCommand(w, Cmd(kVmJmp, Imm(at + 2 + body + 1)), form >> 5, program);
        PutCommand(w, kind3 == 0 ? Cmd(kVmPush, Reg(reg)) : Cmd(kind3 == 1 ? kVmPusha : kVmPushf),
                   0, program);
        PutCommand(w, Cmd(kVmAdd, Reg(in.Below(8)), Imm(EdgeValue(in))), in.Byte(), program);
        PutCommand(w, kind3 == 0 ? Cmd(kVmPop, Reg(reg)) : Cmd(kind3 == 1 ? kVmPopa : kVmPopf),
                   0, program);
        PutCommand(w, Cmd(kVmRet), 0, program);
        break;
    }
    case 2: {
        // Never ends on its own: a jump to itself or back, or a call to
        // itself (the stack runs down through all of memory).
        const uint32_t at = here();
        switch (form % 3) {
        case 0:
            PutCommand(w, Cmd(kVmJmp, Imm(at)), form >> 2, program);
            break;
        case 1:
            PutCommand(w, Cmd(kVmCall, Imm(at)), form >> 2, program);
            break;
        default:
            PutCommand(w, Cmd(kVmPush, Mem(reg, EdgeValue(in))), form >> 2, program);
            PutCommand(w, Cmd(kVmJmp, Imm(at)), form >> 3, program);
            break;
        }
        break;
    }
    case 3: {
        // The stack pointer at an edge, then a stack command.
        static const uint32_t kStackOps[] = {kVmPush, kVmPop, kVmPusha, kVmPopa,
                                             kVmPushf, kVmPopf, kVmCall, kVmRet};
        PutCommand(w, Cmd(kVmMov, Reg(7), Imm(EdgeValue(in))), form, program);
        const uint32_t op = kStackOps[in.Byte() % 8];
        MeantCommand c = Cmd(op);
        if (op == kVmPush)
            c.op1 = Imm(EdgeValue(in));
        else if (op == kVmPop)
            c.op1 = (form & 1) ? Reg(in.Below(8)) : Mem(reg, 0);
        else if (op == kVmCall)
            c.op1 = Imm(here() + 1);
        PutCommand(w, c, form >> 1, program);
        break;
    }
    case 4: {
        // Accesses that end at the last bytes of memory or wrap around it,
        // by a register at an edge plus an edge displacement, or absolute.
        PutCommand(w, Cmd(kVmMov, Reg(reg), Imm(EdgeValue(in))), form, program);
        const MeantOperand at = (form & 1) ? Mem(8, EdgeValue(in)) : Mem(reg, EdgeValue(in));
        static const uint32_t kMemOps[] = {kVmMov, kVmAdd, kVmXchg, kVmMovzx, kVmMovsx,
                                           kVmInc, kVmNot, kVmCmp, kVmShl};
        const uint32_t op = kMemOps[in.Byte() % (sizeof(kMemOps) / sizeof(kMemOps[0]))];
        if (op == kVmMovzx || op == kVmMovsx)
            PutCommand(w, Cmd(op, Reg(in.Below(8)), at), form >> 1, program);
        else
            PutCommand(w, Cmd(op, at, Reg(in.Below(8)), (form & 2) != 0), form >> 2, program);
        break;
    }
    case 5: {
        // The global words that name the output and the data kept for the
        // next run, set to edge values.
        static const uint32_t kWords[] = {kVmGlobalBlockLength, kVmGlobalOutputPos,
                                          kVmGlobalKeepSize, kVmGlobalUseCount};
        for (uint32_t i = 0, n = 1 + form % 3; i < n; i++) {
            const uint32_t word = kWords[in.Byte() % 4];
            const uint32_t value = (in.Byte() & 1) ? EdgeValue(in) : in.Bits(16);
            PutCommand(w, Cmd(kVmMov, Mem(8, kVmGlobalAddress + word), Imm(value)), in.Byte(),
                       program);
        }
        break;
    }
    case 6: {
        // Flags from edge values, then a conditional jump (over the next
        // command, or anywhere in an Any program).
        const uint32_t op =
            kFlagSetters[in.Byte() % (sizeof(kFlagSetters) / sizeof(kFlagSetters[0]))];
        PutCommand(w, Cmd(kVmMov, Reg(reg), Imm(EdgeValue(in))), form, program);
        PutCommand(w, Cmd(op, Reg(reg), Imm(EdgeValue(in)), (form & 1) != 0), form >> 1, program);
        const uint32_t jcc = kConditionalJumps[in.Byte() % 8];
        const uint32_t target = any && (form & 0x80) ? here() + in.Below(16) - 8 : here() + 2;
        PutCommand(w, Cmd(jcc, Imm(target)), form >> 2, program);
        break;
    }
    default: {
        // Shifts, products, quotients and extensions of edge values, in
        // registers (memory untouched).
        const uint32_t op = kEdgeOps[in.Byte() % (sizeof(kEdgeOps) / sizeof(kEdgeOps[0]))];
        const uint32_t other = (reg + 1 + in.Below(6)) % 7;
        PutCommand(w, Cmd(kVmMov, Reg(reg), Imm(EdgeValue(in))), form, program);
        PutCommand(w, Cmd(op, Reg(reg), (form & 1) ? Reg(other) : Imm(EdgeValue(in)), (form & 2) != 0),
                   form >> 2, program);
        break;
    }
    }
}

}  // namespace vmprogram

// Writes a program of at most maxCommands commands (fewer when the bytes run
// out; a piece may pass the limit by a few) into program.
inline void WriteProgram(Choices& in, ProgramKind kind, uint32_t maxCommands,
                         MeantProgram& program) {
    using namespace vmprogram;
    BitWriter w;
    w.Put(0, 8);  // the check byte, set at the end
    program.commands.clear();
    program.staticData.clear();
    const uint32_t shape = in.Byte();
    if (shape & 1) {
        // Static data: its size less one, then the bytes. Sometimes the size
        // claims more than the code holds: the data then runs to the end of
        // the code (the zero bits that pad it to whole bytes included) and
        // no commands follow.
        const uint32_t n = 1 + in.Below(64);
        const bool cut = (shape & 6) == 6;
        const uint32_t present = cut ? in.Below(n) : n;
        w.Put(1, 1);
        w.PutNumber(n - 1, shape >> 4);
        for (uint32_t i = 0; i < present; i++) {
            uint8_t b = uint8_t(in.Byte());
            program.staticData.push_back(b);
            w.Put(b, 8);
        }
        if (cut) {
            if (w.BitCount() % 8 != 0)
                program.staticData.push_back(0);
            program.code = w.Bytes();
            program.code[0] = 0;
            for (size_t i = 1; i < program.code.size(); i++)
                program.code[0] ^= program.code[i];
            return;
        }
    } else {
        w.Put(0, 1);
    }
    const uint32_t count = 1 + in.Below(maxCommands);
    while (program.commands.size() < count && !in.Empty()) {
        const uint32_t index = uint32_t(program.commands.size());
        MeantCommand c;
        uint32_t op = in.Below(kVmDecodableOpcodes + kPieces);
        if (op >= kVmDecodableOpcodes) {
            PutPiece(w, in, kind, op - kVmDecodableOpcodes, program);
            continue;
        }
        if (kind != ProgramKind::Any && IsStackCommand(op))
            op = kVmMov;
        c.opcode = op;
        if (op < 8) {
            w.Put(op, 4);
        } else {
            w.Put(op + 24, 6);
        }
        const uint8_t props = kVmOpcodeProperties[op];
        if (props & kVmPropByteMode) {
            c.byteMode = in.Flag();
            w.Put(c.byteMode ? 1 : 0, 1);
        }
        const uint32_t operands = props & kVmPropOperands;
        const bool jump = operands == 1 && (props & (kVmPropJump | kVmPropCall)) != 0;
        if (jump && (kind != ProgramKind::Any || (in.Byte() & 3) != 0)) {
            // A fixed target: forward only unless any program will do.
            uint32_t choice = in.Byte();
            uint32_t target;
            if (kind == ProgramKind::Any)
                target = (choice & 0x80) ? in.Bits(32) : index + in.Below(64) - 24;
            else
                target = index + 1 + in.Below(count - index + 2);
            const uint32_t code = JumpCode(target, index, (choice & 1) != 0);
            c.op1.kind = kVmOperandImmediate;
            c.op1.value = target;
            w.Put(0, 2);
            w.PutNumber(code, choice >> 1);
        } else {
            if (operands > 0)
                PutOperand(w, in, kind, c.byteMode, jump, c.op1);
            if (operands > 1)
                PutOperand(w, in, kind, c.byteMode, false, c.op2);
        }
        program.commands.push_back(c);
    }
    program.code = w.Bytes();
    uint8_t check = 0;
    for (size_t i = 1; i < program.code.size(); i++)
        check ^= program.code[i];
    program.code[0] = check;
}

// True when the parsed program starts with the commands meant (the zero bits
// that pad the code to whole bytes may add commands after them) and has the
// static data meant.
inline bool ParsedAsMeant(const VmProgram& parsed, const MeantProgram& meant) {
    if (parsed.commandCount < meant.commands.size() + 1)
        return false;
    if (parsed.commands[parsed.commandCount - 1].opcode != kVmRet)
        return false;
    if (parsed.staticDataSize != meant.staticData.size())
        return false;
    for (size_t i = 0; i < meant.staticData.size(); i++)
        if (parsed.staticData[i] != meant.staticData[i])
            return false;
    auto same = [](const VmOperand& got, const MeantOperand& want) {
        if (got.kind != want.kind || got.value != want.value)
            return false;
        return want.kind != kVmOperandMemory || got.displacement == want.displacement;
    };
    for (size_t i = 0; i < meant.commands.size(); i++) {
        const VmCommand& got = parsed.commands[i];
        const MeantCommand& want = meant.commands[i];
        if (got.opcode != want.opcode || got.byteMode != want.byteMode ||
            !same(got.op1, want.op1) || !same(got.op2, want.op2))
            return false;
    }
    return true;
}

}  // namespace fuzzsupport
