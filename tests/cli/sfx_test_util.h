// Helpers of the self-extractor tests: running programs (vok, the binary
// tools that read executables, the signing tool, Wine), finding the module,
// making pictures, and reading a version-information resource back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/pe_image.h"
#include "cli/pe_resources.h"
#include "support/child_process.h"

using ProgramRun = ChildRun;

// Runs argv[0] (searched in PATH) in cwd with extra environment variables;
// stdin is /dev/null. Killed after timeoutSeconds.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                      const std::string& cwd = "", int timeoutSeconds = 300);
// Runs the vok program under test (VOK_BIN).
ProgramRun RunVokTool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});
std::string DescribeRun(const ProgramRun& r);

// Whether a program is found in PATH.
bool HaveProgram(const std::string& name);
std::string VokProgram();
// The module as a Windows executable: VOK_MODULE, else the one the Windows
// build made beside the vok program's build folder; "" when neither is an
// executable.
std::string ModuleExecutable();

// The resource table of an executable file (empty table when unreadable;
// a gtest failure then).
ResourceTable ReadResources(const std::vector<uint8_t>& file, PeImage* image = nullptr);
bool SameResource(const Resource& a, const Resource& b);

// A version-information resource read back: the fixed version numbers and
// the strings of its first string table.
struct VersionView {
    bool ok = false;
    uint32_t signature = 0;
    uint32_t fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
    std::string table;  // e.g. "040904B0"
    std::map<std::string, std::string> strings;  // UTF-8
    uint32_t translation = 0;  // language | code page << 16
};
VersionView ReadVersionInfo(const std::vector<uint8_t>& data);

// Makes a picture file with ImageMagick's convert (format from the name's
// extension or a "FMT:" prefix) of one colour; false when it failed.
bool MakePicture(const std::string& path, int width, int height, const std::string& colour);

// The number of pixels of exactly this colour ("#RRGGBB") in a picture.
long CountColour(const std::string& png, const std::string& colour);

// Unix path → the path Wine shows for it (Z: drive).
std::string WinePath(const std::string& unixPath);
