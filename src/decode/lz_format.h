// The numbers of the LZ format, named once: the decoder (decode/lz.cpp), the
// encoder, the tests and the fuzz targets all take them from here.
//
// An item's packed data is a bit stream, most significant bit of each byte
// first, made of blocks. Every block starts, at a byte boundary, with a table
// header:
//
//     1 bit   1 = a text block (coded with the context model, decode/ppmd.h,
//             which reads its own header from the next bits); 0 = an LZ block
//     1 bit   (LZ block) 1 = the code lengths below are deltas against the
//             previous tables; 0 = the previous lengths count as all zero
//     20 x 4 bits  code lengths of the code-length alphabet; the value 15 is
//             followed by 4 more bits n: n = 0 means the length 15, else
//             n + 2 symbols get length 0
//     then the 404 code lengths of the four tables, coded with the
//             code-length alphabet (kLzCodeLength*)
//
// An LZ block is a sequence of main-alphabet symbols (kLzMainSymbolCount):
//
//     0..255    a literal byte
//     256       end of block; the next bit is 1 when a new table header
//               follows at once. When it is 0 the item's data ends, and one
//               more bit says whether the next item of a solid stream starts
//               with a table header (1) or goes on with these tables (0)
//     257       a filter record (kLzFilter*), read from the next bits
//     258       the last match again (same length and distance)
//     259..262  a match at the 1st..4th most recent distance; its length is
//               a repeat-length symbol + extra bits + kLzRepeatMinLength
//     263..270  a match of kLzShortMatchLength bytes at a short distance:
//               kLzShortBase[i] + 1 + kLzShortBits[i] extra bits
//     271..298  a match: length symbol i gives kLzLengthBase[i] +
//               kLzLengthBits[i] extra bits + kLzMinMatchLength; a distance
//               slot, its extra bits (the low four of them, for slots from
//               kLzFirstLowDistanceSlot on, from the low-distance table) and
//               the long-distance length bonus follow
//
// Distances count back from the next byte to be written: distance 1 is the
// byte just written. All positions wrap in a window of kLzWindowSize bytes.
#pragma once
#include <cstdint>

// The unpack versions of items in this format (36 differs only in how an
// encrypted item's key is derived from the password).
inline constexpr uint32_t kLzVersion = 29;
inline constexpr uint32_t kLzVersionStrongHash = 36;

// --- the window ---------------------------------------------------------------
inline constexpr uint32_t kLzWindowSize = 0x400000;  // 4 MiB
inline constexpr uint32_t kLzWindowMask = kLzWindowSize - 1;

// --- table header -------------------------------------------------------------
// The first two bits of a table header, as bits 15 and 14 of a 16-bit peek.
inline constexpr uint32_t kLzHeaderTextBlock = 0x8000;
inline constexpr uint32_t kLzHeaderKeepLengths = 0x4000;

// Alphabet sizes of the five tables.
inline constexpr uint32_t kLzMainSymbolCount = 299;        // literals, control, lengths
inline constexpr uint32_t kLzDistanceSymbolCount = 60;     // distance slots
inline constexpr uint32_t kLzLowDistanceSymbolCount = 17;  // low four distance bits, repeat
inline constexpr uint32_t kLzRepeatLengthSymbolCount = 28; // lengths of repeated distances
inline constexpr uint32_t kLzCodeLengthSymbolCount = 20;   // the code-length alphabet
// The four tables' code lengths travel as one run, in this order.
inline constexpr uint32_t kLzTableLengthCount = kLzMainSymbolCount + kLzDistanceSymbolCount +
                                                kLzLowDistanceSymbolCount +
                                                kLzRepeatLengthSymbolCount;  // 404
inline constexpr uint32_t kLzMaxCodeLength = 15;

// The code-length alphabet's header field: 4 bits per length; this value is
// followed by a 4-bit count n (0: the length itself; else n + 2 zeros).
inline constexpr uint32_t kLzCodeLengthFieldBits = 4;
inline constexpr uint32_t kLzCodeLengthEscape = 15;
inline constexpr uint32_t kLzCodeLengthZeroRunBias = 2;

