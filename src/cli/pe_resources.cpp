/*
 * Reads a resource section's three-level directory (type, name, language) into a flat list of
 * resources, and writes such a list back out as a new section for a given virtual address.
 * TreeReader walks the directory recursively from offset 0. It carries one Resource as the path,
 * filled in level by level, and pushes a copy of it at each data entry. It bounds the walk by
 * counting the entries visited and the bytes copied, so that a damaged directory can neither loop
 * nor multiply its data. Build groups the flat items into sorted maps, assigns every offset in a
 * first pass, then writes each table, string and data block in a second.
 */
#include "cli/pe_resources.h"

#include <algorithm>
#include <map>

namespace {

// Sizes fixed by the PE resource format: a directory header whose last two 16-bit fields count
// named and numbered entries, an entry of name field plus target, and a data entry of RVA, size,
// code page and a reserved word.
const size_t kDirectoryHeaderSize = 16;
const size_t kEntrySize = 8;
const size_t kDataEntrySize = 16;
// In a name field the high bit marks an offset to a length-prefixed UTF-16 string; in a target
// field it marks an offset to a subdirectory rather than to a data entry.
const uint32_t kHighBit = 0x80000000u;

// Little-endian reads with no bounds check of their own: every caller checks the range in the
// section before reading.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Rounds up to a multiple of a, which must not be zero; for example Align(37, 8) = (44 / 8) * 8 =
// 40, and Align(40, 8) stays 40.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Only ASCII letters are folded; every other code unit compares by its value.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Directory order: named entries first, compared without regard to ASCII
// case as the system's search does; then numbers in ascending order.
bool IdLess(const ResourceId& a, const ResourceId& b) {
    // A text ID sorts before any number; two numbers compare by value alone.
    if (a.IsText() != b.IsText()) return a.IsText();
    if (!a.IsText()) return a.number < b.number;
    const size_t n = std::min(a.text.size(), b.text.size());
    for (size_t i = 0; i < n; i++) {
        const char16_t x = Upper(a.text[i]), y = Upper(b.text[i]);
        if (x != y) return x < y;
    }
    // With an equal prefix the shorter name comes first, so "AB" precedes "ABC".
    if (a.text.size() != b.text.size()) return a.text.size() < b.text.size();
    // Names that differ only in case are ordered by their exact code units, so "Ab" and "aB" stay
    // distinct keys in Build's maps instead of merging into one.
    return a.text < b.text;
}

class TreeReader {
public:
    TreeReader(const std::vector<uint8_t>& s, uint32_t rva, std::vector<Resource>& out, std::string& error)
        : section_(s), rva_(rva), out_(out), error_(error) {}

    // Level 0 is the root (types), level 1 names, level 2 languages. Levels 0 and 1 recurse and
    // level 2 refuses subdirectories, so the recursion is never deeper than three calls. path
    // keeps the type and name of the current branch and is overwritten entry by entry.
    bool Directory(size_t at, int level, Resource& path) {
        if (at + kDirectoryHeaderSize > section_.size()) return Fail("a directory lies outside the section");
        // Named and numbered counts are added as size_t, so two counts of 65535 cannot wrap a
        // 16-bit sum.
        const size_t count = size_t(Get16(section_, at + 12)) + Get16(section_, at + 14);
        if (at + kDirectoryHeaderSize + count * kEntrySize > section_.size())
            return Fail("directory entries lie outside the section");
        for (size_t i = 0; i < count; i++) {
            // Entries of a sound tree are distinct 8-byte records; more
            // visits than the section holds mean entries shared in a loop.
            if (++visited_ > section_.size() / kEntrySize) return Fail("directories share their entries");
            const size_t entry = at + kDirectoryHeaderSize + i * kEntrySize;
            const uint32_t nameField = Get32(section_, entry);
            const uint32_t target = Get32(section_, entry + 4);
            ResourceId id;
            // The name offset is relative to the start of the section, like every offset inside
            // the tree.
            if (nameField & kHighBit) {
                if (!Name(nameField & ~kHighBit, id.text)) return false;
                if (id.text.empty()) return Fail("an empty resource name");
            } else {
                // Numeric IDs are 16 bits; any larger value without the high bit is refused.
                if (nameField > 0xFFFF) return Fail("a resource number above 65535");
                id.number = uint16_t(nameField);
            }
            if (level == 0) path.type = id;
            if (level == 1) path.name = id;
            if (level < 2) {
                // Above the language level every entry must lead to a subdirectory.
                if (!(target & kHighBit)) return Fail("data where a directory belongs");
                if (!Directory(target & ~kHighBit, level + 1, path)) return false;
                continue;
            }
            // At the language level the target is the offset of a data entry, given without the
            // high bit.
            if (target & kHighBit) return Fail("the directory tree is deeper than three levels");
            if (id.IsText()) return Fail("a language given by name");
            path.language = id.number;
            if (!Data(target, path)) return false;
        }
        return true;
    }

private:
    // Prefixes the reason and returns false, so a caller can write return Fail(...).
    bool Fail(const char* why) {
        error_ = std::string("damaged resource directory: ") + why;
        return false;
    }

