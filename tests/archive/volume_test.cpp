// Volume sets: next-volume names in both schemes, and reading entries whose
// data runs across volumes (fixture sets, renamed first volumes, old-scheme
// names, the prompt for a missing volume and giving up on it).
#include <gtest/gtest.h>

#include <cstring>

#include "archive/reader.h"
#include "archive/writer.h"
#include "archive_test_util.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "platform/fsops.h"
#include "support/support.h"

namespace {

struct NameCase {
    const char* before;
    bool oldScheme;
    const char* after;
};

const NameCase kNameCases[] = {
    // Old scheme: the number lives in the extension.
    {"setup.exe", true, "setup.v00"},
    {"setup.EXE", true, "setup.v00"},
    {"setup.sfx", true, "setup.v00"},
    {"setup.vok", true, "setup.v00"},
    {"setup.v00", true, "setup.v01"},
    {"setup.v09", true, "setup.v10"},
    {"setup.v99", true, "setup.w00"},
    {"setup.999", true, "setup.A00"},
    {"setup", true, "setup.v00"},
    {"setup.", true, "setup.v00"},
    {"dir.d/setup.exe", true, "dir.d/setup.v00"},
    // Numbered scheme.
    {"setup.part1.exe", false, "setup.part2.vok"},
    {"setup.part1.Sfx", false, "setup.part2.vok"},
    {"setup.part9.vok", false, "setup.part10.vok"},
    {"setup.part09.vok", false, "setup.part10.vok"},
    {"setup.part99.vok", false, "setup.part100.vok"},
    {"setup.part1of3.vok", false, "setup.part2of3.vok"},
    {"setup.part3.data", false, "setup.part4.data"},
    {"9.vok", false, "10.vok"},
    // No extension: ".vok" is added; without any digit the first character
    // of the stored path is what counts up.
    {"data", false, "eata.vok"},
    {"dir7/data", false, "dir8/data.vok"},
    {"vol1/set.part5.vok", false, "vol1/set.part6.vok"},
    // A digit run before the first dot of the name part is not the number.
    {"a1b.part2.vok", false, "a1b.part3.vok"},
    // The number of a ".partN" name is N, whatever other digits there are.
    {"report4.part1.vok", false, "report4.part2.vok"},
    {"data.part1.v2", false, "data.part2.v2"},
    {"7/x.Part8", false, "7/x.Part9"},
};

struct NumberCase {
    const char* name;
    int position;  // index of the character FindVolumeNumber points at
};

const NumberCase kNumberCases[] = {
    {"setup.part1.vok", 10},
    {"setup.part12.vok", 11},
    {"setup.part1of3.vok", 10},
    {"x.part3", 6},
    {"data.vok", 0},
    {"5.vok", 0},
    {"set12", 4},
    {"report4.part1.vok", 12},
    {"data.part1.v2", 9},
    {"x.PART3.vok", 6},
    {"d.part2/x.part3.vok", 14},
};

std::string CopyFixture(const ScratchDir& dir, const std::string& fixture, const std::string& as,
                        size_t moduleBytes = 0) {
    Bytes data = ReadWholeFile(FixturePath(fixture));
    if (moduleBytes) {
        Bytes module(moduleBytes);
        for (size_t i = 0; i < moduleBytes; i++) module[i] = (uint8_t)(i * 7 + 3);
        data.insert(data.begin(), module.begin(), module.end());
    }
    std::string path = dir.Join(as);
    EXPECT_TRUE(WriteWholeFile(path, data));
    return path;
}

struct ManifestEntry {
    std::string name;
    uint32_t crc;
};

// The entries of a volume set as the manifest lists them, one per entry with
// the CRC of its last part (the whole entry's).
std::vector<ManifestEntry> SetEntries(const std::string& set) {
    Json manifest = ParseJson(ReadWholeText(FixturePath("MANIFEST.json")));
    std::vector<ManifestEntry> out;
    for (const Json& a : manifest["archives"].items) {
        if (a["volume_set"].text != set) continue;
        for (const Json& e : a["entries"].items) {
            bool continues = false;
            for (const Json& f : e["flags"].items)
                if (f.text == "continues") continues = true;
            if (continues) continue;
            out.push_back({e["name"].text, (uint32_t)strtoul(e["crc32"].text.c_str(), nullptr, 16)});
        }
    }
    return out;
}

void ExpectEntries(const ExtractResult& r, const std::vector<ManifestEntry>& expected) {
    ASSERT_TRUE(r.opened);
    EXPECT_FALSE(r.fatal) << r.fatalCode;
    EXPECT_FALSE(r.switchFailed);
    ASSERT_EQ(r.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(r.entries[i].name, expected[i].name);
        EXPECT_TRUE(r.entries[i].crcOk);
        EXPECT_EQ(Crc32(r.entries[i].data.data(), r.entries[i].data.size()), expected[i].crc);
    }
}

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        b[i] = (uint8_t)(x >> 16);
    }
    return b;
}

}  // namespace

