/*
 * Test support: finds fixtures through an environment variable, provides scratch folders that
 * remove themselves, and reads and writes whole files. FixturesDir accepts the folder only if it
 * holds MANIFEST.json. Otherwise FixturePath returns an empty string, and reading that path yields
 * no bytes.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

std::string FixturesDir() {
    const char* env = std::getenv("VOK_FIXTURES");
    std::string dir = env ? env : "";
    if (dir.empty()) return "";
    std::error_code ec;
    // Without MANIFEST.json the folder counts as unset, and the error code keeps filesystem
    // failures from throwing.
    if (!fs::exists(fs::path(dir) / "MANIFEST.json", ec)) return "";
    return dir;
}

std::string FixturePath(const std::string& name) {
    std::string dir = FixturesDir();
    if (dir.empty()) return "";
    return (fs::path(dir) / name).string();
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    fs::path base = fs::temp_directory_path();
    // create_directory fails when the random name already exists, so each ScratchDir gets a folder
    // of its own; after 100 clashes the process aborts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = base / ("voktest-" + std::to_string(gen() % 1000000000ULL));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
    std::abort();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Read-only files would stop the removal on Windows; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string ScratchDir::Join(const std::string& relative) const {
    return (fs::path(path_) / relative).string();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a file that cannot
    // be opened yields an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadWholeText(const std::string& path) {
    // Unlike ReadWholeFile, u8path reads the name as UTF-8.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // Any error counts as absent.
    return fs::exists(path, ec);
}
