// A 32-bit Windows executable (PE32) held in memory: its headers, sections
// and data directories, the replacement of its resource section by one of a
// different size, and the file checksum of the optional header.
//
// Only what `vok sfx` needs is modelled. The resource section may grow or
// shrink when every section behind it is one that nothing but a data
// directory refers to (the base relocations): those sections move up or
// down with it. Code and data sections never move.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Data directory slots used here.
enum : int {
    kDirResources = 2,
    kDirSecurity = 4,
    kDirRelocations = 5,
};

struct PeSection {
    std::string name;  // up to 8 characters
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint32_t characteristics = 0;
};

struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

class PeImage {
public:
    // Reads the headers of bytes (the whole file). False with a reason when
    // the bytes are not a well-formed PE32 image.
    bool Parse(const std::vector<uint8_t>& bytes, std::string& error);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<PeSection>& Sections() const { return sections_; }
    PeDirectory Directory(int index) const;
    uint32_t SectionAlignment() const { return sectionAlignment_; }
    uint32_t FileAlignment() const { return fileAlignment_; }
    uint32_t SizeOfImage() const;
    // File offset of the optional header's CheckSum field.
    size_t ChecksumOffset() const { return optionalHeader_ + 64; }
    // End of the last section's raw data: where appended data begins.
    size_t ImageEnd() const { return imageEnd_; }

    // The section that holds the resource directory, or -1.
    int ResourceSection() const;
    // The resource section's bytes (its virtual size, zero-filled beyond the
    // raw data). Empty when there is none.
    std::vector<uint8_t> ResourceBytes() const;

    // Puts data in place of the resource section's contents (data was laid
    // out for the section's unchanged virtual address). Sections behind it
    // move; sizes, the image size and the directory entries follow; data
    // appended after the image stays appended. False with a reason when the
    // layout does not allow it.
    bool ReplaceResources(const std::vector<uint8_t>& data, std::string& error);

    // Removes a certificate table (a signature) that ends the file and
    // clears its directory entry: any change to the file, appending an
    // archive included, makes it invalid. True when one was removed.
    bool StripSignature();

private:
    uint32_t Get32(size_t at) const;
    void Put32(size_t at, uint32_t value);
    void WriteSectionHeader(size_t index);

    std::vector<uint8_t> bytes_;
    std::vector<PeSection> sections_;
    size_t peHeader_ = 0;         // offset of "PE\0\0"
    size_t optionalHeader_ = 0;   // offset of the optional header
    size_t sectionTable_ = 0;     // offset of the first section header
    uint32_t directoryCount_ = 0;
    uint32_t sectionAlignment_ = 0;
    uint32_t fileAlignment_ = 0;
    size_t imageEnd_ = 0;
};

// The optional header's file checksum, computed over a file fed in pieces
// (any sizes): 16-bit little-endian words summed with the carries folded
// back, the four checksum bytes counted as zero, plus the file length.
class PeChecksum {
public:
    explicit PeChecksum(uint64_t checksumOffset) : skipAt_(checksumOffset) {}
    void Update(const uint8_t* data, size_t size);
    uint32_t Finish() const;

private:
    uint64_t skipAt_;
    uint64_t length_ = 0;
    uint32_t sum_ = 0;
    bool haveLow_ = false;  // an odd byte waits for its high half
    uint8_t low_ = 0;
};
