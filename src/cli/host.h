// What the vok tool needs from the operating system beyond the platform
// layer: the command line and the console in UTF-8, Ctrl-C, the password
// variable, the program's folder, files named in UTF-8 for the C library,
// and code page conversion. One implementation per system:
// host.posix.cpp and host.win32.cpp, chosen by the build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The command-line arguments (argv[0] included) as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Prepares the console for UTF-8 output (Windows); nothing elsewhere.
void PrepareConsole();

// The first Ctrl-C (on POSIX also a request to terminate, or the terminal
// hanging up) asks the engine to stop: it ends the run at its next check
// with exit code 255 and deletes the file it was writing. A second one ends
// the process at once.
void CatchInterrupt();

// Copies the value of the environment variable (UTF-8) into out (capacity
// bytes, terminated), then overwrites the value where the system keeps it
// and removes the variable, so that the secret does not stay readable in
// the process. Returns its length; 0 when it is not set or empty;
// capacity or more when it does not fit (out is then empty).
size_t TakeEnvironmentSecret(const char* name, char* out, size_t capacity);

// The folder of the running program, without a trailing separator; "" when
// it cannot be found.
std::string ProgramDirectory();

// fopen of a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The whole file; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& data);

// The size of an open file; false when the system cannot tell it.
bool FileSize(std::FILE* file, uint64_t& size);

// The file exists and can be opened for reading.
bool ReadableFile(const std::string& path);

// Both names lead to the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Gives a file made by the tool (a self-extractor) the execute bits where
// the system has them.
void MakeExecutable(const std::string& path);

// What a path on disk leads to, symbolic links followed.
struct DiskObject {
    enum Kind { Missing, File, Folder, DanglingLink, Other } kind = Missing;
    // The object's identity: equal pairs are the same file or folder.
    uint64_t volume = 0, index = 0;
    bool operator<(const DiskObject& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};
DiskObject Examine(const std::string& path);

// The names in a folder (without "." and ".."); false when it cannot be read.
bool ReadFolder(const std::string& path, std::vector<std::string>& names);

// The system's text for its last error.
std::string LastErrorText();

// The path is absolute (on Windows also "C:x" and "\\x").
bool IsAbsolutePath(const std::string& path);

// Converts UTF-8 to a Windows code page one character at a time, with no
// look-alike substitution.
class CodePageConverter {
public:
    explicit CodePageConverter(uint32_t codePage);
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;
    // The system knows the code page.
    bool Ok() const;
    // One character (n bytes of UTF-8); false when the code page has no
    // place for it.
    bool Convert(const uint8_t* in, size_t n, std::string& out);

private:
    uint32_t codePage_;
    void* state_;
};