// The code-length alphabet: 0..15 are added to the previous table's length
// (modulo 16); the others repeat. A count is its base + extra bits.
inline constexpr uint32_t kLzCodeLengthRepeatShort = 16;  // previous length, 3..10 times
inline constexpr uint32_t kLzCodeLengthRepeatLong = 17;   // previous length, 11..138 times
inline constexpr uint32_t kLzCodeLengthZerosShort = 18;   // zeros, 3..10 times
inline constexpr uint32_t kLzCodeLengthZerosLong = 19;    // zeros, 11..138 times
inline constexpr uint32_t kLzRunShortBase = 3;
inline constexpr uint32_t kLzRunShortBits = 3;
inline constexpr uint32_t kLzRunLongBase = 11;
inline constexpr uint32_t kLzRunLongBits = 7;

// --- the main alphabet ----------------------------------------------------------
inline constexpr uint32_t kLzLiteralCount = 256;
inline constexpr uint32_t kLzEndOfBlock = 256;
inline constexpr uint32_t kLzFilterRecord = 257;
inline constexpr uint32_t kLzRepeatLast = 258;
inline constexpr uint32_t kLzRepeatDistance = 259;        // first of four
inline constexpr uint32_t kLzRepeatDistanceCount = 4;
inline constexpr uint32_t kLzShortDistance = 263;         // first of eight
inline constexpr uint32_t kLzShortDistanceCount = 8;
inline constexpr uint32_t kLzLengthSymbol = 271;          // first of 28
inline constexpr uint32_t kLzLengthSymbolCount = 28;
static_assert(kLzRepeatDistance + kLzRepeatDistanceCount == kLzShortDistance, "");
static_assert(kLzShortDistance + kLzShortDistanceCount == kLzLengthSymbol, "");
static_assert(kLzLengthSymbol + kLzLengthSymbolCount == kLzMainSymbolCount, "");

// After the end-of-block symbol, as bits 15 and 14 of a 16-bit peek: a new
// table header follows (1 bit consumed); otherwise 2 bits are consumed and
// the second says whether the next item starts with a table header.
inline constexpr uint32_t kLzEndNewTables = 0x8000;
inline constexpr uint32_t kLzEndNextItemHasTables = 0x4000;

// --- match lengths ----------------------------------------------------------------
// Length codes, shared by the length symbols (271..298) and the repeat-length
// table: length = base + extra bits + the minimum of the kind of match.
inline constexpr uint8_t kLzLengthBase[kLzLengthSymbolCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLzLengthBits[kLzLengthSymbolCount] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
static_assert(kLzRepeatLengthSymbolCount == kLzLengthSymbolCount, "");
inline constexpr uint32_t kLzMinMatchLength = 3;     // symbols 271..298
inline constexpr uint32_t kLzRepeatMinLength = 2;    // symbols 259..262
inline constexpr uint32_t kLzShortMatchLength = 2;   // symbols 263..270

// Matches whose distance reaches this far are one byte longer than coded,
// and one byte more from the second threshold on.
inline constexpr uint32_t kLzLongDistance = 0x2000;
inline constexpr uint32_t kLzVeryLongDistance = 0x40000;

// Short distances (symbols 263..270): distance = base + 1 + extra bits.
inline constexpr uint8_t kLzShortBase[kLzShortDistanceCount] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kLzShortBits[kLzShortDistanceCount] = {2, 2, 3, 4, 5, 6, 6, 6};

// --- distances ------------------------------------------------------------------
// Distance slots: distance = base + 1 + extra bits. Slots with the same number
// of extra bits follow each other; kLzSlotsPerBitCount[b] of them have b bits.
inline constexpr uint8_t kLzSlotsPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2,  2, 2, 2,
                                                    2, 2, 2, 2, 2, 2, 14, 0, 12};
struct LzDistanceSlots {
    uint32_t base[kLzDistanceSymbolCount] = {};
    uint8_t bits[kLzDistanceSymbolCount] = {};
};
constexpr LzDistanceSlots MakeLzDistanceSlots() {
    LzDistanceSlots t;
    uint32_t slot = 0, running = 0;
    for (uint32_t b = 0; b < sizeof(kLzSlotsPerBitCount); b++) {
        for (uint32_t k = 0; k < kLzSlotsPerBitCount[b]; k++, slot++) {
            t.base[slot] = running;
            t.bits[slot] = uint8_t(b);
            running += 1u << b;
        }
    }
    return t;
}
inline constexpr LzDistanceSlots kLzDistance = MakeLzDistanceSlots();
// The slots cover every distance of the window exactly.
static_assert(kLzDistance.base[kLzDistanceSymbolCount - 1] +
                      (1u << kLzDistance.bits[kLzDistanceSymbolCount - 1]) ==
                  kLzWindowSize,
              "");

