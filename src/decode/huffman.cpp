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

namespace {

// The part of a table that does not depend on the quick entries: code
// limits, first indices and the symbols by code length. Returns the
// alphabet size it took (count, at most kHuffMaxSymbols).
uint32_t SortSymbols(HuffTable& table, const uint8_t* lengths, uint32_t count) {
    if (count > kHuffMaxSymbols)
        count = kHuffMaxSymbols;
    uint32_t lengthCount[16];
    memset(lengthCount, 0, sizeof(lengthCount));
    for (uint32_t i = 0; i < count; i++)
        lengthCount[lengths[i] & 0x0F]++;
    // Only the first count places can be reached (SymbolAt clamps the
    // index to symbolCount); places of unused lengths' symbols stay zero.
    memset(table.symbols, 0, count * sizeof(table.symbols[0]));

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
    return count;
}

// Calls fill(first, end, len, symbol) for every code of at most
// kHuffQuickBits bits, with the run of quick entries [first, end) it
// covers, and returns the first entry after them all.
//
// The limits never decrease with the length, so the prefixes of each length
// form one run, in order; limits of lengths up to kHuffQuickBits are
// multiples of 2^(16 - length) (or the 0xFFFF cap, which no 16-bit peek with
// its low bit cleared reaches), so the prefix with zero low bits decodes like
// every value it stands for, and the slow path gives the same result for
// these values. Within the run of one length each code covers 2^(kHuffQuickBits
// - length) prefixes, and the run starts at limit[length - 1] >> shift, so
// the codes' entries follow one after the other (the last one cut short where
// the lengths overfill the code space).
template <typename Fill>
uint32_t ForEachQuickCode(const HuffTable& table, Fill fill) {
    const uint32_t quickCount = 1u << kHuffQuickBits;
    const uint32_t shift = 16 - kHuffQuickBits;
    uint32_t q = 0;
    for (uint32_t len = 1; len <= kHuffQuickBits; len++) {
        uint32_t end = (table.limit[len] + (1u << shift) - 1) >> shift;
        if (end > quickCount)
            end = quickCount;
        const uint32_t per = 1u << (kHuffQuickBits - len);
        for (uint32_t index = table.firstIndex[len]; q < end; index++) {
            const uint32_t symbol = table.symbols[index < table.symbolCount ? index : 0];
            uint32_t stop = end - q > per ? q + per : end;
            fill(q, stop, len, symbol);
            q = stop;
        }
    }
    return q;
}

}  // namespace

void BuildTable(HuffTable& table, const uint8_t* lengths, uint32_t count,
                const uint32_t* values) {
    SortSymbols(table, lengths, count);
    uint32_t q = ForEachQuickCode(table, [&](uint32_t first, uint32_t end, uint32_t len,
                                             uint32_t symbol) {
        const uint32_t entry = len | (values != nullptr ? values[symbol] : symbol) << kHuffLengthBits;
        for (uint32_t i = first; i < end; i++)
            table.quick[i] = entry;
    });
    for (; q < (1u << kHuffQuickBits); q++)
        table.quick[q] = 0;
}

void BuildResolvedTable(HuffTable& table, const uint8_t* lengths, uint32_t count,
                        const HuffMeaning* meanings) {
    SortSymbols(table, lengths, count);
    uint32_t q = ForEachQuickCode(table, [&](uint32_t first, uint32_t end, uint32_t len,
                                             uint32_t symbol) {
        const HuffMeaning& m = meanings[symbol];
        const uint32_t total = len + m.extraBits;
        if (m.extraBits == 0 || total > kHuffQuickBits) {
            uint32_t entry = m.extraBits == 0 ? len | m.value << kHuffLengthBits
                             : m.partial == kHuffSlowEntry ? kHuffSlowEntry
                                                           : len | m.partial << kHuffLengthBits;
            for (uint32_t i = first; i < end; i++)
                table.quick[i] = entry;
            return;
        }
        // The extra bits are the entry index's bits after the code.
        const uint32_t low = kHuffQuickBits - total;
        const uint32_t mask = (1u << m.extraBits) - 1;
        for (uint32_t i = first; i < end; i++)
            table.quick[i] = total | (m.value + (((i >> low) & mask) << m.extraShift)) << kHuffLengthBits;
    });
    for (; q < (1u << kHuffQuickBits); q++)
        table.quick[q] = kHuffSlowEntry;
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
