/*
 * Turns an author's icon, bitmap, version strings and execution level into the binary resource
 * formats a Windows module carries, and writes them into a ResourceTable. ApplyResourceChanges is
 * the entry point. It reads each named file, passes the bytes to ParseIconFile and IconGroup,
 * BitmapFromFile, BuildVersionInfo or BuildManifest, and stores each result under a fixed type and
 * number, keeping the language of the entry it replaces. The version resource is a tree of nodes
 * built bottom-up by VersionNode, with its strings converted from UTF-8 to UTF-16 by Utf8ToUtf16.
 * Every multi-byte value is read and written little-endian, except the big-endian PNG header
 * fields.
 */
#include "cli/sfx_resources.h"

#include "cli/host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

namespace {

// Reads a little-endian 16-bit value at byte at, so bytes 0x34 0x12 give 0x1234; like the other
// readers here it does no bounds check, so callers first make sure the bytes exist.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
// Big-endian, as PNG stores its header numbers; used only for the IHDR width and height.
uint32_t GetBe32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
void Append16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Low half first, so 0x00010002 is written as 02 00 01 00.
void Append32(std::vector<uint8_t>& b, uint32_t v) {
    Append16(b, v & 0xFFFF);
    Append16(b, v >> 16);
}
// Overwrites two bytes already in the buffer; VersionNode uses it to fill its header once the
// node's full size is known.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// An icon picture may be a PNG image instead of a bitmap, and the first 8 bytes tell the two
// apart.
bool IsPng(const std::vector<uint8_t>& data) {
    return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf8ToUtf16(const std::string& text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        uint32_t cp;
        size_t n;
        // The lead byte gives the sequence length n and its payload bits: 0xxxxxxx one byte,
        // 110xxxxx two, 1110xxxx three, 11110xxx four; a stray continuation byte (10xxxxxx) or a
        // byte of 0xF8 and above is rejected.
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else return false;
        // A sequence cut off by the end of the text is malformed.
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; k++) {
            const uint8_t d = uint8_t(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point each length may encode, so that overlong forms are rejected: C0
        // 80 decodes to 0, which is below 0x80 for n = 2. Surrogate halves and values above
        // 0x10FFFF are rejected as well.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points past 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += n;
    }
    return true;
}

// One node of a version-information tree: length, value length, type, key,
// padding, value, padding, then the children, each on a 4-byte boundary.
std::vector<uint8_t> VersionNode(const std::u16string& key, uint16_t type, const std::vector<uint8_t>& value,
                                 uint16_t valueLength, const std::vector<std::vector<uint8_t>>& children) {
    // Six zero bytes reserve the length, value-length and type fields, which are filled at the
    // end.
    std::vector<uint8_t> out(6, 0);
    for (char16_t c : key) Append16(out, c);
    // The key ends in one zero UTF-16 unit.
    Append16(out, 0);
    auto pad = [&out] {
        while (out.size() % 4) out.push_back(0);
    };
    // Pads even when the value is empty, so that the value or the first child starts on a 4-byte
    // boundary.
    pad();
    out.insert(out.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        pad();
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length counts the header, key, value and children, but no padding after the last child,
    // because padding is only added before each child.
    Put16(out, 0, uint32_t(out.size()));
    // valueLength comes from the caller because its unit depends on the node: BuildVersionInfo
    // passes UTF-16 units for text nodes and bytes for binary ones.
    Put16(out, 2, valueLength);
    Put16(out, 4, type);
    return out;
}

// The language and code page of the one string table written; the language also tags the version
// resource itself and is ApplyResourceChanges' fallback for an empty table.
const uint16_t kVersionLanguage = 0x0409;
const uint16_t kVersionCodePage = 1200;  // UTF-16

}  // namespace

// Fills images in directory order; on any failure it returns false with error set, and images then
// holds the pictures accepted so far.
bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images, std::string& error) {
    images.clear();
    // The 6-byte header holds a reserved 0, the type 1 and the picture count.
    if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != 1) {
        error = "not an icon file";
        return false;
    }
    const size_t count = Get16(file, 4);
    // Each directory entry is 16 bytes after the header, so 3 pictures need 6 + 48 = 54 bytes.
    if (count == 0 || 6 + count * 16 > file.size()) {
        error = count == 0 ? "the icon file holds no pictures" : "the icon file is cut short";
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        // Entry layout: width, height, colour count and a reserved byte, then planes at +4, bit
        // count at +6, data size at +8 and data offset at +12.
        const size_t e = 6 + i * 16;
        IconImage image;
        image.width = file[e];
        image.height = file[e + 1];
        image.colors = file[e + 2];
        image.planes = Get16(file, e + 4);
        image.bitCount = Get16(file, e + 6);
        const uint32_t size = Get32(file, e + 8), offset = Get32(file, e + 12);
        // The check is written as a subtraction so that offset + size cannot wrap; the picture
        // must lie wholly inside the file.
        if (size == 0 || offset > file.size() || file.size() - offset < size) {
            error = "picture " + std::to_string(i + 1) + " of the icon file lies outside the file";
            return false;
        }
        image.data.assign(file.begin() + offset, file.begin() + offset + size);
        // 33 bytes cover the 8-byte signature, the IHDR chunk's length and type (8), its 13 data
        // bytes and its CRC (4); the chunk type sits at 12, the width at 16, the height at 20, the
        // depth at 24 and the colour type at 25.
        if (IsPng(image.data)) {
            // IHDR: width, height, bit depth, colour type.
            if (image.data.size() < 33 || std::memcmp(&image.data[12], "IHDR", 4) != 0) {
                error = "picture " + std::to_string(i + 1) + " of the icon file is a damaged PNG image";
                return false;
            }
            // Channels per pixel, indexed by the PNG colour type; types without an entry give 0,
            // so a zero bit count then stays 0.
            static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
            const uint8_t depth = image.data[24], colourType = image.data[25];
            const int channels = colourType < 7 ? kChannels[colourType] : 0;
            if (image.planes == 0) image.planes = 1;
            // Example: depth 8 with colour type 6 gives 8 * 4 = 32.
            if (image.bitCount == 0) image.bitCount = uint16_t(depth * channels);
            // Larger sizes do not fit the directory's one-byte width and height, where 0 stands
            // for 256.
            if (GetBe32(image.data, 16) > 256 || GetBe32(image.data, 20) > 256) {
                error = "picture " + std::to_string(i + 1) + " of the icon file is larger than 256 pixels";
                return false;
            }
        } else {
            // The first field of a bitmap picture is its header size; 40, 108 and 124 are the
            // BITMAPINFOHEADER, BITMAPV4HEADER and BITMAPV5HEADER sizes. Requiring 16 bytes lets
            // planes (offset 12) and bit count (offset 14) be read below.
            const uint32_t header = image.data.size() >= 16 ? Get32(image.data, 0) : 0;
            if (header != 40 && header != 108 && header != 124) {
                error = "picture " + std::to_string(i + 1) + " of the icon file is neither a bitmap nor a PNG image";
                return false;
            }
            if (image.planes == 0) image.planes = Get16(image.data, 12);
            if (image.bitCount == 0) image.bitCount = Get16(image.data, 14);
        }
        images.push_back(image);
    }
    return true;
}

