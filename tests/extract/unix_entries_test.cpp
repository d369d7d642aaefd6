// Entries made on Unix: permission bits, symbolic links that must stay
// inside the destination, UTF-8 names stored without the Unicode flag,
// names through the code pages, and security data and streams where the
// system has no place for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/crc32.h"
#include "extract_util.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// A stored entry as a Unix archiver writes it: host 3 and the file mode in
// the attributes; a folder has the folder bits in its flags and no data.
Bytes UnixBlock(const std::string& name, uint32_t mode, const std::string& data = "", uint8_t host = 3) {
    // Starts from a stored entry and overrides only the host, the attribute word carrying the Unix
    // mode and, for folders, the flags.
    FileBlockSpec s = StoredSpec(name, data);
    s.host = host;
    s.attributes = mode;
    // Only the file-type bits are compared. 040750 is 0x41E8, and 0x41E8 & 0xF000 is 0x4000, so
    // "d" gets the folder bits, while 0100644 gives 0x8000 and stays a file.
    if ((mode & 0xF000) == 0x4000) s.flags = (uint16_t)(s.flags | FileWindowBits);
    return FileBlock(s);
}

// A link is an entry whose type bits are 0120000 and whose data is the target text, so an empty
// target gives an entry with no data.
Bytes Link(const std::string& name, const std::string& target) { return UnixBlock(name, 0120777, target); }
Bytes File(const std::string& name, const std::string& data, uint32_t mode = 0100644) {
    return UnixBlock(name, mode, data);
}

}  // namespace

#ifndef _WIN32

namespace {

Bytes Service(const char* name, const std::string& data, const Bytes& tail = {}) {
    // The same stored entry, retyped as a service block, with the caller's tail bytes placed in
    // its spec.
    FileBlockSpec s = StoredSpec(name, data);
    s.type = BlockService;
    s.tail = tail;
    return FileBlock(s);
}

mode_t ProcessUmask() {
    // umask can only be read by setting it, so a throwaway value is set and the old one is put
    // back at once.
    const mode_t m = umask(022);
    umask(m);
    return m;
}

// The permission bits of a file or folder (links are not followed).
int Mode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    // Keeping 07777 rather than 0777 leaves the setuid, setgid and sticky bits visible, so the
    // checks can see that they were dropped.
    return (int)(st.st_mode & 07777);
}

std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow the link. A non-link gets a text that no expected target
    // equals, so a plain file where a link belongs fails the comparison.
    if (!fs::is_symlink(fs::symlink_status(fs::u8path(path), ec))) return "(not a link)";
    return fs::read_symlink(fs::u8path(path), ec).u8string();
}

bool Absent(const std::string& path) {
    std::error_code ec;
    // Looks at the entry itself without following links, so a dangling link still counts as
    // present.
    return !fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

}  // namespace

