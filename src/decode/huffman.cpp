#include "decode/huffman.h"

#include <cstring>

namespace {

// The code length of a left-aligned 16-bit value: the smallest L from 1 to 14
// with v < limit[L], else 15. The limits never decrease with L, so a binary
// search finds the same length as a linear one.
inline uint32_t CodeLength(const HuffTable& t, uint32_t v) {
    if (v < t.limit[8]) {
        if (v < t.limit[4]) {
            if (v < t.limit[2])
                return v < t.limit[1] ? 1 : 2;
            return v < t.limit[3] ? 3 : 4;
        }
        if (v < t.limit[6])
            return v < t.limit[5] ? 5 : 6;
        return v < t.limit[7] ? 7 : 8;
    }
    if (v < t.limit[12]) {
        if (v < t.limit[10])
            return v < t.limit[9] ? 9 : 10;
        return v < t.limit[11] ? 11 : 12;
    }
    if (v < t.limit[14])
        return v < t.limit[13] ? 13 : 14;
    return 15;
}

inline uint32_t SymbolAt(const HuffTable& t, uint32_t v, uint32_t len) {
    uint32_t index = t.firstIndex[len] + ((v - t.limit[len - 1]) >> (16 - len));
    if (index >= t.symbolCount)
        index = 0;
    return t.symbols[index];
}

}  // namespace

void BuildTable(HuffTable& table, const uint8_t* lengths, uint32_t count,
                const uint32_t* values) {
    if (count > kHuffMaxSymbols)
        count = kHuffMaxSymbols;
    uint32_t lengthCount[16];
    memset(lengthCount, 0, sizeof(lengthCount));
    for (uint32_t i = 0; i < count; i++)
        lengthCount[lengths[i] & 0x0F]++;
    memset(table.symbols, 0, sizeof(table.symbols));

    lengthCount[0] = 0;
    table.limit[0] = 0;
    table.firstIndex[0] = 0;
    uint32_t code = 0;
    for (uint32_t len = 1; len < 16; len++) {
        code = 2 * (code + lengthCount[len]);
        uint32_t limit = code << (15 - len);
        table.limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
        table.firstIndex[len] = table.firstIndex[len - 1] + lengthCount[len - 1];
    }

    uint32_t next[16];
    memcpy(next, table.firstIndex, sizeof(next));
    for (uint32_t s = 0; s < count; s++) {
        uint32_t len = lengths[s] & 0x0F;
        if (len != 0)
            table.symbols[next[len]++] = uint16_t(s);
    }
    table.symbolCount = count;

    // Quick table: every kHuffQuickBits-bit prefix whose code is no longer
    // than that decodes in one lookup. The limits never decrease with the
    // length, so the prefixes of each length form one run, in order; limits
    // of lengths up to kHuffQuickBits are multiples of 2^(16 - length) (or
    // the 0xFFFF cap, which no 16-bit peek with its low bit cleared reaches),
    // so the prefix with zero low bits decodes like every value it stands
    // for. The slow path gives the same result for these values.
    const uint32_t quickCount = 1u << kHuffQuickBits;
    const uint32_t shift = 16 - kHuffQuickBits;
    // Within the run of one length each code covers 2^(kHuffQuickBits -
    // length) prefixes, and the run starts at limit[length - 1] >> shift, so
    // the codes' entries are filled one after the other.
    uint32_t q = 0;
    for (uint32_t len = 1; len <= kHuffQuickBits; len++) {
        uint32_t end = (table.limit[len] + (1u << shift) - 1) >> shift;
        if (end > quickCount)
            end = quickCount;
        const uint32_t per = 1u << (kHuffQuickBits - len);
        for (uint32_t index = table.firstIndex[len]; q < end; index++) {
            const uint32_t symbol = table.symbols[index < table.symbolCount ? index : 0];
            uint32_t entry = len | (values != nullptr ? values[symbol] : symbol) << kHuffLengthBits;
            uint32_t stop = end - q > per ? q + per : end;
            for (; q < stop; q++)
                table.quick[q] = entry;
        }
    }
    for (; q < quickCount; q++) {
        table.quick[q] = 0;
    }
}

uint32_t LookupSymbol(const HuffTable& table, uint32_t v, uint32_t* length) {
    uint32_t len = CodeLength(table, v);
    *length = len;
    return SymbolAt(table, v, len);
}

uint32_t DecodeSymbolSlow(BitReader& in, const HuffTable& table, uint32_t v) {
    uint32_t len = CodeLength(table, v);
    in.SkipBits(len);
    return SymbolAt(table, v, len);
}
