/*
 * Encodes test items with one LZ encoder and decodes them with one LZ decoder, all in memory, and
 * builds repeatable test inputs. Both sides keep their state from item to item, so in solid mode
 * every item after the first goes on from the one before it. Packed results and items are paired
 * by index, so DecodeItems needs them in the same order.
 */
#include "encode_support.h"

#include <string>

#include "decode/decode_support.h"
#include "decode/lz.h"

std::vector<Bytes> EncodeItems(const std::vector<Bytes>& items, const LzSettings& settings,
                               bool solid, size_t writePiece) {
    // A dictionary no larger than the whole input (as the archive writer
    // sets it up): the same stream, and quicker set-up for small inputs.
    uint64_t total = 0;
    for (const Bytes& item : items)
        total += item.size();
    LzSettings s = settings;
    s.dictSize = DictionaryFor(total, settings.dictSize);
    LzEncoder encoder;
    encoder.Setup(s);
    std::vector<Bytes> packed;
    for (size_t i = 0; i < items.size(); i++) {
        // A fresh sink per item keeps each item's packed bytes apart.
        VectorSink sink;
        encoder.StartItem(solid && i > 0);
        const Bytes& item = items[i];
        // With writePiece 0 the item goes in one Write; with 300 a 1000-byte item goes as 300,
        // 300, 300, 100. An empty item gets no Write, only StartItem and FinishItem.
        size_t piece = writePiece ? writePiece : item.size();
        for (size_t at = 0; at < item.size(); at += piece) {
            size_t n = item.size() - at < piece ? item.size() - at : piece;
            encoder.Write(item.data() + at, n, sink);
        }
        encoder.FinishItem(sink);
        packed.push_back(std::move(sink.bytes));
    }
    return packed;
}

std::vector<Bytes> DecodeItems(const std::vector<Bytes>& packed, const std::vector<Bytes>& items,
                               bool solid) {
    MemoryIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    std::vector<Bytes> out;
    for (size_t i = 0; i < packed.size(); i++) {
        io.SetPacked(packed[i]);
        // Cleared so each output holds only this item's bytes; the expected size tells the decoder
        // where the item ends.
        io.output.clear();
        decoder.SetExpectedSize(int64_t(items[i].size()));
        decoder.Decode(29, solid && i > 0);
        out.push_back(io.output);
    }
    return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    // Seed 0 starts from 1, not from zero, where the xorshift steps would stay at zero.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 7);
    }
    return b;
}

Bytes WordText(size_t size, uint32_t seed) {
    static const char* kWords[] = {"the ", "archive ", "window ", "match ", "of ", "a ",
                                   "filter ", "block ", "table\n", "length ", "distance, ",
                                   "encoder ", "and ", "decoder. ", "stream "};
    Bytes b;
    uint32_t x = seed * 2654435761u + 7;
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        // The high bits of the LCG state pick one of the 15 words.
        std::string w = kWords[(x >> 16) % 15];
        b.insert(b.end(), w.begin(), w.end());
    }
    // Cuts the last word so the result is exactly size bytes.
    b.resize(size);
    return b;
}
