// Feeds arbitrary bytes to the LZ decoder as one item's packed data. The
// first byte picks the read chunk size and whether a second, solid item
// follows on the same decoder (it gets the rest of the input again), so the
// refill paths and the carried-over state are both exercised. Every item
// must end without a crash, a hang or an access outside the decoder's
// buffers, and never write more than the expected size (filter output
// included).
//
// One decoder serves every input, as one extraction run keeps one: a
// non-solid start resets everything but the window's bytes and the text
// model, and allocating the 4 MiB window per input would make the runs far
// slower. Before each input a tiny item drops the text model (its text
// block asks for order 1; the heap block stays), so that an input that
// continues a model finds none, as on a fresh decoder, and never one an
// earlier input built. The heap size of a text block at the start of the
// input is kept to 1..4 MiB: making large heaps would cost more than all the
// decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/lz.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(4096)

const uint32_t kFilterBudget = 20000;

namespace {

class FuzzIO : public PackedIO {
public:
    void Start(const uint8_t* d, size_t n, uint32_t c) {
        data = d;
        size = n;
        chunk = c;
        Restart();
    }
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
        size_t n = count;
        if (chunk != 0 && n > chunk)
            n = chunk;
        if (n > size - pos)
            n = size - pos;
        memcpy(buffer, data + pos, n);
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t* bytes, uint32_t n) override {
        // Touch every byte so that the sanitizer checks the whole block.
        for (uint32_t i = 0; i < n; i++)
            sink ^= bytes[i];
        written += n;
    }
    void Restart() { pos = 0; written = 0; }

    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint32_t chunk = 0;
    uint64_t written = 0;
    uint8_t sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    static const uint32_t kChunks[4] = {0, 1, 7, 4096};
    const uint32_t chunk = kChunks[mode & 3];
    const bool solidSecond = (mode & 4) != 0;
    const uint32_t version = (mode & 8) ? 36 : 29;
    // Expected size from the second byte: small sizes make the bounded
    // writes and the early stop matter.
    const int64_t expected = int64_t(data[1]) * 1024 + 17;
    static uint8_t packed[4096];
    size -= 2;
    memcpy(packed, data + 2, size);
    if (size >= 2 && (packed[0] & 0xA0) == 0xA0)
        packed[1] &= 3;

    static FuzzIO io;
    static LzDecoder decoder(io);
    // Filter programs that loop run out of a small budget: mutated standard
    // programs are interpreted command by command, and the decoder's default
    // budget would make one such input cost as much as thousands of others.
    decoder.SetFilterBudget(kFilterBudget);
    // A text block header that asks for a new model of order 1: the model is
    // released and the item ends at once.
    static const uint8_t kDropTextModel[8] = {0xA0, 0, 0, 0, 0, 0, 0, 0};
    io.Start(kDropTextModel, sizeof(kDropTextModel), 0);
    decoder.Decode(29, false);

    io.Start(packed, size, chunk);
    decoder.AllocateWindow();
    decoder.SetExpectedSize(expected);
    decoder.Decode(version, false);
    if (io.written > uint64_t(expected))
        abort();
    if (solidSecond) {
        io.Restart();
        decoder.Decode(version, true);
        if (io.written > uint64_t(expected))
            abort();
    }
    return 0;
}
