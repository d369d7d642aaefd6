// FileHandle on a pipe opened by name: it is a stream device, reads come as
// they are written, and a writer that has gone is the end of the data.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file.h"
#include "platform_util.h"

namespace {

// The writing end of a named pipe, made by the test.
class PipeWriter {
public:
    explicit PipeWriter(const ScratchDir& dir) {
#ifdef _WIN32
        name = "\\\\.\\pipe\\voktest-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount());
        handle = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                  0, nullptr);
        ok = handle != INVALID_HANDLE_VALUE;
#else
        name = dir.Path() + "/fifo";
        ok = mkfifo(name.c_str(), 0600) == 0;
        // Read and write access: the open does not wait for a reader.
        if (ok) fd = open(name.c_str(), O_RDWR);
        ok = ok && fd >= 0;
#endif
        (void)dir;
    }
    ~PipeWriter() { Close(); }
    bool Write(const std::string& s) {
#ifdef _WIN32
        DWORD n = 0;
        return WriteFile(handle, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) && n == s.size();
#else
        return write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
#endif
    }
    void Close() {
#ifdef _WIN32
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
#else
        if (fd >= 0) close(fd);
        fd = -1;
#endif
    }
    std::string name;
    bool ok = false;

private:
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif
};

TEST(StreamDevice, PipeReadsUntilTheWriterHasGone) {
    ScratchDir dir;
    PipeWriter writer(dir);
    ASSERT_TRUE(writer.ok);
    FileHandle f;
    ASSERT_TRUE(f.OpenExisting(writer.name.c_str(), nullptr));
    EXPECT_TRUE(f.IsStreamDevice());
    ASSERT_TRUE(writer.Write("first"));
    char buf[64] = {};
    // A large request is answered with what is there.
    EXPECT_EQ(f.Read(buf, 30000), 5);
    EXPECT_EQ(std::string(buf, 5), "first");
    ASSERT_TRUE(writer.Write("xy"));
    EXPECT_EQ(f.ReadByte(), 'x');
    EXPECT_EQ(f.ReadByte(), 'y');
    writer.Close();
    EXPECT_EQ(f.Read(buf, sizeof(buf)), 0);  // the end, not an error
    EXPECT_TRUE(f.Close());
}

TEST(StreamDevice, RegularFilesAreNot) {
    ScratchDir dir;
    std::string name = EngineName(dir, "plain.bin");
    FileHandle f;
    ASSERT_TRUE(f.CreateForWrite(name.c_str(), nullptr));
    EXPECT_FALSE(f.IsStreamDevice());
    f.Close();
    EXPECT_FALSE(f.IsStreamDevice());
}

}  // namespace
