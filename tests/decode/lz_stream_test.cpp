// Hand-made packed streams (fixed code lengths, see LzStreamWriter) decoded by
// the LZ decoder: match lengths and distances, repeat codes, solid items
// without a table header, the expected-size stop, and filter records that
// carry general programs written in the filter machine's byte code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/lz.h"
#include "decode/lz_format.h"
#include "decode_support.h"
#include "vm/vm_asm.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decode(const Bytes& packed, int64_t expected, uint32_t chunk = 0) {
    MemoryIO io(packed, chunk);
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    decoder.SetExpectedSize(expected);
    decoder.Decode(29, false);
    return io.output;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Distances of 0x2000 and more add 1 to the match length, 0x40000 and more
// add 2. A match reaching back before the first byte reads the (zeroed)
// window end, so only the output size needs checking.
TEST(LzStream, LongDistancesLengthenTheMatch) {
    const struct {
        uint32_t distance;
        uint32_t extra;
    } cases[] = {{1, 0}, {0x1FFF, 0}, {0x2000, 1}, {0x3FFFF, 1}, {0x40000, 2}, {0x3FFFFF, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        BitWriter w;
        LzStreamWriter lz(w);
        lz.Tables();
        lz.Literal('A');
        lz.Match(5, c.distance);
        lz.EndOfBlock(false);
        Bytes out = Decode(w.Bytes(8), 1000);
        EXPECT_EQ(out.size(), 1 + 5 + c.extra);
    }
}

TEST(LzStream, MatchesAndRepeatCodes) {
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    lz.RepeatLast();              // nothing to repeat yet: no output
    for (char ch : std::string("abcdefgh"))
        lz.Literal(uint8_t(ch));
    lz.Match(4, 8);               // abcd        distances: 8
    lz.Short(2);                  // cd          distances: 2 8
    lz.RepeatLast();              // cd (length 2 at 2)
    lz.Match(3, 1);               // ddd         distances: 1 2 8
    lz.RepeatOld(2, 5);           // distance 8, length 5 -> distances 8 1 2
    lz.RepeatOld(1, 3);           // distance 1, length 3 -> distances 1 8 2
    lz.Match(10, 3);              // overlapping copy of the last 3 bytes
    lz.EndOfBlock(false);
    std::string expect = "abcdefgh";
    auto copy = [&](size_t length, size_t distance) {
        for (size_t i = 0; i < length; i++)
            expect.push_back(expect[expect.size() - distance]);
    };
    copy(4, 8);
    copy(2, 2);
    copy(2, 2);
    copy(3, 1);
    copy(5, 8);
    copy(3, 1);
    copy(10, 3);
    EXPECT_EQ(Decode(w.Bytes(8), 1000), Text(expect));
    // The same stream served one byte per read.
    EXPECT_EQ(Decode(w.Bytes(8), 1000, 1), Text(expect));
}

TEST(LzStream, LowDistanceRepeatCoversThisAndTheNextFifteenMatches) {
    // Distances 38 and 54 (slots 10 and 11: low bits only) and 86 (slot 12:
    // one more bit) all end in the low bits 5.
    using Low = LzStreamWriter::Low;
    struct M {
        uint32_t length, distance;
        Low low;
    };
    std::vector<M> matches = {{4, 38, Low::kExplicit}, {4, 54, Low::kRepeatCode}};
    const uint32_t implied[3] = {38, 54, 86};
    for (uint32_t i = 0; i < 15; i++)
        matches.push_back({3 + i % 5, implied[i % 3], Low::kImplied});
    // The 17th match reads its low bits again, and sets new ones.
    matches.push_back({5, 70, Low::kExplicit});
    matches.push_back({3, 41, Low::kExplicit});

    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    std::string expect;
    for (uint32_t i = 0; i < 200; i++) {
        lz.Literal(uint8_t(i * 7 + 1));
        expect.push_back(char(uint8_t(i * 7 + 1)));
    }
    for (const M& m : matches) {
        lz.Match(m.length, m.distance, m.low);
        for (uint32_t i = 0; i < m.length; i++)
            expect.push_back(expect[expect.size() - m.distance]);
    }
    lz.Literal('!');
    expect.push_back('!');
    lz.EndOfBlock(false);
    EXPECT_EQ(Decode(w.Bytes(8), int64_t(expect.size())), Text(expect));
}

TEST(LzStream, ExpectedSizeStopsTheOutputExactly) {
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    lz.Literal('x');
    for (int i = 0; i < 4000; i++)
        lz.Match(255, 1);   // about 1 MB of 'x'
    lz.EndOfBlock(false);
    const int64_t sizes[] = {0, 1, 300, 65536, 1000000};
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes out = Decode(w.Bytes(8), size);
        EXPECT_EQ(out, Bytes(size_t(size), 'x'));
    }
}

