// vok sfx as installer authors use it, read back by our own resource reader
// and by the binary tools (objdump, wrestool), signed afterwards with
// osslsigncode, built twice for equal bytes; and the translation catalogs
// (template and conversion) checked against the module's own catalog code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "archive/block.h"
#include "cli/catalog_tool.h"
#include "cli/pe_image.h"
#include "cli/pe_resources.h"
#include "cli/sfx_resources.h"
#include "common/crc32.h"
#include "common/messages.h"
#include "sfx_test_util.h"
#include "support/support.h"
#include "ui/catalog.h"

namespace {

// Skips the calling test, rather than failing it, when the path to the vok program or to the
// Windows module is empty. GTEST_SKIP returns from the enclosing function, so this macro only
// works when written directly in a test body. The do/while(0) wrapper lets it stand as one
// statement after an if.
#define REQUIRE_VOK_AND_MODULE()                                                                \
    do {                                                                                        \
        if (VokProgram().empty()) GTEST_SKIP() << "VOK_BIN is not set";                         \
        if (ModuleExecutable().empty())                                                         \
            GTEST_SKIP() << "the Windows module is not built (set VOK_MODULE or build win32)";  \
    } while (0)

// Checks each program name in the argument list with HaveProgram and skips the test at the first
// one that is missing, naming it in the skip message.
#define REQUIRE_PROGRAMS(...)                                                      \
    do {                                                                           \
        for (const char* p : {__VA_ARGS__})                                        \
            if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";         \
    } while (0)

// Copies the bytes into a string one for one, with no character decoding, so that binary data and
// UTF-8 text both compare exactly.
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
void WriteText(const std::string& path, const std::string& text) { WriteWholeFile(path, Bytes(text)); }

// Reads the stored header checksum as a little-endian 32-bit value at the offset the parsed image
// reports. For example, bytes 78 56 34 12 give 0x12345678. The file must be the same bytes that
// image was parsed from.
uint32_t HeaderChecksum(const std::vector<uint8_t>& file, const PeImage& image) {
    const size_t at = image.ChecksumOffset();
    return uint32_t(file[at]) | (uint32_t(file[at + 1]) << 8) | (uint32_t(file[at + 2]) << 16) |
           (uint32_t(file[at + 3]) << 24);
}

// Sums the whole file in one Update call. The offset of the stored field is passed to the sum so
// it can leave that field out, which is what lets the result equal the stored value.
uint32_t ChecksumOf(const std::vector<uint8_t>& file, const PeImage& image) {
    PeChecksum sum(image.ChecksumOffset());
    sum.Update(file.data(), file.size());
    return sum.Finish();
}

// A small archive with a script and two files, made by vok itself.
void MakePayload(const ScratchDir& dir, const std::string& archive = "payload.vok") {
    mkdir(dir.Join("payload").c_str(), 0755);
    WriteText(dir.Join("payload/readme.txt"), "installed by a test\n");
    WriteText(dir.Join("payload/data.bin"), std::string(3000, 'd'));
    ProgramRun r = RunVokTool({"create", "-q", archive, "payload"}, dir.Path());
    ASSERT_EQ(r.code, 0) << DescribeRun(r);
}

// The icon file of the tests: three bitmap pictures and a 256-pixel PNG
// picture, all of one colour.
bool MakeIcon(const ScratchDir& dir, const std::string& colour, const std::string& ico) {
    // Each size gets its own PNG file, named after its size, such as i16.png. The function returns
    // false at the first picture that cannot be made.
    for (int size : {16, 32, 48, 256})
        if (!MakePicture(dir.Join("i" + std::to_string(size) + ".png"), size, size, colour)) return false;
    // icotool runs in the scratch folder so the relative picture names resolve. --raw stores the
    // 256-pixel picture as PNG data, while the three smaller ones are stored as bitmap entries.
    // Success is judged only by the exit code.
    return RunProgram({"icotool", "-c", "-o", ico, "i16.png", "i32.png", "i48.png", "--raw=i256.png"}, {},
                      dir.Path())
               .code == 0;
}

// (type, name, language, size) of every leaf in objdump's listing of the
// resource directory.
std::set<std::tuple<int, std::string, int, size_t>> ObjdumpResources(const std::string& dump) {
    std::set<std::tuple<int, std::string, int, size_t>> leaves;
    // Parsing starts at the resource heading. If objdump printed no such heading, find returns
    // npos, min clamps it to the dump's size, and the stream is empty, so the result is an empty
    // set.
    std::istringstream lines(dump.substr(std::min(dump.size(), dump.find("Resource Directory section"))));
    std::string line;
    // These hold the current type, name and language as the listing descends. They stay at -1 or
    // empty until an entry line of that level has been seen.
    int type = -1, language = -1;
    std::string name;
    while (std::getline(lines, line)) {
        const size_t entry = line.find("Entry: "), leaf = line.find("Leaf: ");
        if (entry != std::string::npos) {
            // The level of an entry is the column of "Entry: " counted from the line's first
            // space. Levels 3, 5 and 7 are the type, name and language directories.
            const size_t indent = entry - line.find_first_of(' ');
            std::string id;
            if (line.compare(entry + 7, 4, "ID: ") == 0) {
                // Numeric IDs are printed in hex and converted to a decimal string, so that a hex
                // 0e becomes "14". This lets numbers and names share one string form for the name
                // level.
                id = std::to_string(std::stoi(line.substr(entry + 11), nullptr, 16));
            } else {  // "name: [val: ... len N]: NAME, Value: ..."
                const size_t from = line.find("]: ", entry) + 3;
                // A named entry keeps the text between "]: " and ", Value". That text must match
                // what ResourceId::Describe gives for the same name.
                id = line.substr(from, line.find(", Value", from) - from);
            }
            if (indent == 3) type = std::stoi(id);
            if (indent == 5) name = id;
            if (indent == 7) language = std::stoi(id);
        } else if (leaf != std::string::npos) {
            const size_t size = line.find("Size: 0x");
            // A leaf records the most recent type, name and language printed above it, with its
            // size parsed as hex after "Size: 0x". Equal tuples collapse in the set.
            leaves.insert({type, name, language, std::stoul(line.substr(size + 8), nullptr, 16)});
        }
    }
    return leaves;
}

// ---- the PE checksum and the resource table ---------------------------------

// Our checksum over the module equals the one its linker wrote, however the
// file is cut into pieces.
TEST(SfxPe, ChecksumAgreesWithTheLinker) {
    const std::string module = ModuleExecutable();
    if (module.empty()) GTEST_SKIP() << "the Windows module is not built";
    const std::vector<uint8_t> file = ReadWholeFile(module);
    PeImage image;
    std::string error;
    ASSERT_TRUE(image.Parse(file, error)) << error;
    // A zero stored checksum would leave nothing to compare against, so the test stops here.
    ASSERT_NE(HeaderChecksum(file, image), 0u) << "the linker wrote no checksum";
    // Piece sizes 1, 3 and 4093 are odd, so pieces end in the middle of the summed 16-bit words
    // and, at some cut, inside the stored field. The sum must carry those partial words across
    // Update calls. The whole-file size gives the single-call case.
    for (size_t piece : {size_t(1), size_t(3), size_t(4093), file.size()}) {
        PeChecksum sum(image.ChecksumOffset());
        // The last piece is trimmed to what remains. With pieces of 4093 and a 10000-byte file,
        // the calls get 4093, 4093 and 1814 bytes.
        for (size_t at = 0; at < file.size(); at += piece) sum.Update(&file[at], std::min(piece, file.size() - at));
        EXPECT_EQ(sum.Finish(), HeaderChecksum(file, image)) << "pieces of " << piece;
    }
}

// The module's table written by our writer and read again is the same
// table; equal tables give equal bytes.
TEST(SfxPe, ResourceTableRoundTrip) {
    const std::string module = ModuleExecutable();
    if (module.empty()) GTEST_SKIP() << "the Windows module is not built";
    PeImage image;
    const ResourceTable table = ReadResources(ReadWholeFile(module), &image);
    // At least ten resources make the round trip cover a real multi-entry table, not an almost
    // empty one.
    ASSERT_GE(table.Items().size(), 10u);
    // The section's virtual address is used both to build and to read, because data entries hold
    // addresses relative to where the section is loaded.
    const uint32_t rva = image.Sections()[image.ResourceSection()].virtualAddress;
    const std::vector<uint8_t> built = table.Build(rva);
    ResourceTable again;
    std::string error;
    ASSERT_TRUE(again.Read(built, rva, error)) << error;
    ASSERT_EQ(again.Items().size(), table.Items().size());
    for (const Resource& r : table.Items()) {
        const Resource* found = again.Find(r.type, r.name);
        ASSERT_NE(found, nullptr) << r.type.Describe() << "/" << r.name.Describe();
        EXPECT_TRUE(SameResource(*found, r)) << r.type.Describe() << "/" << r.name.Describe();
    }
    // Building the re-read table must reproduce the same bytes, so the writer's output depends
    // only on the table's contents.
    EXPECT_EQ(again.Build(rva), built);
    // Damage is refused, not followed: a subdirectory offset past the end.
    std::vector<uint8_t> damaged = built;
    // The root directory header is 16 bytes, so bytes 20 to 23 are the offset field of its first
    // entry. They become 0x807FFFF0: the high bit marks a subdirectory, and the offset 0x7FFFF0
    // lies far past the end of any table built here.
    damaged[16 + 4 + 3] = 0x80;
    damaged[16 + 4] = 0xF0;
    damaged[16 + 5] = 0xFF;
    damaged[16 + 6] = 0x7F;
    EXPECT_FALSE(again.Read(damaged, rva, error));
}

// A crafted resource section whose entries all point at the same large data
// (or the same long name) is refused: reading it would copy the section once
// per entry. Entries sharing a little stay readable.
TEST(SfxPe, SharedResourceDataIsBounded) {
    // An arbitrary load address for the crafted section. The data entry stores this address plus
    // 65536, so the data lies 65536 bytes into the section.
    const uint32_t rva = 0x10000;
    // Little-endian writers for the crafted directory fields.
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Root (one type) at 0, name directory at 24 with `names` entries that
    // all lead to the language directory at 24576 with `languages` entries;
    // every leaf is the data entry at 49152; named entries share the name at
    // 49168 of `nameLength` characters. The data lies at 65536.
    auto section = [&](size_t names, size_t languages, uint32_t dataSize, uint16_t nameLength) {
        // The section is filled with 0x41 so that the shared data and the name characters are
        // non-zero bytes. The largest case, 150000 bytes of data from offset 65536, ends at
        // 215536, inside the 262144 bytes.
        std::vector<uint8_t> b(262144, 0x41);
        // Zeroing bytes 12 to 15 clears both entry counts of the root. The root then gets one ID
        // entry: type 10, whose offset carries the subdirectory bit and points at 24.
        put32(b, 12, 0);
        put16(b, 14, 1);
        put32(b, 16, 10);
        put32(b, 20, 0x80000000u | 24);
        put32(b, 24 + 12, 0);
        // Named and ID entries are counted separately, so exactly one of the two counts holds
        // `names`, chosen by whether a name length is given.
        put16(b, 24 + 12, nameLength ? uint16_t(names) : 0);
        put16(b, 24 + 14, nameLength ? 0 : uint16_t(names));
        for (size_t i = 0; i < names; i++) {
            // Named entries point, with the high bit set, at the one shared name at 49168. ID
            // entries get IDs 1, 2, 3 and so on so that they differ. With 3000 entries, the name
            // directory ends at 24 + 16 + 24000 = 24040, before 24576.
            put32(b, 24 + 16 + 8 * i, nameLength ? 0x80000000u | 49168 : uint32_t(i + 1));
            put32(b, 24 + 20 + 8 * i, 0x80000000u | 24576);
        }
        put32(b, 24576 + 12, 0);
        put16(b, 24576 + 14, uint16_t(languages));
        for (size_t i = 0; i < languages; i++) {
            // Language entries carry no high bit, so each one is a leaf pointing at the data
            // entry. With 2000 of them, the directory ends at 24576 + 16 + 16000 = 40592, before
            // 49152.
            put32(b, 24576 + 16 + 8 * i, uint32_t(i));
            put32(b, 24576 + 20 + 8 * i, 49152);
        }
        // The data entry holds the data's address, its size, a code page of 1252 and a zero
        // reserved word.
        put32(b, 49152, rva + 65536);
        put32(b, 49152 + 4, dataSize);
        put32(b, 49152 + 8, 1252);
        put32(b, 49152 + 12, 0);
        // The name is a length prefix followed by that many 16-bit characters, which are the 0x41
        // filler bytes. For 1800 characters it ends at 49168 + 2 + 3600 = 52770.
        put16(b, 49168, nameLength);
        return b;
    };
    const struct {
        const char* what;
        size_t names, languages;
        uint32_t dataSize;
        uint16_t nameLength;
        bool reads;
    } cases[] = {
        {"one resource", 1, 1, 150000, 0, true},
        {"a little data shared by a few entries", 3, 4, 1000, 0, true},
        {"a short name shared by a few entries", 4, 1, 100, 10, true},
        {"large data behind 2,000 entries", 1, 2000, 80000, 0, false},
        {"large data behind 100 x 100 entries", 100, 100, 1000, 0, false},
        {"a long name behind 3,000 entries", 3000, 1, 1, 1800, false},
    };
    // Reading every case would copy names × languages × size bytes. The readable cases stay small,
    // such as 3 × 4 × 1000 = 12000 bytes, while refused ones reach 2000 × 80000 = 160 million
    // bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = section(c.names, c.languages, c.dataSize, c.nameLength);
        ResourceTable table;
        std::string error;
        EXPECT_EQ(table.Read(bytes, rva, error), c.reads) << error;
        if (c.reads) {
            // Each name and language pair is its own item even though all of them share one data
            // entry, so the second case gives 3 × 4 = 12 items.
            ASSERT_EQ(table.Items().size(), c.names * c.languages);
            EXPECT_EQ(table.Items()[0].data.size(), c.dataSize);
        } else {
            // A refused case must give exactly this message, not some other parse error.
            EXPECT_EQ(error, "damaged resource directory: entries share their data");
        }
    }
}

// ---- vok sfx with the author's resources ------------------------------------

// Icon, picture, version strings and execution level land in the program:
// our reader, objdump and wrestool all see them, every other resource of
// the module is unchanged, the checksum is right and the archive is found.
TEST(SfxTool, AuthorResources) {
    REQUIRE_VOK_AND_MODULE();
    // The listed tools must all be present, even though convert and icotool only build the inputs.
    REQUIRE_PROGRAMS("convert", "icotool", "wrestool", "i686-w64-mingw32-objdump", "osslsigncode");
    ScratchDir dir;
    MakePayload(dir);
    ASSERT_TRUE(MakeIcon(dir, "#00ff00", dir.Join("app.ico")));
    // The format prefix makes the picture tool write a bitmap file; the file name is what follows
    // the prefix.
    ASSERT_TRUE(MakePicture("BMP3:" + dir.Join("side.bmp"), 92, 302, "#ff0000"));
    const std::string module = ModuleExecutable();
    // "companyname" is written in lower case, and the strings checked further down expect it as
    // CompanyName. Version string names are therefore matched without regard to case and stored in
    // their usual spelling.
    ProgramRun made = RunVokTool({"sfx", "--module", module, "--icon", "app.ico", "--bitmap", "side.bmp",
                                  "--version-info", "FileVersion=2.5.17.3", "--version-info",
                                  "ProductVersion=2.5 beta", "--version-info", "ProductName=Über Tool",
                                  "--version-info", "companyname=Example Works", "--version-info",
                                  "FileDescription=Über Tool Setup", "--version-info",
                                  "LegalCopyright=© 2026 Example Works", "--version-info",
                                  "OriginalFilename=setup.exe", "--elevation", "requireAdministrator",
                                  "setup.exe", "payload.vok"},
                                 dir.Path());
    ASSERT_EQ(made.code, 0) << DescribeRun(made);
    const std::vector<uint8_t> out = ReadWholeFile(dir.Join("setup.exe"));
    PeImage image;
    const ResourceTable table = ReadResources(out, &image);

    // Our reader: the icon group's pictures are the icon file's, in order.
    std::vector<IconImage> icons;
    std::string error;
    ASSERT_TRUE(ParseIconFile(ReadWholeFile(dir.Join("app.ico")), icons, error)) << error;
    ASSERT_EQ(icons.size(), 4u);
    // An icon file records a 256-pixel width as 0, because its width field is a single byte.
    EXPECT_EQ(icons[3].width, 0) << "the 256-pixel picture";
    const Resource* group = table.Find(ResourceId::Number(kResIconGroup), ResourceId::Number(kModuleIconGroup));
    ASSERT_NE(group, nullptr);
    // An icon group is a 6-byte header followed by one 14-byte entry per picture, so four pictures
    // give 6 + 56 = 62 bytes.
    ASSERT_EQ(group->data.size(), 6u + 14 * icons.size());
    for (size_t i = 0; i < icons.size(); i++) {
        // Each group entry ends with the 16-bit ID of its icon resource at bytes 12 and 13. Entry
        // 2 starts at 6 + 28 = 34, so its ID is read from bytes 46 and 47.
        const uint16_t id = uint16_t(group->data[6 + i * 14 + 12] | (group->data[6 + i * 14 + 13] << 8));
        const Resource* icon = table.Find(ResourceId::Number(kResIcon), ResourceId::Number(id));
        ASSERT_NE(icon, nullptr) << "icon " << id;
        EXPECT_EQ(icon->data, icons[i].data) << "picture " << i;
    }
    EXPECT_EQ(table.OfType(ResourceId::Number(kResIcon)).size(), icons.size()) << "the module's own icons stay";
    const std::vector<uint8_t> bmp = ReadWholeFile(dir.Join("side.bmp"));
    const Resource* bitmap = table.Find(ResourceId::Number(kResBitmap), ResourceId::Number(kModuleBitmap));
    ASSERT_NE(bitmap, nullptr);
    // A bitmap resource is the .bmp file without its 14-byte file header.
    EXPECT_EQ(bitmap->data, std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    const Resource* version = table.Find(ResourceId::Number(kResVersion), ResourceId::Number(1));
    ASSERT_NE(version, nullptr);
    const VersionView v = ReadVersionInfo(version->data);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.signature, 0xFEEF04BDu);
    EXPECT_EQ(v.fileMs, (2u << 16) | 5);
    EXPECT_EQ(v.fileLs, (17u << 16) | 3);
    EXPECT_EQ(v.productMs, (2u << 16) | 5);
    // "2.5 beta" yields only its leading numbers, 2 and 5, so the low word of the product version
    // is 0.
    EXPECT_EQ(v.productLs, 0u);
    // The string table key and the translation value hold the same two 16-bit halves in opposite
    // order: 0409 then 04B0 in the key, 04B0 then 0409 in the value.
    EXPECT_EQ(v.table, "040904B0");
    EXPECT_EQ(v.translation, 0x04B00409u);
    const std::map<std::string, std::string> strings = {
        {"FileVersion", "2.5.17.3"},       {"ProductVersion", "2.5 beta"},
        {"ProductName", "Über Tool"},      {"CompanyName", "Example Works"},
        {"FileDescription", "Über Tool Setup"}, {"LegalCopyright", "© 2026 Example Works"},
        {"OriginalFilename", "setup.exe"}};
    EXPECT_EQ(v.strings, strings);
    const Resource* manifest = table.Find(ResourceId::Number(kResManifest), ResourceId::Number(1));
    ASSERT_NE(manifest, nullptr);
    const std::string xml = Text(manifest->data);
    // Besides the requested level, the manifest must keep its other fixed parts, checked here as
    // literal substrings.
    for (const char* part : {"level=\"requireAdministrator\"", "<dpiAware", ">true</dpiAware>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    // Everything else is the module's own.
    const ResourceTable original = ReadResources(ReadWholeFile(module));
    for (const Resource& r : original.Items()) {
        // Types named by text map to 0, so they never match the four numeric types that vok
        // replaces and are always compared.
        const uint16_t type = r.type.IsText() ? 0 : r.type.number;
        // Icons, icon groups, bitmaps and the manifest are the author's now; every other original
        // resource must survive unchanged.
        if (type == kResIcon || type == kResIconGroup || type == kResBitmap || type == kResManifest) continue;
        const Resource* kept = table.Find(r.type, r.name);
        ASSERT_NE(kept, nullptr) << r.type.Describe() << "/" << r.name.Describe();
        EXPECT_TRUE(SameResource(*kept, r)) << r.type.Describe() << "/" << r.name.Describe();
    }

    // objdump lists the same directory as our reader, and the header fields
    // agree with the sections.
    ProgramRun dump = RunProgram({"i686-w64-mingw32-objdump", "-p", dir.Join("setup.exe")});
    ASSERT_EQ(dump.code, 0) << DescribeRun(dump);
    std::set<std::tuple<int, std::string, int, size_t>> ours;
    for (const Resource& r : table.Items())
        ours.insert({r.type.number, r.name.Describe(), r.language, r.data.size()});
    EXPECT_EQ(ObjdumpResources(dump.out), ours) << dump.out;
    char expected[64];
    // objdump prints the header checksum in lower-case hex, padded to 8 digits after two tabs.
    std::snprintf(expected, sizeof(expected), "CheckSum\t\t%08x", ChecksumOf(out, image));
    EXPECT_NE(dump.out.find(expected), std::string::npos) << expected;
    EXPECT_EQ(HeaderChecksum(out, image), ChecksumOf(out, image));
    const PeSection& last = image.Sections().back();
    // SizeOfImage must be the end of the last section rounded up to 0x1000. A last section at
    // 0x5000 with a virtual size of 0x234 gives 0x6000.
    EXPECT_EQ(image.SizeOfImage(), (last.virtualAddress + last.virtualSize + 0xFFF) & ~0xFFFu);

    // wrestool rebuilds the icon file and the picture from the program.
    ProgramRun listing = RunProgram({"wrestool", "-l", dir.Join("setup.exe")});
    ASSERT_EQ(listing.code, 0) << DescribeRun(listing);
    EXPECT_NE(listing.out.find("--type=16 --name=1 --language=1033 [type=version"), std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("--type=14 --name=100 --language=1033 [type=group_icon"), std::string::npos);
    ProgramRun ico = RunProgram({"wrestool", "-x", "--type=14", "--name=100", dir.Join("setup.exe")});
    ASSERT_EQ(ico.code, 0) << DescribeRun(ico);
    const std::vector<uint8_t> icoFile = ReadWholeFile(dir.Join("app.ico"));
    // wrestool may pad the rebuilt icon file, so only its start must equal the original, and
    // anything after must be zero bytes.
    ASSERT_GE(ico.out.size(), icoFile.size());
    EXPECT_EQ(Bytes(ico.out.substr(0, icoFile.size())), icoFile);
    EXPECT_EQ(ico.out.find_first_not_of('\0', icoFile.size()), std::string::npos) << "only zeros follow";
    ProgramRun picture = RunProgram({"wrestool", "-x", "--type=2", "--name=101", dir.Join("setup.exe")});
    // Extracting a bitmap puts the 14-byte file header back, so the output equals the whole source
    // file.
    EXPECT_EQ(Bytes(picture.out), bmp);
    // --raw writes the resource bytes without any added header, so they equal what our reader
    // found.
    ProgramRun raw = RunProgram({"wrestool", "-x", "--raw", "--type=16", dir.Join("setup.exe")});
    EXPECT_EQ(Bytes(raw.out), version->data);

    // The signing tool computes the same checksum; vok finds the archive.
    ProgramRun verify = RunProgram({"osslsigncode", "verify", dir.Join("setup.exe")});
    // The signing tool's report is searched on both streams together.
    verify.out += verify.err;
    char sum[16];
    // The tool prints the checksum in upper-case hex; 8 digits and the terminating zero fit in 16
    // bytes.
    std::snprintf(sum, sizeof(sum), "%08X", ChecksumOf(out, image));
    EXPECT_NE(verify.out.find(std::string("PE checksum   : ") + sum), std::string::npos) << DescribeRun(verify);
    EXPECT_EQ(verify.out.find("invalid PE checksum"), std::string::npos) << DescribeRun(verify);
    // Testing the program reads the archive appended after the image, which shows the resource
    // changes did not hide it.
    ProgramRun tested = RunVokTool({"test", "setup.exe"}, dir.Path());
    EXPECT_EQ(tested.code, 0) << DescribeRun(tested);
    EXPECT_NE(tested.out.find("readme.txt"), std::string::npos) << tested.out;
}

// The resource section grows and shrinks; the relocations behind it move
// with their bytes intact. A module whose resources are followed by a
// section that nothing but code could point at is refused.
TEST(SfxTool, ResourceSectionMoves) {
    REQUIRE_VOK_AND_MODULE();
    REQUIRE_PROGRAMS("convert");
    ScratchDir dir;
    MakePayload(dir);
    // The large picture makes the resource section grow, and the tiny one lets it shrink, relative
    // to the module's own.
    ASSERT_TRUE(MakePicture("BMP3:" + dir.Join("big.bmp"), 200, 400, "#123456"));
    ASSERT_TRUE(MakePicture("BMP3:" + dir.Join("small.bmp"), 4, 4, "#123456"));
    const std::string module = ModuleExecutable();
    PeImage before;
    std::string error;
    ASSERT_TRUE(before.Parse(ReadWholeFile(module), error));
    const int rsrc = before.ResourceSection();
    ASSERT_GE(rsrc, 0);
    // Finds the section holding the relocation directory and copies its bytes at the file offset
    // rawOffset + (rva - virtualAddress). A section at 0x8000 with raw offset 0x6000 puts rva
    // 0x8010 at file offset 0x6010. Without such a section, the result is empty.
    auto relocationBytes = [](const PeImage& image) {
        const PeDirectory d = image.Directory(kDirRelocations);
        for (const PeSection& s : image.Sections())
            if (d.rva >= s.virtualAddress && d.rva < s.virtualAddress + s.virtualSize) {
                const size_t at = s.rawOffset + (d.rva - s.virtualAddress);
                return std::vector<uint8_t>(image.Bytes().begin() + at, image.Bytes().begin() + at + d.size);
            }
        return std::vector<uint8_t>();
    };
    for (const char* picture : {"big.bmp", "small.bmp"}) {
        SCOPED_TRACE(picture);
        ProgramRun r = RunVokTool({"sfx", "--module", module, "--bitmap", picture, "out.exe", "payload.vok"},
                                  dir.Path());
        ASSERT_EQ(r.code, 0) << DescribeRun(r);
        PeImage after;
        ASSERT_TRUE(after.Parse(ReadWholeFile(dir.Join("out.exe")), error)) << error;
        const PeSection& res = after.Sections()[rsrc];
        // The resources directory must cover exactly the rewritten section's virtual size.
        EXPECT_EQ(after.Directory(kDirResources).size, res.virtualSize);
        // Every later section must follow its predecessor directly: in memory at the next 0x1000
        // boundary, and in the file right after the previous raw data.
        for (size_t i = rsrc + 1; i < after.Sections().size(); i++) {
            const PeSection& s = after.Sections()[i];
            EXPECT_EQ(s.virtualAddress, (after.Sections()[i - 1].virtualAddress + after.Sections()[i - 1].virtualSize +
                                         0xFFF) & ~0xFFFu);
            EXPECT_EQ(s.rawOffset, after.Sections()[i - 1].rawOffset + after.Sections()[i - 1].rawSize);
        }
        // Only a module that has relocations is checked. Their address must change with the moved
        // section while their bytes stay the same.
        if (before.Directory(kDirRelocations).rva) {
            EXPECT_NE(after.Directory(kDirRelocations).rva, before.Directory(kDirRelocations).rva);
            EXPECT_EQ(relocationBytes(after), relocationBytes(before));
        }
        // Sections before the resources keep their bytes, so nothing ahead of the rewritten part
        // is touched.
        for (int i = 0; i < rsrc; i++) {
            const PeSection& a = after.Sections()[i];
            const PeSection& b = before.Sections()[i];
            EXPECT_EQ(std::vector<uint8_t>(after.Bytes().begin() + a.rawOffset,
                                           after.Bytes().begin() + a.rawOffset + a.rawSize),
                      std::vector<uint8_t>(before.Bytes().begin() + b.rawOffset,
                                           before.Bytes().begin() + b.rawOffset + b.rawSize))
                << "section " << a.name << " is untouched";
        }
        ProgramRun listed = RunVokTool({"list", "out.exe"}, dir.Path());
        EXPECT_EQ(listed.code, 0) << DescribeRun(listed);
    }
    // The refusal can only be shown when some section follows the resources.
    if (rsrc + 1 < int(before.Sections().size())) {
        // Without its directory entry the last section could be anything.
        std::vector<uint8_t> bytes = before.Bytes();
        // The PE header offset is at 0x3C. Adding 24 skips the 4-byte signature and the 20-byte
        // file header, and 96 skips the fixed part of the 32-bit optional header, reaching the
        // data directory table of 8-byte entries.
        const size_t dirs = size_t(bytes[0x3C] | (bytes[0x3D] << 8)) + 24 + 96;
        // Clearing the relocations entry leaves the section after the resources claimed by no
        // directory, which vok must refuse to move.
        std::fill(bytes.begin() + dirs + kDirRelocations * 8, bytes.begin() + dirs + kDirRelocations * 8 + 8, 0);
        WriteWholeFile(dir.Join("odd-module.exe"), bytes);
        ProgramRun r = RunVokTool({"sfx", "--module", "odd-module.exe", "--bitmap", "small.bmp", "out2.exe",
                                   "payload.vok"},
                                  dir.Path());
        // The refusal exits with code 2 and must create no output file.
        EXPECT_EQ(r.code, 2) << DescribeRun(r);
        EXPECT_NE(r.err.find("cannot be moved"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.Join("out2.exe")));
    }
}

// Bad resource inputs are refused before anything is written.
TEST(SfxTool, RefusesBadResources) {
    REQUIRE_VOK_AND_MODULE();
    REQUIRE_PROGRAMS("convert", "icotool");
    ScratchDir dir;
    MakePayload(dir);
    ASSERT_TRUE(MakeIcon(dir, "#0000ff", dir.Join("good.ico")));
    std::vector<uint8_t> cut = ReadWholeFile(dir.Join("good.ico"));
    // Removing the last 10 bytes leaves the final picture's recorded size pointing past the end of
    // the file.
    cut.resize(cut.size() - 10);
    WriteWholeFile(dir.Join("cut.ico"), cut);
    // PNG data under a .bmp name: the icon and bitmap cases below must reject it by its content,
    // not by its extension.
    ASSERT_TRUE(MakePicture("PNG:" + dir.Join("picture.bmp"), 8, 8, "#00ff00"));
    // 4096 bytes that hold no PE header stand as a module that is not an executable.
    WriteText(dir.Join("notpe.exe"), std::string(4096, 'M'));
    const std::string module = ModuleExecutable();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"an icon cut short", {"--icon", "cut.ico"}, "outside the file"},
        {"a picture that is not an icon file", {"--icon", "picture.bmp"}, "not an icon file"},
        {"an icon file that is missing", {"--icon", "missing.ico"}, "cannot read"},
        {"a PNG file as bitmap", {"--bitmap", "picture.bmp"}, "not a bitmap file"},
        {"an unknown version string", {"--version-info", "Colour=blue"}, "unknown version string"},
        {"a version string twice", {"--version-info", "ProductName=a", "--version-info", "productname=b"}, "twice"},
        {"a value that is not UTF-8", {"--version-info", "ProductName=\xC3("}, "not UTF-8"},
        {"an unknown execution level", {"--elevation", "asAdmin"}, "--elevation takes"},
        {"a version string without a value", {"--version-info", "ProductName"}, "NAME=VALUE"},
        {"resources for a module that is not an executable",
         {"--module", "notpe.exe", "--elevation", "asInvoker"},
         "not a Windows executable"},
    };
    // Each case must exit with code 2, carry its message on standard error, and leave no out.exe.
    // That last check holds per case only because every case here is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"sfx", "--module", module};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"out.exe", "payload.vok"});
        ProgramRun r = RunVokTool(args, dir.Path());
        EXPECT_EQ(r.code, 2) << DescribeRun(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.Join("out.exe")));
    }
    // A version whose number part does not fit is kept as a string; the
    // fixed number is then 0.
    ProgramRun r = RunVokTool({"sfx", "--module", module, "--version-info", "FileVersion=1.70000", "out.exe",
                               "payload.vok"},
                              dir.Path());
    ASSERT_EQ(r.code, 0) << DescribeRun(r);
    const ResourceTable t = ReadResources(ReadWholeFile(dir.Join("out.exe")));
    const Resource* v = t.Find(ResourceId::Number(kResVersion), ResourceId::Number(1));
    ASSERT_NE(v, nullptr);
    const VersionView view = ReadVersionInfo(v->data);
    EXPECT_EQ(view.fileMs, 0u);
    EXPECT_EQ(view.strings.at("FileVersion"), "1.70000");
}

