// Encodes arbitrary bytes with the LZ encoder and decodes the packed data
// with the LZ decoder: the output must be the input, byte for byte, or the
// run aborts. The first byte chooses the level (1..5), a solid stream of two
// items or two separate items, the content filters forced or analysed, and
// text blocks forced (every other short stretch), chosen as vok chooses
// them, or off; the second byte where the input splits into the two items.
// One of the ways of choosing text blocks as vok does makes the second item
// long: its bytes repeated to kLongItem bytes, after a made-up bitmap header
// when the split is odd (the trial of bitmaps as text), with runs of
// repeated bytes taken as text matches from a few KiB on.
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
// The text mode value (of 0..7) that makes the second item long.
const uint32_t kLongItemMode = 7;
const size_t kLongItem = 100000;
const uint32_t kLongRun = 4096;

// The second item of the long mode: bytes repeated to kLongItem, after a
// 24-bit bitmap header when bitmap is set.
std::vector<uint8_t> LongItem(const uint8_t* bytes, size_t size, bool bitmap) {
    std::vector<uint8_t> item;
    if (bitmap) {
        uint8_t header[54] = {'B', 'M'};
        header[10] = 54;  // pixels start after the header
        header[14] = 40;
        header[18] = 100;  // 100 pixels wide
        header[22] = 200;  // 200 rows
        header[26] = 1;
        header[28] = 24;   // bits per pixel, no compression
        item.assign(header, header + sizeof(header));
    }
    while (size > 0 && item.size() < kLongItem)
        item.insert(item.end(), bytes, bytes + size);
    return item;
}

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
    size_t sizes[2] = {split, bodySize - split};
    const bool longMode = data[0] >> 5 == kLongItemMode;
    std::vector<uint8_t> longItem;
    if (longMode) {
        longItem = LongItem(parts[1], sizes[1], (data[1] & 1) != 0);
        parts[1] = longItem.data();
        sizes[1] = longItem.size();
    }

    // One encoder per choice, set up once: a small dictionary and a 1 MiB
    // text model (which fills up and starts over on long text) keep each
    // run quick.
    static LzEncoder* encoders[6][2][4];
    static LzDecoder* decoder;
    static MemoryIO io;
    if (decoder == nullptr) {
        decoder = new LzDecoder(io);
        decoder->AllocateWindow();
    }
    LzEncoder*& encoder = encoders[level][forced][longMode ? 3 : textMode];
    if (encoder == nullptr) {
        LzSettings s;
        s.level = level;
        s.dictSize = 0x10000;
        s.forceFilters = forced;
        s.text = kTextModes[textMode];
        s.textHeapMiB = 1;
        if (longMode)
            s.longRun = kLongRun;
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
