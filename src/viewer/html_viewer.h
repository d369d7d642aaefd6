// Shows a script text (HTML or plain) over a dialog's text control. When no
// browser can be used the control itself shows a plain-text rendering.
#pragma once
#include <windows.h>

class HtmlViewer {
public:
    HtmlViewer() {}
    ~HtmlViewer();
    HtmlViewer(const HtmlViewer&) = delete;
    HtmlViewer& operator=(const HtmlViewer&) = delete;

    // Shows `text` over `textControl`. The caller keeps the text alive during
    // the call.
    void ShowText(HINSTANCE instance, HWND textControl, const char* text);
    // Destroys the viewer's window, if any, without showing the control.
    void CloseViewer();

    HWND Window() const { return viewerWindow; }

private:
    void ShowPlainText(HWND textControl, const char* text);

    HINSTANCE viewerInstance = nullptr;
    HWND viewerWindow = nullptr;
    const char* pageText = nullptr;
    bool pageLoaded = false;
};

// The two viewers of the run: the start dialog's text and the licence.
HtmlViewer& StartTextViewer();
HtmlViewer& LicenseViewer();
