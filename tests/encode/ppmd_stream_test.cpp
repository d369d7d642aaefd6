// Text blocks written by the encoder inside hand-made packed streams, decoded
// by the LZ decoder: switches between LZ and text blocks, model continuation
// across blocks and solid items, escape symbols in the data, every order
// that can be written, a heap that fills up, and the escape codes for
// matches, runs and filter records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/lz_format.h"
#include "ppmd_support.h"
#include "vm/vm_asm.h"

namespace {

using namespace ppmdtest;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// End of an LZ block with a new block header next: the end-of-block symbol,
// bit 1, then the header on the next whole byte.
void LzToNextBlock(LzStreamWriter& lz) {
    lz.MainSymbol(kLzEndOfBlock);
    lz.out.Put(1, 1);
    lz.out.AlignToByte();
}

PpmdBlockOptions NewModel(uint32_t order, uint32_t heapMiB, int32_t escape = -1) {
    PpmdBlockOptions o;
    o.order = order;
    o.heapMiB = heapMiB;
    o.escape = escape;
    return o;
}

PpmdBlockOptions SameModel(int32_t escape = -1) {
    PpmdBlockOptions o;
    o.newModel = false;
    o.escape = escape;
    return o;
}

TEST(PpmdEncoderStream, TextBlocksBetweenLzBlocksAndAcrossSolidItems) {
    PpmdEncoder text;
    const Bytes prose = GeneratedText(6000, 1);
    const Bytes more = GeneratedText(3000, 2);

    // Item 1: LZ, text (new model), LZ again, text (same model, escape 'x'
    // which the data holds).
    BitWriter w1;
    LzStreamWriter lz(w1);
    BitWriterSink sink1(w1);
    Bytes expect1;
    text.StartItem(false);
    lz.Tables();
    for (char ch : std::string("lz at the start ")) lz.Literal(uint8_t(ch));
    Append(expect1, Text("lz at the start "));
    LzToNextBlock(lz);
    ASSERT_TRUE(text.StartBlock(sink1, NewModel(6, 4)));
    ASSERT_TRUE(text.EncodeBytes(prose.data(), prose.size()));
    ASSERT_TRUE(text.EndBlock(PpmdEncoder::kNextBlock));
    Append(expect1, prose);
    lz.Tables();
    for (char ch : std::string(" between ")) lz.Literal(uint8_t(ch));
    lz.Match(8, 9);   // " between" once more
    Append(expect1, Text(" between  between"));
    LzToNextBlock(lz);
    ASSERT_TRUE(text.StartBlock(sink1, SameModel('x')));
    const Bytes tail = Text("a text block that continues the model: extra xx, max x");
    ASSERT_TRUE(text.EncodeBytes(tail.data(), tail.size()));
    ASSERT_TRUE(text.EndBlock(PpmdEncoder::kEndOfData));
    Append(expect1, tail);

    // Item 2 (solid): the model and the escape symbol go on.
    BitWriter w2;
    BitWriterSink sink2(w2);
    text.StartItem(true);
    EXPECT_EQ(text.Escape(), 'x');
    ASSERT_TRUE(text.StartBlock(sink2, SameModel()));
    ASSERT_TRUE(text.EncodeBytes(more.data(), more.size()));
    ASSERT_TRUE(text.EndBlock(PpmdEncoder::kEndOfData));

    // Item 3 (solid): a new model of another order and heap, then LZ.
    BitWriter w3;
    LzStreamWriter lz3(w3);
    BitWriterSink sink3(w3);
    text.StartItem(true);
    ASSERT_TRUE(text.StartBlock(sink3, NewModel(3, 1)));
    ASSERT_TRUE(text.EncodeBytes(prose.data(), 1000));
    ASSERT_TRUE(text.EndBlock(PpmdEncoder::kNextBlock));
    lz3.Tables();
    lz3.Literal('!');
    lz3.EndOfBlock(false);
    Bytes expect3(prose.begin(), prose.begin() + 1000);
    expect3.push_back('!');

    // Item 4 (not solid): the escape symbol is 2 again.
    text.StartItem(false);
    EXPECT_EQ(text.Escape(), 2);
    Bytes packed4 = EncodeTextItem(Text("\x02\x02 two"), NewModel(4, 2));

    StreamDecoder stream;
    EXPECT_TRUE(stream.Item(w1.Bytes(), expect1.size(), false) == expect1);
    EXPECT_TRUE(stream.endedCleanly);
    EXPECT_TRUE(stream.Item(w2.Bytes(), more.size(), true) == more);
    EXPECT_TRUE(stream.endedCleanly);
    EXPECT_TRUE(stream.Item(w3.Bytes(8), expect3.size(), true) == expect3);
    EXPECT_TRUE(stream.endedCleanly);
    EXPECT_TRUE(stream.Item(packed4, 6, false) == Text("\x02\x02 two"));
}

// Data bytes equal to the escape symbol are written as escape, 1; bytes
// equal to the escape codes are plain data. Every symbol goes through.
TEST(PpmdEncoderStream, EveryByteValueWithAnyEscapeSymbol) {
    Bytes data;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v) data.push_back(uint8_t(v * 7 + round));
    for (int v : {0, 1, 2, 3, 4, 5, 255}) {
        data.insert(data.end(), 5, uint8_t(v));   // runs of each escape candidate
        data.push_back(uint8_t(v));
        data.push_back(0);                        // escape, 0 / escape, 2 as data
        data.push_back(uint8_t(v));
        data.push_back(2);
    }
    for (int escape : {-1, 0, 1, 2, 4, 5, 0x80, 255}) {
        SCOPED_TRACE(escape);
        Bytes packed = EncodeTextItem(data, NewModel(5, 1, escape));
        ASSERT_FALSE(packed.empty());
        StreamDecoder stream;
        EXPECT_TRUE(stream.Item(packed, data.size(), false) == data);
        EXPECT_TRUE(stream.endedCleanly);
    }
}

