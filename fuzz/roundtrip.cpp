// Encodes arbitrary bytes with the LZ encoder at a level the input chooses,
// as two separate items or as a solid stream of two items, with the content
// filters forced or not, then decodes the packed data with the LZ decoder:
// the output must be the input, byte for byte, or the run aborts. (One level
// and one mode per input: every combination for every input made each input
// twenty encodings, ten times slower, for what other inputs reach anyway.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/lz.h"
#include "encode/lz_encoder.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(4096)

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

void Check(bool ok, int level, bool solid, bool forced) {
    if (!ok) {
        fprintf(stderr, "round trip failed: level %d%s%s\n", level, solid ? " solid" : "",
                forced ? " filters forced" : "");
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 2)
        return 0;
    // First byte: whether the filters are forced, the level, whether the
    // second item goes on from the first; second byte: where the input
    // splits into the two items.
    const bool forced = (data[0] & 1) != 0;
    const int level = 1 + (data[0] >> 1 & 7) % 5;
    const bool solid = (data[0] & 0x10) != 0;
    size_t split = data[1] * (size - 2) / 255;
    const uint8_t* body = data + 2;
    size_t bodySize = size - 2;
    const uint8_t* parts[2] = {body, body + split};
    size_t sizes[2] = {split, bodySize - split};

    // One encoder per level and filter mode, set up once (a small dictionary
    // keeps each run quick).
    static LzEncoder* encoders[2][6];
    static LzDecoder* decoder;
    static MemoryIO io;
    if (decoder == nullptr) {
        for (int f = 0; f < 2; f++) {
            for (int level = 1; level <= 5; level++) {
                LzSettings s;
                s.level = uint32_t(level);
                s.dictSize = 0x10000;
                s.forceFilters = f == 1;
                encoders[f][level] = new LzEncoder;
                encoders[f][level]->Setup(s);
            }
        }
        decoder = new LzDecoder(io);
        decoder->AllocateWindow();
    }

    LzEncoder& encoder = *encoders[forced ? 1 : 0][level];
    for (int item = 0; item < 2; item++) {
        Sink sink;
        encoder.StartItem(solid && item == 1);
        encoder.Write(parts[item], sizes[item], sink);
        encoder.FinishItem(sink);
        io.packed = sink.bytes;
        io.pos = 0;
        io.output.clear();
        decoder->SetExpectedSize(int64_t(sizes[item]));
        decoder->Decode(29, solid && item == 1);
        Check(io.output.size() == sizes[item] &&
                  (sizes[item] == 0 || memcmp(io.output.data(), parts[item], sizes[item]) == 0),
              level, solid, forced);
    }
    // The filters the items defined go now rather than when the next input
    // starts: an input that ends holding more blocks than it began with makes
    // libFuzzer run it again to look for a leak.
    decoder->AllocateWindow();
    return 0;
}
