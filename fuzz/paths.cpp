// Fuzzes the conversion of archived names into local names: whatever the
// bytes, the results stay relative, inside the destination and off devices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/memory.h"
#include "fuzz_common.h"
#include "input_limit.h"
#include "platform/charset.h"
#include "platform/paths.h"

// The mode byte, a byte name of up to 1023 bytes with its zero, and as many
// UTF-16 units.
FUZZ_INPUT_LIMIT(1 + kPathCapacity + 2 * kPathCapacity)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 1) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    fuzzcheck::ChooseCodePage(mode & 1);

    // The byte name: the input up to its first zero, at most 1023 bytes.
    char oem[kPathCapacity];
    size_t n = 0;
    while (n < size && n < kPathCapacity - 1 && data[n] != 0) {
        oem[n] = static_cast<char>(data[n]);
        n++;
    }
    oem[n] = 0;
    // The Unicode name: the bytes after that zero as UTF-16LE units.
    WideChar wide[kPathCapacity];
    size_t w = 0;
    for (size_t i = n + 1; i + 1 < size && w < kPathCapacity - 1; i += 2) {
        WideChar u = static_cast<WideChar>(data[i] | (data[i + 1] << 8));
        if (u == 0) break;
        wide[w++] = u;
    }
    wide[w] = 0;

    // StripUnsafePrefix: a suffix of its input, copied bounded.
    char out[kPathCapacity];
    const char* kept = StripUnsafePrefix(oem, out);
    if (kept < oem || kept > oem + n) FUZZ_FAIL();
    if (strncmp(out, kept, kPathCapacity - 1) != 0) FUZZ_FAIL();
    // Only the prefix is stripped here; device names are the local-name
    // step's business, checked below.
    fuzzcheck::CheckLocal(out, kPathCapacity, false);
    WideChar wout[kPathCapacity];
    const WideChar* wkept = StripUnsafePrefix(wide, wout);
    if (wkept < wide || wkept > wide + w) FUZZ_FAIL();
    if (WStrCompare(wout, wkept) != 0) FUZZ_FAIL();
    // The two forms agree on text that is the same in both.
    bool ascii = true;
    for (size_t i = 0; i < n; i++)
        if (static_cast<uint8_t>(oem[i]) > 0x7F) ascii = false;
    if (ascii) {
        WideChar widened[kPathCapacity];
        for (size_t i = 0; i <= n; i++) widened[i] = static_cast<uint8_t>(oem[i]);
        WideChar wcheck[kPathCapacity];
        StripUnsafePrefix(widened, wcheck);
        if (StripUnsafePrefix(widened, nullptr) - widened != kept - oem) FUZZ_FAIL();
    }

    // MakeLocalName with and without the Unicode name.
    char local[kPathCapacity];
    WideChar wideLocal[kPathCapacity];
    MakeLocalName(oem, (mode & 2) ? wide : nullptr, local, wideLocal);
    fuzzcheck::CheckLocal(local, kPathCapacity);
    fuzzcheck::CheckLocal(wideLocal, kPathCapacity);
    if (!(mode & 2) && wideLocal[0] != 0) FUZZ_FAIL();

    // The other pure path functions must stay inside their buffers.
    char buf[kPathCapacity];
    StrCopy(buf, local);
    ReplaceInvalidChars(buf);
    IsValidName(buf);
    GetPathPart(local, buf);
    GetPathRoot(oem, buf);
    StrCopy(buf, oem);
    RemoveNameFromPath(buf);
    StrCopy(buf, oem);
    SlashesToBackslashes(buf, nullptr, sizeof(buf));
    char other[kPathCapacity];
    SlashesToBackslashes(oem, other, sizeof(other));
    GetExtension(oem);
    PointToLastChar(oem);
    IsDriveLetter(oem);
    HasWildcards(oem, wide);
    WideChar wbuf[kPathCapacity];
    WStrCopy(wbuf, wide);
    RemoveNameFromPath(wbuf);
    GetPathPart(wide, wbuf);
    return 0;
}
