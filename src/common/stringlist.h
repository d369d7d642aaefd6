// Packed zero-terminated byte strings, each with an optional UTF-16 twin,
// appended in order and read back in order after a rewind.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/dynarray.h"
#include "common/types.h"

class StringList {
public:
    StringList();

    // Appends s; a present, non-empty twin is kept with it. Returns the byte
    // offset of the string in the packed text.
    uint32_t Add(const char* s, const WideChar* wide = nullptr);

    // Starts reading from the first string again.
    void Rewind();

    // The next string and its twin (null when it has none). False at the end.
    // The pointers stay valid until the next Add.
    bool Next(const char** s, const WideChar** wide);

    // Next, copying at most size characters (terminator included; the copy
    // is always terminated) of the string into buffer and of the twin into
    // wideBuffer when given ("" when there is no twin).
    bool NextCopy(char* buffer, WideChar* wideBuffer, size_t size);

    uint32_t Count() const { return count; }
    // Removes every string.
    void Clear();

private:
    DynArray text;         // bytes: the strings with their terminators
    DynArray wideText;     // UTF-16: the twins with their terminators
    DynArray twinOffsets;  // 32-bit: offsets in text of strings with a twin
    uint32_t textRead;
    uint32_t wideRead;
    uint32_t twinIndex;
    uint32_t count;
};
