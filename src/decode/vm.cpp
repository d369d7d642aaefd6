// The filter machine: byte-code parser and interpreter. The native standard
// filters are in vm_standard.cpp.
//
// Byte code, read as a bit stream (most significant bit first):
//     8 bits    check byte: the XOR of all following bytes; a mismatch gives
//               a program that does nothing (a single RET)
//     1 bit     1 = static data follows: a number n, then n + 1 bytes (cut
//               short at the end of the code), copied after the global data
//               at each run
//     commands until the code ends, each:
//       opcode  0 + 3 bits for opcodes 0..7, or 1 + 5 bits v for opcode v + 8
//               (8..39)
//       1 bit   byte mode, only for opcodes that allow it
//       operands, as many as the opcode has:
//               1 + 3 bits      register
//               00 + number     immediate (byte mode: 8 bits)
//               010 + 3 bits    memory at a register
//               0110 + 3 bits + number   memory at a register + displacement
//               0111 + number   memory at an absolute address
// "number" is the variable-length number of BitReader::ReadNumber. A jump or
// call target that is an immediate is relative to the command's index, coded
// compactly (JumpTarget). A RET is appended after the last command.
//
// Machine state during a run: eight 32-bit registers (R7 the stack pointer,
// starting at the top of memory), the flags (carry, zero, sign), the
// instruction pointer (a command index) and the memory (see vm.h). Execute
// sets the registers and the global and static data from the program, runs
// it within an instruction budget, and reads the output block and the global
// data to keep for the program's next run from the global area.
#include "decode/vm.h"
#include "decode/vm_standard.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"

// Operand count (bits 0-1), byte mode allowed (0x04), jump (0x08),
// call/return (0x10), reads flags (0x20), writes flags (0x40).
const uint8_t kVmOpcodeProperties[kVmDecodableOpcodes] = {
    6,  70, 70, 70, 41, 41, 69, 69, 9,  70, 70, 70, 70, 41, 41, 41, 41, 41, 41, 1,
    1,  17, 16, 5,  70, 70, 70, 69, 0,  0,  32, 64, 2,  2,  6,  6,  6,  102, 102, 0};

namespace {

const uint32_t kSign = 0x80000000u;
const uint32_t kCarry = 1;
const uint32_t kZero = 2;
// Base register number of an absolute memory operand: reads as 0.
const uint32_t kNoBaseRegister = 8;

// Bit reader over program byte code, most significant bit first. Reads the
// whole code, however long; bytes past its end read as zero, so a command cut
// off at the end of the code never reads outside it.
class CodeReader {
public:
    CodeReader(const uint8_t* code, uint32_t length)
        : data(code), size(length), byteIndex(0), bitIndex(0) {}

    uint32_t PeekBits16() const {
        uint32_t v = (uint32_t(At(byteIndex)) << 16) | (uint32_t(At(byteIndex + 1)) << 8) |
                     At(byteIndex + 2);
        return (v >> (8 - bitIndex)) & 0xFFFF;
    }
    void SkipBits(uint32_t n) {
        uint32_t t = bitIndex + n;
        byteIndex += t >> 3;
        bitIndex = t & 7;
    }
    uint32_t ReadBits(uint32_t n) {
        uint32_t v = PeekBits16() >> (16 - n);
        SkipBits(n);
        return v;
    }
    uint32_t ReadNumber() {
        uint32_t d = PeekBits16();
        switch (d >> 14) {
        case 0:
            SkipBits(6);
            return (d >> 10) & 0x0F;
        case 1:
            if (((d >> 10) & 0x0F) == 0) {
                SkipBits(14);
                return 0xFFFFFF00u | ((d >> 2) & 0xFF);
            }
            SkipBits(10);
            return (d >> 6) & 0xFF;
        case 2:
            SkipBits(2);
            return ReadBits(16);
        default: {
            SkipBits(2);
            uint32_t high = ReadBits(16);
            return (high << 16) | ReadBits(16);
        }
        }
    }
    uint32_t BytePosition() const { return byteIndex; }

private:
    uint8_t At(uint32_t i) const { return i < size ? data[i] : 0; }

