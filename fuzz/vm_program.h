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
#include <vector>

#include "decode/vm.h"
#include "stream_writer.h"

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
    switch (which) {
    case 0:
        op.kind = kVmOperandRegister;
        op.value = in.Below(registers);
        w.Put(1, 1);
        w.Put(op.value, 3);
        break;
    case 1:
        op.kind = kVmOperandImmediate;
        w.Put(0, 2);
        if (byteMode) {
            op.value = in.Byte();
            w.Put(op.value, 8);
        } else {
            op.value = (form & 1) ? in.Bits(32) : in.Byte() % 32;
            w.PutNumber(op.value, form >> 1);
        }
        break;
    case 2:
        op.kind = kVmOperandMemory;
        op.value = in.Below(8);
        w.Put(2, 3);
        w.Put(op.value, 3);
        break;
    case 3:
        op.kind = kVmOperandMemory;
        op.value = in.Below(8);
        op.displacement = (form & 1) ? in.Bits(32) : in.Bits(16);
        w.Put(6, 4);
        w.Put(op.value, 3);
        w.PutNumber(op.displacement, form >> 1);
        break;
    default:
        op.kind = kVmOperandMemory;
        op.value = 8;  // no base register
        op.displacement = (form & 1) ? in.Bits(32) : in.Bits(18);
        w.Put(7, 4);
        w.PutNumber(op.displacement, form >> 1);
        break;
    }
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

}  // namespace vmprogram

// Writes a program of at most maxCommands commands (fewer when the bytes run
// out) into program.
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
    for (uint32_t index = 0; index < count && !in.Empty(); index++) {
        MeantCommand c;
        uint32_t op = in.Below(kVmDecodableOpcodes);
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
inline bool ParsedAsMeant(const FilterProgram& parsed, const MeantProgram& meant) {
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
