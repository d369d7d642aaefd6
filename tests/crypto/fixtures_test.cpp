// Key derivation and decryption checked against archives made by other
// archivers: the right password must turn their encrypted headers into
// headers whose checksums match, and their encrypted file data into data
// that decodes to the CRC its header states; a wrong one must not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "crypto/aes.h"
#include "crypto/keys.h"
#include "decode/lz.h"
#include "decode/packed_io.h"
#include "support/support.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct HeaderWalk {
    int headers = 0;       // encrypted headers decrypted
    int crcMatches = 0;    // of which the checksum matched
    std::vector<uint8_t> types;
    bool reachedEnd = false;  // the chain ended exactly at the end of the file
};

// Walks the chain of encrypted block headers that follows the main block:
// each is an 8-byte salt, then the header encrypted in 16-byte units, then
// the block's data. The header's size (offset 5) is known only after the
// first unit is decrypted. Stops at the first header that does not make
// sense, which is where a wrong key leads.
HeaderWalk WalkEncryptedHeaders(const std::vector<uint8_t>& file, const char* password,
                                bool strongHash)
{
    HeaderWalk walk;
    const size_t markerSize = 7;
    if (file.size() < markerSize + 13)
        return walk;
    size_t pos = markerSize + Get16(&file[markerSize + 5]);
    while (pos + 8 + 16 <= file.size()) {
        const uint8_t* salt = &file[pos];
        AesContext ctx;
        ctx.DeriveAndSetKey(password, salt, strongHash, false, false);
        std::vector<uint8_t> header(file.begin() + pos + 8, file.begin() + pos + 24);
        ctx.DecryptBlocks(header.data(), 16);
        size_t headerSize = Get16(&header[5]);
        size_t padded = (headerSize + 15) & ~size_t(15);
        walk.headers++;
        if (headerSize < 7 || pos + 8 + padded > file.size())
            break;
        header.assign(file.begin() + pos + 8, file.begin() + pos + 8 + padded);
        AesContext whole;  // decrypt all units again with a fresh chain
        whole.DeriveAndSetKey(password, salt, strongHash, false, false);
        whole.DecryptBlocks(header.data(), padded);

        uint16_t stored = Get16(&header[0]);
        uint16_t computed = uint16_t(Crc32(header.data() + 2, headerSize - 2));
        if (stored != computed)
            break;
        walk.crcMatches++;
        uint8_t type = header[2];
        uint16_t flags = Get16(&header[3]);
        walk.types.push_back(type);
        uint64_t data = 0;
        if (type == 0x74 || type == 0x7A) {
            data = Get32(&header[7]);
            if (flags & 0x0100)
                data += uint64_t(Get32(&header[32])) << 32;
        } else if ((flags & 0x8000) && type != 0x73 && type != 0x7B) {
            data = Get32(&header[7]);
        }
        pos += 8 + padded + data;
        if (type == 0x7B) {
            walk.reachedEnd = pos == file.size();
            break;
        }
    }
    return walk;
}

TEST(EncryptedFixtures, HeadersDecryptWithTheRightPassword)
{
    VOK_REQUIRE_FIXTURES();
    std::vector<uint8_t> file = ReadWholeFile(FixturePath("enc-headers.vok"));
    ASSERT_GE(file.size(), 20u);
    ASSERT_EQ(file[7 + 2], 0x73);
    ASSERT_TRUE(Get16(&file[7 + 3]) & 0x0080) << "main block must announce encrypted headers";
    ASSERT_FALSE(Get16(&file[7 + 3]) & 0x0200) << "no encryption version: weak hash mode";

    HeaderWalk walk = WalkEncryptedHeaders(file, "12345678", false);
    EXPECT_GE(walk.headers, 2);
    EXPECT_EQ(walk.crcMatches, walk.headers);
    ASSERT_FALSE(walk.types.empty());
    EXPECT_EQ(walk.types.back(), 0x7B);
    EXPECT_TRUE(walk.reachedEnd);
}

TEST(EncryptedFixtures, WrongPasswordOrModeBreaksTheHeaderChecksum)
{
    VOK_REQUIRE_FIXTURES();
    std::vector<uint8_t> file = ReadWholeFile(FixturePath("enc-headers.vok"));
    ASSERT_GE(file.size(), 20u);
    struct Case {
        const char* password;
        bool strongHash;
    } cases[] = {{"12345679", false}, {"1234567", false}, {"123456789", false}, {"password", false}};
    for (const Case& c : cases) {
        HeaderWalk walk = WalkEncryptedHeaders(file, c.password, c.strongHash);
        EXPECT_EQ(walk.crcMatches, 0) << c.password;
        EXPECT_FALSE(walk.reachedEnd) << c.password;
    }
}

// Packed bytes from memory, unpacked bytes checksummed.
class MemoryIO final : public PackedIO {
public:
    explicit MemoryIO(const std::vector<uint8_t>& packed) : data(packed) {}
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override
    {
        size_t n = std::min<size_t>(count, data.size() - pos);
        memcpy(buffer, data.data() + pos, n);
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t* bytes, uint32_t size) override
    {
        crc = Crc32Update(crc, bytes, size);
        written += size;
    }
    void Next(const std::vector<uint8_t>& packed)
    {
        data = packed;
        pos = 0;
        crc = 0xFFFFFFFFu;
        written = 0;
    }
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t written = 0;
};

