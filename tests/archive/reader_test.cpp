// The archive reader on byte-built archives (marker search, the failure
// table of header reading, block positions) and on the encrypted fixtures
// (password asked once, headers and data decrypted, wrong passwords).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive/reader.h"
#include "archive/writer.h"
#include "archive_test_util.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "crypto/aes.h"
#include "support/support.h"

namespace {

// Joins with "|", matching the expectation strings; an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) s += (i ? "|" : "") + lines[i];
    return s;
}

Bytes Module(size_t n) {
    // Module bytes that never contain the marker's first byte.
    Bytes b(n);
    // Values run from 'a' to 'w' in a cycle of 23.
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)('a' + i % 23);
    return b;
}

// Builds a file block with data whose unpacked size and CRC match the data; extraFlags are ORed
// with BlockHasData.
Bytes Plain(const std::string& name, const std::string& data, uint16_t extraFlags = 0) {
    FileBlockSpec s;
    s.flags = (uint16_t)(BlockHasData | extraFlags);
    s.name = Str(name);
    s.data = Str(data);
    s.unpackedSize = (uint32_t)data.size();
    s.crc = Crc32(data.data(), data.size());
    return FileBlock(s);
}

// Puts moduleBytes of Module filler ahead of the marker, which moves where the marker search must
// find it; no end block is added, so each case adds its own.
Bytes Archive(std::initializer_list<Bytes> blocks, size_t moduleBytes = 0) {
    Bytes b = Module(moduleBytes);
    AppendBytes(b, Marker());
    for (const Bytes& x : blocks) AppendBytes(b, x);
    return b;
}

// An executable's headers, the archive's blocks, `padding` zero bytes and a
// 16-byte certificate table that ends the file, named by the headers (a
// signed self-extractor).
Bytes Signed(std::initializer_list<Bytes> blocks, size_t padding) {
    Bytes b(1024, 0);
    // Writes v little-endian into the first 1024 bytes, so every offset passed must be below 1021.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 0x3C of the DOS header gives the position of the PE signature, here 0x80.
    put32(0x3C, 0x80);
    b[0x80] = 'P';
    b[0x81] = 'E';
    // The optional header begins after the 4-byte signature and the 20-byte file header, and in
    // the PE32 layout its data directories begin 96 bytes into it.
    const size_t optional = 0x80 + 24, directories = optional + 96;
    // 0x10B, stored little-endian, is the PE32 optional-header magic.
    b[optional] = 0x0B;
    b[optional + 1] = 0x01;
    // The count of data directories sits just before them; 16 entries include the certificate
    // table.
    put32(directories - 4, 16);
    AppendBytes(b, Marker());
    for (const Bytes& x : blocks) AppendBytes(b, x);
    b.resize(b.size() + padding, 0);
    // Directory entry 4 (4 * 8 = 32 bytes in) is the certificate table, whose first field is a
    // file offset; it points just past the padding, where the table is appended.
    put32(directories + 32, (uint32_t)b.size());
    put32(directories + 36, 16);
    AppendBytes(b, Bytes(16, 0xA5));
    return b;
}

struct Walked {
    bool opened = false;
    std::string openLines;
    int32_t openExit = 0;
    uint32_t moduleOffset = 0;
    // Each block becomes its name, "<end>" or its type in decimal, e.g. "<118>".
    std::vector<std::string> names;  // file and service names, "<end>", "<type>"
    std::vector<int64_t> starts;     // block starts
    std::string walkLines;
    int32_t walkExit = 0;
    bool broken = false;
};

