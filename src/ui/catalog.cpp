/*
 * Loads a translation catalog from a byte source and answers lookups from it. Load scans the
 * source for the catalog's marker line and reads up to kCatalogMaxSize bytes from there.
 * UnescapeCatalog then rewrites that text in place into lines separated by form feeds. Translate
 * finds a line by an eight-digit hex key that CatalogKey builds from kind, context and text, and
 * copies the English text back when nothing matches. ParseSizeFactors and DialogScaler turn a size
 * entry into scaled dialog and child geometry; Begin fills the scaler's fields that DialogSize and
 * ChildPlacement read.
 */
#include "ui/catalog.h"

#include <cstring>

#include "common/crc32.h"
#include "common/memory.h"

namespace {

constexpr char kFormFeed = 0x0C;
// Each round moves forward count - 16 bytes, so 64 full rounds scan 64 × 8176 = 523,264 bytes
// before giving up.
constexpr int32_t kSearchChunk = 8192;
constexpr int kSearchRounds = 64;
// Only the final line has no form feed after it, so its length is bounded here rather than by a
// separator.
constexpr size_t kLastLineLimit = 255;

// The catalog's marker line is "***messages***": two asterisks, then the 11
// characters "*messages**". The word is kept apart from the asterisks so that
// the module's own bytes never contain a marker line.
bool IsCatalogMarker(const uint8_t* p) {
    return p[0] == '*' && p[1] == '*' && p[2] == '*' && std::memcmp(p + 3, "messages", 8) == 0 &&
           p[11] == '*' && p[12] == '*';
}

// The first six bytes of the archive marker, assembled at run time for the
// same reason: the module must not carry the archive marker ahead of its
// archive.
bool IsArchiveMarkerStart(const uint8_t* p) {
    static const uint8_t kMasked[6] = {'V' ^ 0x55, 'o' ^ 0x55, 'k' ^ 0x55, '!' ^ 0x55, 0x1A ^ 0x55, 0x07 ^ 0x55};
    for (int i = 0; i < 6; ++i)
        if (p[i] != (kMasked[i] ^ 0x55))
            return false;
    return true;
}

const char* KindPrefix(TextKind kind) {
    return kind == TextKind::Message ? "s" : "$";
}

}  // namespace

// Seeking exactly to size_ is allowed and leaves the source at its end, where Read returns 0.
bool MemoryCatalogSource::Seek(int64_t position) {
    if (position < 0 || static_cast<uint64_t>(position) > size_)
        return false;
    pos_ = static_cast<size_t>(position);
    return true;
}

// Copies min(remaining, size) bytes and advances pos_; a negative size is a failure rather than an
// empty read.
int32_t MemoryCatalogSource::Read(void* buffer, int32_t size) {
    if (size < 0)
        return -1;
    size_t n = size_ - pos_;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    if (n == 0)
        return 0;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
}

MessageCatalog::~MessageCatalog() {
    Clear();
}

void MessageCatalog::Clear() {
    MemFree(text_);
    text_ = nullptr;
    size_ = 0;
    rtl_ = false;
}

bool MessageCatalog::Load(CatalogSource& source, bool rtlResource) {
    // Cleared first so that a failed load leaves no earlier catalog behind.
    Clear();
    uint8_t* chunk = static_cast<uint8_t*>(MemAlloc(kSearchChunk));
    int64_t start = -1;
    if (chunk) {
        for (int round = 0; round < kSearchRounds && start < 0; ++round) {
            int64_t position = source.Tell();
            int32_t count = source.Read(chunk, kSearchChunk);
            // A chunk shorter than the 16-byte test window cannot hold a marker, and a short read
            // means the end of the source.
            if (count < 16)
                break;
            bool archiveFirst = false;
            // Stopping at count - 16 keeps the 13-byte marker test and the 6-byte archive test
            // inside the chunk.
            for (int32_t i = 0; i <= count - 16; ++i) {
                if (IsCatalogMarker(chunk + i)) {
                    start = position + i;
                    break;
                }
                if (IsArchiveMarkerStart(chunk + i)) {
                    archiveFirst = true;  // a catalog must stand before the archive
                    break;
                }
            }
            if (archiveFirst || start >= 0)
                break;
            // Stepping back 16 bytes overlaps consecutive chunks, so a marker split across a
            // boundary is still found: a first read at 0 of 8192 bytes makes the next one start at
            // 8176.
            if (!source.Seek(position + count - 16))
                break;
        }
        MemFree(chunk);
    }
    if (start >= 0 && source.Seek(start)) {
        // The extra room past kCatalogMaxSize holds the terminator that UnescapeCatalog writes at
        // index count, even after a full read.
        char* text = static_cast<char*>(MemAlloc(kCatalogMaxSize + 1024));
        if (text) {
            text[kCatalogMaxSize] = 0;
            int32_t count = source.Read(text, kCatalogMaxSize);
            if (count > 0) {
                text_ = text;
                // size_ is the unescaped length, which is never more than count because escapes
                // shrink.
                size_ = UnescapeCatalog(text_, count);
            } else {
                MemFree(text);
            }
        }
    }
    if (rtlResource) {
        rtl_ = true;
    } else {
        char direction[16];
        // Without a catalog, Translate copies "LTR" back unchanged, so rtl_ ends up false.
        Translate("LTR", TextKind::Dialog, "LTR", direction, sizeof(direction));
        rtl_ = std::strcmp(direction, "RTL") == 0;
    }
    return text_ != nullptr;
}

