// The reading of self-extractor files: the executable's headers and
// sections, its resource directory (read by `vok sfx` to change the icon,
// picture, version information and manifest, and for the catalog template),
// the removal of a signature, the replacement of the resource section, the
// file checksum, and the archive reader's search for the archive after the
// module and its stop at the certificate table.
//
// Most inputs build a well-formed executable from the fuzz bytes: headers,
// a code section, a resource section written by the resource writer from
// resources the bytes choose, relocations or another section behind it, an
// archive appended (marker, main block, blocks of an unknown type, an end
// block or not) and a certificate table at the end or elsewhere. For those
// the target checks what must hold:
//  - the headers parse, the sections are those written, the resource
//    directory reads back to the same resources (the writer's bytes again);
//  - the certificate table is found exactly when it ends the file behind the
//    archive, by the reader too, which then walks every block of the archive
//    to the table without an error;
//  - removing the signature cuts the file at the table when it ends the
//    file and clears the directory entry;
//  - replacing the resources succeeds where the layout allows it, and the
//    result parses, holds the new resources, keeps the section bytes in
//    front of the resources and behind them (moved) and the appended data;
//  - the checksum does not depend on how the file is fed.
// Some inputs damage the file they built, and one in four is taken as it is;
// for those only the properties that hold for any file are checked (a table
// read back and written again gives the same bytes; a replaced resource
// section parses), the sanitizers watching the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/signature.h"
#include "archive_input.h"
#include "cli/catalog_tool.h"
#include "cli/pe_image.h"
#include "cli/pe_resources.h"
#include "common/crc32.h"
#include "common/error.h"
#include "check.h"
#include "input_limit.h"
#include "stream_writer.h"

FUZZ_INPUT_LIMIT_AND_FLAG(4096, "-len_control=0")

