// A read-only view of a stretch of an open file in memory, so that its bytes
// can be checked and written out without first being copied into a buffer.
//
// Reading through a view has one hazard that reading by calls does not: a
// page that cannot be read (the file was shortened by another process meanwhile,
// a device error) faults instead of giving a short count. Touch a view's
// bytes only inside ReadViewGuarded, which turns such a fault into a false
// result; the caller then goes on with ordinary reads, which report what is
// wrong in the usual way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

class MappedView {
public:
    MappedView() : base(nullptr), mappedBytes(0), data(nullptr) {}
    ~MappedView() { Unmap(); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps length bytes (at least 1) of the file from offset, dropping any
    // earlier view. False when the system or the file does not allow it
    // (no views on this system, a pipe, too little address space): the caller
    // reads instead.
    bool Map(OsHandle file, int64_t offset, size_t length);
    void Unmap();
    // The first mapped byte (the byte at offset), null without a view.
    const uint8_t* Data() const { return data; }
    // Asks the system to map the pages of bytes [at, at + length) of the view
    // now, in one call instead of a fault every few pages. A hint only: the
    // pages are still read under ReadViewGuarded.
    void Prepare(size_t at, size_t length) const;

private:
    void* base;          // start of the mapping (offset rounded down to a page)
    size_t mappedBytes;  // its size
    const uint8_t* data;
};

// Calls work(context) and returns true, or returns false when a page of a
// view it read could not be read (work is then abandoned where it faulted;
// it must own nothing that needs cleaning up). Not reentrant.
bool ReadViewGuarded(void (*work)(void* context), void* context);
