// Name encodings, extended times and name limits of file headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/block.h"
#include "archive/reader.h"
#include "archive_test_util.h"
#include "common/fatal_signal.h"
#include "support/support.h"

namespace {

// Reads a zero-terminated WideChar buffer as char16_t, so comparisons work on 16-bit units.
std::u16string Units(const WideChar* w) { return std::u16string((const char16_t*)w); }

}  // namespace

// Each case decodes with a unit limit and checks the text and the returned count. Output stops at
// the first bad, out-of-range or cut-off sequence. A pair is dropped whole when it does not fit:
// "ab" uses 2 of 3 units, and the pair needs 2 more.
TEST(NameDecoding, Utf8) {
    struct Case {
        Bytes in;
        size_t maxUnits;
        std::u16string out;
    };
    const Case cases[] = {
        {Str("plain.txt"), 1022, u"plain.txt"},
        {Bytes{'A', 'B', 0xC3, 0x28}, 1022, u"AB"},                  // malformed: stops
        {Bytes{'x', 0xC3, 0xA9}, 1022, u"x\u00e9"},
        {Bytes{0xE2, 0x82, 0xAC, '!'}, 1022, u"\u20ac!"},
        {Bytes{0xF0, 0x9F, 0x98, 0x80}, 1022, u"\U0001F600"},       // surrogate pair
        {Bytes{'a', 0xF4, 0x90, 0x80, 0x80, 'b'}, 1022, u"a"},      // above 0x10FFFF
        {Bytes{'a', 0xE2, 0x82}, 1022, u"a"},                        // cut short
        {Bytes{'a', 'b', 0xF0, 0x9F, 0x98, 0x80}, 3, u"ab"},        // pair does not fit
        {Bytes{'a', 'b', 'c', 'd'}, 3, u"abc"},
    };
    // out is not cleared, so a correct result also depends on the decoder writing the terminator.
    for (const Case& c : cases) {
        WideChar out[kNameCapacity];
        size_t n = DecodeUtf8Name(c.in.data(), c.in.size(), out, c.maxUnits);
        EXPECT_EQ(Units(out), c.out);
        EXPECT_EQ(n, c.out.size());
    }
}

