// The module reads by calls: no views (the callers' read path is used).
#include "platform/mapped_view.h"

bool MappedView::Map(OsHandle, int64_t, size_t) {
    Unmap();
    return false;
}

void MappedView::Unmap() {
    base = nullptr;
    mappedBytes = 0;
    data = nullptr;
}

bool ReadViewGuarded(void (*work)(void* context), void* context) {
    work(context);
    return true;
}

void MappedView::Prepare(size_t, size_t) const {}
