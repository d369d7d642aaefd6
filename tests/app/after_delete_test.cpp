// The Delete command against a made-up folder: what is deleted, the guard
// for root folders, and the rename of files in use.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/delete.h"
#include "common/memory.h"

namespace {

// Fake record for one name. A locked file makes RemoveFile fail, which is how the tests drive the
// rename-and-restart path.
struct Entry {
    bool folder;
    bool locked;  // DeleteFile fails (in use)
};

// Recursive wildcard match. '*' either matches nothing (skip the star) or eats one name character
// and tries again. '?' takes exactly one character, and anything else must match literally with
// case. For example, with "*.txt" against "a.txt", the empty match fails on 'a', so the star eats
// 'a' and ".txt" then matches.
bool Matches(const char* mask, const char* name) {
    // An exhausted mask matches only an exhausted name.
    if (*mask == 0)
        return *name == 0;
    if (*mask == '*')
        return Matches(mask + 1, name) || (*name && Matches(mask, name + 1));
    if (*name && (*mask == '?' || *mask == *name))
        return Matches(mask + 1, name + 1);
    return false;
}

// One folder level; names are full paths. Every operation is logged.
class FakeFolder : public DeleteSystem {
public:
    // The folder that relative masks are resolved against. Tests replace it with root folders or
    // with a path ending in a separator.
    std::string current = "C:\\dest";
    // Returned by NtVersion. The cases use 5, 4 and 0 to choose whether a delete-at-restart call
    // appears in the log.
    uint32_t nt = 5;
    // Keyed by full path. Because std::map iterates in sorted order, the match order and so the
    // expected logs are deterministic.
    std::map<std::string, Entry> entries;
    // Every call appends a line, and tests compare the whole sequence, so call order is part of
    // what is checked.
    std::vector<std::string> log;

