// Progress bar arithmetic, kept apart from the window that shows it.
#pragma once
#include <cstdint>

// Percentage (0..100) shown for `done` of `total` packed bytes. Large counts
// are scaled down by 256 first, as the bar always did.
int ProgressPercent(uint64_t total, uint64_t done);