// Writes a 6-byte header like the icon file's and one 14-byte entry per image: the 16-byte
// directory entry with its 4-byte offset replaced by a 2-byte resource number. ids must hold at
// least images.size() numbers.
std::vector<uint8_t> IconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids) {
    std::vector<uint8_t> out;
    Append16(out, 0);
    Append16(out, 1);
    Append16(out, uint32_t(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage& image = images[i];
        out.push_back(image.width);
        out.push_back(image.height);
        out.push_back(image.colors);
        out.push_back(0);
        Append16(out, image.planes);
        Append16(out, image.bitCount);
        // The byte count of the stored icon resource, which is exactly image.data.
        Append32(out, uint32_t(image.data.size()));
        Append16(out, ids[i]);
    }
    return out;
}

// The minimum of 26 bytes is the 14-byte file header plus the smallest (12-byte) info header.
bool BitmapFromFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& dib, std::string& error) {
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M') {
        error = "not a bitmap file";
        return false;
    }
    // The pixels' offset from the start of the file, stored at byte 10 of the file header.
    const uint32_t bitsAt = Get32(file, 10);
    const uint32_t header = Get32(file, 14);
    size_t paletteBytes = 0;
    // The 12-byte core header uses 3-byte colour entries and always a full table: 8 bits give 256
    // * 3 = 768 bytes, 24 bits give none.
    if (header == 12) {
        const uint16_t bits = Get16(file, 14 + 10);
        paletteBytes = bits <= 8 ? (size_t(1) << bits) * 3 : 0;
    } else if (header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
        if (file.size() < 14 + size_t(header)) {
            error = "the bitmap file is cut short";
            return false;
        }
        // The bit count is at +14, the compression at +16 and the colours-used count at +32 of the
        // info header.
        const uint16_t bits = Get16(file, 14 + 14);
        const uint32_t compression = Get32(file, 14 + 16);
        const uint32_t used = Get32(file, 14 + 32);
        if (used > 256) {
            error = "the bitmap's colour table is too large";
            return false;
        }
        // A colours-used count of 0 means a full table for 8 bits or fewer: 4 bits give 16 * 4 =
        // 64 bytes, 32 bits give 0.
        paletteBytes = size_t(used ? used : (bits <= 8 ? (1u << bits) : 0)) * 4;
        // With a 40-byte header, compressions 3 and 6 keep three or four 4-byte colour masks after
        // the header; the larger headers hold them inside.
        if (header == 40 && (compression == 3 || compression == 6)) paletteBytes += compression == 3 ? 12 : 16;
        if (header == 124 && Get32(file, 14 + 108) == 0x4D424544) {  // 'MBED': an embedded colour profile
            error = "bitmaps with an embedded colour profile are not supported";
            return false;
        }
    } else {
        error = "unknown bitmap header";
        return false;
    }
    // Example: a 40-byte header with 64 palette bytes gives tableEnd = 14 + 40 + 64 = 118.
    const size_t tableEnd = 14 + size_t(header) + paletteBytes;
    // bitsAt may not point into the header or colour table, and at least one pixel byte must
    // follow it.
    if (tableEnd > file.size() || bitsAt < tableEnd || bitsAt >= file.size()) {
        error = "the bitmap file is cut short or its pixel offset is wrong";
        return false;
    }
    // A gap between the colour table and the pixels is left out: the
    // system expects the pixels right after the table.
    dib.assign(file.begin() + 14, file.begin() + tableEnd);
    // Everything from bitsAt to the end of the file is kept, including any bytes past the pixel
    // rows.
    dib.insert(dib.end(), file.begin() + bitsAt, file.end());
    return true;
}

