// File-system operations that are the same on every backend.
#include "platform/fsops.h"

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

// Divisible by 4 but not by 100, unless by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Fields are read from fixed bit positions and not checked. Seconds are stored halved in bits 0-4
// and the year as an offset from 1980 in bits 25-31; 0x00210000 sets only day bit 16 and month bit
// 21, giving 1980-01-01 00:00:00.
TimeValue TimeFromDosTime(uint32_t d) {
    TimeValue tv{};
    tv.second = static_cast<int32_t>(d & 0x1F) * 2;
    tv.minute = static_cast<int32_t>((d >> 5) & 0x3F);
    tv.hour = static_cast<int32_t>((d >> 11) & 0x1F);
    tv.day = static_cast<int32_t>((d >> 16) & 0x1F);
    tv.month = static_cast<int32_t>((d >> 21) & 0x0F);
    tv.year = static_cast<int32_t>(d >> 25) + 1980;
    return tv;
}

uint32_t TimeToDosTime(const TimeValue& tv) {
    int32_t year = tv.year;
    // Earlier years give the first valid DOS date rather than the all-zero value, which would read
    // back with month and day 0.
    if (year < 1980) return (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    // Later years give 2107-12-31 23:59:58, the largest value the fields hold (29 halved seconds).
    if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // Month, day, hour and minute are masked to their field widths, not range-checked; a second of
    // 59 is stored as 29 and reads back as 58.
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tv.month & 0x0F) << 21) |
           (static_cast<uint32_t>(tv.day & 0x1F) << 16) | (static_cast<uint32_t>(tv.hour & 0x1F) << 11) |
           (static_cast<uint32_t>(tv.minute & 0x3F) << 5) | static_cast<uint32_t>((tv.second / 2) & 0x1F);
}

bool IsDirectoryAttr(uint32_t attributes) {
    // kInvalidAttributes has every bit set, the folder bit included, so it is excluded first or a
    // missing entry would count as a folder.
    return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}

bool ClearAttributesByName(const char* name, const WideChar* wide) {
    return SetAttributesByName(name, wide, 0);
}

// Each backslash met while walking the wide name (when non-empty), or else the narrow one, makes
// the prefix before it a folder: with skipLast, a\b\c.txt makes a and then a\b.
void MakePath(const char* path, const WideChar* wide, bool skipLast) {
    if (path == nullptr) path = "";
    const bool wideWalk = wide != nullptr && wide[0] != 0;
    const char* p = path;
    bool narrowOver = *p == 0;
    char narrowPrefix[kPathCapacity];
    WideChar widePrefix[kPathCapacity];
    for (size_t i = 0;; i++) {
        if (wideWalk) {
            if (wide[i] == 0 || i >= kPathCapacity) break;
        } else if (narrowOver) {
            break;
        }
        bool separator = wideWalk ? wide[i] == '\\' : *p == '\\';
        if (separator) {
            if (wideWalk) {
                for (size_t k = 0; k < i; k++) widePrefix[k] = wide[k];
                widePrefix[i] = 0;
            }
            if (!narrowOver) {
                size_t len = static_cast<size_t>(p - path);
                if (len >= kPathCapacity) len = kPathCapacity - 1;
                for (size_t k = 0; k < len; k++) narrowPrefix[k] = path[k];
                narrowPrefix[len] = 0;
            } else {
                // Once the narrow name has ended, the narrow prefix is converted from the wide
                // one.
                WideToAnsi(widePrefix, narrowPrefix, kPathCapacity);
            }
            // Existing folders, drive roots and empty prefixes fail quietly.
            MakeDirectory(narrowPrefix, wideWalk ? widePrefix : nullptr, 0);
        }
        if (!narrowOver) {
            p = NextChar(p);
            narrowOver = *p == 0 || static_cast<size_t>(p - path) >= kPathCapacity;
        }
    }
    if (skipLast) return;
    bool endsWithSeparator;
    if (path[0] != 0)
        endsWithSeparator = IsPathSeparator(static_cast<uint8_t>(*PointToLastChar(path)));
    else if (wideWalk)
        endsWithSeparator = IsPathSeparator(wide[WStrLen(wide) - 1]);
    else
        return;
    // A path ending in a separator already had its last folder made at that separator inside the
    // loop.
    if (!endsWithSeparator) MakeDirectory(path, wideWalk ? wide : nullptr, 0);
}

// The search masks are kept the same way on every backend; only Next, which
// runs the search, is the backend's.
void FindFile::SetMask(const char* pattern) {
    StrCopyBounded(mask, pattern, kPathCapacity);
    // A wide mask set earlier by SetWideMask is kept; only an empty one is derived from the
    // pattern.
    if (wideMask[0] == 0) AnsiToWide(mask, wideMask, kPathCapacity);
    first = true;
}

void FindFile::SetWideMask(const WideChar* pattern) { WStrCopyBounded(wideMask, pattern, kPathCapacity); }
