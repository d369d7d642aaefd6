// Message texts from the module's string table, the translation catalog and
// the hook that every dialog runs first.
#include "ui/win.h"

#include <cstring>

#include "common/messages.h"
#include "platform/file.h"
#include "ui/module_ui.h"

namespace {

// Loaded by InitMessageTexts; CatalogTranslator, DialogHook and Catalog() all use this one object,
// so they depend on that call having run.
MessageCatalog g_catalog;
// Set by InitMessageTexts; StringTableSource reads its string table.
HINSTANCE g_instance;

// The module file as a catalog source. Reads that fail count as the end.
class FileCatalogSource : public CatalogSource {
public:
    // Keeps only a reference, so the FileHandle must outlive the source; InitMessageTexts declares
    // both in one block and closes the file only after Load.
    explicit FileCatalogSource(FileHandle& file) : file_(file) {}
    int64_t Tell() override { return file_.Position(); }
    bool Seek(int64_t position) override { return file_.TrySeek(position, kSeekBegin); }
    int32_t Read(void* buffer, int32_t size) override {
        return file_.ReadOnce(buffer, static_cast<uint32_t>(size));
    }

private:
    FileHandle& file_;
};

void StringTableSource(int id, char* buffer, size_t size) {
    // Clearing first means a missing id (LoadStringA returns 0) leaves an empty string; the caller
    // must pass a size of at least 1.
    buffer[0] = 0;
    if (LoadStringA(g_instance, static_cast<UINT>(id), buffer, static_cast<int>(size)) <= 0)
        buffer[0] = 0;
}

void CatalogTranslator(char* buffer, size_t size) {
    // Translates in place: the same buffer is the key and the output, with no dialog name.
    g_catalog.Translate(buffer, TextKind::Message, nullptr, buffer, size);
}

LayoutRect ToLayout(const RECT& r) {
    return LayoutRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace

MessageCatalog& Catalog() {
    return g_catalog;
}

// Installs the string-table source and the translator, then loads the catalog from the module
// file. A path without a backslash is joined to the directory of the running executable, so
// "app.dll" beside "C:\prog\run.exe" becomes "C:\prog\app.dll". When that cannot be built or the
// file will not open, an empty source is loaded instead, so Translate and Rtl still work on a
// loaded catalog.
void InitMessageTexts(HINSTANCE instance, const char* modulePath, const WideChar* wideModulePath) {
    g_instance = instance;
    SetMessageSource(StringTableSource);
    SetMessageTranslator(CatalogTranslator);

    // A bare name is looked for beside the module.
    char name[MAX_PATH * 4];
    lstrcpynA(name, modulePath, sizeof(name));
    bool haveName = true;
    if (!std::strchr(name, '\\')) {
        char own[1024];
        DWORD n = GetModuleFileNameA(nullptr, own, sizeof(own));
        char* slash = n ? std::strrchr(own, '\\') : nullptr;
        // The directory up to and including the last backslash, plus the name and its terminator,
        // must fit in name; otherwise no file is tried.
        if (slash && static_cast<size_t>(slash + 1 - own) + std::strlen(modulePath) < sizeof(name)) {
            slash[1] = 0;
            lstrcpyA(name, own);
            lstrcatA(name, modulePath);
        } else {
            haveName = false;
        }
    }
    // Right-to-left is on when the module has the IDD_RTL dialog resource; 5 is the dialog
    // resource type.
    bool rtlResource = FindResourceA(instance, IDD_RTL, MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr;
    FileHandle file;
    // The wide name is the module's own only when the name was complete.
    const WideChar* wide = std::strchr(modulePath, '\\') ? wideModulePath : nullptr;
    if (haveName && file.OpenExisting(name, wide, false, true)) {
        FileCatalogSource source(file);
        g_catalog.Load(source, rtlResource);
        file.Close();
    } else {
        // An empty source still goes through Load, so the catalog is set up whether or not the
        // file was read.
        MemoryCatalogSource none(nullptr, 0);
        g_catalog.Load(none, rtlResource);
    }
}

// Acts on only two messages: WM_SETFONT turns on the right-to-left layout when the catalog asks
// for it, and WM_INITDIALOG translates the texts and rescales the dialog.
void DialogHook(HWND dialog, UINT message, const char* dialogName) {
    if (message == WM_SETFONT) {
        if (g_catalog.Rtl())
            SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
        return;
    }
    if (message != WM_INITDIALOG)
        return;

    char text[1024];
    // An empty key under this dialog's name gives the text that ParseSizeFactors reads as width
    // and height percentages.
    g_catalog.Translate("", TextKind::Dialog, dialogName, text, sizeof(text));
    int32_t widthPct, heightPct;
    ParseSizeFactors(text, &widthPct, &heightPct);

    RECT window, client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    DialogScaler scaler;
    scaler.Begin(ToLayout(window), ToLayout(client), widthPct, heightPct);
    // Children are moved only when the scaler resizes; otherwise the loop below only translates.
    bool resize = scaler.Resizes();
    if (resize) {
        int32_t w, h;
        scaler.DialogSize(ToLayout(client), &w, &h);
        SetWindowPos(dialog, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    // The text buffer is reused for the caption now that the size factors have been read from it.
    GetWindowTextA(dialog, text, sizeof(text));
    g_catalog.Translate(text, TextKind::Dialog, dialogName, text, sizeof(text));
    SetWindowTextA(dialog, text);

    scaler.SetDialogFrame(GetSystemMetrics(SM_CYDLGFRAME));
    HWND first = GetWindow(dialog, GW_CHILD);
    HWND child = first;
    // Walks the first child and its siblings, stopping at the end of the list, at a wrap back to
    // the first child, or after 512 windows.
    for (int count = 0; child && count < 512; ++count) {
        if (g_catalog.Rtl() && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) {
            // Pictures keep their orientation in a right-to-left dialog.
            char className[16];
            if (GetClassNameA(child, className, sizeof(className)) && lstrcmpiA(className, "Static") == 0)
                SetWindowLongA(child, GWL_EXSTYLE, GetWindowLongA(child, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
        }
        // Controls without text are left alone.
        if (GetWindowTextA(child, text, sizeof(text)) > 0) {
            g_catalog.Translate(text, TextKind::Dialog, dialogName, text, sizeof(text));
            SetWindowTextA(child, text);
        }
        if (resize) {
            RECT r;
            GetWindowRect(child, &r);
            int32_t x, y, w, h;
            // GetWindowRect gives screen coordinates; ChildPlacement turns them into the position
            // and size handed to SetWindowPos.
            scaler.ChildPlacement(ToLayout(r), &x, &y, &w, &h);
            SetWindowPos(child, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOOWNERZORDER);
        }
        child = GetWindow(child, GW_HWNDNEXT);
        if (child == first)
            break;
    }
}