// Each case is stored as the plain name "abcdefgh", a zero byte, then the encoded part. The
// decoder gets both the whole stored name and a pointer to the encoded part.
TEST(NameDecoding, CompressedUtf16) {
    const Bytes plain = Str("abcdefgh");
    struct Case {
        const char* what;
        Bytes encoded;  // after the zero byte; the first byte is the high byte
        std::u16string out;
    };
    const Case cases[] = {
        {"run of 5+2 from the plain name", {0x04, 0xC0, 0x05}, u"abcdefg"},
        {"run with correction and high byte", {0x04, 0xC0, 0x81, 0x10},
         {0x0471, 0x0472, 0x0473}},
        {"low byte with the high byte", {0x04, 0x40, 0x41}, {0x0441}},
        {"two-byte unit", {0x04, 0x80, 0x34, 0x12}, {0x1234}},
        {"plain byte", {0x04, 0x00, 0x5A}, u"Z"},
        {"four kinds from one flag byte", {0x03, 0x1B, 0x41, 0x42, 0x43, 0x00, 0x01},
         {0x0041, 0x0342, 0x0043, 'd', 'e', 'f'}},
        {"nothing after the high byte", {0x04}, u""},
        {"nothing at all", {}, u""},
        {"run positions follow the output index", {0x00, 0x30, 'X', 0x00}, u"Xbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stored = plain;
        stored.push_back(0);
        AppendBytes(stored, c.encoded);
        WideChar out[kNameCapacity];
        // plain.size()+1 skips the 8 name bytes and the zero separator, so the pointer lands on
        // the high byte.
        size_t n = DecodeCompressedName(stored.data(), stored.size(), stored.data() + plain.size() + 1,
                                        c.encoded.size(), out);
        EXPECT_EQ(Units(out), c.out);
        EXPECT_EQ(n, c.out.size());
    }
    // Output stops at the capacity: 1023 units and the terminator.
    Bytes stored = plain;
    stored.push_back(0);
    stored.push_back(0);
    // 200 flag bytes with four runs of 129 units each make 103200 units, far past the capacity, so
    // the limit must cut the output.
    for (int i = 0; i < 200; i++) {
        stored.push_back(0xFF);  // four runs per flag byte
        for (int k = 0; k < 4; k++) stored.push_back(0x7F);  // 129 units each
    }
    WideChar out[kNameCapacity];
    size_t n = DecodeCompressedName(stored.data(), stored.size(), stored.data() + plain.size() + 1,
                                    stored.size() - plain.size() - 1, out);
    EXPECT_EQ(n, kNameCapacity - 1);
    EXPECT_EQ(out[kNameCapacity - 1], 0);
    EXPECT_EQ(out[0], 'a');
    // Position 8 is the zero separator. Position 10 is the first 0xFF flag byte, since position 9
    // holds the high byte.
    EXPECT_EQ(out[8], 0);  // runs copy the stored bytes, the zero separator too
    EXPECT_EQ(out[10], 0xFF);
}

// DOS times pack year-1980 at bit 25, month at 21, day at 16, hour at 11 and minute at 5, with
// seconds/2 in the low bits. So 23 gives the 46 s expected for modification, and dos2's 3 gives
// creation's 6 s.
TEST(ExtendedTimes, GroupsAndRemainders) {
    const uint32_t dos = (uint32_t)((2011 - 1980) << 25 | 6 << 21 | 26 << 16 | 14 << 11 | 53 << 5 | 23);
    const uint32_t dos2 = (uint32_t)((2020 - 1980) << 25 | 2 << 21 | 29 << 16 | 1 << 11 | 2 << 5 | 3);
    struct Case {
        const char* what;
        Bytes record;
        size_t consumed;
        int mSecond, mRemainder;
        int cYear, cSecond, cRemainder;
    };
    // A record is a 16-bit mode word followed by the given bytes.
    auto rec = [&](uint16_t mode, Bytes rest) {
        Bytes b;
        Append16(b, mode);
        AppendBytes(b, rest);
        return b;
    };
    Bytes dosBytes;
    Append32(dosBytes, dos2);
    Bytes withRem = dosBytes;
    withRem.push_back(0x12);
    // consumed counts the mode word plus the bytes the mode calls for. The short record still
    // reports 9 even though only 2 bytes exist.
    const Case cases[] = {
        {"nothing stored", rec(0x0000, {}), 2, 46, 0, 0, 0, 0},
        {"modification +1 s and three remainder bytes", rec(0xF000, {0x01, 0x02, 0x03}), 5, 47,
         0x030201, 0, 0, 0},
        {"modification with one remainder byte", rec(0x9000, {0xAB}), 3, 46, 0xAB0000, 0, 0, 0},
        {"creation from its own DOS time", rec(0x0800, dosBytes), 6, 46, 0, 2020, 6, 0},
        {"creation +1 s with one remainder byte", rec(0x0D00, withRem), 7, 46, 0, 2020, 7,
         0x120000},
        {"short record reads as zero", rec(0x0B00, {}), 9, 46, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeValue m{}, cr{}, a{}, ar{};
        // Modification starts from the header's DOS time; the record only adjusts it. Creation,
        // access and archive times start zeroed.
        m = TimeFromDosTime(dos);
        size_t used = ParseExtendedTimes(c.record.data(), c.record.size(), dos, &m, &cr, &a, &ar);
        EXPECT_EQ(used, c.consumed);
        EXPECT_EQ(m.year, 2011);
        EXPECT_EQ(m.second, c.mSecond);
        EXPECT_EQ(m.remainder, c.mRemainder);
        // A cYear of 0 means the case stores no creation time, so it is not checked.
        if (c.cYear) {
            EXPECT_EQ(cr.year, c.cYear);
            EXPECT_EQ(cr.second, c.cSecond);
            EXPECT_EQ(cr.remainder, c.cRemainder);
        }
        EXPECT_EQ(a.year, 0);
        EXPECT_EQ(ar.year, 0);
    }
}

// A stored name of 5000 bytes: only the first 4095 count, the narrow name
// keeps 1023; the fields after the name are still found.
TEST(NameLimits, LongNamesAndSeparators) {
    struct Case {
        uint8_t type;
        uint16_t flags;
        Bytes name;
        std::string oem;
        std::u16string wide;
        bool unicodeFlag;
    };
    Bytes longName(5000, 'n');
    Bytes compressed = Str("a/b");
    compressed.push_back(0);
    AppendBytes(compressed, Bytes{0x00, 0xC0, 0x01});  // copy "a/b" as units
    // File blocks turn '/' into '\' in their names, while service blocks keep names as stored. An
    // empty oem means the narrow name is not checked.
    const Case cases[] = {
        {BlockFile, 0, longName, std::string(1023, 'n'), u"", false},
        {BlockFile, 0, Str("x/y\\z"), "x\\y\\z", u"", false},
        {BlockService, 0, Str("x/y"), "x/y", u"", false},
        {BlockFile, FileUnicodeName, compressed, "a\\b", u"a\\b", true},
        {BlockFile, FileUnicodeName, Str("dir/\xC3\xA9"), "", u"dir\\\u00e9", true},
        {BlockService, FileUnicodeName, compressed, "a/b", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oem.substr(0, 10));
        FileBlockSpec s;
        s.type = c.type;
        // Every block gets an extended-time tail. The remainder 0x030201 can only come out right
        // if the name's end was found, even for the 5000-byte name.
        s.flags = (uint16_t)(BlockHasData | FileExtraTimes | c.flags);
        s.name = c.name;
        s.data = Str("zz");
        Append16(s.tail, 0xF000);
        AppendBytes(s.tail, Bytes{1, 2, 3});
        Bytes image = Marker();
        AppendBytes(image, MainBlock());
        AppendBytes(image, FileBlock(s));
        AppendBytes(image, EndBlock());
        ScratchDir dir;
        ASSERT_TRUE(WriteWholeFile(dir.Join("n.vok"), image));
        // A fatal exit during the reads throws instead of ending the test process.
        ScopedThrowingFatalExit throwing;
        LogCapture log;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenArchive(dir.Join("n.vok").c_str(), nullptr));
        ASSERT_NE(reader.ReadHeader(), 0u);
        const FileHeader& h = c.type == BlockFile ? reader.fileHeader : reader.serviceHeader;
        EXPECT_EQ(Units(h.unicodeName), c.wide);
        if (!c.oem.empty()) {
            EXPECT_EQ(std::string(h.oemName), c.oem);
        }
        EXPECT_EQ((h.blockFlags & FileUnicodeName) != 0, c.unicodeFlag);
        if (c.type == BlockFile) {
            EXPECT_EQ(h.modified.remainder, 0x030201);
        }
        // The packed size is 2 because the data is "zz".
        EXPECT_EQ(h.fullPackedSize, 2);
        EXPECT_TRUE(log.Lines().empty()) << log.Joined();
        // Reaching the end block shows the header size and packed size placed the next block
        // correctly.
        reader.SeekToNextBlock();
        ASSERT_NE(reader.ReadHeader(), 0u);
        EXPECT_EQ(reader.lastBlockType, BlockEnd);
    }
}

// --- the header codec ----------------------------------------------------------

namespace {

// The bytes a record's variable-length parts point at, kept alive for the
// record's use.
struct Parts {
    Bytes name = Str("dir\\file.txt");
    Bytes serviceData = {0xD1, 0xD2, 0xD3};
    // Mode 0xDB80: modification +1 s with one remainder byte; creation with
    // its DOS time and three remainder bytes; access with its DOS time only.
    Bytes times = {0x80, 0xDB, 0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03, 0x04, 0x05,
                   0x06, 0x07, 0x08, 0x09};
};

// Every field of the type's layout set (to values that differ from each
// other, so that a field written in another's place shows), the optional
// ones only when the flags ask for them.
BlockRecord SampleRecord(uint8_t type, uint16_t flags, const Parts& parts) {
    // Fields get distinct values, so a field written in another's slot changes the result.
    BlockRecord r;
    r.blockType = type;
    r.blockFlags = flags;
    switch (type) {
    case BlockMain:
        r.mainReserved16 = 0x1122;
        r.mainReserved32 = 0x33445566;
        if (flags & MainHasEncryptionVersion) r.encryptionVersion = 29;
        break;
    case BlockEnd:
        if (flags & EndHasDataCrc) r.archiveDataCrc = 0xA1B2C3D4;
        if (flags & EndHasVolumeNumber) r.volumeNumber = 0x0203;
        break;
    case BlockFile:
    case BlockService:
        r.packedSize = 0x01020304;
        r.unpackedSize = 0x05060708;
        r.hostSystem = 3;
        r.dataCrc = 0x090A0B0C;
        r.dosTime = 0x3C2A6B5E;
        r.unpackVersion = 29;
        r.method = MethodBest;
        r.nameLength = (uint16_t)parts.name.size();
        r.name = parts.name.data();
        r.attributes = AttrArchive | AttrReadOnly;
        if (flags & FileLargeSizes) {
            r.packedSizeHigh = 0x11;
            r.unpackedSizeHigh = 0x22;
        }
        if (type == BlockService) {
            r.serviceData = parts.serviceData.data();
            r.serviceDataSize = (uint32_t)parts.serviceData.size();
        }
        // The salt bytes are 0xE0 to 0xE7.
        if (flags & FileHasSalt)
            for (int i = 0; i < 8; i++) r.salt[i] = (uint8_t)(0xE0 + i);
        if (flags & FileExtraTimes) {
            r.extraTimes = parts.times.data();
            r.extraTimesSize = (uint32_t)parts.times.size();
        }
        break;
    // Old comment, AV and unknown types only carry a packed size, and only when BlockHasData is
    // set.
    default:
        if (flags & BlockHasData) r.packedSize = 0x7F6E5D4C;
        break;
    }
    return r;
}

// A null part and a zero-length part compare equal.
Bytes PartBytes(const uint8_t* p, uint32_t n) { return p ? Bytes(p, p + n) : Bytes(); }

// headerSize and headerCrc are not compared here; the round-trip test checks them against the
// encoded bytes.
void ExpectSameRecord(const BlockRecord& a, const BlockRecord& b) {
    EXPECT_EQ(a.blockType, b.blockType);
    EXPECT_EQ(a.blockFlags, b.blockFlags);
    EXPECT_EQ(a.mainReserved16, b.mainReserved16);
    EXPECT_EQ(a.mainReserved32, b.mainReserved32);
    EXPECT_EQ(a.encryptionVersion, b.encryptionVersion);
    EXPECT_EQ(a.packedSize, b.packedSize);
    EXPECT_EQ(a.unpackedSize, b.unpackedSize);
    EXPECT_EQ(a.hostSystem, b.hostSystem);
    EXPECT_EQ(a.dataCrc, b.dataCrc);
    EXPECT_EQ(a.dosTime, b.dosTime);
    EXPECT_EQ(a.unpackVersion, b.unpackVersion);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.nameLength, b.nameLength);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.packedSizeHigh, b.packedSizeHigh);
    EXPECT_EQ(a.unpackedSizeHigh, b.unpackedSizeHigh);
    EXPECT_EQ(PartBytes(a.name, a.nameLength), PartBytes(b.name, b.nameLength));
    EXPECT_EQ(PartBytes(a.serviceData, a.serviceDataSize),
              PartBytes(b.serviceData, b.serviceDataSize));
    EXPECT_EQ(Bytes(a.salt, a.salt + 8), Bytes(b.salt, b.salt + 8));
    EXPECT_EQ(PartBytes(a.extraTimes, a.extraTimesSize),
              PartBytes(b.extraTimes, b.extraTimesSize));
    EXPECT_EQ(a.archiveDataCrc, b.archiveDataCrc);
    EXPECT_EQ(a.volumeNumber, b.volumeNumber);
}

}  // namespace

