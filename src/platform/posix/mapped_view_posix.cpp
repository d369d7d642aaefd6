// File views by mmap; a read fault (SIGBUS) inside ReadViewGuarded jumps
// back to it.
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/mapped_view.h"

bool MappedView::Map(OsHandle file, int64_t offset, size_t length) {
    Unmap();
    if (file == kInvalidOsHandle || offset < 0 || length == 0) return false;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const int64_t start = offset - offset % page;
    const size_t lead = size_t(offset - start);
    if (length > SIZE_MAX - lead) return false;
    void* p = mmap(nullptr, length + lead, PROT_READ, MAP_SHARED, int(file), off_t(start));
    if (p == MAP_FAILED) return false;
    // Read once from front to back: the kernel may read ahead and drop
    // pages behind.
    madvise(p, length + lead, MADV_SEQUENTIAL);
    base = p;
    mappedBytes = length + lead;
    data = static_cast<const uint8_t*>(p) + lead;
    return true;
}

void MappedView::Prepare(size_t at, size_t length) const {
#ifdef MADV_POPULATE_READ
    if (base == nullptr || length == 0) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(data + at) & ~(page - 1);
    const uintptr_t end = uintptr_t(data + at + length);
    // Fails harmlessly where a page cannot be read (EFAULT) or the call is
    // unknown (EINVAL): the guarded read then meets the fault or maps the
    // pages itself.
    madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_READ);
#else
    (void)at;
    (void)length;
#endif
}

void MappedView::Unmap() {
    if (base != nullptr) munmap(base, mappedBytes);
    base = nullptr;
    mappedBytes = 0;
    data = nullptr;
}

namespace {

sigjmp_buf guardJump;
volatile sig_atomic_t guardActive = 0;

void OnReadFault(int) {
    if (guardActive) siglongjmp(guardJump, 1);
    // Not ours: the default action, as if no handler had been installed.
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

}  // namespace

bool ReadViewGuarded(void (*work)(void* context), void* context) {
    // The handler runs with SIGBUS not blocked (SA_NODEFER), so the jump
    // out of it need not restore the signal mask.
    struct sigaction fault = {}, previous = {};
    fault.sa_handler = OnReadFault;
    fault.sa_flags = SA_NODEFER;
    sigemptyset(&fault.sa_mask);
    if (sigaction(SIGBUS, &fault, &previous) != 0) return false;
    volatile bool completed = false;
    if (sigsetjmp(guardJump, 0) == 0) {
        guardActive = 1;
        work(context);
        completed = true;
    }
    guardActive = 0;
    sigaction(SIGBUS, &previous, nullptr);
    return completed;
}
