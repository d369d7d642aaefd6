// Text block encoder: the header, the escape codes and the range encoder
// around the shared context model.
#include "encode/ppmd_encoder.h"

#include "decode/lz_format.h"

using namespace ppmd_block;

namespace {

// The escape code written for the escape symbol as a data byte (the decoder
// takes any code it does not know that way).
const uint32_t kLiteralEscape = 1;

// Each value below goes into the stream as its offset from the minimum: a match distance in three
// bytes (so at most the minimum + 0xFFFFFF), a match or run length in one byte (a run at most the
// minimum + 255).
const uint32_t kMinMatchLength = kLzTextMatchLengthBias;
const uint32_t kMaxMatchLength = kLzMaxTextMatchLength;
const uint32_t kMinMatchDistance = kLzTextMatchDistanceBias;
const uint32_t kMaxMatchDistance = kLzTextMatchDistanceBias + 0xFFFFFF;
const uint32_t kMinRunLength = kLzTextRunLengthBias;
const uint32_t kMaxRunLength = kLzTextRunLengthBias + 255;

}  // namespace

PpmdEncoder::PpmdEncoder()
    : escape(static_cast<int32_t>(kLzTextInitialEscape)), inBlock(false),
      failed(false), needNewModel(true) {}

// A solid item keeps both the escape symbol and the model, so its first text block may continue
// them.
void PpmdEncoder::StartItem(bool solid) {
    if (!solid) {
        escape = static_cast<int32_t>(kLzTextInitialEscape);
        needNewModel = true;
    }
}

void PpmdEncoder::ReleaseHeap() {
    model.alloc.ReleaseHeap();
    // The model is forgotten as well as its heap freed, and needNewModel is set, so StartBlock
    // refuses to continue it.
    model.Forget();
    needNewModel = true;
}

bool PpmdEncoder::StartBlock(PpmdByteSink& out, const PpmdBlockOptions& options) {
    if (inBlock) return false;
    // -1 keeps the current escape symbol; any other value must fit in the header's one byte.
    if (options.escape < -1 || options.escape > 255) return false;
    int32_t orderCode;
    if (options.newModel) {
        orderCode = CodeFromOrder(options.order);
        if (orderCode < 0 || options.heapMiB < 1 || options.heapMiB > kMaxHeapMiB) return false;
    } else {
        // Continuing needs a model that no failure, release or non-solid start has discarded since
        // it was built.
        if (needNewModel || !model.HasModel()) return false;
        // The decoder ignores the order bits of a block that continues the
        // model; they name the model's order all the same.
        orderCode = CodeFromOrder(model.MaxOrder());
    }

    // The order code shares the flags byte with the block bits. Then the heap size goes out as
    // heapMiB - 1, so 1..256 fits one byte. The escape byte goes out only when the escape symbol
    // changes: with escape 2, options.escape 2 writes nothing more.
    uint32_t flags = kTextBlock | static_cast<uint32_t>(orderCode);
    if (options.newModel) flags |= kNewModel;
    bool newEscape = options.escape >= 0 && options.escape != escape;
    if (newEscape) flags |= kEscapeFollows;
    out.PutByte(static_cast<uint8_t>(flags));
    if (options.newModel) out.PutByte(static_cast<uint8_t>(options.heapMiB - 1));
    if (newEscape) {
        escape = options.escape;
        out.PutByte(static_cast<uint8_t>(escape));
    }

    // The model is built only after the whole header is written, and only when every check above
    // has passed, so a false return writes nothing and changes no state.
    if (options.newModel) {
        model.Forget();
        model.alloc.ReserveHeap(options.heapMiB);
        model.InitModel(options.order);
        needNewModel = false;
    }
    coder.Start(out);
    inBlock = true;
    failed = false;
    return true;
}

bool PpmdEncoder::EncodeSymbol(uint8_t symbol) {
    if (!inBlock || failed) return false;
    coder.symbol = symbol;
    // Anything other than the requested symbol coming back from CodeSymbol, or a broken coder,
    // means the symbol could not be coded.
    if (model.CodeSymbol(coder) != symbol || coder.Broken()) {
        failed = true;
        // The model may be half-way through an update: nothing may continue it.
        model.Forget();
        needNewModel = true;
        return false;
    }
    return true;
}

bool PpmdEncoder::EncodeEscape(uint32_t code) {
    return EncodeSymbol(static_cast<uint8_t>(escape)) && EncodeSymbol(static_cast<uint8_t>(code));
}

bool PpmdEncoder::EncodeByte(uint8_t value) {
    // With escape symbol 2, the data byte 2 becomes the symbols 2, 1.
    if (value == escape) return EncodeEscape(kLiteralEscape);
    return EncodeSymbol(value);
}

bool PpmdEncoder::EncodeBytes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (!EncodeByte(data[i])) return false;
    return true;
}

bool PpmdEncoder::EncodeMatch(uint32_t length, uint32_t distance) {
    if (length < kMinMatchLength || length > kMaxMatchLength) return false;
    if (distance < kMinMatchDistance || distance > kMaxMatchDistance) return false;
    // The distance offset goes high byte first: an offset of 0x010203 becomes the symbols 1, 2, 3.
    uint32_t d = distance - kMinMatchDistance;
    return EncodeEscape(kLzTextMatch) && EncodeSymbol(static_cast<uint8_t>(d >> 16)) &&
           EncodeSymbol(static_cast<uint8_t>(d >> 8)) && EncodeSymbol(static_cast<uint8_t>(d)) &&
           EncodeSymbol(static_cast<uint8_t>(length - kMinMatchLength));
}

bool PpmdEncoder::EncodeRun(uint32_t length) {
    if (length < kMinRunLength || length > kMaxRunLength) return false;
    return EncodeEscape(kLzTextRun) && EncodeSymbol(static_cast<uint8_t>(length - kMinRunLength));
}

bool PpmdEncoder::EncodeFilterRecord(uint8_t flags, const uint8_t* body, uint32_t size) {
    if (size < 1 || size > 0xFFFF) return false;
    // Length code: 0..5 for 1..6 bytes, 6 with one more byte for 7..262,
    // 7 with two more bytes (high first) for any length.
    uint8_t first = flags & 0xF8;
    if (!EncodeEscape(kLzTextFilter)) return false;
    bool ok;
    if (size <= 6) {
        ok = EncodeSymbol(static_cast<uint8_t>(first | (size - 1)));
    } else if (size <= 7 + 255) {
        ok = EncodeSymbol(static_cast<uint8_t>(first | 6)) &&
             EncodeSymbol(static_cast<uint8_t>(size - 7));
    } else {
        ok = EncodeSymbol(static_cast<uint8_t>(first | 7)) &&
             EncodeSymbol(static_cast<uint8_t>(size >> 8)) &&
             EncodeSymbol(static_cast<uint8_t>(size));
    }
    // The body goes through EncodeSymbol directly, so a body byte equal to the escape symbol is
    // not escaped.
    for (uint32_t i = 0; ok && i < size; ++i) ok = EncodeSymbol(body[i]);
    return ok;
}

bool PpmdEncoder::EndBlock(BlockEnd end) {
    if (!inBlock) return false;
    // The coder is flushed and the block closed even when the end code fails, so a new block can
    // still start.
    bool ok = EncodeEscape(end == kNextBlock ? kLzTextNewTables : kLzTextEndOfData);
    coder.Flush();
    inBlock = false;
    return ok;
}
