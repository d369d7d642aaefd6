/*
 * Test support for the decoder. MemoryIO is an in-memory source and sink that records each read
 * request and write call. Other helpers load entries from a block-structured fixture file and
 * their expected names, sizes and CRCs from MANIFEST.json. BitWriter packs bits most-significant
 * first, and LzStreamWriter builds on it to emit the compressed symbols, code tables and block
 * ends that tests feed to the decoder.
 */
#include "decode_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/crc32.h"
#include "decode/lz_format.h"
#include "support/support.h"

// Each request is logged before anything else. The read is capped first by chunk when it is
// nonzero, then by what is left. For example, with 10 bytes, pos 8, count 5 and chunk 4, n becomes
// 4 and then 2.
int32_t MemoryIO::ReadPacked(uint8_t* buffer, uint32_t count) {
    requests.push_back(count);
    size_t left = data.size() - pos;
    // With failAtEnd set, an exhausted source reports -1 instead of a zero-length read.
    if (left == 0 && failAtEnd)
        return -1;
    size_t n = count;
    if (chunk != 0 && n > chunk)
        n = chunk;
    if (n > left)
        n = left;
    if (n > 0)
        memcpy(buffer, data.data() + pos, n);
    pos += n;
    return int32_t(n);
}

void MemoryIO::WriteUnpacked(const uint8_t* bytes, uint32_t size) {
    // Counting calls lets tests see how output was split, separately from the total appended
    // bytes.
    writeCalls++;
    output.insert(output.end(), bytes, bytes + size);
}

namespace {
// Little-endian reads; Le32 combines two Le16 halves.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
}  // namespace

std::vector<FixtureEntry> ReadFixtureEntries(const std::string& path) {
    std::vector<FixtureEntry> entries;
    std::vector<uint8_t> file = ReadWholeFile(path);
    static const uint8_t kMarker[7] = {'V', 'o', 'k', '!', 0x1A, 0x07, 0x00};
    // A missing or short file, or a wrong marker, gives an empty list.
    if (file.size() < 7 || memcmp(file.data(), kMarker, 7) != 0)
        return entries;
    size_t pos = 7;
    // Each block header holds the type at byte 2, the flags at bytes 3-4 and the header size at
    // bytes 5-6. The loop stops on a size that is too small or runs past the file.
    while (pos + 7 <= file.size()) {
        const uint8_t* h = file.data() + pos;
        uint8_t type = h[2];
        uint16_t flags = uint16_t(Le16(h + 3));
        uint32_t headerSize = Le16(h + 5);
        if (headerSize < 7 || pos + headerSize > file.size())
            break;
        uint64_t dataSize = 0;
        // Only these two types become entries, and they need a 32-byte header for the fixed fields
        // read below.
        if (type == 0x74 || type == 0x7A) {
            if (headerSize < 32)
                break;
            FixtureEntry e;
            e.blockType = type;
            e.flags = flags;
            uint64_t packed = Le32(h + 7);
            e.unpackedSize = Le32(h + 11);
            e.crc = Le32(h + 16);
            e.unpackVersion = h[24];
            e.method = h[25];
            uint32_t nameLength = Le16(h + 26);
            size_t nameAt = 32;
            // Flag 0x100 adds high 32-bit halves to both sizes and moves the name from offset 32
            // to 40.
            if (flags & 0x100) {
                packed |= uint64_t(Le32(h + 32)) << 32;
                e.unpackedSize |= uint64_t(Le32(h + 36)) << 32;
                nameAt = 40;
            }
            // A name that does not fit inside the header is left empty.
            if (nameAt + nameLength <= headerSize)
                e.name.assign(reinterpret_cast<const char*>(h + nameAt), nameLength);
            dataSize = packed;
            // Data cut short by the end of the file is kept as far as it goes.
            uint64_t present = file.size() - (pos + headerSize);
            if (present > packed)
                present = packed;
            e.packed.assign(file.begin() + long(pos + headerSize),
                            file.begin() + long(pos + headerSize + present));
            entries.push_back(std::move(e));
            // Truncated data ends the scan, because no header can follow it.
            if (present < packed)
                break;
        } else if (type == 0x7B) {
            break;
        } else if (type != 0x73 && (flags & 0x8000)) {
            if (headerSize < 11)
                break;
            dataSize = Le32(h + 7);
        }
        pos += headerSize + dataSize;
    }
    return entries;
}

namespace {

// The string value of "key": "..." at or after from, before end; npos when
// there is none. The manifest's strings have no escapes except in names,
// which are read from their hex form instead.
size_t FindValue(const std::string& text, const std::string& key, size_t from, size_t end,
                 std::string& value) {
    std::string pattern = "\"" + key + "\": ";
    // Only the key's start is checked against end, so a value may extend past it.
    size_t at = text.find(pattern, from);
    if (at == std::string::npos || at >= end)
        return std::string::npos;
    size_t start = at + pattern.size();
    if (start < text.size() && text[start] == '"') {
        size_t close = text.find('"', start + 1);
        if (close == std::string::npos)
            return std::string::npos;
        value = text.substr(start + 1, close - start - 1);
        return close + 1;
    }
    // An unquoted value runs up to the next comma, brace or newline.
    size_t stop = text.find_first_of(",}\n", start);
    value = text.substr(start, stop - start);
    return stop;
}

}  // namespace