bool ParseVersionNumber(const std::string& text, uint16_t parts[4]) {
    uint16_t found[4] = {0, 0, 0, 0};
    size_t at = 0;
    int count = 0;
    // Each part must start with a digit; once count reaches 4 the rest of the text is ignored, so
    // "1.2.3.4.5" gives 1.2.3.4.
    while (count < 4 && at < text.size() && text[at] >= '0' && text[at] <= '9') {
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + uint32_t(text[at++] - '0');
            // Checking after each digit keeps value at most 655359, so the 32-bit arithmetic
            // cannot wrap.
            if (value > 0xFFFF) return false;
        }
        found[count++] = uint16_t(value);
        // A separator at the end of the text ends the number, so "3." gives 3.0.0.0.
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) at++;
        else break;
    }
    if (count == 0) return false;
    // parts is written only on success, so the caller's earlier values survive a failure.
    std::copy(found, found + 4, parts);
    return true;
}

const std::vector<std::string>& VersionStringNames() {
    static const std::vector<std::string> kNames = {
        "Comments",         "CompanyName",  "FileDescription", "FileVersion",
        "InternalName",     "LegalCopyright", "LegalTrademarks", "OriginalFilename",
        "PrivateBuild",     "ProductName",  "ProductVersion",  "SpecialBuild"};
    return kNames;
}

// Compares ASCII letters without regard to case, so "fileversion" returns "FileVersion"; the
// uint8_t cast keeps chars above 127 from reaching tolower as negative values.
std::string CanonicalVersionName(const std::string& name) {
    for (const std::string& known : VersionStringNames()) {
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < known.size() && same; i++)
            same = std::tolower(uint8_t(known[i])) == std::tolower(uint8_t(name[i]));
        if (same) return known;
    }
    return "";
}