TEST(VolumeNames, NextNameInBothSchemes) {
    for (const NameCase& c : kNameCases) {
        char name[kNameCapacity];
        strcpy(name, c.before);
        EXPECT_TRUE(NextVolumeName(name, c.oldScheme)) << c.before;
        EXPECT_STREQ(name, c.after) << c.before << (c.oldScheme ? " (old)" : " (numbered)");
    }
}

TEST(VolumeNames, FindVolumeNumber) {
    for (const NumberCase& c : kNumberCases) {
        char name[kNameCapacity];
        strcpy(name, c.name);
        EXPECT_EQ(FindVolumeNumber(name) - name, c.position) << c.name;
    }
}

TEST(VolumeNames, NameThatWouldNotFitIsRefusedUnchanged) {
    struct Case {
        std::string name;
        bool oldScheme;
    };
    const Case cases[] = {
        {std::string(1020, 'a'), true},                           // ".vok" appended
        {std::string(1016, 'a') + ".p9.vok", false},             // digit inserted
        {std::string(1014, 'a') + "." + std::string(8, '9'), false},
    };
    for (const Case& c : cases) {
        char name[kNameCapacity];
        ASSERT_LT(c.name.size(), sizeof(name));
        strcpy(name, c.name.c_str());
        EXPECT_FALSE(NextVolumeName(name, c.oldScheme)) << c.name.size();
        EXPECT_EQ(std::string(name), c.name);
    }
}

// The fixture sets: one stored entry over three volumes, and compressed
// entries split between volumes.
TEST(VolumeSets, FixtureSetsReadAcrossVolumes) {
    VOK_REQUIRE_FIXTURES();
    for (const char* set : {"volsingle", "vol-lz"}) {
        SCOPED_TRACE(set);
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(FixturePath(std::string(set) + ".part1.vok"));
        ExpectEntries(r, SetEntries(set));
        EXPECT_EQ(log.Lines().size(), 0u) << log.Joined();
        EXPECT_EQ(log.ExitCode(), 0);
        EXPECT_TRUE(ui.volumesAsked.empty());
        ASSERT_EQ(ui.archiveLines.size(), 2u);
        EXPECT_EQ(ui.archiveLines[0], std::string("Extracting from ") + set + ".part2.vok");
        EXPECT_EQ(ui.archiveLines[1], std::string("Extracting from ") + set + ".part3.vok");
    }
}

// The first volume renamed to an executable (with module bytes in front of
// the archive), and a numbered set whose later volumes carry old-scheme
// names: both are found without asking.
TEST(VolumeSets, RenamedFirstVolumeAndOldSchemeFallback) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        const char* first;
        const char* second;
        const char* third;
        size_t moduleBytes;
    };
    const Case cases[] = {
        {"vol-lz.part1.exe", "vol-lz.part2.vok", "vol-lz.part3.vok", 100864},
        {"vol-lz.part1.vok", "vol-lz.part1.v00", "vol-lz.part1.v01", 0},
        {"vol-lz.part1.exe", "vol-lz.part1.v00", "vol-lz.part1.v01", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        ScratchDir dir;
        std::string first = CopyFixture(dir, "vol-lz.part1.vok", c.first, c.moduleBytes);
        CopyFixture(dir, "vol-lz.part2.vok", c.second);
        CopyFixture(dir, "vol-lz.part3.vok", c.third);
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(first);
        ExpectEntries(r, SetEntries("vol-lz"));
        EXPECT_TRUE(ui.volumesAsked.empty());
        EXPECT_EQ(log.Lines().size(), 0u) << log.Joined();
        ASSERT_EQ(ui.archiveLines.size(), 2u);
        EXPECT_EQ(ui.archiveLines[1], std::string("Extracting from ") + c.third);
    }
}

