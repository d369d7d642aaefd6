/*
 * Reads a Windows PE executable held in memory, checks its headers and section table, and can
 * rewrite it by dropping the certificate table or by putting new resource data in place of the
 * resource section. Parse must succeed first: it copies the bytes and records the header offsets,
 * the alignments, the section list and imageEnd_, the file offset where headers and section data
 * end, and every other method relies on these. ReplaceResources refuses a module whose certificate
 * entry is set, so StripSignature comes before it. PeChecksum sums a byte stream as 16-bit words
 * with end-around carry, then adds the length.
 */
#include "cli/pe_image.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t kFileHeaderSize = 20;
const size_t kSectionHeaderSize = 40;
const uint16_t kMagicPe32 = 0x10B;
const uint16_t kMagicPe32Plus = 0x20B;
const uint32_t kSectionInitializedData = 0x00000040;
const uint32_t kMaxFileAlignment = 0x10000;

// Reads little-endian with no bounds check; callers have already checked that the bytes exist.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Needs a power-of-two alignment, for example AlignUp(0x1234, 0x200) gives 0x1433 & ~0x1FF =
// 0x1400.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes a section occupies in memory (a virtual size of 0 means its raw size).
uint32_t MemorySize(const PeSection& s) { return s.virtualSize ? s.virtualSize : s.rawSize; }

}  // namespace

uint32_t PeImage::Get32(size_t at) const {
    return uint32_t(bytes_[at]) | (uint32_t(bytes_[at + 1]) << 8) | (uint32_t(bytes_[at + 2]) << 16) |
           (uint32_t(bytes_[at + 3]) << 24);
}

void PeImage::Put32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes_[at + i] = uint8_t(value >> (8 * i));
}

bool PeImage::Parse(const std::vector<uint8_t>& bytes, std::string& error) {
    bytes_ = bytes;
    sections_.clear();
    const size_t size = bytes_.size();
    if (size < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
        error = "not a Windows executable (no MZ header)";
        return false;
    }
    peHeader_ = Get32(0x3C);
    // peHeader_ > size is tested first so that size - peHeader_ cannot wrap around.
    if (peHeader_ > size || size - peHeader_ < 4 + kFileHeaderSize ||
        std::memcmp(&bytes_[peHeader_], "PE\0\0", 4) != 0) {
        error = "not a Windows executable (no PE header)";
        return false;
    }
    const size_t fileHeader = peHeader_ + 4;
    const uint32_t sectionCount = Le16(bytes_, fileHeader + 2);
    const uint32_t optionalSize = Le16(bytes_, fileHeader + 16);
    optionalHeader_ = fileHeader + kFileHeaderSize;
    sectionTable_ = optionalHeader_ + optionalSize;
    // The section count is at most 65535, so sectionCount * 40 cannot overflow, and the whole
    // table is known to lie inside the file.
    if (optionalSize < 96 || sectionTable_ + sectionCount * kSectionHeaderSize > size) {
        error = "the PE headers are cut short";
        return false;
    }
    const uint16_t magic = Le16(bytes_, optionalHeader_);
    size_t directories;
    // The data directories start at 96 bytes into a PE32 optional header and at 112 in PE32+;
    // their count is the 32-bit field just before them.
    if (magic == kMagicPe32) {
        directories = 96;
    } else if (magic == kMagicPe32Plus) {
        directories = 112;
    } else {
        error = "unknown optional header kind";
        return false;
    }
    if (optionalSize < directories) {
        error = "the optional header is cut short";
        return false;
    }
    directoryCount_ = Get32(optionalHeader_ + directories - 4);
    // The sum is widened to 64 bits so that a huge directory count cannot wrap and pass the check.
    if (directories + uint64_t(directoryCount_) * 8 > optionalSize) {
        error = "the data directories do not fit the optional header";
        return false;
    }
    sectionAlignment_ = Get32(optionalHeader_ + 32);
    fileAlignment_ = Get32(optionalHeader_ + 36);
    // An executable's file alignment is at most 64 KiB; a larger one would
    // make a replaced resource section that large.
    if (!PowerOfTwo(sectionAlignment_) || !PowerOfTwo(fileAlignment_) || fileAlignment_ > sectionAlignment_ ||
        fileAlignment_ > kMaxFileAlignment) {
        error = "bad section or file alignment";
        return false;
    }
    // imageEnd_ starts at the header size and grows to the end of the furthest stored section
    // data; anything past it is trailing data.
    imageEnd_ = Get32(optionalHeader_ + 60);  // SizeOfHeaders
    uint32_t lastVa = 0;
    for (uint32_t i = 0; i < sectionCount; i++) {
        const size_t at = sectionTable_ + i * kSectionHeaderSize;
        PeSection s;
        const char* name = reinterpret_cast<const char*>(&bytes_[at]);
        s.name.assign(name, strnlen(name, 8));
        s.virtualSize = Get32(at + 8);
        s.virtualAddress = Get32(at + 12);
        s.rawSize = Get32(at + 16);
        s.rawOffset = Get32(at + 20);
        s.characteristics = Get32(at + 36);
        if (s.rawSize && (s.rawOffset > size || size - s.rawOffset < s.rawSize)) {
            error = "section " + s.name + " lies beyond the end of the file";
            return false;
        }
        // Sections must ascend in memory without overlapping: each one starts at or after the
        // previous one's end, on a section-alignment boundary.
        if (s.virtualAddress < lastVa || s.virtualAddress % sectionAlignment_) {
            error = "sections out of order or unaligned";
            return false;
        }
        lastVa = s.virtualAddress + MemorySize(s);
        if (s.rawSize) imageEnd_ = std::max<size_t>(imageEnd_, size_t(s.rawOffset) + s.rawSize);
        sections_.push_back(s);
    }
    if (imageEnd_ > size) {
        error = "the PE headers are cut short";
        return false;
    }
    return true;
}

