// Canonical Huffman codes for the encoders: code lengths limited to a maximum
// from symbol frequencies, and the codes the decoder's table builder assigns to
// those lengths (shorter codes first, equal lengths in symbol order).
#pragma once
#include <cstdint>

#include "decode/lz_format.h"
// The largest alphabet the builder handles.
static const uint32_t kMaxBuilderSymbols = 512;

// Fills lengths[0..count) with code lengths of at most maxLength bits for the
// frequencies freqs[0..count): 0 for unused symbols; a single used symbol gets
// a 1-bit code. count is at most kMaxBuilderSymbols, and 2^maxLength must be
// at least the number of used symbols.
void BuildCodeLengths(const uint32_t* freqs, uint32_t count, uint32_t maxLength, uint8_t* lengths);

// The canonical codes for lengths[0..count) (codes of unused symbols are 0).
void BuildCanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes);