struct FileEntry {
    std::string name;
    uint16_t flags;
    uint32_t unpackedSize;
    uint32_t dataCrc;
    uint8_t unpackVersion;
    uint8_t method;
    bool hasSalt;
    uint8_t salt[8];
    std::vector<uint8_t> packed;
};

// The file blocks of an archive with plain headers (no large sizes, no
// service blocks needed), each with its packed data; every header's own
// checksum is checked on the way.
std::vector<FileEntry> ReadFileEntries(const std::vector<uint8_t>& file)
{
    std::vector<FileEntry> entries;
    size_t pos = 7;
    while (pos + 7 <= file.size()) {
        const uint8_t* h = &file[pos];
        uint8_t type = h[2];
        uint16_t flags = Get16(h + 3);
        size_t headerSize = Get16(h + 5);
        if (headerSize < 7 || pos + headerSize > file.size())
            break;
        if (type == 0x74 && headerSize >= 32) {
            EXPECT_EQ(Get16(h), uint16_t(Crc32(h + 2, headerSize - 2))) << "header at " << pos;
            FileEntry e;
            uint32_t packedSize = Get32(h + 7);
            e.flags = flags;
            e.unpackedSize = Get32(h + 11);
            e.dataCrc = Get32(h + 16);
            e.unpackVersion = h[24];
            e.method = h[25];
            size_t nameLength = Get16(h + 26);
            e.name.assign(reinterpret_cast<const char*>(h + 32), nameLength);
            e.hasSalt = (flags & 0x0400) != 0;
            if (e.hasSalt)
                memcpy(e.salt, h + 32 + nameLength, 8);
            if (pos + headerSize + packedSize > file.size())
                break;
            e.packed.assign(file.begin() + pos + headerSize,
                            file.begin() + pos + headerSize + packedSize);
            entries.push_back(e);
            pos += headerSize + packedSize;
        } else if (type == 0x7B) {
            break;
        } else {
            pos += headerSize + ((flags & 0x8000) && type != 0x73 ? Get32(h + 7) : 0);
        }
    }
    return entries;
}

struct DataCase {
    const char* archive;
    const char* password;  // password of the selected entries
    const char* entry;     // null: every encrypted entry; else only this one
};

// Decrypts every encrypted entry of a fixture with the given password and
// decodes it (in one decoder, so that solid entries continue the stream);
// returns how many encrypted entries matched their header CRC and how many
// were tried.
std::pair<int, int> DecodeEncryptedEntries(const std::string& archive, const char* password,
                                           const char* onlyEntry)
{
    std::vector<FileEntry> entries = ReadFileEntries(ReadWholeFile(FixturePath(archive)));
    EXPECT_FALSE(entries.empty()) << archive;
    MemoryIO io({});
    LzDecoder decoder(io);
    int matched = 0, tried = 0;
    for (FileEntry& e : entries) {
        std::vector<uint8_t> packed = e.packed;
        bool encrypted = (e.flags & 0x0004) != 0;
        bool selected = encrypted && (!onlyEntry || e.name == onlyEntry);
        if (encrypted) {
            EXPECT_EQ(packed.size() % 16, 0u) << e.name;
            AesContext ctx;
            ctx.DeriveAndSetKey(selected ? password : "not the password",
                                e.hasSalt ? e.salt : nullptr, e.unpackVersion >= 36, false,
                                false);
            ctx.DecryptBlocks(packed.data(), packed.size());
        }
        io.Next(packed);
        if (e.method == 0x30) {
            io.WriteUnpacked(packed.data(), std::min<size_t>(packed.size(), e.unpackedSize));
        } else {
            decoder.SetExpectedSize(e.unpackedSize);
            decoder.Decode(e.unpackVersion, (e.flags & 0x0010) != 0);
        }
        if (selected) {
            tried++;
            if (~io.crc == e.dataCrc && io.written == e.unpackedSize)
                matched++;
        }
    }
    return {matched, tried};
}

const DataCase kDataCases[] = {
    {"enc-data.vok", "12345678", nullptr},
    {"enc-partial.vok", "12345678", nullptr},
    {"solid-enc.vok", "password", nullptr},
    {"enc-mixed.vok", "password", "b.txt"},
    {"enc-mixed.vok", "password2", "d.txt"},
};

TEST(EncryptedFixtures, FileDataDecryptsAndDecodesToItsCrc)
{
    VOK_REQUIRE_FIXTURES();
    for (const DataCase& c : kDataCases) {
        std::pair<int, int> r = DecodeEncryptedEntries(c.archive, c.password, c.entry);
        EXPECT_GE(r.second, 1) << c.archive;
        EXPECT_EQ(r.first, r.second) << c.archive << " " << (c.entry ? c.entry : "");
    }
}

TEST(EncryptedFixtures, WrongPasswordGivesCrcMismatchNotACrash)
{
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* archive;
        const char* password;
        const char* entry;
    } cases[] = {
        {"enc-data.vok", "12345677", nullptr},
        {"solid-enc.vok", "Password", nullptr},
        {"enc-mixed.vok", "password", "d.txt"},  // the other entry's password
        {"enc-mixed.vok", "password2", "b.txt"},
    };
    for (const Case& c : cases) {
        std::pair<int, int> r = DecodeEncryptedEntries(c.archive, c.password, c.entry);
        EXPECT_GE(r.second, 1) << c.archive;
        EXPECT_EQ(r.first, 0) << c.archive << " " << c.password;
    }
}

}  // namespace
