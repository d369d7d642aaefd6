#include "archive/signature.h"

namespace {

// The little-endian value of n bytes at a file offset, when the head holds them.
bool ReadAt(const uint8_t* head, size_t headSize, int64_t headStart, int64_t offset, int n, uint32_t& value) {
    if (offset < headStart || offset - headStart + n > (int64_t)headSize) return false;
    const uint8_t* p = head + (offset - headStart);
    value = 0;
    for (int i = n - 1; i >= 0; i--) value = (value << 8) | p[i];
    return true;
}

}  // namespace

int64_t CertificateTableStart(const uint8_t* head, size_t headSize, int64_t headStart, int64_t archiveStart,
                              int64_t fileLength) {
    uint32_t peOffset, pe, magic, count, table, size;
    if (!ReadAt(head, headSize, headStart, 0x3C, 4, peOffset)) return -1;
    if (!ReadAt(head, headSize, headStart, peOffset, 4, pe) || pe != 0x00004550) return -1;
    const int64_t optional = (int64_t)peOffset + 24;
    if (!ReadAt(head, headSize, headStart, optional, 2, magic)) return -1;
    if (magic != 0x10B && magic != 0x20B) return -1;
    const int64_t directories = optional + (magic == 0x10B ? 96 : 112);
    // Entry 4 of the data directories: the certificate table, given by its
    // file offset and size.
    if (!ReadAt(head, headSize, headStart, directories - 4, 4, count) || count < 5) return -1;
    if (!ReadAt(head, headSize, headStart, directories + 32, 4, table) ||
        !ReadAt(head, headSize, headStart, directories + 36, 4, size))
        return -1;
    if (table == 0 || size == 0 || (int64_t)table < archiveStart || (int64_t)table + size != fileLength) return -1;
    return table;
}
