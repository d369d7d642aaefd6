// The extraction driver on archives made by our writer or from raw blocks:
// contents, folders, times, unsafe names, CRC damage, the replace answers,
// selection, unknown methods, passwords, volumes and service blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "archive/writer.h"
#include "common/crc32.h"
#include "platform/os_services.h"
#include "extract_util.h"
#include "platform/fsops.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Flips one bit inside the stored copy of payload, so that the entry's CRC
// no longer matches; false when the payload is not found.
bool DamageStoredData(const std::string& archive, const std::string& payload) {
    std::vector<uint8_t> bytes = ReadWholeFile(archive);
    auto at = std::search(bytes.begin(), bytes.end(), payload.begin(), payload.end());
    if (at == bytes.end()) return false;
    at[3] ^= 0x20;
    return WriteWholeFile(archive, bytes);
}

}  // namespace

TEST(Extract, StoredEntriesFoldersUnicodeAndTimes) {
    ScratchDir dir;
    const std::string archive = dir.Join("a.vok");
    const std::string unicodeName = "dir/\xC3\xBCml\xC3\xA4ut/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
    ASSERT_TRUE(WriteArchive(archive, {{"top.txt", "top level"},
                                       {"dir/inner.txt", std::string(70000, 'z')},
                                       {"dir/empty", "", true},
                                       {unicodeName, "unicode"},
                                       {"dir/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "", true},
                                       {"zero.bin", ""}}));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_TRUE(r.errors.empty()) << Lines(r.errors);
    EXPECT_EQ(ReadWholeText(dir.Join("out/top.txt")), "top level");
    EXPECT_TRUE(ReadWholeText(dir.Join("out/dir/inner.txt")) == std::string(70000, 'z'));
    EXPECT_TRUE(fs::is_directory(dir.Join("out/dir/empty")));
    EXPECT_EQ(ReadWholeText(dir.Path() + "/out/" + unicodeName), "unicode");
    EXPECT_TRUE(fs::is_regular_file(dir.Join("out/zero.bin")));
    EXPECT_EQ(fs::file_size(dir.Join("out/zero.bin")), 0u);
    ASSERT_EQ(ui.started.size(), 6u);
    EXPECT_EQ(Slash(ui.started[1]), "Extracting dir/inner.txt");

    // The archived modification time is put on the file.
    FindData found;
    ASSERT_TRUE(FindSingle(dir.Join("out/top.txt").c_str(), nullptr, found));
    EXPECT_EQ(found.modified.year, 2021);
    EXPECT_EQ(found.modified.month, 5);
    EXPECT_EQ(found.modified.day, 17);
    EXPECT_EQ(found.modified.hour, 10);
    EXPECT_EQ(found.modified.minute, 20);
    EXPECT_EQ(found.modified.second, 30);
    // Also on a folder whose name has no narrow form.
    EXPECT_EQ(fs::last_write_time(fs::u8path(dir.Path() + "/out/dir/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0")),
              fs::last_write_time(fs::u8path(dir.Join("out/top.txt"))));
}

// Names that try to leave the destination land inside it.
TEST(Extract, UnsafeNamesLandInsideTheDestination) {
    struct Case {
        const char* stored;
        const char* landsAt;  // relative to the destination
    };
    const Case cases[] = {
        {"..\\..\\x1", "x1"},
        {"C:\\x2", "x2"},
        {"\\\\server\\share\\x3", "x3"},
        {"/etc/x4", "etc/x4"},
        {"a/../../x5", "x5"},
        {"./../x6", "x6"},
        {"d\\..\\x7", "x7"},
    };
    ScratchDir dir;
    std::vector<Bytes> blocks;
    for (const Case& c : cases) blocks.push_back(StoredBlock(c.stored, std::string("data of ") + c.landsAt));
    const std::string archive = dir.Join("unsafe.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive(blocks)));

    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("deep/out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ReadWholeText(dir.Join(std::string("deep/out/") + c.landsAt)),
                  std::string("data of ") + c.landsAt);
    }
    // Nothing was written beside the destination.
    size_t outside = 0;
    for (auto& e : fs::recursive_directory_iterator(dir.Path())) {
        std::string rel = fs::relative(e.path(), dir.Path()).generic_string();
        if (rel != "unsafe.vok" && rel != "deep" && rel.rfind("deep/out", 0) != 0) outside++;
    }
    EXPECT_EQ(outside, 0u);
}

// A CRC mismatch leaves no output behind, names the entry, sets exit code 3,
// and the next entry is still extracted.
TEST(Extract, DamagedDataIsDeletedAndReported) {
    ScratchDir dir;
    const std::string archive = dir.Join("crc.vok");
    const std::string payload = "payload-of-the-first-file";
    ASSERT_TRUE(WriteArchive(archive, {{"first.txt", payload}, {"second.txt", "fine"}}));
    ASSERT_TRUE(DamageStoredData(archive, payload));

    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Lines(r.errors), "CRC failed in first.txt");
    EXPECT_FALSE(FileExists(dir.Join("out/first.txt")));
    EXPECT_EQ(ReadWholeText(dir.Join("out/second.txt")), "fine");
}

