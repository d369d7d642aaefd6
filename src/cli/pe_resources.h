// The resources of a Windows executable: the three-level directory of the
// resource section (type, name, language) read into a flat table, and a
// table written back as a resource section for a given virtual address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ResourceType : uint16_t {
    kResBitmap = 2,
    kResIcon = 3,
    kResDialog = 5,
    kResString = 6,
    kResIconGroup = 14,
    kResVersion = 16,
    kResManifest = 24,
};

// A resource type or name: a number, or a string when text is not empty.
struct ResourceId {
    uint16_t number = 0;
    std::u16string text;

    static ResourceId Number(uint16_t n);
    static ResourceId Text(const std::string& ascii);
    bool IsText() const { return !text.empty(); }
    // "100" or the name (characters above 0x7F as '?').
    std::string Describe() const;
    bool operator==(const ResourceId& other) const { return number == other.number && text == other.text; }
};

struct Resource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};

class ResourceTable {
public:
    // Reads the resource directory of a section loaded at sectionRva. False
    // with a reason when the directory is damaged (offsets outside the
    // section, a tree deeper or shallower than three levels, entries that
    // together copy more than twice the section's bytes).
    bool Read(const std::vector<uint8_t>& section, uint32_t sectionRva, std::string& error);

    // The section bytes for this table at sectionRva. The order is fixed by
    // the contents alone (named entries first, each level sorted), and the
    // directories carry no time stamp, so equal tables give equal bytes.
    std::vector<uint8_t> Build(uint32_t sectionRva) const;

    const std::vector<Resource>& Items() const { return items_; }
    // The first resource of this type and name (any language), or null.
    const Resource* Find(const ResourceId& type, const ResourceId& name) const;
    std::vector<const Resource*> OfType(const ResourceId& type) const;
    // Removes every language of this type and name; the number removed.
    size_t Remove(const ResourceId& type, const ResourceId& name);
    void Add(const Resource& resource) { items_.push_back(resource); }
    // The language most resources have (0 for an empty table).
    uint16_t CommonLanguage() const;

private:
    std::vector<Resource> items_;
};