namespace {

using fuzzsupport::Choices;

const uint32_t kSectionHeaderSize = 40;
const uint32_t kWinCertificateHeader = 8;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A resource the fuzz bytes choose: one of the types the tool works with
// or a named one, a numbered or named entry, a language, a little data.
Resource MakeResource(Choices& in) {
    static const uint16_t kTypes[] = {kResBitmap, kResIcon,    kResDialog,  kResString,
                                      kResIconGroup, kResVersion, kResManifest, 0};
    Resource r;
    const uint32_t t = in.Byte();
    if (t % 8 == 7) {
        r.type = ResourceId::Text(t & 0x80 ? "PNG" : "data");
    } else {
        r.type = ResourceId::Number(kTypes[t % 8]);
    }
    const uint32_t n = in.Byte();
    if (n >= 0xF0) {
        std::u16string name;
        const uint32_t length = 1 + n % 6;
        for (uint32_t i = 0; i < length; i++) name.push_back(char16_t(in.Byte() | (in.Flag() ? 0x100 : 0)));
        r.name.text = name;
    } else {
        r.name = ResourceId::Number(uint16_t(n % 3 == 0 ? in.Bits(16) : n));
    }
    static const uint16_t kLanguages[] = {0, 0x409, 0x407, 0x809};
    r.language = kLanguages[in.Byte() % 4];
    r.codePage = in.Flag() ? 1252 : 0;
    const uint32_t size = in.Below(96);
    for (uint32_t i = 0; i < size; i++) r.data.push_back(uint8_t(in.Byte()));
    return r;
}

// What the built file should show.
struct Layout {
    bool pe32Plus = false;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    std::vector<PeSection> sections;
    int rsrc = -1;
    bool relocations = false;   // a relocation section follows the resources
    bool blocker = false;       // another section follows them
    std::vector<uint8_t> rsrcBytes;  // what the resource writer gave
    uint32_t imageEnd = 0;
    uint32_t archiveStart = 0;  // where the marker is (0: no archive)
    uint32_t unknownBlocks = 0;
    bool endBlock = false;
    uint32_t certOffset = 0, certSize = 0;  // the security directory entry
    bool certEndsFile = false;  // the table is the last thing in the file
};

// One block of the archive: base header (with a data size when data is
// given), its checksum, then the data.
void AddBlock(std::vector<uint8_t>& f, uint8_t type, uint16_t flags, const std::vector<uint8_t>& fields,
              const std::vector<uint8_t>* data) {
    const size_t at = f.size();
    const uint32_t headerSize = 7 + (data ? 4 : 0) + uint32_t(fields.size());
    f.resize(at + 7);
    f[at + 2] = type;
    Put16(f, at + 3, flags | (data ? BlockHasData : 0));
    Put16(f, at + 5, headerSize);
    if (data) {
        f.resize(at + 11);
        Put32(f, at + 7, uint32_t(data->size()));
    }
    f.insert(f.end(), fields.begin(), fields.end());
    Put16(f, at, Crc32(&f[at + 2], headerSize - 2) & 0xFFFF);
    if (data) f.insert(f.end(), data->begin(), data->end());
}

// Builds an executable with an archive after it from the fuzz bytes.
std::vector<uint8_t> BuildFile(Choices& in, Layout& l, ResourceTable& table) {
    l.pe32Plus = (in.Byte() & 7) == 7;
    static const uint32_t kAlign[][2] = {{0x1000, 0x200}, {0x1000, 0x1000}, {0x200, 0x200}, {0x10000, 0x200}};
    const uint32_t a = in.Byte() % 4;
    l.sectionAlignment = kAlign[a][0];
    l.fileAlignment = kAlign[a][1];
    const uint32_t peOffset = 64 + 8 * (in.Byte() % 8);
    const uint32_t optionalSize = (l.pe32Plus ? 112 : 96) + 16 * 8;
    const uint32_t layout = in.Byte();
    const bool dataFirst = layout & 1;
    l.relocations = (layout & 2) != 0;
    l.blocker = (layout & 0x1C) == 0x1C;

    // Sections: code, sometimes data, the resources, then relocations and/or
    // another section.
    std::vector<std::string> names = {".text"};
    if (dataFirst) names.push_back(".data");
    names.push_back(".rsrc");
    l.rsrc = int(names.size()) - 1;
    if (l.relocations) names.push_back(".reloc");
    if (l.blocker) names.push_back(".tail");
    const uint32_t count = uint32_t(names.size());
    const uint32_t sectionTable = peOffset + 4 + 20 + optionalSize;
    const uint32_t headers = Align(sectionTable + count * kSectionHeaderSize, l.fileAlignment);

    const uint32_t resources = in.Below(10);
    for (uint32_t i = 0; i < resources; i++) table.Add(MakeResource(in));

    uint32_t va = l.sectionAlignment, raw = headers;
    std::vector<std::vector<uint8_t>> contents;
    for (uint32_t i = 0; i < count; i++) {
        PeSection s;
        s.name = names[i];
        s.virtualAddress = va;
        std::vector<uint8_t> bytes;
        if (int(i) == l.rsrc) {
            l.rsrcBytes = table.Build(va);
            bytes = l.rsrcBytes;
            s.characteristics = 0x40000040;
        } else {
            // Code and data bytes never hold the archive marker's first byte.
            const uint32_t n = 1 + in.Below(200);
            for (uint32_t k = 0; k < n; k++) bytes.push_back(uint8_t(in.Byte() & 0x7F));
            s.characteristics = 0x60000020;
        }
        s.virtualSize = uint32_t(bytes.size()) + (int(i) == l.rsrc ? 0 : in.Below(64));
        s.rawSize = bytes.empty() ? 0 : Align(uint32_t(bytes.size()), l.fileAlignment);
        s.rawOffset = s.rawSize ? raw : 0;
        bytes.resize(s.rawSize, 0);
        raw += s.rawSize;
        va = Align(va + (s.virtualSize ? s.virtualSize : s.rawSize), l.sectionAlignment);
        l.sections.push_back(s);
        contents.push_back(bytes);
    }
    l.imageEnd = raw;

    std::vector<uint8_t> f(headers, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, peOffset);
    memcpy(&f[peOffset], "PE\0\0", 4);
    const uint32_t fileHeader = peOffset + 4;
    Put16(f, fileHeader, l.pe32Plus ? 0x8664 : 0x14C);
    Put16(f, fileHeader + 2, count);
    Put16(f, fileHeader + 16, optionalSize);
    const uint32_t opt = fileHeader + 20;
    Put16(f, opt, l.pe32Plus ? 0x20B : 0x10B);
    Put32(f, opt + 8, 0x1000);  // initialized data
    Put32(f, opt + 32, l.sectionAlignment);
    Put32(f, opt + 36, l.fileAlignment);
    Put32(f, opt + 56, va);       // image size
    Put32(f, opt + 60, headers);  // header size
    const uint32_t dirs = opt + (l.pe32Plus ? 112 : 96);
    Put32(f, dirs - 4, 16);
    Put32(f, dirs + kDirResources * 8, l.sections[l.rsrc].virtualAddress);
    Put32(f, dirs + kDirResources * 8 + 4, uint32_t(l.rsrcBytes.size()));
    if (l.relocations) {
        const PeSection& r = l.sections[l.rsrc + 1];
        Put32(f, dirs + kDirRelocations * 8, r.virtualAddress);
        Put32(f, dirs + kDirRelocations * 8 + 4, r.virtualSize);
    }
    for (uint32_t i = 0; i < count; i++) {
        const PeSection& s = l.sections[i];
        const uint32_t at = sectionTable + i * kSectionHeaderSize;
        memcpy(&f[at], s.name.data(), s.name.size());
        Put32(f, at + 8, s.virtualSize);
        Put32(f, at + 12, s.virtualAddress);
        Put32(f, at + 16, s.rawSize);
        Put32(f, at + 20, s.rawOffset);
        Put32(f, at + 36, s.characteristics);
        f.insert(f.end(), contents[i].begin(), contents[i].end());
    }

    // The archive: sometimes a gap first, then the marker, the main block,
    // blocks of a type the reader steps over, an end block or not.
    // A signature is appended at a multiple of 8 bytes; zeros in front of
    // the archive make its end one (as `vok sfx` writes it), or zeros
    // follow the archive instead (as signing a file that ends unaligned
    // adds them), with an end block or without.
    const uint32_t archive = in.Byte();
    if (archive & 1) {
        const size_t moduleEnd = f.size() + (archive >> 4) * 8;
        std::vector<uint8_t> a(kArchiveMarker, kArchiveMarker + kMarkerSize);
        AddBlock(a, BlockMain, 0, std::vector<uint8_t>(6, 0), nullptr);
        l.unknownBlocks = (archive >> 1) & 3;
        for (uint32_t i = 0; i < l.unknownBlocks; i++) {
            std::vector<uint8_t> data(in.Below(40), uint8_t(i));
            AddBlock(a, 0x7E, 0, {}, &data);
        }
        l.endBlock = in.Flag();
        if (l.endBlock) AddBlock(a, BlockEnd, 0, {}, nullptr);
        const bool padAfter = (archive & 8) != 0;
        f.resize(padAfter ? moduleEnd : Align(uint32_t(moduleEnd + a.size()), 8) - a.size(), 0);
        l.archiveStart = uint32_t(f.size());
        f.insert(f.end(), a.begin(), a.end());
    }

    // The certificate table: none, at the end (padded to 8 bytes, as
    // signing tools write it), or where it does not end the file.
    const uint32_t cert = in.Byte() % 4;
    if (cert != 0) {
        f.resize(Align(uint32_t(f.size()), 8), 0);
        const uint32_t size = kWinCertificateHeader + in.Below(48);
        l.certOffset = uint32_t(f.size());
        l.certSize = Align(size, 8);
        std::vector<uint8_t> table(l.certSize, 0x30);
        Put32(table, 0, l.certSize);
        Put16(table, 4, 0x200);
        Put16(table, 6, 2);
        f.insert(f.end(), table.begin(), table.end());
        l.certEndsFile = true;
        if (cert == 2) {
            // Bytes after the table.
            f.resize(f.size() + 16, 0x11);
            l.certEndsFile = false;
        } else if (cert == 3 && l.archiveStart != 0) {
            // An entry that points into the module instead.
            l.certOffset = l.sections[0].rawOffset;
            l.certSize = f.size() - l.certOffset;
            l.certEndsFile = false;
        }
        Put32(f, dirs + kDirSecurity * 8, l.certOffset);
        Put32(f, dirs + kDirSecurity * 8 + 4, l.certSize);
    }
    return f;
}

// The checksum of the file fed whole and in pieces of the sizes the bytes
// choose.
void CheckChecksum(const PeImage& image, Choices& in) {
    const std::vector<uint8_t>& b = image.Bytes();
    PeChecksum whole(image.ChecksumOffset());
    whole.Update(b.data(), b.size());
    PeChecksum pieces(image.ChecksumOffset());
    size_t at = 0;
    while (at < b.size()) {
        size_t n = 1 + in.Below(700);
        if (n > b.size() - at) n = b.size() - at;
        pieces.Update(b.data() + at, n);
        at += n;
    }
    CHECK(whole.Finish() == pieces.Finish());
}

// Reads the resource section; a table read must write back to bytes that
// read back to the same table.
bool ReadResources(const PeImage& image, ResourceTable& table) {
    const int index = image.ResourceSection();
    if (index < 0) return false;
    std::string error;
    const uint32_t rva = image.Sections()[index].virtualAddress;
    if (!table.Read(image.ResourceBytes(), rva, error)) return false;
    const std::vector<uint8_t> built = table.Build(rva);
    ResourceTable again;
    CHECK(again.Read(built, rva, error));
    CHECK(again.Build(rva) == built);
    // The catalog template's reader of string tables and dialogs.
    std::vector<ModuleText> texts;
    CollectModuleTexts(table, texts, error);
    return true;
}

// The reader's view of the file: where the archive starts and ends, and
// the blocks it walks.
void CheckReader(const std::vector<uint8_t>& f, const Layout* l) {
    // Module bytes (resource data, say) that happen to hold the marker put
    // the archive there; the layout says nothing then.
    if (l && l->archiveStart &&
        std::search(f.begin(), f.end(), kArchiveMarker, kArchiveMarker + kMarkerSize) - f.begin() !=
            std::ptrdiff_t(l->archiveStart))
        l = nullptr;
    // The certificate table as the reader looks for it: in the bytes after
    // the first 7, up to its marker search limit.
    if (l && l->archiveStart) {
        const size_t head = f.size() - kMarkerSize;
        const int64_t table = CertificateTableStart(f.data() + kMarkerSize, head, kMarkerSize, l->archiveStart,
                                                    int64_t(f.size()));
        const bool found = l->certEndsFile && l->certOffset >= l->archiveStart;
        CHECK(table == (found ? int64_t(l->certOffset) : -1));
    }
    static fuzzsupport::FuzzUi ui;
    fuzzsupport::InstallHooks(ui);
    const std::string& path = fuzzsupport::InputPath("pe");
    if (!fuzzsupport::WriteInput(path, f.data(), f.size())) return;
    ResetErrorState();
    try {
        ArchiveReader reader;
        const bool opened = reader.OpenArchive(path.c_str(), nullptr);
        if (l && l->archiveStart) {
            CHECK(opened);
            CHECK(reader.moduleOffset == l->archiveStart);
            const bool signedFile = l->certEndsFile && l->certOffset >= l->archiveStart;
            CHECK(reader.dataEnd == (signedFile ? int64_t(l->certOffset) : -1));
        }
        uint32_t blocks = 0;
        bool sawEnd = false;
        while (opened && reader.IsOpen() && blocks < 64) {
            if (reader.ReadHeader() == 0) break;
            blocks++;
            if (reader.lastBlockType == BlockEnd) {
                sawEnd = true;
                break;
            }
            reader.SeekToNextBlock();
        }
        // A signed archive, with an end block or without, is read to its
        // signature without a word.
        if (l && l->archiveStart && l->certEndsFile && l->certOffset >= l->archiveStart) {
            CHECK(blocks == l->unknownBlocks + (l->endBlock ? 1 : 0));
            CHECK(sawEnd == l->endBlock);
            CHECK(Errors().errorCount == 0);
        }
    } catch (const FatalExitSignal&) {
        CHECK(!(l && l->archiveStart));
    }
}

// The stored bytes of a section in a file.
std::vector<uint8_t> SectionBytes(const std::vector<uint8_t>& b, const PeSection& s) {
    return std::vector<uint8_t>(b.begin() + s.rawOffset, b.begin() + s.rawOffset + s.rawSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    Choices in(data, size);
    const uint32_t mode = in.Byte();
    const bool raw = mode % 4 == 0;
    Layout l;
    ResourceTable built;
    std::vector<uint8_t> file;
    if (raw) {
        size_t n;
        const uint8_t* rest = in.Rest(&n);
        file.assign(rest, rest + n);
    } else {
        file = BuildFile(in, l, built);
    }
    // Some built files are damaged: bytes changed or the file cut short.
    const bool damaged = !raw && (mode & 0x30) == 0x30;
    if (damaged) {
        const uint32_t changes = 1 + in.Below(4);
        for (uint32_t i = 0; i < changes && !file.empty(); i++) {
            const uint32_t v = in.Bits(32);
            const size_t at = (v >> 8) % file.size();
            if ((v & 0xFF) == 0)
                file.resize(at);
            else
                file[at] ^= uint8_t(v);
        }
    }
    const bool exact = !raw && !damaged;

    PeImage image;
    std::string error;
    const bool parsed = image.Parse(file, error);
    if (exact) CHECK(parsed);
    if (!parsed) {
        CheckReader(file, nullptr);
        return 0;
    }
    ResourceTable table;
    const bool read = ReadResources(image, table);
    if (exact) {
        CHECK(image.Sections().size() == l.sections.size());
        for (size_t i = 0; i < l.sections.size(); i++) {
            const PeSection& a = image.Sections()[i];
            const PeSection& b = l.sections[i];
            CHECK(a.name == b.name && a.virtualAddress == b.virtualAddress && a.virtualSize == b.virtualSize &&
                  a.rawOffset == b.rawOffset && a.rawSize == b.rawSize);
        }
        CHECK(image.ImageEnd() == l.imageEnd);
        CHECK(image.ResourceSection() == l.rsrc);
        CHECK(read);
        CHECK(table.Build(l.sections[l.rsrc].virtualAddress) == l.rsrcBytes);
        CHECK(image.Directory(kDirSecurity).rva == l.certOffset);
    }
    // Fed whole and in pieces, the checksum passes over the file twice a
    // byte at a time: a fifth of the run when done for every file, while its
    // few paths are all met within seconds. One file in four (not the ones
    // whose bytes ran out: their pieces would all be one byte long).
    if ((in.Byte() & 3) == 1)
        CheckChecksum(image, in);
    CheckReader(file, exact ? &l : nullptr);

    // The signature removed: the file ends where a table that ended it
    // began, and the entry is cleared.
    const bool hadEntry = image.Directory(kDirSecurity).rva != 0 || image.Directory(kDirSecurity).size != 0;
    CHECK(image.StripSignature() == hadEntry);
    CHECK(image.Directory(kDirSecurity).rva == 0 && image.Directory(kDirSecurity).size == 0);
    if (exact) {
        const bool cut = l.certOffset != 0 && l.certEndsFile && l.certOffset >= l.imageEnd;
        CHECK(image.Bytes().size() == (cut ? l.certOffset : file.size()));
    }
    if (!read) return 0;

    // New resources in place of the old: one more, or one fewer.
    const std::vector<uint8_t> before = image.Bytes();
    const int index = image.ResourceSection();
    const std::vector<PeSection> oldSections = image.Sections();
    const uint32_t rva = oldSections[index].virtualAddress;
    ResourceTable changed = table;
    if (in.Flag() && !changed.Items().empty())
        changed.Remove(changed.Items()[0].type, changed.Items()[0].name);
    else
        changed.Add(MakeResource(in));
    const std::vector<uint8_t> section = changed.Build(rva);
    const bool replaced = image.ReplaceResources(section, error);
    if (exact) CHECK(replaced == !l.blocker);
    if (!replaced) return 0;

    PeImage again;
    CHECK(again.Parse(image.Bytes(), error));
    CHECK(again.ResourceSection() == index);
    ResourceTable reread;
    CHECK(ReadResources(again, reread));
    CHECK(reread.Build(rva) == section);
    if (!exact) return 0;
    // The sections in front of the resources keep their bytes, those
    // behind them (the relocations) keep theirs at their new place, and what
    // followed the image still follows it.
    for (size_t i = 0; i < oldSections.size(); i++) {
        if (int(i) == index) continue;
        CHECK(SectionBytes(again.Bytes(), again.Sections()[i]) == SectionBytes(before, oldSections[i]));
        if (int(i) < index)
            CHECK(again.Sections()[i].rawOffset == oldSections[i].rawOffset);
        else
            CHECK(again.Directory(kDirRelocations).rva == again.Sections()[i].virtualAddress);
    }
    std::vector<uint8_t> oldTail(before.begin() + l.imageEnd, before.end());
    const std::vector<uint8_t>& now = again.Bytes();
    CHECK(now.size() == again.ImageEnd() + oldTail.size());
    CHECK(std::equal(oldTail.begin(), oldTail.end(), now.begin() + again.ImageEnd()));
    return 0;
}
