// The archive comment (stored, compressed, ANSI, UTF-16, encrypted) and the
// service-data reader into memory and into a file, with their failures.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/reader.h"
#include "archive/writer.h"
#include "archive_test_util.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "crypto/aes.h"
#include "support/support.h"

namespace {

// Builds one service block whose flags always include BlockHasData. When crcOf is given, the
// unpacked size and CRC come from those bytes while the stored data stays as passed. For example,
// the 19-byte secret is stored encrypted as 32 bytes but is described as 19 unpacked bytes with
// the plaintext's CRC.
Bytes ServiceBlock(const std::string& name, const Bytes& data, uint32_t attributes = 0,
                   uint16_t extraFlags = 0, uint8_t method = MethodStore, uint8_t version = 29,
                   const Bytes& tail = {}, const Bytes* crcOf = nullptr) {
    FileBlockSpec s;
    s.type = BlockService;
    s.flags = (uint16_t)(BlockHasData | extraFlags);
    s.name = Str(name);
    s.data = data;
    s.unpackedSize = (uint32_t)(crcOf ? crcOf->size() : data.size());
    const Bytes& c = crcOf ? *crcOf : data;
    s.crc = Crc32(c.data(), c.size());
    s.attributes = attributes;
    s.method = method;
    s.version = version;
    s.tail = tail;
    return FileBlock(s);
}

Bytes FileEntry(const std::string& name, const std::string& data) {
    FileBlockSpec s;
    s.name = Str(name);
    s.data = Str(data);
    s.unpackedSize = (uint32_t)data.size();
    s.crc = Crc32(data.data(), data.size());
    return FileBlock(s);
}

// Lays out a marker, a main block, the given blocks in the given order, and an end block.
Bytes Archive(std::initializer_list<Bytes> blocks) {
    Bytes b = Marker();
    AppendBytes(b, MainBlock());
    for (const Bytes& x : blocks) AppendBytes(b, x);
    AppendBytes(b, EndBlock());
    return b;
}

Bytes Utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t u : s) Append16(b, u);
    return b;
}

// Pads with zero bytes up to a multiple of 16 before encrypting, so 19 plaintext bytes become (19
// + 15) & ~15 = 32 bytes.
Bytes Encrypt(const char* password, const uint8_t salt[8], const Bytes& plain) {
    AesContext ctx;
    ctx.DeriveAndSetKey(password, salt, false, false, true);
    Bytes b = plain;
    b.resize((b.size() + 15) & ~size_t(15), 0);
    ctx.EncryptBlocks(b.data(), b.size());
    return b;
}

// Collects everything one comment read yields, so each table case can compare it in one place.
struct CommentResult {
    bool opened = false;
    bool got = false;
    std::string text;
    std::u16string wide;
    int32_t exitCode = 0;
    std::vector<std::string> lines;
    int passwordAsks = 0;
};

// Writes the image to a scratch file and opens it with the given password. It then checks two
// things about ReadComment: it leaves the reader's position where it was, and a second call
// without a wide array gives the same result and narrow text.
CommentResult ReadCommentOf(const Bytes& image, const char* password = "") {
    ScratchDir dir;
    std::string path = dir.Join("c.vok");
    EXPECT_TRUE(WriteWholeFile(path, image));
    CommentResult r;
    LogCapture log;
    ScriptedUi ui;
    ScopedThrowingFatalExit throwing;
    // Copying at most capacity minus one bytes into the zeroed buffer keeps it terminated even
    // when the password is too long.
    char known[kPasswordCapacity] = {};
    strncpy(known, password, sizeof(known) - 1);
    ArchiveReader reader(known);
    r.opened = reader.OpenArchive(path.c_str(), nullptr);
    // Returns early when the archive cannot be opened; the caller asserts opened, so such a case
    // fails there.
    if (!r.opened) return r;
    DynArray text, wide(sizeof(WideChar));
    const int64_t before = reader.Position();
    r.got = reader.ReadComment(text, &wide);
    EXPECT_EQ(reader.Position(), before);
    r.text.assign((const char*)text.Bytes(), text.Count());
    r.wide.assign((const char16_t*)wide.Units(), wide.Count());
    // A second reading gives the same.
    DynArray again;
    EXPECT_EQ(reader.ReadComment(again, nullptr), r.got);
    EXPECT_EQ(std::string((const char*)again.Bytes(), again.Count()), r.text);
    r.exitCode = log.ExitCode();
    r.lines = log.Lines();
    r.passwordAsks = ui.passwordAsks;
    return r;
}

}  // namespace