TEST(PpmdEncoderStream, EveryOrderThatCanBeWrittenAndNoOther) {
    const Bytes data = GeneratedText(12000, 3);
    int writable = 0;
    for (uint32_t order = 0; order <= 70; ++order) {
        SCOPED_TRACE(order);
        bool expectWritable =
            order >= 2 && order <= 64 && (order <= 16 || (order - 16) % 3 == 0);
        EXPECT_EQ(ppmd_block::CodeFromOrder(order) >= 0, expectWritable);
        PpmdEncoder encoder;
        VectorSink sink;
        encoder.StartItem(false);
        if (!expectWritable) {
            EXPECT_FALSE(encoder.StartBlock(sink, NewModel(order, 1)));
            EXPECT_TRUE(sink.bytes.empty());
            continue;
        }
        ++writable;
        ASSERT_TRUE(encoder.StartBlock(sink, NewModel(order, 1)));
        ASSERT_TRUE(encoder.EncodeBytes(data.data(), data.size()));
        ASSERT_TRUE(encoder.EndBlock(PpmdEncoder::kEndOfData));
        EXPECT_EQ(ppmd_block::OrderFromCode(sink.bytes[0]), order);

        StreamDecoder stream;
        EXPECT_TRUE(stream.Item(sink.bytes, data.size(), false) == data);
        EXPECT_TRUE(stream.endedCleanly);
    }
    EXPECT_EQ(writable, 15 + 16);
}

// A 1 MiB heap runs out on a few hundred KB of text at a high order: the
// model starts over, at the same symbol on both sides.
TEST(PpmdEncoderStream, AFullHeapRestartsTheModelOnBothSides) {
    const Bytes data = GeneratedText(400000, 4);
    for (uint32_t order : {64u, 16u}) {
        SCOPED_TRACE(order);
        uint32_t restarts = 0;
        Bytes packed = EncodeTextItem(data, NewModel(order, 1), &restarts);
        ASSERT_FALSE(packed.empty());
        EXPECT_GE(restarts, 2u);
        StreamDecoder stream;
        EXPECT_TRUE(stream.Item(packed, data.size(), false) == data);
        EXPECT_TRUE(stream.endedCleanly);
    }
}

// A filter record whose program adds 1 to every byte of its block.
Bytes AddOneRecordBody(uint32_t start, uint32_t length) {
    using namespace vmtest;
    Assembler a;
    a.Op(kVmMov, R(0), Imm(0));                                          // 0
    a.Op(kVmCmp, R(0), R(4));                                            // 1
    a.Jump(kVmJz, 6);                                                    // 2
    a.OpB(kVmAdd, Mem(0), Imm(1));                                       // 3
    a.Op(kVmInc, R(0));                                                  // 4
    a.Jump(kVmJmp, 1);                                                   // 5
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalOutputPos), Imm(0));  // 6
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalBlockLength), R(4));  // 7
    const Bytes code = a.Code();
    BitWriter w;
    w.PutNumber(1);   // filter number 0 (a new one)
    w.PutNumber(start);
    w.PutNumber(length);
    w.PutNumber(uint32_t(code.size()));
    for (uint8_t b : code) w.Put(b, 8);
    return w.Bytes();
}