// A missing volume: the prompt shows the expected name; a name typed by the
// user is opened; giving up logs the absent volume and leaves the reader on
// the previous volume at the same position.
TEST(VolumeSets, MissingVolumePromptAndGivingUp) {
    VOK_REQUIRE_FIXTURES();
    ScratchDir dir;
    std::string first = CopyFixture(dir, "vol-lz.part1.vok", "vol-lz.part1.vok");
    // The user finds the later volumes in another folder.
    ASSERT_EQ(MakeDirectory(dir.Join("moved").c_str(), nullptr, 0), kMakeDirCreated);
    std::string elsewhere = CopyFixture(dir, "vol-lz.part2.vok", "moved/vol-lz.part2.vok");
    CopyFixture(dir, "vol-lz.part3.vok", "moved/vol-lz.part3.vok");
    const std::string expectedName = dir.Join("vol-lz.part2.vok");
    {
        LogCapture log;
        ScriptedUi ui;
        ui.volumeAnswers = {dir.Join("still-missing.vok"), elsewhere};
        ExtractResult r = ExtractToMemory(first);
        ExpectEntries(r, SetEntries("vol-lz"));
        ASSERT_EQ(ui.volumesAsked.size(), 2u);
        EXPECT_EQ(ui.volumesAsked[0], expectedName);
        EXPECT_EQ(ui.volumesAsked[1], dir.Join("still-missing.vok"));
        EXPECT_EQ(ui.archiveLines[0], "Extracting from vol-lz.part2.vok");
    }
    {
        // Cancel through the data pipe: the entry's data stops, the pipe
        // marks the failed switch.
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(first);
        ASSERT_TRUE(r.opened);
        EXPECT_TRUE(r.switchFailed);
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_TRUE(r.entries[0].crcOk);
        EXPECT_FALSE(r.entries[1].crcOk);
        EXPECT_EQ(ui.volumesAsked.size(), 1u);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"The required volume is absent"});
    }
    {
        // Cancel on the reader directly: previous volume, same position.
        LogCapture log;
        ScriptedUi ui;
        ScopedThrowingFatalExit throwing;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(first.c_str(), nullptr));
        ASSERT_NE(reader.FindBlock(BlockEnd), 0u);
        ASSERT_TRUE(reader.endHeader.blockFlags & EndNextVolume);
        const int64_t where = reader.Position();
        EXPECT_FALSE(reader.OpenNextVolume(nullptr, 'X'));
        EXPECT_TRUE(reader.IsOpen());
        EXPECT_EQ(std::string(reader.NarrowName()), first);
        EXPECT_EQ(reader.Position(), where);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"The required volume is absent"});
        // The switch itself leaves the exit code to its caller.
        EXPECT_EQ(log.ExitCode(), 0);
    }
}

// The packed data of a part that continues is checked against its CRC
// field when the switch happens, unless the field is 0xFFFFFFFF or the
// entry's version is below 20.
TEST(VolumeSets, PackedCrcOfTheFinishedPart) {
    VOK_REQUIRE_FIXTURES();
    struct Case {
        bool damage;
        bool crcUnknown;     // CRC field set to 0xFFFFFFFF
        uint8_t version;     // 0: as stored
        bool expectMessage;
    };
    const Case cases[] = {
        {false, false, 0, false},
        {true, false, 0, true},
        {true, true, 0, false},
        {true, false, 15, false},
        {true, false, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.damage << c.crcUnknown << (int)c.version);
        ScratchDir dir;
        Bytes image = ReadWholeFile(FixturePath("volsingle.part1.vok"));
        size_t block = FindBlockOffset(image, BlockFile);
        ASSERT_NE(block, SIZE_MAX);
        const size_t headerSize = image[block + 5] | (image[block + 6] << 8);
        if (c.damage) image[block + headerSize + 100] ^= 0x5A;
        if (c.crcUnknown) PutLe32(&image[block + 16], 0xFFFFFFFFu);
        if (c.version) image[block + 24] = c.version;
        FixBlockChecksum(image, block);
        ASSERT_TRUE(WriteWholeFile(dir.Join("volsingle.part1.vok"), image));
        CopyFixture(dir, "volsingle.part2.vok", "volsingle.part2.vok");
        CopyFixture(dir, "volsingle.part3.vok", "volsingle.part3.vok");
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(dir.Join("volsingle.part1.vok"));
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_FALSE(r.switchFailed);
        // The switch goes on either way: all three parts are read.
        EXPECT_EQ(r.entries[0].data.size(), 20111u);
        EXPECT_EQ(r.entries[0].crcOk, !c.damage);
        std::vector<std::string> expected;
        if (c.expectMessage) expected.push_back("Packed data CRC failed in " + r.entries[0].name);
        EXPECT_EQ(log.Lines(), expected);
        EXPECT_EQ(log.ExitCode(), 0);
    }
}