// ---- signed installers --------------------------------------------------------

// A self-extractor signed afterwards verifies, and vok reads its archive up
// to the signature, also one without an end block (where reading on would
// take the signature for blocks; vok reports the missing end block, as it
// does for every archive). A signed module is accepted, its signature left
// out.
TEST(SfxSign, SignedInstallerIsRead) {
    REQUIRE_VOK_AND_MODULE();
    REQUIRE_PROGRAMS("openssl", "osslsigncode");
    ScratchDir dir;
    MakePayload(dir);
    // A self-signed certificate, with its key left unencrypted by -nodes, lets the signing tool
    // run without a passphrase.
    ProgramRun key = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                                 "-out", "cert.pem", "-days", "2", "-subj", "/CN=Test Installer Author"},
                                {}, dir.Path());
    ASSERT_EQ(key.code, 0) << DescribeRun(key);
    const std::string module = ModuleExecutable();
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> entries;
        int code;
        const char* err;
    };
    std::vector<Case> cases = {{"an archive from vok create", "payload.vok", {"readme.txt", "data.bin"}, 0, ""}};
    // The end-block case needs a shared fixture and is only added when the fixtures folder is
    // found. It must report exit code 1 with exactly this message.
    if (!FixturesDir().empty())
        cases.push_back({"an archive without an end block", FixturePath("damaged-no-end.vok"), {"test.txt"}, 1,
                         "Unexpected end of archive\n"});
    else
        std::cout << "[  SKIPPED ] the case without an end block: shared fixtures not found\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier outputs are removed so that a file left from the previous case cannot be read in
        // place of this one.
        unlink(dir.Join("setup.exe").c_str());
        unlink(dir.Join("signed.exe").c_str());
        ProgramRun made = RunVokTool({"sfx", "--module", module, "setup.exe", c.archive}, dir.Path());
        ASSERT_EQ(made.code, 0) << DescribeRun(made);
        // The self-extractor's size must be a multiple of 8, so the signature can follow it at
        // once.
        EXPECT_EQ(ReadWholeFile(dir.Join("setup.exe")).size() % 8, 0u) << "the signature will follow at once";
        ProgramRun sign = RunProgram({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n",
                                      "Test installer", "-in", "setup.exe", "-out", "signed.exe"},
                                     {}, dir.Path());
        ASSERT_EQ(sign.code, 0) << DescribeRun(sign);
        ProgramRun verify = RunProgram({"osslsigncode", "verify", "-CAfile", "cert.pem", "signed.exe"}, {}, dir.Path());
        EXPECT_EQ(verify.code, 0) << DescribeRun(verify);
        EXPECT_NE(verify.out.find("Signature verification: ok"), std::string::npos) << verify.out;
        // Both commands must give the case's exit code and exact error text, which is empty for a
        // good archive, and must name every expected entry.
        for (const char* command : {"list", "test"}) {
            ProgramRun r = RunVokTool({command, "signed.exe"}, dir.Path());
            EXPECT_EQ(r.code, c.code) << command << "\n" << DescribeRun(r);
            EXPECT_EQ(r.err, c.err) << command;
            for (const std::string& e : c.entries) EXPECT_NE(r.out.find(e), std::string::npos) << command << " " << e;
        }
    }
    // A signed module makes a self-extractor without the signature.
    ProgramRun signModule = RunProgram({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in",
                                        module, "-out", "module.exe"},
                                       {}, dir.Path());
    ASSERT_EQ(signModule.code, 0) << DescribeRun(signModule);
    ProgramRun again = RunVokTool({"sfx", "--module", "module.exe", "--elevation", "asInvoker", "again.exe",
                                   "payload.vok"},
                                  dir.Path());
    ASSERT_EQ(again.code, 0) << DescribeRun(again);
    EXPECT_NE(again.err.find("signature is left out"), std::string::npos) << again.err;
    PeImage image;
    std::string error;
    ASSERT_TRUE(image.Parse(ReadWholeFile(dir.Join("again.exe")), error));
    // The output's security directory must be empty, showing the module's signature was not
    // carried over.
    EXPECT_EQ(image.Directory(kDirSecurity).size, 0u);
    EXPECT_EQ(RunVokTool({"test", "again.exe"}, dir.Path()).code, 0);
}

