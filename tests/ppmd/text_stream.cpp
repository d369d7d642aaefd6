/*
 * Reads fixture archives into entries and drives a text model over one item. ReadEntries walks the
 * archive's blocks by their header-size fields and copies each file block's name, sizes, CRC,
 * method and packed bytes. FindEntry picks an entry by name. DecodeTextItem pulls symbols from the
 * model and turns escape sequences into end codes, matches or literal escape bytes, building
 * output the way the LZ decoder does.
 */
#include "text_stream.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

// Little-endian fields; every caller first checks that the bytes read lie inside d.
uint32_t Le16(const std::vector<uint8_t>& d, size_t p) { return d[p] | (d[p + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& d, size_t p) {
    // The top byte is widened first so that shifting it by 24 never lands in the sign bit of an
    // int.
    return d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) | (static_cast<uint32_t>(d[p + 3]) << 24);
}

}  // namespace

std::vector<ArchiveEntry> ReadEntries(const std::string& path) {
    std::vector<ArchiveEntry> entries;
    std::vector<uint8_t> d = ReadWholeFile(path);
    size_t p = 7;  // after the marker
    // Each block starts with a 7-byte base: the type at +2, the flags at +3 and the header size at
    // +5.
    while (p + 7 <= d.size()) {
        uint32_t type = d[p + 2];
        uint32_t flags = Le16(d, p + 3);
        uint32_t headerSize = Le16(d, p + 5);
        // A header size below 7 would not move past its own base, so the walk stops there.
        if (headerSize < 7) break;
        size_t next = p + headerSize;
        // File block: packed size at +7, name length at +26, name at +32, and packed data right
        // after the header.
        if (type == 0x74 && p + 32 <= d.size()) {
            ArchiveEntry e;
            uint32_t packedSize = Le32(d, p + 7);
            e.flags = static_cast<uint16_t>(flags);
            e.unpackedSize = Le32(d, p + 11);
            e.crc = Le32(d, p + 16);
            e.method = d[p + 25];
            uint32_t nameLength = Le16(d, p + 26);
            if (p + 32 + nameLength > d.size()) break;
            e.name.assign(d.begin() + p + 32, d.begin() + p + 32 + nameLength);
            if (next + packedSize > d.size()) break;
            e.packed.assign(d.begin() + next, d.begin() + next + packedSize);
            entries.push_back(e);
            next += packedSize;
        } else if (type == 0x7B) {
            break;
        } else if (type != 0x73 && (flags & 0x8000) && p + 11 <= d.size()) {
            next += Le32(d, p + 7);
        }
        // Stops when a size wraps around or adds nothing, so the loop always moves forward.
        if (next <= p) break;
        p = next;
    }
    return entries;
}

ArchiveEntry FindEntry(const std::vector<ArchiveEntry>& entries, const std::string& name) {
    for (const ArchiveEntry& e : entries)
        if (e.name == name) return e;
    // The empty entry returned after the failure has no packed bytes, which the callers' own
    // checks catch.
    ADD_FAILURE() << "no entry " << name;
    return ArchiveEntry();
}

StreamEnd DecodeTextItem(PpmdModel& model, int32_t escape, std::vector<uint8_t>& out,
                         size_t limit) {
    // Copies byte by byte from distance back, so overlapping matches repeat recent output: after
    // "a", distance 1 and length 4 give "aaaaa". A distance before the start gives zeros, and the
    // limit caps the copy.
    auto copyMatch = [&](size_t length, size_t distance) {
        for (size_t i = 0; i < length && out.size() < limit; ++i)
            out.push_back(distance <= out.size() ? out[out.size() - distance] : 0);
    };
    while (out.size() < limit) {
        int32_t s = model.DecodeByte();
        // A negative symbol means the model could not decode.
        if (s < 0) return StreamEnd::Damaged;
        if (s != escape) {
            out.push_back(static_cast<uint8_t>(s));
            continue;
        }
        int32_t e = model.DecodeByte();
        switch (e) {
            // A failed read right after an escape ends the item just as code 2 does.
            case -1:
            case 2:
                return StreamEnd::EndCode;
            case 0:
            case 3:
                return StreamEnd::Unsupported;
            case 4: {
                int32_t b[4];
                for (int32_t& v : b) {
                    v = model.DecodeByte();
                    if (v < 0) return StreamEnd::Damaged;
                }
                // Three distance bytes, high first, plus 2, and a length byte plus 32: bytes 0, 1,
                // 0, 5 give distance 258 and length 37.
                copyMatch(b[3] + 32, (b[0] << 16) + (b[1] << 8) + b[2] + 2);
                break;
            }
            case 5: {
                int32_t b = model.DecodeByte();
                if (b < 0) return StreamEnd::Damaged;
                // Code 5 repeats the last byte b + 4 times.
                copyMatch(b + 4, 1);
                break;
            }
            // Any other code stands for the escape symbol itself as a literal byte.
            default:
                out.push_back(static_cast<uint8_t>(escape));
                break;
        }
    }
    // The limit was reached without an end code.
    return StreamEnd::SizeReached;
}
