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
    // that long: the code length in the low kHuffLengthBits bits (0 = not in
    // the quick table) and above them the symbol's value (the symbol itself,
    // or what the table's value map gives for it), so one load serves both.
    uint32_t quick[1u << kHuffQuickBits];
};

// Bits of a quick entry that hold the code length; the value takes the rest.
static const uint32_t kHuffLengthBits = 4;
static const uint32_t kHuffLengthMask = (1u << kHuffLengthBits) - 1;
// Values a value map may give: they must fit above the code length.
static const uint32_t kHuffMaxValue = (1u << (32 - kHuffLengthBits)) - 1;
static_assert(kHuffQuickBits <= kHuffLengthMask, "quick code lengths must fit their field");

// Builds a table for count symbols (at most kHuffMaxSymbols) from their code
// lengths (only the low 4 bits of each byte count; 0 = symbol unused). The
// lengths are not checked for forming a valid prefix code: any lengths give a
// table whose lookups stay inside it. With a value map (count entries, each
// at most kHuffMaxValue) the quick entries carry values[symbol] instead of the
// symbol, so that a decoder finds what a symbol stands for (a length's base
// and extra bit count, say) in the same load; the slow paths still give the
// symbol.
void BuildTable(HuffTable& table, const uint8_t* lengths, uint32_t count,
                const uint32_t* values = nullptr);

// What a symbol stands for in a table built by BuildResolvedTable: a value,
// and extra bits that follow its code in the stream and are added to the
// value shifted left by extraShift.
struct HuffMeaning {
    uint32_t value;
    uint8_t extraBits;
    uint8_t extraShift;
    // The quick entries' value when the code and its extra bits are longer
    // than the quick table covers but the code alone is not (the caller
    // reads the extra bits itself), or kHuffSlowEntry to send such codes to
    // the slow path.
    uint32_t partial;
};

// A quick entry of a resolved table that the caller must decode the long way
// (DecodeResolvedSlow): no code length, all value bits set.
static const uint32_t kHuffSlowEntry = ~kHuffLengthMask;

// Builds a table like BuildTable whose quick entries give a symbol's meaning
// with its extra bits already added in: for codes whose length plus extra
// bits fit the quick table, the entry holds that total as its length and
// meaning.value + (extra << meaning.extraShift) as its value. Codes that fit
// alone get meaning.partial with the code's length; the other entries are
// kHuffSlowEntry. Values must stay at most kHuffMaxValue.
void BuildResolvedTable(HuffTable& table, const uint8_t* lengths, uint32_t count,
                        const HuffMeaning* meanings);

// The slow path of DecodeSymbol, for codes longer than the quick table covers.
uint32_t DecodeSymbolSlow(BitReader& in, const HuffTable& table, uint32_t v);

// The symbol and code length (in *length) for v, the next 16 bits of the
// stream with the lowest bit cleared, without the quick table. For decoders
// that keep their bit position in locals.
uint32_t LookupSymbol(const HuffTable& table, uint32_t v, uint32_t* length);

// Decodes one symbol and consumes its code (tables built without a value map).
inline uint32_t DecodeSymbol(BitReader& in, const HuffTable& table) {
    uint32_t v = in.PeekBits16() & 0xFFFE;
    uint32_t q = v >> (16 - kHuffQuickBits);
    uint32_t entry = table.quick[q];
    if (entry & kHuffLengthMask) {
        in.SkipBits(entry & kHuffLengthMask);
        return entry >> kHuffLengthBits;
    }
    return DecodeSymbolSlow(in, table, v);
}