    const uint8_t* data;
    uint32_t size;
    uint32_t byteIndex;
    uint32_t bitIndex;
};

void DecodeOperand(CodeReader& in, bool byteMode, VmOperand& op) {
    uint32_t d = in.PeekBits16();
    op.displacement = 0;
    op.cell = nullptr;
    if (d & 0x8000) {
        op.kind = kVmOperandRegister;
        op.value = (d >> 12) & 7;
        in.SkipBits(4);
    } else if ((d & 0xC000) == 0) {
        op.kind = kVmOperandImmediate;
        if (byteMode) {
            op.value = (d >> 6) & 0xFF;
            in.SkipBits(10);
        } else {
            in.SkipBits(2);
            op.value = in.ReadNumber();
        }
    } else if ((d & 0x2000) == 0) {
        op.kind = kVmOperandMemory;
        op.value = (d >> 10) & 7;
        in.SkipBits(6);
    } else if ((d & 0x1000) == 0) {
        op.kind = kVmOperandMemory;
        op.value = (d >> 9) & 7;
        in.SkipBits(7);
        op.displacement = in.ReadNumber();
    } else {
        op.kind = kVmOperandMemory;
        op.value = kNoBaseRegister;
        in.SkipBits(4);
        op.displacement = in.ReadNumber();
    }
}

// Growable command list used while parsing.
class CommandList {
public:
    CommandList() : items(nullptr), count(0), capacity(0) {}
    ~CommandList() { MemFree(items); }
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    VmCommand& Append() {
        if (count == capacity) {
            uint32_t grown = capacity + capacity / 4 + 32;
            void* p = MemRealloc(items, size_t(grown) * sizeof(VmCommand));
            if (p == nullptr)
                ReportMemoryError();
            items = static_cast<VmCommand*>(p);
            capacity = grown;
        }
        VmCommand& c = items[count++];
        c.opcode = kVmRet;
        c.byteMode = false;
        c.op1.kind = c.op2.kind = kVmOperandNone;
        c.op1.value = c.op2.value = 0;
        c.op1.displacement = c.op2.displacement = 0;
        c.op1.cell = c.op2.cell = nullptr;
        return c;
    }
    // Hands the array over; the list is empty afterwards.
    VmCommand* Release(uint32_t& n) {
        VmCommand* p = items;
        n = count;
        items = nullptr;
        count = capacity = 0;
        return p;
    }
    uint32_t Count() const { return count; }

private:
    VmCommand* items;
    uint32_t count;
    uint32_t capacity;
};

// Relative jump targets are coded compactly: large values are plain offsets,
// small ones cover short backward and forward jumps.
uint32_t JumpTarget(uint32_t v, uint32_t commandIndex) {
    if (v >= 256)
        v -= 256;
    else if (v >= 136)
        v -= 264;
    else if (v >= 16)
        v -= 8;
    else if (v >= 8)
        v -= 16;
    return v + commandIndex;
}

}  // namespace

// ---------------------------------------------------------------------------
// FilterProgram

FilterProgram::FilterProgram()
    : commands(nullptr), commandCount(0), ownsCommands(false), staticData(nullptr),
      staticDataSize(0), globalData(nullptr), globalDataSize(0), output(0), outputSize(0) {
    std::memset(initRegisters, 0, sizeof(initRegisters));
}

FilterProgram::~FilterProgram() { Clear(); }

void FilterProgram::Clear() {
    if (ownsCommands)
        MemFree(commands);
    commands = nullptr;
    commandCount = 0;
    ownsCommands = false;
    MemFree(staticData);
    staticData = nullptr;
    staticDataSize = 0;
    MemFree(globalData);
    globalData = nullptr;
    globalDataSize = 0;
    std::memset(initRegisters, 0, sizeof(initRegisters));
    output = 0;
    outputSize = 0;
}

void FilterProgram::ShareCommands(const FilterProgram& definition) {
    if (&definition == this)
        return;
    if (ownsCommands)
        MemFree(commands);
    commands = definition.commands;
    commandCount = definition.commandCount;
    ownsCommands = false;
}