// OpenArchive (strict), then a walk of every block as extraction reads them.
Walked OpenAndWalk(const Bytes& image) {
    Walked w;
    ScratchDir dir;
    std::string path = dir.Join("t.vok");
    EXPECT_TRUE(WriteWholeFile(path, image));
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ArchiveReader reader;
    try {
        // OpenArchive is the strict open; its messages and exit code are kept apart from the
        // walk's.
        w.opened = reader.OpenArchive(path.c_str(), nullptr);
        w.openLines = Joined(log.Lines());
        w.openExit = log.ExitCode();
        w.moduleOffset = reader.moduleOffset;
        if (!w.opened) return w;
        ResetErrorState();
        size_t before = log.Lines().size();
        while (reader.ReadHeader() != 0) {
            // curBlockPos is where the current block starts.
            w.starts.push_back(reader.curBlockPos);
            switch (reader.lastBlockType) {
            case BlockFile: w.names.push_back(reader.fileHeader.oemName); break;
            case BlockService: w.names.push_back(reader.serviceHeader.oemName); break;
            case BlockEnd: w.names.push_back("<end>"); break;
            default: w.names.push_back("<" + std::to_string(reader.lastBlockType) + ">"); break;
            }
            if (reader.lastBlockType == BlockEnd) break;
            reader.SeekToNextBlock();
        }
        // Only the lines logged after opening count as the walk's.
        std::vector<std::string> walk(log.Lines().begin() + before, log.Lines().end());
        w.walkLines = Joined(walk);
        w.walkExit = log.ExitCode();
        w.broken = reader.brokenHeader;
    } catch (const FatalExitSignal& s) {
        ADD_FAILURE() << "fatal exit " << s.code;
    }
    return w;
}

std::string Names(const std::vector<std::string>& names) { return Joined(names); }

// image builds the bytes when the case runs; names, walkLines and walkExit are checked only when
// the case opens.
struct ReaderCase {
    const char* what;
    std::function<Bytes()> image;
    bool opens;
    std::string openLines;
    int32_t openExit;
    const char* names;      // of the walk, "|"-separated
    const char* walkLines;
    int32_t walkExit;
};

const char kUnknown[] = "The archive is either in unknown format or damaged";
const char kMainCorrupt[] = "The archive header is corrupt";

}  // namespace

