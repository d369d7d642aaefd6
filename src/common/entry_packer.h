// Shared by the archive writer, which calls it, and the encoders, which
// implement it; it depends on nothing, so both layers may include it.
// What the archive writer needs of a compressor: an entry's bytes go in, the
// packed bytes of one method come out, entry after entry. The interface is
// all the writer (archive/writer.h) sees, so the engine that the module
// links never pulls the encoders in; vok hands the writer an LzEntryPacker.
//
// Use, per entry:
//     packer.StartEntry(solid, size, sink);   // solid: continue the stream
//     packer.Write(data, n);                  // as often as needed
//     packer.FinishEntry();                   // the last packed bytes
// The packed bytes of an entry reach the sink in order, some of them during
// Write, all of them by the end of FinishEntry.
#pragma once
#include <cstddef>
#include <cstdint>

// Receives packed bytes in stream order.
class PackedSink {
public:
    virtual void WritePacked(const uint8_t* data, size_t size) = 0;

protected:
    ~PackedSink() = default;
};

class EntryPacker {
public:
    virtual ~EntryPacker() = default;

    // Starts an entry of size bytes (the amount that Write will bring).
    // solid: the entry goes on from the stream of the entries packed before
    // it (the reader decodes them all in one run); otherwise it starts from
    // an empty state.
    virtual void StartEntry(bool solid, uint64_t size, PackedSink& sink) = 0;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    virtual void FinishEntry() = 0;

    // The header values of the entry being packed: the method byte
    // (0x31..0x35), the unpack version and the dictionary size (a power of
    // two, 64 KiB .. 4 MiB) the decoder needs.
    virtual uint8_t Method() const = 0;
    virtual uint8_t UnpackVersion() const = 0;
    virtual uint32_t DictionarySize() const = 0;
};
