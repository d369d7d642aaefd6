// The vok tool's system services on POSIX systems.
#include "cli/host.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/run_state.h"
#include "crypto/secure_zero.h"

// The arguments are passed through unchanged; no conversion to UTF-8 is made on POSIX.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

namespace {

// Marks the run cancelled, then restores the default action for this signal only, so a second
// signal of the same kind ends the process at once.
void OnInterrupt(int signal) {
    SetRunState(RunState::Cancelled);
    std::signal(signal, SIG_DFL);
}

}  // namespace

void CatchInterrupt() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a prompt waiting for input ends
    // All three signals share the handler, and each is reset on its own, so a SIGINT after a first
    // SIGTERM still only cancels.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

size_t TakeEnvironmentSecret(const char* name, char* out, size_t capacity) {
    if (capacity > 0) out[0] = 0;
    char* value = std::getenv(name);
    if (value == nullptr || value[0] == 0) return 0;
    const size_t length = std::strlen(value);
    // When the value does not fit, out stays empty, yet the value is still wiped and removed and
    // its full length returned: capacity 8 and a 10-byte value give 10.
    if (length < capacity) std::memcpy(out, value, length + 1);
    // The variable's text is overwritten where it lies.
    SecureZero(value, length);
    unsetenv(name);
    return length;
}

std::string ProgramDirectory() {
    std::vector<char> buf(4096);
    // readlink does not terminate its result, so n alone sets the string's length.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // "/usr/bin/vok" gives "/usr/bin"; a program directly in "/" also gives "".
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool FileSize(std::FILE* file, uint64_t& size) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ReadableFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

DiskObject Examine(const std::string& path) {
    DiskObject o;
    struct stat st;
    // A failed lstat leaves kind Missing with identity 0, 0.
    if (lstat(path.c_str(), &st) != 0) return o;
    // A link is followed with stat: a missing target makes it DanglingLink, otherwise st now holds
    // the target, so the kind and identity are the target's.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        o.kind = DiskObject::DanglingLink;
        return o;
    }
    o.kind = S_ISDIR(st.st_mode) ? DiskObject::Folder : S_ISREG(st.st_mode) ? DiskObject::File : DiskObject::Other;
    o.volume = static_cast<uint64_t>(st.st_dev);
    o.index = static_cast<uint64_t>(st.st_ino);
    return o;
}

bool ReadFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    // Names come in readdir's order; Collector::Store sorts the entries later.
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    return true;
}

std::string LastErrorText() { return std::strerror(errno); }

// Only a leading '/' makes a path absolute here.
bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

void MakeExecutable(const std::string& path) { chmod(path.c_str(), 0755); }

CodePageConverter::CodePageConverter(uint32_t codePage) : codePage_(codePage) {
    // The code page is named for iconv as "CP" plus its number, 1252 giving "CP1252"; an unknown
    // name leaves state_ null, so Ok is false.
    const std::string name = "CP" + std::to_string(codePage_);
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    state_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

CodePageConverter::~CodePageConverter() {
    if (state_ != nullptr) iconv_close(static_cast<iconv_t>(state_));
}

bool CodePageConverter::Ok() const { return state_ != nullptr; }

bool CodePageConverter::Convert(const uint8_t* in, size_t n, std::string& out) {
    if (state_ == nullptr) return false;
    iconv_t cd = static_cast<iconv_t>(state_);
    char buffer[16];
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in));
    char* dst = buffer;
    size_t inLeft = n, outLeft = sizeof(buffer);
    // Resets the converter's shift state so each character is converted on its own.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Fails when iconv cannot convert the character or leaves input unconsumed.
    if (iconv(cd, &src, &inLeft, &dst, &outLeft) == size_t(-1) || inLeft != 0) return false;
    out.assign(buffer, dst);
    return true;
}
