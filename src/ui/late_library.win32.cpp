#include "ui/late_library.h"

FARPROC LateProcedure(const char* library, const char* name) {
    // LoadLibraryA counts every call; the library stays loaded to the end of
    // the run, so one handle per name is enough.
    HMODULE module = GetModuleHandleA(library);
    if (!module)
        module = LoadLibraryA(library);
    return module ? GetProcAddress(module, name) : nullptr;
}
