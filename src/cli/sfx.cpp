// vok sfx: module + optional catalog + archive -> one self-extracting program,
// with the author's icon, picture, version information and manifest put into
// the module's resources. vok catalog-template: the module's texts as a
// catalog to translate.
#include "archive/block.h"
#include "archive/reader.h"
#include "cli/catalog_tool.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/pe_image.h"
#include "cli/pe_resources.h"
#include "cli/sfx_resources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The module looks for the archive's marker only among the first 524,279
// bytes of its file.
const uint64_t kLastMarkerStart = 524278;
// The module finds its catalog by the marker line "***messages***" (two
// asterisks and the first 11 characters of "*messages***"), searching 64
// overlapping rounds of 8,192 bytes that advance by 8,176: a catalog marker
// must start before byte 523,264. The search gives up at the first six bytes
// of the archive marker.
const char kCatalogMarker[] = "***messages**";
const uint64_t kCatalogSearchEnd = 64ull * 8176;
const size_t kCatalogStopBytes = 6;
// The module reads at most this many bytes of a catalog, from its marker on.
const size_t kCatalogReadLimit = 65536;

// Offset of the first n bytes of the archive marker in data, or -1.
long long FindMarker(const std::vector<unsigned char>& data, size_t n = kMarkerSize) {
    auto it = std::search(data.begin(), data.end(), kArchiveMarker, kArchiveMarker + n);
    return it == data.end() ? -1 : static_cast<long long>(it - data.begin());
}

long long FindText(const std::vector<unsigned char>& data, const char* text) {
    const size_t n = std::strlen(text);
    auto it = std::search(data.begin(), data.end(), text, text + n);
    return it == data.end() ? -1 : static_cast<long long>(it - data.begin());
}

// The module named by --module, else by VOK_MODULE, else the one the build
// made: next to this tool, or in the Windows build's folder
// (build/<this build>/vok -> build/win32/src/app/voksfx.exe).
std::string FindModule(const Options& options, std::vector<std::string>& tried) {
    if (!options.moduleFile.empty()) return options.moduleFile;
    const char* env = std::getenv("VOK_MODULE");
    if (env && *env) return env;
    std::string dir = ProgramDirectory();
    if (dir.empty()) return "";
    const char* candidates[] = {"/voksfx.exe", "/../win32/src/app/voksfx.exe"};
    for (const char* c : candidates) {
        std::string p = dir + c;
        tried.push_back(p);
        if (ReadableFile(p)) return p;
    }
    return "";
}

