// Run-time support of the module, in place of the C++ library's own: the
// module never throws, so the library's exception machinery (the verbose
// terminate handler with its name demangler, the throwing allocator, the
// unwinder) would only add size. Memory comes from the process heap like
// all other memory of the engine; a failed allocation is the memory error.
#include "ui/win.h"

#include <cstddef>
#include <new>

#include "common/error.h"
#include "common/memory.h"

namespace __gnu_cxx {
// Called only for an exception nobody catches, which the module never
// raises; ends the process like any fatal error.
void __verbose_terminate_handler() {
    ExitProcess(static_cast<UINT>(kExitFatal));
}
}  // namespace __gnu_cxx

// The engine's libraries are also used where exceptions unwind through
// them (tests, the command-line tool), so their functions carry cleanup
// code that names the unwinder. In the module no exception is ever raised:
// these two entry points are never reached, and defining them here keeps
// the unwinder and the library's exception support out of the module.
extern "C" int __gxx_personality_v0(int, int, unsigned long long, void*, void*) {
    ExitProcess(static_cast<UINT>(kExitFatal));
}

extern "C" void _Unwind_Resume(void*) {
    ExitProcess(static_cast<UINT>(kExitFatal));
}

// Guards of function-local statics. The module has one thread, so a guard
// only records that the initialization has been done (its first byte).
extern "C" int __cxa_guard_acquire(long long* guard) {
    return *reinterpret_cast<char*>(guard) ? 0 : 1;
}

extern "C" void __cxa_guard_release(long long* guard) {
    *reinterpret_cast<char*>(guard) = 1;
}

extern "C" void __cxa_guard_abort(long long*) {}

void* operator new(std::size_t size) {
    void* p = MemAlloc(size ? size : 1);
    if (!p)
        ReportMemoryError();
    return p;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return MemAlloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return MemAlloc(size ? size : 1);
}

void operator delete(void* p) noexcept {
    MemFree(p);
}

void operator delete[](void* p) noexcept {
    MemFree(p);
}

void operator delete(void* p, std::size_t) noexcept {
    MemFree(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    MemFree(p);
}