std::vector<ManifestEntry> ManifestEntries(const std::string& archiveFile) {
    std::vector<ManifestEntry> entries;
    std::vector<uint8_t> raw = ReadWholeFile(FixturePath("MANIFEST.json"));
    std::string text(raw.begin(), raw.end());
    std::string value;
    // The archive's object runs from its "file" key to the next one.
    size_t at = 0;
    for (;;) {
        // Scans each "file" value until one equals archiveFile; with no match the result is empty.
        at = FindValue(text, "file", at, text.size(), value);
        if (at == std::string::npos)
            return entries;
        if (value == archiveFile)
            break;
    }
    std::string ignored;
    size_t end = FindValue(text, "file", at, text.size(), ignored);
    if (end == std::string::npos)
        end = text.size();
    for (;;) {
        ManifestEntry e;
        std::string hex, size, crc;
        // Entries are read as name_bytes_hex, size, crc32 triples in that order; any missing
        // member ends the list.
        size_t next = FindValue(text, "name_bytes_hex", at, end, hex);
        if (next == std::string::npos)
            break;
        next = FindValue(text, "size", next, end, size);
        if (next == std::string::npos)
            break;
        next = FindValue(text, "crc32", next, end, crc);
        if (next == std::string::npos)
            break;
        // Hex is decoded two digits at a time, so a trailing odd digit is dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            e.nameBytes.push_back(char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        e.size = strtoull(size.c_str(), nullptr, 10);
        // size is decimal and crc32 is hexadecimal.
        e.crc = uint32_t(strtoul(crc.c_str(), nullptr, 16));
        entries.push_back(e);
        at = next;
    }
    return entries;
}

uint32_t Crc32Of(const std::vector<uint8_t>& bytes) {
    return Crc32(bytes.data(), bytes.size());
}

void BitWriter::Put(uint32_t value, uint32_t count) {
    // Bits go most-significant first, and a zero byte is appended at each byte boundary. For
    // example, Put(5, 3) on an empty writer gives 0xA0.
    for (uint32_t i = count; i > 0; i--) {
        if (bits % 8 == 0)
            out.push_back(0);
        if ((value >> (i - 1)) & 1)
            out.back() |= uint8_t(0x80 >> (bits % 8));
        bits++;
    }
}

void BitWriter::PutNumber(uint32_t value) {
    // A 2-bit selector picks a 4, 8, 16 or 32-bit field; 200 becomes 01 followed by 8 bits.
    if (value < 16) {
        Put(0, 2);
        Put(value, 4);
    } else if (value < 256) {
        Put(1, 2);
        Put(value, 8);
    } else if (value < 65536) {
        Put(2, 2);
        Put(value, 16);
    } else {
        Put(3, 2);
        Put(value, 32);
    }
}

void BitWriter::AlignToByte() {
    // Pads with zero bits; it does nothing when already aligned.
    while (bits % 8 != 0)
        Put(0, 1);
}

std::vector<uint8_t> BitWriter::Bytes(size_t padding) const {
    // Works on a copy, so the padding zeros never reach out.
    std::vector<uint8_t> b = out;
    b.resize(b.size() + padding, 0);
    return b;
}

namespace {
// The writer keeps its own copies of the length and distance tables (rather
// than the decoder's) so that a wrong entry on either side shows up.
const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,
                                  12, 14, 16, 20, 24, 28, 32, 40, 48,  56,
                                  64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Slot of a zero-based distance value: bases as the decoder builds them.
void DistanceSlot(uint32_t value, uint32_t& slot, uint32_t& base, uint32_t& bits) {
    static const uint8_t perCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                         2, 2, 2, 2, 2, 2, 14, 0, 12};
    // Each bit width b gets perCount[b] consecutive slots of 2^b values, 60 slots in all. For
    // example, value 99 falls in slot 13 with base 96, 5 bits and remainder 3.
    uint32_t s = 0, running = 0;
    for (uint32_t b = 0; b < 19; b++) {
        for (uint32_t k = 0; k < perCount[b]; k++, s++) {
            if (value < running + (1u << b)) {
                slot = s;
                base = running;
                bits = b;
                return;
            }
            running += 1u << b;
        }
    }
    // Values beyond the table fall into the last slot, with its base.
    slot = 59;
    base = running - (1u << 18);
    bits = 18;
}

uint32_t LengthCode(uint32_t length, uint32_t offset, uint32_t& extra) {
    // Takes the largest i with base plus offset at most length and expects length to be at least
    // offset. Length 14 with offset 3 gives i 10 and extra 1, which is sent in 1 bit.
    uint32_t i = 27;
    while (kLengthBase[i] + offset > length)
        i--;
    extra = length - offset - kLengthBase[i];
    return i;
}
}  // namespace