// Every block type with each flag bit alone and with all of them: encoding
// and decoding again gives the same record, the size and checksum the
// encoder wrote, and a header that ends where its fields end.
TEST(HeaderCodec, RoundTripEveryTypeAndFlag) {
    const uint8_t types[] = {BlockMain, BlockFile,    BlockOldComment, BlockAv1, BlockAv2,
                             BlockService, BlockEnd, 0x7C /* unknown */};
    Parts parts;
    for (uint8_t type : types) {
        // The sets are 0, all bits, and each of the 16 bits alone: 18 sets per type, 144 round
        // trips in all.
        std::vector<uint16_t> flagSets = {0, 0xFFFF};
        for (int bit = 0; bit < 16; bit++) flagSets.push_back((uint16_t)(1u << bit));
        for (uint16_t flags : flagSets) {
            SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << (int)type << " flags 0x"
                                              << flags);
            const BlockRecord in = SampleRecord(type, flags, parts);
            uint8_t bytes[256];
            const uint32_t size = EncodeBlockHeader(in, bytes, sizeof(bytes));
            if (type == BlockService && (flags & FileExtraTimes)) {
                // No room for times in a service block: refused.
                EXPECT_EQ(size, 0u);
                EXPECT_EQ(EncodedBlockSize(in), 0u);
                continue;
            }
            ASSERT_NE(size, 0u);
            EXPECT_EQ(size, EncodedBlockSize(in));
            BlockRecord out;
            // The decoder reports how many bytes the header takes, which must match the encoded
            // size.
            EXPECT_EQ(DecodeBlockHeader(bytes, size, out), size);
            EXPECT_EQ(out.headerSize, size);
            EXPECT_EQ(out.headerCrc, HeaderChecksum(bytes, size));
            ExpectSameRecord(in, out);
        }
    }
}