// ---- reproducible output ------------------------------------------------------

// With SOURCE_DATE_EPOCH (or --mtime) the same files give the same archive,
// however their access times have changed, and the same inputs give the
// same self-extractor. Later times are clamped to the epoch, earlier ones
// kept; --mtime sets every time.
TEST(SfxReproducible, SameInputsSameBytes) {
    if (VokProgram().empty()) GTEST_SKIP() << "VOK_BIN is not set";
    ScratchDir dir;
    mkdir(dir.Join("tree").c_str(), 0755);
    mkdir(dir.Join("tree/sub").c_str(), 0755);
    WriteText(dir.Join("tree/old.txt"), "old");
    WriteText(dir.Join("tree/sub/new.txt"), "new");
    const long long epoch = 1700000000;  // 2023-11-14 22:13:20 UTC
    // Both access and modification times of old.txt are set one day before the epoch. new.txt
    // keeps its current time, which is later, so it gets clamped.
    struct timespec times[2] = {{epoch - 86400, 0}, {epoch - 86400, 0}};  // a day before
    utimensat(AT_FDCWD, dir.Join("tree/old.txt").c_str(), times, 0);
    // TZ is UTC so that the listed times do not depend on the machine's zone.
    const std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", std::to_string(epoch)}, {"TZ", "UTC"}};
    ASSERT_EQ(RunVokTool({"create", "-q", "one.vok", "tree"}, dir.Path(), env).code, 0);
    // Reading the files and touching the folder between the runs.
    ReadWholeFile(dir.Join("tree/sub/new.txt"));
    WriteText(dir.Join("tree/sub/tmp"), "x");
    unlink(dir.Join("tree/sub/tmp").c_str());
    sleep(1);
    ASSERT_EQ(RunVokTool({"create", "-q", "two.vok", "tree"}, dir.Path(), env).code, 0);
    EXPECT_EQ(ReadWholeFile(dir.Join("one.vok")), ReadWholeFile(dir.Join("two.vok")));
    ProgramRun listed = RunVokTool({"list", "one.vok"}, dir.Path(), {{"TZ", "UTC"}});
    // The kept time is one day before the epoch, and the clamped time equals it.
    EXPECT_NE(listed.out.find("2023-11-13 22:13:20 00000020 "), std::string::npos) << "kept\n" << listed.out;
    EXPECT_NE(listed.out.find("2023-11-14 22:13:20 00000020 "), std::string::npos) << "clamped\n" << listed.out;

    const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
    // The same moment is given once as a date and time and once as seconds, and both must give
    // identical archives.
    ASSERT_EQ(RunVokTool({"create", "-q", "--mtime", "2024-02-29T08:30", "three.vok", "tree"}, dir.Path(), utc).code, 0);
    sleep(1);
    ASSERT_EQ(RunVokTool({"create", "-q", "--mtime", "1709195400", "four.vok", "tree"}, dir.Path(), utc).code, 0);
    EXPECT_EQ(ReadWholeFile(dir.Join("three.vok")), ReadWholeFile(dir.Join("four.vok")));
    listed = RunVokTool({"list", "three.vok"}, dir.Path(), utc);
    size_t count = 0;
    for (size_t at = listed.out.find("2024-02-29 08:30:00"); at != std::string::npos;
         at = listed.out.find("2024-02-29 08:30:00", at + 1))
        count++;
    // With --mtime setting every time, that one time must appear exactly four times in the
    // listing.
    EXPECT_EQ(count, 4u) << listed.out;

    // A word, a day that does not exist in its year, and a time without a date are each refused
    // with code 2.
    for (const char* bad : {"yesterday", "2023-02-29", "12:00"}) {
        ProgramRun r = RunVokTool({"create", "--mtime", bad, "bad.vok", "tree"}, dir.Path());
        EXPECT_EQ(r.code, 2) << bad;
    }
    // A SOURCE_DATE_EPOCH that is not a number is refused with code 2 rather than ignored.
    ProgramRun badEpoch = RunVokTool({"create", "bad.vok", "tree"}, dir.Path(), {{"SOURCE_DATE_EPOCH", "soon"}});
    EXPECT_EQ(badEpoch.code, 2) << DescribeRun(badEpoch);

    const std::string module = ModuleExecutable();
    if (module.empty()) {
        std::cout << "[  SKIPPED ] self-extractors: the Windows module is not built\n";
        return;
    }
    WriteText(dir.Join("catalog.txt"), "***messages***\n077e53df=\"Go\"\n");
    for (const char* out : {"a.exe", "b.exe"})
        ASSERT_EQ(RunVokTool({"sfx", "--module", module, "--catalog", "catalog.txt", "--version-info",
                              "ProductName=Same", "--elevation", "highestAvailable", out, "one.vok"},
                             dir.Path())
                      .code,
                  0);
    // Two runs with the same catalog, version string and level must give the same bytes.
    EXPECT_EQ(ReadWholeFile(dir.Join("a.exe")), ReadWholeFile(dir.Join("b.exe")));
}

