#include "viewer/html_viewer.h"

#include <cstring>

#include "common/memory.h"
#include "viewer/html_text.h"

HtmlViewer::~HtmlViewer() {}

void HtmlViewer::ShowText(HINSTANCE instance, HWND textControl, const char* text) {
    viewerInstance = instance;
    pageText = text;
    pageLoaded = false;
    CloseViewer();
    // No page could be shown in a browser window: the control shows the text.
    if (!pageLoaded)
        ShowPlainText(textControl, text);
}

void HtmlViewer::CloseViewer() {
    if (viewerWindow)
        DestroyWindow(viewerWindow);
    viewerWindow = nullptr;
}

void HtmlViewer::ShowPlainText(HWND textControl, const char* text) {
    ShowWindow(textControl, SW_SHOW);
    size_t length = std::strlen(text);
    size_t size = 6 * length + 256;
    char* copy = static_cast<char*>(MemAlloc(size));
    if (!copy)
        return;
    std::memcpy(copy, text, length + 1);
    if (!LooksLikeHtml(copy))
        PlainTextToHtml(copy, size);
    if (char* plain = HtmlToPlainText(copy)) {
        SetWindowTextA(textControl, plain);
        MemFree(plain);
    }
    MemFree(copy);
}
