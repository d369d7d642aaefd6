// Bit input and Huffman tables on arbitrary bytes: the first part of the
// input gives code lengths for a table (any lengths, valid prefix code or
// not), the rest is decoded symbol by symbol and read as variable-length
// numbers. Decoded symbols must stay inside the alphabet and every read must
// stay inside the reader's buffer. A table with the symbols' meanings and
// extra bits resolved into its quick entries is built from the same lengths
// and checked against the long way, entry by entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/bitreader.h"
#include "decode/huffman.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(4096)

namespace {

// Builds a resolved table for the lengths, with meanings of every kind
// chosen by salt (no extra bits, bits added plainly or shifted, codes whose
// bits do not fit sent the slow way or kept as the code alone), and checks
// every quick entry: the code's symbol found the long way and the extra
// bits after it must give the entry's length and value.
void CheckResolved(const uint8_t* lengths, uint32_t count, uint8_t salt) {
    static HuffMeaning meanings[kHuffMaxSymbols];
    for (uint32_t s = 0; s < count; s++) {
        const uint32_t k = s + salt;
        meanings[s] = {(k * 2654435761u) & 0xFFFFF, uint8_t(k % 7 == 6 ? 14 : k % 7),
                       uint8_t(k % 3 == 0 ? 4 : 0), k % 2 ? kHuffSlowEntry : 0x70000 + s};
    }
    static HuffTable resolved;
    BuildResolvedTable(resolved, lengths, count, meanings);
    const uint32_t rest = 16 - kHuffQuickBits;
    for (uint32_t q = 0; q < (1u << kHuffQuickBits); q++) {
        const uint32_t v = (q << rest | ((1u << rest) - 1)) & 0xFFFE;
        uint32_t len;
        const uint32_t symbol = LookupSymbol(resolved, v, &len);
        if (symbol >= count)
            abort();
        const HuffMeaning& m = meanings[symbol];
        const uint32_t total = len + m.extraBits;
        const uint32_t entry = resolved.quick[q];
        if (total <= kHuffQuickBits) {
            const uint32_t extra = m.extraBits ? (v >> (16 - total)) & ((1u << m.extraBits) - 1) : 0;
            if ((entry & kHuffLengthMask) != total ||
                (entry >> kHuffLengthBits) != m.value + (extra << m.extraShift))
                abort();
        } else if (len <= kHuffQuickBits && m.partial != kHuffSlowEntry) {
            if ((entry & kHuffLengthMask) != len || (entry >> kHuffLengthBits) != m.partial)
                abort();
        } else if (entry != kHuffSlowEntry) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 1)
        return 0;
    // Alphabet size 1..299 from the first byte, then one byte per length.
    uint32_t count = 1 + (uint32_t(data[0]) * 299) / 256;
    data++;
    size--;
    if (size < count)
        return 0;
    static HuffTable table;
    BuildTable(table, data, count);
    CheckResolved(data, count, size > count ? data[count] : 0);
    data += count;
    size -= count;

    static BitReader reader;
    uint32_t loaded = reader.Load(data, size);
    // Each step consumes at most 34 bits (a 32-bit number with its prefix);
    // stop before the peek could pass the buffer's slack.
    const int32_t stop = int32_t(loaded) + 4;
    uint32_t sum = 0;
    bool numbers = false;
    while (reader.byteIndex < stop) {
        if (numbers) {
            sum += reader.ReadNumber();
        } else {
            // The quick lookup and the plain length search must agree on the
            // symbol and on the bits consumed.
            const int32_t byteAt = reader.byteIndex, bitAt = reader.bitIndex;
            const uint32_t v = reader.PeekBits16() & 0xFFFE;
            uint32_t s = DecodeSymbol(reader, table);
            const int32_t quickByte = reader.byteIndex, quickBit = reader.bitIndex;
            reader.byteIndex = byteAt;
            reader.bitIndex = bitAt;
            uint32_t slow = DecodeSymbolSlow(reader, table, v);
            if (s >= count || s != slow || reader.byteIndex != quickByte ||
                reader.bitIndex != quickBit)
                abort();
            sum += s;
        }
        numbers = !numbers && (sum & 1);
    }
    if (reader.byteIndex > BitReader::kBufferSize + BitReader::kBufferSlack - 3)
        abort();
    return 0;
}