// A test run decodes and checks every entry, reports damage like an
// extraction, and writes nothing at all.
TEST(Extract, TestRunWritesNothing) {
    ScratchDir dir;
    const std::string archive = dir.Join("t.vok");
    const std::string payload = "payload-of-the-first-file";
    ASSERT_TRUE(WriteArchive(archive, {{"docs", "", true}, {"docs/first.txt", payload},
                                       {"second.txt", "fine"}}));
    const std::string out = dir.Join("out");
    {
        ExtractUi ui;
        RunResult r = Extract({archive}, out, ui, nullptr, {"*"}, true);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ui.started.size(), 3u);
        EXPECT_TRUE(fs::is_empty(out));
    }
    ASSERT_TRUE(DamageStoredData(archive, payload));
    ExtractUi ui;
    RunResult r = Extract({archive}, out, ui, nullptr, {"*"}, true);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Slash(Lines(r.errors)), "CRC failed in docs/first.txt");
    EXPECT_TRUE(fs::is_empty(out));
}

// Every answer of the replace prompt, on an archive of two entries whose
// first one exists already.
TEST(Extract, ReplaceAnswers) {
    struct Case {
        const char* what;
        std::vector<ExtractUi::Replace> answers;
        const char* oldFileAfter;  // content of sub/old.txt afterwards
        const char* newFileAt;     // where the archived content lands ("" nowhere)
        int asks;
        int32_t exitCode;
        bool fatal;
    };
    const Case cases[] = {
        {"yes", {{kReplaceYes, ""}}, "archived", "sub/old.txt", 1, 0, false},
        {"no", {{kReplaceNo, ""}}, "existing", "", 1, 0, false},
        {"rename in place", {{kReplaceRename, "new.txt"}}, "existing", "sub/new.txt", 1, 0, false},
        {"rename to another folder", {{kReplaceRename, "other/new.txt"}}, "existing",
         "other/new.txt", 1, 0, false},
        {"rename onto another existing name, then yes",
         {{kReplaceRename, "taken.txt"}, {kReplaceYes, ""}}, "existing", "sub/taken.txt", 2, 0, false},
        {"no answer asks again", {{kReplaceNone, ""}, {kReplaceYes, ""}}, "archived",
         "sub/old.txt", 2, 0, false},
        {"cancel", {{kReplaceCancel, ""}}, "existing", "", 1, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string archive = dir.Join("r.vok");
        ASSERT_TRUE(WriteArchive(archive, {{"sub/old.txt", "archived"}, {"fresh.txt", "fresh"}}));
        fs::create_directories(dir.Join("out/sub"));
        ASSERT_TRUE(WriteWholeFile(dir.Join("out/sub/old.txt"), Str("existing")));
        ASSERT_TRUE(WriteWholeFile(dir.Join("out/sub/taken.txt"), Str("taken")));

        ExtractUi ui;
        ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
        RunResult r = Extract({archive}, dir.Join("out"), ui);
        EXPECT_EQ(r.exitCode, c.exitCode) << Lines(r.errors);
        EXPECT_EQ(r.fatal, c.fatal);
        EXPECT_TRUE(r.errors.empty()) << Lines(r.errors);
        EXPECT_EQ((int)ui.replaceAsked.size(), c.asks);
        if (!ui.replaceAsked.empty()) {
            EXPECT_EQ(Slash(ui.replaceAsked[0]), Slash(dir.Join("out/sub/old.txt")));
        }
        EXPECT_EQ(ReadWholeText(dir.Join("out/sub/old.txt")), c.oldFileAfter);
        if (c.newFileAt[0]) {
            EXPECT_EQ(ReadWholeText(dir.Join(std::string("out/") + c.newFileAt)), "archived");
        }
        // The second entry is extracted unless the run was cancelled.
        EXPECT_EQ(FileExists(dir.Join("out/fresh.txt")), !c.fatal);
    }
}

TEST(Extract, ReadOnlyFileIsReplacedAfterYes) {
    ScratchDir dir;
    const std::string archive = dir.Join("ro.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"ro.txt", "new content"}}));
    fs::create_directories(dir.Join("out"));
    ASSERT_TRUE(WriteWholeFile(dir.Join("out/ro.txt"), Str("old")));
    ASSERT_TRUE(SetAttributesByName(dir.Join("out/ro.txt").c_str(), nullptr, kAttrReadOnly | kAttrArchive));
    ExtractUi ui;
    ui.replaceAnswers.push_back({kReplaceYes, ""});
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_EQ(ReadWholeText(dir.Join("out/ro.txt")), "new content");
}

// A folder entry whose path is taken by a file.
TEST(Extract, FolderOverAFile) {
    for (ReplaceAnswer answer : {kReplaceYes, kReplaceNo}) {
        SCOPED_TRACE((char)answer);
        ScratchDir dir;
        const std::string archive = dir.Join("f.vok");
        ASSERT_TRUE(WriteArchive(archive, {{"thing", "", true}}));
        fs::create_directories(dir.Join("out"));
        ASSERT_TRUE(WriteWholeFile(dir.Join("out/thing"), Str("a file")));
        ExtractUi ui;
        ui.replaceAnswers.push_back({answer, ""});
        RunResult r = Extract({archive}, dir.Join("out"), ui);
        EXPECT_EQ(ui.replaceAsked.size(), 1u);
        if (answer == kReplaceYes) {
            EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
            EXPECT_TRUE(fs::is_directory(dir.Join("out/thing")));
        } else {
            EXPECT_EQ(r.exitCode, 9);
            EXPECT_EQ(Slash(Lines(r.errors)), "Cannot create folder " + Slash(dir.Join("out/thing")));
            EXPECT_EQ(ReadWholeText(dir.Join("out/thing")), "a file");
        }
    }
}

TEST(Extract, ExistingFolderGetsItsTimeAndCounts) {
    ScratchDir dir;
    const std::string archive = dir.Join("d.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"there", "", true}}));
    fs::create_directories(dir.Join("out/there"));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    // Handled (no exit code 1 for an empty run) and no question asked.
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_TRUE(ui.replaceAsked.empty());
    FindData found;
    ASSERT_TRUE(FindSingle(dir.Join("out/there").c_str(), nullptr, found));
    EXPECT_EQ(found.modified.year, 2021);
}

// Entries named as the archiver's temporary files are passed over silently
// in a normal archive.
TEST(Extract, TemporaryFilesAreNotSelected) {
    ScratchDir dir;
    const std::string archive = dir.Join("t.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"keep.txt", "k"}, {"d/__VOK_1.TMP", "t"}, {"last.txt", "l"}}));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(ui.started), "Extracting keep.txt|Extracting last.txt");
    EXPECT_FALSE(FileExists(dir.Join("out/d/__VOK_1.TMP")));
    EXPECT_EQ(ReadWholeText(dir.Join("out/last.txt")), "l");
}

// Only versions 29 and 36 decode; any version may be stored.
TEST(Extract, UnknownMethod) {
    ScratchDir dir;
    const std::string archive = dir.Join("m.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("old.bin", "xyz", 0, 20, 0x33),
                                                     StoredBlock("stored20.bin", "abc", 0, 20, MethodStore),
                                                     StoredBlock("new.bin", "xyz", 0, 40, 0x33)})));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.errors), "Unknown method in old.bin|Unknown method in new.bin");
    EXPECT_FALSE(FileExists(dir.Join("out/old.bin")));
    EXPECT_FALSE(FileExists(dir.Join("out/new.bin")));
    EXPECT_EQ(ReadWholeText(dir.Join("out/stored20.bin")), "abc");
}

