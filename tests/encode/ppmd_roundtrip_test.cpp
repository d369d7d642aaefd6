// The text block encoder against real data: text items of the archives
// re-encoded with their own parameters give the archives' packed bytes, the
// model's decisions on larger inputs stay what they were, and the text
// entries of the archives round-trip through the LZ decoder with other
// orders, heap sizes and escape symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "decode/lz_format.h"
#include "ppmd_support.h"
#include "support/support.h"

namespace {

using namespace ppmdtest;

// The decoded data of the archive's entries in order (a solid entry needs
// the ones before), compressed and stored alike; folders are left out.
std::vector<std::pair<FixtureEntry, Bytes>> DecodedEntries(const std::string& archive) {
    std::vector<std::pair<FixtureEntry, Bytes>> result;
    StreamDecoder stream;
    for (FixtureEntry& e : ReadFixtureEntries(FixturePath(archive))) {
        if (e.Folder() || e.Continues() || e.Continued()) continue;
        Bytes data;
        if (e.method == 0x30) {
            data = e.packed;
        } else if (e.method >= 0x31 && e.method <= 0x35) {
            data = stream.Item(e.packed, e.unpackedSize, e.Solid());
        } else {
            continue;
        }
        if (data.size() != e.unpackedSize || Crc32Of(data) != e.crc) {
            ADD_FAILURE() << archive << " " << e.name << " does not decode";
            continue;
        }
        result.emplace_back(std::move(e), std::move(data));
    }
    return result;
}

// What a text item codes: data bytes, runs and matches, up to the end code.
struct Token {
    enum Kind { kByte, kRun, kMatch } kind;
    uint32_t length, distance;   // kByte: length is the byte
};

class BytesSource : public PpmdByteSource {
public:
    explicit BytesSource(const Bytes& bytes) : data(bytes) {}
    int32_t GetByte() override { return pos < data.size() ? data[pos++] : -1; }
    const Bytes& data;
    size_t pos = 0;
};

// Reads the item's symbols with the decoder's model (which must have
// decoded the items before a solid one); false when the item holds anything
// else or does not end with the end code.
bool ReadTokens(PpmdModel& model, int32_t& escape, const Bytes& packed,
                std::vector<Token>& tokens) {
    BytesSource in(packed);
    if (!model.StartBlock(in, escape)) return false;
    for (;;) {
        int32_t s = model.DecodeByte();
        if (s < 0) return false;
        if (s != escape) {
            tokens.push_back({Token::kByte, uint32_t(s), 0});
            continue;
        }
        int32_t code = model.DecodeByte();
        if (code == int32_t(kLzTextEndOfData)) return true;
        if (code == int32_t(kLzTextRun)) {
            tokens.push_back({Token::kRun, uint32_t(model.DecodeByte()) + kLzTextRunLengthBias, 1});
        } else if (code == int32_t(kLzTextMatch)) {
            uint32_t d = 0;
            for (int i = 0; i < 3; ++i) d = d * 256 + uint32_t(model.DecodeByte());
            tokens.push_back({Token::kMatch, uint32_t(model.DecodeByte()) + kLzTextMatchLengthBias,
                              d + kLzTextMatchDistanceBias});
        } else if (code >= 0 && code != int32_t(kLzTextNewTables) &&
                   code != int32_t(kLzTextFilter)) {
            tokens.push_back({Token::kByte, uint32_t(escape), 0});   // the escape as data
        } else {
            return false;
        }
    }
}

// The text items of the archives were written by another encoder of the
// format: data bytes, runs, the end code and a four-byte coder flush,
// followed by eight bytes that no decoder reads. Our encoder, given the same
// header parameters and the same symbols to code, must give the same bytes:
// that checks every decision and model update, the solid continuation of
// the model and the escape change against an independent implementation.
// Our bytes alone must decode to the item's data.
TEST(PpmdEncoderFixtures, ReencodedTextItemsGiveTheArchivesPackedBytes) {
    VOK_REQUIRE_FIXTURES();
    int compared = 0, runs = 0;
    for (const char* archive : {"ppmd-best.vok", "locked-ppmd.vok", "solid-ppmd.vok"}) {
        PpmdEncoder encoder;
        PpmdModel reference;
        int32_t referenceEscape = int32_t(kLzTextInitialEscape);
        StreamDecoder ours;
        for (const auto& [e, data] : DecodedEntries(archive)) {
            if (e.method == 0x30 || e.packed.size() < 2 || !(e.packed[0] & ppmd_block::kTextBlock))
                continue;
            SCOPED_TRACE(std::string(archive) + " " + e.name);
            if (!e.Solid()) referenceEscape = int32_t(kLzTextInitialEscape);
            std::vector<Token> tokens;
            ASSERT_TRUE(ReadTokens(reference, referenceEscape, e.packed, tokens));

            uint32_t flags = e.packed[0];
            size_t at = 1;
            PpmdBlockOptions options;
            options.newModel = (flags & ppmd_block::kNewModel) != 0;
            if (options.newModel) {
                options.order = ppmd_block::OrderFromCode(flags);
                options.heapMiB = e.packed[at++] + 1u;
            }
            if (flags & ppmd_block::kEscapeFollows) options.escape = e.packed[at];

            VectorSink sink;
            encoder.StartItem(e.Solid());
            ASSERT_TRUE(encoder.StartBlock(sink, options));
            for (const Token& t : tokens) {
                if (t.kind == Token::kByte) {
                    ASSERT_TRUE(encoder.EncodeByte(uint8_t(t.length)));
                } else if (t.kind == Token::kRun) {
                    ASSERT_TRUE(encoder.EncodeRun(t.length));
                    ++runs;
                } else {
                    ASSERT_TRUE(encoder.EncodeMatch(t.length, t.distance));
                }
            }
            ASSERT_TRUE(encoder.EndBlock(PpmdEncoder::kEndOfData));
            const Bytes& packed = sink.bytes;
            ASSERT_LE(packed.size(), e.packed.size());
            EXPECT_TRUE(std::equal(packed.begin(), packed.end(), e.packed.begin()))
                << "first " << packed.size() << " bytes differ";
            EXPECT_LE(e.packed.size() - packed.size(), 8u);
            EXPECT_TRUE(ours.Item(packed, data.size(), e.Solid()) == data);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6);
    EXPECT_GE(runs, 2);
}

// The archives' text items are small: they never fill a heap, and they meet
// few rescales. Larger inputs at other settings take those paths (model
// restarts, rescaling in low orders, the order-0 context on binary data);
// their packed bytes were recorded from the model as it was when it gave the
// archives' items byte for byte, and must stay the same: a change to how
// the model is computed (for speed, say) must not change a single decision.
// The decoder (the same model) must give the data back.
TEST(PpmdEncoderFixtures, ModelDecisionsOnLargerInputsStayTheSame) {
    VOK_REQUIRE_FIXTURES();
    std::vector<std::pair<FixtureEntry, Bytes>> entries;
    for (const char* archive : {"filter-exe-multiarch.vok", "filter-mixed-exe-bmp.vok", "ppmd-best.vok"})
        for (auto& entry : DecodedEntries(archive)) entries.push_back(std::move(entry));
    auto dataOf = [&entries](const std::string& ending) {
        for (const auto& [e, data] : entries)
            if (e.name.size() >= ending.size() &&
                e.name.compare(e.name.size() - ending.size(), ending.size(), ending) == 0)
                return data;
        ADD_FAILURE() << "no entry " << ending;
        return Bytes();
    };
    Bytes texts;
    for (const char* name : {"installer_license.txt", "Cowboy.nc", "LibarchiveAddingTest.html",
                             "NRF_Prog.inf"}) {
        Bytes data = dataOf(name);
        texts.insert(texts.end(), data.begin(), data.end());
    }
    const Bytes driver = dataOf("x86\\libusb0.sys");
    const Bytes gcode = dataOf("Cowboy.nc");

    struct Case {
        const char* label;
        const Bytes& data;
        uint32_t order, heapMiB;
        size_t packedSize;
        uint32_t packedCrc;
        uint32_t restarts;
    };
    const Case cases[] = {
        {"four texts, order 64, 1 MiB", texts, 64, 1, 40409, 0x8e0a41f4, 9},
        {"four texts, order 16, 1 MiB", texts, 16, 1, 39397, 0x9d88d90e, 6},
        {"driver, order 8, 25 MiB", driver, 8, 25, 22394, 0xd02f5d1a, 0},
        {"driver, order 3, 1 MiB", driver, 3, 1, 22977, 0x36bc262a, 0},
        {"G-code, order 2, 1 MiB", gcode, 2, 1, 21277, 0x2786f8c1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PpmdBlockOptions options;
        options.order = c.order;
        options.heapMiB = c.heapMiB;
        uint32_t restarts = 0;
        Bytes packed = EncodeTextItem(c.data, options, &restarts);
        EXPECT_EQ(packed.size(), c.packedSize);
        EXPECT_EQ(Crc32Of(packed), c.packedCrc);
        EXPECT_EQ(restarts, c.restarts);
        StreamDecoder stream;
        EXPECT_TRUE(stream.Item(packed, c.data.size(), false) == c.data);
    }
}

// Mostly printable bytes (or bytes of a multi-byte encoding) in its start.
bool LooksLikeText(const Bytes& data) {
    size_t n = std::min<size_t>(data.size(), 65536), text = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80) ++text;
    }
    return n >= 64 && text * 100 >= n * 95;
}

TEST(PpmdEncoderFixtures, TextEntriesRoundTripThroughTheLzDecoder) {
    VOK_REQUIRE_FIXTURES();
    const size_t kMaxBytes = 256 * 1024;
    struct Options {
        const char* label;
        uint32_t order, heapMiB;
        int32_t escape;
    };
    // The escape 'e' stands in the data in nearly every word.
    const Options optionSets[] = {
        {"order 2, 1 MiB", 2, 1, -1},
        {"order 8, 25 MiB", 8, 25, -1},
        {"order 64, 1 MiB, escape e", 64, 1, 'e'},
    };
    std::set<Bytes> seen;
    size_t texts = 0;
    for (const char* archive : {"ppmd-best.vok", "lz-normal.vok", "filter-exe-multiarch.vok",
                                "filter-mixed-exe-bmp.vok", "lz-multiblock.vok"}) {
        for (auto& [e, data] : DecodedEntries(archive)) {
            if (!LooksLikeText(data)) continue;
            if (data.size() > kMaxBytes) data.resize(kMaxBytes);
            if (!seen.insert(data).second) continue;
            ++texts;
            for (const Options& o : optionSets) {
                SCOPED_TRACE(std::string(archive) + " " + e.name + ", " + o.label);
                PpmdBlockOptions options;
                options.order = o.order;
                options.heapMiB = o.heapMiB;
                options.escape = o.escape;
                Bytes packed = EncodeTextItem(data, options);
                ASSERT_FALSE(packed.empty());
                EXPECT_LT(packed.size(), data.size());
                StreamDecoder stream;
                EXPECT_TRUE(stream.Item(packed, data.size(), false) == data);
                EXPECT_TRUE(stream.endedCleanly);
            }
        }
    }
    EXPECT_GE(texts, 4u);
}

}  // namespace
