// Fuzzes the decoding of archived names in all their forms: OEM bytes,
// ANSI, UTF-16, UTF-8 and the compressed Unicode form, and the conversions
// between code pages that follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/block.h"
#include "common/memory.h"
#include "fuzz_common.h"
#include "input_limit.h"
#include "platform/charset.h"
#include "platform/paths.h"

FUZZ_INPUT_LIMIT(kMaxStoredNameBytes + 1)

namespace {

template <typename C>
void RequireTerminated(const C* s, size_t capacity) {
    for (size_t i = 0; i < capacity; i++)
        if (s[i] == 0) return;
    FUZZ_FAIL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 1) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    fuzzcheck::ChooseCodePage(mode & 1);
    size_t used = size < kMaxStoredNameBytes ? size : kMaxStoredNameBytes;

    // The stored name as the reader splits it: the byte name up to the first
    // zero, the encoded Unicode form after it.
    size_t zero = used;
    for (size_t i = 0; i < used; i++)
        if (data[i] == 0) {
            zero = i;
            break;
        }
    char oem[kNameCapacity];
    size_t narrow = zero < kNameCapacity - 1 ? zero : kNameCapacity - 1;
    memcpy(oem, data, narrow);
    oem[narrow] = 0;

    WideChar unicode[kNameCapacity + 8];
    for (WideChar& u : unicode) u = 0x5A5A;
    if (zero == used) {
        size_t units = DecodeUtf8Name(data, used, unicode, kNameCapacity - 2);
        if (units > kNameCapacity - 2 || unicode[units] != 0) FUZZ_FAIL();
        // What decoded encodes again to bytes that decode to the same units
        // (up to a zero unit, which ends the name).
        units = WStrLen(unicode);
        uint8_t utf8[kNameCapacity * 4];
        size_t bytes = EncodeUtf8Name(unicode, utf8, sizeof(utf8));
        WideChar again[kNameCapacity];
        size_t units2 = DecodeUtf8Name(utf8, bytes, again, kNameCapacity - 2);
        bool surrogates = false;
        for (size_t i = 0; i < units; i++)
            if (unicode[i] >= 0xD800 && unicode[i] <= 0xDFFF) surrogates = true;
        if (!surrogates && (units2 != units || memcmp(again, unicode, units * sizeof(WideChar)) != 0)) FUZZ_FAIL();
    } else {
        size_t units = DecodeCompressedName(data, used, data + zero + 1, used - zero - 1, unicode);
        if (units >= kNameCapacity || unicode[units] != 0) FUZZ_FAIL();
    }
    for (size_t i = kNameCapacity; i < kNameCapacity + 8; i++)
        if (unicode[i] != 0x5A5A) FUZZ_FAIL();  // nothing past the name buffer

    // Code-page conversions, in place and into buffers.
    char ansi[kNameCapacity];
    OemToAnsi(oem, ansi);
    RequireTerminated(ansi, kNameCapacity);
    if (StrLen(ansi) > StrLen(oem)) FUZZ_FAIL();
    char copy[kNameCapacity];
    StrCopy(copy, oem);
    OemToAnsi(copy, copy);
    if (StrCompare(copy, ansi) != 0) FUZZ_FAIL();
    char oemAgain[kNameCapacity];
    AnsiToOem(ansi, oemAgain);
    RequireTerminated(oemAgain, kNameCapacity);
    const char* shared = OemToAnsi(oem);
    if (StrCompare(shared, ansi) != 0) FUZZ_FAIL();

    WideChar wide[kNameCapacity];
    if (AnsiToWide(ansi, wide, kNameCapacity)) RequireTerminated(wide, kNameCapacity);
    char fromWide[kNameCapacity];
    if (WideToAnsi(unicode, fromWide, kNameCapacity)) RequireTerminated(fromWide, kNameCapacity);
    char small[16];
    WideToAnsi(unicode, small, sizeof(small));
    RequireTerminated(small, sizeof(small));
    char utf8[kNameCapacity * 4];
    WideToUtf8(unicode, utf8, sizeof(utf8));
    WideChar back[kNameCapacity];
    Utf8ToWide(utf8, back, kNameCapacity);
    RequireTerminated(back, kNameCapacity);

    // Walking the byte name by characters never passes its terminator.
    size_t len = StrLen(ansi);
    for (const char* p = ansi; *p != 0; p = NextChar(p))
        if (p >= ansi + len) FUZZ_FAIL();
    const char* last = FindLastCharMb(ansi, '\\');
    if (last != nullptr && (last < ansi || last >= ansi + len)) FUZZ_FAIL();
    for (size_t i = 0; i < narrow && i < 8; i++) UpperOemChar(static_cast<uint8_t>(oem[i]));
    IsPlainAscii(ansi);
    IsPlainAscii(unicode);
    CompareNoCase(ansi, oem);
    CompareNoCaseN(ansi, oem, 5);

    // Then the names become local names.
    char local[kPathCapacity];
    WideChar wideLocal[kPathCapacity];
    MakeLocalName(oem, unicode, local, wideLocal);
    fuzzcheck::CheckLocal(local, kPathCapacity);
    fuzzcheck::CheckLocal(wideLocal, kPathCapacity);
    return 0;
}