// Empty safe names never make the destination itself the output.
TEST(Extract, EmptyNames) {
    ScratchDir dir;
    const std::string archive = dir.Join("e.vok");
    Bytes folder = StoredBlock("..", "");
    {
        // Mark it as a folder entry (all window bits) and fix its checksum.
        FileBlockSpec s;
        s.flags = BlockHasData | FileWindowBits;
        s.name = Str("..");
        s.attributes = 0x10;
        s.crc = 0;
        folder = FileBlock(s);
    }
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("..", "file data"), folder,
                                                     StoredBlock("ok.txt", "ok")})));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 9);
    const std::string out = Slash(dir.Join("out")) + "/";
    EXPECT_EQ(Slash(Lines(r.errors)), "Cannot create " + out + "|Cannot create folder " + out);
    EXPECT_EQ(ReadWholeText(dir.Join("out/ok.txt")), "ok");
    EXPECT_TRUE(ui.replaceAsked.empty());
}

TEST(Extract, PasswordAskedOnceAndMessagesForWrongOnes) {
    ScratchDir dir;
    const std::string archive = dir.Join("enc.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"one.txt", "first secret"}, {"two.txt", "second secret"}}, "s3cret"));
    {
        ExtractUi ui;
        ui.password = "s3cret";
        RunResult r = Extract({archive}, dir.Join("good"), ui);
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_EQ(ReadWholeText(dir.Join("good/one.txt")), "first secret");
        EXPECT_EQ(ReadWholeText(dir.Join("good/two.txt")), "second secret");
    }
    {
        // A wrong password: both entries fail with the password hint, the
        // password is not asked again, nothing is left behind.
        ExtractUi ui;
        ui.password = "wrong";
        RunResult r = Extract({archive}, dir.Join("bad"), ui);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_EQ(Lines(r.errors),
                  "CRC failed in the encrypted file one.txt (wrong password ?)|"
                  "CRC failed in the encrypted file two.txt (wrong password ?)");
        EXPECT_FALSE(FileExists(dir.Join("bad/one.txt")));
        EXPECT_FALSE(FileExists(dir.Join("bad/two.txt")));
    }
    {
        // Declined: one error without text, the message, the archive ends;
        // nothing handled makes exit code 1.
        ExtractUi ui;
        RunResult r = Extract({archive}, dir.Join("none"), ui);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_EQ(Lines(r.errors), "<no text>|Wrong password for one.txt");
        EXPECT_EQ(ui.started.size(), 1u);
    }
    {
        // Asked once per run, also over several archives.
        const std::string second = dir.Join("enc2.vok");
        ASSERT_TRUE(WriteArchive(second, {{"three.txt", "third secret"}}, "s3cret"));
        ExtractUi ui;
        ui.password = "s3cret";
        RunResult r = Extract({archive, second}, dir.Join("two"), ui);
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ui.passwordAsks, 1);
        EXPECT_EQ(ReadWholeText(dir.Join("two/three.txt")), "third secret");
    }
    {
        // A password given with the settings is used without a question.
        ExtractUi ui;
        RunResult r = Extract({archive}, dir.Join("preset"), ui, "s3cret");
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ui.passwordAsks, 0);
        EXPECT_EQ(ReadWholeText(dir.Join("preset/two.txt")), "second secret");
    }
}