// An item whose data goes on past its expected size (damaged data) stops as
// soon as its decoded bytes pass that size: the input after that point is
// never read. Sizes at and past the item's length still decode to its end.
TEST(LzStream, DecodingStopsOnceTheOutputPassesTheExpectedSize) {
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    Bytes all;
    uint32_t seed = 7;
    for (int i = 0; i < 300000; i++) {   // about 340 KB of packed literals
        seed = seed * 1103515245u + 12345u;
        all.push_back(uint8_t(seed >> 16));
        lz.Literal(all.back());
    }
    lz.EndOfBlock(false);
    const Bytes packed = w.Bytes(8);
    const struct {
        int64_t expected;
        bool readsAll;
    } cases[] = {{0, false}, {1000, false}, {40000, false}, {299999, true}, {300000, true},
                 {400000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        MemoryIO io(packed);
        LzDecoder decoder(io);
        decoder.AllocateWindow();
        decoder.SetExpectedSize(c.expected);
        decoder.Decode(29, false);
        const size_t n = size_t(c.expected < 300000 ? c.expected : 300000);
        EXPECT_EQ(io.output, Bytes(all.begin(), all.begin() + long(n)));
        EXPECT_TRUE(decoder.EndedCleanly());
        if (c.readsAll)
            EXPECT_EQ(io.pos, packed.size());
        else  // the 32 KB input buffer holds about 29,000 literals
            EXPECT_LE(io.pos, size_t(c.expected) * 9 / 8 + 2 * 32768);
    }
}

// An item told to start after zeros finds zeros wherever it reads in front
// of it, also where an earlier item on the same decoder wrote (the window is
// cleared where it was written); the zeros count toward the expected size but
// are not handed to the output.
TEST(LzStream, AnItemAfterZerosReadsZerosWhereEarlierItemsWrote) {
    MemoryIO io;
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    // First item: 8000 bytes of 'a' from 1000 bytes before the window's end,
    // so across the end into the window's first chunk.
    BitWriter w1;
    LzStreamWriter a(w1);
    a.Tables();
    a.Literal('a');
    for (int i = 0; i < 31; i++)
        a.Match(258, 1);
    a.EndOfBlock(false);
    const uint32_t lead1 = kLzWindowSize - 1000;
    io.SetPacked(w1.Bytes(8));
    decoder.StartNextItemAfterZeros(lead1);
    decoder.SetExpectedSize(lead1 + 1 + 31 * 258);
    decoder.Decode(29, false);
    ASSERT_EQ(io.output, Bytes(1 + 31 * 258, 'a'));
    ASSERT_TRUE(decoder.EndedCleanly());

    // Second item, 50 zeros before the window's end: matches that read where
    // the first item wrote (window positions 100.. and end - 900..), and
    // the zeros just in front of it.
    const uint32_t lead2 = kLzWindowSize - 50;
    BitWriter w2;
    LzStreamWriter b(w2);
    b.Tables();
    b.Literal('b');                        // at end - 50
    b.Match(20, kLzWindowSize - 49 - 100);  // 22 bytes (a long distance adds 2) from 100
    b.Match(30, 27 + 929);                 // from end - 956: the first item's bytes
    b.Match(10, 3 + 80);                   // from end - 80, in the zeros in front
    b.EndOfBlock(false);
    io.output.clear();
    io.SetPacked(w2.Bytes(8));
    decoder.StartNextItemAfterZeros(lead2);
    decoder.SetExpectedSize(lead2 + 1 + 22 + 30 + 10);
    decoder.Decode(29, false);
    Bytes expect(1 + 22 + 30 + 10, 0);
    expect[0] = 'b';
    EXPECT_EQ(io.output, expect);
    EXPECT_TRUE(decoder.EndedCleanly());
}

TEST(LzStream, SolidItemWithoutTableHeader) {
    // Item 1 ends with "next item keeps the tables"; item 2 starts with
    // symbols at once and refers back into item 1.
    BitWriter first;
    LzStreamWriter a(first);
    a.Tables();
    for (char ch : std::string("solid!"))
        a.Literal(uint8_t(ch));
    a.EndOfBlock(false, false);
    BitWriter second;
    LzStreamWriter b(second);
    b.Match(6, 6);
    b.Literal('?');
    b.EndOfBlock(false, true);

    MemoryIO io(first.Bytes(8));
    LzDecoder decoder(io);
    decoder.AllocateWindow();
    decoder.SetExpectedSize(6);
    decoder.Decode(29, false);
    EXPECT_EQ(io.output, Text("solid!"));
    EXPECT_TRUE(decoder.EndedCleanly());
    io.SetPacked(second.Bytes(8));
    io.output.clear();
    decoder.SetExpectedSize(7);
    decoder.Decode(29, true);
    EXPECT_EQ(io.output, Text("solid!?"));
    EXPECT_TRUE(decoder.EndedCleanly());
}

// --- filter records with general programs ------------------------------------

using vmtest::Abs;
using vmtest::Assembler;
using vmtest::Imm;
using vmtest::Mem;
using vmtest::R;

// out[i] = in[i] + 1 + use count, in place; output = the block.
Bytes AddProgram() {
    Assembler a;
    a.Op(kVmMov, R(0), Imm(0));                                          // 0
    a.Op(kVmCmp, R(0), R(4));                                            // 1
    a.Jump(kVmJz, 7);                                                    // 2
    a.OpB(kVmAdd, Mem(0), Imm(1));                                       // 3
    a.OpB(kVmAdd, Mem(0), R(5));                                         // 4
    a.Op(kVmInc, R(0));                                                  // 5
    a.Jump(kVmJmp, 1);                                                   // 6
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalOutputPos), Imm(0));  // 7
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalBlockLength), R(4));  // 8
    return a.Code();
}

