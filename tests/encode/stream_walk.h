// A walk over the symbols of an LZ packed stream that reports its structure
// (blocks, symbol kinds, filter records with their program bytes) without
// producing the unpacked bytes. Tests use it to read the filter programs the
// fixture archives carry and to check the shape of the streams our encoder
// writes. Text-model blocks end the walk (textBlock is then set).
#pragma once
#include <cstdint>
#include <vector>

struct WalkFilter {
    uint64_t position = 0;      // unpacked offset of the item where the record stands
    uint32_t number = 0;        // filter number
    bool isNew = false;         // the record defines the filter (carries code)
    uint64_t blockStart = 0;    // unpacked offset of the filtered block
    uint32_t blockLength = 0;
    uint32_t registerMask = 0;  // registers given in the record
    uint32_t registers[7] = {};
    std::vector<uint8_t> code;  // program bytes of a new filter
};

struct StreamWalk {
    bool ok = false;            // the stream ended with an end-of-data mark
    bool textBlock = false;     // a text-model block was met (walk stopped)
    uint32_t textHeapMiB = 0;   // its model's memory, when it builds a model
    uint32_t tableHeaders = 0;  // table headers read
    uint32_t keptTables = 0;    // of them: deltas against the previous tables
    uint64_t literals = 0;
    uint64_t matches = 0;       // symbols 271..298
    uint32_t longestMatch = 0;  // of them: the longest (with the distance's bonus)
    uint64_t repeatLast = 0;    // symbol 258
    uint64_t repeatOld = 0;     // symbols 259..262
    uint64_t shortMatches = 0;  // symbols 263..270
    uint64_t lowRepeats = 0;    // low-distance code 16
    uint64_t unpacked = 0;      // bytes the symbols stand for
    std::vector<WalkFilter> filters;
};

// Walks one non-solid item's packed bytes.
StreamWalk WalkLzStream(const std::vector<uint8_t>& packed);