// A volume that ends without an end block while its last entry goes on:
// the driver moves to the next volume by itself and finishes the entry.
TEST(Extract, VolumeWithoutEndBlock) {
    ScratchDir dir;
    std::string big(6000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 31 + 7);
    ASSERT_TRUE(WriteArchive(dir.Join("set.part1.vok"), {{"a.txt", "first"}, {"b.bin", big}, {"c.txt", "last"}},
                             nullptr, 3000));
    ASSERT_TRUE(FileExists(dir.Join("set.part2.vok")));
    // Cut the end block off the first volume.
    std::vector<uint8_t> v = ReadWholeFile(dir.Join("set.part1.vok"));
    size_t cut = 0;
    for (size_t i = v.size() - 7; i + 7 <= v.size() && i > 0; i--) {
        if (v[i + 2] == BlockEnd && i + GetLe16(&v[i + 5]) == v.size()) {
            cut = i;
            break;
        }
    }
    ASSERT_NE(cut, 0u);
    v.resize(cut);
    ASSERT_TRUE(WriteWholeFile(dir.Join("set.part1.vok"), v));

    {
        // The split entry's data carries the reader over.
        ExtractUi ui;
        RunResult r = Extract({dir.Join("set.part1.vok")}, dir.Join("out"), ui);
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ReadWholeText(dir.Join("out/a.txt")), "first");
        EXPECT_TRUE(ReadWholeText(dir.Join("out/b.bin")) == big);
        EXPECT_EQ(ReadWholeText(dir.Join("out/c.txt")), "last");
        EXPECT_EQ(Lines(ui.started), "Extracting a.txt|Extracting b.bin|Extracting c.txt");
    }
    {
        // The split entry is not selected: the end of the first volume
        // itself leads on to the next one, and a volume that ends where its
        // end block should be is reported (a warning).
        ExtractUi ui;
        RunResult r = Extract({dir.Join("set.part1.vok")}, dir.Join("sel"), ui, nullptr, {"a.txt", "c.txt"});
        EXPECT_EQ(r.exitCode, 1) << Lines(r.errors);
        EXPECT_EQ(Lines(r.errors), "Unexpected end of archive");
        EXPECT_EQ(ReadWholeText(dir.Join("sel/c.txt")), "last");
        EXPECT_FALSE(FileExists(dir.Join("sel/b.bin")));
        EXPECT_EQ(Lines(ui.started), "Extracting a.txt|Extracting c.txt");
    }
}

