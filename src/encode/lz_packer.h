// The packer vok gives the archive writer: the LZ encoder (with its filters
// and text blocks) behind the writer's EntryPacker interface.
#pragma once
#include "common/entry_packer.h"
#include "encode/lz_encoder.h"

class LzEntryPacker : public EntryPacker {
public:
    // settings.level 1..5 gives the method byte 0x31..0x35. Nothing is
    // allocated before the first entry.
    explicit LzEntryPacker(const LzSettings& settings);

    void StartEntry(bool solid, uint64_t size, PackedSink& sink) override;
    void Write(const uint8_t* data, size_t size) override;
    void FinishEntry() override;

    uint8_t Method() const override;
    uint8_t UnpackVersion() const override;
    uint32_t DictionarySize() const override { return dictionary; }

private:
    LzSettings settings;
    LzEncoder encoder;
    PackedSink* sink;
    bool ready;
    uint32_t dictionary;   // of the current entry
};
