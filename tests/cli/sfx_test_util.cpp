/*
 * Runs external programs through RunChild, finds the vok binary and the Windows module from
 * environment variables, and reads Windows resources back. A small recursive parser walks a
 * version-information tree made of length-prefixed nodes aligned to 4 bytes. ReadVersionInfo turns
 * the root's fixed block, its first string table and its translation into a VersionView holding
 * UTF-8 text. The picture helpers call ImageMagick's convert, and WinePath maps Unix paths onto
 * Wine's Z: drive.
 */
#include "sfx_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/support.h"

namespace {

// Reads little-endian values: the bytes 0x34 0x12 give 0x1234. Get32 joins two such halves with
// the low half first. The caller must keep at+1 (at+3 for Get32) inside b.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(Get16(b, at)) | (uint32_t(Get16(b, at + 2)) << 16);
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        // A high surrogate with another unit after it is joined into one code point. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes the four-byte branch. A
        // high surrogate in the last position is encoded alone as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One node of a version tree; end is where the node's bytes end.
struct Node {
    std::u16string key;
    uint16_t type = 0;
    std::vector<uint8_t> value;
    std::vector<Node> children;
};

// Parses the node at offset at: a 16-bit total length, value length and type, then a
// NUL-terminated UTF-16 key, the value, and the children up to end. Returns false when any field
// would run past the node or the buffer.
bool ParseNode(const std::vector<uint8_t>& d, size_t at, Node& node, size_t& end) {
    if (at + 6 > d.size()) return false;
    const size_t length = Get16(d, at), valueLength = Get16(d, at + 2);
    node.type = Get16(d, at + 4);
    end = at + length;
    // A length below the 6-byte header is refused, together with any node that runs past the data.
    if (length < 6 || end > d.size()) return false;
    size_t pos = at + 6;
    for (;;) {
        if (pos + 2 > end) return false;
        char16_t c = char16_t(Get16(d, pos));
        pos += 2;
        if (c == 0) break;
        node.key.push_back(c);
    }
    // Rounds up to the next multiple of 4: 0x26 becomes 0x28, and 0x28 stays 0x28.
    pos = (pos + 3) & ~size_t(3);
    // For type 1 (text) nodes the value length counts 16-bit units, so 5 means 10 bytes. For other
    // types it is already in bytes.
    const size_t valueBytes = node.type == 1 ? valueLength * 2 : valueLength;
    if (pos + valueBytes > end) return false;
    node.value.assign(d.begin() + pos, d.begin() + pos + valueBytes);
    pos = (pos + valueBytes + 3) & ~size_t(3);
    while (pos < end) {
        Node child;
        size_t childEnd;
        if (!ParseNode(d, pos, child, childEnd)) return false;
        node.children.push_back(child);
        // Each child starts on a 4-byte boundary after the previous child's end, and the recursion
        // builds the whole subtree.
        pos = (childEnd + 3) & ~size_t(3);
    }
    return true;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& cwd, int timeoutSeconds) {
    ChildOptions options;
    options.cwd = cwd;
    options.env = env;
    options.searchPath = true;
    options.timeoutSeconds = timeoutSeconds;
    return RunChild(argv, options);
}

std::string VokProgram() {
    const char* bin = std::getenv("VOK_BIN");
    return bin ? bin : "";
}

ProgramRun RunVokTool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {VokProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, env, cwd);
}

std::string DescribeRun(const ProgramRun& r) { return DescribeChild(r); }

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    // Empty PATH entries are skipped. A directory counts only when the file in it is executable by
    // this process.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string ModuleExecutable() {
    std::string path;
    if (const char* env = std::getenv("VOK_MODULE")) path = env;
    // Without VOK_MODULE, the module is looked for relative to VOK_BIN's folder: /b/cli/vok gives
    // /b/cli/../win32/src/app/voksfx.exe. A VOK_BIN with no slash gives no path.
    if (path.empty() && !VokProgram().empty()) {
        const std::string bin = VokProgram();
        const size_t slash = bin.rfind('/');
        if (slash != std::string::npos) path = bin.substr(0, slash) + "/../win32/src/app/voksfx.exe";
    }
    if (path.empty()) return "";
    PeImage image;
    std::string error;
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    // The file must parse as a PE image, so an unrelated file at the path counts as absent and the
    // callers skip.
    if (bytes.empty() || !image.Parse(bytes, error)) return "";
    return path;
}