TEST(ArchiveReader, FailureTableAndBlockWalk) {
    const ReaderCase cases[] = {
        {"plain", [] { return Archive({MainBlock(), Plain("a.txt", "hello"), EndBlock()}); },
         true, "", 0, "a.txt|<end>", "", 0},
        {"module before the archive",
         [] { return Archive({MainBlock(), Plain("a.txt", "hello"), EndBlock()}, 100864); },
         true, "", 0, "a.txt|<end>", "", 0},
        {"marker at the last offset searched",
         [] { return Archive({MainBlock(), EndBlock()}, 524278); }, true, "", 0, "<end>", "", 0},
        {"marker one byte too late",
         [] { return Archive({MainBlock(), EndBlock()}, 524279); }, false, kUnknown, 0, "", "", 0},
        {"fewer than 7 bytes", [] { return Bytes{'V', 'o', 'k'}; }, false, kUnknown, 0, "", "", 0},
        {"false marker with a bad main block first",
         [] {
             // A marker followed by 20 bytes of 0x41 is taken for a main block that fails its
             // check; the open fails with both messages, and the real archive after it is not
             // tried.
             Bytes b = Module(300);
             AppendBytes(b, Marker());
             AppendBytes(b, Bytes(20, 0x41));
             AppendBytes(b, Archive({MainBlock(), EndBlock()}));
             return b;
         },
         false, std::string(kMainCorrupt) + "|" + kUnknown, 0, "", "", 0},
        {"encryption version above 36",
         [] {
             // Six zero bytes, then the encryption version byte; 37 is refused with exit code 1,
             // while 36 is read.
             Bytes body(6, 0);
             body.push_back(37);
             return Archive({MakeBlock(BlockMain, MainHasEncryptionVersion, body), EndBlock()});
         },
         false, kUnknown, 1, "", "", 0},
        {"encryption version 36 is read",
         [] {
             Bytes body(6, 0);
             body.push_back(36);
             return Archive({MakeBlock(BlockMain, MainHasEncryptionVersion, body), EndBlock()});
         },
         true, "", 0, "<end>", "", 0},
        {"header size below 7",
         [] { return Archive({MainBlock(), MakeBlock(0x70, 0, {}, 5), EndBlock()}); }, true,
         "The file \"???\" header is corrupt", 3, "", "The file \"???\" header is corrupt", 3},
        {"file header checksum wrong: reported with its name, still returned",
         [] {
             Bytes f = Plain("dir/bad.txt", "x");
             // Bytes 0 and 1 hold the header checksum (type at 2, flags at 3, size at 5 and 6), so
             // flipping a bit here breaks only the check.
             f[0] ^= 1;
             return Archive({MainBlock(), f, Plain("b", "y"), EndBlock()});
         },
         true, "The file \"dir\\bad.txt\" header is corrupt", 1, "dir\\bad.txt|b|<end>",
         "The file \"dir\\bad.txt\" header is corrupt", 1},
        {"comment block checksum wrong: its name changes",
         [] {
             FileBlockSpec s;
             s.type = BlockService;
             s.name = Str("CMT");
             s.data = Str("hi");
             Bytes c = FileBlock(s);
             c[0] ^= 1;
             return Archive({MainBlock(), c, EndBlock()});
         },
         true, "The file \"CMT- ???\" header is corrupt", 1, "CMT- ???|<end>",
         "The file \"CMT- ???\" header is corrupt", 1},
        {"data running past the end of the file",
         [] {
             FileBlockSpec s;
             s.name = Str("cut");
             s.data = Str("abc");
             // 1000 packed bytes are claimed but only 3 follow, and nothing ends the file.
             s.packedSize = 1000;
             return Archive({MainBlock(), FileBlock(s)});
         },
         true, "", 0, "cut", "Unexpected end of archive", 1},
        {"no end block: the walk just stops",
         [] { return Archive({MainBlock(), Plain("a", "1"), Plain("b", "2")}); }, true, "", 0,
         "a|b", "", 0},
        // Writers always end a volume, or an archive with encrypted headers,
        // with an end block: without it, entries may be lost.
        {"no end block in a volume",
         [] { return Archive({MainBlock(MainVolume), Plain("a", "1")}); }, true, "", 0, "a",
         "Unexpected end of archive", 1},
        {"no end block after the main block of a first volume",
         [] { return Archive({MainBlock(MainFirstVolume | MainNumberedVolumes)}); }, true, "",
         0, "", "Unexpected end of archive", 1},
        {"no end block with the encryption version flag",
         [] {
             Bytes body(6, 0);
             body.push_back(29);
             return Archive({MakeBlock(BlockMain, MainHasEncryptionVersion, body), Plain("a", "1")});
         },
         true, "", 0, "a", "Unexpected end of archive", 1},
        {"a volume whose end block is there",
         [] { return Archive({MainBlock(MainVolume), Plain("a", "1"), EndBlock()}); }, true, "",
         0, "a|<end>", "", 0},
        // A block of an unknown type is stepped over by sizes that only its
        // header check vouches for.
        {"unknown block type whose check fails (a changed type byte)",
         [] {
             Bytes b = Plain("b", "2");
             // Byte 2 is the type, so 0x70 makes an unknown type whose check then fails; the walk
             // stops after "a" and never reaches "c".
             b[2] = 0x70;
             return Archive({MainBlock(), Plain("a", "1"), b, Plain("c", "3"), EndBlock()});
         },
         true, "", 0, "a", "The file \"???\" header is corrupt", 3},
        {"unknown block type first after the main block, check failing",
         [] {
             Bytes x = MakeBlock(0x77, 0, Bytes(3, 9));
             // Byte 7 is the first body byte, so only the checksum is made wrong.
             x[7] ^= 1;
             return Archive({MainBlock(), x, Plain("c", "3"), EndBlock()});
         },
         true, "", 0, "", "The file \"???\" header is corrupt", 3},
        // The authenticity types end the extraction of their volume, and a
        // file block whose type byte became one of them (or the old comment
        // type away from its place) would take every later entry along.
        {"a file block's type changed to an authenticity type",
         [] {
             Bytes b = Plain("b", "2");
             b[2] = BlockAv2;
             return Archive({MainBlock(), Plain("a", "1"), b, Plain("c", "3"), EndBlock()});
         },
         true, "", 0, "a", "The file \"???\" header is corrupt", 3},
        {"a file block's type changed to the old comment type",
         [] {
             Bytes b = Plain("b", "2");
             b[2] = BlockOldComment;
             return Archive({MainBlock(MainOldComment), Plain("a", "1"), b, Plain("c", "3"), EndBlock()});
         },
         true, "", 0, "a", "The file \"???\" header is corrupt", 3},
        {"intact authenticity blocks are stepped over",
         [] {
             return Archive({MainBlock(), MakeBlock(BlockAv1, 0, Bytes(3, 9)), Plain("a", "1"),
                             MakeBlock(BlockAv2, 0, Bytes(3, 9)), EndBlock()});
         },
         true, "", 0, "<118>|a|<121>|<end>", "", 0},
        {"an old comment right after the main block: its first 13 bytes only, unchecked",
         [] {
             Bytes comment = MakeBlock(BlockOldComment, 0, Bytes(16, 0x5A));
             // Byte 0 is the old comment block's checksum, which the reader does not verify, so
             // the broken value goes unnoticed.
             comment[0] ^= 0xFF;
             return Archive({MainBlock(MainOldComment), comment, Plain("after", "1"), EndBlock()});
         },
         true, "", 0, "<117>|after|<end>", "", 0},
        {"unknown block types are skipped with their data",
         [] {
             Bytes body;
             // A 32-bit data size of 5 in the body, followed by 5 data bytes, must be stepped over
             // to reach the 0x78 block.
             Append32(body, 5);
             Bytes other = MakeBlock(0x77, BlockHasData, body);
             AppendBytes(other, Str("12345"));
             return Archive({MainBlock(), other, MakeBlock(0x78, 0, Bytes(3, 9)),
                             Plain("z", "9"), EndBlock()});
         },
         true, "", 0, "<119>|<120>|z|<end>", "", 0},
        {"main block with an old-layout comment: checksum over 13 bytes",
         [] {
             Bytes body(6, 0);
             // 7 base bytes + 6 + 27 body bytes make the header size 40 given to MakeBlock, and
             // its checksum covers 13 bytes.
             AppendBytes(body, Bytes(27, 0xEE));  // comment bytes, headerSize 40
             return Archive({MakeBlock(BlockMain, MainOldComment, body, 40, 13),
                             Plain("after", "1"), EndBlock()});
         },
         true, "", 0, "after|<end>", "", 0},
        {"a packed size that overflows the position",
         [] {
             FileBlockSpec s;
             s.flags = BlockHasData | FileLargeSizes;
             s.name = Str("huge");
             // Both halves set to all ones make a packed size near 2^64, which overflows when
             // added to the block position.
             s.packedSize = 0xFFFFFFFF;
             s.packedHigh = 0xFFFFFFFF;
             return Archive({MainBlock(), FileBlock(s), EndBlock()});
         },
         true, "The file \"???\" header is corrupt", 3, "", "The file \"???\" header is corrupt", 3},
        // An end block is the end only when its check passes or nothing but
        // padding follows it: a file block whose type byte became the end
        // type must not end the archive silently.
        {"a file block's type changed to the end type, data after it",
         [] {
             Bytes b = Plain("b", "2");
             b[2] = BlockEnd;
             return Archive({MainBlock(), Plain("a", "1"), b, Plain("c", "3"), EndBlock()});
         },
         true, "", 0, "a", "The file \"???\" header is corrupt", 3},
        {"a file block's type changed to the end type, last in the file",
         [] {
             // An empty data part leaves nothing after the block, so the changed type byte is
             // taken as the end of the archive.
             Bytes b = Plain("b", "");
             b[2] = BlockEnd;
             return Archive({MainBlock(), Plain("a", "1"), b});
         },
         true, "", 0, "a|<end>", "", 0},
        {"an end block whose check fails, then zero padding",
         [] {
             Bytes e = EndBlock();
             e[0] ^= 1;
             Bytes b = Archive({MainBlock(), Plain("a", "1"), e});
             // 7 zero bytes after an end block whose check fails still count as padding; the next
             // case shows that 8 do not.
             b.resize(b.size() + 7, 0);
             return b;
         },
         true, "", 0, "a|<end>", "", 0},
        {"an end block whose check fails, then 8 zero bytes",
         [] {
             Bytes e = EndBlock();
             e[0] ^= 1;
             Bytes b = Archive({MainBlock(), Plain("a", "1"), e});
             b.resize(b.size() + 8, 0);
             return b;
         },
         true, "", 0, "a", "The file \"???\" header is corrupt", 3},
        // A signed self-extractor: zeros that align the signature's table
        // after an archive without an end block end the archive.
        {"signed, no end block, 1 zero byte before the signature",
         [] { return Signed({MainBlock(), Plain("a", "1"), Plain("b", "2")}, 1); }, true, "", 0,
         "a|b", "", 0},
        {"signed, no end block, 7 zero bytes before the signature",
         [] { return Signed({MainBlock(), Plain("a", "1"), Plain("b", "2")}, 7); }, true, "", 0,
         "a|b", "", 0},
        {"signed volume without its end block, zero padding: reported once",
         [] { return Signed({MainBlock(MainVolume), Plain("a", "1")}, 4); }, true, "", 0, "a",
         "Unexpected end of archive", 1},
        {"signed, with an end block and padding",
         [] { return Signed({MainBlock(), Plain("a", "1"), EndBlock()}, 3); }, true, "", 0,
         "a|<end>", "", 0},
        {"signed, 8 zero bytes before the signature are not padding",
         [] { return Signed({MainBlock(), Plain("a", "1")}, 8); }, true, "", 0, "a",
         "The file \"???\" header is corrupt", 3},
        {"the first of two archives wins",
         [] {
             // 64 filler bytes come before the first archive; the second archive's blocks are
             // never reached because the first archive's end block stops the walk.
             Bytes b = Archive({MainBlock(), Plain("first", "1"), EndBlock()}, 64);
             AppendBytes(b, Archive({MainBlock(), Plain("second", "2"), EndBlock()}));
             return b;
         },
         true, "", 0, "first|<end>", "", 0},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Walked w = OpenAndWalk(c.image());
        EXPECT_EQ(w.opened, c.opens);
        EXPECT_EQ(w.openLines, c.openLines);
        EXPECT_EQ(w.openExit, c.openExit);
        // When the open fails, no walk is done, so the walk fields are not compared.
        if (!c.opens) continue;
        EXPECT_EQ(Names(w.names), c.names);
        EXPECT_EQ(w.walkLines, c.walkLines);
        EXPECT_EQ(w.walkExit, c.walkExit);
    }
}

