// What an installer author changes in the module's resources: the icon, the
// start dialog's picture, the version information and the manifest (the
// execution level, DPI awareness and the supported Windows versions).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/pe_resources.h"

// The module's own resource numbers that an author may replace.
constexpr uint16_t kModuleIconGroup = 100;
constexpr uint16_t kModuleBitmap = 101;
constexpr uint16_t kVersionResource = 1;
constexpr uint16_t kManifestResource = 1;

// One picture of an icon file.
struct IconImage {
    uint8_t width = 0;   // 0 stands for 256
    uint8_t height = 0;  // 0 stands for 256
    uint8_t colors = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> data;  // a device-independent bitmap or a PNG image
};

// Reads every picture of an icon file (.ico). Zero planes or bit counts in
// the file's directory are taken from the picture itself.
bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images, std::string& error);

// The icon group resource for images stored as the icon resources ids
// (one id per image).
std::vector<uint8_t> IconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids);

// The bitmap resource of a .bmp file: the bitmap header, its colour table
// and the pixels, without the file header.
bool BitmapFromFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& dib, std::string& error);

// "1.2.3.4" (also "1,2,3,4"; missing parts are 0; the first part that does
// not start with a digit ends the number, so "2.1-beta" gives 2.1.0.0).
// False when there is no number or a part is above 65535; parts are then
// left as they were.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]);

// The names a version string may have, in their usual spelling.
const std::vector<std::string>& VersionStringNames();
// The name in its usual spelling when it is one of them (any case), or "".
std::string CanonicalVersionName(const std::string& name);

// The version-information resource (language 0x0409, UTF-16 strings) for
// these name/value pairs (values in UTF-8). The fixed file and product
// version numbers are parsed from FileVersion and ProductVersion; when one
// of the two is missing or has no number, the other's number serves.
bool BuildVersionInfo(const std::vector<std::pair<std::string, std::string>>& strings,
                      std::vector<uint8_t>& out, std::string& error);

// The execution levels a manifest may ask for.
bool IsExecutionLevel(const std::string& level);
// The module's manifest: version 6 of the common controls, the execution
// level, system DPI awareness and the supported Windows versions.
std::string BuildManifest(const std::string& executionLevel);

struct ResourceChanges {
    std::string iconFile;     // replaces icon group 100 and its icons
    std::string bitmapFile;   // replaces bitmap 101
    std::vector<std::pair<std::string, std::string>> versionStrings;  // replaces version resource 1
    std::string executionLevel;  // replaces manifest 1 when not empty

    bool Any() const {
        return !iconFile.empty() || !bitmapFile.empty() || !versionStrings.empty() || !executionLevel.empty();
    }
};

// Applies the changes to a module's resource table, reading the named files.
bool ApplyResourceChanges(ResourceTable& table, const ResourceChanges& changes, std::string& error);