// Reverses the block into a second copy right after it, through a
// subroutine, and names that copy as the output.
Bytes ReverseProgram() {
    Assembler a;
    a.Op(kVmMov, R(0), Imm(0));                                          // 0
    a.Op(kVmMov, R(1), R(4));                                            // 1: R1 = L
    a.Op(kVmAdd, R(1), R(4));                                            // 2: R1 = 2L
    a.Op(kVmCmp, R(0), R(4));                                            // 3
    a.Jump(kVmJz, 8);                                                    // 4
    a.Jump(kVmCall, 11);                                                 // 5
    a.Op(kVmInc, R(0));                                                  // 6
    a.Jump(kVmJmp, 3);                                                   // 7
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalOutputPos), R(4));    // 8
    a.Op(kVmMov, Abs(kVmGlobalAddress + kVmGlobalBlockLength), R(4));  // 9
    a.Jump(kVmJmp, 1000);                                                // 10: end
    a.Op(kVmDec, R(1));                                                  // 11: subroutine
    a.Op(kVmMovzx, R(2), Mem(0));                                        // 12
    a.OpB(kVmMov, Mem(1), R(2));                                         // 13
    a.Op(kVmRet);                                                        // 14
    return a.Code();
}

// Body of a filter record: optional filter number (+1), block start offset,
// block length, and for a new filter its byte code.
Bytes RecordBody(int number, uint32_t start, uint32_t length, const Bytes& code) {
    BitWriter w;
    if (number >= 0)
        w.PutNumber(uint32_t(number) + 1);
    w.PutNumber(start);
    w.PutNumber(length);
    if (!code.empty()) {
        w.PutNumber(uint32_t(code.size()));
        for (uint8_t b : code)
            w.Put(b, 8);
    }
    return w.Bytes();
}