void LzStreamWriter::Tables(bool keep) {
    out.AlignToByte();
    // A zero bit, then the keep bit, come first.
    out.Put(0, 1);
    out.Put(keep ? 1 : 0, 1);
    for (int i = 0; i < 20; i++)
        out.Put(5, 4);  // every code-length symbol gets a 5-bit code
    // Lengths: 299 x 9, 60 x 6, 17 x 5, 28 x 5; with keep they are deltas
    // against the same lengths, so every delta is 0.
    struct Run { uint32_t count, length; };
    // The code lengths total 404. With all 20 code-length codes 5 bits long, each symbol, 16 and
    // 17 included, is written as its own index in 5 bits.
    const Run runs[4] = {{299, 9}, {60, 6}, {17, 5}, {28, 5}};
    for (const Run& run : runs) {
        uint32_t v = keep ? 0 : run.length;
        out.Put(v, 5);
        uint32_t left = run.count - 1;
        // For 299 the remaining 298 go out as repeats of 138, 138 and 22.
        while (left >= 11) {  // repeat-previous runs of 11..138
            uint32_t n = left > 138 ? 138 : left;
            out.Put(17, 5);
            out.Put(n - 11, 7);
            left -= n;
        }
        while (left >= 3) {
            uint32_t n = left > 10 ? 10 : left;
            out.Put(16, 5);
            out.Put(n - 3, 3);
            left -= n;
        }
        for (; left > 0; left--)
            out.Put(v, 5);
    }
}

void LzStreamWriter::Literal(uint8_t byte) { MainSymbol(byte); }

void LzStreamWriter::Match(uint32_t length, uint32_t distance, Low low) {
    uint32_t extra;
    uint32_t i = LengthCode(length, 3, extra);
    // Length offset 3 means length 3 uses index 0 with no extra bits.
    MainSymbol(kLzLengthSymbol + i);
    if (kLengthBits[i])
        out.Put(extra, kLengthBits[i]);
    uint32_t slot, base, bits;
    DistanceSlot(distance - 1, slot, base, bits);
    out.Put(slot, 6);
    uint32_t value = distance - 1 - base;
    if (bits > 0) {
        // Above slot 9 the distance is split: the high bits-4 bits are written plainly, then the
        // low 4 bits follow as a 5-bit value. kRepeatCode writes 16 in their place, and any other
        // Low value writes nothing there.
        if (slot > 9) {
            if (bits > 4)
                out.Put(value >> 4, bits - 4);
            if (low == Low::kRepeatCode)
                out.Put(16, 5);
            else if (low == Low::kExplicit)
                out.Put(value & 15, 5);
        } else {
            out.Put(value, bits);
        }
    }
}

void LzStreamWriter::RepeatLast() { MainSymbol(kLzRepeatLast); }

void LzStreamWriter::RepeatOld(uint32_t index, uint32_t length) {
    MainSymbol(kLzRepeatDistance + index);
    uint32_t extra;
    uint32_t r = LengthCode(length, 2, extra);
    // The length index follows as a plain 5-bit field, with offset 2.
    out.Put(r, 5);
    if (kLengthBits[r])
        out.Put(extra, kLengthBits[r]);
}

void LzStreamWriter::Short(uint32_t distance) {
    // Largest i with base+1 at most distance; distance 20 gives i 3 and writes 3 in 4 bits.
    uint32_t i = 7;
    while (kShortBase[i] + 1 > distance)
        i--;
    MainSymbol(kLzShortDistance + i);
    out.Put(distance - 1 - kShortBase[i], kShortBits[i]);
}

void LzStreamWriter::Filter(uint8_t first, const std::vector<uint8_t>& body) {
    MainSymbol(kLzFilterRecord);
    size_t n = body.size();
    // The top 5 bits of first are kept, and the low 3 bits encode the body length. Lengths 1-6
    // give n-1, 7-262 give 6 plus an 8-bit n-7, and anything else, including 0, gives 7 plus a
    // 16-bit n.
    first &= 0xF8;
    if (n >= 1 && n <= 6) {
        out.Put(first | uint8_t(n - 1), 8);
    } else if (n >= 7 && n <= 262) {
        out.Put(first | 6, 8);
        out.Put(uint32_t(n - 7), 8);
    } else {
        out.Put(first | 7, 8);
        out.Put(uint32_t(n), 16);
    }
    for (uint8_t b : body)
        out.Put(b, 8);
}

void LzStreamWriter::EndOfBlock(bool newTables, bool nextHasTables) {
    MainSymbol(kLzEndOfBlock);
    // A set bit is followed by a full non-delta table set. Otherwise a cleared bit is followed by
    // the nextHasTables bit.
    if (newTables) {
        out.Put(1, 1);
        Tables(false);
    } else {
        out.Put(0, 1);
        out.Put(nextHasTables ? 1 : 0, 1);
    }
}
