// The data pipe: memory output, test-only output, the packed CRC and the
// header that governs it, decryption of short reads, and one read that runs
// through three volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/reader.h"
#include "archive_test_util.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "crypto/aes.h"
#include "decode/datapipe.h"
#include "support/support.h"

namespace {

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 13 + 1);
    return b;
}

}  // namespace

TEST(DataPipe, MemoryOutputDropsWholeBlocksThatDoNotFit) {
    DataPipe pipe;
    uint8_t buffer[100];
    memset(buffer, 0xEE, sizeof(buffer));
    pipe.SetMemoryOutput(buffer, sizeof(buffer));
    const Bytes a(60, 'a'), b(50, 'b'), c(40, 'c');
    pipe.WriteUnpacked(a.data(), 60);
    pipe.WriteUnpacked(b.data(), 50);
    pipe.WriteUnpacked(c.data(), 40);
    EXPECT_EQ(Bytes(buffer, buffer + 60), a);
    EXPECT_EQ(Bytes(buffer + 60, buffer + 100), c);
    EXPECT_EQ(pipe.memoryRoom, 0u);
    // Counted and checksummed whether kept or not.
    EXPECT_EQ(pipe.unpackedWritten, 150u);
    Bytes all = a;
    AppendBytes(all, b);
    AppendBytes(all, c);
    EXPECT_EQ(~pipe.unpackedCrc, Crc32(all.data(), all.size()));
}

TEST(DataPipe, TestOnlyAndSkippedCrc) {
    struct Case {
        bool testOnly, skipCrc;
        size_t fileBytes;
        bool crcChanges;
    };
    const Case cases[] = {
        {false, false, 30, true},
        {true, false, 0, true},
        {false, true, 30, false},
        {true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.testOnly << c.skipCrc);
        ScratchDir dir;
        const Bytes data = Counting(30);
        {
            FileHandle out;
            ASSERT_TRUE(out.CreateForWrite(dir.Join("o").c_str(), nullptr));
            DataPipe pipe;
            pipe.SetFiles(nullptr, &out);
            pipe.testOnly = c.testOnly;
            pipe.skipUnpackedCrc = c.skipCrc;
            pipe.WriteUnpacked(data.data(), 10);
            pipe.WriteUnpacked(data.data() + 10, 20);
            EXPECT_EQ(pipe.unpackedWritten, 30u);
            if (c.crcChanges) {
                EXPECT_EQ(~pipe.unpackedCrc, Crc32(data.data(), data.size()));
            } else {
                EXPECT_EQ(pipe.unpackedCrc, 0xFFFFFFFFu);
            }
            ASSERT_TRUE(out.Close());
        }
        EXPECT_EQ(ReadWholeFile(dir.Join("o")).size(), c.fileBytes);
    }
}

// packedCrc follows the split-after flag of the governing header: the
// given one, or the source's current file header when none is given.
TEST(DataPipe, PackedCrcFollowsTheGoverningHeader) {
    struct Case {
        bool useSplitHeader;
        bool splitHeaderFlag;
        bool fileHeaderFlag;
        bool updated;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, false, true, true},
        {true, true, false, true},
        {true, false, true, false},
    };
    ScratchDir dir;
    const Bytes data = Counting(64);
    ASSERT_TRUE(WriteWholeFile(dir.Join("d"), data));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useSplitHeader << c.splitHeaderFlag << c.fileHeaderFlag);
        ScopedThrowingFatalExit throwing;
        ArchiveReader source;
        ASSERT_TRUE(source.OpenExisting(dir.Join("d").c_str(), nullptr));
        source.fileHeader.blockFlags = c.fileHeaderFlag ? FileContinues : 0;
        BlockHeader governing;
        governing.blockFlags = c.splitHeaderFlag ? FileContinues : 0;
        DataPipe pipe;
        pipe.progressEnabled = false;
        pipe.SetFiles(&source, nullptr);
        if (c.useSplitHeader) pipe.splitHeader = &governing;
        pipe.packedLeft = 40;  // splitAfter stays clear: no volume switch
        uint8_t buffer[64];
        EXPECT_EQ(pipe.ReadPacked(buffer, 64), 40);
        EXPECT_EQ(pipe.ReadPacked(buffer + 40, 64), 0);
        EXPECT_EQ(Bytes(buffer, buffer + 40), Bytes(data.begin(), data.begin() + 40));
        EXPECT_EQ(pipe.packedRead, 40);
        EXPECT_EQ(pipe.packedCrc, c.updated ? ~Crc32(data.data(), 40) : 0xFFFFFFFFu);
    }
}