// Returns a zero entry for an index the header does not cover.
PeDirectory PeImage::Directory(int index) const {
    PeDirectory d;
    if (index < 0 || uint32_t(index) >= directoryCount_) return d;
    const size_t base = optionalHeader_ + (Le16(bytes_, optionalHeader_) == kMagicPe32 ? 96 : 112) + index * 8;
    d.rva = Get32(base);
    d.size = Get32(base + 4);
    return d;
}

uint32_t PeImage::SizeOfImage() const { return Get32(optionalHeader_ + 56); }

// Looks for the section whose memory range holds the resource RVA, or returns -1 when there is no
// resource entry or no such section.
int PeImage::ResourceSection() const {
    const PeDirectory d = Directory(kDirResources);
    if (d.rva == 0) return -1;
    for (size_t i = 0; i < sections_.size(); i++) {
        const PeSection& s = sections_[i];
        if (d.rva >= s.virtualAddress && d.rva < s.virtualAddress + MemorySize(s)) return int(i);
    }
    return -1;
}

std::vector<uint8_t> PeImage::ResourceBytes() const {
    std::vector<uint8_t> out;
    const int index = ResourceSection();
    if (index < 0) return out;
    const PeSection& s = sections_[index];
    // Beyond its stored bytes a section is zeros; a few are enough for a
    // directory that ends there, and a huge virtual size is not followed.
    out.assign(std::min<size_t>(MemorySize(s), size_t(s.rawSize) + 65536), 0);
    const uint32_t n = std::min(s.rawSize, MemorySize(s));
    std::copy(bytes_.begin() + s.rawOffset, bytes_.begin() + s.rawOffset + n, out.begin());
    return out;
}

// Writes back only the sizes and addresses; the name and characteristics stay as they were.
void PeImage::WriteSectionHeader(size_t index) {
    const size_t at = sectionTable_ + index * kSectionHeaderSize;
    const PeSection& s = sections_[index];
    Put32(at + 8, s.virtualSize);
    Put32(at + 12, s.virtualAddress);
    Put32(at + 16, s.rawSize);
    Put32(at + 20, s.rawOffset);
}

// Returns false when there is no certificate entry; otherwise it always clears the entry, but it
// cuts the file only when the table lies behind the image data and reaches the end of the file.
bool PeImage::StripSignature() {
    const PeDirectory d = Directory(kDirSecurity);
    if (d.rva == 0 && d.size == 0) return false;
    // The certificate table's "address" is a file offset.
    if (d.rva >= imageEnd_ && uint64_t(d.rva) + d.size <= bytes_.size() &&
        uint64_t(d.rva) + AlignUp(d.size, 8) >= bytes_.size())
        bytes_.resize(d.rva);
    const size_t base = optionalHeader_ + (Le16(bytes_, optionalHeader_) == kMagicPe32 ? 96 : 112) + kDirSecurity * 8;
    Put32(base, 0);
    Put32(base + 4, 0);
    return true;
}