// Sets made by our writer: numbered and old-scheme names, the first volume
// renamed to an executable, plain and encrypted data and headers.
TEST(VolumeSets, WriterSetsRoundTrip) {
    struct Case {
        const char* first;        // name given to the writer
        bool oldNames;
        const char* password;
        bool encryptHeaders;
        int64_t volumeSize;
        const char* renameFirstTo;  // "" keeps it
    };
    const Case cases[] = {
        {"set.part1.vok", false, "", false, 3000, ""},
        {"set.vok", true, "", false, 3000, ""},
        {"set.vok", true, "", false, 3000, "set.exe"},
        {"set.part1.vok", false, "", false, 3000, "set.part1.exe"},
        {"set.part1.vok", false, "secret words", false, 3000, ""},
        {"set.part1.vok", false, "secret words", true, 3000, ""},
        {"set.vok", true, "secret words", true, 2000, "set.exe"},
    };
    const Bytes a = Pattern(4000, 1), b = Pattern(10, 2), c = Pattern(3500, 3);
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.first << " old=" << cs.oldNames << " pw=" << cs.password
                                        << " eh=" << cs.encryptHeaders << " -> " << cs.renameFirstTo);
        ScratchDir dir;
        std::string first = dir.Join(cs.first);
        uint32_t volumes = 0;
        std::string lastName;
        {
            WriterOptions o;
            o.password = cs.password;
            o.encryptHeaders = cs.encryptHeaders;
            o.volumeSize = cs.volumeSize;
            o.oldVolumeNames = cs.oldNames;
            ArchiveWriter w;
            ASSERT_TRUE(w.Create(first.c_str(), o));
            const std::string script = "Title=Volumes\n";
            ASSERT_TRUE(w.SetComment((const uint8_t*)script.data(), script.size(), false));
            for (auto& [name, data] : {std::pair<const char*, const Bytes*>{"one.bin", &a},
                                       {"two.bin", &b}, {"sub/three.bin", &c}}) {
                WriterEntry e;
                e.name = name;
                e.data = data->data();
                e.size = data->size();
                ASSERT_TRUE(w.Add(e));
            }
            ASSERT_TRUE(w.Finish());
            volumes = w.VolumeCount();
            lastName = w.CurrentName();
        }
        // Every volume is there under the scheme's names, none larger than
        // asked for, and the data really is split.
        EXPECT_GE(volumes, 3u);
        {
            char name[kNameCapacity];
            strcpy(name, first.c_str());
            for (uint32_t i = 0; i < volumes; i++) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(FileExists(name));
                EXPECT_LE((int64_t)ReadWholeFile(name).size(), cs.volumeSize);
                if (i + 1 == volumes) {
                    EXPECT_EQ(lastName, name);
                }
                ASSERT_TRUE(NextVolumeName(name, cs.oldNames));
            }
            EXPECT_FALSE(FileExists(name));
        }
        if (*cs.renameFirstTo) {
            Bytes image = ReadWholeFile(first);
            Bytes module = Pattern(5000, 9);
            image.insert(image.begin(), module.begin(), module.end());
            first = dir.Join(cs.renameFirstTo);
            ASSERT_TRUE(WriteWholeFile(first, image));
        }
        LogCapture log;
        ScriptedUi ui;
        ui.password = cs.password;
        ExtractResult r = ExtractToMemory(first, cs.encryptHeaders ? "" : cs.password);
        ASSERT_TRUE(r.opened);
        EXPECT_FALSE(r.fatal) << r.fatalCode;
        EXPECT_FALSE(r.switchFailed);
        EXPECT_TRUE(ui.volumesAsked.empty());
        EXPECT_EQ(log.Lines().size(), 0u) << log.Joined();
        EXPECT_EQ(ui.passwordAsks, cs.encryptHeaders ? 1 : 0);
        ASSERT_EQ(r.entries.size(), 3u);
        EXPECT_EQ(r.entries[0].name, "one.bin");
        EXPECT_EQ(r.entries[2].name, "sub\\three.bin");
        EXPECT_TRUE(r.entries[0].data == a);
        EXPECT_TRUE(r.entries[1].data == b);
        EXPECT_TRUE(r.entries[2].data == c);
        for (auto& e : r.entries) {
            EXPECT_TRUE(e.crcOk) << e.name;
            EXPECT_EQ(e.encrypted, *cs.password != 0) << e.name;
        }
        std::string comment;
        bool got = false;
        ui.passwordAsks = 0;
        if (!cs.encryptHeaders) {
            ASSERT_TRUE(ReadArchiveComment(first, comment, &got));
            EXPECT_TRUE(got);
            EXPECT_EQ(comment, "Title=Volumes\n");
        }
    }
}

