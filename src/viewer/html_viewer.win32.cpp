// The browser host: a child window over the dialog's text control, the OLE
// container that embeds the system's web-browser control in it, and the
// loading of the page through a memory stream.
#include "viewer/html_viewer.h"

#include <commctrl.h>

#include <cstring>
#include <new>

#include "common/memory.h"
#include "viewer/html_text.h"

namespace {

// Interface identifiers, kept here so that the module needs no extra
// import library.
const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Each identifier here is either passed to QueryInterface through QueryFrom or compared in
// BrowserSite::QueryInterface. A changed value makes that query or comparison fail quietly.
const IID kIOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIOleInPlaceFrame = {0x00000116, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIOleInPlaceSite = {0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID kIWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
// The HTML document object that the browser control shows every page in.
const CLSID kHtmlDocumentClass = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// "about:blank" laid out as a string with its length prefix, so that it can
// be passed where a BSTR is read without the automation library.
struct {
    // This holds the byte count of the text without its terminator: 11 characters of two bytes
    // each give 22. Because text follows the four-byte count directly, a reader of the length
    // prefix finds it just before the characters.
    DWORD bytes;
    WCHAR text[12];
} const kAboutBlank = {22, L"about:blank"};

// The interface comes back with the reference QueryInterface added, so the caller must Release it.
// A null object and a failed query both give null, so the site's methods can call this on control
// even when CreateControl made nothing.
template <typename T>
T* QueryFrom(IUnknown* object, const IID& iid) {
    void* result = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &result)))
        return nullptr;
    return static_cast<T*>(result);
}

// capacity counts WCHAR units including the terminator. With -1 the whole string and its
// terminator are converted. A result of 0, from a failure or too small a buffer, gives false.
bool AnsiToWideSystem(const char* ansi, WideChar* wide, size_t capacity) {
    return MultiByteToWideChar(CP_ACP, 0, ansi, -1, reinterpret_cast<LPWSTR>(wide), static_cast<int>(capacity)) > 0;
}

// Here capacity counts bytes including the terminator. The same -1 and zero-result rules apply as
// for the ANSI conversion above.
bool WideToUtf8System(const WideChar* wide, char* utf8, size_t capacity) {
    return WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(wide), -1, utf8, static_cast<int>(capacity),
                               nullptr, nullptr) > 0;
}

// The wait for the document of a real browser.
class BrowserDocumentWait : public DocumentWait {
public:
    // browser_ is borrowed without AddRef, so the caller keeps the browser alive for the whole
    // wait. Only the document found is owned here.
    explicit BrowserDocumentWait(IWebBrowser2* browser) : browser_(browser) {}
    ~BrowserDocumentWait() {
        if (document)
            document->Release();
    }
    // A call that succeeds but yields a null document counts as "not yet there". A found document
    // is stored with the reference get_Document gave.
    bool TryGetDocument() override {
        IDispatch* found = nullptr;
        if (SUCCEEDED(browser_->get_Document(&found)) && found) {
            document = found;
            return true;
        }
        return false;
    }
    uint32_t Now() override { return GetTickCount(); }
    // PeekMessage with PM_NOREMOVE only checks whether a message is waiting; GetMessage then
    // removes one. A return of 0 (WM_QUIT) or -1 skips translating and dispatching.
    void PumpOne() override {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        } else {
            // Nothing to handle: sleep until a message comes or a little
            // while has passed, instead of spinning.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    // This is public so that LoadPageStream can read it after the wait. It stays owned by the wait
    // object and is released in its destructor, so anyone keeping it longer must AddRef it.
    IDispatch* document = nullptr;

private:
    IWebBrowser2* browser_;
};

// The browser is not used on the NT family before version 5, nor where the
// system cannot make the HTML document object: a browser control without
// it never gets a document, and waiting for one would only delay the
// dialog (a system without a browser engine). Asked once per process.
bool BrowserUsable() {
    // -1 means not yet known, 0 unusable and 1 usable. Being a function static, the version test
    // and the trial CoCreateInstance run only on the first call. ShowText calls OleInitialize
    // before its first call here, so COM is up for that creation.
    static int usable = -1;
    if (usable >= 0)
        return usable != 0;
    OSVERSIONINFOA version;
    ZeroMemory(&version, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    // NT with a major version below 5 (for example 4) is refused. A failed GetVersionExA leaves
    // the zeroed structure, whose platform id 0 is not NT, so the test goes on to the document
    // object.
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion < 5) {
        usable = 0;
        return false;
    }
    void* document = nullptr;
    // The document object is made only to learn that it can be, and it is released at once.
    // Success that still gives a null pointer counts as unusable.
    usable = SUCCEEDED(CoCreateInstance(kHtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, kIUnknown, &document)) &&
             document;
    if (document)
        static_cast<IUnknown*>(document)->Release();
    return usable != 0;
}

}  // namespace

