// Removal of the temporary extraction folder at the end of the run.
#include "ui/late_library.h"

#include <cstring>

#include "app/after.h"
#include "app/module.h"
#include "app/sfx_state.h"

void RemoveTempFolder() {
    char current[1024];
    DWORD n = GetCurrentDirectoryA(sizeof(current), current);
    if (n == 0 || n >= sizeof(current) - 2)
        return;
    if (Sfx().tempDeclined)
        return;
    // Only a folder this module made: its name begins with "VokSFX".
    if (!IsTempFolderPath(current))
        return;
    SetCurrentDirectoryA("..");
    current[n + 1] = 0;  // the list of names ends with two zero bytes
    SHFILEOPSTRUCTA operation;
    ZeroMemory(&operation, sizeof(operation));
    operation.wFunc = FO_DELETE;
    operation.pFrom = current;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    if (auto fileOperation = LateFunction<decltype(SHFileOperationA)>(kShellLibrary, "SHFileOperationA"))
        fileOperation(&operation);
}
