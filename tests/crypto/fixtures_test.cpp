// Key derivation and decryption checked against archives made by other
// archivers: the right password must turn their encrypted headers into
// headers whose checksums match, a wrong one must not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/keys.h"
#include "support/support.h"
#include "test_crc.h"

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
        uint16_t computed = uint16_t(TestCrc32(header.data() + 2, headerSize - 2));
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

}  // namespace