bool PeImage::ReplaceResources(const std::vector<uint8_t>& data, std::string& error) {
    const int index = ResourceSection();
    if (index < 0) {
        error = "the module has no resource section";
        return false;
    }
    const PeDirectory security = Directory(kDirSecurity);
    if (security.rva || security.size) {
        error = "the module is signed; its signature must be removed first";
        return false;
    }
    PeSection& rsrc = sections_[index];
    if (Directory(kDirResources).rva != rsrc.virtualAddress || rsrc.rawSize == 0) {
        error = "the resource directory does not start its own section";
        return false;
    }
    const size_t dirBase = optionalHeader_ + (Le16(bytes_, optionalHeader_) == kMagicPe32 ? 96 : 112);
    // Every section behind the resources must be one that only a data
    // directory refers to; the relocations are the one kind known to be so.
    const PeDirectory relocations = Directory(kDirRelocations);
    // Only the relocations are moved, so any other section behind the resources, or one stored
    // overlapping them, stops the rewrite.
    for (size_t i = index + 1; i < sections_.size(); i++) {
        const PeSection& s = sections_[i];
        const bool isRelocations = relocations.rva == s.virtualAddress && relocations.size <= MemorySize(s);
        if (!isRelocations || s.rawOffset < rsrc.rawOffset + rsrc.rawSize) {
            error = "section " + s.name +
                    " follows the resources and cannot be moved; the resource section must be last or followed "
                    "only by the relocations";
            return false;
        }
    }
    // Earlier sections stay where they are, so none may store bytes at or past the resource data.
    for (int i = 0; i < index; i++) {
        const PeSection& s = sections_[i];
        if (s.rawSize && uint64_t(s.rawOffset) + s.rawSize > rsrc.rawOffset) {
            error = "section " + s.name + " is stored behind the resources in the file";
            return false;
        }
    }
    // Only the resource and relocation entries are updated, so any other directory pointing at or
    // past the resources would be left stale.
    for (uint32_t d = 0; d < directoryCount_; d++) {
        const PeDirectory dir = Directory(int(d));
        if (d == kDirResources || d == kDirSecurity || d == kDirRelocations || dir.rva == 0) continue;
        if (dir.rva >= rsrc.virtualAddress) {
            error = "data directory " + std::to_string(d) + " lies in or behind the resource section";
            return false;
        }
    }

    std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + rsrc.rawOffset);
    const uint32_t oldRaw = rsrc.rawSize;
    rsrc.virtualSize = uint32_t(data.size());
    // The stored size is padded to the file alignment, for example 0x1234 bytes with 0x200
    // alignment become 0x1400, with zeros added on the next line.
    rsrc.rawSize = AlignUp(uint32_t(data.size()), fileAlignment_);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(size_t(rsrc.rawOffset) + rsrc.rawSize, 0);
    // Each following section is placed at the next section-aligned address after the one before
    // it.
    uint32_t nextVa = AlignUp(rsrc.virtualAddress + MemorySize(rsrc), sectionAlignment_);
    uint32_t newRelocationsRva = relocations.rva;
    for (size_t i = index + 1; i < sections_.size(); i++) {
        PeSection& s = sections_[i];
        if (s.virtualAddress == relocations.rva) newRelocationsRva = nextVa;
        // The source iterator is taken from the old bytes before rawOffset is overwritten with the
        // section's new place in out.
        const std::vector<uint8_t>::const_iterator from = bytes_.begin() + s.rawOffset;
        s.virtualAddress = nextVa;
        s.rawOffset = uint32_t(out.size());
        out.insert(out.end(), from, from + s.rawSize);
        nextVa = AlignUp(s.virtualAddress + MemorySize(s), sectionAlignment_);
    }
    // Trailing data past the old image end, such as an appended payload, is carried over
    // unchanged.
    out.insert(out.end(), bytes_.begin() + imageEnd_, bytes_.end());
    bytes_.swap(out);
    // Headers: section table, directory entries, image size, initialized data.
    for (size_t i = index; i < sections_.size(); i++) WriteSectionHeader(i);
    Put32(dirBase + kDirResources * 8 + 4, uint32_t(data.size()));
    if (relocations.rva) Put32(dirBase + kDirRelocations * 8, newRelocationsRva);
    // SizeOfImage becomes the aligned end of the last section.
    Put32(optionalHeader_ + 56, nextVa);
    if (rsrc.characteristics & kSectionInitializedData)
        Put32(optionalHeader_ + 8, Get32(optionalHeader_ + 8) - oldRaw + rsrc.rawSize);
    // Recomputed from the sections' new raw extents so that later calls see the moved layout.
    imageEnd_ = 0;
    for (const PeSection& s : sections_)
        if (s.rawSize) imageEnd_ = std::max<size_t>(imageEnd_, size_t(s.rawOffset) + s.rawSize);
    return true;
}

// Bytes pair into little-endian words, even across calls, because haveLow_ keeps an odd byte; the
// four bytes from skipAt_ count as zero, and the carry is folded back after each addition.
void PeChecksum::Update(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        const uint64_t position = length_ + i;
        const uint8_t b = (position >= skipAt_ && position < skipAt_ + 4) ? 0 : data[i];
        if (!haveLow_) {
            low_ = b;
            haveLow_ = true;
            continue;
        }
        sum_ += uint32_t(low_) | (uint32_t(b) << 8);
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        haveLow_ = false;
    }
    length_ += size;
}

uint32_t PeChecksum::Finish() const {
    uint32_t sum = sum_;
    // An odd final byte counts as a word with a zero high byte.
    if (haveLow_) {
        sum += low_;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + length_);
}