// --- BrowserSite -------------------------------------------------------------

BrowserSite* BrowserSite::Create() {
    // The site is built with placement new in MemAlloc memory. Release destroys it and frees it
    // with MemFree, so a site must not be deleted or built elsewhere; the constructor is private.
    // refCount starts at 1, the reference handed to the caller.
    void* memory = MemAlloc(sizeof(BrowserSite));
    return memory ? new (memory) BrowserSite : nullptr;
}

BrowserSite::~BrowserSite() {
    if (control)
        control->Release();
}

// Each answered identifier returns this same object cast to that base, so all share one reference
// count. IUnknown is answered with the IOleClientSite base, giving one fixed identity pointer. Any
// other identifier gets E_NOINTERFACE with *out nulled.
STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, kIOleClientSite) || IsEqualIID(iid, kIUnknown))
        *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, kIOleInPlaceSite))
        *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, kIOleInPlaceFrame))
        *out = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(iid, kIDispatch))
        *out = static_cast<IDispatch*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // This reference belongs to the pointer handed out in *out; the caller's Release balances it.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() {
    return static_cast<ULONG>(++refCount);
}

// At 0 the destructor releases the control and the memory goes back through MemFree. The object
// must not be touched after that, so 0 is returned without reading refCount again.
STDMETHODIMP_(ULONG) BrowserSite::Release() {
    LONG count = --refCount;
    if (count == 0) {
        // Made in memory of the process heap by the viewer.
        this->~BrowserSite();
        MemFree(this);
        return 0;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// S_FALSE, with *out left alone, when the host window is missing, for example before SetHostWindow
// or after DestroyWindow.
STDMETHODIMP BrowserSite::GetWindow(HWND* out) {
    if (!IsWindow(hostWindow))
        return S_FALSE;
    if (out)
        *out = hostWindow;
    return S_OK;
}

STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

// The frame handed out is this object, with a reference of its own added. There is no separate
// document window (null). Position and clip are both the host's whole client area, so the control
// fills the viewer window; a bad host leaves both as the empty rectangle.
STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
    if (frame) {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        AddRef();
    }
    if (document)
        *document = nullptr;
    RECT client = {0, 0, 0, 0};
    GetClientRect(hostWindow, &client);
    if (position)
        *position = client;
    if (clip)
        *clip = client;
    if (frameInfo) {
        frameInfo->cb = 20;
        frameInfo->fMDIApp = FALSE;
        frameInfo->hwndFrame = hostWindow;
        frameInfo->haccel = nullptr;
        frameInfo->cAccelEntries = 0;
    }
    return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
// Status texts are accepted and dropped.
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// No name is known: the first id becomes DISPID_UNKNOWN and every lookup fails.
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
    if (ids)
        ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// Every call, whatever its id, answers DISP_E_MEMBERNOTFOUND.
STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

// The program id is resolved to a class, and the control is created in process or as a local
// server. This site is then set as its client site, and InitNew gives it a new empty state. If the
// id or the creation fails, control stays null and the later verbs, queries and CloseControl do
// nothing.
void BrowserSite::CreateControl() {
    CLSID browserClass;
    if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &browserClass)))
        return;
    void* created = nullptr;
    if (FAILED(CoCreateInstance(browserClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIUnknown,
                                &created)) ||
        !created)
        return;
    control = static_cast<IUnknown*>(created);
    if (IOleObject* object = QueryFrom<IOleObject>(control, kIOleObject)) {
        object->SetClientSite(static_cast<IOleClientSite*>(this));
        object->Release();
    }
    if (IPersistStreamInit* persist = QueryFrom<IPersistStreamInit>(control, kIPersistStreamInit)) {
        persist->InitNew();
        persist->Release();
    }
}

// objectRect is the rectangle SetObjectRect last stored; before any WM_SIZE it is the empty
// rectangle.
void BrowserSite::DoVerb(LONG verb) {
    if (IOleObject* object = QueryFrom<IOleObject>(control, kIOleObject)) {
        object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, hostWindow, &objectRect);
        object->Release();
    }
}

// The control is activated in the host window, then shown. Both verbs go through DoVerb with the
// current objectRect.
void BrowserSite::ActivateInPlace() {
    DoVerb(OLEIVERB_INPLACEACTIVATE);
    DoVerb(OLEIVERB_SHOW);
}

