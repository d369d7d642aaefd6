// The text model on arbitrary bytes: the input is a text block header
// followed by range-coded data. The heap size byte is limited to keep each
// run small (1..4 MiB); every order from 2 to 64 is reachable. Decoding runs
// until the model reports damage or a symbol budget is used up; nothing may
// crash or touch memory outside the model's heap. One model serves every
// input, as one decoder serves a whole extraction run: its heap is kept while
// the size stays the same, and a header that continues a model finds none
// (the heap is released first), as on a fresh model.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/ppmd.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(8192)

namespace {

class FuzzSource : public PpmdByteSource {
public:
    FuzzSource(const uint8_t* d, size_t n) : data(d), size(n) {}
    int32_t GetByte() override {
        if (pos < size)
            return data[pos++];
        ++pos;
        return 0;
    }
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 3)
        return 0;
    static uint8_t bytes[8192];
    memcpy(bytes, data, size);
    // Header: flags with the text-block mark and a new-model request unless
    // the input asks to continue (which must then fail: no model yet).
    bytes[0] |= 0x80;
    if (bytes[0] & 0x20)
        bytes[1] &= 0x03;  // heap of 1..4 MiB
    static PpmdModel model;
    if (!(bytes[0] & 0x20))
        model.ReleaseHeap();
    FuzzSource in(bytes, size);
    int32_t escape = 2;
    if (!model.StartBlock(in, escape))
        return 0;
    // A symbol budget well above what the input can carry ends runs over
    // data that decodes forever without an error.
    size_t budget = size * 64 + 4096;
    for (size_t i = 0; i < budget; i++) {
        int32_t s = model.DecodeByte();
        if (s < 0)
            break;
        if (in.pos > in.size + 64)
            break;  // the input ran out long ago
    }
    return 0;
}