TEST(ArchiveReader, ModuleOffsetAndBlockPositions) {
    struct Case {
        size_t module;
    };
    for (size_t module : {0u, 1000u, 100864u}) {
        SCOPED_TRACE(module);
        Bytes body(6, 0);
        AppendBytes(body, Bytes(27, 0xEE));
        // The main block's header size of 40 places the first file block 40 bytes after it.
        Bytes image = Archive({MakeBlock(BlockMain, MainOldComment, body, 40, 13),
                               Plain("a", "12345"), EndBlock()},
                              module);
        Walked w = OpenAndWalk(image);
        ASSERT_TRUE(w.opened);
        EXPECT_EQ(w.moduleOffset, module);
        ASSERT_EQ(w.starts.size(), 2u);
        // The file block starts 40 bytes after the main block.
        EXPECT_EQ(w.starts[0], (int64_t)(module + 7 + 40));
        // The file block is 32 header bytes + 1 name byte + 5 data bytes = 38; with module 1000
        // the blocks start at 1000 + 7 + 40 = 1047 and 1047 + 38 = 1085.
        EXPECT_EQ(w.starts[1], (int64_t)(module + 7 + 40 + 32 + 1 + 5));
    }
}

TEST(ArchiveReader, FindBlockStopsAtTheEnd) {
    ScratchDir dir;
    std::string path = dir.Join("f.vok");
    ASSERT_TRUE(WriteWholeFile(path, Archive({MainBlock(), Plain("a", "1"), EndBlock()})));
    ScopedThrowingFatalExit throwing;
    LogCapture log;
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
    // After OpenArchive the position is that of the first block after the main block, so each
    // search below starts there again.
    const int64_t first = reader.Position();
    // A search for a type that is absent returns 0 and stops at the end block rather than running
    // past it.
    EXPECT_EQ(reader.FindBlock(BlockService), 0u);
    EXPECT_EQ(reader.lastBlockType, BlockEnd);
    reader.SeekTo(first, kSeekBegin);
    // A nonzero result, 7 here, means the end block was found.
    EXPECT_EQ(reader.FindBlock(BlockEnd), 7u);
    EXPECT_EQ(reader.lastBlockType, BlockEnd);
    reader.SeekTo(first, kSeekBegin);
    EXPECT_EQ(reader.FindServiceBlock("CMT"), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

// --- encrypted headers and data --------------------------------------------

// Every encrypted fixture read through the reader, the pipe and the
// decoder: the password comes either from the prompt (encrypted headers,
// asked once) or from the caller.
TEST(EncryptedArchives, FixturesDecryptToTheirCrc) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* password;
        bool fromPrompt;
        const char* failing;  // entries whose CRC must fail ("|"-separated)
        // 0 leaves the entry count unchecked; at least one entry is still required.
        size_t entries;
    };
    const Case cases[] = {
        {"enc-headers.vok", "12345678", true, "", 0},
        {"enc-data.vok", "12345678", false, "", 2},
        {"enc-partial.vok", "12345678", false, "", 2},
        {"solid-enc.vok", "password", false, "", 4},
        // One password per run: the entry with the other password fails.
        {"enc-mixed.vok", "password", false, "d.txt", 4},
        {"enc-data.vok", "wrong", false, "foo.txt|bar.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        LogCapture log;
        ScriptedUi ui;
        ui.password = c.password;
        // An empty password makes the extraction get it from the prompt, which answers with
        // ui.password.
        ExtractResult r = ExtractToMemory(FixturePath(c.file), c.fromPrompt ? "" : c.password);
        ASSERT_TRUE(r.opened);
        EXPECT_FALSE(r.fatal);
        EXPECT_EQ(ui.passwordAsks, c.fromPrompt ? 1 : 0);
        if (c.entries) {
            EXPECT_EQ(r.entries.size(), c.entries);
        }
        EXPECT_FALSE(r.entries.empty());
        std::vector<std::string> failing;
        for (const ExtractedEntry& e : r.entries)
            if (!e.crcOk) failing.push_back(e.name);
        EXPECT_EQ(Joined(failing), c.failing);
        // A wrong data password shows only as CRC failures in the entries, never as a log line.
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    }
}

TEST(EncryptedArchives, HeaderPasswordOutcomes) {
    VOK_REQUIRE_FIXTURES();
    const std::string path = FixturePath("enc-headers.vok");
    // Wrong passwords: the first encrypted header fails during the comment
    // look-ahead of the open; the archive is closed with one message. With
    // this archive's salt the last three decrypt that header into bytes that
    // read as a file block, a service block, and a header shorter than the
    // base header: none of those random fields may be reported or believed.
    for (const char* wrong : {"87654321", "wrong-172", "wrong-31", "wrong-7392"}) {
        SCOPED_TRACE(wrong);
        LogCapture log;
        ScriptedUi ui;
        ui.password = wrong;
        ScopedThrowingFatalExit throwing;
        ArchiveReader reader;
        EXPECT_FALSE(reader.OpenArchive(path.c_str(), nullptr));
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_TRUE(reader.brokenHeader);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                   "CRC failed in the encrypted file " + path + " (wrong password ?)"});
        EXPECT_EQ(log.ExitCode(), 3);
    }
    {
        // No password: the run ends as a user break.
        LogCapture log;
        ScriptedUi ui;
        ScopedThrowingFatalExit throwing;
        ArchiveReader reader;
        int32_t code = -1;
        try {
            reader.OpenArchive(path.c_str(), nullptr);
        } catch (const FatalExitSignal& s) {
            code = s.code;
        }
        EXPECT_EQ(code, 255);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_FALSE(reader.IsOpen());
    }
    {
        // A password already known is used without asking, for every header.
        LogCapture log;
        ScriptedUi ui;
        ScopedThrowingFatalExit throwing;
        char known[kPasswordCapacity] = "12345678";
        // The reader is given a password it already knows and uses that, so the prompt is never
        // shown.
        ArchiveReader reader(known);
        ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
        EXPECT_TRUE(reader.headersEncrypted);
        int files = 0;
        bool end = false;
        while (reader.ReadHeader() != 0) {
            if (reader.lastBlockType == BlockFile) files++;
            if (reader.lastBlockType == BlockEnd) {
                end = true;
                break;
            }
            reader.SeekToNextBlock();
        }
        EXPECT_TRUE(end);
        EXPECT_GT(files, 0);
        EXPECT_EQ(ui.passwordAsks, 0);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    }
}