// out never passes in, so rewriting in place is sound. A recognised escape such as \n becomes a
// real newline that is not turned into a form feed, so it stays inside one entry; only raw CR and
// LF split lines. An unknown escape keeps its backslash, and the next character is handled on the
// following pass.
int32_t UnescapeCatalog(char* text, int32_t size) {
    int32_t in = 0, out = 0;
    while (in < size && text[in] != 0) {
        char c = text[in];
        if (c == '\\' && in + 1 < size) {
            char next = text[in + 1];
            char replaced = 0;
            switch (next) {
            case 'n': replaced = '\n'; break;
            case 'r': replaced = '\r'; break;
            case 't': replaced = '\t'; break;
            case '"': replaced = '"'; break;
            case '\\': replaced = '\\'; break;
            default: break;
            }
            if (replaced) {
                text[out++] = replaced;
                in += 2;
                continue;
            }
        }
        text[out++] = (c == '\r' || c == '\n') ? kFormFeed : c;
        ++in;
    }
    text[out] = 0;
    return out;
}

// This is the usual CRC-32: preset to all ones, complemented at the end, and run over prefix,
// context and text as one stream. A null context hashes the same as an empty one. The eight
// lowercase hex digits are written most significant nibble first.
void CatalogKey(TextKind kind, const char* context, const char* text, char* key) {
    const char* prefix = KindPrefix(kind);
    uint32_t reg = Crc32Update(0xFFFFFFFFu, prefix, std::strlen(prefix));
    if (context)
        reg = Crc32Update(reg, context, std::strlen(context));
    reg = Crc32Update(reg, text, std::strlen(text));
    reg = ~reg;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, reg >>= 4)
        key[i] = kHex[reg & 15];
    key[8] = 0;
}

void MessageCatalog::Translate(const char* text, TextKind kind, const char* context, char* out,
                               size_t outSize) const {
    if (outSize == 0)
        return;
    const char* found = nullptr;
    size_t foundLen = 0;
    if (text_) {
        char key[9];
        CatalogKey(kind, context, text, key);
        const char* p = text_;
        const char* end = text_ + size_;
        // A linear scan over all lines; leading separators are skipped, so empty lines cost
        // nothing.
        while (p < end) {
            while (p < end && *p == kFormFeed)
                ++p;
            const char* lineEnd = static_cast<const char*>(std::memchr(p, kFormFeed, static_cast<size_t>(end - p)));
            bool lastLine = lineEnd == nullptr;
            if (lastLine)
                lineEnd = end;
            // A match needs at least the 8 key digits, '=' and '"'. What follows, up to the line's
            // end, is the candidate translation.
            if (lineEnd - p >= 10 && std::memcmp(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
                found = p + 10;
                foundLen = static_cast<size_t>(lineEnd - found);
                if (lastLine && foundLen > kLastLineLimit)
                    foundLen = kLastLineLimit;
                break;
            }
            p = lineEnd;
        }
    }
    if (!found) {
        // When out is text the English is already in place; memmove allows the two to overlap.
        if (out != text) {
            size_t n = std::strlen(text);
            if (n >= outSize)
                n = outSize - 1;
            std::memmove(out, text, n);
            out[n] = 0;
        }
        return;
    }
    // The translation ends at the line's last double quote; text after it is
    // ignored, so the translation itself may contain double quotes.
    for (size_t i = foundLen; i > 0; --i) {
        if (found[i - 1] == '"') {
            foundLen = i - 1;
            break;
        }
    }
    // The result is cut to outSize - 1 bytes so that the terminator always fits.
    if (foundLen >= outSize)
        foundLen = outSize - 1;
    std::memmove(out, found, foundLen);
    out[foundLen] = 0;
}

// For example "120*110" gives 120 and 110, "*150" gives 100 and 150, and "0*5000" gives 100 and
// 1000.
void ParseSizeFactors(const char* translation, int32_t* widthPercent, int32_t* heightPercent) {
    *widthPercent = 100;
    *heightPercent = 100;
    const char* star = std::strchr(translation, '*');
    if (!star)
        return;
    auto number = [](const char* p) {
        int32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            // Stopping accumulation past 100000 keeps long digit runs from overflowing int32_t;
            // the value is capped at 1000 afterwards anyway.
            if (value < 100000)
                value = value * 10 + (*p - '0');
            ++p;
        }
        // A missing or zero factor would make the dialog vanish: that axis
        // keeps its size. A huge one would overflow the layout arithmetic.
        if (value < 1)
            value = 100;
        if (value > 1000)
            value = 1000;
        return value;
    };
    *widthPercent = number(translation);
    *heightPercent = number(star + 1);
}

void DialogScaler::Begin(const LayoutRect& windowRect, const LayoutRect& clientRect, int32_t widthPct,
                         int32_t heightPct) {
    widthPercent = widthPct;
    heightPercent = heightPct;
    window = windowRect;
    // The client rectangle starts at 0, so its right and bottom act as its width and height. A
    // window spanning 0..409 with client right 400 gives frameWidth 10.
    frameWidth = (windowRect.right - windowRect.left + 1) - clientRect.right;
    frameHeight = (windowRect.bottom - windowRect.top + 1) - clientRect.bottom;
}

// Only the client area is scaled; the frame is added back unchanged. A 400×300 client at 120%/100%
// with a 10×30 frame gives 490×330.
void DialogScaler::DialogSize(const LayoutRect& clientRect, int32_t* width, int32_t* height) const {
    *width = clientRect.right * widthPercent / 100 + frameWidth;
    *height = clientRect.bottom * heightPercent / 100 + frameHeight;
}

void DialogScaler::ChildPlacement(const LayoutRect& child, int32_t* x, int32_t* y, int32_t* width,
                                  int32_t* height) const {
    *x = (child.left - window.left - frameWidth / 2) * widthPercent / 100;
    *y = (child.top - window.top - frameHeight) * heightPercent / 100;
    *width = (child.right - child.left + 1) * widthPercent / 100;
    *height = (child.bottom - child.top + 1) * heightPercent / 100;
}