void FilterProgram::SetStaticData(const uint8_t* data, uint32_t size) {
    uint8_t* copy = nullptr;
    if (size > 0) {
        copy = static_cast<uint8_t*>(MemAlloc(size));
        if (copy == nullptr)
            ReportMemoryError();
        std::memcpy(copy, data, size);
    }
    MemFree(staticData);
    staticData = copy;
    staticDataSize = size;
}

uint8_t* FilterProgram::SetGlobalDataSize(uint32_t size) {
    if (size == 0) {
        MemFree(globalData);
        globalData = nullptr;
        globalDataSize = 0;
        return nullptr;
    }
    if (size != globalDataSize) {
        void* p = MemRealloc(globalData, size);
        if (p == nullptr)
            ReportMemoryError();
        globalData = static_cast<uint8_t*>(p);
        if (size > globalDataSize)
            std::memset(globalData + globalDataSize, 0, size - globalDataSize);
        globalDataSize = size;
    }
    return globalData;
}

// ---------------------------------------------------------------------------
// FilterVm

FilterVm::FilterVm() : memory(nullptr), flags(0), instructionBudget(kVmInstructionBudget) {
    std::memset(r, 0, sizeof(r));
}

FilterVm::~FilterVm() { MemFree(memory); }

void FilterVm::EnsureMemory() {
    if (memory != nullptr)
        return;
    memory = static_cast<uint8_t*>(MemAlloc(kVmMemorySize + 4));
    if (memory == nullptr)
        ReportMemoryError();
    std::memset(memory, 0, kVmMemorySize + 4);
}

void FilterVm::SetMemory(uint32_t position, const uint8_t* data, uint32_t size) {
    EnsureMemory();
    if (position >= kVmMemorySize || data == memory + position || size == 0)
        return;
    uint32_t n = kVmMemorySize - position;
    if (size < n)
        n = size;
    std::memmove(memory + position, data, n);
}

void FilterVm::Parse(const uint8_t* code, uint32_t length, FilterProgram& program) {
    program.Clear();
    CommandList list;

    uint8_t check = 0;
    for (uint32_t i = 1; i < length; i++)
        check ^= code[i];

    if (length > 0 && check == code[0]) {
        uint32_t standard = FindStandardFilter(code, length);
        uint32_t end = length;
        if (standard != kVmStandardNone) {
            VmCommand& c = list.Append();
            c.opcode = kVmStandard;
            c.op1.value = standard;
            end = 0;  // nothing more is read
        }
        CodeReader in(code, length);
        in.SkipBits(8);  // the check byte
        if (end > 0 && in.ReadBits(1)) {
            // Static data: at most what is left of the code.
            uint64_t n = uint64_t(in.ReadNumber()) + 1;
            uint8_t* data = static_cast<uint8_t*>(MemAlloc(length));
            if (data == nullptr)
                ReportMemoryError();
            uint32_t got = 0;
            while (got < n && in.BytePosition() < end)
                data[got++] = uint8_t(in.ReadBits(8));
            program.staticData = data;
            program.staticDataSize = got;
            if (got == 0) {
                MemFree(data);
                program.staticData = nullptr;
            }
        }
        while (in.BytePosition() < end) {
            uint32_t index = list.Count();
            VmCommand& c = list.Append();
            uint32_t d = in.PeekBits16();
            if ((d & 0x8000) == 0) {
                c.opcode = d >> 12;
                in.SkipBits(4);
            } else {
                c.opcode = (d >> 10) - 24;
                in.SkipBits(6);
            }
            uint8_t props = kVmOpcodeProperties[c.opcode];
            if (props & kVmPropByteMode)
                c.byteMode = in.ReadBits(1) != 0;
            uint32_t operands = props & kVmPropOperands;
            if (operands > 0)
                DecodeOperand(in, c.byteMode, c.op1);
            if (operands > 1)
                DecodeOperand(in, c.byteMode, c.op2);
            if (operands == 1 && (props & (kVmPropJump | kVmPropCall)) &&
                c.op1.kind == kVmOperandImmediate)
                c.op1.value = JumpTarget(c.op1.value, index);
        }
    }
    list.Append();  // the final RET
    program.commands = list.Release(program.commandCount);
    program.ownsCommands = true;
    BindOperands(program.commands, program.commandCount);
}