// An encrypted end block whose checksum fails is accepted when it carries
// the zero-tail flag and the last seven stored bytes of its last unit are
// zero; otherwise it is the wrong-password failure.
TEST(EncryptedArchives, EndBlockWithZeroTail) {
    const char* password = "tail";
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Find a first unit that decrypts to an end block with the zero-tail
    // flag and a header size that spans a few units; the last unit is then
    // stored as zeros.
    AesContext probe;
    // The same key and IV that the reader derives from this password and salt, used here to find a
    // matching ciphertext unit.
    probe.DeriveAndSetKey(password, salt, false, false, false);
    uint32_t roundKeys[(AES_ROUNDS + 1) * 4];
    AesExpandKey(probe.Key(), true, roundKeys);
    uint8_t unit[16] = {}, plain[16];
    uint32_t size = 0;
    // Counter values in the first 4 bytes of an otherwise zero unit are tried until the unit
    // decrypts to a usable end header; up to 50 million tries.
    for (uint32_t n = 1; n < 50000000; n++) {
        memcpy(unit, &n, 4);
        AesDecryptBlock(roundKeys, unit, plain);
        // The decrypted first unit is XORed with the IV, as CBC decryption does.
        for (int i = 0; i < 16; i++) plain[i] ^= probe.Iv()[i];
        size = (uint32_t)(plain[5] | (plain[6] << 8));
        // The type must be the end type with EndZeroTail in its flags, and the size between 17 and
        // 64 so that the header spans two to four 16-byte units.
        if (plain[2] == BlockEnd && (plain[3] & EndZeroTail) && size > 16 && size <= 64) break;
        size = 0;
    }
    ASSERT_NE(size, 0u);
    // Rounds the header size up to whole units, e.g. size 40 gives 3.
    const uint32_t units = (size + 15) / 16;
    for (bool zeroTail : {true, false}) {
        SCOPED_TRACE(zeroTail);
        Bytes mainBody(6, 0);
        mainBody.push_back(29);
        Bytes image = Archive({MakeBlock(BlockMain, MainEncryptedHeaders | MainHasEncryptionVersion,
                                         mainBody)});
        // The salt follows the main block, then the found unit; the remaining units of the header
        // are stored as zeros.
        AppendBytes(image, Bytes(salt, salt + 8));
        AppendBytes(image, Bytes(unit, unit + 16));
        for (uint32_t i = 1; i < units; i++) AppendBytes(image, Bytes(16, 0));
        // A 1 among the last seven stored bytes makes the checksum failure count as a wrong
        // password.
        if (!zeroTail) image[image.size() - 3] = 1;
        ScratchDir dir;
        std::string path = dir.Join("z.vok");
        ASSERT_TRUE(WriteWholeFile(path, image));
        LogCapture log;
        ScriptedUi ui;
        ui.password = password;
        ScopedThrowingFatalExit throwing;
        ArchiveReader reader;
        ASSERT_EQ(reader.OpenArchive(path.c_str(), nullptr), zeroTail);
        if (zeroTail) {
            EXPECT_NE(reader.ReadHeader(), 0u);
            EXPECT_EQ(reader.lastBlockType, BlockEnd);
            // The end block ends exactly at the last stored unit, which is the end of the file.
            EXPECT_EQ(reader.nextBlockPos, (int64_t)image.size());
            EXPECT_TRUE(log.Lines().empty()) << log.Joined();
        } else {
            EXPECT_EQ(log.ExitCode(), 3);
            EXPECT_EQ(log.Lines().size(), 1u);
        }
    }
}

