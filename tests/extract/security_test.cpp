// Security descriptors from archives are checked to lie within their data
// before the system follows the offsets inside them.
#include <gtest/gtest.h>

#include <functional>

#include "extract/service.h"
#include "extract_util.h"

namespace {

// Administrators group: S-1-5-32-544.
Bytes Sid() {
    // The SID comes to 16 bytes: the eight listed bytes plus two 32-bit values. Descriptor derives
    // every offset and length from that size.
    Bytes s = {1, 2, 0, 0, 0, 0, 0, 5};
    Append32(s, 32);
    Append32(s, 544);
    return s;
}

// Header, owner, group and a DACL with one access-allowed entry.
Bytes Descriptor() {
    Bytes sid = Sid();
    Bytes d = {1, 0};
    Append16(d, 0x8004);  // self-relative, DACL present
    // With a 20-byte header and 16-byte SIDs, the owner lands at 20, the group at 36 and the DACL
    // at 52. The zero written third is the SACL offset.
    const uint32_t owner = 20, group = owner + (uint32_t)sid.size(), dacl = group + (uint32_t)sid.size();
    Append32(d, owner);
    Append32(d, group);
    Append32(d, 0);
    Append32(d, dacl);
    AppendBytes(d, sid);
    AppendBytes(d, sid);
    // The entry is 24 bytes: two zero bytes, a 16-bit size, the four-byte value, then the SID.
    // That is why its size field is 8 plus the SID.
    Bytes ace = {0, 0};
    Append16(ace, (uint32_t)(8 + sid.size()));
    Append32(ace, 0x1F01FF);
    AppendBytes(ace, sid);
    // The list adds its own 8-byte header, so its size field is 32 and it ends the 84-byte
    // descriptor.
    Bytes acl = {2, 0};
    Append16(acl, (uint32_t)(8 + ace.size()));
    Append16(acl, 1);
    Append16(acl, 0);
    AppendBytes(acl, ace);
    AppendBytes(d, acl);
    return d;
}

}  // namespace

TEST(Security, DescriptorMustFitItsData) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool fits;
    };
    // Each change pokes bytes at offsets that Descriptor lays out: 4 and 12 in the header, 21 and
    // 36 in the owner and group SIDs, 54 and 56 in the list header, and 62 in its one entry.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true},
        {"nothing but the header", [](Bytes& d) { d.resize(20); for (int i = 4; i < 20; i++) d[i] = 0; }, true},
        {"one byte short", [](Bytes& d) { d.pop_back(); }, false},
        {"shorter than a header", [](Bytes& d) { d.resize(19); }, false},
        {"not self-relative", [](Bytes& d) { d[3] = 0; }, false},
        {"wrong revision", [](Bytes& d) { d[0] = 2; }, false},
        {"owner past the end", [](Bytes& d) { d[4] = 0xF0; d[5] = 0xFF; }, false},
        {"owner claims too many parts", [](Bytes& d) { d[21] = 15; }, false},
        {"group with a bad revision", [](Bytes& d) { d[36] = 7; }, false},
        {"list longer than the data", [](Bytes& d) { d[52 + 2] = 200; }, false},
        {"entry of size zero", [](Bytes& d) { d[60 + 2] = 0; d[60 + 3] = 0; }, false},
        {"more entries than fit", [](Bytes& d) { d[52 + 4] = 2; }, false},
        {"SACL offset past the end", [](Bytes& d) { d[12] = 0xFF; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = Descriptor();
        // Pins the layout the changes rely on, so a change to Descriptor that moves those offsets
        // fails here rather than poking other bytes.
        ASSERT_EQ(d.size(), 52u + 8u + 24u);
        c.change(d);
        EXPECT_EQ(SecurityDescriptorFits(d.data(), d.size()), c.fits);
    }
}
