// Canonical Huffman tables built from code lengths that travel in the packed
// stream, and symbol decoding from a bit reader.
#pragma once
#include <cstdint>
#include "decode/bitreader.h"
#include "decode/lz_format.h"

// The largest alphabet the LZ decoder uses (literals, lengths, control codes).
static const uint32_t kHuffMaxSymbols = kLzMainSymbolCount;
// Codes up to this many bits are decoded with one lookup in the quick table.
static const uint32_t kHuffQuickBits = 10;

struct HuffTable {
    uint32_t symbolCount;
    // limit[L]: the first 16-bit left-aligned code value longer than L bits
    // (capped at 0xFFFF); limit[0] = 0.
    uint32_t limit[16];
    // firstIndex[L]: position in symbols of the first symbol with an L-bit code.
    uint32_t firstIndex[16];
    // Symbols ordered by code length, then by value.
    uint16_t symbols[kHuffMaxSymbols];
    // For every value of the next kHuffQuickBits bits whose code is at most
    // that long: the code length in the high half (0 = not in the quick
    // table) and the symbol in the low half, so one load serves both.
    uint32_t quick[1u << kHuffQuickBits];
};

// Builds a table for count symbols (at most kHuffMaxSymbols) from their code
// lengths (only the low 4 bits of each byte count; 0 = symbol unused). The
// lengths are not checked for forming a valid prefix code: any lengths give a
// table whose lookups stay inside it.
void BuildTable(HuffTable& table, const uint8_t* lengths, uint32_t count);

// The slow path of DecodeSymbol, for codes longer than the quick table covers.
uint32_t DecodeSymbolSlow(BitReader& in, const HuffTable& table, uint32_t v);

// The symbol and code length (in *length) for v, the next 16 bits of the
// stream with the lowest bit cleared, without the quick table. For decoders
// that keep their bit position in locals.
uint32_t LookupSymbol(const HuffTable& table, uint32_t v, uint32_t* length);

// Decodes one symbol and consumes its code.
inline uint32_t DecodeSymbol(BitReader& in, const HuffTable& table) {
    uint32_t v = in.PeekBits16() & 0xFFFE;
    uint32_t q = v >> (16 - kHuffQuickBits);
    uint32_t entry = table.quick[q];
    if (entry >> 16) {
        in.SkipBits(entry >> 16);
        return entry & 0xFFFF;
    }
    return DecodeSymbolSlow(in, table, v);
}
