// The translation catalog on arbitrary bytes: the input is searched like a
// module file (the catalog must stand before the archive marker), loaded,
// unescaped and then asked for texts of both kinds. Translations must stay
// zero-terminated within the output buffer, whatever the catalog holds, and
// the size factors must stay in their range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "check.h"
#include "input_limit.h"
#include "ui/catalog.h"

FUZZ_INPUT_LIMIT(4096)

namespace {

const char* const kTexts[] = {"", "Close", "Install", "Cancel", "Extracting %s", "LTR", "STARTDLG"};
const char* const kContexts[] = {nullptr, "STARTDLG", "LICENSEDLG", "LTR"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 1)
        return 0;
    bool rtlResource = data[0] & 1;
    size_t outSize = 1 + data[0] % 64;  // small outputs find cut-off faults
    ++data;
    --size;

    MemoryCatalogSource source(data, size);
    MessageCatalog catalog;
    catalog.Load(source, rtlResource);
    if (rtlResource)
        CHECK(catalog.Rtl());
    if (catalog.Loaded()) {
        CHECK(catalog.Size() >= 0 && catalog.Size() <= kCatalogMaxSize);
        CHECK(static_cast<int32_t>(std::strlen(catalog.Text())) == catalog.Size());
    }

    char out[256 + 8];
    for (const char* context : kContexts) {
        for (const char* text : kTexts) {
            for (TextKind kind : {TextKind::Message, TextKind::Dialog}) {
                std::memset(out, 0x55, sizeof(out));
                catalog.Translate(text, kind, context, out, outSize);
                CHECK(std::memchr(out, 0, outSize) != nullptr);
                for (size_t i = outSize; i < sizeof(out); ++i)
                    CHECK(static_cast<uint8_t>(out[i]) == 0x55);
                // Full-size output, then the in-place form.
                catalog.Translate(text, kind, context, out, 256);
                CHECK(std::strlen(out) < 256);
                catalog.Translate(out, kind, context, out, 256);
                CHECK(std::strlen(out) < 256);
                int32_t w = 0, h = 0;
                ParseSizeFactors(out, &w, &h);
                CHECK(w > 0 && w <= 1000 && h > 0 && h <= 1000);
            }
        }
    }

    // Unescaping on its own, over a copy that need not hold a zero.
    if (size > 0 && size <= 70000) {
        char* copy = static_cast<char*>(std::malloc(size + 1));
        std::memcpy(copy, data, size);
        copy[size] = 0;
        int32_t n = UnescapeCatalog(copy, static_cast<int32_t>(size));
        CHECK(n >= 0 && static_cast<size_t>(n) <= size);
        CHECK(copy[n] == 0);
        std::free(copy);
    }
    return 0;
}