// A false answer of OnFileStart (the user cancelled) ends the archive
// before the entry is created.
TEST(Extract, CancelAtAnEntry) {
    struct CancellingUi : ExtractUi {
        bool OnFileStart(const char* name, bool skipping) override {
            ExtractUi::OnFileStart(name, skipping);
            return started.size() < 2;
        }
    };
    ScratchDir dir;
    const std::string archive = dir.Join("c.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}}));
    CancellingUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(ui.started.size(), 2u);
    EXPECT_EQ(ReadWholeText(dir.Join("out/one.txt")), "1");
    EXPECT_FALSE(FileExists(dir.Join("out/two.txt")));
    EXPECT_FALSE(FileExists(dir.Join("out/three.txt")));
}

// Entries split over volumes written by our writer.
TEST(Extract, VolumeSetFromTheWriter) {
    ScratchDir dir;
    std::string big(9000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 13);
    ASSERT_TRUE(WriteArchive(dir.Join("set.part1.vok"),
                             {{"a.bin", big}, {"b.txt", "between"}, {"c.bin", big.substr(100)}}, nullptr, 2500));
    ASSERT_TRUE(FileExists(dir.Join("set.part3.vok")));
    ExtractUi ui;
    RunResult r = Extract({dir.Join("set.part1.vok")}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_TRUE(ReadWholeText(dir.Join("out/a.bin")) == big);
    EXPECT_EQ(ReadWholeText(dir.Join("out/b.txt")), "between");
    EXPECT_TRUE(ReadWholeText(dir.Join("out/c.bin")) == big.substr(100));
    EXPECT_EQ(Lines(ui.started), "Extracting a.bin|Extracting b.txt|Extracting c.bin");
    EXPECT_GE(ui.archiveLines.size(), 2u);
    EXPECT_EQ(ui.volumeAsks, 0);

    // Without its last volume the split entry is reported and the run ends
    // with the volume-switch warning; what came before is kept.
    fs::path last;
    for (int i = 1; FileExists(dir.Join("set.part" + std::to_string(i) + ".vok")); i++)
        last = dir.Join("set.part" + std::to_string(i) + ".vok");
    fs::remove(last);
    ExtractUi ui2;
    RunResult r2 = Extract({dir.Join("set.part1.vok")}, dir.Join("out2"), ui2);
    EXPECT_NE(r2.exitCode, 0);
    EXPECT_GE(ui2.volumeAsks, 1);
    EXPECT_TRUE(ReadWholeText(dir.Join("out2/a.bin")) == big);
    EXPECT_FALSE(FileExists(dir.Join("out2/c.bin")));
    EXPECT_NE(Lines(r2.errors).find("The required volume is absent"), std::string::npos) << Lines(r2.errors);
}

// Entries after an authenticity-verification block of the same volume are
// not processed.
TEST(Extract, NothingAfterAnAuthenticityBlock) {
    for (bool serviceForm : {false, true}) {
        SCOPED_TRACE(serviceForm ? "service block AV" : "block 0x76");
        ScratchDir dir;
        Bytes av;
        if (serviceForm) {
            FileBlockSpec s;
            s.type = BlockService;
            s.name = Str("AV");
            s.data = Str("sig");
            s.unpackedSize = 3;
            s.crc = Crc32("sig", 3);
            av = FileBlock(s);
        } else {
            av = MakeBlock(BlockAv1, 0, Bytes(6, 0));
        }
        const std::string archive = dir.Join("av.vok");
        ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("before.txt", "b"), av,
                                                         StoredBlock("after.txt", "a")})));
        ExtractUi ui;
        RunResult r = Extract({archive}, dir.Join("out"), ui);
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ReadWholeText(dir.Join("out/before.txt")), "b");
        EXPECT_FALSE(FileExists(dir.Join("out/after.txt")));
    }
}

TEST(Extract, ArchivesThatCannotBeUsed) {
    ScratchDir dir;
    const std::string good = dir.Join("good.vok");
    ASSERT_TRUE(WriteArchive(good, {{"g.txt", "g"}}));
    ASSERT_TRUE(WriteWholeFile(dir.Join("plain.txt"), Str("no archive in here")));
    ASSERT_TRUE(WriteWholeFile(dir.Join("plain.vok"), Str("no archive in here")));
    struct Case {
        std::string first;
        int32_t exitCode;
        const char* errorStart;
    };
    const Case cases[] = {
        {dir.Join("missing.vok"), 6, "Cannot open "},
        {dir.Join("plain.vok"), 1, ""},  // named like an archive: a warning
        {dir.Join("plain.txt"), 0, ""},  // any other file: no verdict of its own
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ExtractUi ui;
        const std::string out = "out" + std::to_string(++n);
        RunResult r = Extract({c.first, good}, dir.Join(out), ui);
        EXPECT_EQ(r.exitCode, c.exitCode) << Lines(r.errors);
        EXPECT_EQ(ReadWholeText(dir.Join(out + "/g.txt")), "g");
        if (c.errorStart[0]) {
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0].rfind(c.errorStart, 0), 0u) << r.errors[0];
        }
    }
}

