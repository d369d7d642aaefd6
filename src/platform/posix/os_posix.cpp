// File primitives and by-name operations on POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/posix/native_name.h"

// out is emptied first, so it is "" after any failure. The wide name wins; the ANSI name is used
// only when the wide one is null or empty.
bool MakeNativeName(const char* name, const WideChar* wide, char* out) {
    out[0] = 0;
    WideChar converted[kPathCapacity];
    if (wide == nullptr || wide[0] == 0) {
        if (name == nullptr) return false;
        if (!AnsiToWide(name, converted, kPathCapacity)) return false;
        wide = converted;
    }
    if (!WideToUtf8(wide, out, kNativeNameSize)) return false;
    // Backslashes are path separators in these names: "a\b.txt" becomes "a/b.txt".
    for (char* p = out; *p != 0; p++)
        if (*p == '\\') *p = '/';
    return true;
}

namespace os {

OsHandle OpenFile(const char* name, const WideChar* wide, bool write, bool shareWrite, bool create,
                  bool noFollow) {
    (void)shareWrite;  // POSIX has no share modes
    char native[kNativeNameSize];
    if (!MakeNativeName(name, wide, native)) {
        errno = ENOENT;
        return kInvalidOsHandle;
    }
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    // With create set, an existing file is emptied. New files get 0666 reduced by the umask.
    if (create) flags |= O_CREAT | O_TRUNC;
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    if (noFollow) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = open(native, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidOsHandle;
    struct stat st;
    // A folder is not a file: opening one fails as it does on Windows.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return kInvalidOsHandle;
    }
    // Sequential read-ahead is requested only for files opened without create; its result is
    // ignored.
    if (!create) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return static_cast<OsHandle>(fd);
}

bool CloseFile(OsHandle h) { return close(static_cast<int>(h)) == 0; }

bool ReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    for (;;) {
        // A single read may return fewer than count bytes, and 0 at end of file; only EINTR is
        // retried, so callers loop for the rest.
        ssize_t n = read(static_cast<int>(h), buffer, count);
        if (n >= 0) {
            *done = static_cast<uint32_t>(n);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool WriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    // Short writes are continued until all count bytes are written. *done reports the bytes
    // written even on failure, and a zero-byte write is reported as ENOSPC.
    while (total < count) {
        ssize_t n = write(static_cast<int>(h), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            *done = total;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            *done = total;
            return false;
        }
        total += static_cast<uint32_t>(n);
    }
    *done = total;
    return true;
}

bool SeekFile(OsHandle h, int64_t offset, int method, int64_t* newPosition) {
    // Any method other than kSeekCurrent or kSeekEnd is treated as a seek from the start.
    int whence = method == kSeekCurrent ? SEEK_CUR : method == kSeekEnd ? SEEK_END : SEEK_SET;
    off_t r = lseek(static_cast<int>(h), static_cast<off_t>(offset), whence);
    if (r < 0) return false;
    if (newPosition) *newPosition = static_cast<int64_t>(r);
    return true;
}

bool TruncateAtPosition(OsHandle h) {
    // The file is cut or extended to the current offset, and the offset does not move.
    off_t pos = lseek(static_cast<int>(h), 0, SEEK_CUR);
    if (pos < 0) return false;
    return ftruncate(static_cast<int>(h), pos) == 0;
}

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

timespec ToTimespec(const FileTime* ft) {
    timespec ts;
    if (ft == nullptr) {
        ts.tv_sec = 0;
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    int64_t v = static_cast<int64_t>(FileTimeToU64(*ft)) - kEpochDelta;
    // The division floors, as in TimeFromFileTime, so tv_nsec stays within 0..999999900.
    int64_t sec = v / 10000000;
    int64_t rem = v % 10000000;
    if (rem < 0) {
        rem += 10000000;
        sec--;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace

bool SetFileTimes(OsHandle h, const FileTime* created, const FileTime* accessed, const FileTime* modified) {
    (void)created;  // POSIX file systems keep no settable creation time
    // With neither time given there is no call, and the result is success.
    if (accessed == nullptr && modified == nullptr) return true;
    timespec times[2] = {ToTimespec(accessed), ToTimespec(modified)};
    return futimens(static_cast<int>(h), times) == 0;
}

bool IsStreamDevice(OsHandle h) {
    struct stat st;
    // Character devices, FIFOs and sockets count as streams; false also when fstat fails.
    if (fstat(static_cast<int>(h), &st) != 0) return false;
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// A file grows at no extra cost here, and a length set ahead would be a
// full-size file of zeros should the process be killed before writing it.
bool PresizeHelps() { return false; }

bool ReserveSpaceAhead(OsHandle h, int64_t length) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (h == kInvalidOsHandle || length <= 0) return false;
    const off_t at = lseek(static_cast<int>(h), 0, SEEK_CUR);
    if (at < 0) return false;
    // FALLOC_FL_KEEP_SIZE reserves length bytes from the current offset without changing the
    // reported file size.
    return fallocate(static_cast<int>(h), FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(length)) == 0;
#else
    (void)h;
    (void)length;
    return false;
#endif
}

bool GetHandleIdentity(OsHandle h, FileIdentity* id) {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return false;
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace os