// The encoder puts each field where the layout says: its bytes equal blocks
// built field by field by the test helpers.
TEST(HeaderCodec, EncodesTheLayout) {
    Parts parts;
    Bytes salt;
    for (int i = 0; i < 8; i++) salt.push_back((uint8_t)(0xE0 + i));
    Bytes endBody;
    Append32(endBody, 0xA1B2C3D4);
    Append16(endBody, 0x0203);
    // Little-endian: 0x1122 becomes 22 11, and 0x33445566 becomes 66 55 44 33. The final byte 29
    // is the encryption version.
    Bytes mainBody = {0x22, 0x11, 0x66, 0x55, 0x44, 0x33, 29};

    FileBlockSpec file;
    file.flags = BlockHasData | FileLargeSizes | FileHasSalt | FileExtraTimes | FileUnicodeName;
    file.name = parts.name;
    file.packedSize = 0x01020304;
    file.unpackedSize = 0x05060708;
    file.host = 3;
    file.crc = 0x090A0B0C;
    file.method = MethodBest;
    file.attributes = AttrArchive | AttrReadOnly;
    file.packedHigh = 0x11;
    file.unpackedHigh = 0x22;
    // The salt comes before the times, and a service block puts its data before the salt.
    file.tail = salt;
    AppendBytes(file.tail, parts.times);

    FileBlockSpec service;
    service.type = BlockService;
    service.flags = BlockHasData | FileHasSalt;
    service.name = parts.name;
    service.packedSize = 0x01020304;
    service.unpackedSize = 0x05060708;
    service.host = 3;
    service.crc = 0x090A0B0C;
    service.method = MethodBest;
    service.attributes = AttrArchive | AttrReadOnly;
    service.tail = parts.serviceData;
    AppendBytes(service.tail, salt);

    Bytes dataSize;
    Append32(dataSize, 0x7F6E5D4C);
    struct Case {
        uint8_t type;
        uint16_t flags;
        Bytes expected;
    };
    // The MainSolid case drops the version byte because that flag does not ask for it. The
    // volume-only end case drops the 4 CRC bytes.
    const Case cases[] = {
        {BlockMain, MainHasEncryptionVersion | MainVolume,
         MakeBlock(BlockMain, MainHasEncryptionVersion | MainVolume, mainBody)},
        {BlockMain, MainSolid,
         MakeBlock(BlockMain, MainSolid, Bytes(mainBody.begin(), mainBody.end() - 1))},
        {BlockFile, file.flags, FileBlock(file)},
        {BlockService, service.flags, FileBlock(service)},
        {BlockEnd, EndHasDataCrc | EndHasVolumeNumber | EndNextVolume,
         MakeBlock(BlockEnd, EndHasDataCrc | EndHasVolumeNumber | EndNextVolume, endBody)},
        {BlockEnd, EndHasVolumeNumber,
         MakeBlock(BlockEnd, EndHasVolumeNumber, Bytes(endBody.begin() + 4, endBody.end()))},
        {BlockAv2, BlockHasData, MakeBlock(BlockAv2, BlockHasData, dataSize)},
        {0x7C, BlockSkipIfUnknown, MakeBlock(0x7C, BlockSkipIfUnknown, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << (int)c.type);
        BlockRecord rec = SampleRecord(c.type, c.flags, parts);
        uint8_t bytes[256];
        uint32_t size = EncodeBlockHeader(rec, bytes, sizeof(bytes));
        EXPECT_EQ(Bytes(bytes, bytes + size), c.expected);
    }
}

// Short and damaged bytes: fields past the end read as zero, the parts are
// left out until the bytes reach the fields' end; records that cannot be
// encoded are refused.
TEST(HeaderCodec, ShortBytesAndRefusals) {
    Parts parts;
    BlockRecord full = SampleRecord(BlockFile, BlockHasData | FileHasSalt | FileExtraTimes, parts);
    uint8_t bytes[256];
    const uint32_t size = EncodeBlockHeader(full, bytes, sizeof(bytes));
    ASSERT_NE(size, 0u);

    // Cut inside the fixed fields: the later ones read as zero.
    BlockRecord rec;
    // Packed size is at 7–10, unpacked at 11–14, host at 15 and the CRC at 16–19. 18 bytes
    // therefore hold only the CRC's low two bytes. The returned end still covers the whole header.
    EXPECT_GT(DecodeBlockHeader(bytes, 18, rec), 18u);
    EXPECT_EQ(rec.packedSize, full.packedSize);
    EXPECT_EQ(rec.dataCrc & 0xFFFF, full.dataCrc & 0xFFFF);
    EXPECT_EQ(rec.dataCrc >> 16, 0u);
    EXPECT_EQ(rec.dosTime, 0u);
    EXPECT_EQ(rec.name, nullptr);

    // Cut inside the time record: its length still comes from the mode
    // word; the parts appear once the bytes are zero-extended to the end.
    Bytes cut(bytes, bytes + size - 3);
    uint32_t end = DecodeBlockHeader(cut.data(), (uint32_t)cut.size(), rec);
    EXPECT_EQ(end, size);
    EXPECT_EQ(rec.extraTimes, nullptr);
    cut.resize(end, 0);
    EXPECT_EQ(DecodeBlockHeader(cut.data(), (uint32_t)cut.size(), rec), size);
    ASSERT_NE(rec.extraTimes, nullptr);
    Bytes zeroTail = parts.times;
    std::fill(zeroTail.end() - 3, zeroTail.end(), 0);
    EXPECT_EQ(PartBytes(rec.extraTimes, rec.extraTimesSize), zeroTail);

    // A service block's data is what its header size leaves before the salt;
    // a header size below the fields gives none.
    BlockRecord service = SampleRecord(BlockService, BlockHasData, parts);
    uint32_t serviceSize = EncodeBlockHeader(service, bytes, sizeof(bytes));
    // Byte 5 holds the header size. Lowering it by 2 leaves 3-2=1 byte of service data, and 7, the
    // base header alone, leaves none.
    PutLe16(bytes + 5, (uint16_t)(serviceSize - 2));
    DecodeBlockHeader(bytes, serviceSize, rec);
    EXPECT_EQ(rec.serviceDataSize, parts.serviceData.size() - 2);
    PutLe16(bytes + 5, 7);
    DecodeBlockHeader(bytes, serviceSize, rec);
    EXPECT_EQ(rec.serviceDataSize, 0u);

    // Refusals.
    Bytes longName(0xFFFF - kFileHeaderFixedSize + 1, 'n');
    BlockRecord tooLarge = SampleRecord(BlockFile, BlockHasData, parts);
    tooLarge.nameLength = (uint16_t)longName.size();
    tooLarge.name = longName.data();
    BlockRecord noName = SampleRecord(BlockFile, BlockHasData, parts);
    // A nonzero name length with no name bytes is refused.
    noName.name = nullptr;
    // The times part is one byte short of, or one byte past, what the mode word calls for.
    BlockRecord shortTimes = SampleRecord(BlockFile, BlockHasData | FileExtraTimes, parts);
    shortTimes.extraTimesSize -= 1;
    BlockRecord longTimes = SampleRecord(BlockFile, BlockHasData | FileExtraTimes, parts);
    Bytes moreTimes = parts.times;
    moreTimes.push_back(0);
    longTimes.extraTimes = moreTimes.data();
    longTimes.extraTimesSize += 1;
    const BlockRecord refused[] = {tooLarge, noName, shortTimes, longTimes};
    for (const BlockRecord& r : refused) {
        // 0x20000 bytes of room, so the refusals do not come from buffer space.
        std::vector<uint8_t> out(0x20000);
        EXPECT_EQ(EncodedBlockSize(r), 0u);
        EXPECT_EQ(EncodeBlockHeader(r, out.data(), (uint32_t)out.size()), 0u);
    }
    // Room for one byte less than the header: refused, nothing written past.
    uint8_t small[256];
    // The 0xEE fill shows whether the encoder wrote past the room it was given.
    memset(small, 0xEE, sizeof(small));
    EXPECT_EQ(EncodeBlockHeader(full, small, size - 1), 0u);
    EXPECT_EQ(small[size - 1], 0xEE);
}
