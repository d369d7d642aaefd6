// Encodes arbitrary bytes with the LZ encoder and decodes the packed data
// with the LZ decoder: the output must be the input, byte for byte, or the
// run aborts. The first byte chooses the level (1..5), a solid stream of two
// items or two separate items, the content filters forced or analysed, and
// text blocks forced (every other short stretch), chosen as vok chooses
// them, or off; the second byte where the input splits into the two items.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/lz.h"
#include "encode/lz_encoder.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(16384)

namespace {

struct Sink : PackedSink {
    void WritePacked(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<uint8_t> bytes;
};

class MemoryIO : public PackedIO {
public:
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
        size_t n = count;
        if (n > packed.size() - pos)
            n = packed.size() - pos;
        memcpy(buffer, packed.data() + pos, n);
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t* bytes, uint32_t n) override {
        output.insert(output.end(), bytes, bytes + n);
    }
    std::vector<uint8_t> packed;
    size_t pos = 0;
    std::vector<uint8_t> output;
};

const LzSettings::TextBlocks kTextModes[3] = {LzSettings::kTextForced, LzSettings::kTextAuto,
                                              LzSettings::kTextOff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 2)
        return 0;
    const uint32_t level = 1 + (data[0] & 7) % 5;
    const bool solid = (data[0] & 0x08) != 0;
    const bool forced = (data[0] & 0x10) != 0;
    const uint32_t textMode = (data[0] >> 5) % 3;
    const uint8_t* body = data + 2;
    const size_t bodySize = size - 2;
    const size_t split = data[1] * bodySize / 255;
    const uint8_t* parts[2] = {body, body + split};
    const size_t sizes[2] = {split, bodySize - split};

    // One encoder per choice, set up once: a small dictionary and a 1 MiB
    // text model (which fills up and starts over on long text) keep each
    // run quick.
    static LzEncoder* encoders[6][2][3];
    static LzDecoder* decoder;
    static MemoryIO io;
    if (decoder == nullptr) {
        decoder = new LzDecoder(io);
        decoder->AllocateWindow();
    }
    LzEncoder*& encoder = encoders[level][forced][textMode];
    if (encoder == nullptr) {
        LzSettings s;
        s.level = level;
        s.dictSize = 0x10000;
        s.forceFilters = forced;
        s.text = kTextModes[textMode];
        s.textHeapMiB = 1;
        encoder = new LzEncoder;
        encoder->Setup(s);
    }

    for (int item = 0; item < 2; item++) {
        Sink sink;
        encoder->StartItem(solid && item == 1);
        encoder->Write(parts[item], sizes[item], sink);
        encoder->FinishItem(sink);
        io.packed = sink.bytes;
        io.pos = 0;
        io.output.clear();
        decoder->SetExpectedSize(int64_t(sizes[item]));
        decoder->Decode(29, solid && item == 1);
        if (io.output.size() != sizes[item] ||
            (sizes[item] != 0 && memcmp(io.output.data(), parts[item], sizes[item]) != 0)) {
            fprintf(stderr, "round trip failed: level %u%s%s, text mode %u, item %d\n", level,
                    solid ? " solid" : "", forced ? " filters forced" : "", textMode, item);
            abort();
        }
    }
    return 0;
}
