// Helpers shared by the test programs: fixture lookup and scratch folders.
#pragma once
#include <string>
#include <vector>
#include <cstdint>

// Folder of the shared fixture archives, or "" when it is not there.
std::string FixturesDir();
// Full path of one fixture, or "" when the fixtures are not there.
std::string FixturePath(const std::string& name);

// Skips the current test visibly when the fixtures are absent.
#define VOK_REQUIRE_FIXTURES()                                                  \
    do {                                                                        \
        if (FixturesDir().empty())                                              \
            GTEST_SKIP() << "shared fixtures not found (set VOK_FIXTURES)";     \
    } while (0)

// A fresh empty folder below the system's temporary folder, removed with its
// contents when the object ends.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string Join(const std::string& relative) const;

private:
    std::string path_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
// The whole file as bytes in a string ("" when it cannot be read); the path
// is UTF-8.
std::string ReadWholeText(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data);
bool FileExists(const std::string& path);
