// Helpers of the text block encoder tests: byte sinks, a text generator and
// decoding through the LZ decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode_support.h"
#include "decode/lz.h"
#include "encode/ppmd_encoder.h"

namespace ppmdtest {

using Bytes = std::vector<uint8_t>;

class VectorSink : public PpmdByteSink {
public:
    void PutByte(uint8_t value) override { bytes.push_back(value); }
    Bytes bytes;
};

// Text block bytes go into a hand-made LZ stream at its current byte, which
// must be a whole one.
class BitWriterSink : public PpmdByteSink {
public:
    explicit BitWriterSink(BitWriter& w) : out(w) {}
    void PutByte(uint8_t value) override { out.Put(value, 8); }
    BitWriter& out;
};

// Prose-like text: words of a small vocabulary in sentences, with numbers
// and line breaks, the same for the same seed.
inline Bytes GeneratedText(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "of",      "and",     "a",        "to",      "in",      "is",
        "you",    "that",    "it",      "he",       "was",     "for",     "on",
        "are",    "as",      "with",    "his",      "they",    "at",      "be",
        "this",   "have",    "from",    "or",       "one",     "had",     "by",
        "word",   "but",     "not",     "what",     "all",     "were",    "we",
        "when",   "your",    "can",     "said",     "there",   "use",     "an",
        "each",   "which",   "she",     "do",       "how",     "their",   "if",
        "will",   "up",      "other",   "about",    "out",     "many",    "then",
        "them",   "these",   "so",      "some",     "her",     "would",   "make",
        "archive", "folder", "window",  "extract",  "program", "setup",   "install",
        "river",  "mountain", "village", "morning", "quietly", "because", "between",
        "answer", "question", "number",  "people",  "children", "garden", "letter"};
    const size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::string text;
    bool capital = true;
    while (text.size() < size) {
        std::string word = kWords[next(uint32_t(kWordCount))];
        if (next(40) == 0) word = std::to_string(next(100000));
        if (capital) word[0] = char(toupper(word[0]));
        text += word;
        capital = false;
        uint32_t r = next(100);
        if (r < 8) {
            text += ". ";
            capital = true;
        } else if (r < 12) {
            text += ", ";
        } else if (r < 13) {
            text += ".\n\n";
            capital = true;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Decodes items of one stream with the LZ decoder, as an extraction run
// does.
class StreamDecoder {
public:
    StreamDecoder() : decoder(io) { decoder.AllocateWindow(); }
    Bytes Item(const Bytes& packed, size_t size, bool solid) {
        io.SetPacked(packed);
        io.output.clear();
        decoder.SetExpectedSize(int64_t(size));
        decoder.Decode(29, solid);
        endedCleanly = decoder.EndedCleanly();
        return io.output;
    }
    MemoryIO io;
    LzDecoder decoder;
    bool endedCleanly = false;
};

// One item that is a single text block, ended with the end code.
inline Bytes EncodeTextItem(const Bytes& data, const PpmdBlockOptions& options,
                            uint32_t* restarts = nullptr) {
    PpmdEncoder encoder;
    VectorSink sink;
    encoder.StartItem(false);
    if (!encoder.StartBlock(sink, options) || !encoder.EncodeBytes(data.data(), data.size()) ||
        !encoder.EndBlock(PpmdEncoder::kEndOfData))
        return Bytes();
    if (restarts) *restarts = encoder.ModelRestarts();
    return sink.bytes;
}

}  // namespace ppmdtest
