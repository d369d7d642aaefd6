#include "encode/lz_packer.h"

#include "decode/lz_format.h"

namespace {
const uint8_t kMethodStore = 0x30;
}

LzEntryPacker::LzEntryPacker(const LzSettings& s)
    : settings(s), sink(nullptr), ready(false), dictionary(kLzWindowSize) {}

void LzEntryPacker::StartEntry(bool solid, uint64_t size, PackedSink& out) {
    if (!ready) {
        encoder.Setup(settings);
        ready = true;
    }
    sink = &out;
    encoder.StartItem(solid, size);
    // A solid stream may reach back over everything before it; a single
    // entry never reaches further back than its own size.
    dictionary = encoder.DictSize();
    if (!solid) dictionary = DictionaryFor(size, dictionary);
}

void LzEntryPacker::Write(const uint8_t* data, size_t size) { encoder.Write(data, size, *sink); }

void LzEntryPacker::FinishEntry() { encoder.FinishItem(*sink); }

uint8_t LzEntryPacker::Method() const {
    uint32_t level = settings.level < 1 ? 1 : settings.level > 5 ? 5 : settings.level;
    return uint8_t(kMethodStore + level);
}

uint8_t LzEntryPacker::UnpackVersion() const { return uint8_t(kLzVersion); }