// Reads the comment of a fixture archive, which is only run when the fixtures are available.
// Casting each narrow byte through uint8_t before widening keeps a byte such as 0xE9 as unit
// 0x00E9 instead of a sign-extended value, so the check shows the wide form is the narrow bytes
// zero-extended.
TEST(Comment, FixtureCompressedComment) {
    VOK_REQUIRE_FIXTURES();
    LogCapture log;
    std::string text;
    std::u16string wide;
    bool got = false;
    ASSERT_TRUE(ReadArchiveComment(FixturePath("comment-service.vok"), text, &got, &wide));
    EXPECT_TRUE(got);
    ASSERT_EQ(text.size(), 29u);
    EXPECT_EQ(Crc32(text.data(), text.size()), 0x9e407c1bu);
    ASSERT_EQ(wide.size(), text.size());
    for (size_t i = 0; i < text.size(); i++) EXPECT_EQ((char16_t)(uint8_t)text[i], wide[i]);
    EXPECT_TRUE(log.Lines().empty());
    // Archives without a comment.
    for (const char* other : {"stored-basic.vok", "lz-normal.vok", "enc-data.vok"}) {
        ASSERT_TRUE(ReadArchiveComment(FixturePath(other), text, &got));
        EXPECT_FALSE(got) << other;
        EXPECT_EQ(text, "") << other;
    }
}

// Each case builds an archive image in memory and states the expected result, narrow and wide
// text, and exit code. Among the cases: a 7-byte UTF-16 comment drops its odd last byte to give 3
// units, and a 12-unit UTF-16 string stops at its zero unit after 7 units.
TEST(Comment, Forms) {
    const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    Bytes ansi;
    // The first 50 bytes are letters cycling from 'a'. The other 50 run from 0x80 + 50 = 0xB2 to
    // 0x80 + 99 = 0xE3, and the expected narrow text keeps them unchanged.
    for (int i = 0; i < 100; i++) ansi.push_back((uint8_t)(i < 50 ? 'a' + i % 26 : 0x80 + i));
    const Bytes secret = Str("Setup=install.exe\r\n");
    // Builds a main block body of 6 zero bytes followed by 27 'x' bytes, 33 bytes in all, which is
    // given to MakeBlock with the MainOldComment flag.
    Bytes mainOld(6, 0);
    AppendBytes(mainOld, Bytes(27, 'x'));
    struct Case {
        const char* what;
        Bytes image;
        const char* password;
        bool got;
        std::string text;        // expected narrow text
        std::u16string wide;     // expected wide text
        int32_t exitCode;
    };
    const Case cases[] = {
        {"stored ANSI comment of 100 bytes, no conversion",
         Archive({ServiceBlock("CMT", ansi), FileEntry("a", "1")}), "", true,
         std::string(ansi.begin(), ansi.end()), u"", 0},
        {"UTF-16 comment of 7 bytes gives 3 units",
         Archive({ServiceBlock("CMT", Bytes{'a', 0, 'b', 0, 'c', 0, 'd'}, CommentIsUtf16)}), "",
         true, "abc", u"abc", 0},
        {"UTF-16 comment ends at a zero unit",
         Archive({ServiceBlock("CMT", Utf16(std::u16string(u"Title=x\0rest", 12)), CommentIsUtf16)}), "", true,
         "Title=x", u"Title=x", 0},
        {"comment of an archive behind module bytes",
         [] {
             // Puts 70000 bytes of letters a to w before the archive, so the reader has to find
             // the marker after them.
             Bytes b(70000);
             for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)('a' + i % 23);
             AppendBytes(b, Archive({ServiceBlock("CMT", Str("in module")), FileEntry("f", "1")}));
             return b;
         }(),
         "", true, "in module", u"in module", 0},
        {"comment block of 0 packed bytes", Archive({ServiceBlock("CMT", {})}), "", false, "",
         u"", 0},
        {"comment among other service blocks after the main block",
         Archive({ServiceBlock("XYZ", Str("other")), ServiceBlock("CMT", Str("found"))}), "",
         true, "found", u"found", 0},
        {"comment after a file block is not looked for",
         Archive({FileEntry("a", "1"), ServiceBlock("CMT", Str("late"))}), "", false, "", u"",
         0},
        {"name compared exactly", Archive({ServiceBlock("cmt", Str("lower"))}), "", false, "",
         u"", 0},
        {"old-layout comment is not shown",
         [&] {
             Bytes b = Marker();
             AppendBytes(b, MakeBlock(BlockMain, MainOldComment, mainOld, 40, 13));
             AppendBytes(b, EndBlock());
             return b;
         }(),
         "", false, "", u"", 0},
        {"unpacked data not matching its CRC",
         [] {
             Bytes b = Archive({ServiceBlock("CMT", Str("changed!"))});
             // Flips one bit at a position counted back from the end of the image. The case
             // expects the comment to fail its CRC with exit code 3 and no logged line.
             b[b.size() - 7 - 3] ^= 0x20;
             return b;
         }(),
         "", false, "", u"", 3},
        {"unknown method", Archive({ServiceBlock("CMT", Str("m"), 0, 0, 0x36)}), "", false, "",
         u"", 0},
        {"version above 36", Archive({ServiceBlock("CMT", Str("m"), 0, 0, MethodStore, 37)}), "",
         false, "", u"", 0},
        {"encrypted comment and no password: no prompt",
         Archive({ServiceBlock("CMT", Encrypt("pw", salt, secret), 0,
                               FileEncrypted | FileHasSalt, MethodStore, 29,
                               Bytes(salt, salt + 8), &secret)}),
         "", false, "", u"", 0},
        {"encrypted comment with the password known",
         Archive({ServiceBlock("CMT", Encrypt("pw", salt, secret), 0,
                               FileEncrypted | FileHasSalt, MethodStore, 29,
                               Bytes(salt, salt + 8), &secret)}),
         "pw", true, std::string(secret.begin(), secret.end()),
         u"Setup=install.exe\r\n", 0},
        {"encrypted comment with a wrong password",
         Archive({ServiceBlock("CMT", Encrypt("pw", salt, secret), 0,
                               FileEncrypted | FileHasSalt, MethodStore, 29,
                               Bytes(salt, salt + 8), &secret)}),
         "wp", false, "", u"", 3},
    };
    // Every case must open. The case list shows no password prompt even for encrypted comments,
    // and no line is logged even when the exit code is 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommentResult r = ReadCommentOf(c.image, c.password);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.got, c.got);
        EXPECT_EQ(r.text, c.text);
        // Cases whose expected wide text is empty, such as the ANSI one, skip the wide comparison.
        if (c.got && !c.wide.empty()) {
            EXPECT_EQ(r.wide, c.wide);
        }
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The service-data failures have no text: nothing is logged.
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(r.passwordAsks, 0);
    }
}

