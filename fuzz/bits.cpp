// Bit input and Huffman tables on arbitrary bytes: the first part of the
// input gives code lengths for a table (any lengths, valid prefix code or
// not), the rest is decoded symbol by symbol and read as variable-length
// numbers. Decoded symbols must stay inside the alphabet and every read must
// stay inside the reader's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/bitreader.h"
#include "decode/huffman.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(4096)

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