// Duplicates are found after canonicalising, so "fileversion" together with "FileVersion" fails;
// keys are always written in the canonical spelling.
bool BuildVersionInfo(const std::vector<std::pair<std::string, std::string>>& strings, std::vector<uint8_t>& out,
                      std::string& error) {
    uint16_t fileVersion[4] = {}, productVersion[4] = {};
    bool haveFile = false, haveProduct = false;
    std::vector<std::vector<uint8_t>> stringNodes;
    std::set<std::string> seen;
    for (const auto& kv : strings) {
        const std::string name = CanonicalVersionName(kv.first);
        if (name.empty()) {
            error = "unknown version string '" + kv.first + "'";
            return false;
        }
        if (!seen.insert(name).second) {
            error = "version string " + name + " given twice";
            return false;
        }
        std::u16string key, value;
        // The name comes from VersionStringNames, which is all ASCII, so this conversion's result
        // is not checked.
        Utf8ToUtf16(name, key);
        if (!Utf8ToUtf16(kv.second, value)) {
            error = "the value of " + name + " is not UTF-8 text";
            return false;
        }
        // The text itself is stored as given; only the fixed numbers come from parsing, and a
        // value without a number leaves its have flag false and its array at zero.
        if (name == "FileVersion") haveFile = ParseVersionNumber(kv.second, fileVersion);
        if (name == "ProductVersion") haveProduct = ParseVersionNumber(kv.second, productVersion);
        // The terminating zero counts in valueLength, so "1.0" gives 4 units and 8 bytes.
        value.push_back(0);
        std::vector<uint8_t> bytes;
        for (char16_t c : value) Append16(bytes, c);
        stringNodes.push_back(VersionNode(key, 1, bytes, uint16_t(value.size()), {}));
    }
    if (!haveFile && haveProduct) std::copy(productVersion, productVersion + 4, fileVersion);
    if (!haveProduct && haveFile) std::copy(fileVersion, fileVersion + 4, productVersion);

    std::vector<uint8_t> fixed;
    Append32(fixed, 0xFEEF04BD);  // signature
    Append32(fixed, 0x00010000);  // structure version 1.0
    Append32(fixed, (uint32_t(fileVersion[0]) << 16) | fileVersion[1]);
    Append32(fixed, (uint32_t(fileVersion[2]) << 16) | fileVersion[3]);
    Append32(fixed, (uint32_t(productVersion[0]) << 16) | productVersion[1]);
    Append32(fixed, (uint32_t(productVersion[2]) << 16) | productVersion[3]);
    Append32(fixed, 0x3F);        // flags mask
    Append32(fixed, 0);           // flags
    Append32(fixed, 0x00000004);  // 32-bit Windows, either family
    Append32(fixed, 1);           // an application
    Append32(fixed, 0);           // subtype
    Append32(fixed, 0);           // date, high
    Append32(fixed, 0);           // date, low

    // "%04X%04X" gives "040904B0", the string table's key, which pairs with the Translation value
    // built below.
    char table[9];
    std::snprintf(table, sizeof(table), "%04X%04X", kVersionLanguage, kVersionCodePage);
    std::u16string tableKey;
    Utf8ToUtf16(table, tableKey);
    std::vector<uint8_t> translation;
    Append16(translation, kVersionLanguage);
    Append16(translation, kVersionCodePage);

    std::vector<std::vector<uint8_t>> top;
    // Nesting: VS_VERSION_INFO holds the 52-byte fixed block, then StringFileInfo with one table
    // of string nodes, then VarFileInfo with the Translation pair.
    top.push_back(VersionNode(u"StringFileInfo", 1, {}, 0, {VersionNode(tableKey, 1, {}, 0, stringNodes)}));
    top.push_back(VersionNode(u"VarFileInfo", 1, {}, 0, {VersionNode(u"Translation", 0, translation, 4, {})}));
    out = VersionNode(u"VS_VERSION_INFO", 0, fixed, uint16_t(fixed.size()), top);
    return true;
}

bool IsExecutionLevel(const std::string& level) {
    return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

// executionLevel is inserted as it stands; ApplyResourceChanges passes it only after
// IsExecutionLevel has accepted it.
std::string BuildManifest(const std::string& executionLevel) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "  <assemblyIdentity version=\"1.0.0.0\" processorArchitecture=\"x86\" name=\"voksfx.module\" "
           "type=\"win32\"/>\n"
           "  <dependency>\n"
           "    <dependentAssembly>\n"
           "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
           "                        processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" "
           "language=\"*\"/>\n"
           "    </dependentAssembly>\n"
           "  </dependency>\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
           "    <security>\n"
           "      <requestedPrivileges>\n"
           "        <requestedExecutionLevel level=\"" + executionLevel + "\" uiAccess=\"false\"/>\n"
           "      </requestedPrivileges>\n"
           "    </security>\n"
           "  </trustInfo>\n"
           "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
           "    <application>\n"
           "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\n"  // Vista
           "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"  // 7
           "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"  // 8
           "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"  // 8.1
           "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"  // 10 and 11
           "    </application>\n"
           "  </compatibility>\n"
           "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
           "    <windowsSettings>\n"
           "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\n"
           "    </windowsSettings>\n"
           "  </application>\n"
           "</assembly>\n";
}

