// Where a signed self-extractor's archive ends: the certificate table named
// by the executable's headers, when it lies after the archive and ends the
// file.
#include <gtest/gtest.h>

#include <vector>

#include "archive/signature.h"

namespace {

// Headers of an executable with the certificate table at `table` (size
// `size`); `magic` selects the 32- or 64-bit optional header.
std::vector<uint8_t> Head(uint32_t table, uint32_t size, uint16_t magic = 0x10B, uint32_t directories = 16) {
    std::vector<uint8_t> h(1024, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) h[at + i] = uint8_t(v >> (8 * i));
    };
    h[0] = 'M';
    h[1] = 'Z';
    put32(0x3C, 0x80);
    h[0x80] = 'P';
    h[0x81] = 'E';
    const size_t optional = 0x80 + 24;
    h[optional] = uint8_t(magic);
    h[optional + 1] = uint8_t(magic >> 8);
    const size_t dirs = optional + (magic == 0x10B ? 96 : 112);
    put32(dirs - 4, directories);
    put32(dirs + 32, table);
    put32(dirs + 36, size);
    return h;
}

TEST(Signature, CertificateTableEndsTheArchive) {
    const int64_t archiveStart = 200000, length = 300000;
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"a table after the archive that ends the file", Head(290000, 10000), 290000},
        {"the same with the 64-bit header", Head(290000, 10000, 0x20B), 290000},
        {"no table", Head(0, 0), -1},
        {"a table that does not end the file", Head(290000, 9000), -1},
        {"a table before the archive's start", Head(100000, 200000), -1},
        {"too few data directories for one", Head(290000, 10000, 0x10B, 4), -1},
        {"an unknown optional header", Head(290000, 10000, 0x107), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader passes the bytes after the first seven.
        EXPECT_EQ(CertificateTableStart(c.head.data() + 7, c.head.size() - 7, 7, archiveStart, length), c.expected);
    }
    // Headers beyond the bytes given are not guessed at.
    const std::vector<uint8_t> h = Head(290000, 10000);
    EXPECT_EQ(CertificateTableStart(h.data() + 7, 0x100, 7, archiveStart, length), -1);
    std::vector<uint8_t> noPe = h;
    noPe[0x80] = 'X';
    EXPECT_EQ(CertificateTableStart(noPe.data() + 7, noPe.size() - 7, 7, archiveStart, length), -1);
}

}  // namespace