void BrowserSite::ActivateUi() {
    DoVerb(OLEIVERB_UIACTIVATE);
}

// The caller owns the added reference and must Release it; CreateBrowser does so right after
// taking IWebBrowser2.
IUnknown* BrowserSite::GetControl() {
    if (control)
        control->AddRef();
    return control;
}

// The size is stored for later verbs and given to the in-place object as both position and clip.
// For example, width 300 and height 200 give the rectangle 0,0 to 300,200.
void BrowserSite::SetObjectRect(int width, int height) {
    objectRect.left = 0;
    objectRect.top = 0;
    objectRect.right = width;
    objectRect.bottom = height;
    if (IOleInPlaceObject* inPlace = QueryFrom<IOleInPlaceObject>(control, kIOleInPlaceObject)) {
        inPlace->SetObjectRects(&objectRect, &objectRect);
        inPlace->Release();
    }
}

// The control is closed without saving and its client site cleared, then it is deactivated, then
// the site's own reference goes. Afterwards control is null, so a second call or the destructor
// does nothing more to it.
void BrowserSite::CloseControl() {
    if (IOleObject* object = QueryFrom<IOleObject>(control, kIOleObject)) {
        object->Close(OLECLOSE_NOSAVE);
        object->SetClientSite(nullptr);
        object->Release();
    }
    if (IOleInPlaceObject* inPlace = QueryFrom<IOleInPlaceObject>(control, kIOleInPlaceObject)) {
        inPlace->UIDeactivate();
        inPlace->InPlaceDeactivate();
        inPlace->Release();
    }
    if (control) {
        control->Release();
        control = nullptr;
    }
}

// --- page loading --------------------------------------------------------------

bool LoadPageStream(IWebBrowser2* browser, IStream* stream) {
    // On return, the wait object releases the document reference after the persist interface
    // queried from it has been released.
    BrowserDocumentWait wait(browser);
    if (!WaitForDocument(wait, kDocumentWaitMs))
        return false;
    bool loaded = false;
    if (IPersistStreamInit* persist = QueryFrom<IPersistStreamInit>(wait.document, kIPersistStreamInit)) {
        // InitNew resets the document first. The stream is loaded only when that succeeds, and the
        // result is true only when Load succeeds too.
        if (SUCCEEDED(persist->InitNew()))
            loaded = SUCCEEDED(persist->Load(stream));
        persist->Release();
    }
    return loaded;
}

void HtmlViewer::LoadPage(const char* text) {
    if (!browser)
        return;
    // A navigation refused at once never brings a document: no wait.
    if (FAILED(browser->Navigate(const_cast<BSTR>(kAboutBlank.text), nullptr, nullptr, nullptr, nullptr)))
        return;
    // PageBufferSize sets the buffer size: a text of 100 characters gives 6 * 100 + 256 = 856
    // bytes. GMEM_ZEROINIT supplies the zero-filled page that AssemblePage expects.
    size_t size = PageBufferSize(std::strlen(text));
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    if (!memory)
        return;
    char* page = static_cast<char*>(memory);
    OSVERSIONINFOA version;
    ZeroMemory(&version, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    // A failed call leaves the zeroed structure. Platform 0 is not the older Windows family, so
    // the page still goes to UTF-8.
    GetVersionExA(&version);
    bool utf8 = PageUsesUtf8(version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS, version.dwBuildNumber);
    long charset = AssemblePage(text, utf8, page, size);
    // The page is converted only with utf8. The encoding result is not checked: a page left in
    // ANSI or made undeclared is loaded just the same.
    if (utf8)
        EncodePageUtf8(page, size, charset, AnsiToWideSystem, WideToUtf8System);
    IStream* stream = nullptr;
    // With TRUE the stream frees the memory when its last reference goes, so after success the
    // memory is not freed here. Only on failure is GlobalFree this function's job.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
        GlobalFree(memory);
        return;
    }
    // pageLoaded is the only outcome kept. ShowText reads it after its CreateWindowExA returns to
    // decide on the plain view.
    pageLoaded = LoadPageStream(browser, stream);
    stream->Release();
}

// --- HtmlViewer ------------------------------------------------------------------

HtmlViewer::~HtmlViewer() {
    // This balances the single OleInitialize that ShowText makes per viewer.
    if (oleStarted)
        OleUninitialize();
}