// A stored item copied through the pipe, at an offset that is not on a page
// boundary and larger than two pieces of the mapped path: the same bytes,
// counts, CRC and final position whichever path carries it (views are not
// used for split or encrypted items, nor when the file is shorter than the
// packed size). Where space is reserved ahead for the output, no more is
// left allocated than the bytes written.
TEST(DataPipe, CopyStoredMovesExactlyTheItem) {
    struct Case {
        const char* name;
        int64_t packed;     // packedLeft
        int64_t unpacked;   // argument; negative: all packed bytes
        bool testOnly, skipCrc, splitAfterFlag;
        int64_t written;    // bytes expected in the output
    };
    const int64_t kItem = 2600000;
    const int64_t kAt = 1234;
    const int64_t kFile = kAt + kItem + 77;
    const Case cases[] = {
        {"plain", kItem, kItem, false, false, false, kItem},
        {"all packed bytes", kItem, -1, false, false, false, kItem},
        {"unpacked shorter", kItem, 1300001, false, false, false, 1300001},
        {"test only", kItem, kItem, true, false, false, 0},
        {"no crc", kItem, kItem, false, true, false, kItem},
        {"split header", kItem, kItem, false, false, true, kItem},
        {"past the file end", kFile - kAt + 5000, -1, false, false, false, kFile - kAt},
    };
    ScratchDir dir;
    const Bytes data = Counting(size_t(kFile));
    ASSERT_TRUE(WriteWholeFile(dir.Join("d"), data));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedThrowingFatalExit throwing;
        ArchiveReader source;
        ASSERT_TRUE(source.OpenExisting(dir.Join("d").c_str(), nullptr));
        source.SeekTo(kAt);
        source.fileHeader.blockFlags = c.splitAfterFlag ? FileContinues : 0;
        FileHandle out;
        ASSERT_TRUE(out.CreateForWrite(dir.Join("o").c_str(), nullptr));
        DataPipe pipe;
        pipe.progressEnabled = false;
        pipe.SetFiles(&source, &out);
        pipe.packedLeft = c.packed;
        pipe.testOnly = c.testOnly;
        pipe.skipUnpackedCrc = c.skipCrc;
        pipe.CopyStored(c.unpacked);
        ASSERT_TRUE(out.Close());
        const int64_t moved = std::min(c.packed, kFile - kAt);
        const int64_t kept = c.unpacked >= 0 ? std::min(c.unpacked, moved) : moved;
        EXPECT_EQ(pipe.packedRead, moved);
        EXPECT_EQ(source.Position(), kAt + moved);
        EXPECT_EQ(pipe.unpackedWritten, uint64_t(kept));
        EXPECT_EQ(pipe.unpackedCrc,
                  c.skipCrc ? 0xFFFFFFFFu : ~Crc32(data.data() + kAt, size_t(kept)));
        EXPECT_EQ(pipe.packedCrc,
                  c.splitAfterFlag ? ~Crc32(data.data() + kAt, size_t(moved)) : 0xFFFFFFFFu);
        EXPECT_EQ(ReadWholeFile(dir.Join("o")),
                  Bytes(data.begin() + kAt, data.begin() + kAt + c.written));
#ifndef _WIN32
        struct stat st;
        ASSERT_EQ(stat(dir.Join("o").c_str(), &st), 0);
        EXPECT_LE(int64_t(st.st_blocks) * 512, c.written + 65536);
#endif
    }
}

// A final read of 5 bytes decrypts the whole 16-byte unit in the buffer.
TEST(DataPipe, ShortEncryptedReadDecryptsAWholeUnit) {
    const char* password = "pipe";
    const uint8_t salt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    const Bytes plain = Counting(32);
    Bytes cipher = plain;
    {
        AesContext enc;
        enc.DeriveAndSetKey(password, salt, false, false, true);
        ASSERT_EQ(enc.EncryptBlocks(cipher.data(), cipher.size()), 32u);
    }
    ScratchDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.Join("c"), cipher));
    ScopedThrowingFatalExit throwing;
    ArchiveReader source;
    ASSERT_TRUE(source.OpenExisting(dir.Join("c").c_str(), nullptr));
    DataPipe pipe;
    pipe.progressEnabled = false;
    pipe.SetFiles(&source, nullptr);
    pipe.SetEncryption(password, 29, false, false, salt);
    EXPECT_NE(pipe.decryptVersion, 0u);
    pipe.packedLeft = 21;
    uint8_t buffer[32];
    ASSERT_EQ(pipe.ReadPacked(buffer, 16), 16);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(plain.begin(), plain.begin() + 16));
    // The rest of the second unit is already in the buffer (as a caller's
    // earlier bytes might be): only 5 are read, 16 are decrypted.
    memcpy(buffer + 5, cipher.data() + 21, 11);
    ASSERT_EQ(pipe.ReadPacked(buffer, 16), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(plain.begin() + 16, plain.end()));

    // An empty password turns decryption off.
    DataPipe off;
    off.SetEncryption("", 29, false, false, salt);
    EXPECT_EQ(off.decryptVersion, 0u);
}

// One ReadPacked call that reaches the end of a part goes on in the next
// volume and fills the rest of the buffer, through all three volumes.
TEST(DataPipe, OneReadRunsThroughThreeVolumes) {
    VOK_REQUIRE_FIXTURES();
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ScriptedUi ui;
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(FixturePath("volsingle.part1.vok").c_str(), nullptr));
    ASSERT_NE(reader.FindBlock(BlockFile), 0u);
    const int64_t total = reader.fileHeader.fullUnpackedSize;
    DataPipe pipe;
    pipe.progressEnabled = false;
    pipe.SetFiles(&reader, nullptr);
    pipe.packedLeft = reader.fileHeader.fullPackedSize;
    pipe.splitAfter = (reader.fileHeader.blockFlags & FileContinues) != 0;
    ASSERT_TRUE(pipe.splitAfter);
    reader.SeekTo(reader.nextBlockPos - reader.fileHeader.fullPackedSize, kSeekBegin);
    Bytes buffer((size_t)total + 1000);
    EXPECT_EQ(pipe.ReadPacked(buffer.data(), (uint32_t)buffer.size()), total);
    EXPECT_EQ(Crc32(buffer.data(), (size_t)total), reader.fileHeader.dataCrc);
    EXPECT_FALSE(pipe.splitAfter);
    EXPECT_EQ(pipe.packedRead, reader.fileHeader.fullPackedSize);
    EXPECT_EQ(ui.archiveLines.size(), 2u);
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
}
