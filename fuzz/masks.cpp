// Fuzzes the include-mask matcher: the input is a mask and an entry name
// separated by the first zero byte. Besides memory safety it checks that a
// plain mask (no wildcard, no dot, ASCII) matches exactly the same name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/stringlist.h"
#include "extract/masks.h"
#include "input_limit.h"
#include "platform/charset.h"

// A mask of up to 64 bytes, its zero and a name of up to 1023 bytes.
FUZZ_INPUT_LIMIT(64 + 1 + 1023)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        InitLeadByteTable();
        ready = true;
    }
    size = fuzzsupport::Bounded(size);
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
    if (zero == nullptr) return 0;
    std::string mask(reinterpret_cast<const char*>(data), (size_t)(zero - data));
    std::string name(reinterpret_cast<const char*>(zero + 1), size - (size_t)(zero + 1 - data));
    name = name.substr(0, strnlen(name.c_str(), name.size()));
    // The matcher's work is mask length x name length whatever the number
    // of stars, so any mask and name within the input limit are tried.
    if (mask.size() > 64) return 0;

    const bool wildcard = MatchWildcard(mask.c_str(), name.c_str());
    (void)MatchMask(mask.c_str(), name.c_str(), kMatchSubfolders);
    StringList masks;
    masks.Add(mask.c_str());
    masks.Add("*");
    (void)SelectFile(masks, name.c_str(), nullptr);

    bool plain = true;
    for (char c : mask)
        if (c == '*' || c == '?' || c == '.' || (uint8_t)c >= 0x80) plain = false;
    for (char c : name)
        if ((uint8_t)c >= 0x80) plain = false;
    if (plain && wildcard != (CompareNoCase(mask.c_str(), name.c_str()) == 0)) __builtin_trap();
    if (!MatchWildcard("*", name.c_str())) __builtin_trap();

    // The wide matcher on the same bytes read as UTF-8 (malformed ones
    // become U+FFFD): on ASCII text it answers as the single-byte one.
    WideChar wideMask[kPathCapacity], wideName[kPathCapacity];
    if (Utf8ToWide(mask.c_str(), wideMask, kPathCapacity) && Utf8ToWide(name.c_str(), wideName, kPathCapacity)) {
        const bool wide = MatchMask(wideMask, wideName, kMatchSubfolders);
        (void)SelectFile(masks, name.c_str(), wideName);
        bool ascii = true;
        for (char c : mask + name)
            if ((uint8_t)c >= 0x80) ascii = false;
        if (ascii && wide != MatchMask(mask.c_str(), name.c_str(), kMatchSubfolders)) __builtin_trap();
    }
    return 0;
}