ResourceTable ReadResources(const std::vector<uint8_t>& file, PeImage* imageOut) {
    PeImage image;
    ResourceTable table;
    std::string error;
    if (!image.Parse(file, error)) {
        // ADD_FAILURE marks the test failed but lets the caller go on with the empty table.
        ADD_FAILURE() << "not an executable: " << error;
        return table;
    }
    const int section = image.ResourceSection();
    if (section < 0) {
        ADD_FAILURE() << "no resource section";
        return table;
    }
    EXPECT_TRUE(table.Read(image.ResourceBytes(), image.Sections()[section].virtualAddress, error)) << error;
    // imageOut is filled only when both the image and its resource section were found.
    if (imageOut) *imageOut = image;
    return table;
}

bool SameResource(const Resource& a, const Resource& b) {
    return a.type == b.type && a.name == b.name && a.language == b.language && a.data == b.data;
}

VersionView ReadVersionInfo(const std::vector<uint8_t>& data) {
    VersionView v;
    Node root;
    size_t end;
    // The root must be VS_VERSION_INFO with a 52-byte fixed block of 13 32-bit fields. Anything
    // else returns a view with ok false.
    if (!ParseNode(data, 0, root, end) || root.key != u"VS_VERSION_INFO" || root.value.size() != 52) return v;
    // Offset 4 is skipped. The file and product versions are each two 32-bit halves, with the most
    // significant half first.
    v.signature = Get32(root.value, 0);
    v.fileMs = Get32(root.value, 8);
    v.fileLs = Get32(root.value, 12);
    v.productMs = Get32(root.value, 16);
    v.productLs = Get32(root.value, 20);
    for (const Node& child : root.children) {
        if (child.key == u"StringFileInfo" && !child.children.empty()) {
            const Node& table = child.children[0];
            v.table = Utf16ToUtf8(table.key);
            for (const Node& s : table.children) {
                std::u16string text;
                // The value bytes are read as 16-bit units and one trailing NUL is dropped, so
                // "1.0" stored with its terminator reads back as "1.0".
                for (size_t i = 0; i + 1 < s.value.size(); i += 2) text.push_back(char16_t(Get16(s.value, i)));
                if (!text.empty() && text.back() == 0) text.pop_back();
                v.strings[Utf16ToUtf8(s.key)] = Utf16ToUtf8(text);
            }
        }
        // The first Var child must hold exactly one 4-byte entry. Get32 places its first 16-bit
        // field in the low half.
        if (child.key == u"VarFileInfo" && !child.children.empty() && child.children[0].value.size() == 4)
            v.translation = Get32(child.children[0].value, 0);
    }
    // ok is set even when neither StringFileInfo nor VarFileInfo is present.
    v.ok = true;
    return v;
}

bool MakePicture(const std::string& path, int width, int height, const std::string& colour) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return RunProgram({"convert", "-size", size, "xc:" + colour, path}).code == 0;
}

long CountColour(const std::string& png, const std::string& colour) {
    // Pixels of the colour become white and all others black, so mean*w*h is the number of
    // matches. For example, a 10x10 picture with 30 matches has a mean of 0.3 and prints 30.
    // Returns -1 when convert fails.
    ProgramRun r = RunProgram({"convert", png, "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white",
                               "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"});
    if (r.code != 0) return -1;
    return std::atol(r.out.c_str());
}

std::string WinePath(const std::string& unixPath) {
    // /tmp/a becomes Z:\tmp\a.
    std::string p = "Z:" + unixPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}
