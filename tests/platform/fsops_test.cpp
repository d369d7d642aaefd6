// File-system operations by name, finding files, and the time conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform_util.h"

namespace {

// Fills the date and time fields. The rest, such as weekday and dayOfYear, stay zero from the
// value-initialisation.
TimeValue Tv(int y, int mo, int d, int h, int mi, int s, int rem = 0) {
    TimeValue tv{};
    tv.year = y;
    tv.month = mo;
    tv.day = d;
    tv.hour = h;
    tv.minute = mi;
    tv.second = s;
    tv.remainder = rem;
    return tv;
}

// Compares only the fields Tv sets; weekday and dayOfYear are checked separately where they
// matter.
void ExpectSameTime(const TimeValue& a, const TimeValue& b, const char* what) {
    EXPECT_EQ(a.year, b.year) << what;
    EXPECT_EQ(a.month, b.month) << what;
    EXPECT_EQ(a.day, b.day) << what;
    EXPECT_EQ(a.hour, b.hour) << what;
    EXPECT_EQ(a.minute, b.minute) << what;
    EXPECT_EQ(a.second, b.second) << what;
    EXPECT_EQ(a.remainder, b.remainder) << what;
}

// Gregorian rule: divisible by 4, except centuries, which are leap only when divisible by 400. So
// 1900 and 2100 are not leap years, and 1600 and 2000 are.
TEST(Times, LeapYears) {
    const struct {
        int year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {1600, true}};
    for (const auto& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(Times, FromDosTime) {
    struct Case {
        uint32_t dos;
        TimeValue expected;
    };
    // Years since 1980 sit from bit 25 up, then month, day, hour and minute, with halved seconds
    // in the low five bits. So 44 and 29 give 2024 and 58 seconds, and an all-zero value is 1980
    // with month and day 0.
    const Case cases[] = {
        {0, Tv(1980, 0, 0, 0, 0, 0)},
        {(44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u, Tv(2024, 2, 29, 13, 45, 58)},
        {(127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, Tv(2107, 12, 31, 23, 59, 58)},
        {(0u << 25) | (1u << 21) | (1u << 16), Tv(1980, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        TimeValue tv = TimeFromDosTime(c.dos);
        ExpectSameTime(tv, c.expected, "dos");
        EXPECT_EQ(tv.remainder, 0);
        // Each decoded time packs back to exactly the same value.
        EXPECT_EQ(TimeToDosTime(tv), c.dos) << std::hex << c.dos;
    }
    // Odd seconds round down; years outside the DOS range are clamped.
    EXPECT_EQ(TimeToDosTime(Tv(2000, 1, 1, 0, 0, 59)) & 0x1F, 29u);
    // A year before 1980 packs the same as the earliest time, 1980-01-01 00:00:00.
    EXPECT_EQ(TimeToDosTime(Tv(1970, 6, 6, 6, 6, 6)), TimeToDosTime(Tv(1980, 1, 1, 0, 0, 0)));
    // A year past the range keeps the top year field at 127, which is 1980 + 127 = 2107.
    EXPECT_EQ(TimeToDosTime(Tv(2200, 6, 6, 6, 6, 6)) >> 25, 127u);
}

TEST(Times, FileTimeRoundTripsWithWeekdayAndDayOfYear) {
    struct Case {
        TimeValue local;
        int weekday;
        int dayOfYear;
    };
    // Noon, far from any daylight-saving change.
    const Case cases[] = {
        {Tv(2024, 3, 1, 12, 0, 0), 5, 60},        {Tv(2023, 3, 1, 12, 0, 0), 3, 59},
        {Tv(2024, 12, 31, 12, 0, 0, 1), 2, 365},  {Tv(2000, 1, 1, 12, 0, 0, 9999999), 6, 0},
        {Tv(2024, 7, 15, 12, 34, 56, 1234567), 1, 196},
        {Tv(1999, 11, 30, 23, 59, 59, 5000000), 2, 333},
    };
    for (const Case& c : cases) {
        FileTime ft = TimeToFileTime(c.local);
        TimeValue back = TimeFromFileTime(ft);
        // The conversion to a file time and back must reproduce every field, including a remainder
        // of up to 9999999.
        ExpectSameTime(back, c.local, "round trip");
        EXPECT_EQ(back.weekday, c.weekday);
        EXPECT_EQ(back.dayOfYear, c.dayOfYear);
        // The remainder is a plain 100 ns offset on the file time.
        TimeValue whole = c.local;
        whole.remainder = 0;
        // Adding a remainder moves the file time by exactly that many units, so 1234567 adds
        // 1234567.
        EXPECT_EQ(FileTimeToU64(ft) - FileTimeToU64(TimeToFileTime(whole)), uint64_t(c.local.remainder));
    }
    // One day later in winter is 864,000,000,000 units later.
    uint64_t a = FileTimeToU64(TimeToFileTime(Tv(2024, 1, 10, 12, 0, 0)));
    uint64_t b = FileTimeToU64(TimeToFileTime(Tv(2024, 1, 11, 12, 0, 0)));
    // 864,000,000,000 is 86,400 seconds times 10,000,000 units of 100 ns per second. January keeps
    // both days outside any daylight-saving change.
    EXPECT_EQ(b - a, 864000000000ull);
    // Local midnight of 1970-01-01 lies within 14 hours of the UTC epoch, on a
    // quarter hour: the file times count from 1601 in UTC.
    int64_t offset = int64_t(FileTimeToU64(TimeToFileTime(Tv(1970, 1, 1, 0, 0, 0)))) - 116444736000000000LL;
    // Fourteen hours bounds every zone offset in either direction, and the next check requires a
    // whole number of quarter hours.
    EXPECT_LE(offset < 0 ? -offset : offset, 14LL * 3600 * 10000000);
    EXPECT_EQ(offset % (15LL * 60 * 10000000), 0);
}

// Attributes by name: reading kinds, reporting a missing name, setting and clearing read-only, and
// how read-only blocks deletion.
TEST(Attributes, SetClearAndRefuseToDeleteReadOnly) {
    ScratchDir dir;
    std::string file = EngineName(dir, "f.txt");
    std::string folder = EngineName(dir, "sub");
    ASSERT_TRUE(WriteWholeFile(HostName(file), {1}));
    ASSERT_EQ(MakeDirectory(folder.c_str(), nullptr, 0), kMakeDirCreated);

    EXPECT_TRUE(FileExists(file.c_str(), nullptr));
    EXPECT_FALSE(IsDirectoryAttr(GetAttributesByName(file.c_str(), nullptr)));
    EXPECT_TRUE(IsDirectoryAttr(GetAttributesByName(folder.c_str(), nullptr)));
    std::string missing = EngineName(dir, "missing");
    // A missing name gives kInvalidAttributes, and that value does not count as a folder.
    EXPECT_EQ(GetAttributesByName(missing.c_str(), nullptr), kInvalidAttributes);
    EXPECT_FALSE(IsDirectoryAttr(kInvalidAttributes));
    EXPECT_FALSE(FileExists(missing.c_str(), nullptr));
    EXPECT_FALSE(SetAttributesByName(missing.c_str(), nullptr, kAttrReadOnly));

#ifndef _WIN32
    // Writable for everybody first, so that every write bit has to go.
    ASSERT_EQ(chmod(HostName(file).c_str(), 0666), 0);
#endif
    ASSERT_TRUE(SetAttributesByName(file.c_str(), nullptr, kAttrReadOnly));
    EXPECT_NE(GetAttributesByName(file.c_str(), nullptr) & kAttrReadOnly, 0u);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(HostName(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);  // every write bit is cleared
#endif
    // A read-only file refuses deletion and is still present afterwards.
    EXPECT_FALSE(DeleteByName(file.c_str(), nullptr));
    EXPECT_TRUE(Exists(file));
    ASSERT_TRUE(ClearAttributesByName(file.c_str(), nullptr));
    EXPECT_EQ(GetAttributesByName(file.c_str(), nullptr) & kAttrReadOnly, 0u);
#ifndef _WIN32
    ASSERT_EQ(stat(HostName(file).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
#endif
    EXPECT_TRUE(DeleteByName(file.c_str(), nullptr));
    EXPECT_FALSE(Exists(file));
    // Deleting again fails because the file is gone, and a folder is refused by the same call.
    EXPECT_FALSE(DeleteByName(file.c_str(), nullptr));
    EXPECT_FALSE(DeleteByName(folder.c_str(), nullptr));  // folders are not files
}

// MakeDirectory reports kMakeDirCreated for a new folder, kMakeDirFailed when the name is already
// taken by a folder or a file, and kMakeDirNoParent when a folder above is missing.
TEST(Folders, MakeDirectoryResults) {
    ScratchDir dir;
    std::string a = EngineName(dir, "a");
    EXPECT_EQ(MakeDirectory(a.c_str(), nullptr, 0), kMakeDirCreated);
    EXPECT_EQ(MakeDirectory(a.c_str(), nullptr, 0), kMakeDirFailed);  // exists
    std::string deep = EngineName(dir, "x\\y");
    // x does not exist, so x\y cannot be made, and the result says so instead of a plain failure.
    EXPECT_EQ(MakeDirectory(deep.c_str(), nullptr, 0), kMakeDirNoParent);
    std::string file = EngineName(dir, "file");
    ASSERT_TRUE(WriteWholeFile(HostName(file), {1}));
    EXPECT_EQ(MakeDirectory(file.c_str(), nullptr, 0), kMakeDirFailed);
    // The given attributes are applied to the new folder: it ends up as a
    // folder given the same attributes afterwards (some file systems do not
    // keep a folder's read-only bit).
    std::string ro = EngineName(dir, "ro");
    std::string other = EngineName(dir, "other");
    EXPECT_EQ(MakeDirectory(ro.c_str(), nullptr, kAttrReadOnly), kMakeDirCreated);
    EXPECT_EQ(MakeDirectory(other.c_str(), nullptr, 0), kMakeDirCreated);
    ASSERT_TRUE(SetAttributesByName(other.c_str(), nullptr, kAttrReadOnly));
    // Comparing with a folder created plain and then set read-only shows the attributes were
    // applied, whether or not the file system keeps a folder's read-only bit.
    EXPECT_EQ(GetAttributesByName(ro.c_str(), nullptr), GetAttributesByName(other.c_str(), nullptr));
#ifndef _WIN32
    EXPECT_NE(GetAttributesByName(ro.c_str(), nullptr) & kAttrReadOnly, 0u);
#endif
    SetAttributesByName(ro.c_str(), nullptr, 0);
    SetAttributesByName(other.c_str(), nullptr, 0);
}

// MakePath creates each missing folder along a path split at backslashes. With skipLast the final
// part is treated as a file name and not created.
TEST(Folders, MakePathTable) {
    struct Case {
        const char* path;  // below the scratch folder
        bool skipLast;
        std::vector<const char*> made;
        std::vector<const char*> notMade;
    };
    // "a/b/f" creates neither a nor a/b, because forward slashes are not separators. "g1\\\\g2"
    // shows a doubled backslash still yields just g1 and g1\g2.
    const Case cases[] = {
        {"d1\\d2\\file.txt", true, {"d1", "d1\\d2"}, {"d1\\d2\\file.txt"}},
        {"e1\\e2\\", false, {"e1", "e1\\e2"}, {}},
        {"f1\\f2\\f3", false, {"f1", "f1\\f2", "f1\\f2\\f3"}, {}},
        {"a/b/f", true, {}, {"a", "a/b"}},  // slashes do not delimit here
        {"g1\\\\g2\\x", true, {"g1", "g1\\g2"}, {"g1\\g2\\x"}},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh scratch folder, and the wide walk another, so folders left by one
        // walk cannot satisfy the checks of the next.
        ScratchDir dir;
        std::string path = EngineName(dir, c.path);
        MakePath(path.c_str(), nullptr, c.skipLast);
        for (const char* m : c.made)
            EXPECT_TRUE(IsDirectoryAttr(GetAttributesByName(EngineName(dir, m).c_str(), nullptr)))
                << c.path << ": " << m;
        for (const char* m : c.notMade) EXPECT_FALSE(Exists(EngineName(dir, m))) << c.path << ": " << m;
        // The same with the wide walk.
        ScratchDir wdir;
        std::u16string wpath = Widen(EngineName(wdir, c.path));
        MakePath(nullptr, WPtr(wpath), c.skipLast);
        for (const char* m : c.made)
            EXPECT_TRUE(IsDirectoryAttr(GetAttributesByName(EngineName(wdir, m).c_str(), nullptr)))
                << "wide " << c.path << ": " << m;
        for (const char* m : c.notMade) EXPECT_FALSE(Exists(EngineName(wdir, m))) << "wide " << c.path;
    }
}

// A path with Cyrillic and CJK folder names is passed in both its ANSI and wide forms. The folders
// are made and the file is then created through the same pair of names.
TEST(Folders, MakePathWithWideNames) {
    ScratchDir dir;
    std::u16string wide = Widen(dir.Path()) + u"\\\u0416\u0438\\\u4E2D\\f.txt";
    char narrow[kPathCapacity];
    ASSERT_TRUE(WideToAnsi(WPtr(wide), narrow, sizeof(narrow)));
    MakePath(narrow, WPtr(wide), true);
    std::u16string folder = Widen(dir.Path()) + u"\\\u0416\u0438\\\u4E2D";
    EXPECT_TRUE(IsDirectoryAttr(GetAttributesByName(nullptr, WPtr(folder))));
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(narrow, WPtr(wide)));
    f.Close();
    EXPECT_TRUE(FileExists(nullptr, WPtr(wide)));
}

// Modified and accessed times with sub-second remainders are set through the object, and
// FindSingle reads them back unchanged, down to the 100 ns remainder.
TEST(Times, SetTimesOnFilesKeepsEveryUnit) {
    ScratchDir dir;
    std::string name = EngineName(dir, "t.bin");
    TimeValue modified = Tv(2021, 5, 17, 8, 30, 15, 1234567);
    TimeValue accessed = Tv(2022, 8, 9, 10, 11, 12, 7654321);
    {
        FileHandle f;
        ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
        f.Write("x", 1);
        EXPECT_TRUE(f.SetTimes(&modified, nullptr, &accessed));
        ASSERT_TRUE(f.Close());
    }
    FindData data;
    ASSERT_TRUE(FindSingle(name.c_str(), nullptr, data));
    ExpectSameTime(data.modified, modified, "modified");
    ExpectSameTime(data.accessed, accessed, "accessed");
    // The raw modified time equals the file time converted from the same TimeValue, so no rounding
    // occurred.
    EXPECT_EQ(FileTimeToU64(data.rawModified), FileTimeToU64(TimeToFileTime(modified)));
    // Absent times (null or year 0) are left as they are.
    TimeValue unset = Tv(0, 1, 1, 0, 0, 0);
    {
        FileHandle f;
        // Opened with the third argument true. Passing year-0 times or nulls must leave every
        // stored time as it was.
        ASSERT_TRUE(f.OpenExisting(name.c_str(), nullptr, true));
        EXPECT_TRUE(f.SetTimes(&unset, &unset, nullptr));
        EXPECT_TRUE(f.SetTimes(nullptr, nullptr, nullptr));
        f.Close();
    }
    ASSERT_TRUE(FindSingle(name.c_str(), nullptr, data));
    ExpectSameTime(data.modified, modified, "still modified");
}

// Setting times by name on a read-only folder changes its modified time, and the folder ends with
// the same attributes it had before the call.
TEST(Times, SetTimesByNameOnAReadOnlyFolder) {
    ScratchDir dir;
    std::string folder = EngineName(dir, "ro");
    ASSERT_EQ(MakeDirectory(folder.c_str(), nullptr, kAttrReadOnly), kMakeDirCreated);
    uint32_t before = GetAttributesByName(folder.c_str(), nullptr);
    TimeValue modified = Tv(2019, 4, 3, 2, 1, 0, 500);
    SetTimesByName(folder.c_str(), nullptr, &modified, nullptr, nullptr);
    EXPECT_EQ(GetAttributesByName(folder.c_str(), nullptr), before);  // read-only again, where kept
    FindData data;
    ASSERT_TRUE(FindSingle(folder.c_str(), nullptr, data));
    EXPECT_TRUE(data.isDirectory);
    ExpectSameTime(data.modified, modified, "folder");
    SetAttributesByName(folder.c_str(), nullptr, 0);
}

// Enumeration by mask skips the "." and ".." entries and returns each name prefixed with the
// mask's folder.
TEST(Find, EnumeratesWithoutDotEntries) {
    ScratchDir dir;
    for (const char* f : {"a.txt", "b.TXT", "c.dat"}) ASSERT_TRUE(WriteWholeFile(HostName(EngineName(dir, f)), {1, 2}));
    ASSERT_EQ(MakeDirectory(EngineName(dir, "sub").c_str(), nullptr, 0), kMakeDirCreated);
    ASSERT_EQ(MakeDirectory(EngineName(dir, "empty").c_str(), nullptr, 0), kMakeDirCreated);
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    };
    // "*.txt" also matches b.TXT, so the match ignores case. "empty\\*" finds nothing because the
    // dot entries are skipped.
    const Case cases[] = {
        {"*", {"a.txt", "b.TXT", "c.dat", "sub", "empty"}},
        {"*.txt", {"a.txt", "b.TXT"}},
        {"?.dat", {"c.dat"}},
        {"empty\\*", {}},
        {"nothing*", {}},
    };
    for (const Case& c : cases) {
        FindFile find;
        std::string pattern = EngineName(dir, c.pattern);
        find.SetMask(pattern.c_str());
        std::set<std::string> found;
        FindData data;
        // The counter caps the loop at 100 steps, so a Next that never returns false cannot hang
        // the test.
        int guard = 0;
        while (find.Next(data) && guard++ < 100) {
            std::string name = data.name;
            char prefix[kPathCapacity];
            // GetPathPart gives the pattern's folder part; removing it from the found name leaves
            // the bare entry name.
            GetPathPart(pattern.c_str(), prefix);
            ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;  // the pattern's folder + the found name
            std::string part = name.substr(StrLen(prefix));
            found.insert(part);
            EXPECT_EQ(data.isDirectory, part == "sub" || part == "empty") << part;
            if (!data.isDirectory) {
                // Every file was written with two bytes, while folders are not checked for size.
                EXPECT_EQ(data.size, 2u) << part;
            }
            EXPECT_EQ(data.wideName[0], 0);  // plain ASCII: no wide form
        }
        EXPECT_EQ(found, c.names) << c.pattern;
        EXPECT_FALSE(find.Next(data));  // stays at the end
    }
    FindFile none;
    FindData data;
    EXPECT_FALSE(none.Next(data));  // no mask
}

// FindSingle looks up one exact name and fills in its size, its kind and its full name.
TEST(Find, SingleLookups) {
    ScratchDir dir;
    std::string name = EngineName(dir, "one.bin");
    ASSERT_TRUE(WriteWholeFile(HostName(name), std::vector<uint8_t>(1234, 7)));
    FindData data;
    ASSERT_TRUE(FindSingle(name.c_str(), nullptr, data));
    EXPECT_EQ(data.size, 1234u);
    EXPECT_FALSE(data.isDirectory);
    EXPECT_STREQ(data.name, name.c_str());
    EXPECT_FALSE(FindSingle(EngineName(dir, "missing.bin").c_str(), nullptr, data));
    // A name with a wildcard is never looked up, even when it would match.
    EXPECT_FALSE(FindSingle(EngineName(dir, "one.*").c_str(), nullptr, data));
    // A ? in a wide name is refused the same way as a * in a narrow one.
    EXPECT_FALSE(FindSingle(nullptr, WPtr(Widen(EngineName(dir, "on?.bin"))), data));
}

// An entry with a non-ASCII name carries its wide form, and its narrow name is the ANSI conversion
// of that form.
TEST(Find, NonAsciiNamesKeepTheirWideForm) {
    ScratchDir dir;
    std::u16string wide = Widen(dir.Path()) + u"\\\u0416\u00E9.txt";
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(nullptr, WPtr(wide)));
    f.Close();
    FindFile find;
    find.SetMask(EngineName(dir, "*").c_str());
    FindData data;
    // The created file is the only entry in the scratch folder, so the first Next finds it and the
    // second returns false.
    ASSERT_TRUE(find.Next(data));
    EXPECT_EQ(FromW(data.wideName), wide);
    char ansi[kPathCapacity];
    WideToAnsi(WPtr(wide), ansi, sizeof(ansi));
    EXPECT_STREQ(data.name, ansi);
    EXPECT_FALSE(find.Next(data));
}

// Every hostile archived name is made local and then created the way the
// extraction does it (folders first, then the file): nothing may appear
// outside the destination, and nothing may open a device.
TEST(MakeLocalNameOnDisk, NothingIsWrittenOutsideTheDestination) {
    ScratchDir scratch;
    // This name is searched for in every folder above the scratch folder once all names are
    // processed.
    const std::string probe = "vok_escape_probe";
    std::string dest = EngineName(scratch, "dest");
    ASSERT_EQ(MakeDirectory(dest.c_str(), nullptr, 0), kMakeDirCreated);
    ASSERT_EQ(MakeDirectory(EngineName(scratch, "dest\\inner").c_str(), nullptr, 0), kMakeDirCreated);
    // Each prefix tries to climb out or jump elsewhere: parent references with either slash, drive
    // and root forms, device and UNC namespaces, dotted and space-padded variants, an encoded
    // separator, and absolute paths to the scratch folder.
    const std::vector<std::string> prefixes = {
        "..\\", "..\\..\\", "../../", "inner\\..\\..\\", "a\\b\\..\\..\\..\\", "C:\\", "C:", "\\", "/",
        "\\\\?\\" + HostName(scratch.Path()) + "\\", "//?/", "\\\\.\\", "\\\\?\\UNC\\localhost\\c$\\",
        "\\\\localhost\\c$\\", "...\\", "....\\..\\", "... \\", ".. \\", "..\\.. \\", ". .\\..\\", "..%5c",
        "inner\\...\\", "inner\\....\\", "inner\\.. \\", "inner\\..\\\\..\\", scratch.Path() + "\\",
        HostName(scratch.Path()) + "/",
    };
    // Reserved device names, bare, with extensions and inside a subfolder.
    const std::vector<std::string> devices = {"CON", "con.txt", "NUL", "nul.bin", "AUX", "PRN", "COM1",
                                              "LPT1", "com9.log", "CONIN$", "CONOUT$", "inner\\NUL"};
    std::vector<std::string> names;
    for (const std::string& p : prefixes) names.push_back(p + probe);
    for (const std::string& d : devices) names.push_back(d);
    for (const std::string& name : names) {
        // Form 0 passes only the narrow name and form 1 also the wide one, so both conversions are
        // exercised.
        for (int form = 0; form < 2; form++) {
            char local[kPathCapacity];
            WideChar wideLocal[kPathCapacity];
            std::u16string wide = Widen(name);
            MakeLocalName(name.c_str(), form == 1 ? WPtr(wide) : nullptr, local, wideLocal);
            // An empty local name means MakeLocalName rejected the name, so there is nothing to
            // create.
            if (local[0] == 0) continue;
            std::string full = dest + "\\" + local;
            // A wide full name is built only when MakeLocalName produced a wide form; otherwise
            // null is passed.
            std::u16string wfull = wideLocal[0] ? Widen(dest) + u"\\" + FromW(wideLocal) : u"";
            const WideChar* w = wfull.empty() ? nullptr : WPtr(wfull);
            // Folders first, with the last part skipped, as extraction does before creating the
            // file.
            MakePath(full.c_str(), w, true);
            FileHandle f;
            // The create may fail; only a successful one must give a file and not a stream device.
            if (f.CreateForWrite(full.c_str(), w)) {
                EXPECT_FALSE(f.IsStreamDevice()) << name << " -> " << local;
                f.Write("escape", 6);
                f.Close();
            }
        }
    }
    // Everything made is below dest.
    namespace fs = std::filesystem;
    fs::path root = fs::path(HostName(dest));
    std::error_code ec;
    // The error_code overloads end the walk on an error instead of throwing.
    for (auto it = fs::recursive_directory_iterator(HostName(scratch.Path()), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path p = it->path();
        if (p == root) continue;
        // An entry below dest has a relative path that is neither empty nor starting with "..".
        // Anything else under the scratch folder fails.
        fs::path rel = p.lexically_relative(root);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << "outside the destination: " << p.string();
    }
    // And nothing reached the folders above it.
    for (fs::path up = fs::path(HostName(scratch.Path())); ; up = up.parent_path()) {
        EXPECT_FALSE(fs::exists(up / probe, ec)) << (up / probe).string();
        // Stops at the root, whose parent is itself, or where no parent remains.
        if (up == up.parent_path() || up.parent_path().empty()) break;
    }
}

}  // namespace