// Reads the module's resource table. False with a message when the module
// is not an executable with resources.
bool ReadModuleResources(const std::string& path, const PeImage& image, ResourceTable& table) {
    std::string error;
    const int section = image.ResourceSection();
    if (section < 0) {
        std::cerr << "vok: the module " << path << " has no resource section\n";
        return false;
    }
    if (!table.Read(image.ResourceBytes(), image.Sections()[section].virtualAddress, error)) {
        std::cerr << "vok: the module " << path << ": " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

int RunSfx(const Options& options) {
    std::vector<std::string> tried;
    std::string modulePath = FindModule(options, tried);
    if (modulePath.empty()) {
        std::cerr << "vok: the voksfx module was not found; give it with --module FILE or VOK_MODULE";
        if (!tried.empty()) std::cerr << " (looked for " << tried.front() << ")";
        std::cerr << "\n";
        return 2;
    }
    std::vector<unsigned char> module, catalog, archive;
    if (!ReadFileBytes(modulePath, module)) {
        std::cerr << "vok: cannot open the module " << modulePath << "\n";
        return 2;
    }
    if (!options.catalogFile.empty()) {
        std::string error;
        if (!ReadFileBytes(options.catalogFile, catalog)) {
            std::cerr << "vok: cannot open the catalog " << options.catalogFile << "\n";
            return 2;
        }
        if (!PrepareCatalog(catalog, options.codePage, error)) {
            std::cerr << "vok: " << options.catalogFile << ": " << error << "\n";
            return 2;
        }
    } else if (options.codePage != 0) {
        std::cerr << "vok: --codepage applies to a catalog; give one with --catalog FILE\n";
        return 2;
    }

    // The module as an executable: its checksum is set for the whole file,
    // and the author's resources go into it. A module that is not one (a
    // test stand-in) is copied as it is when no resource is to change.
    ResourceChanges changes;
    changes.iconFile = options.iconFile;
    changes.bitmapFile = options.bitmapFile;
    changes.versionStrings = options.versionInfo;
    changes.executionLevel = options.elevation;
    PeImage image;
    std::string peError;
    const bool isPe = image.Parse(module, peError);
    if (!isPe && changes.Any()) {
        std::cerr << "vok: the module " << modulePath << " is not a Windows executable (" << peError
                  << "); its resources cannot be changed\n";
        return 2;
    }
    if (isPe) {
        if (image.StripSignature())
            std::cerr << "vok: the module's signature is left out; sign the finished program\n";
        if (changes.Any()) {
            ResourceTable table;
            std::string error;
            if (!ReadModuleResources(modulePath, image, table)) return 2;
            const uint32_t rva = image.Sections()[image.ResourceSection()].virtualAddress;
            if (!ApplyResourceChanges(table, changes, error) || !image.ReplaceResources(table.Build(rva), error)) {
                std::cerr << "vok: " << error << "\n";
                return 2;
            }
        }
        module = image.Bytes();
    }

    // Only the start of the archive file is held: enough to find its marker
    // (it may itself be a self-extractor); the rest is copied in chunks.
    FILE* in = OpenFile(options.archive, "rb");
    if (!in) {
        std::cerr << "vok: Cannot open " << options.archive << ": " << std::strerror(errno) << "\n";
        return 6;
    }
    struct FileCloser {
        FILE* f;
        ~FileCloser() { std::fclose(f); }
    } closeIn{in};
    archive.resize(kMarkerSearchBuffer);
    archive.resize(std::fread(archive.data(), 1, archive.size(), in));
    // The module's own bytes must not hold the marker: the search would stop
    // there instead of at the archive. With a catalog, not even the marker's
    // first six bytes, where the catalog search gives up.
    const size_t moduleCheck = catalog.empty() ? kMarkerSize : kCatalogStopBytes;
    if (FindMarker(module, moduleCheck) >= 0) {
        std::cerr << "vok: the module " << modulePath << " contains the archive marker at byte "
                  << FindMarker(module, moduleCheck) << "; the self-extractor would stop there instead of at the archive";
        if (changes.Any()) std::cerr << " (an icon, picture or text given may hold it)";
        std::cerr << "\n";
        return 2;
    }
    if (!catalog.empty()) {
        if (FindMarker(catalog, kCatalogStopBytes) >= 0) {
            std::cerr << "vok: the catalog " << options.catalogFile
                      << " contains the archive marker; the self-extractor would stop there\n";
            return 2;
        }
        long long at = FindText(catalog, kCatalogMarker);
        if (at < 0) {
            std::cerr << "vok: the catalog " << options.catalogFile
                      << " has no marker line ***messages***; the self-extractor would not find it\n";
            return 2;
        }
        if (module.size() + static_cast<uint64_t>(at) >= kCatalogSearchEnd) {
            std::cerr << "vok: the catalog would start at byte " << module.size() + static_cast<uint64_t>(at)
                      << "; the self-extractor finds it only before byte " << kCatalogSearchEnd << "\n";
            return 2;
        }
        if (catalog.size() - static_cast<size_t>(at) > kCatalogReadLimit) {
            std::cerr << "vok: the catalog " << options.catalogFile << " has "
                      << catalog.size() - static_cast<size_t>(at)
                      << " bytes from its marker line on; the self-extractor reads only the first "
                      << kCatalogReadLimit << "\n";
            return 2;
        }
        // The catalog text ends at its first zero byte; without one it
        // would run on into the archive.
        if (std::find(catalog.begin(), catalog.end(), 0) == catalog.end()) catalog.push_back(0);
    }
    // The archive may itself be a self-extractor: keep only the part from its marker on.
    long long at = FindMarker(archive);
    if (at < 0) {
        std::cerr << "vok: " << options.archive << ": " << "The archive is either in unknown format or damaged" << "\n";
        return 2;
    }
    if (at > 0) archive.erase(archive.begin(), archive.begin() + at);

    // Signing appends the signature at a multiple of 8 bytes, after zeros
    // that would follow the archive's last block. Zeros before the archive
    // make the file's length a multiple of 8 instead, so that the signature
    // starts right where the archive ends: readers stop there. (Not when
    // the archive's marker would then start too late.)
    uint64_t archiveFileSize = 0;
    if (!FileSize(in, archiveFileSize)) {
        std::cerr << "vok: Read error in the file " << options.archive << "\n";
        return 2;
    }
    const uint64_t archiveTotal = archiveFileSize - static_cast<uint64_t>(at);
    size_t padding = (8 - (module.size() + catalog.size() + archiveTotal) % 8) % 8;
    if (!isPe || module.size() + catalog.size() + padding > kLastMarkerStart) padding = 0;
    const size_t moduleSize = module.size(), catalogSize = catalog.size();
    (catalog.empty() ? module : catalog).resize((catalog.empty() ? module : catalog).size() + padding, 0);

    const uint64_t markerStart = module.size() + catalog.size();
    if (markerStart > kLastMarkerStart) {
        std::cerr << "vok: the archive would start at byte " << markerStart
                  << " of the self-extractor; it must start at byte " << kLastMarkerStart
                  << " or earlier (module " << module.size() << " bytes, catalog " << catalog.size()
                  << " bytes)\n";
        return 2;
    }
    if (SameFile(options.output, options.archive) || SameFile(options.output, modulePath) ||
        (!options.catalogFile.empty() && SameFile(options.output, options.catalogFile))) {
        std::cerr << "vok: the output must not be one of the inputs\n";
        return 2;
    }

    FILE* out = OpenFile(options.output, "w+b");
    if (!out) {
        std::cerr << "vok: Cannot create " << options.output << ": " << std::strerror(errno) << "\n";
        return 9;
    }
    // The checksum covers the whole file, archive included.
    PeChecksum checksum(isPe ? image.ChecksumOffset() : 0);
    auto put = [out, &checksum](const unsigned char* bytes, size_t n) {
        checksum.Update(bytes, n);
        return n == 0 || std::fwrite(bytes, 1, n, out) == n;
    };
    bool ok = put(module.data(), module.size()) && put(catalog.data(), catalog.size()) &&
              put(archive.data(), archive.size());
    uint64_t archiveSize = archive.size();
    std::vector<unsigned char> chunk(1 << 20);
    while (ok) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n == 0) {
            if (std::ferror(in)) {
                std::cerr << "vok: Read error in the file " << options.archive << "\n";
                std::fclose(out);
                std::remove(options.output.c_str());
                return 2;
            }
            break;
        }
        ok = put(chunk.data(), n);
        archiveSize += n;
    }
    if (ok && isPe) {
        const uint32_t sum = checksum.Finish();
        const unsigned char bytes[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
        ok = std::fseek(out, static_cast<long>(image.ChecksumOffset()), SEEK_SET) == 0 &&
             std::fwrite(bytes, 1, 4, out) == 4;
    }
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
        std::remove(options.output.c_str());
        std::cerr << "vok: Write error in the file " << options.output << ". Probably the disk is full\n";
        return 5;
    }
    MakeExecutable(options.output);
    std::cout << options.output << ": module " << moduleSize << " bytes, catalog " << catalogSize << " bytes, "
              << (padding ? std::to_string(padding) + " zero bytes, " : "") << "archive " << archiveSize
              << " bytes at offset " << markerStart << "\n";
    return 0;
}

int RunCatalogTemplate(const Options& options) {
    std::vector<std::string> tried;
    const std::string modulePath = FindModule(options, tried);
    if (modulePath.empty()) {
        std::cerr << "vok: the voksfx module was not found; give it with --module FILE or VOK_MODULE\n";
        return 2;
    }
    std::vector<unsigned char> module;
    if (!ReadFileBytes(modulePath, module)) {
        std::cerr << "vok: cannot open the module " << modulePath << "\n";
        return 2;
    }
    PeImage image;
    ResourceTable table;
    std::vector<ModuleText> texts;
    std::string error, text;
    if (!image.Parse(module, error)) {
        std::cerr << "vok: the module " << modulePath << " is not a Windows executable (" << error << ")\n";
        return 2;
    }
    if (!ReadModuleResources(modulePath, image, table)) return 2;
    const uint32_t codePage = options.codePage ? options.codePage : kDefaultCodePage;
    if (!CollectModuleTexts(table, texts, error) || !CatalogTemplate(texts, codePage, text, error)) {
        std::cerr << "vok: " << error << "\n";
        return 2;
    }
    std::cout << text;
    std::cout.flush();
    return std::cout ? 0 : 5;
}