// The names our writer gives its volumes: only a ".partN" name is numbered
// as it is; any other name gets ".part1" before its extension, so that a
// digit elsewhere never counts up into files that are not the set's.
// Existing files are written over only when the replace check agrees; when
// it keeps one, the writing fails, the file is left as it was and the
// volumes written before it are deleted.
TEST(VolumeSets, WriterVolumeNamesAndExistingFiles) {
    struct Check : WriterReplaceCheck {
        std::vector<std::string> asked;
        bool answer = false;
        bool MayReplace(const char* path) override {
            asked.push_back(path);
            return answer;
        }
    };
    struct Case {
        const char* given;
        std::vector<std::string> volumes;  // the names written, in order
    };
    const Case cases[] = {
        {"report4.vok", {"report4.part1.vok", "report4.part2.vok", "report4.part3.vok"}},
        {"set.part1.vok", {"set.part1.vok", "set.part2.vok", "set.part3.vok"}},
        {"set.part08.vok", {"set.part08.vok", "set.part09.vok", "set.part10.vok"}},
        {"data.v2", {"data.part1.v2", "data.part2.v2", "data.part3.v2"}},
        {"plain", {"plain.part1", "plain.part2", "plain.part3"}},
    };
    const Bytes data = Pattern(5000, 4);
    auto write = [&](const std::string& path, WriterReplaceCheck* check, uint32_t* volumes) {
        WriterOptions o;
        o.volumeSize = 2500;
        o.replaceCheck = check;
        ArchiveWriter w;
        WriterEntry e;
        e.name = "d.bin";
        e.data = data.data();
        e.size = data.size();
        bool ok = w.Create(path.c_str(), o) && w.Add(e) && w.Finish();
        *volumes = w.VolumeCount();
        return ok;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ScratchDir dir;
        // Files that only look like further volumes stay untouched.
        for (const char* other : {"report5.vok", "report6.vok", "data.v3", "set.part2.v00"})
            ASSERT_TRUE(WriteWholeFile(dir.Join(other), Str("keep")));
        uint32_t volumes = 0;
        Check check;
        ASSERT_TRUE(write(dir.Join(c.given), &check, &volumes));
        EXPECT_TRUE(check.asked.empty());
        ASSERT_EQ(volumes, c.volumes.size());
        for (const std::string& v : c.volumes) EXPECT_TRUE(FileExists(dir.Join(v))) << v;
        for (const char* other : {"report5.vok", "report6.vok", "data.v3", "set.part2.v00"})
            EXPECT_EQ(ReadWholeFile(dir.Join(other)), Str("keep")) << other;
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(dir.Join(c.volumes[0]));
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_TRUE(r.entries[0].crcOk);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    }

    // An existing first, second or last volume: kept when the check says
    // no (nothing of the run left behind), replaced when it says yes.
    for (size_t existing = 0; existing < 3; existing++) {
        for (bool answer : {false, true}) {
            SCOPED_TRACE(testing::Message() << "volume " << existing + 1 << (answer ? " replaced" : " kept"));
            ScratchDir dir;
            const std::vector<std::string> names = {"s.part1.vok", "s.part2.vok", "s.part3.vok"};
            ASSERT_TRUE(WriteWholeFile(dir.Join(names[existing]), Str("mine")));
            Check check;
            check.answer = answer;
            uint32_t volumes = 0;
            EXPECT_EQ(write(dir.Join(names[0]), &check, &volumes), answer);
            EXPECT_EQ(check.asked, std::vector<std::string>{dir.Join(names[existing])});
            for (size_t i = 0; i < names.size(); i++) {
                if (!answer && i == existing) {
                    EXPECT_EQ(ReadWholeFile(dir.Join(names[i])), Str("mine"));
                } else {
                    EXPECT_EQ(FileExists(dir.Join(names[i])), answer) << names[i];
                }
            }
        }
    }
}

