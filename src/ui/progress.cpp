#include "ui/progress.h"

int ProgressPercent(uint64_t total, uint64_t done) {
    if (done > 1000000) {
        done >>= 8;
        total >>= 8;
    }
    if (total == 0)
        return 0;
    if (done > total)
        return 100;
    // done * 100 cannot overflow: done is below 2^56 after the scaling.
    return static_cast<int>(done * 100 / total);
}
