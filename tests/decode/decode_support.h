// Helpers of the decoder tests: a memory-backed PackedIO, a walk over the
// blocks of an unencrypted fixture archive that finds each entry's packed
// bytes, and a bit writer for hand-made packed streams.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decode/packed_io.h"

// Serves packed bytes from memory, at most maxChunk bytes per read (0 = no
// limit), and collects the unpacked output.
class MemoryIO : public PackedIO {
public:
    explicit MemoryIO(std::vector<uint8_t> packed = {}, uint32_t maxChunk = 0)
        : data(std::move(packed)), chunk(maxChunk) {}

    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override;
    void WriteUnpacked(const uint8_t* bytes, uint32_t size) override;

    // Starts a new item: new packed bytes, output kept unless cleared.
    void SetPacked(std::vector<uint8_t> packed) { data = std::move(packed); pos = 0; }

    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t chunk;
    bool failAtEnd = false;       // return -1 instead of 0 once data is used up
    std::vector<uint8_t> output;
    std::vector<uint32_t> requests;  // sizes asked for, in order
    uint32_t writeCalls = 0;
};

struct FixtureEntry {
    std::string name;
    uint8_t blockType = 0;       // 0x74 file, 0x7A service
    uint16_t flags = 0;
    uint8_t method = 0;
    uint8_t unpackVersion = 0;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;            // data CRC (packed CRC for a part that continues)
    std::vector<uint8_t> packed;
    bool Solid() const { return (flags & 0x10) != 0; }
    bool Continues() const { return (flags & 0x02) != 0; }
    bool Continued() const { return (flags & 0x01) != 0; }
    bool Folder() const { return (flags & 0xE0) == 0xE0; }
};

// The file and service entries of an archive with plain headers, in order.
// Stops at the end block or at the first header that does not fit the file.
std::vector<FixtureEntry> ReadFixtureEntries(const std::string& path);

// What the fixtures' MANIFEST.json records for one entry of an archive.
struct ManifestEntry {
    std::string nameBytes;   // the header's name bytes
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The entries MANIFEST.json lists for one archive file, in header order
// (empty when the manifest or the archive is not there). A small reader for
// the manifest's fixed layout, not a general JSON parser.
std::vector<ManifestEntry> ManifestEntries(const std::string& archiveFile);

// CRC-32 of the output, with the usual complement.
uint32_t Crc32Of(const std::vector<uint8_t>& bytes);

// Writes bits most significant first, as the decoders read them.
class BitWriter {
public:
    void Put(uint32_t value, uint32_t count);   // count 0..32
    // A variable-length number in its shortest form (4, 8, 16 or 32 bits).
    void PutNumber(uint32_t value);
    void AlignToByte();
    // The bytes so far (a partial last byte is padded with zero bits), plus
    // padding zero bytes.
    std::vector<uint8_t> Bytes(size_t padding = 0) const;
    size_t BitCount() const { return bits; }

private:
    std::vector<uint8_t> out;
    size_t bits = 0;
};

// Builds LZ blocks with fixed code lengths, so that each symbol's code is
// simply its value: main symbols 9 bits, distance slots 6 bits, low distance
// and repeat length symbols 5 bits.
class LzStreamWriter {
public:
    explicit LzStreamWriter(BitWriter& w) : out(w) {}
    // A table header (keep = deltas against the previous tables; with the
    // same fixed lengths both give the same tables).
    void Tables(bool keep = false);
    void Literal(uint8_t byte);
    // How a match with a distance slot above 9 gives its low four bits:
    // coded explicitly, as the repeat code 16 (the previous low bits, for
    // this match and the next 15 such matches), or not at all (one of those
    // 15 matches).
    enum class Low { kExplicit, kRepeatCode, kImplied };
    // A match with the main length codes; length before any long-distance
    // adjustment, 3..260 within the codable range, distance 1..4194304.
    void Match(uint32_t length, uint32_t distance, Low low = Low::kExplicit);
    void RepeatLast();                                  // symbol 258
    void RepeatOld(uint32_t index, uint32_t length);    // symbols 259..262
    void Short(uint32_t distance);                      // symbols 263..270, length 2
    // A filter record: the first byte and the body as given.
    void Filter(uint8_t first, const std::vector<uint8_t>& body);
    // End of block: newTables = a table header follows at once; otherwise the
    // item ends and nextHasTables says whether the next item starts with one.
    void EndOfBlock(bool newTables, bool nextHasTables = false);
    void MainSymbol(uint32_t s) { out.Put(s, 9); }

    BitWriter& out;
};
