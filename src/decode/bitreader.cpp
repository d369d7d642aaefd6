#include "decode/bitreader.h"

#include <cstring>
#include "common/error.h"
#include "common/memory.h"
#include "decode/packed_io.h"

BitReader::BitReader() : buffer(nullptr), byteIndex(0), bitIndex(0) {
    buffer = static_cast<uint8_t*>(MemAlloc(kBufferSize + kBufferSlack));
    if (buffer == nullptr)
        ReportMemoryError();
    // Bytes past the valid data are read (never used for valid input) by
    // peeks near the end of damaged input; keep them defined.
    memset(buffer, 0, kBufferSize + kBufferSlack);
}

BitReader::~BitReader() {
    MemFree(buffer);
}

uint32_t BitReader::Load(const uint8_t* data, size_t size) {
    uint32_t n = size < size_t(kBufferSize) ? uint32_t(size) : uint32_t(kBufferSize);
    if (n > 0)
        memcpy(buffer, data, n);
    // A reader runs past its data only by the few fields its caller reads
    // before checking where it stands: zeros right after the data stand for
    // the rest (clearing all 32 KiB per filter record cost more than the
    // record).
    const size_t total = size_t(kBufferSize + kBufferSlack);
    memset(buffer + n, 0, total - n < kLoadClear ? total - n : kLoadClear);
    Rewind();
    return n;
}

uint32_t BitReader::ReadNumber() {
    uint32_t d = PeekBits16();
    switch (d & 0xC000) {
    case 0x0000:
        SkipBits(6);
        return (d >> 10) & 0x0F;
    case 0x4000:
        if ((d & 0x3C00) == 0) {
            SkipBits(14);
            return 0xFFFFFF00u | ((d >> 2) & 0xFF);
        }
        SkipBits(10);
        return (d >> 6) & 0xFF;
    case 0x8000:
        SkipBits(2);
        d = PeekBits16();
        SkipBits(16);
        return d;
    default: {
        SkipBits(2);
        uint32_t high = PeekBits16();
        SkipBits(16);
        uint32_t low = PeekBits16();
        SkipBits(16);
        return (high << 16) | low;
    }
    }
}

bool RefillInput(BitReader& in, int32_t& readTop, PackedIO& io) {
    int32_t unread = readTop - in.byteIndex;
    if (unread < 0)
        return false;
    if (in.byteIndex > BitReader::kBufferSize / 2) {
        if (unread > 0)
            memmove(in.buffer, in.buffer + in.byteIndex, size_t(unread));
        in.byteIndex = 0;
        readTop = unread;
    }
    // A source may hand out fewer bytes than asked before its data ends;
    // keep asking until the room is filled, the data ends (0) or the source
    // fails (-1).
    int32_t want = (BitReader::kBufferSize - readTop) & ~15;
    while (want > 0) {
        int32_t got = io.ReadPacked(in.buffer + readTop, uint32_t(want));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (got > want)
            got = want;
        readTop += got;
        want = (BitReader::kBufferSize - readTop) & ~15;
    }
    return true;
}