// A comment from our writer: stored from a file's bytes, read back exactly;
// a UTF-16 comment comes back in both forms.
TEST(Comment, WriterComments) {
    ScratchDir dir;
    Bytes script = Str("Path=C:\\Program Files\\Demo\r\nText\r\n{\r\n<b>Hello</b>\r\n}\r\n");
    script.push_back(0xE9);  // a byte of the ANSI code page stays as it is
    ASSERT_TRUE(WriteWholeFile(dir.Join("script.txt"), script));
    {
        ArchiveWriter w;
        WriterOptions o;
        ASSERT_TRUE(w.Create(dir.Join("a.vok").c_str(), o));
        ASSERT_TRUE(w.SetCommentFromFile(dir.Join("script.txt").c_str()));
        WriterEntry e;
        e.name = "x";
        ASSERT_TRUE(w.Add(e));
        ASSERT_TRUE(w.Finish());
    }
    std::string text;
    bool got = false;
    ASSERT_TRUE(ReadArchiveComment(dir.Join("a.vok"), text, &got));
    EXPECT_TRUE(got);
    EXPECT_EQ(text, std::string(script.begin(), script.end()));

    // Holds non-ASCII letters, so only the wide form is compared in full.
    const std::u16string wideText = u"Title=\u00c9t\u00e9\r\n";
    {
        ArchiveWriter w;
        WriterOptions o;
        o.password = "data only";  // the comment stays readable without it
        ASSERT_TRUE(w.Create(dir.Join("u.vok").c_str(), o));
        Bytes units = Utf16(wideText);
        ASSERT_TRUE(w.SetComment(units.data(), units.size(), true));
        ASSERT_TRUE(w.Finish());
    }
    std::u16string wide;
    LogCapture log;
    ScriptedUi ui;
    ASSERT_TRUE(ReadArchiveComment(dir.Join("u.vok"), text, &got, &wide));
    EXPECT_TRUE(got);
    EXPECT_EQ(wide, wideText);
    // Only the ASCII prefix of the narrow form is checked; the test does not fix how É and é are
    // narrowed.
    EXPECT_EQ(text.substr(0, 6), "Title=");
    // The archive was written with a password for its data, yet reading the comment asks for none.
    EXPECT_EQ(ui.passwordAsks, 0);
}