    // Counts bytes about to be copied out of the section. A sound section
    // stores each resource's data and each name once, so the copies stay
    // within its size (twice that leaves room for names shared by several
    // entries); entries of a damaged directory that all point at the same
    // large data would copy the section once per entry.
    bool Copying(size_t bytes) {
        // Written as a subtraction so that copied_ + bytes cannot overflow. copied_ never passes
        // twice the section size, so the subtraction cannot wrap. For a 1000-byte section the
        // budget is 2000 bytes: after 1500 bytes, a 600-byte entry fails.
        if (bytes > 2 * section_.size() - copied_) return Fail("entries share their data");
        copied_ += bytes;
        return true;
    }

    bool Name(size_t at, std::u16string& text) {
        if (at + 2 > section_.size()) return Fail("a name lies outside the section");
        // The length counts UTF-16 units; the string takes 2 + 2 * length bytes.
        const size_t length = Get16(section_, at);
        if (at + 2 + length * 2 > section_.size()) return Fail("a name lies outside the section");
        if (!Copying(length * 2)) return false;
        text.clear();
        for (size_t i = 0; i < length; i++) text.push_back(char16_t(Get16(section_, at + 2 + i * 2)));
        return true;
    }

    bool Data(size_t at, Resource& path) {
        if (at + kDataEntrySize > section_.size()) return Fail("a data entry lies outside the section");
        const uint32_t dataRva = Get32(section_, at);
        const uint32_t size = Get32(section_, at + 4);
        // The three tests run in this order so that no subtraction wraps: the data starts below
        // the section, starts past its end, or runs past its end. With the section at 0x3000 and
        // 0x200 bytes long, data at 0x3180 of 0x100 bytes leaves only 0x80 bytes and fails.
        if (dataRva < rva_ || dataRva - rva_ > section_.size() || section_.size() - (dataRva - rva_) < size)
            return Fail("resource data lies outside the section");
        if (!Copying(size)) return false;
        Resource r = path;
        // The code page sits at +8; the reserved word at +12 is not read.
        r.codePage = Get32(section_, at + 8);
        const size_t from = dataRva - rva_;
        r.data.assign(section_.begin() + from, section_.begin() + from + size);
        out_.push_back(r);
        return true;
    }

    const std::vector<uint8_t>& section_;
    uint32_t rva_;
    std::vector<Resource>& out_;
    std::string& error_;
    size_t visited_ = 0;
    size_t copied_ = 0;  // data and name bytes copied so far
};

}  // namespace

ResourceId ResourceId::Number(uint16_t n) {
    ResourceId id;
    id.number = n;
    return id;
}

// Each byte is widened as it is, so only ASCII input gives the matching UTF-16 name.
ResourceId ResourceId::Text(const std::string& ascii) {
    ResourceId id;
    for (unsigned char c : ascii) id.text.push_back(char16_t(c));
    return id;
}

std::string ResourceId::Describe() const {
    if (!IsText()) return std::to_string(number);
    std::string s;
    for (char16_t c : text) s.push_back(c < 0x80 ? char(c) : '?');
    return s;
}

// Clears the table first. On failure it keeps the resources read before the damage was found.
bool ResourceTable::Read(const std::vector<uint8_t>& section, uint32_t sectionRva, std::string& error) {
    items_.clear();
    Resource path;
    TreeReader reader(section, sectionRva, items_, error);
    return reader.Directory(0, 0, path);
}