// From this slot on (slots with four or more extra bits) the low four bits
// of the distance come from the low-distance table; the other extra bits are
// read plainly before them.
inline constexpr uint32_t kLzFirstLowDistanceSlot = 10;
inline constexpr uint32_t kLzLowDistanceBits = 4;
static_assert(kLzDistance.bits[kLzFirstLowDistanceSlot] == kLzLowDistanceBits, "");
// The low-distance symbol that repeats the previous low bits for this match
// and the next kLzLowDistanceRepeatCount such matches.
inline constexpr uint32_t kLzLowDistanceRepeat = 16;
inline constexpr uint32_t kLzLowDistanceRepeatCount = 15;

// --- filter records ---------------------------------------------------------------
// The first byte of a filter record. Its low three bits give the body size:
// 0..5 mean 1..6 bytes; 6: the next byte + 7; 7: the next 16 bits.
inline constexpr uint32_t kLzFilterSizeMask = 0x07;
inline constexpr uint32_t kLzFilterSizeByte = 6;
inline constexpr uint32_t kLzFilterSizeByteBias = 7;
inline constexpr uint32_t kLzFilterSizeWord = 7;
// Flags of the first byte; the fields they announce follow in the body in
// this order, as variable-length numbers unless said otherwise.
inline constexpr uint32_t kLzFilterHasNumber = 0x80;   // filter number + 1; 0 = forget all filters
inline constexpr uint32_t kLzFilterStartBias = 0x40;   // block start offset + kLzFilterStartBiasValue
inline constexpr uint32_t kLzFilterHasLength = 0x20;   // block length (else the filter's last one)
inline constexpr uint32_t kLzFilterHasRegisters = 0x10; // 7-bit mask, then R0..R6 that it names
inline constexpr uint32_t kLzFilterHasGlobal = 0x08;   // extra global data: size, then the bytes
inline constexpr uint32_t kLzFilterStartBiasValue = 258;
// A new filter's record carries its byte code (size, then the bytes), after
// the registers and before the extra global data.
inline constexpr uint32_t kLzFilterRegisterCount = 7;
inline constexpr uint32_t kLzFilterMaxGlobal = 0x10000;  // extra global data below this

// --- text blocks ------------------------------------------------------------------
// In a text block each decoded symbol is a byte; the block's escape byte
// (initially kLzTextInitialEscape) is followed by one of these codes.
inline constexpr uint32_t kLzTextInitialEscape = 2;
inline constexpr uint32_t kLzTextNewTables = 0;   // a table header follows
inline constexpr uint32_t kLzTextEndOfData = 2;   // the item's data ends
inline constexpr uint32_t kLzTextFilter = 3;      // a filter record, as bytes
// A match: 3 bytes distance - kLzTextMatchDistanceBias (most significant
// first), 1 byte length - kLzTextMatchLengthBias.
inline constexpr uint32_t kLzTextMatch = 4;
inline constexpr uint32_t kLzTextMatchDistanceBias = 2;
inline constexpr uint32_t kLzTextMatchLengthBias = 32;
// A run of the last byte: 1 byte length - kLzTextRunLengthBias.
inline constexpr uint32_t kLzTextRun = 5;
inline constexpr uint32_t kLzTextRunLengthBias = 4;
// Any other code stands for the escape byte itself.

// --- longest single steps ------------------------------------------------------------
// The longest match an LZ symbol can code (length symbol 298 with all extra
// bits set, plus the long-distance bonus of 2) and the longest text-block
// match.
inline constexpr uint32_t kLzMaxMatchLength =
    kLzLengthBase[kLzLengthSymbolCount - 1] + (1u << kLzLengthBits[kLzLengthSymbolCount - 1]) - 1 +
    kLzMinMatchLength + 2;  // 260
inline constexpr uint32_t kLzMaxTextMatchLength = 255 + kLzTextMatchLengthBias;  // 287
