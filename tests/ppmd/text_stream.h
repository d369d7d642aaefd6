// Helpers for the text-model tests: a byte source over memory, the entries
// of a fixture archive, and a driver that decodes a text-only item the way
// the LZ decoder does (escape codes for end, literal escape and matches).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decode/ppmd.h"

// Serves bytes from a buffer; past the end it returns -1 and counts the
// overrun so tests can see that the coder ran out of input.
class MemoryByteSource : public PpmdByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    int32_t GetByte() override {
        if (pos < data.size()) return data[pos++];
        ++overrun;
        return -1;
    }
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t overrun = 0;
};

struct ArchiveEntry {
    std::string name;
    uint16_t flags = 0;
    uint32_t unpackedSize = 0;
    uint32_t crc = 0;
    uint8_t method = 0;
    std::vector<uint8_t> packed;
};

// The file blocks of an unencrypted archive (no volumes, no large sizes).
std::vector<ArchiveEntry> ReadEntries(const std::string& path);
// The entry with that name; fails the current test when it is missing.
ArchiveEntry FindEntry(const std::vector<ArchiveEntry>& entries, const std::string& name);

enum class StreamEnd { EndCode, Damaged, SizeReached, Unsupported };

// Decodes symbols from the model into out until the item's end code, a
// failure, or limit output bytes. Handles escape codes 2 (end), 4 and 5
// (matches) and literal escapes; 0 (LZ tables) and 3 (filters) are
// Unsupported here.
StreamEnd DecodeTextItem(PpmdModel& model, int32_t escape, std::vector<uint8_t>& out,
                         size_t limit);