// The next volume is there but is not an archive: the run ends (message
// 120, exit code 2). A next volume without the entry's continuation: the
// switch succeeds, the entry is reported as damaged and fails its check, the
// walk goes on with the blocks of that volume and nothing hangs.
TEST(VolumeSets, NextVolumeNotAnArchiveOrWithoutContinuation) {
    VOK_REQUIRE_FIXTURES();
    {
        ScratchDir dir;
        std::string first = CopyFixture(dir, "vol-lz.part1.vok", "vol-lz.part1.vok");
        ASSERT_TRUE(WriteWholeFile(dir.Join("vol-lz.part2.vok"), Bytes(3000, 'j')));
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(first);
        EXPECT_TRUE(r.fatal);
        EXPECT_EQ(r.fatalCode, 2);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                   "The archive is either in unknown format or damaged"});
    }
    {
        ScratchDir dir;
        std::string first = CopyFixture(dir, "vol-lz.part1.vok", "vol-lz.part1.vok");
        {
            // A volume holding only its main and end blocks.
            ArchiveWriter w;
            WriterOptions o;
            ASSERT_TRUE(w.Create(dir.Join("vol-lz.part2.vok").c_str(), o));
            ASSERT_TRUE(w.Finish());
        }
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(first);
        EXPECT_FALSE(r.fatal);
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_TRUE(r.entries[0].crcOk);
        EXPECT_FALSE(r.entries[1].crcOk);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"The file \"" + r.entries[1].name +
                                                        "\" header is corrupt"});
        EXPECT_EQ(log.ExitCode(), 3);
        // That volume's end block says no volume follows: nothing is asked.
        EXPECT_TRUE(ui.volumesAsked.empty());
        EXPECT_FALSE(r.switchFailed);
    }
}

// Very small volumes: many parts per entry, each volume within its size;
// volumes too small for a header and some data are refused, not looped on.
TEST(VolumeSets, SmallVolumeSizes) {
    struct Case {
        int64_t size;
        const char* password;
        bool works;
    };
    const Case cases[] = {
        {40, "", false},
        {60, "", false},
        {100, "", true},
        {257, "", true},
        {80, "pw", false},
        {100, "pw", true},
        {140, "pw", true},
    };
    const Bytes data = Pattern(1000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.password);
        ScratchDir dir;
        std::string first = dir.Join("s.part1.vok");
        bool added = false;
        uint32_t volumes = 0;
        {
            WriterOptions o;
            o.volumeSize = c.size;
            o.password = c.password;
            ArchiveWriter w;
            ASSERT_TRUE(w.Create(first.c_str(), o));
            WriterEntry e;
            e.name = "d.bin";
            e.data = data.data();
            e.size = data.size();
            added = w.Add(e) && w.Finish();
            volumes = w.VolumeCount();
        }
        EXPECT_EQ(added, c.works);
        if (!c.works) continue;
        EXPECT_GT(volumes, 5u);
        char name[kNameCapacity];
        strcpy(name, first.c_str());
        for (uint32_t i = 0; i < volumes; i++) {
            EXPECT_LE((int64_t)ReadWholeFile(name).size(), c.size) << name;
            ASSERT_TRUE(NextVolumeName(name, false));
        }
        LogCapture log;
        ScriptedUi ui;
        ExtractResult r = ExtractToMemory(first, c.password);
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_TRUE(r.entries[0].crcOk);
        EXPECT_TRUE(r.entries[0].data == data);
        EXPECT_EQ(ui.archiveLines.size(), volumes - 1);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    }
}