// ReadServiceData into a file, and a service block whose data continues in
// the next volume.
TEST(ServiceData, IntoAFileAndAcrossVolumes) {
    ScratchDir dir;
    Bytes payload(70000);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(i * 31 + (i >> 9));
    {
        ArchiveWriter w;
        WriterOptions o;
        // A 70000-byte comment over 30000-byte volumes needs at least ceil(70000 / 30000) = 3
        // volumes, which the assertion below requires.
        o.volumeSize = 30000;
        ASSERT_TRUE(w.Create(dir.Join("s.part1.vok").c_str(), o));
        ASSERT_TRUE(w.SetComment(payload.data(), payload.size(), false));
        ASSERT_TRUE(w.Finish());
        ASSERT_GE(w.VolumeCount(), 3u);
    }
    LogCapture log;
    ScriptedUi ui;
    ScopedThrowingFatalExit throwing;
    {
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(dir.Join("s.part1.vok").c_str(), nullptr));
        // Returns nonzero once a block named CMT is found, leaving its header in serviceHeader.
        ASSERT_NE(reader.FindServiceBlock("CMT"), 0u);
        FileHandle out;
        ASSERT_TRUE(out.CreateForWrite(dir.Join("out.bin").c_str(), nullptr));
        // The packed data ends at nextBlockPos, so subtracting its full packed size seeks back to
        // where the data begins before reading it.
        reader.SeekTo(reader.nextBlockPos - reader.serviceHeader.fullPackedSize, kSeekBegin);
        // A null array with an output file makes ReadServiceData write the data, which crosses
        // volumes, into the file.
        EXPECT_TRUE(reader.ReadServiceData(nullptr, &out));
        ASSERT_TRUE(out.Close());
    }
    EXPECT_TRUE(ReadWholeFile(dir.Join("out.bin")) == payload);
    std::string text;
    bool got = false;
    ASSERT_TRUE(ReadArchiveComment(dir.Join("s.part1.vok"), text, &got));
    EXPECT_TRUE(got);
    EXPECT_TRUE(Bytes(text.begin(), text.end()) == payload);
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    EXPECT_EQ(ui.archiveLines.size(), 2 * (size_t)2);
}

// A checksum mismatch of the service header itself: ReadServiceData merges
// the CRC error and returns false without reading.
TEST(ServiceData, HeaderChecksumMismatch) {
    Bytes block = ServiceBlock("STM", Str("stream"));
    block[0] ^= 0xFF;
    Bytes image = Archive({FileEntry("a", "1"), block});
    ScratchDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.Join("h.vok"), image));
    LogCapture log;
    ScopedThrowingFatalExit throwing;
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(dir.Join("h.vok").c_str(), nullptr));
    ASSERT_NE(reader.FindBlock(BlockService), 0u);
    EXPECT_STREQ(reader.serviceHeader.oemName, "STM- ???");
    // Clears the error state left by finding the damaged block, so the exit code checked below
    // comes from ReadServiceData alone.
    ResetErrorState();
    DynArray bytes;
    bytes.Append("keep", 4);
    EXPECT_FALSE(reader.ReadServiceData(&bytes, nullptr));
    EXPECT_EQ(log.ExitCode(), 3);
}

// Data that fails its CRC: exit code 3 and the array comes back empty.
TEST(ServiceData, DataCrcMismatchEmptiesTheArray) {
    Bytes block = ServiceBlock("STM", Str("stream data"));
    // Changes one bit near the end of the block, so the data read back no longer matches its CRC.
    block[block.size() - 2] ^= 0x01;
    Bytes image = Archive({FileEntry("a", "1"), block});
    ScratchDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.Join("d.vok"), image));
    LogCapture log;
    ScopedThrowingFatalExit throwing;
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(dir.Join("d.vok").c_str(), nullptr));
    ASSERT_NE(reader.FindBlock(BlockService), 0u);
    reader.SeekTo(reader.nextBlockPos - reader.serviceHeader.fullPackedSize, kSeekBegin);
    DynArray bytes;
    EXPECT_FALSE(reader.ReadServiceData(&bytes, nullptr));
    // On the CRC failure the array is left empty, not holding the bad data, and no line is logged.
    EXPECT_EQ(bytes.Count(), 0u);
    EXPECT_EQ(log.ExitCode(), 3);
    EXPECT_TRUE(log.Lines().empty());
}