void FilterVm::BindOperands(VmCommand* commands, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        VmOperand* ops[2] = {&commands[i].op1, &commands[i].op2};
        for (VmOperand* op : ops) {
            switch (op->kind) {
            case kVmOperandRegister:
                op->cell = &r[op->value & 7];
                break;
            case kVmOperandMemory:
                op->cell = nullptr;
                break;
            default:
                op->cell = &op->value;
                break;
            }
        }
    }
}

bool FilterVm::Execute(FilterProgram& program) {
    EnsureMemory();
    uint8_t* global = memory + kVmGlobalAddress;

    for (int i = 0; i < 7; i++)
        r[i] = program.initRegisters[i];
    uint32_t globalSize = program.globalDataSize < kVmGlobalSize ? program.globalDataSize
                                                                   : kVmGlobalSize;
    if (globalSize > 0)
        std::memcpy(global, program.globalData, globalSize);
    uint32_t staticSize = program.staticDataSize;
    if (staticSize > kVmGlobalSize - globalSize)
        staticSize = kVmGlobalSize - globalSize;
    if (staticSize > 0)
        std::memcpy(global + globalSize, program.staticData, staticSize);
    r[7] = kVmMemorySize;
    flags = 0;

    // The commands may have been parsed by another machine or shared by
    // another program: point their register operands at these registers.
    BindOperands(program.commands, program.commandCount);
    bool ok = Interpret(program.commands, program.commandCount);
    if (!ok && program.commandCount > 0)
        program.commands[0].opcode = kVmRet;  // disabled for later uses

    uint32_t position = VmLoad32(global + kVmGlobalOutputPos) & kVmMemoryMask;
    uint32_t size = VmLoad32(global + kVmGlobalBlockLength) & kVmMemoryMask;
    if (position + size >= kVmMemorySize)
        position = size = 0;
    program.output = position;
    program.outputSize = size;

    program.SetGlobalDataSize(0);
    uint32_t keep = VmLoad32(global + kVmGlobalKeepSize);
    if (keep > kVmGlobalSize)
        keep = kVmGlobalSize;
    if (keep > 0) {
        uint8_t* data = program.SetGlobalDataSize(kVmFixedGlobalSize + keep);
        std::memcpy(data, global, kVmFixedGlobalSize + keep);
    }
    return ok;
}

namespace {

// Where an operand lives during one command: a 32-bit cell (register or the
// command's own immediate) or a place in machine memory.
struct Place {
    uint32_t* cell;
    uint8_t* mem;
};

inline uint32_t Get(const Place& p, bool byteMode) {
    if (p.cell)
        return byteMode ? (*p.cell & 0xFF) : *p.cell;
    return byteMode ? p.mem[0] : VmLoad32(p.mem);
}

inline void Set(const Place& p, bool byteMode, uint32_t v) {
    if (p.cell) {
        if (byteMode)
            *p.cell = (*p.cell & ~0xFFu) | (v & 0xFF);
        else
            *p.cell = v;
    } else if (byteMode) {
        p.mem[0] = uint8_t(v);
    } else {
        VmStore32(p.mem, v);
    }
}

// Flags of the arithmetic and logic commands: zero alone, or sign and carry.
inline uint32_t ResultFlags(uint32_t result, uint32_t carry) {
    return result == 0 ? kZero : ((result & kSign) | carry);
}

inline uint32_t ShiftFlags(uint32_t result, uint32_t carry) {
    return carry | (result == 0 ? kZero : (result & kSign));
}

inline uint32_t ArithmeticShiftRight(uint32_t x, uint32_t n) {
    return (x & kSign) ? ~((~x) >> n) : (x >> n);
}

}  // namespace