TEST(UnixEntries, ModesLinksNamesAndNtfsData) {
    // Read once before the cases. Each expected mode is the archived permission bits with these
    // bits cleared.
    const int mask = (int)ProcessUmask();
    const std::string outside = "the symbolic link leads outside the destination: not created";
    struct Case {
        const char* what;
        std::vector<Bytes> blocks;
        int32_t exitCode;
        std::vector<std::string> refused;  // output names reported as leading outside
        std::function<void(const std::string& out, const std::string& scratch)> before;
        std::function<void(const std::string& out, const RunResult& r)> check;
    };
    const std::vector<Case> cases = {
        {"permission bits: rwx for user, group and others, less the umask; never setuid, "
         "setgid or sticky; folders keep the owner's rwx",
         {File("run.sh", "#!/bin/sh\n", 0100755), File("secret", "s", 0100600), File("suid", "u", 0106755),
          File("sticky", "t", 0101777), UnixBlock("d", 040750), UnixBlock("ro", 040555), File("d/f", "f", 0100640)},
         0, {}, nullptr,
         [mask](const std::string& out, const RunResult&) {
             EXPECT_EQ(Mode(out + "/run.sh"), 0755 & ~mask);
             EXPECT_EQ(Mode(out + "/secret"), 0600 & ~mask);
             // 0106755 keeps only 0755: the setuid and setgid bits are gone before the umask
             // applies.
             EXPECT_EQ(Mode(out + "/suid"), 0755 & ~mask);
             // Likewise 0101777 loses its sticky bit and leaves 0777.
             EXPECT_EQ(Mode(out + "/sticky"), 0777 & ~mask);
             EXPECT_EQ(Mode(out + "/d"), 0750 & ~mask);
             // The folder was archived as 0555. The owner's rwx is added, 0555 | 0700 giving 0755,
             // before the umask.
             EXPECT_EQ(Mode(out + "/ro"), 0755 & ~mask);
             EXPECT_EQ(Mode(out + "/d/f"), 0640 & ~mask);
             EXPECT_EQ(ReadWholeText(out + "/run.sh"), "#!/bin/sh\n");
         }},
        {"relative links inside the destination are made as links; \"..\" after a name is refused",
         {File("a.txt", "A"), File("sub/b.txt", "B"), Link("sub/up.txt", "../a.txt"), Link("tosub", "sub"),
          Link("sub/here", "./b.txt"), Link("deep", "sub/../a.txt.x")},
         1, {"deep"}, nullptr,
         [](const std::string& out, const RunResult&) {
             EXPECT_EQ(LinkTarget(out + "/sub/up.txt"), "../a.txt");
             // Reading through the link reaches a.txt, so the relative target resolves from the
             // link's own folder, sub.
             EXPECT_EQ(ReadWholeText(out + "/sub/up.txt"), "A");
             EXPECT_EQ(LinkTarget(out + "/tosub"), "sub");
             EXPECT_EQ(ReadWholeText(out + "/tosub/b.txt"), "B");
             EXPECT_EQ(LinkTarget(out + "/sub/here"), "./b.txt");
         }},
        {"links leading out are not made, each named once",
         {File("keep.txt", "k"), Link("abs", "/etc/passwd"), Link("up", ".."), Link("sub/up2", "../../x"),
          Link("empty", ""), Link("back", "a\\..\\..\\x")},
         1, {"abs", "up", "sub/up2", "empty", "back"}, nullptr,
         [](const std::string& out, const RunResult&) { EXPECT_EQ(ReadWholeText(out + "/keep.txt"), "k"); }},
        {"a link through a parent link: the inner link is made, the one climbing through it is not, "
         "and no entry is written through a link",
         {Link("sub/up", ".."), Link("esc", "sub/up/.."), Link("esc2", "sub/up/sub/up/../x"),
          File("sub/up/through.txt", "t")},
         9, {"esc", "esc2"}, nullptr,
         [](const std::string& out, const RunResult& r) {
             EXPECT_EQ(LinkTarget(out + "/sub/up"), "..");
             // sub/up leads back to the destination itself, so an entry written through it would
             // have landed here.
             EXPECT_TRUE(Absent(out + "/through.txt"));
             EXPECT_NE(Lines(r.errors).find("a folder on its path is a symbolic link"), std::string::npos);
         }},
        {"a link already in the destination is never passed through, nor pointed at",
         {Link("l", "ext/x"), Link("m", "ext"), Link("n", "real/x")}, 1, {"l", "m"},
         [](const std::string& out, const std::string& scratch) {
             // The link target is made outside the destination, so "ext" is a link already in
             // place that leads out before extraction starts.
             fs::create_directories(scratch + "/elsewhere");
             fs::create_directories(out);
             fs::create_directories(out + "/real");
             // l and m depend on this link and are refused, while n goes through the real folder
             // made above and is created.
             fs::create_symlink(scratch + "/elsewhere", out + "/ext");
         },
         [](const std::string& out, const RunResult&) { EXPECT_EQ(LinkTarget(out + "/n"), "real/x"); }},
        {"names: UTF-8 from Unix hosts; otherwise the code pages, unmappable characters as _",
         {File("gr\xC3\xBC\xC3\x9F" "e.txt", "utf8"), UnixBlock("gr\xC3\xBC\xC3\x9F" "e2.txt", 0x20, "win", 2),
          File("caf\x82.txt", "oem"), UnixBlock("\xB0x.txt", 0x20, "box", 2)},
         0, {}, nullptr,
         [](const std::string& out, const RunResult&) {
             EXPECT_EQ(ReadWholeText(out + "/gr\xC3\xBC\xC3\x9F" "e.txt"), "utf8");
             // 437's ├ ╝ ├ have no place in 1252; ƒ has.
             EXPECT_EQ(ReadWholeText(out + "/gr___\xC6\x92" "e2.txt"), "win");
             // A name from a non-Unix host goes through the code pages and is stored on disk in
             // UTF-8.
             EXPECT_EQ(ReadWholeText(out + "/caf\xC3\xA9.txt"), "oem");
             // The leading byte has no counterpart, so it becomes '_'.
             EXPECT_EQ(ReadWholeText(out + "/_x.txt"), "box");
         }},
        {"security data and streams: no warning, counted once per entry",
         {File("a.txt", "a"), Service("ACL", "descriptor"), Service("STM", "stream", Bytes{':', 0, 's', 0}),
          File("b.txt", "b"), Service("STM", "stream", Bytes{':', 0, 's', 0}), File("c.txt", "c")},
         0, {}, nullptr,
         [](const std::string& out, const RunResult& r) {
             // a.txt is followed by two service blocks and b.txt by one, yet the count is 2, one
             // per file entry rather than one per block.
             EXPECT_EQ(r.ntfsDataNotApplied, 2u);
             EXPECT_EQ(ReadWholeText(out + "/b.txt"), "b");
             size_t entries = 0;
             for (auto& e : fs::directory_iterator(out)) entries += e.path().filename() != "" ? 1 : 0;
             // Only the three file entries reach the disk; the service blocks create nothing
             // there.
             EXPECT_EQ(entries, 3u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh scratch folder, so links and files from one case never meet
        // another's.
        ScratchDir dir;
        const std::string archive = dir.Join("unix.vok");
        ASSERT_TRUE(WriteWholeFile(archive, RawArchive(c.blocks)));
        const std::string out = dir.Join("out");
        // Runs before extraction so a case can plant links in the destination. out may not exist
        // yet, so the hook creates it itself.
        if (c.before) c.before(out, dir.Path());
        ExtractUi ui;
        RunResult r = Extract({archive}, out, ui);
        // Separators are made forward slashes so the expected lines, built with '/', compare equal
        // whatever separator the extractor printed.
        for (std::string& e : r.errors) e = Slash(e);
        EXPECT_EQ(r.exitCode, c.exitCode) << Lines(r.errors);
        for (const std::string& name : c.refused) {
            // The exact line expected for each refused name: the destination, a slash, the name,
            // then the fixed text.
            const std::string line = Slash(out) + "/" + name + ": " + outside;
            // There must be exactly one such line per name, and the refused link must not exist in
            // any form.
            EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), line), 1) << line << "\n" << Lines(r.errors);
            EXPECT_TRUE(Absent(out + "/" + name)) << name;
        }
        // No refusal lines beyond those listed, so a link refused by mistake is caught as well as
        // one made by mistake.
        EXPECT_EQ(std::count_if(r.errors.begin(), r.errors.end(),
                                [&](const std::string& e) { return e.find(outside) != std::string::npos; }),
                  (long)c.refused.size())
            << Lines(r.errors);
        // check is called without a null test, so unlike before every case must supply one.
        c.check(out, r);
    }
}

#else

// The Windows module keeps its attribute rules for Unix entries: a link is a
// plain file holding its target, and no message is given.
TEST(UnixEntries, LinksArePlainFilesOnWindows) {
    ScratchDir dir;
    const std::string archive = dir.Join("unix.vok");
    ASSERT_TRUE(WriteWholeFile(archive, RawArchive({File("run.sh", "x", 0100755), Link("l", "../outside")})));
    ExtractUi ui;
    // Same extraction as on the other systems, but here the link entry comes out as a regular
    // file.
    RunResult r = Extract({archive}, dir.Join("out"), ui);
    EXPECT_EQ(r.exitCode, 0) << Lines(r.errors);
    // The file holds the link's target text as it was stored, even though that target points
    // outside the destination.
    EXPECT_EQ(ReadWholeText(dir.Join("out/l")), "../outside");
    EXPECT_EQ(ReadWholeText(dir.Join("out/run.sh")), "x");
}

#endif