// ---- translation catalogs ---------------------------------------------------------

// A UTF-8 catalog is converted to the code page named, or refused; other
// catalogs are kept byte for byte.
TEST(SfxCatalog, Conversion) {
    const std::string head = "***messages***\n";
    struct Case {
        const char* what;
        std::string catalog;
        uint32_t codePage;
        bool ok;
        std::string result;  // expected bytes when ok
        const char* message;
    };
    // Each case gives the input catalog, the code page (0 meaning none named), and either the
    // expected bytes or part of the expected error.
    const std::vector<Case> cases = {
        {"ASCII stays", head + "12345678=\"Go\"\n", 0, true, head + "12345678=\"Go\"\n", ""},
        {"ASCII with a code page stays", head + "12345678=\"Go\"\n", 1251, true, head + "12345678=\"Go\"\n", ""},
        {"UTF-8 without a code page", head + "12345678=\"Отмена\"\n", 0, false, "", "--codepage"},
        {"UTF-8 with a byte-order mark, ASCII text", "\xEF\xBB\xBF" + head, 0, false, "", "UTF-8"},
        {"UTF-8 to 1251", head + "12345678=\"Отмена\"\n", 1251, true,
         head + "12345678=\"\xCE\xF2\xEC\xE5\xED\xE0\"\n", ""},
        {"the byte-order mark is dropped", "\xEF\xBB\xBF" + head + "1=\"é\"", 1252, true, head + "1=\"\xE9\"", ""},
        {"a character the page lacks, on line 3", head + "1=\"a\"\n2=\"Ж\"\n", 1252, false, "", "line 3"},
        {"an unknown code page", head + "1=\"é\"", 77, false, "", "not known"},
        {"a catalog in its code page already", head + "1=\"\xCE\xF2\xEC\xE5\xED\xE0\"", 0, true,
         head + "1=\"\xCE\xF2\xEC\xE5\xED\xE0\"", ""},
        {"a catalog in its code page already, with a code page", head + "1=\"\xCE\xF2\"", 1251, false, "",
         "not UTF-8"},
        // In the double-byte page 932, "ソ" is 0x83 0x5C: its second byte is a
        // backslash and is doubled so that it survives the module's escapes.
        {"a double-byte character ending in a backslash", head + "1=\"ソn\"", 932, true,
         head + "1=\"\x83\x5C\x5Cn\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Bytes(c.catalog);
        std::string error;
        // PrepareCatalog rewrites the bytes in place and returns whether the catalog is accepted.
        ASSERT_EQ(PrepareCatalog(bytes, c.codePage, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(Text(bytes), c.result);
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
    // The doubled backslash reads back as the character in the module.
    std::string converted = head + "00000001=\"\x83\x5C\x5Cn\"\n";
    std::vector<char> text(converted.begin(), converted.end());
    text.push_back(0);
    // UnescapeCatalog works in place on a zero-terminated buffer and returns the new length. The
    // doubled backslash becomes one again, and the n after it stays a plain n.
    const int32_t n = UnescapeCatalog(text.data(), int32_t(converted.size()));
    EXPECT_NE(std::string(text.data(), size_t(n)).find("=\"\x83\x5Cn\""), std::string::npos);
}

// The template lists every message and dialog text of the module with the
// key the module looks it up by: a catalog made from it, each text
// replaced, translates every one of them through the module's own catalog
// code. vok sfx takes the template as it is.
TEST(SfxCatalog, TemplateCoversTheModule) {
    REQUIRE_VOK_AND_MODULE();
    ScratchDir dir;
    ProgramRun r = RunVokTool({"catalog-template", "--module", ModuleExecutable()}, dir.Path());
    ASSERT_EQ(r.code, 0) << DescribeRun(r);
    const std::string& tmpl = r.out;
    // rfind with position 0 only matches at the start, so the template must begin with the header.
    ASSERT_EQ(tmpl.rfind("***messages***\n", 0), 0u);

    // Every entry's text becomes "T<n>" (a catalog a translator could write).
    std::istringstream lines(tmpl);
    std::string line, translated;
    std::map<std::string, std::string> englishOf;  // key -> English text as listed
    int n = 0;
    while (std::getline(lines, line)) {
        // An entry is an 8-character key, then = and a quoted text. For `12345678="Go"`, the line
        // has 13 characters and the text is 2 characters from position 10.
        if (line.size() > 10 && line[8] == '=' && line[9] == '"' && line.back() == '"') {
            const std::string key = line.substr(0, 8);
            EXPECT_EQ(englishOf.count(key), 0u) << "key listed twice: " << line;
            englishOf[key] = line.substr(10, line.size() - 11);
            // Every text gets a distinct replacement T1, T2 and so on, while other lines are
            // copied as they are.
            translated += key + "=\"T" + std::to_string(++n) + "\"\n";
        } else {
            translated += line + "\n";
        }
    }
    ASSERT_GT(n, 60);
    MemoryCatalogSource source(translated.data(), translated.size());
    MessageCatalog catalog;
    ASSERT_TRUE(catalog.Load(source, false));
    // A text counts as translated only when the result starts with T and differs from the English
    // text given.
    auto translates = [&](const char* english, TextKind kind, const char* context) {
        char out[1024];
        catalog.Translate(english, kind, context, out, sizeof(out));
        return out[0] == 'T' && std::string(out) != english;
    };
    // Every message the module has an English text for.
    int messages = 0;
    // IDs 0 to 1999 are scanned, and those with no English text or an empty one are skipped.
    for (int id = 0; id < 2000; id++) {
        const char* english = EnglishMessage(id);
        if (!english || !*english) continue;
        messages++;
        EXPECT_TRUE(translates(english, TextKind::Message, nullptr)) << "message " << id << ": " << english;
    }
    EXPECT_GT(messages, 30);
    // Dialog texts, titles, a size entry and the direction.
    EXPECT_TRUE(translates("Install", TextKind::Dialog, "STARTDLG"));
    EXPECT_TRUE(translates("&Destination folder", TextKind::Dialog, "STARTDLG"));
    EXPECT_TRUE(translates("Confirm file replace", TextKind::Dialog, "REPLACEFILEDLG"));
    EXPECT_TRUE(translates("No to A&ll", TextKind::Dialog, "REPLACEFILEDLG"));
    // Even an empty text in a dialog has a key, so it is translated too.
    EXPECT_TRUE(translates("", TextKind::Dialog, "LICENSEDLG"));
    EXPECT_TRUE(translates("LTR", TextKind::Dialog, "LTR"));
    // The same text under another dialog is looked up by a different key, so it stays
    // untranslated.
    EXPECT_FALSE(translates("Install", TextKind::Dialog, "LICENSEDLG")) << "keys depend on the dialog";
    // A text with double quotes is escaped so that it reads back whole.
    bool quoted = false;
    // The template keeps inner quotes escaped as \" so that the text reads back whole.
    for (const auto& e : englishOf) quoted = quoted || e.second.find("\\\"OK\\\"") != std::string::npos;
    EXPECT_TRUE(quoted) << "the next-volume text with \"OK\" in it";

    WriteText(dir.Join("template.txt"), tmpl);
    MakePayload(dir);
    ProgramRun made = RunVokTool({"sfx", "--module", ModuleExecutable(), "--catalog", "template.txt", "out.exe",
                                  "payload.vok"},
                                 dir.Path());
    EXPECT_EQ(made.code, 0) << DescribeRun(made);
    // catalog-template on an archive instead of a module must exit with code 2.
    ProgramRun plain = RunVokTool({"catalog-template", "--module", dir.Join("payload.vok")}, dir.Path());
    EXPECT_EQ(plain.code, 2) << "an archive is no module";
}

}  // namespace