TEST(PpmdEncoderStream, MatchesRunsAndFilterRecordsThroughEscapes) {
    const Bytes start = GeneratedText(300, 5);
    Bytes expect = start;
    PpmdEncoder encoder;
    VectorSink sink;
    encoder.StartItem(false);
    ASSERT_TRUE(encoder.StartBlock(sink, NewModel(6, 2)));
    ASSERT_TRUE(encoder.EncodeBytes(start.data(), start.size()));
    // Longest match from far back, shortest from near.
    ASSERT_TRUE(encoder.EncodeMatch(287, 300));
    for (size_t i = 0; i < 287; ++i) expect.push_back(expect[expect.size() - 300]);
    ASSERT_TRUE(encoder.EncodeMatch(32, 2));
    for (size_t i = 0; i < 32; ++i) expect.push_back(expect[expect.size() - 2]);
    ASSERT_TRUE(encoder.EncodeByte('#'));
    ASSERT_TRUE(encoder.EncodeRun(259));
    ASSERT_TRUE(encoder.EncodeRun(4));
    expect.insert(expect.end(), 1 + 259 + 4, '#');
    // A filter record (three-byte length form: the body is longer than
    // 262 bytes when padded) over the next 5 bytes, then two more records
    // in the short and one-byte length forms that only add to the count.
    Bytes body = AddOneRecordBody(0, 5);
    Bytes padded = body;
    padded.resize(300, 0);
    ASSERT_TRUE(encoder.EncodeFilterRecord(0x80 | 0x20, padded.data(), uint32_t(padded.size())));
    const Bytes filtered = Text("abcde");
    ASSERT_TRUE(encoder.EncodeBytes(filtered.data(), filtered.size()));
    for (char ch : std::string("bcdef")) expect.push_back(uint8_t(ch));

    // Out-of-range requests are refused and write nothing.
    size_t before = sink.bytes.size();
    EXPECT_FALSE(encoder.EncodeMatch(31, 100));
    EXPECT_FALSE(encoder.EncodeMatch(288, 100));
    EXPECT_FALSE(encoder.EncodeMatch(40, 1));
    EXPECT_FALSE(encoder.EncodeMatch(40, 0x1000002));
    EXPECT_FALSE(encoder.EncodeRun(3));
    EXPECT_FALSE(encoder.EncodeRun(260));
    EXPECT_FALSE(encoder.EncodeFilterRecord(0x80, body.data(), 0));
    EXPECT_EQ(sink.bytes.size(), before);
    EXPECT_FALSE(encoder.Failed());

    ASSERT_TRUE(encoder.EndBlock(PpmdEncoder::kEndOfData));
    StreamDecoder stream;
    EXPECT_TRUE(stream.Item(sink.bytes, expect.size(), false) == expect);
    EXPECT_TRUE(stream.endedCleanly);
}

TEST(PpmdEncoderStream, BlocksThatCannotBeWrittenAreRefused) {
    struct Case {
        const char* label;
        bool buildFirst;      // a model exists from an earlier block
        bool solidItem;       // the refused block starts a solid item
        PpmdBlockOptions options;
    };
    const Case cases[] = {
        {"heap of 0 MiB", false, false, NewModel(6, 0)},
        {"heap of 257 MiB", false, false, NewModel(6, 257)},
        {"escape 256", false, false, NewModel(6, 1, 256)},
        {"escape -2", false, false, NewModel(6, 1, -2)},
        {"no model to continue", false, true, SameModel()},
        {"a non-solid item continuing the model", true, false, SameModel()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PpmdEncoder encoder;
        VectorSink sink;
        encoder.StartItem(false);
        if (c.buildFirst) {
            ASSERT_TRUE(encoder.StartBlock(sink, NewModel(4, 1)));
            ASSERT_TRUE(encoder.EndBlock(PpmdEncoder::kEndOfData));
        }
        encoder.StartItem(c.solidItem);
        size_t before = sink.bytes.size();
        EXPECT_FALSE(encoder.StartBlock(sink, c.options));
        EXPECT_EQ(sink.bytes.size(), before);
        EXPECT_FALSE(encoder.InBlock());
        EXPECT_FALSE(encoder.EncodeByte('a'));
        EXPECT_FALSE(encoder.EndBlock(PpmdEncoder::kEndOfData));
    }

    // One block at a time.
    PpmdEncoder encoder;
    VectorSink sink;
    encoder.StartItem(false);
    ASSERT_TRUE(encoder.StartBlock(sink, NewModel(4, 1)));
    EXPECT_FALSE(encoder.StartBlock(sink, NewModel(4, 1)));
    EXPECT_TRUE(encoder.EndBlock(PpmdEncoder::kEndOfData));
}

}  // namespace