// The viewer pointer arrives as lpCreateParams (ShowText passes this). It is stored at WM_NCCREATE
// so that WM_CREATE, WM_SIZE and WM_DESTROY can find the viewer. Messages before that read 0 and
// skip the viewer. Every message, handled or not, still goes on to DefWindowProcA.
LRESULT CALLBACK HtmlViewer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        CREATESTRUCTA* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_CREATE:
        if (HtmlViewer* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            viewer->CreateBrowser(window);
        break;
    case WM_DESTROY:
        if (HtmlViewer* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            viewer->ReleaseBrowser();
        break;
    case WM_SIZE:
        if (HtmlViewer* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            viewer->ResizeBrowser(LOWORD(lParam), HIWORD(lParam));
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// This runs inside CreateWindowExA through WM_CREATE, so the page is loaded and pageLoaded set
// before ShowText gets the window back. viewerWindow is set before the site is made, so it names
// the window even when the site fails.
void HtmlViewer::CreateBrowser(HWND window) {
    if (!BrowserUsable())
        return;
    viewerWindow = window;
    site = BrowserSite::Create();
    if (!site)
        return;
    site->SetHostWindow(window);
    site->CreateControl();
    site->ActivateInPlace();
    site->ActivateUi();
    if (IUnknown* control = site->GetControl()) {
        browser = QueryFrom<IWebBrowser2>(control, kIWebBrowser2);
        if (browser)
            browser->put_Offline(VARIANT_TRUE);
        control->Release();
    }
    // pageText is the text ShowText stored just before creating the window.
    LoadPage(pageText);
}

// The browser reference goes first. Then the site closes its control and drops the reference
// Create gave to the viewer.
void HtmlViewer::ReleaseBrowser() {
    if (browser) {
        browser->Release();
        browser = nullptr;
    }
    if (site) {
        site->CloseControl();
        site->Release();
        site = nullptr;
    }
}

void HtmlViewer::ResizeBrowser(int width, int height) {
    if (site)
        site->SetObjectRect(width, height);
}

void HtmlViewer::ShowText(HINSTANCE instance, HWND textControl, const char* text) {
    if (!oleStarted) {
        // OLE and the common controls are started once per viewer, on the first call; the
        // destructor ends OLE.
        OleInitialize(nullptr);
        InitCommonControls();
        oleStarted = true;
    }
    // This is cleared first, so only a load during this call counts.
    pageLoaded = false;
    if (!BrowserUsable()) {
        // No browser can show a page here: the plain view at once, without
        // a window that would only be destroyed again.
        CloseViewer();
        ShowPlainText(textControl, text);
        return;
    }
    // The text control stays hidden under the viewer window; ShowPlainText shows it again if the
    // page does not load.
    ShowWindow(textControl, SW_HIDE);

    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kHtmlViewerClass;
    RegisterClassExA(&windowClass);  // already registered by an earlier call: fine
    viewerInstance = instance;
    pageText = text;

    // The control's screen rectangle, as two points, is mapped into the parent's client
    // coordinates. The viewer sits one pixel in from each side: a control from x 10 to 210 gives a
    // viewer at x 11, 198 wide.
    HWND parent = GetParent(textControl);
    RECT rect;
    GetWindowRect(textControl, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);

    // The earlier viewer window goes before the new one is made, and its WM_DESTROY releases the
    // old browser and site.
    CloseViewer();
    // this becomes the create parameter that WindowProc stores. The browser is created and the
    // page loaded while this call runs.
    HWND window = CreateWindowExA(0, kHtmlViewerClass, nullptr, WS_CHILD, rect.left + 1, rect.top,
                                  rect.right - rect.left - 2, rect.bottom - rect.top, parent, nullptr,
                                  viewerInstance, this);
    if (window) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    if (!pageLoaded) {
        // The window made here goes too when the browser never took it.
        if (window && IsWindow(window))
            DestroyWindow(window);
        // CreateBrowser may have set viewerWindow to the window just destroyed, so it is cleared
        // here.
        viewerWindow = nullptr;
        ShowPlainText(textControl, text);
    }
}

// Destroying the window runs ReleaseBrowser through WM_DESTROY. The handle is cleared either way.
void HtmlViewer::CloseViewer() {
    if (viewerWindow)
        DestroyWindow(viewerWindow);
    viewerWindow = nullptr;
}

// The control is shown again and filled with the plain rendering. Without memory for that, it
// keeps showing its earlier text.
void HtmlViewer::ShowPlainText(HWND textControl, const char* text) {
    ShowWindow(textControl, SW_SHOW);
    if (char* plain = PlainViewText(text)) {
        SetWindowTextA(textControl, plain);
        MemFree(plain);
    }
}