    bool CurrentDirectory(char* out) override {
        StrCopyBounded(out, current.c_str(), kPathCapacity);
        return true;
    }
    // The mask is split at its last backslash: the part up to and including it is the folder, and
    // the rest is the pattern. Only direct children match, meaning no further backslash after the
    // folder prefix. Without any backslash, cut is npos and cut + 1 wraps to 0, so the folder is
    // empty and the whole mask is the pattern.
    bool FindFirstMatch(const char* mask, char* path, bool* isFolder) override {
        log.push_back(std::string("find ") + mask);
        std::string m = mask;
        size_t cut = m.find_last_of('\\');
        folder_ = m.substr(0, cut + 1);
        matches_.clear();
        for (const auto& e : entries) {
            const std::string& p = e.first;
            // With folder "C:\dest\", the name "C:\dest\sub\in.txt" still has a backslash after
            // the prefix, so "*.txt" does not reach it.
            if (p.compare(0, folder_.size(), folder_) == 0 && p.find('\\', folder_.size()) == std::string::npos &&
                Matches(m.c_str() + cut + 1, p.c_str() + folder_.size()))
                matches_.push_back(p);
        }
        // Resets the cursor so the first match is returned here. An empty match list makes this
        // return false, like a search that finds nothing.
        next_ = 0;
        return FindNextMatch(path, isFolder);
    }
    bool FindNextMatch(char* path, bool* isFolder) override {
        if (next_ >= matches_.size())
            return false;
        const std::string& p = matches_[next_++];
        StrCopyBounded(path, p.c_str(), kPathCapacity);
        *isFolder = entries.count(p) && entries[p].folder;
        return true;
    }
    // "close" is expected last after every search that ran. In the root-folder test no search
    // starts, so the log stays empty.
    void EndFind() override { log.push_back("close"); }
    void ClearAttributes(const char* path) override { log.push_back(std::string("attr ") + path); }
    uint32_t NtVersion() override { return nt; }
    // Removes the path and every entry below it. The appended separator keeps a sibling such as
    // "sub2" from being taken along with "sub".
    void DeleteTree(const char* path) override {
        log.push_back(std::string("tree ") + path);
        std::string prefix = std::string(path) + "\\";
        for (auto it = entries.begin(); it != entries.end();)
            it = (it->first == path || it->first.compare(0, prefix.size(), prefix) == 0) ? entries.erase(it) : ++it;
    }
    bool Exists(const char* path) override { return entries.count(path) != 0; }
    // Fails for a missing name, a folder or a locked file. The folder case is what sends the NT 4
    // folder test on to renaming.
    bool RemoveFile(const char* path) override {
        log.push_back(std::string("delete ") + path);
        auto it = entries.find(path);
        if (it == entries.end() || it->second.folder || it->second.locked)
            return false;
        entries.erase(it);
        return true;
    }
    // Refuses an existing target. The in-use test pre-creates "old.dll.0.tmp", so the expected
    // move goes to ".1.tmp".
    bool RenameFile(const char* from, const char* to) override {
        log.push_back(std::string("move ") + from + " " + to);
        auto it = entries.find(from);
        if (it == entries.end() || entries.count(to))
            return false;
        entries[to] = it->second;
        entries.erase(it);
        return true;
    }
    // Only logged; the entry stays in place so tests can check that the renamed file still exists.
    void DeleteAtRestart(const char* path) override { log.push_back(std::string("restart ") + path); }

private:
    // Search state shared by FindFirstMatch and FindNextMatch; a new FindFirstMatch discards the
    // previous search.
    std::string folder_;
    std::vector<std::string> matches_;
    size_t next_ = 0;
};

using Log = std::vector<std::string>;

// "*.txt" deletes only the top-level file, clearing its attributes first. "s*" then matches the
// folder, which goes through DeleteTree together with "sub\in.txt", leaving keep.dat alone.
TEST(DeleteCommand, FilesAndFoldersInTheDestination) {
    FakeFolder f;
    f.entries = {{"C:\\dest\\a.txt", {false, false}},
                 {"C:\\dest\\sub", {true, false}},
                 {"C:\\dest\\sub\\in.txt", {false, false}},
                 {"C:\\dest\\keep.dat", {false, false}}};
    // The mask is relative; the expected log shows it joined to "C:\dest" with one separator.
    DeleteMatches("*.txt", f);
    EXPECT_EQ(f.log, (Log{"find C:\\dest\\*.txt", "attr C:\\dest\\a.txt", "delete C:\\dest\\a.txt", "close"}));
    f.log.clear();
    DeleteMatches("s*", f);
    EXPECT_EQ(f.log, (Log{"find C:\\dest\\s*", "attr C:\\dest\\sub", "tree C:\\dest\\sub", "close"}));
    EXPECT_EQ(f.entries.size(), 1u);
    EXPECT_TRUE(f.entries.count("C:\\dest\\keep.dat"));
}

TEST(DeleteCommand, FileInUseIsRenamedAndDeletedAtRestart) {
    struct Case {
        uint32_t nt;
        bool scheduled;
    } cases[] = {{5, true}, {4, true}, {0, false}};
    for (const auto& c : cases) {
        FakeFolder f;
        f.nt = c.nt;
        f.current = "C:\\dest\\";  // a trailing separator is not doubled
        // The locked file fails RemoveFile, and the existing ".0.tmp" name forces the next number.
        f.entries = {{"C:\\dest\\old.dll", {false, true}}, {"C:\\dest\\old.dll.0.tmp", {false, false}}};
        DeleteMatches("old.dll", f);
        Log expected{"find C:\\dest\\old.dll", "attr C:\\dest\\old.dll", "delete C:\\dest\\old.dll",
                     "move C:\\dest\\old.dll C:\\dest\\old.dll.1.tmp"};
        if (c.scheduled)
            expected.push_back("restart C:\\dest\\old.dll.1.tmp");
        expected.push_back("close");
        EXPECT_EQ(f.log, expected) << "NT " << c.nt;
        EXPECT_TRUE(f.entries.count("C:\\dest\\old.dll.1.tmp"));
    }
}

// The folder's RemoveFile fails and NT is 4, so the log shows a rename to ".0.tmp" plus a restart
// entry instead of a DeleteTree call.
TEST(DeleteCommand, FolderOnNt4IsRenamedNotRemoved) {
    FakeFolder f;
    f.nt = 4;
    f.entries = {{"C:\\dest\\old", {true, false}}};
    DeleteMatches("old", f);
    EXPECT_EQ(f.log, (Log{"find C:\\dest\\old", "attr C:\\dest\\old", "delete C:\\dest\\old",
                          "move C:\\dest\\old C:\\dest\\old.0.tmp", "restart C:\\dest\\old.0.tmp", "close"}));
}

// Every root paired with every wildcard value must leave the log empty, with no find call at all,
// and both entries untouched. "sub\*" shows that a wildcard after a subfolder is refused as well.
TEST(DeleteCommand, WildcardInRootFolderDeletesNothing) {
    const char* roots[] = {"C:\\", "D:", "\\\\server\\share", "\\\\server\\share\\", "\\"};
    const char* values[] = {"*.*", "*", "?.txt", "sub\\*"};
    for (const char* root : roots) {
        for (const char* value : values) {
            FakeFolder f;
            f.current = root;
            // A separator is added only when the root lacks one: "D:" becomes "D:\", while "\" and
            // "C:\" stay as they are.
            std::string base = std::string(root) + (root[std::strlen(root) - 1] == '\\' ? "" : "\\");
            f.entries = {{base + "a.txt", {false, false}}, {base + "Windows", {true, false}}};
            DeleteMatches(value, f);
            EXPECT_TRUE(f.log.empty()) << root << " " << value << ": " << (f.log.empty() ? "" : f.log[0]);
            EXPECT_EQ(f.entries.size(), 2u);
        }
    }
    // Without a wildcard a root folder is no different.
    FakeFolder f;
    f.current = "C:\\";
    f.entries = {{"C:\\old.log", {false, false}}};
    DeleteMatches("old.log", f);
    EXPECT_TRUE(f.entries.empty());
}

// Drive letters with or without a separator, a lone backslash, and a UNC share with or without a
// trailing separator are roots. Any further component, or a forward-slash path, is not.
TEST(DeleteCommand, RootFolders) {
    struct Case {
        const char* dir;
        bool root;
    } cases[] = {
        {"C:\\", true},           {"C:", true},
        {"\\", true},             {"C:\\a", false},
        {"C:\\dest", false},      {"\\\\srv\\share", true},
        {"\\\\srv\\share\\", true}, {"\\\\srv\\share\\x", false},
        {"/home/user", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRootFolder(c.dir), c.root) << c.dir;
}

// Bounded by kPathCapacity: 1015 + 6 = 1021 characters are accepted, while 1020 + 6 = 1026 must
// return false rather than write past out.
TEST(DeleteCommand, TemporaryNameNeverRunsPastTheBuffer) {
    FakeFolder f;
    char out[kPathCapacity];
    std::string longPath(1015, 'p');
    // The fake has no entries, so number 0 is already free.
    EXPECT_TRUE(FreeTemporaryName(longPath.c_str(), f, out));  // ".0.tmp" still fits
    EXPECT_EQ(std::string(out), longPath + ".0.tmp");
    std::string tooLong(1020, 'p');
    EXPECT_FALSE(FreeTemporaryName(tooLong.c_str(), f, out));
}

}  // namespace
