// The browser host under Windows: the OLE container's interfaces and the
// result of every method, the window context it gives the browser, and the
// viewer's fall-back to plain text when no browser page can be shown.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <oleidl.h>

#include <string>
#include <vector>

#include "viewer/html_text.h"
#include "viewer/html_viewer.h"

namespace {

// A plain top-level window as the host, with a known client area.
class HostWindow {
public:
    // The control starts at 100 by 100; AdjustWindowRectEx turns the wanted client size into the
    // outer size for this style with no menu, and SetWindowPos applies only that size. For 240 by
    // 130 the outer rectangle grows by the frame and caption, so GetClientRect later reads exactly
    // 240 by 130.
    HostWindow(int width, int height) {
        window = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        RECT r = {0, 0, width, height};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    // IsWindow guards the destroy because a test may already have destroyed the window itself, as
    // WindowAndWindowContext does.
    ~HostWindow() {
        if (IsWindow(window))
            DestroyWindow(window);
    }
    HWND window;
};

// Owns the one reference that Create hands back and gives it up at scope end; the null check lets
// a failed Create pass through to the test's own assertion.
class SiteRef {
public:
    SiteRef() : site(BrowserSite::Create()) {}
    ~SiteRef() {
        if (site)
            site->Release();
    }
    BrowserSite* site;
};

TEST(BrowserSite, QueryInterfaceGivesTheFourInterfaces) {
    SiteRef ref;
    BrowserSite* site = ref.site;
    ASSERT_NE(site, nullptr);
    // The IOleClientSite pointer stands for the object's identity, so IUnknown must come back as
    // that same address.
    IUnknown* clientSite = static_cast<IOleClientSite*>(site);
    struct Case {
        const IID* iid;
        const char* name;
        void* expected;
    } cases[] = {
        {&IID_IUnknown, "IUnknown", static_cast<IOleClientSite*>(site)},
        {&IID_IOleClientSite, "IOleClientSite", static_cast<IOleClientSite*>(site)},
        {&IID_IOleInPlaceSite, "IOleInPlaceSite", static_cast<IOleInPlaceSite*>(site)},
        {&IID_IOleInPlaceFrame, "IOleInPlaceFrame", static_cast<IOleInPlaceFrame*>(site)},
        {&IID_IDispatch, "IDispatch", static_cast<IDispatch*>(site)},
    };
    // One reference comes from Create; each successful query adds one. After the first case count
    // is 2, so AddRef must return 3 and the matching Release 2, which leaves the total unchanged
    // for the next case.
    ULONG count = 1;
    for (const auto& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(clientSite->QueryInterface(*c.iid, &out), S_OK) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        ++count;
        // Every answer counted a reference: the next AddRef shows the total.
        EXPECT_EQ(site->AddRef(), count + 1) << c.name;
        EXPECT_EQ(site->Release(), count) << c.name;
    }
    // The same answers through another interface of the object.
    void* out = nullptr;
    // Querying through a different base pointer checks that every interface of the object answers
    // like the client site does.
    IDispatch* dispatch = static_cast<IDispatch*>(site);
    EXPECT_EQ(dispatch->QueryInterface(IID_IOleInPlaceSite, &out), S_OK);
    EXPECT_EQ(out, static_cast<IOleInPlaceSite*>(site));
    ++count;
    // Gives back the references the queries took, leaving the single one that SiteRef releases.
    for (ULONG i = 1; i < count; ++i)
        site->Release();
}

TEST(BrowserSite, OtherInterfacesAreRefused) {
    SiteRef ref;
    IUnknown* unknown = static_cast<IOleClientSite*>(ref.site);
    const IID* refused[] = {&IID_IOleWindow,       &IID_IOleInPlaceUIWindow, &IID_IOleObject, &IID_IOleContainer,
                            &IID_IOleInPlaceObject, &IID_IPersistStreamInit,  &IID_IStream};
    for (const IID* iid : refused) {
        // A non-null marker shows that a refusal clears the out pointer rather than leaving it as
        // it was.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(unknown->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // A null out pointer is rejected with E_POINTER before any interface is looked up.
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Nothing was counted.
    EXPECT_EQ(ref.site->AddRef(), 2u);
    EXPECT_EQ(ref.site->Release(), 1u);
}

// No SiteRef here: the count goes 1, 2, 1, 0, and after the last Release the object is freed, so
// the pointer is not touched again.
TEST(BrowserSite, LastReleaseFreesTheSite) {
    BrowserSite* site = BrowserSite::Create();
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->AddRef(), 2u);
    EXPECT_EQ(site->Release(), 1u);
    EXPECT_EQ(site->Release(), 0u);
}

TEST(BrowserSite, MethodResults) {
    SiteRef ref;
    BrowserSite* s = ref.site;
    IOleClientSite* client = s;
    IOleInPlaceSite* inPlace = s;
    IOleInPlaceFrame* frame = s;
    IDispatch* dispatch = s;
    // Dummy arguments; the calls only have to return their fixed results, not act on these values.
    RECT rect = {0, 0, 1, 1};
    BORDERWIDTHS widths = {0, 0, 0, 0};
    OLEMENUGROUPWIDTHS groups = {{0, 0, 0, 0, 0, 0}};
    MSG msg = {};
    SIZE extent = {1, 1};
    UINT count = 0;
    ITypeInfo* info = nullptr;
    IMoniker* moniker = nullptr;
    // Every call runs while the array is built, in listed order, and only afterwards are the
    // results compared.
    struct Case {
        const char* method;
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        {"SaveObject", client->SaveObject(), E_NOTIMPL},
        {"GetMoniker", client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker), E_NOTIMPL},
        {"ShowObject", client->ShowObject(), S_OK},
        {"OnShowWindow", client->OnShowWindow(TRUE), S_OK},
        {"RequestNewObjectLayout", client->RequestNewObjectLayout(), E_NOTIMPL},
        {"ContextSensitiveHelp (site)", inPlace->ContextSensitiveHelp(TRUE), E_NOTIMPL},
        {"CanInPlaceActivate", inPlace->CanInPlaceActivate(), S_OK},
        {"OnInPlaceActivate", inPlace->OnInPlaceActivate(), S_OK},
        {"OnUIActivate", inPlace->OnUIActivate(), S_OK},
        {"Scroll", inPlace->Scroll(extent), E_NOTIMPL},
        {"OnUIDeactivate", inPlace->OnUIDeactivate(FALSE), E_NOTIMPL},
        {"OnInPlaceDeactivate", inPlace->OnInPlaceDeactivate(), S_OK},
        {"DiscardUndoState", inPlace->DiscardUndoState(), E_NOTIMPL},
        {"DeactivateAndUndo", inPlace->DeactivateAndUndo(), E_NOTIMPL},
        {"OnPosRectChange", inPlace->OnPosRectChange(&rect), S_OK},
        {"ContextSensitiveHelp (frame)", frame->ContextSensitiveHelp(FALSE), E_NOTIMPL},
        {"GetBorder", frame->GetBorder(&rect), E_NOTIMPL},
        {"RequestBorderSpace", frame->RequestBorderSpace(&widths), E_NOTIMPL},
        {"SetBorderSpace", frame->SetBorderSpace(&widths), E_NOTIMPL},
        {"SetActiveObject", frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL},
        {"InsertMenus", frame->InsertMenus(nullptr, &groups), E_NOTIMPL},
        {"SetMenu", frame->SetMenu(nullptr, nullptr, nullptr), E_NOTIMPL},
        {"RemoveMenus", frame->RemoveMenus(nullptr), E_NOTIMPL},
        {"SetStatusText", frame->SetStatusText(L"text"), S_OK},
        {"EnableModeless", frame->EnableModeless(TRUE), E_NOTIMPL},
        {"TranslateAccelerator", frame->TranslateAccelerator(&msg, 0), S_OK},
        {"GetTypeInfoCount", dispatch->GetTypeInfoCount(&count), E_NOTIMPL},
        {"GetTypeInfo", dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL},
        {"Invoke", dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
         DISP_E_MEMBERNOTFOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.method;

    // The marker value shows that GetContainer, when it refuses, writes nothing to its out
    // pointer.
    IOleContainer* container = reinterpret_cast<IOleContainer*>(0x5678);
    EXPECT_EQ(client->GetContainer(&container), E_NOINTERFACE);
    EXPECT_EQ(container, reinterpret_cast<IOleContainer*>(0x5678));  // left untouched

    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Anything")};
    // Preset to 42 so the check proves GetIDsOfNames overwrote the entry with DISPID_UNKNOWN.
    DISPID ids[1] = {42};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST(BrowserSite, WindowAndWindowContext) {
    HostWindow host(240, 130);
    ASSERT_NE(host.window, nullptr);
    SiteRef ref;
    BrowserSite* s = ref.site;
    s->SetHostWindow(host.window);

    HWND window = nullptr;
    EXPECT_EQ(static_cast<IOleInPlaceSite*>(s)->GetWindow(&window), S_OK);
    EXPECT_EQ(window, host.window);
    window = nullptr;
    EXPECT_EQ(static_cast<IOleInPlaceFrame*>(s)->GetWindow(&window), S_OK);
    EXPECT_EQ(window, host.window);

    IOleInPlaceFrame* frame = nullptr;
    // Preset to a non-null marker so the check proves the document window is set to null rather
    // than left alone.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(0x1);
    RECT position = {-1, -1, -1, -1}, clip = {-1, -1, -1, -1};
    OLEINPLACEFRAMEINFO frameInfo;
    // Filling with 0xAB means every checked field must have been written by GetWindowContext.
    memset(&frameInfo, 0xAB, sizeof(frameInfo));
    EXPECT_EQ(s->GetWindowContext(&frame, &document, &position, &clip, &frameInfo), S_OK);
    EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(s));
    EXPECT_EQ(document, nullptr);
    RECT client;
    GetClientRect(host.window, &client);
    EXPECT_EQ(client.right, 240);
    EXPECT_EQ(client.bottom, 130);
    EXPECT_TRUE(EqualRect(&position, &client));
    EXPECT_TRUE(EqualRect(&clip, &client));
    EXPECT_EQ(frameInfo.cb, 20u);
    EXPECT_FALSE(frameInfo.fMDIApp);
    EXPECT_EQ(frameInfo.hwndFrame, host.window);
    EXPECT_EQ(frameInfo.haccel, nullptr);
    EXPECT_EQ(frameInfo.cAccelEntries, 0u);
    // The frame came with a reference of its own.
    EXPECT_EQ(s->AddRef(), 3u);
    // This Release undoes the test's own AddRef; the next gives back the reference that came with
    // the frame, leaving only SiteRef's.
    s->Release();
    frame->Release();

    // Once the host window is gone there is no window to give.
    DestroyWindow(host.window);
    // With the host destroyed, GetWindow answers S_FALSE and the marker shows the out value is
    // left unchanged.
    window = reinterpret_cast<HWND>(0x99);
    EXPECT_EQ(static_cast<IOleInPlaceSite*>(s)->GetWindow(&window), S_FALSE);
    EXPECT_EQ(window, reinterpret_cast<HWND>(0x99));
}

// No CreateControl call here, so each control step must do nothing when there is no control rather
// than fail.
TEST(BrowserSite, ControlStepsWithoutAControlDoNothing) {
    SiteRef ref;
    BrowserSite* s = ref.site;
    s->ActivateInPlace();
    s->ActivateUi();
    s->SetObjectRect(10, 20);
    s->CloseControl();
    EXPECT_EQ(s->GetControl(), nullptr);
}

TEST(BrowserSite, ControlGetsTheSiteAndIsClosed) {
    // OLE is started before the control is created; the inner block makes SiteRef release the site
    // before OleUninitialize at the end.
    OleInitialize(nullptr);
    HostWindow host(300, 200);
    {
        SiteRef ref;
        BrowserSite* s = ref.site;
        s->SetHostWindow(host.window);
        s->CreateControl();
        IUnknown* control = s->GetControl();
        if (!control) {
            // GTEST_SKIP returns from the test at once, so OLE is shut down before it.
            OleUninitialize();
            GTEST_SKIP() << "no browser control on this system";
        }
        // The control was handed this site as its client site.
        IOleObject* object = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
        IOleClientSite* clientSite = nullptr;
        // GetClientSite hands back a counted pointer, released right after the comparison.
        EXPECT_EQ(object->GetClientSite(&clientSite), S_OK);
        EXPECT_EQ(clientSite, static_cast<IOleClientSite*>(s));
        if (clientSite)
            clientSite->Release();
        object->Release();
        IWebBrowser2* browser = nullptr;
        EXPECT_EQ(control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)), S_OK);
        if (browser)
            browser->Release();
        control->Release();

        // Activation and sizing run on a live control in the order the viewer uses them, then
        // CloseControl must drop the control so GetControl reads null.
        s->ActivateInPlace();
        s->SetObjectRect(300, 200);
        s->CloseControl();
        EXPECT_EQ(s->GetControl(), nullptr);
    }
    OleUninitialize();
}

// --- the viewer --------------------------------------------------------------

struct Dialog {
    HWND parent;
    HWND edit;
    Dialog() {
        // A visible top-level window with a multiline EDIT child stands in for a dialog and the
        // text control the viewer may cover.
        parent = CreateWindowExA(0, "STATIC", "dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
        edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 300, 200, parent,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    // Destroying the parent also destroys the EDIT child and any viewer window made under it.
    ~Dialog() { DestroyWindow(parent); }
    std::string EditText() const {
        // Text longer than the buffer is cut by GetWindowTextA, which still ends it with a null.
        char text[4096];
        GetWindowTextA(edit, text, sizeof(text));
        return text;
    }
    int ViewerWindows() const {
        // FindWindowExA is given the last match as its start, so each pass finds the next child of
        // the viewer's class until none is left.
        int n = 0;
        for (HWND w = FindWindowExA(parent, nullptr, kHtmlViewerClass, nullptr); w;
             w = FindWindowExA(parent, w, kHtmlViewerClass, nullptr))
            ++n;
        return n;
    }
};

TEST(HtmlViewer, ShowsTheTextAsPageOrAsPlainText) {
    Dialog dialog;
    ASSERT_NE(dialog.edit, nullptr);
    // One viewer serves both cases, so the second ShowText also checks that showing new text over
    // the earlier result leaves exactly one viewer window or none.
    HtmlViewer viewer;
    struct Case {
        const char* text;
        const char* plain;  // what the text control shows without a browser
    } cases[] = {
        {"<b>Welcome</b> to the<br>installer &amp; more</p>End", "Welcome to the\r\ninstaller & more\r\n\r\nEnd"},
        // Plain text keeps its own lines and spaces.
        {"First line\r\n\r\nSecond  line", "First line\r\n\r\nSecond  line"},
    };
    for (const auto& c : cases) {
        DWORD start = GetTickCount();
        viewer.ShowText(GetModuleHandleA(nullptr), dialog.edit, c.text);
        // Unsigned DWORD subtraction still gives the right elapsed time if the tick count wraps
        // during the call.
        DWORD elapsed = GetTickCount() - start;
        // Which branch runs depends on whether the system has a browser control that loads the
        // page; both outcomes are valid results.
        if (viewer.PageLoaded()) {
            // A browser took the page: one viewer window over the hidden control.
            EXPECT_EQ(dialog.ViewerWindows(), 1) << c.text;
            EXPECT_NE(viewer.Window(), nullptr);
            EXPECT_FALSE(IsWindowVisible(dialog.edit));
        } else {
            // No browser page: the control shows the text, readable, and no
            // viewer window is left behind.
            EXPECT_EQ(dialog.EditText(), c.plain) << c.text;
            EXPECT_TRUE(IsWindowVisible(dialog.edit));
            EXPECT_EQ(viewer.Window(), nullptr);
            EXPECT_EQ(dialog.ViewerWindows(), 0);
            // The wait for a browser document is bounded.
            EXPECT_LT(elapsed, 12000u) << c.text;
        }
        // The outcome and time are printed so the test log shows which path this system took.
        printf("[ viewer   ] %s after %lu ms\n", viewer.PageLoaded() ? "page loaded" : "plain text",
               static_cast<unsigned long>(elapsed));
    }
    // After the loop the viewer is closed explicitly, and no viewer window may remain under the
    // dialog.
    viewer.CloseViewer();
    EXPECT_EQ(viewer.Window(), nullptr);
    EXPECT_EQ(dialog.ViewerWindows(), 0);
}

TEST(HtmlViewer, CloseWithoutWindowDoesNothing) {
    Dialog dialog;
    HtmlViewer viewer;
    // Closing a viewer that never showed anything must leave the dialog alive and its text control
    // visible.
    viewer.CloseViewer();
    EXPECT_EQ(viewer.Window(), nullptr);
    EXPECT_TRUE(IsWindow(dialog.parent));
    EXPECT_TRUE(IsWindowVisible(dialog.edit));
}

}  // namespace
