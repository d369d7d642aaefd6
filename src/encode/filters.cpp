#include "encode/filters.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"
#include "encode/bit_output.h"

namespace {

// The program bytes of the standard filters, as real archives carry them
// (read out of such archives with this project's own decoder). The decoder
// recognises each by its length and CRC-32.
const uint8_t kCallProgram[53] = {
    0x97, 0x1b, 0x01, 0x28, 0x07, 0x06, 0x98, 0x08, 0x00, 0x00, 0x00, 0xd1,
    0x3a, 0x10, 0x15, 0x92, 0xec, 0x50, 0xcb, 0x99, 0x20, 0xb9, 0x25, 0xf0,
    0x29, 0x19, 0x15, 0x53, 0x03, 0x12, 0xae, 0x51, 0x10, 0x35, 0x59, 0x2b,
    0x60, 0x04, 0x15, 0x6d, 0x40, 0x66, 0xab, 0x02, 0x34, 0x49, 0x04, 0x36,
    0x02, 0x52, 0x3e, 0x97, 0x00,
};
const uint8_t kCallJumpProgram[57] = {
    0x84, 0x1b, 0x01, 0x28, 0x11, 0x10, 0x69, 0x80, 0x80, 0x00, 0x00, 0x0d,
    0x13, 0xa1, 0x01, 0xc6, 0x89, 0xd2, 0x80, 0xac, 0x97, 0x62, 0x85, 0x5c,
    0xc9, 0x05, 0xc9, 0x2f, 0x81, 0x48, 0xc8, 0xaa, 0x98, 0x18, 0x95, 0x72,
    0x88, 0x81, 0xaa, 0xc9, 0x5b, 0x00, 0x20, 0xab, 0x6a, 0x03, 0x35, 0x58,
    0x11, 0xa2, 0x48, 0x21, 0xb0, 0x12, 0x91, 0xf4, 0xb8,
};
const uint8_t kItaniumProgram[120] = {
    0x46, 0x9e, 0x08, 0x08, 0x0c, 0x0c, 0x00, 0x00, 0x0e, 0x0e, 0x08, 0x08,
    0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x6c, 0x11, 0x5a, 0x04, 0xac, 0x0c,
    0xc4, 0xcc, 0x5c, 0x08, 0x18, 0x46, 0x24, 0x08, 0xf9, 0xa0, 0x44, 0x25,
    0x12, 0x12, 0x45, 0x85, 0x99, 0x0c, 0x14, 0x00, 0x26, 0x25, 0x58, 0x99,
    0x90, 0x03, 0x38, 0x1a, 0x08, 0xdc, 0x02, 0x30, 0x0c, 0x4e, 0xd1, 0x1d,
    0x89, 0xa1, 0xe2, 0xd0, 0x55, 0x11, 0x33, 0x60, 0x8c, 0x5a, 0x23, 0x06,
    0xde, 0x06, 0x18, 0x00, 0x7f, 0xff, 0xfc, 0x4d, 0xcc, 0x19, 0x17, 0xb3,
    0x06, 0xc4, 0x44, 0xb2, 0x32, 0x5a, 0x44, 0xc4, 0xa6, 0x01, 0xf4, 0x24,
    0x88, 0x83, 0x38, 0xcc, 0xc4, 0x11, 0x09, 0x87, 0xa6, 0xe0, 0x46, 0x02,
    0xb2, 0x24, 0x03, 0xe2, 0xa0, 0x32, 0x54, 0x83, 0x52, 0xc5, 0xb1, 0x70,
};
const uint8_t kDeltaProgram[29] = {
    0x2f, 0x01, 0x9a, 0x41, 0x80, 0xec, 0x27, 0x48, 0x2f, 0x09, 0x76, 0x6d,
    0xd3, 0xea, 0x41, 0x5b, 0x59, 0x44, 0xe8, 0x17, 0x5c, 0xe1, 0x6c, 0x91,
    0x4c, 0x4e, 0x3f, 0x77, 0x00,
};
const uint8_t kAudioProgram[216] = {
    0x47, 0x01, 0x9a, 0x41, 0x95, 0xe5, 0x72, 0x0d, 0xc2, 0x64, 0x82, 0x74,
    0x93, 0x24, 0xb1, 0x40, 0x06, 0xd8, 0x38, 0x44, 0x00, 0xa8, 0x01, 0x34,
    0x11, 0xdc, 0xa1, 0xba, 0x01, 0x99, 0x0c, 0xc4, 0x03, 0x31, 0x19, 0xa4,
    0x06, 0x66, 0x22, 0x60, 0x4d, 0x9a, 0x40, 0x0d, 0x66, 0x8e, 0x60, 0xd0,
    0x30, 0x40, 0x18, 0x26, 0xc1, 0xc8, 0xf6, 0xe6, 0x26, 0x13, 0x78, 0x92,
    0x08, 0xe8, 0x50, 0xbc, 0x5a, 0x07, 0xc6, 0xe9, 0xf5, 0x20, 0xa9, 0xa0,
    0xed, 0x37, 0x33, 0x47, 0x39, 0x66, 0x90, 0x70, 0x19, 0xa3, 0x9b, 0xcf,
    0x25, 0x83, 0x80, 0xc1, 0xbd, 0x30, 0x16, 0x6e, 0x23, 0x34, 0x93, 0x81,
    0x16, 0x09, 0xb0, 0x50, 0x18, 0x3b, 0x4d, 0xc8, 0x4c, 0x05, 0x9b, 0x88,
    0xc5, 0x28, 0xe0, 0x76, 0x93, 0x90, 0x98, 0x0b, 0x37, 0x11, 0x8a, 0x59,
    0xc4, 0x80, 0x42, 0x48, 0x43, 0xa9, 0x47, 0xee, 0x43, 0x34, 0x60, 0x47,
    0xd4, 0x4a, 0x0d, 0xbb, 0xd3, 0x59, 0xa4, 0x86, 0xee, 0x05, 0x09, 0x40,
    0x26, 0xc9, 0x34, 0x24, 0x76, 0xa0, 0x30, 0x6a, 0x20, 0xea, 0x02, 0x20,
    0x04, 0xa0, 0x41, 0x50, 0x9e, 0x50, 0x3f, 0xe6, 0xe1, 0x28, 0x94, 0x46,
    0x01, 0xbd, 0x8b, 0x40, 0xf0, 0x68, 0x11, 0x36, 0xc9, 0xa1, 0x92, 0x38,
    0x11, 0x41, 0x9c, 0xa8, 0x95, 0x10, 0xee, 0x50, 0x66, 0x2b, 0x00, 0x20,
    0x95, 0x11, 0x04, 0x02, 0x62, 0xac, 0x66, 0x8c, 0x6a, 0xca, 0x26, 0x40,
    0xb2, 0x67, 0x1b, 0x4b, 0x26, 0xcc, 0x64, 0x8a, 0x62, 0x71, 0xa2, 0xb8,
};

inline uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

const uint32_t kAddressRange = 0x1000000;

// What the decoder's call filter makes of a stored address at this offset.
inline uint32_t CallBackward(uint32_t a, uint32_t offset) {
    if (a & 0x80000000u)
        return ((a + offset) & 0x80000000u) == 0 ? a + kAddressRange : a;
    return a < kAddressRange ? a - offset : a;
}

// The stored address that the decoder turns back into r, or false when there
// is none (possible only for offsets of 16 MiB and more).
inline bool CallEncode(uint32_t r, uint32_t offset, uint32_t* stored) {
    const uint32_t candidates[3] = {r + offset, r - kAddressRange, r};
    for (uint32_t c : candidates) {
        if (CallBackward(c, offset) == r) {
            *stored = c;
            return true;
        }
    }
    return false;
}

// Largest blocks the decoder's filters take: the call filters work in place
// below the global area; the others put a copy after the block.
const uint32_t kCallBlock = 0x30000;
const uint32_t kCopyBlock = 0x1C000;

// Delta and audio regions are judged in pieces of this size when a sizer is
// given. A piece is filtered when it packs smaller filtered by at least one
// byte in kBytesPerSavedByte of its length: the filter costs decoding time on
// every byte, so a region that packs about as well as it is (drawings with
// flat areas, silence) stays unfiltered.
const uint32_t kJudgePiece = 0x8000;
const uint32_t kBytesPerSavedByte = 256;

// Tables of fixed-size records in a program's data (pointers, offsets,
// coordinates): delta over the record size turns a column that steps
// steadily into a run of equal bytes. The middle levels scan the data after
// the code in units of kRecordUnit bytes for the record size (kRecordSizes)
// at which the most bytes step like the one a record before (RecordSize);
// runs of units with the same size, of kRecordMinRun bytes and more, are
// tried with the sizer. The best levels try pieces of kRecordPiece bytes at
// every record size (PlanRecords).
const uint32_t kRecordUnit = 256;
const uint32_t kRecordSizes[] = {1, 2, 3, 4, 6, 8, 12, 16, 20, 24, 28, 32};
const uint32_t kRecordMinRun = 512;
const uint32_t kRecordPiece = 4096;
const uint32_t kRecordCost = 8;  // bytes of a filter record, about

// The record size at which the most of the unit's bytes, and more than an
// eighth of them, continue a steady non-zero step (those that plain LZ
// cannot code as repeats), or 0.
uint32_t RecordSize(const uint8_t* unit) {
    uint32_t best = 0, bestScore = kRecordUnit / 8;
    for (uint32_t k : kRecordSizes) {
        uint32_t score = 0;
        for (uint32_t i = 2 * k; i < kRecordUnit; i++) {
            uint8_t step = uint8_t(unit[i] - unit[i - k]);
            score += step != 0 && step == uint8_t(unit[i - k] - unit[i - 2 * k]);
        }
        if (score > bestScore) {
            best = k;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace

const uint8_t* FilterProgram(uint32_t type, uint32_t* size) {
    switch (type) {
    case kFilterCall: *size = sizeof(kCallProgram); return kCallProgram;
    case kFilterCallJump: *size = sizeof(kCallJumpProgram); return kCallJumpProgram;
    case kFilterItanium: *size = sizeof(kItaniumProgram); return kItaniumProgram;
    case kFilterDelta: *size = sizeof(kDeltaProgram); return kDeltaProgram;
    case kFilterAudio: *size = sizeof(kAudioProgram); return kAudioProgram;
    default: *size = 0; return nullptr;
    }
}

// --- forward transforms --------------------------------------------------------------

bool CallForward(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
    if (length <= 4)
        return true;
    // The decoder scans opcodes the same way whatever the addresses hold, so
    // every site can be checked before any is changed. Below 16 MiB every
    // address has a stored form, and the check is left out.
    const uint8_t mask = jumpsToo ? 0xFE : 0xFF;
    int firstPass = uint64_t(fileOffset) + length <= kAddressRange ? 1 : 0;
    for (int pass = firstPass; pass < 2; pass++) {
        for (uint32_t i = 0; i < length - 4;) {
            uint8_t z = data[i++];
            if ((z & mask) != 0xE8)
                continue;
            uint32_t stored;
            if (!CallEncode(Load32(data + i), i + fileOffset, &stored))
                return false;
            if (pass == 1)
                Store32(data + i, stored);
            i += 4;
        }
    }
    return true;
}

namespace {

inline uint32_t GetBits(const uint8_t* p, uint32_t bit, uint32_t count) {
    return (Load32(p + bit / 8) >> (bit % 8)) & ((1u << count) - 1);
}

inline void SetBits(uint8_t* p, uint32_t bit, uint32_t count, uint32_t v) {
    uint32_t shift = bit % 8;
    uint32_t mask = ((1u << count) - 1) << shift;
    uint32_t w = Load32(p + bit / 8);
    Store32(p + bit / 8, (w & ~mask) | ((v << shift) & mask));
}

}  // namespace

void ItaniumForward(uint8_t* data, uint32_t length, uint32_t fileOffset) {
    static const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    if (length <= 21)
        return;
    uint32_t bundleNumber = fileOffset >> 4;
    for (uint32_t i = 0; i < length - 21; i += 16, bundleNumber++) {
        uint8_t* bundle = data + i;
        int32_t t = int32_t(bundle[0] & 0x1F) - 16;
        if (t < 0)
            continue;
        uint32_t slots = kSlotMasks[t];
        for (uint32_t s = 0; s < 3; s++) {
            if (((slots >> s) & 1) == 0)
                continue;
            uint32_t p = 41 * s + 5;
            if (GetBits(bundle, p + 37, 4) != 5)
                continue;
            uint32_t target = GetBits(bundle, p + 13, 20);
            SetBits(bundle, p + 13, 20, target + bundleNumber);
        }
    }
}

void DeltaForward(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* scratch) {
    memcpy(scratch, data, length);
    uint32_t out = 0;
    for (uint32_t k = 0; k < channels && k < length; k++) {
        uint8_t prev = 0;
        for (uint32_t i = k; i < length; i += channels) {
            data[out++] = uint8_t(prev - scratch[i]);
            prev = scratch[i];
        }
    }
}

namespace {

inline uint32_t AbsDiff(int32_t v) { return uint32_t(v < 0 ? -v : v); }

}  // namespace

void AudioForward(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* scratch) {
    memcpy(scratch, data, length);
    uint32_t source = 0;
    for (uint32_t k = 0; k < channels && k < length; k++) {
        uint32_t prev = 0;
        int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0;
        int32_t k1 = 0, k2 = 0, k3 = 0;
        uint32_t e[7] = {0, 0, 0, 0, 0, 0, 0};
        uint32_t counter = 0;
        for (uint32_t i = k; i < length; i += channels) {
            d3 = d2;
            d2 = delta - d1;
            d1 = delta;
            uint32_t predicted = 8 * prev + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            uint32_t out = scratch[i];
            uint32_t x = (predicted - out) & 0xFF;
            data[source++] = uint8_t(x);
            delta = int8_t(uint8_t(out - prev));
            prev = out;

            int32_t big = int32_t(int8_t(uint8_t(x))) * 8;
            e[0] += AbsDiff(big);
            e[1] += AbsDiff(big - d1);
            e[2] += AbsDiff(big + d1);
            e[3] += AbsDiff(big - d2);
            e[4] += AbsDiff(big + d2);
            e[5] += AbsDiff(big - d3);
            e[6] += AbsDiff(big + d3);
            if ((counter & 31) == 0) {
                uint32_t best = 0;
                for (uint32_t j = 1; j < 7; j++)
                    if (e[j] < e[best])
                        best = j;
                for (uint32_t j = 0; j < 7; j++)
                    e[j] = 0;
                switch (best) {
                case 1: if (k1 >= -16) k1--; break;
                case 2: if (k1 < 16) k1++; break;
                case 3: if (k2 >= -16) k2--; break;
                case 4: if (k2 < 16) k2++; break;
                case 5: if (k3 >= -16) k3--; break;
                case 6: if (k3 < 16) k3++; break;
                default: break;
                }
            }
            counter++;
        }
    }
}

// --- planner ----------------------------------------------------------------------------

FilterPlanner::FilterPlanner()
    : enabled(false), force(false), sizer(nullptr), thorough(false), trial(nullptr), forceTurn(0),
      mode(kNone),
      channels(0), regionStart(0),
      regionEnd(0), queue(nullptr), queueHead(0), queueCount(0), queueCapacity(0),
      scratch(nullptr), defined(0), lastNumber(0) {
    Reset(false, false);
}

FilterPlanner::~FilterPlanner() {
    MemFree(queue);
    MemFree(scratch);
    MemFree(trial);
}

void FilterPlanner::Reset(bool enable, bool forced, PackedSizer* judge, bool thoroughly) {
    enabled = enable || forced;
    force = forced;
    sizer = judge;
    thorough = thoroughly && judge != nullptr;
    forceTurn = 0;
    mode = kNone;
    queueHead = 0;
    queueCount = 0;
    for (uint32_t t = 0; t < kFilterTypeCount; t++) {
        numberOf[t] = -1;
        lastLength[t] = 0;
    }
    defined = 0;
    lastNumber = 0;
}

bool FilterPlanner::Next(PlannedFilter& filter) const {
    if (queueHead == queueCount)
        return false;
    filter = queue[queueHead];
    return true;
}

void FilterPlanner::Pop() {
    if (queueHead < queueCount)
        queueHead++;
    if (queueHead == queueCount)
        queueHead = queueCount = 0;
}

void FilterPlanner::Queue(uint64_t start, uint32_t length, uint32_t type, uint32_t ch) {
    if (queueCount == queueCapacity) {
        uint32_t grown = queueCapacity * 2 + 64;
        queue = static_cast<PlannedFilter*>(MemRealloc(queue, sizeof(PlannedFilter) * grown));
        if (queue == nullptr)
            ReportMemoryError();
        queueCapacity = grown;
    }
    queue[queueCount++] = PlannedFilter{start, length, type, ch};
}

// A program's filter region: from the first to the end of the last section
// that holds code (by the section table). Tables, resources and relocations
// have E8 and E9 bytes that are no calls; converting them only adds noise.
// Without a readable table the whole item stays the region.
void FilterPlanner::CodeSections(const uint8_t* d, uint32_t size, uint32_t pe) {
    const uint32_t kCode = 0x20, kExecute = 0x20000000;
    if (pe + 24 > size)
        return;
    uint32_t sections = Load16(d + pe + 6);
    uint64_t table = uint64_t(pe) + 24 + Load16(d + pe + 20);
    uint64_t start = ~uint64_t(0), end = 0;
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= size; i++) {
        const uint8_t* section = d + table + 40 * i;
        uint64_t rawSize = Load32(section + 16), raw = Load32(section + 20);
        if ((Load32(section + 36) & (kCode | kExecute)) == 0 || rawSize == 0)
            continue;
        start = raw < start ? raw : start;
        end = raw + rawSize > end ? raw + rawSize : end;
    }
    if (end > start) {
        regionStart = start;
        regionEnd = end;
    }
}

bool IsBitmap(const uint8_t* d, uint32_t size) {
    return size >= 54 && d[0] == 'B' && d[1] == 'M';
}

bool BitmapPixels(const uint8_t* d, uint32_t size, uint32_t* offset, uint32_t* channels) {
    if (!IsBitmap(d, size))
        return false;
    uint32_t bits = Load16(d + 28);
    uint32_t compression = Load32(d + 30);
    uint32_t pixels = Load32(d + 10);
    if ((bits != 24 && bits != 32) || compression != 0 || pixels < 54)
        return false;
    *offset = pixels;
    *channels = bits / 8;
    return true;
}

// Looks at an item's first bytes: executables by their headers, bitmaps and
// PCM audio by theirs. What is found decides the filter of the whole item.
void FilterPlanner::Detect(const uint8_t* d, uint32_t size) {
    mode = kNone;
    regionStart = 0;
    regionEnd = ~uint64_t(0);
    if (size >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
        uint32_t pe = Load32(d + 0x3C);
        if (pe < size - 6 && memcmp(d + pe, "PE\0\0", 4) == 0) {
            uint32_t machine = Load16(d + pe + 4);
            if (machine == 0x14C || machine == 0x8664)
                mode = kExecutableX86;
            else if (machine == 0x200)
                mode = kExecutableItanium;
            CodeSections(d, size, pe);
        }
        return;
    }
    if (size >= 20 && memcmp(d, "\x7F" "ELF", 4) == 0 && d[5] == 1) {
        uint32_t machine = Load16(d + 18);
        if (machine == 3 || machine == 62)
            mode = kExecutableX86;
        else if (machine == 50)
            mode = kExecutableItanium;
        return;
    }
    if (IsBitmap(d, size)) {
        uint32_t pixels;
        if (BitmapPixels(d, size, &pixels, &channels)) {
            mode = kFrames;
            regionStart = pixels;
        }
        return;
    }
    if (size >= 44 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WAVE", 4) == 0) {
        uint32_t at = 12;
        uint32_t frame = 0;
        uint32_t bits = 0;
        while (at + 8 <= size) {
            uint32_t chunk = Load32(d + at + 4);
            if (memcmp(d + at, "fmt ", 4) == 0 && at + 24 <= size) {
                uint32_t format = Load16(d + at + 8);
                if (format == 1 || format == 0xFFFE) {
                    frame = Load16(d + at + 20);
                    bits = Load16(d + at + 22);
                }
            } else if (memcmp(d + at, "data", 4) == 0) {
                if (frame >= 1 && frame <= 32) {
                    // Samples of 16 bits and more: per-byte delta over the
                    // frame packs within a few percent of the audio
                    // predictor (which sees the low and high bytes as
                    // separate channels) and decodes several times faster.
                    mode = bits >= 16 ? kFrames : kAudio;
                    channels = frame;
                    regionStart = at + 8;
                    regionEnd = regionStart + chunk;
                }
                return;
            }
            at += 8 + chunk + (chunk & 1);
        }
    }
}

void FilterPlanner::Apply(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset,
                          uint32_t type, uint32_t ch, uint32_t blockSize) {
    // Blocks start at whole units (channels, bundles) from the region start
    // and hold whole units, so that every block sees the same phase.
    uint32_t unit = type == kFilterItanium ? 16 : (type == kFilterDelta || type == kFilterAudio) ? ch : 1;
    uint64_t from = itemOffset > regionStart ? itemOffset : regionStart;
    uint64_t end = itemOffset + size < regionEnd ? itemOffset + size : regionEnd;
    uint64_t phase = (from - regionStart) % unit;
    if (phase != 0)
        from += unit - phase;
    while (from < end) {
        uint64_t blockEnd = from + blockSize < end ? from + blockSize : end;
        uint32_t length = uint32_t(blockEnd - from);
        length -= length % unit;
        if (length < 16)
            break;
        uint8_t* block = data + (from - itemOffset);
        bool ok = true;
        switch (type) {
        case kFilterCall:
        case kFilterCallJump:
            ok = CallForward(block, length, uint32_t(from), type == kFilterCallJump);
            break;
        case kFilterItanium: ItaniumForward(block, length, uint32_t(from)); break;
        case kFilterDelta: DeltaForward(block, length, ch, scratch); break;
        case kFilterAudio: AudioForward(block, length, ch, scratch); break;
        default: ok = false; break;
        }
        if (ok)
            Queue(streamPos + (from - itemOffset), length, type, ch);
        from += length;
    }
}

void FilterPlanner::PlanForced(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset) {
    // Blocks of varying sizes, each with the next filter type in turn, so that
    // every type and the record forms (new, reused, changed length and
    // channels) all appear in a short stream.
    regionStart = 0;
    regionEnd = ~uint64_t(0);
    uint32_t at = 0;
    while (at < size) {
        uint32_t turn = forceTurn++;
        uint32_t type = turn % kFilterTypeCount;
        uint32_t ch = 1 + (turn / kFilterTypeCount) % 4;
        uint32_t length = 64 + (turn * 2654435761u) % 3000;
        if (length > size - at)
            length = size - at;
        uint32_t unit = type == kFilterItanium ? 16 : (type >= kFilterDelta ? ch : 1);
        length -= length % unit;
        if (length >= 16)
            Apply(data + at, length, streamPos + at, itemOffset + at, type, ch, length);
        at += length > 0 ? length : size - at;
        // Every other block is left as it is.
        uint32_t gap = (turn % 2) * 37;
        at = at + gap < size ? at + gap : size;
    }
}

void FilterPlanner::Plan(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset,
                         bool final) {
    (void)final;
    if (!enabled || size == 0)
        return;
    if (scratch == nullptr)
        scratch = static_cast<uint8_t*>(MemAllocOrDie(kCallBlock));
    if (force) {
        PlanForced(data, size, streamPos, itemOffset);
        return;
    }
    if (itemOffset == 0)
        Detect(data, size);
    switch (mode) {
    case kExecutableX86:
        Apply(data, size, streamPos, itemOffset, kFilterCallJump, 0, kCallBlock);
        if (sizer != nullptr)
            PlanRecords(data, size, streamPos, itemOffset);
        break;
    case kExecutableItanium:
        Apply(data, size, streamPos, itemOffset, kFilterItanium, 0, kCallBlock);
        break;
    case kFrames:
    case kAudio: {
        uint32_t type = mode == kFrames ? kFilterDelta : kFilterAudio;
        if (sizer != nullptr)
            PlanJudged(data, size, streamPos, itemOffset, type);
        else
            Apply(data, size, streamPos, itemOffset, type, channels, kCopyBlock - kCopyBlock % channels);
        break;
    }
    case kNone:
        break;
    }
}

// Judges the region's bytes in this stretch piece by piece (whole frames
// from the region start) and filters the runs of pieces where it pays.
void FilterPlanner::PlanJudged(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset,
                               uint32_t type) {
    if (trial == nullptr)
        trial = static_cast<uint8_t*>(MemAllocOrDie(kJudgePiece));
    uint64_t from = itemOffset > regionStart ? itemOffset : regionStart;
    uint64_t end = itemOffset + size < regionEnd ? itemOffset + size : regionEnd;
    uint64_t phase = (from - regionStart) % channels;
    if (phase != 0)
        from += channels - phase;
    const uint32_t piece = kJudgePiece - kJudgePiece % channels;
    uint64_t runStart = from, runEnd = from;
    for (uint64_t at = from; at < end;) {
        uint32_t length = end - at < piece ? uint32_t(end - at) : piece;
        if (length >= 16 && FilterPays(data + (at - itemOffset), length, type)) {
            if (runEnd != at) {
                if (runEnd > runStart)
                    Apply(data + (runStart - itemOffset), uint32_t(runEnd - runStart),
                          streamPos + (runStart - itemOffset), runStart, type, channels,
                          kCopyBlock - kCopyBlock % channels);
                runStart = at;
            }
            runEnd = at + length;
        }
        at += length;
    }
    if (runEnd > runStart)
        Apply(data + (runStart - itemOffset), uint32_t(runEnd - runStart), streamPos + (runStart - itemOffset),
              runStart, type, channels, kCopyBlock - kCopyBlock % channels);
}

// The data after a program's code: runs of record tables. Quickly: units of
// kRecordUnit bytes get a record size from RecordSize, and a run of units
// with the same size is filtered when the sizer finds that it pays.
// Thoroughly (the best levels): every piece of kRecordPiece bytes is tried
// with the sizer at each record size, and the best that pays is taken.
void FilterPlanner::PlanRecords(uint8_t* data, uint32_t size, uint64_t streamPos, uint64_t itemOffset) {
    // Only where the section table told where the code ends (the call
    // filter's region runs to the item's end otherwise).
    if (regionEnd == ~uint64_t(0))
        return;
    if (trial == nullptr)
        trial = static_cast<uint8_t*>(MemAllocOrDie(kJudgePiece));
    const uint32_t unit = thorough ? kRecordPiece : kRecordUnit;
    uint64_t from = itemOffset > regionEnd ? itemOffset : regionEnd;
    from = (from + unit - 1) / unit * unit;
    const uint64_t end = itemOffset + size;
    uint64_t runStart = from;
    uint32_t runSize = 0;
    for (uint64_t at = from;; at += unit) {
        uint32_t k = 0;
        if (at + unit <= end)
            k = thorough ? RecordSizeByTrial(data + (at - itemOffset), unit) : RecordSize(data + (at - itemOffset));
        if (runSize != 0 && (k != runSize || at - runStart >= kJudgePiece)) {
            uint32_t length = uint32_t(at - runStart);
            length -= length % runSize;
            uint8_t* run = data + (runStart - itemOffset);
            if (length >= kRecordMinRun) {
                memcpy(trial, run, length);
                DeltaForward(trial, length, runSize, scratch);
                if (thorough ||
                    sizer->PackedSize(trial, length) + length / kBytesPerSavedByte < sizer->PackedSize(run, length)) {
                    memcpy(run, trial, length);
                    Queue(streamPos + (runStart - itemOffset), length, kFilterDelta, runSize);
                }
            }
            runSize = 0;
        }
        if (at + unit > end)
            break;
        if (runSize == 0 && k != 0) {
            runStart = at;
            runSize = k;
        }
    }
}

// The record size at which the piece packs smallest filtered, if that pays
// (by kBytesPerSavedByte and the record's own bytes); else 0.
uint32_t FilterPlanner::RecordSizeByTrial(const uint8_t* piece, uint32_t length) {
    uint64_t plain = sizer->PackedSize(piece, length);
    uint64_t margin = length / kBytesPerSavedByte + kRecordCost;
    if (plain <= margin)
        return 0;
    uint64_t bestSize = plain - margin;
    uint32_t best = 0;
    for (uint32_t k : kRecordSizes) {
        memcpy(trial, piece, length);
        DeltaForward(trial, length, k, scratch);
        uint64_t filtered = sizer->PackedSize(trial, length);
        if (filtered < bestSize) {
            bestSize = filtered;
            best = k;
        }
    }
    return best;
}

bool FilterPlanner::FilterPays(const uint8_t* piece, uint32_t length, uint32_t type) {
    memcpy(trial, piece, length);
    if (type == kFilterDelta)
        DeltaForward(trial, length, channels, scratch);
    else
        AudioForward(trial, length, channels, scratch);
    uint64_t filtered = sizer->PackedSize(trial, length);
    return filtered + length / kBytesPerSavedByte < sizer->PackedSize(piece, length);
}

uint32_t FilterPlanner::WriteRecord(const PlannedFilter& filter, uint32_t offset, DynArray& records) {
    uint32_t type = filter.type;
    bool isNew = numberOf[type] < 0;
    uint32_t number = isNew ? defined : uint32_t(numberOf[type]);
    BitOutput body;
    uint32_t first = 0;
    if (defined == 0 || number != lastNumber) {
        first |= 0x80;
        body.PutNumber(number + 1);
    }
    body.PutNumber(offset);
    if (isNew || filter.length != lastLength[type]) {
        first |= 0x20;
        body.PutNumber(filter.length);
    }
    if (type == kFilterDelta || type == kFilterAudio) {
        first |= 0x10;
        body.Put(1, 7);  // R0 only
        body.PutNumber(filter.channels);
    }
    if (isNew) {
        uint32_t size;
        const uint8_t* code = FilterProgram(type, &size);
        body.PutNumber(size);
        for (uint32_t i = 0; i < size; i++)
            body.Put(code[i], 8);
        numberOf[type] = int32_t(number);
        defined++;
    }
    body.AlignToByte();
    lastNumber = number;
    lastLength[type] = filter.length;

    uint32_t n = uint32_t(body.ByteCount());
    uint8_t head[4];
    uint32_t headSize = 1;
    if (n <= 6) {
        first |= n - 1;
    } else if (n <= 262) {
        first |= 6;
        head[headSize++] = uint8_t(n - 7);
    } else {
        first |= 7;
        head[headSize++] = uint8_t(n >> 8);
        head[headSize++] = uint8_t(n);
    }
    head[0] = uint8_t(first);
    records.Append(head, headSize);
    records.Append(body.Data(), n);
    return headSize + n;
}