// Changes are applied in the order icon, bitmap, version, manifest; a failure returns at once and
// leaves the earlier changes in the table.
bool ApplyResourceChanges(ResourceTable& table, const ResourceChanges& changes, std::string& error) {
    // New resources take the table's common language, or 0x0409 when the table is empty.
    const uint16_t language = table.Items().empty() ? kVersionLanguage : table.CommonLanguage();
    const ResourceId iconType = ResourceId::Number(kResIcon), groupType = ResourceId::Number(kResIconGroup);
    // A replaced resource keeps the language of the one it replaces.
    auto languageOf = [&](const ResourceId& type, uint16_t name) {
        const Resource* old = table.Find(type, ResourceId::Number(name));
        return old ? old->language : language;
    };
    // Removing by type and name first makes the new data take the place of the old entry instead
    // of sitting beside it.
    auto put = [&](uint16_t type, uint16_t name, uint16_t lang, const std::vector<uint8_t>& data) {
        Resource r;
        r.type = ResourceId::Number(type);
        r.name = ResourceId::Number(name);
        r.language = lang;
        r.data = data;
        table.Remove(r.type, r.name);
        table.Add(r);
    };

    if (!changes.iconFile.empty()) {
        std::vector<uint8_t> file;
        std::vector<IconImage> images;
        if (!ReadFileBytes(changes.iconFile, file)) {
            error = "cannot read the icon " + changes.iconFile;
            return false;
        }
        if (!ParseIconFile(file, images, error)) {
            error = changes.iconFile + ": " + error;
            return false;
        }
        const uint16_t lang = languageOf(groupType, kModuleIconGroup);
        // The icons of the old group go with it, unless another group uses them.
        std::set<uint16_t> oldIcons, keptIcons;
        // Each group entry is 14 bytes after a 6-byte header, with the icon number at +12 as
        // IconGroup writes it; entries that run past the data's end are skipped.
        for (const Resource* group : table.OfType(groupType)) {
            const bool replaced = group->name == ResourceId::Number(kModuleIconGroup);
            const std::vector<uint8_t>& g = group->data;
            const size_t n = g.size() >= 6 ? Get16(g, 4) : 0;
            for (size_t i = 0; i < n && 6 + (i + 1) * 14 <= g.size(); i++)
                (replaced ? oldIcons : keptIcons).insert(Get16(g, 6 + i * 14 + 12));
        }
        // The old icons are removed before new numbers are chosen, so the new pictures can reuse
        // their numbers.
        table.Remove(groupType, ResourceId::Number(kModuleIconGroup));
        for (uint16_t id : oldIcons)
            if (!keptIcons.count(id)) table.Remove(iconType, ResourceId::Number(id));
        std::vector<uint16_t> ids;
        // Takes the lowest free numbers from 1 upward: with icons 1 and 3 in use, two pictures get
        // 2 and 4. After 65535 the id wraps to 0, which ends the search with an error.
        for (uint16_t id = 1; ids.size() < images.size(); id++) {
            if (id == 0) {
                error = "no free icon numbers left";
                return false;
            }
            if (!table.Find(iconType, ResourceId::Number(id))) ids.push_back(id);
        }
        for (size_t i = 0; i < images.size(); i++) put(kResIcon, ids[i], lang, images[i].data);
        // The group is put after its icons, under the language the old group had.
        put(kResIconGroup, kModuleIconGroup, lang, IconGroup(images, ids));
    }
    if (!changes.bitmapFile.empty()) {
        std::vector<uint8_t> file, dib;
        if (!ReadFileBytes(changes.bitmapFile, file)) {
            error = "cannot read the bitmap " + changes.bitmapFile;
            return false;
        }
        if (!BitmapFromFile(file, dib, error)) {
            error = changes.bitmapFile + ": " + error;
            return false;
        }
        put(kResBitmap, kModuleBitmap, languageOf(ResourceId::Number(kResBitmap), kModuleBitmap), dib);
    }
    if (!changes.versionStrings.empty()) {
        std::vector<uint8_t> info;
        if (!BuildVersionInfo(changes.versionStrings, info, error)) return false;
        // The version resource is always stored under 0x0409, the language named by its own string
        // table.
        put(kResVersion, kVersionResource, kVersionLanguage, info);
    }
    if (!changes.executionLevel.empty()) {
        if (!IsExecutionLevel(changes.executionLevel)) {
            error = "unknown execution level '" + changes.executionLevel + "'";
            return false;
        }
        const std::string xml = BuildManifest(changes.executionLevel);
        // The manifest is stored as the XML bytes without a terminating zero.
        put(kResManifest, kManifestResource, languageOf(ResourceId::Number(kResManifest), kManifestResource),
            std::vector<uint8_t>(xml.begin(), xml.end()));
    }
    return true;
}
