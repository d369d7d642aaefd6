// The vok tool's system services that are the same on every system, built
// on the per-system ones (host.posix.cpp, host.win32.cpp).
#include "cli/host.h"

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& data) {
    data.clear();
    std::FILE* in = OpenFile(path, "rb");
    if (in == nullptr) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) data.insert(data.end(), buffer, buffer + n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}
