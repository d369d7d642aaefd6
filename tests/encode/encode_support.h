// Helpers of the encoder tests: encode items in memory and decode them again
// with the project's LZ decoder.
#pragma once
#include <cstdint>
#include <vector>

#include "encode/lz_encoder.h"

using Bytes = std::vector<uint8_t>;

struct VectorSink : PackedSink {
    void WritePacked(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    Bytes bytes;
};

// Each item's packed bytes, from one encoder (solid: the items form one
// stream).
std::vector<Bytes> EncodeItems(const std::vector<Bytes>& items, const LzSettings& settings,
                               bool solid, size_t writePiece = 0);

// Decodes the items' packed bytes with one decoder, as an extraction run
// does; each output is cut at its item's size.
std::vector<Bytes> DecodeItems(const std::vector<Bytes>& packed, const std::vector<Bytes>& items,
                               bool solid);

// Pseudo-random bytes (fixed seed).
Bytes RandomBytes(size_t size, uint32_t seed);
// Text-like bytes: words from a small vocabulary.
Bytes WordText(size_t size, uint32_t seed);