// Security and stream blocks after an entry. Where the system has no place
// for them (POSIX) they are passed over without a warning, counted once per
// entry for the front end, and never written as files of their own.
TEST(Extract, ServiceBlocksAfterAnEntry) {
    ScratchDir dir;
    auto service = [](const char* name, const std::string& data, const Bytes& serviceData) {
        FileBlockSpec s = StoredSpec(name, data);
        s.type = BlockService;
        s.tail = serviceData;
        return FileBlock(s);
    };
    Bytes streamName;
    for (char c : std::string(":extra")) Append16(streamName, (uint8_t)c);
    const std::string archive = dir.Join("svc.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("base.txt", "base"),
                                                     service("STM", "stream body", streamName),
                                                     service("XYZ", "ignored", {})})));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(ReadWholeText(dir.Join("out/base.txt")), "base");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir.Join("out"))) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u);  // no stray "base.txt:extra"
#ifndef _WIN32
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.errors), "");
    EXPECT_EQ(r.ntfsDataNotApplied, 1u);
#else
    const std::u16string base = fs::u8path(dir.Join("out/base.txt")).u16string();
    if (NamedStreamsAt(reinterpret_cast<const WideChar*>(base.c_str()))) {
        EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
        EXPECT_EQ(ReadWholeText(dir.Join("out/base.txt:extra")), "stream body");
    } else {
        // A volume without named streams (FAT, or Wine's host folders).
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Slash(Lines(r.errors)), "NTFS stream data not applied to " + Slash(dir.Join("out/base.txt")));
    }
#endif
}

// A service block after an entry that failed is not applied to anything.
TEST(Extract, ServiceBlockAfterAFailedEntryIsIgnored) {
    ScratchDir dir;
    FileBlockSpec s;
    s.type = BlockService;
    s.name = Str("ACL");
    s.data = Str("not really a descriptor");
    s.unpackedSize = (uint32_t)s.data.size();
    s.crc = Crc32(s.data.data(), s.data.size());
    Bytes bad = StoredBlock("bad.txt", "content");
    bad[bad.size() - 1] ^= 1;  // the data no longer matches its CRC
    const std::string archive = dir.Join("svc2.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({bad, FileBlock(s), StoredBlock("ok.txt", "ok")})));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Lines(r.errors), "CRC failed in bad.txt");
    EXPECT_EQ(ReadWholeText(dir.Join("out/ok.txt")), "ok");
}

// Archived device names never open a device: they are extracted under a
// name with an underscore in front.
TEST(Extract, DeviceNamesAreRenamed) {
    ScratchDir dir;
    const std::string archive = dir.Join("dev.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("nul", "n"), StoredBlock("d\\con.txt", "c"),
                                                     StoredBlock("COM1", "1")})));
    ExtractUi ui;
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    EXPECT_EQ(ReadWholeText(dir.Join("out/_nul")), "n");
    EXPECT_EQ(ReadWholeText(dir.Join("out/d/_con.txt")), "c");
    EXPECT_EQ(ReadWholeText(dir.Join("out/_COM1")), "1");
}

// Should the output still turn out to be a device or a pipe, the run ends
// with the write error, and the special file is left alone.
TEST(Extract, OutputThatIsADeviceEndsTheRun) {
    ScratchDir dir;
    const std::string archive = dir.Join("dev.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({StoredBlock("x.txt", "to a device"),
                                                     StoredBlock("after.txt", "a")})));
    fs::create_directories(dir.Join("out"));
    ASSERT_TRUE(WriteWholeFile(dir.Join("out/x.txt"), Str("existing")));
    ExtractUi ui;
#ifdef _WIN32
    // The user renames the file to a device name.
    ui.replaceAnswers.push_back({kReplaceRename, "nul"});
    ui.replaceAnswers.push_back({kReplaceYes, ""});
    const std::string special = "nul";
#else
    // A pipe stands under the name the user renames to.
    ASSERT_EQ(mkfifo(dir.Join("out/pipe").c_str(), 0600), 0);
    ui.replaceAnswers.push_back({kReplaceRename, "pipe"});
    ui.replaceAnswers.push_back({kReplaceYes, ""});
    const std::string special = "pipe";