// Archives made by our writer with encrypted headers and data read back
// through the reader; a wrong password is refused at the first header.
TEST(EncryptedArchives, WriterHeaderEncryptionRoundTrip) {
    ScratchDir dir;
    const std::string path = dir.Join("eh.vok");
    const std::string data(5000, 'q');
    const std::string script = "Title=Secret\n";
    {
        WriterOptions o;
        o.password = "pass word";
        o.encryptHeaders = true;
        ArchiveWriter w;
        ASSERT_TRUE(w.Create(path.c_str(), o));
        ASSERT_TRUE(w.SetComment((const uint8_t*)script.data(), script.size(), false));
        WriterEntry e;
        e.name = "folder/x.txt";
        e.data = (const uint8_t*)data.data();
        e.size = data.size();
        ASSERT_TRUE(w.Add(e));
        WriterEntry d;
        d.name = "empty";
        d.isFolder = true;
        ASSERT_TRUE(w.Add(d));
        ASSERT_TRUE(w.Finish());
    }
    // Nothing of the names or the comment is readable in the file.
    Bytes image = ReadWholeFile(path);
    std::string raw(image.begin(), image.end());
    EXPECT_EQ(raw.find("x.txt"), std::string::npos);
    EXPECT_EQ(raw.find("Title"), std::string::npos);
    EXPECT_EQ(raw.find("qqqq"), std::string::npos);
    {
        LogCapture log;
        ScriptedUi ui;
        ui.password = "pass word";
        ExtractResult r = ExtractToMemory(path);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(ui.passwordAsks, 1);
        // Only the file is extracted; the folder entry is not among the returned entries.
        ASSERT_EQ(r.entries.size(), 1u);
        // The stored name's slash reads back as a backslash.
        EXPECT_EQ(r.entries[0].name, "folder\\x.txt");
        EXPECT_TRUE(r.entries[0].crcOk);
        EXPECT_EQ(std::string(r.entries[0].data.begin(), r.entries[0].data.end()), data);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    }
    {
        LogCapture log;
        ScriptedUi ui;
        ui.password = "pass word";
        ScopedThrowingFatalExit throwing;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
        EXPECT_TRUE(reader.commentPresent);
        DynArray text;
        EXPECT_TRUE(reader.ReadComment(text, nullptr));
        EXPECT_EQ(std::string((const char*)text.Bytes(), text.Count()), script);
        // The password is asked only once for the whole open, comment included.
        EXPECT_EQ(ui.passwordAsks, 1);
    }
    {
        LogCapture log;
        ScriptedUi ui;
        ui.password = "pass-word";
        ExtractResult r = ExtractToMemory(path);
        // The wrong password is refused at the first header, so nothing opens.
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(log.ExitCode(), 3);
        ASSERT_EQ(log.Lines().size(), 1u) << log.Joined();
        EXPECT_NE(log.Lines()[0].find("(wrong password ?)"), std::string::npos);
    }
}