TEST(LzStream, GeneralProgramsRunOnTheirBlocks) {
    const Bytes add = AddProgram();
    const Bytes reverse = ReverseProgram();
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    // Filter 0 (new): +1 over the next 6 bytes.
    lz.Filter(0x80 | 0x20, RecordBody(0, 0, 6, add));
    for (char ch : std::string("ABCDEF"))
        lz.Literal(uint8_t(ch));
    lz.Literal('|');
    // Filter 1 (new) and filter 0 again (use count 1: +2) on the same
    // block: the second runs on the first one's output.
    lz.Filter(0x80 | 0x20, RecordBody(1, 0, 4, reverse));
    lz.Filter(0x80 | 0x20, RecordBody(0, 0, 4, {}));
    for (char ch : std::string("wxyz"))
        lz.Literal(uint8_t(ch));
    lz.Literal('|');
    // No number: the last one named (filter 0, now with use count 2: +3),
    // on a block that starts 2 bytes ahead.
    lz.Filter(0x20, RecordBody(-1, 2, 3, {}));
    for (char ch : std::string("..abc.."))
        lz.Literal(uint8_t(ch));
    lz.EndOfBlock(false);

    const std::string expect = std::string("BCDEFG") + "|" + "|{zy" + "|" + "..def..";
    EXPECT_EQ(Decode(w.Bytes(8), int64_t(expect.size())), Text(expect));
    EXPECT_EQ(Decode(w.Bytes(8), int64_t(expect.size()), 3), Text(expect));
}

// Damaged data that decodes past the expected size while a filter waits: a
// flush made then runs a filter whose block is complete, or writes up to a
// block that starts past the expected size, and the item stops there; a
// block that starts before the expected size and is not complete keeps the
// item going (it changes what is written), as before.
TEST(LzStream, AWaitingFilterRunsWhenTheOutputPassesTheExpectedSize) {
    const struct {
        uint32_t blockStart, blockLength;
        bool stopsEarly;
    } cases[] = {{0, 6, true}, {100, 50, true}, {5000, 10, true}, {900, 5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockStart);
        BitWriter w;
        LzStreamWriter lz(w);
        lz.Tables();
        lz.Filter(0x80 | 0x20, RecordBody(0, c.blockStart, c.blockLength, AddProgram()));
        Bytes expect;
        for (uint32_t i = 0; i < 300000; i++) {
            lz.Literal(uint8_t(i % 199));
            expect.push_back(uint8_t(i % 199));
        }
        lz.EndOfBlock(false);
        for (uint32_t i = c.blockStart; i < c.blockStart + c.blockLength; i++)
            expect[i]++;
        const Bytes packed = w.Bytes(8);
        MemoryIO io(packed);
        LzDecoder decoder(io);
        decoder.AllocateWindow();
        decoder.SetExpectedSize(1000);
        decoder.Decode(29, false);
        EXPECT_EQ(io.output, Bytes(expect.begin(), expect.begin() + 1000));
        if (c.stopsEarly)
            EXPECT_LE(io.pos, size_t(2 * 32768));
        else
            EXPECT_EQ(io.pos, packed.size());
    }
}

