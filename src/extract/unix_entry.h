// Entries made on Unix: the file mode stored where other hosts store
// attributes, symbolic links kept as entries whose data is the link target,
// and names stored as UTF-8 bytes without the Unicode flag.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/block.h"
#include "common/types.h"

// The host system number of entries made on Unix.
constexpr uint8_t kHostUnix = 3;
// File type bits of a Unix mode, and the type of a symbolic link.
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeSymbolicLink = 0xA000;

// The entry was made on Unix and stores a symbolic link.
inline bool IsUnixLink(const FileHeader& h) {
    return h.hostSystem == kHostUnix && (h.attributes & kModeTypeMask) == kModeSymbolicLink;
}

// A name is UTF-8 when every byte sequence is a well-formed UTF-8 character
// (shortest form, no surrogates, at most U+10FFFF) and at least one is not
// ASCII (a plain ASCII name reads the same either way).
bool IsUtf8Name(const char* name);

// The entry's name in UTF-16: the stored Unicode name when the entry has
// one; for a Unix entry without it whose name is UTF-8, that name decoded
// into buffer (capacity units). Null when the name is to go through the
// code-page mapping.
const WideChar* EntryWideName(const FileHeader& h, WideChar* buffer, size_t capacity);

// Whether a symbolic link target, taken from the folder of the link,
// stays inside the destination: it is relative, ".." appears only as its
// leading parts and never climbs above the destination, and no part of it
// that exists is itself a symbolic link (whose own target is not looked
// at). A ".." after a name is refused, since that name could be or become
// a link the ".." would climb out of. linkName is the link's full output
// name (wide when not null), depth the number of folders between the
// destination and the link.
bool LinkTargetStaysInside(const char* linkName, const WideChar* wideLinkName, int depth, const char* target);