bool FilterVm::Interpret(VmCommand* commands, uint32_t commandCount) {
    int64_t budget = instructionBudget;
    uint32_t ip = 0;
    uint8_t* mem = memory;

    // Resolves an operand for the current command.
    auto place = [&](const VmOperand& op) -> Place {
        if (op.cell)
            return Place{op.cell, nullptr};
        uint32_t base = op.value < 8 ? r[op.value] : 0;
        return Place{nullptr, mem + ((base + op.displacement) & kVmMemoryMask)};
    };
    auto push = [&](uint32_t v) {
        r[7] -= 4;
        VmStore32(mem + (r[7] & kVmMemoryMask), v);
    };
    auto pop = [&]() -> uint32_t {
        uint32_t v = VmLoad32(mem + (r[7] & kVmMemoryMask));
        r[7] += 4;
        return v;
    };

    enum { kContinue, kEnd, kFail };
    // Moves to a jump, call or return target.
    auto jump = [&](uint32_t target) -> int {
        if (target >= commandCount)
            return kEnd;
        if (budget <= 0)
            return kFail;
        ip = target;
        return kContinue;
    };

    for (;;) {
        if (ip >= commandCount)
            return true;
        VmCommand& c = commands[ip];
        budget--;
        int next = kContinue;
        bool advance = true;
        bool bm = c.byteMode;
        switch (c.opcode) {
        case kVmMov: {
            Place a = place(c.op1), b = place(c.op2);
            Set(a, bm, Get(b, bm));
            break;
        }
        case kVmCmp: {
            uint32_t x = Get(place(c.op1), bm), y = Get(place(c.op2), bm);
            uint32_t res = x - y;
            flags = ResultFlags(res, res > x ? kCarry : 0);
            break;
        }
        case kVmAdd: {
            Place a = place(c.op1);
            uint32_t x = Get(a, bm), y = Get(place(c.op2), bm);
            uint32_t res = x + y;
            flags = ResultFlags(res, res < x ? kCarry : 0);
            Set(a, bm, res);
            break;
        }
        case kVmSub: {
            Place a = place(c.op1);
            uint32_t x = Get(a, bm), y = Get(place(c.op2), bm);
            uint32_t res = x - y;
            flags = ResultFlags(res, res > x ? kCarry : 0);
            Set(a, bm, res);
            break;
        }
        case kVmJz:
        case kVmJnz:
        case kVmJs:
        case kVmJns:
        case kVmJb:
        case kVmJbe:
        case kVmJa:
        case kVmJae: {
            bool taken;
            switch (c.opcode) {
            case kVmJz: taken = (flags & kZero) != 0; break;
            case kVmJnz: taken = (flags & kZero) == 0; break;
            case kVmJs: taken = (flags & kSign) != 0; break;
            case kVmJns: taken = (flags & kSign) == 0; break;
            case kVmJb: taken = (flags & kCarry) != 0; break;
            case kVmJbe: taken = (flags & (kCarry | kZero)) != 0; break;
            case kVmJa: taken = (flags & (kCarry | kZero)) == 0; break;
            default: taken = (flags & kCarry) == 0; break;
            }
            if (taken) {
                next = jump(Get(place(c.op1), false));
                advance = false;
            }
            break;
        }
        case kVmInc:
        case kVmDec: {
            Place a = place(c.op1);
            uint32_t res = Get(a, bm) + (c.opcode == kVmInc ? 1u : 0xFFFFFFFFu);
            flags = ResultFlags(res, 0);
            Set(a, bm, res);
            break;
        }
        case kVmJmp:
            next = jump(Get(place(c.op1), false));
            advance = false;
            break;
        case kVmXor:
        case kVmAnd:
        case kVmOr: {
            Place a = place(c.op1);
            uint32_t x = Get(a, bm), y = Get(place(c.op2), bm);
            uint32_t res = c.opcode == kVmXor ? (x ^ y) : c.opcode == kVmAnd ? (x & y) : (x | y);
            flags = ResultFlags(res, 0);
            Set(a, bm, res);
            break;
        }
        case kVmTest: {
            uint32_t res = Get(place(c.op1), bm) & Get(place(c.op2), bm);
            flags = ResultFlags(res, 0);
            break;
        }
        case kVmPush:
            push(Get(place(c.op1), false));
            break;
        case kVmPop: {
            Place a = place(c.op1);
            Set(a, false, pop());
            break;
        }
        case kVmCall: {
            uint32_t target = Get(place(c.op1), false);
            push(ip + 1);
            next = jump(target);
            advance = false;
            break;
        }
        case kVmRet:
            if (r[7] >= kVmMemorySize)
                return true;
            next = jump(pop());
            advance = false;
            break;
        case kVmNot: {
            Place a = place(c.op1);
            Set(a, bm, ~Get(a, bm));
            break;
        }
        case kVmShl:
        case kVmShr:
        case kVmSar: {
            Place a = place(c.op1);
            uint32_t x = Get(a, bm), y = Get(place(c.op2), bm);
            uint32_t n = y & 31, n1 = (y - 1) & 31;
            uint32_t res, carry;
            if (c.opcode == kVmShl) {
                res = x << n;
                carry = (x << n1) & kSign ? kCarry : 0;
            } else {
                res = c.opcode == kVmShr ? (x >> n) : ArithmeticShiftRight(x, n);
                carry = (x >> n1) & kCarry;
            }
            flags = ShiftFlags(res, carry);
            Set(a, bm, res);
            break;
        }
        case kVmNeg: {
            Place a = place(c.op1);
            uint32_t res = 0u - Get(a, bm);
            flags = ResultFlags(res, kCarry);
            Set(a, bm, res);
            break;
        }
        case kVmPusha: {
            uint32_t sp = r[7];
            for (uint32_t i = 0; i < 8; i++)
                VmStore32(mem + ((sp - 4 * (i + 1)) & kVmMemoryMask), r[i]);
            r[7] = sp - 32;
            break;
        }
        case kVmPopa: {
            uint32_t sp = r[7];
            for (uint32_t i = 0; i < 8; i++)
                r[7 - i] = VmLoad32(mem + ((sp + 4 * i) & kVmMemoryMask));
            break;
        }
        case kVmPushf:
            push(flags);
            break;
        case kVmPopf:
            flags = pop();
            break;
        case kVmMovzx: {
            Place a = place(c.op1);
            Set(a, false, Get(place(c.op2), true));
            break;
        }
        case kVmMovsx: {
            Place a = place(c.op1);
            uint32_t v = Get(place(c.op2), true);
            Set(a, false, (v & 0x80) ? (v | 0xFFFFFF00u) : v);
            break;
        }
        case kVmXchg: {
            Place a = place(c.op1), b = place(c.op2);
            uint32_t x = Get(a, bm), y = Get(b, bm);
            Set(a, bm, y);
            Set(b, bm, x);
            break;
        }
        case kVmMul: {
            Place a = place(c.op1);
            Set(a, bm, Get(a, bm) * Get(place(c.op2), bm));
            break;
        }
        case kVmDiv: {
            Place a = place(c.op1);
            uint32_t y = Get(place(c.op2), bm);
            if (y != 0)
                Set(a, bm, Get(a, bm) / y);
            break;
        }
        case kVmAdc:
        case kVmSbb: {
            Place a = place(c.op1);
            uint32_t x = Get(a, bm), y = Get(place(c.op2), bm);
            uint32_t carryIn = flags & kCarry;
            uint32_t res, carry;
            if (c.opcode == kVmAdc) {
                res = x + y + carryIn;
                carry = (res < x || (res == x && carryIn)) ? kCarry : 0;
            } else {
                res = x - y - carryIn;
                carry = (res > x || (res == x && carryIn)) ? kCarry : 0;
            }
            flags = ResultFlags(res, carry);
            Set(a, bm, res);
            break;
        }
        case kVmStandard:
            RunStandardFilter(c.op1.value, mem, r);
            break;
        default:  // PRINT and anything unknown do nothing
            break;
        }
        if (next == kEnd)
            return true;
        if (next == kFail)
            return false;
        if (advance)
            ip++;
    }
}