// Attributes as read and as normalised for the host system, folder entries
// of old versions and volume labels.
TEST(ArchiveReader, AttributesFoldersAndLabels) {
    struct Case {
        uint8_t host, version;
        uint16_t flags;
        uint32_t attributes;
        bool folder;
        uint32_t afterRead, afterNormalize;
        bool label;
    };
    // By these rows, hosts 6 and 7 have their attributes rewritten on read, hosts 3 and 4 only by
    // NormalizeAttributes, and hosts 0 to 2 keep them. With host 2, 0x10 marks a folder at version
    // 15, but at version 29 only FileWindowBits does. With host 0 or 1, bit 0x08 marks a volume
    // label.
    const Case cases[] = {
        {2, 29, 0, 0x21, false, 0x21, 0x21, false},
        {2, 15, 0, 0x10, true, 0x10, 0x10, false},
        {2, 29, 0, 0x10, false, 0x10, 0x10, false},
        {2, 29, FileWindowBits, 0x10, true, 0x10, 0x10, false},
        {6, 29, 0, 0x81A4, false, 0x20, 0x20, false},
        {7, 29, FileWindowBits, 0x41ED, true, 0x10, 0x10, false},
        {3, 29, FileWindowBits, 0x41ED, true, 0x41ED, 0x10, false},
        {3, 29, 0, 0x81A4, false, 0x81A4, 0x20, false},
        {4, 29, 0, 0x08, false, 0x08, 0x20, false},
        {0, 29, 0, 0x08, false, 0x08, 0x08, true},
        {1, 20, 0, 0x28, false, 0x28, 0x28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << (int)c.host << " version " << (int)c.version
                                        << " attributes " << std::hex << c.attributes);
        FileBlockSpec s;
        s.flags = (uint16_t)(BlockHasData | c.flags);
        s.name = Str("n");
        s.host = c.host;
        s.version = c.version;
        s.attributes = c.attributes;
        ScratchDir dir;
        ASSERT_TRUE(WriteWholeFile(dir.Join("a.vok"), Archive({MainBlock(), FileBlock(s), EndBlock()})));
        ScopedThrowingFatalExit throwing;
        LogCapture log;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(dir.Join("a.vok").c_str(), nullptr));
        ASSERT_NE(reader.ReadHeader(), 0u);
        EXPECT_EQ(reader.IsFolder(), c.folder);
        EXPECT_EQ(reader.fileHeader.attributes, c.afterRead);
        EXPECT_EQ(reader.IsVolumeLabel(), c.label);
        // NormalizeAttributes rewrites fileHeader.attributes in place.
        reader.NormalizeAttributes();
        EXPECT_EQ(reader.fileHeader.attributes, c.afterNormalize);
    }
}
