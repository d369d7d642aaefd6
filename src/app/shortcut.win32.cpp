// Shortcut files through the shell link object.
#include "ui/late_library.h"

#include <objbase.h>
#include <ole2.h>

#include "app/shortcut.h"
#include "common/memory.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

// kShellLinkClass is the class created by CoCreateInstance in CreateShortcut, and kShellLinkA and
// kPersistFile are the two interfaces asked of it.
const CLSID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The folder of a special location, or "" when the system has none.
void LocationPath(int location, char* out) {
    // Cleared first so that each early return leaves "", which PlanShortcut takes as no location
    // and answers false.
    out[0] = 0;
    auto folderLocation =
        LateFunction<decltype(SHGetSpecialFolderLocation)>(kShellLibrary, "SHGetSpecialFolderLocation");
    auto pathFromList = LateFunction<decltype(SHGetPathFromIDListA)>(kShellLibrary, "SHGetPathFromIDListA");
    auto getMalloc = LateFunction<decltype(SHGetMalloc)>(kShellLibrary, "SHGetMalloc");
    LPITEMIDLIST list = nullptr;
    // The shell functions are looked up at run time, so a missing function, a failed lookup or an
    // absent item list all end with the empty path.
    if (!folderLocation || !pathFromList || !getMalloc || folderLocation(nullptr, location, &list) != S_OK || !list)
        return;
    if (!pathFromList(list, out))
        out[0] = 0;
    IMalloc* shellMalloc = nullptr;
    // The item list is freed through the shell's own allocator, whether or not it gave a path.
    if (getMalloc(&shellMalloc) == S_OK && shellMalloc) {
        shellMalloc->Free(list);
        shellMalloc->Release();
    }
}

}  // namespace

bool CreateShortcut(const char* fullTarget, const char* linkFile, const char* description, const char* arguments,
                    const char* iconFile) {
    // A result of S_FALSE (already initialized) also counts as success, so SUCCEEDED pairs every
    // successful call with one OleUninitialize, on the early return too.
    HRESULT ole = OleInitialize(nullptr);
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkA,
                                reinterpret_cast<void**>(&link))) ||
        !link) {
        if (SUCCEEDED(ole))
            OleUninitialize();
        return false;
    }
    link->SetPath(fullTarget);
    link->SetDescription(description ? description : "");
    if (iconFile)
        link->SetIconLocation(iconFile, 0);
    if (arguments)
        link->SetArguments(arguments);
    // The working directory is the target's path with its name removed, and it is set only when
    // something remains.
    char folder[kPathCapacity];
    StrCopyBounded(folder, fullTarget, sizeof(folder));
    RemoveNameFromPath(folder);
    if (folder[0])
        link->SetWorkingDirectory(folder);

    bool saved = false;
    IPersistFile* file = nullptr;
    // The link is saved through the IPersistFile interface of the same object, which takes a wide
    // name: a link file that does not convert into MAX_PATH wide characters leaves saved false.
    if (SUCCEEDED(link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file))) && file) {
        WCHAR wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wide, MAX_PATH) > 0)
            saved = SUCCEEDED(file->Save(wide, TRUE));
        file->Release();
    }
    link->Release();
    if (SUCCEEDED(ole))
        OleUninitialize();
    return saved;
}

void RunShortcutCommand(char (*fields)[kScriptTextSize]) {
    char location[kPathCapacity];
    LocationPath(ShortcutLocationOf(fields[0]), location);
    // The plan holds three kPathCapacity buffers and lives on the heap. It is freed at the end
    // whatever PlanShortcut answers.
    ShortcutPlan* plan = static_cast<ShortcutPlan*>(MemAlloc(sizeof(ShortcutPlan)));
    if (!plan)
        return;
    SystemNameLookup names;
    if (PlanShortcut(fields, location, names, *plan)) {
        MakePath(plan->file, nullptr, true);
        // Empty arguments go as null, so SetArguments is not called.
        CreateShortcut(plan->fullTarget, plan->file, plan->description, plan->arguments[0] ? plan->arguments : nullptr,
                       plan->icon);
        // The folder change is announced even when the save failed, and skipped when the function
        // cannot be found.
        if (auto notify = LateFunction<decltype(SHChangeNotify)>(kShellLibrary, "SHChangeNotify"))
            notify(SHCNE_UPDATEDIR, SHCNF_PATHA, plan->folder, nullptr);
    }
    MemFree(plan);
}
