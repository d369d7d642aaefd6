// Shows a script text (HTML or plain) over a dialog's text control, in the
// system's web-browser control hosted by a small OLE container of our own.
// When no browser can be used the control itself shows a plain-text
// rendering.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <oleidl.h>

// The container of the browser control: client site, in-place site and
// frame, and an empty automation interface. Reference-counted; it frees
// itself (releasing the control) when the last reference goes.
class BrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
public:
    // A new site with one reference, in the process heap; null without memory.
    static BrowserSite* Create();

    // IUnknown (shared by all four interfaces)
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IOleClientSite
    STDMETHODIMP SaveObject() override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
    STDMETHODIMP GetContainer(IOleContainer** out) override;
    STDMETHODIMP ShowObject() override;
    STDMETHODIMP OnShowWindow(BOOL show) override;
    STDMETHODIMP RequestNewObjectLayout() override;

    // IOleWindow (for the in-place site and the frame)
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override;
    STDMETHODIMP OnInPlaceActivate() override;
    STDMETHODIMP OnUIActivate() override;
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
    STDMETHODIMP Scroll(SIZE extent) override;
    STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
    STDMETHODIMP OnInPlaceDeactivate() override;
    STDMETHODIMP DiscardUndoState() override;
    STDMETHODIMP DeactivateAndUndo() override;
    STDMETHODIMP OnPosRectChange(LPCRECT position) override;

    // IOleInPlaceUIWindow and IOleInPlaceFrame
    STDMETHODIMP GetBorder(LPRECT border) override;
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
    STDMETHODIMP InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
    STDMETHODIMP SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) override;
    STDMETHODIMP RemoveMenus(HMENU shared) override;
    STDMETHODIMP SetStatusText(LPCOLESTR text) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;
    STDMETHODIMP TranslateAccelerator(LPMSG message, WORD id) override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

    // What the viewer does with the site and its control.
    void SetHostWindow(HWND window) { hostWindow = window; }
    // Creates the browser control, gives it this site and a new empty state.
    void CreateControl();
    void ActivateInPlace();
    void ActivateUi();
    // The control's IUnknown after AddRef, or null.
    IUnknown* GetControl();
    void SetObjectRect(int width, int height);
    // Closes, deactivates and releases the control.
    void CloseControl();

private:
    BrowserSite() {}
    ~BrowserSite();
    void DoVerb(LONG verb);

    LONG refCount = 1;
    HWND hostWindow = nullptr;
    IUnknown* control = nullptr;
    RECT objectRect = {0, 0, 0, 0};
};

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
    // The last page reached the browser.
    bool PageLoaded() const { return pageLoaded; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateBrowser(HWND window);
    void ReleaseBrowser();
    void ResizeBrowser(int width, int height);
    void LoadPage(const char* text);
    void ShowPlainText(HWND textControl, const char* text);

    HINSTANCE viewerInstance = nullptr;
    HWND viewerWindow = nullptr;
    BrowserSite* site = nullptr;
    IWebBrowser2* browser = nullptr;
    const char* pageText = nullptr;
    bool oleStarted = false;
    bool pageLoaded = false;
};

// Waits (at most 10 seconds, handling window messages) for the browser's
// document and loads the stream into it. True when the page was loaded.
bool LoadPageStream(IWebBrowser2* browser, IStream* stream);

// Name of the viewer's window class.
constexpr char kHtmlViewerClass[] = "VokHtmlClassName";