TEST(LzStream, ProgramOutOfBudgetKeepsItsWorkAndIsDisabledForLaterUses) {
    // Adds 1 to the block's first byte, then loops for ever.
    Assembler a;
    a.OpB(kVmAdd, Abs(0), Imm(1));   // 0
    a.Jump(kVmJmp, 1);               // 1
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    lz.Filter(0x80 | 0x20, RecordBody(0, 0, 3, a.Code()));
    for (char ch : std::string("abc"))
        lz.Literal(uint8_t(ch));
    lz.Filter(0x80 | 0x20, RecordBody(0, 0, 3, {}));
    for (char ch : std::string("xyz"))
        lz.Literal(uint8_t(ch));
    lz.EndOfBlock(false);
    // First use: stopped by the budget, its output is the block the global
    // area names, with the change it made. Second use: does nothing.
    EXPECT_EQ(Decode(w.Bytes(8), 6), Text("bbcxyz"));
}

TEST(LzStream, AFloodOfWaitingFiltersIsDamagedData) {
    // Records whose blocks lie far ahead all wait at once; 1024 may wait,
    // the record after them ends the item (what was decoded is written).
    const struct {
        uint32_t records;
        bool complete;
    } cases[] = {{1024, true}, {1025, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        BitWriter w;
        LzStreamWriter lz(w);
        lz.Tables();
        lz.Literal('a');
        lz.Filter(0x80 | 0x20, RecordBody(0, 0x300000, 4, AddProgram()));
        for (uint32_t i = 1; i < c.records; i++)
            lz.Filter(0x20, RecordBody(-1, 0x300000, 4, {}));
        lz.Literal('b');
        lz.EndOfBlock(false);
        EXPECT_EQ(Decode(w.Bytes(8), 2), Text(c.complete ? "ab" : "a"));
    }
}

// --- the far edge of a full window ----------------------------------------------

// Index of the first byte where the two differ (also when one is a prefix of
// the other), or -1.
long FirstDifference(const Bytes& a, const Bytes& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

// Writes LZ symbols and keeps the output they stand for, copying one byte at
// a time as a plain reading of the format does.
struct ModelWriter {
    BitWriter bits;
    LzStreamWriter lz{bits};
    Bytes out;
    uint32_t lastLength = 0, lastDistance = 0;
    uint32_t old[4] = {0, 0, 0, 0};

    void Copy(uint32_t length, uint32_t distance) {
        for (uint32_t i = 0; i < length; i++)
            out.push_back(out[out.size() - distance]);
        lastLength = length;
        lastDistance = distance;
    }
    void Push(uint32_t distance) {
        for (int i = 3; i > 0; i--)
            old[i] = old[i - 1];
        old[0] = distance;
    }
    void Literal(uint8_t b) {
        lz.Literal(b);
        out.push_back(b);
    }
    void Match(uint32_t length, uint32_t distance) {
        lz.Match(length, distance);
        Push(distance);
        Copy(length + (distance >= 0x2000) + (distance >= 0x40000), distance);
    }
    void Short(uint32_t distance) {
        lz.Short(distance);
        Push(distance);
        Copy(2, distance);
    }
    void RepeatLast() {
        lz.RepeatLast();
        Copy(lastLength, lastDistance);
    }
    void RepeatOld(uint32_t index, uint32_t length) {
        lz.RepeatOld(index, length);
        uint32_t distance = old[index];
        for (uint32_t i = index; i > 0; i--)
            old[i] = old[i - 1];
        old[0] = distance;
        Copy(length, distance);
    }
    // Pseudo-random literals, then long matches at pseudo-random distances,
    // then literals up to exactly `total` bytes: output without a short
    // period, so that a byte copied from the wrong place shows.
    void Fill(size_t total) {
        uint32_t seed = 99;
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        for (int i = 0; i < 4096; i++)
            Literal(uint8_t(next()));
        while (out.size() + 300 < total) {
            uint32_t reach = out.size() < kLzWindowSize ? uint32_t(out.size()) : kLzWindowSize;
            Match(200 + next() % 50, 1 + next() % reach);
        }
        while (out.size() < total)
            Literal(uint8_t(next()));
    }
};

// Each case fills more than a window, so that the bytes after the write
// position are the oldest ones, then decodes one step of some kind followed
// by a match that reads those oldest bytes (distance W - k reads k bytes
// after the write position). A copy that writes past its match's end
// overwrites them before they are read.
TEST(LzStream, MatchesReachTheFarEdgeOfAFullWindowOnEveryPath) {
    const uint32_t W = kLzWindowSize;
    enum Step { kShort, kMatch, kRepeatLast, kRepeatOld, kFiltered };
    const struct Case {
        const char* name;
        uint32_t at;        // window position where the steps start
        Step step;
        uint32_t length, distance;
        uint32_t far;       // k: the far match's distance is W - k
    } cases[] = {
        {"short distance", 1000, kShort, 2, 200, 1},
        {"medium match", 1000, kMatch, 5, 100, 3},
        {"medium match, 16-byte pieces", 1000, kMatch, 40, 1000, 7},
        {"long match", 1000, kMatch, 200, 3000, 0},
        {"overlapping, gap 9", 1000, kMatch, 21, 9, 2},
        {"overlapping, gap 3", 1000, kMatch, 30, 3, 1},
        {"repeated byte", 1000, kMatch, 30, 1, 1},
        {"repeat last", 1000, kRepeatLast, 5, 100, 5},
        {"repeat old distance", 1000, kRepeatOld, 7, 0, 4},
        {"far match after far match", 1000, kMatch, 20, W - 1, 1},
        {"match across the window's end", W - 10, kMatch, 40, 1000, 2},
        {"filtered block across the window's end", W - 10, kFiltered, 20, 500, 1},
    };
    const Bytes add = AddProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWriter m;
        m.lz.Tables();
        m.Fill(size_t(W) + c.at);
        size_t blockAt = 0;
        switch (c.step) {
        case kShort:
            m.Short(c.distance);
            break;
        case kMatch:
            m.Match(c.length, c.distance);
            break;
        case kRepeatLast:
            m.Match(c.length, c.distance);
            m.RepeatLast();
            break;
        case kRepeatOld:
            m.Match(c.length, 777);
            m.Match(c.length, 50);
            m.RepeatOld(1, c.length);
            break;
        case kFiltered:
            // +1 on the next `length` bytes, which a match then decodes.
            m.lz.Filter(0x80 | 0x20, RecordBody(0, 0, c.length, add));
            blockAt = m.out.size();
            m.Match(c.length, c.distance);
            break;
        }
        m.Match(20, W - c.far);
        m.Literal('.');
        m.lz.EndOfBlock(false);

        Bytes expect = m.out;
        if (c.step == kFiltered) {
            // The filter changes what is written out; the window keeps the
            // bytes as decoded, which the far match copies.
            for (size_t i = 0; i < c.length; i++)
                expect[blockAt + i] = uint8_t(expect[blockAt + i] + 1);
        }
        Bytes out = Decode(m.bits.Bytes(8), int64_t(expect.size()));
        EXPECT_EQ(FirstDifference(out, expect), -1);
    }
}

TEST(LzStream, ProgramWithAWrongCheckByteLeavesTheBlockAlone) {
    Bytes code = AddProgram();
    code[0] ^= 0x40;
    BitWriter w;
    LzStreamWriter lz(w);
    lz.Tables();
    lz.Filter(0x80 | 0x20, RecordBody(0, 0, 3, code));
    for (char ch : std::string("abc!"))
        lz.Literal(uint8_t(ch));
    lz.EndOfBlock(false);
    // The program is a single RET: its output is the block as the global
    // area names it (position 0, the block length).
    EXPECT_EQ(Decode(w.Bytes(8), 4), Text("abc!"));
}

}  // namespace