#endif
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(Slash(Lines(r.errors)), "Write error in the file " + Slash(dir.Join("out/" + special)) +
                                          ". Probably the disk is full");
    EXPECT_FALSE(FileExists(dir.Join("out/after.txt")));
    EXPECT_EQ(ReadWholeText(dir.Join("out/x.txt")), "existing");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(dir.Join("out/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

// An entry whose output name leads to the archive being read, or to a volume
// of its set, is never written or deleted (also not under another name of
// the same file, nor after a rename answer): it is skipped with a message and
// exit code 1, and everything else is extracted.
TEST(Extract, OwnVolumesAreNeverReplaced) {
    std::string big(9000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 13 + i / 7);
    struct Case {
        const char* what;
        std::vector<StoredEntry> entries;
        int64_t volumeSize;
        const char* hardLink;  // a second name of the archive made first ("" none)
        std::vector<ExtractUi::Replace> answers;
        const char* skipped;   // the entry's output name, relative to the folder
        int asks;
    };
    const Case cases[] = {
        {"its own name", {{"self.vok", "entry data"}, {"after.txt", "after"}}, 0, "",
         {{kReplaceYes, ""}}, "self.vok", 0},
        {"a later volume",
         {{"self.part3.vok", "entry data"}, {"big.bin", big}, {"after.txt", "after"}}, 2500, "",
         {{kReplaceYes, ""}}, "self.part3.vok", 0},
        {"an earlier volume, from a later one",
         {{"big.bin", big}, {"self.part1.vok", "entry data"}, {"after.txt", "after"}}, 2500, "",
         {{kReplaceYes, ""}}, "self.part1.vok", 0},
        {"a folder entry of its name", {{"self.vok", "", true}, {"after.txt", "after"}}, 0, "",
         {{kReplaceYes, ""}}, "self.vok", 0},
        {"renamed onto it", {{"other.txt", "entry data"}, {"after.txt", "after"}}, 0, "",
         {{kReplaceRename, "self.vok"}, {kReplaceYes, ""}}, "self.vok", 1},
#ifndef _WIN32
        {"a hard link to it", {{"alias.vok", "entry data"}, {"after.txt", "after"}}, 0, "alias.vok",
         {{kReplaceYes, ""}}, "alias.vok", 0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string first = dir.Join(c.volumeSize ? "self.part1.vok" : "self.vok");
        ASSERT_TRUE(WriteArchive(first, c.entries, nullptr, c.volumeSize));
        if (c.volumeSize) {
            ASSERT_TRUE(FileExists(dir.Join("self.part3.vok")));
        }
        if (c.hardLink[0]) fs::create_hard_link(first, dir.Join(c.hardLink));
        if (c.answers[0].answer == kReplaceRename) {
            ASSERT_TRUE(WriteWholeFile(dir.Join("other.txt"), Str("old")));
        }
        // Every volume as it was before the run.
        std::vector<std::pair<std::string, std::vector<uint8_t>>> before;
        for (auto& e : fs::directory_iterator(dir.Path()))
            before.push_back({e.path().string(), ReadWholeFile(e.path().string())});

        ExtractUi ui;
        ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
        RunResult r = Extract({first}, dir.Path(), ui);
        EXPECT_EQ(r.exitCode, 1) << Lines(r.errors);
        EXPECT_FALSE(r.fatal);
        EXPECT_EQ(Slash(Lines(r.errors)), Slash(dir.Join(c.skipped)) +
                                              " is the archive being extracted or one of its volumes: not replaced");
        EXPECT_EQ((int)ui.replaceAsked.size(), c.asks);
        for (const auto& [path, bytes] : before) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(ReadWholeFile(path) == bytes);
        }
        EXPECT_EQ(ReadWholeText(dir.Join("after.txt")), "after");
        if (c.volumeSize) {
            EXPECT_TRUE(ReadWholeText(dir.Join("big.bin")) == big);
        }
    }
}

#ifndef _WIN32
// Symbolic links already in the destination are never followed: a link where
// an entry goes is replaced (when the user agrees) rather than written
// through, and an entry whose folder below the destination is a link is not
// created at all (exit code 9). The folder outside, its file, their modes
// and times stay as they were.
TEST(Extract, LinksInTheDestinationAreNeverFollowed) {
    struct Case {
        const char* what;
        std::vector<StoredEntry> entries;
        const char* link;    // made in the destination, pointing to target
        const char* target;  // relative to the scratch folder
        ReplaceAnswer answer;
        int32_t exitCode;
        const char* error;   // the error line after the output path ("" none)
        const char* regular; // afterwards a regular file or folder inside ("" none)
    };
    const char* kLinkError = ": a folder on its path is a symbolic link";
    const Case cases[] = {
        {"dangling link, replaced", {{"link", "archived"}}, "link", "outside/new.txt", kReplaceYes, 0, "",
         "link"},
        {"dangling link, kept", {{"link", "archived"}}, "link", "outside/new.txt", kReplaceNo, 1, "", ""},
        {"link to an outside file, replaced", {{"link", "archived"}}, "link", "outside/existing.txt",
         kReplaceYes, 0, "", "link"},
        {"link to an outside folder, a file replaces it", {{"dirlink", "archived"}}, "dirlink", "outside",
         kReplaceYes, 0, "", "dirlink"},
        {"a folder entry replaces a link to a folder", {{"dirlink", "", true}}, "dirlink", "outside",
         kReplaceYes, 0, "", "dirlink"},
        {"file below a linked folder", {{"dirlink/new.txt", "archived"}}, "dirlink", "outside", kReplaceYes,
         9, "dirlink/new.txt", ""},
        {"file deeper below a linked folder", {{"d/dirlink/sub/new.txt", "archived"}}, "d/dirlink",
         "outside", kReplaceYes, 9, "d/dirlink/sub/new.txt", ""},
        {"folder below a linked folder", {{"dirlink/sub", "", true}}, "dirlink", "outside", kReplaceYes, 9,
         "dirlink/sub", ""},
        {"file below a dangling folder link", {{"dirlink/new.txt", "archived"}}, "dirlink", "outside/gone",
         kReplaceYes, 9, "dirlink/new.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fs::create_directories(dir.Join("outside"));
        ASSERT_TRUE(WriteWholeFile(dir.Join("outside/existing.txt"), Str("keep")));
        fs::permissions(dir.Join("outside/existing.txt"), fs::perms::owner_read | fs::perms::group_read);
        const std::string out = dir.Join("out");
        fs::create_directories(fs::path(out + "/" + c.link).parent_path());
        fs::create_symlink(dir.Join(c.target), out + "/" + c.link);
        const auto outsideTime = fs::last_write_time(dir.Join("outside"));
        const auto fileTime = fs::last_write_time(dir.Join("outside/existing.txt"));

        const std::string archive = dir.Join("l.vok");
        ASSERT_TRUE(WriteArchive(archive, c.entries));
        ExtractUi ui;
        for (int i = 0; i < 4; i++) ui.replaceAnswers.push_back({c.answer, ""});
        RunResult r = Extract({archive}, out, ui);
        EXPECT_EQ(r.exitCode, c.exitCode) << Lines(r.errors);
        if (c.error[0])
            EXPECT_EQ(Slash(Lines(r.errors)), "Cannot create " + Slash(out + "/" + c.error) + kLinkError);
        else
            EXPECT_TRUE(r.errors.empty()) << Lines(r.errors);

        // Nothing changed outside the destination.
        std::vector<std::string> outside;
        for (auto& e : fs::recursive_directory_iterator(dir.Join("outside")))
            outside.push_back(fs::relative(e.path(), dir.Path()).generic_string());
        EXPECT_EQ(outside, std::vector<std::string>{"outside/existing.txt"});
        EXPECT_EQ(ReadWholeText(dir.Join("outside/existing.txt")), "keep");
        EXPECT_EQ(fs::status(dir.Join("outside/existing.txt")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read);
        EXPECT_TRUE(fs::last_write_time(dir.Join("outside")) == outsideTime);
        EXPECT_TRUE(fs::last_write_time(dir.Join("outside/existing.txt")) == fileTime);

        const fs::path at = out + "/" + c.link;
        if (c.regular[0]) {
            EXPECT_FALSE(fs::is_symlink(at));
            if (c.entries[0].folder)
                EXPECT_TRUE(fs::is_directory(at));
            else
                EXPECT_EQ(fs::is_regular_file(at) ? ReadWholeText(at.string()) : "(not a file)", "archived");
        } else {
            EXPECT_TRUE(fs::is_symlink(at));
        }
    }
}
#endif

#ifndef _WIN32
// A destination and name that do not fit the name buffers whole are never
// cut to fit (two entries differing only at the end would land on one
// name): the entry is refused with exit code 9, the others are extracted.
// (POSIX only: Windows refuses paths this long by itself.)
TEST(Extract, LongPathsAreRefusedNotCut) {
    ScratchDir dir;
    std::string destination = dir.Path();
    while (destination.size() < 1000) destination += "/" + std::string(std::min<size_t>(200, 999 - destination.size()), 'd');
    ASSERT_EQ(destination.size(), 1000u);
    const std::string tail(30, 'n');
    const std::string archive = dir.Join("long.vok");
    ASSERT_TRUE(WriteArchive(archive, {{"sub/" + tail + "1", "first"},
                                       {"sub/" + tail + "2", "second"},
                                       {"folder-" + tail, "", true},
                                       {"ok.txt", "fits"}}));
    ExtractUi ui;
    RunResult r = Extract({archive}, destination, ui);
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_EQ(Slash(Lines(r.errors)), "Cannot create sub/" + tail + "1: the path is too long|" +
                                          "Cannot create sub/" + tail + "2: the path is too long|" +
                                          "Cannot create folder-" + tail + ": the path is too long");
    std::vector<std::string> made;
    for (auto& e : fs::recursive_directory_iterator(destination))
        made.push_back(fs::relative(e.path(), destination).generic_string());
    EXPECT_EQ(made, std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(ReadWholeText(destination + "/ok.txt"), "fits");
}
#endif