// When items share type, name and language, the later one in items_ overwrites the map slot and
// only it is written.
std::vector<uint8_t> ResourceTable::Build(uint32_t sectionRva) const {
    // type -> name -> language -> resource, each level in directory order.
    struct IdOrder {
        bool operator()(const ResourceId& a, const ResourceId& b) const { return IdLess(a, b); }
    };
    using Languages = std::map<uint16_t, const Resource*>;
    using Names = std::map<ResourceId, Languages, IdOrder>;
    std::map<ResourceId, Names, IdOrder> tree;
    for (const Resource& r : items_) tree[r.type][r.name][r.language] = &r;

    // For example, 3 entries take 16 + 3 * 8 = 40 bytes.
    auto tableSize = [](size_t entries) { return kDirectoryHeaderSize + entries * kEntrySize; };
    // Offsets: the root, the type directories, the name directories, then
    // the data entries, the name strings and the data.
    size_t offset = tableSize(tree.size());
    std::map<const Names*, size_t> typeDir;
    for (const auto& t : tree) {
        typeDir[&t.second] = offset;
        offset += tableSize(t.second.size());
    }
    std::map<const Languages*, size_t> nameDir;
    size_t leaves = 0;
    for (const auto& t : tree)
        for (const auto& n : t.second) {
            nameDir[&n.second] = offset;
            offset += tableSize(n.second.size());
            leaves += n.second.size();
        }
    // Data entries start right after the last name directory, one per leaf in traversal order.
    const size_t dataEntries = offset;
    offset += leaves * kDataEntrySize;
    // A set of the name strings keyed by text, so a name used by several entries is stored only
    // once; the value becomes its offset.
    std::map<std::u16string, size_t> strings;
    for (const auto& t : tree) {
        if (t.first.IsText()) strings[t.first.text] = 0;
        for (const auto& n : t.second)
            if (n.first.IsText()) strings[n.first.text] = 0;
    }
    for (auto& s : strings) {
        s.second = offset;
        // A 2-byte length prefix plus 2 bytes per code unit.
        offset += 2 + s.first.size() * 2;
    }
    // Every data block starts on an 8-byte boundary and is padded to the next one.
    offset = Align(offset, 8);
    std::vector<size_t> dataAt;
    for (const auto& t : tree)
        for (const auto& n : t.second)
            for (const auto& l : n.second) {
                // dataAt is filled in the same nested order as the writing loop below, so leaf
                // indexes both alike.
                dataAt.push_back(offset);
                offset = Align(offset + l.second->data.size(), 8);
            }

    // Zero-filled, so padding, reserved words and the directory fields that header does not set
    // all stay zero.
    std::vector<uint8_t> out(offset, 0);
    auto header = [&](size_t at, size_t named, size_t numbered) {
        Put16(out, at + 12, uint16_t(named));
        Put16(out, at + 14, uint16_t(numbered));
    };
    auto idField = [&](const ResourceId& id) {
        // Every text ID was entered in strings above, so operator[] finds an offset here and adds
        // no key.
        return id.IsText() ? uint32_t(kHighBit | strings[id.text]) : uint32_t(id.number);
    };
    auto countNamed = [](const auto& level) {
        size_t n = 0;
        for (const auto& e : level)
            if (e.first.IsText()) n++;
        return n;
    };
    header(0, countNamed(tree), tree.size() - countNamed(tree));
    size_t rootEntry = kDirectoryHeaderSize, leaf = 0;
    for (const auto& t : tree) {
        const size_t typeAt = typeDir[&t.second];
        Put32(out, rootEntry, idField(t.first));
        Put32(out, rootEntry + 4, uint32_t(kHighBit | typeAt));
        rootEntry += kEntrySize;
        header(typeAt, countNamed(t.second), t.second.size() - countNamed(t.second));
        size_t typeEntry = typeAt + kDirectoryHeaderSize;
        for (const auto& n : t.second) {
            const size_t nameAt = nameDir[&n.second];
            Put32(out, typeEntry, idField(n.first));
            Put32(out, typeEntry + 4, uint32_t(kHighBit | nameAt));
            typeEntry += kEntrySize;
            // Name directories hold only numbered entries, one per language.
            header(nameAt, 0, n.second.size());
            size_t nameEntry = nameAt + kDirectoryHeaderSize;
            for (const auto& l : n.second) {
                const size_t entryAt = dataEntries + leaf * kDataEntrySize;
                Put32(out, nameEntry, l.first);
                // A leaf target is the bare offset of its data entry, without the high bit.
                Put32(out, nameEntry + 4, uint32_t(entryAt));
                nameEntry += kEntrySize;
                const Resource& r = *l.second;
                // The data entry holds an RVA, not a section offset: with sectionRva 0x5000 and
                // data at 0x1C8 it stores 0x51C8.
                Put32(out, entryAt, uint32_t(sectionRva + dataAt[leaf]));
                Put32(out, entryAt + 4, uint32_t(r.data.size()));
                Put32(out, entryAt + 8, r.codePage);
                std::copy(r.data.begin(), r.data.end(), out.begin() + dataAt[leaf]);
                leaf++;
            }
        }
    }
    // The strings are written last, each at the offset assigned above.
    for (const auto& s : strings) {
        Put16(out, s.second, uint16_t(s.first.size()));
        for (size_t i = 0; i < s.first.size(); i++) Put16(out, s.second + 2 + i * 2, uint16_t(s.first[i]));
    }
    return out;
}

// A linear search. After Read, items_ is in directory order, so this returns the first language
// listed.
const Resource* ResourceTable::Find(const ResourceId& type, const ResourceId& name) const {
    for (const Resource& r : items_)
        if (r.type == type && r.name == name) return &r;
    return nullptr;
}

std::vector<const Resource*> ResourceTable::OfType(const ResourceId& type) const {
    std::vector<const Resource*> found;
    for (const Resource& r : items_)
        if (r.type == type) found.push_back(&r);
    return found;
}

// The erase-remove idiom; the count removed is the difference in size.
size_t ResourceTable::Remove(const ResourceId& type, const ResourceId& name) {
    const size_t before = items_.size();
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [&](const Resource& r) { return r.type == type && r.name == name; }),
                 items_.end());
    return before - items_.size();
}

// The map runs in ascending language order and only a strictly larger count replaces the best. A
// tie therefore goes to the lowest number: with two resources in 1031 and two in 1033, the result
// is 1031.
uint16_t ResourceTable::CommonLanguage() const {
    std::map<uint16_t, size_t> counts;
    for (const Resource& r : items_) counts[r.language]++;
    uint16_t best = 0;
    size_t bestCount = 0;
    for (const auto& c : counts)
        if (c.second > bestCount) {
            best = c.first;
            bestCount = c.second;
        }
    return best;
}
