// A tiny assembler for filter machine byte code, so that tests can write
// their own programs, and a forger of byte code with a chosen length and
// CRC-32 (the way the machine recognises its standard programs).
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "decode/vm.h"

namespace vmtest {

// MSB-first bit string.
class Bits {
public:
    void Put(uint32_t value, uint32_t count) {
        for (uint32_t i = count; i-- > 0;)
            bits.push_back(((value >> i) & 1) != 0);
    }
    // A number in the machine's variable-length format: 2-bit prefix 00 (4
    // bits), 01 (8 bits, 16..255, or 0000 + 8 bits for 0xFFFFFF00..), 10 (16
    // bits), 11 (32 bits).
    void Number(uint32_t v) {
        if (v < 16) {
            Put(0, 2);
            Put(v, 4);
        } else if (v < 256) {
            Put(1, 2);
            Put(v, 8);
        } else if (v >= 0xFFFFFF00u) {
            Put(1, 2);
            Put(0, 4);
            Put(v & 0xFF, 8);
        } else if (v < 0x10000) {
            Put(2, 2);
            Put(v, 16);
        } else {
            Put(3, 2);
            Put(v >> 16, 16);
            Put(v & 0xFFFF, 16);
        }
    }
    void Append(const Bits& other) { bits.insert(bits.end(), other.bits.begin(), other.bits.end()); }
    // Packed into bytes, the last one padded with zero bits.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i])
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
    size_t Size() const { return bits.size(); }

private:
    std::vector<bool> bits;
};

struct Operand {
    enum Kind { kNone, kReg, kImm, kMem, kMemDisp, kAbs } kind;
    uint32_t reg;
    uint32_t value;
};
inline Operand None() { return Operand{Operand::kNone, 0, 0}; }
inline Operand R(uint32_t n) { return Operand{Operand::kReg, n, 0}; }
inline Operand Imm(uint32_t v) { return Operand{Operand::kImm, 0, v}; }
inline Operand Mem(uint32_t reg) { return Operand{Operand::kMem, reg, 0}; }                  // [Rn]
inline Operand Mem(uint32_t reg, uint32_t d) { return Operand{Operand::kMemDisp, reg, d}; }  // [Rn+d]
inline Operand Abs(uint32_t address) { return Operand{Operand::kAbs, 0, address}; }         // [address]

class Assembler {
public:
    // Appends one command; returns its index. byteMode is written only for
    // opcodes that allow it.
    uint32_t Op(uint32_t opcode, Operand a = None(), Operand b = None(), bool byteMode = false) {
        if (opcode < 8) {
            code.Put(opcode, 4);                // 0ooo
        } else {
            code.Put(opcode + 24, 6);           // 1ooooo
        }
        bool allowsByte = (kVmOpcodeProperties[opcode] & kVmPropByteMode) != 0;
        if (allowsByte)
            code.Put(byteMode ? 1 : 0, 1);
        bool bm = allowsByte && byteMode;
        uint32_t count = kVmOpcodeProperties[opcode] & kVmPropOperands;
        if (count > 0)
            PutOperand(a, bm);
        if (count > 1)
            PutOperand(b, bm);
        return commands++;
    }
    uint32_t OpB(uint32_t opcode, Operand a, Operand b = None()) { return Op(opcode, a, b, true); }

    // A jump or call to command index target, coded relative to this command.
    uint32_t Jump(uint32_t opcode, uint32_t target) {
        int64_t rel = int64_t(target) - int64_t(commands);
        uint32_t v;
        if (rel >= 0)
            v = uint32_t(rel + 256);
        else if (rel >= -8)
            v = uint32_t(rel + 16);
        else if (rel >= -128)
            v = uint32_t(rel + 264);
        else if (rel < -256)
            v = uint32_t(rel + 256);  // wraps to a value >= 256
        else {
            ADD_FAILURE() << "no immediate coding for a jump of " << rel;
            v = 0;
        }
        return Op(opcode, Imm(v));
    }

    void StaticData(const std::vector<uint8_t>& data) { staticData = data; }

    // The byte code: check byte, static data flag (and data), commands. A last
    // partial byte is padded with zero bits, which the parser reads as one
    // more command that moves an immediate 0 onto itself.
    std::vector<uint8_t> Code() const {
        Bits all;
        if (staticData.empty()) {
            all.Put(0, 1);
        } else {
            all.Put(1, 1);
            all.Number(uint32_t(staticData.size() - 1));
            for (uint8_t b : staticData)
                all.Put(b, 8);
        }
        all.Append(code);
        std::vector<uint8_t> body = all.Bytes();
        std::vector<uint8_t> out(1, 0);
        for (uint8_t b : body) {
            out[0] ^= b;
            out.push_back(b);
        }
        return out;
    }
    uint32_t Count() const { return commands; }

private:
    void PutOperand(const Operand& op, bool byteMode) {
        switch (op.kind) {
        case Operand::kReg:
            code.Put(1, 1);
            code.Put(op.reg, 3);
            break;
        case Operand::kImm:
            code.Put(0, 2);
            if (byteMode)
                code.Put(op.value & 0xFF, 8);
            else
                code.Number(op.value);
            break;
        case Operand::kMem:
            code.Put(2, 3);  // 010
            code.Put(op.reg, 3);
            break;
        case Operand::kMemDisp:
            code.Put(6, 4);  // 0110
            code.Put(op.reg, 3);
            code.Number(op.value);
            break;
        case Operand::kAbs:
            code.Put(7, 4);  // 0111
            code.Number(op.value);
            break;
        case Operand::kNone:
            break;
        }
    }

    Bits code;
    std::vector<uint8_t> staticData;
    uint32_t commands = 0;
};

// Byte code of the given length whose CRC-32 is crc and whose check byte is
// right: the last four bytes are chosen by running the CRC backwards, byte 0
// (the check byte) and byte 1 are varied until the check byte fits.
inline std::vector<uint8_t> ForgeCode(uint32_t length, uint32_t crc) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    // Table indices that take a register to the final value: each step's
    // index is fixed by the top byte of the register after it.
    uint8_t index[4];
    uint32_t x = ~crc;
    for (int k = 3; k >= 0; k--) {
        uint32_t i = 0;
        while ((table[i] >> 24) != (x >> 24))
            i++;
        index[k] = uint8_t(i);
        x = (x ^ table[i]) << 8;
    }
    std::vector<uint8_t> code(length, 0x5A);
    for (uint32_t filler = 0; filler < 256; filler++) {
        code[1] = uint8_t(filler);
        for (uint32_t check = 0; check < 256; check++) {
            code[0] = uint8_t(check);
            uint32_t reg = Crc32Update(0xFFFFFFFFu, code.data(), length - 4);
            for (int k = 0; k < 4; k++) {
                code[length - 4 + k] = uint8_t(index[k] ^ (reg & 0xFF));
                reg = table[index[k]] ^ (reg >> 8);
            }
            uint8_t x8 = 0;
            for (uint32_t i = 1; i < length; i++)
                x8 ^= code[i];
            if (x8 == code[0])
                return code;
        }
    }
    return {};
}

}  // namespace vmtest
