// Property pages on the page base class inside the property frame: lifecycle, dirty and Apply, the
// page's own notifications, pages that cannot be shown, and (with a display) the tabs on screen.
#include "ui/propertypage.h"

#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "com/refcounted.h"
#include "com/runtime.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/testing/screenshot.h"

using namespace ui;

namespace {

// Runs property pages inside the property frame against one reference-counted object, checking
// what gets written to it and that every reference is returned. The fixture registers three class
// ids with createPage, and show passes them with the target to OleCreatePropertyFrame, which
// creates the pages and calls them back. Each page adds its lifecycle calls to a shared log, while
// the answer script plays the user inside the frame. show blocks until the frame closes, so the
// script must be set up beforehand and a page may be touched only from within its callback.
// TearDown then verifies that no page and no extra reference remains.
QUENSA_GUID(IID_ITestTarget, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x01);
QUENSA_GUID(CLSID_TestPage, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x02);
QUENSA_GUID(CLSID_SecondPage, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x03);
QUENSA_GUID(CLSID_PickyPage, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x04);
// Never passed to registerBuiltinClass, so creating it has to fail.
QUENSA_GUID(CLSID_Unregistered, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x05);
// Target does not implement this one, so asking for it gives a page a genuine connection failure.
QUENSA_GUID(IID_INothing, 0x1b6f0e61, 0x1d0b, 0x4f43, 0x9a, 0x22, 0x51, 0x60, 0x10, 0x7e, 0x2a, 0x06);

struct ITestTarget : IUnknown {
    // Returns a reference, so that pages and tests read and write the same integer.
    virtual int& value() = 0;
    virtual int& calibrations() = 0;

  protected:
    // Protected and not virtual: code holding only the interface cannot delete the object and has
    // to go through Release.
    ~ITestTarget() = default;
};

// The object the pages edit; each test holds the first reference.
class Target final : public com::RefCounted<ITestTarget, IID_ITestTarget> {
  public:
    int& value() override { return m_value; }
    int& calibrations() override { return m_calibrations; }

  private:
    int m_value = 5;
    int m_calibrations = 0;
};

// The references on object besides the one the caller holds and this call's own.
ULONG otherReferences(IUnknown* object) {
    // Release returns the count left after it. With the caller as sole holder the count goes 1, 2,
    // 1, and subtracting the caller's own reference gives 0.
    object->AddRef();
    return object->Release() - 1;
}

// Shared by all pages of a test in call order; it outlives the fixture, so SetUp clears it.
std::vector<std::string> g_log;
// Raised in the page's constructor and lowered in its destructor, so a leaked page leaves it above
// zero in TearDown.
int g_livePages = 0;

ui::DialogTemplate pageTemplate() {
    ui::DialogTemplate t;
    t.cx = 127;
    t.cy = 69;
    t.controls = {
        {1001, ControlKind::Label, "Test Property Page", 8, 8, 100, 9, cs::AlignLeft},
        {1004, ControlKind::PushButton, "Calibrate", 8, 22, 50, 14, cs::TabStop},
        {1005, ControlKind::Entry, "", 64, 22, 30, 13, cs::Border | cs::Digits | cs::TabStop},
    };
    return t;
}

class TestPage : public CBasePropertyPage {
  public:
    TestPage(const char* title, bool picky)
        : CBasePropertyPage("test page", nullptr, pageTemplate(), title), m_picky(picky) {
        ++g_livePages;
    }
    ~TestPage() override {
        --g_livePages;
        g_log.push_back("deleted");
    }
    // Set by createPage for the first class only. It does not own the page, so it may be used only
    // while the frame is open.
    static TestPage* last;
    HWND dialog() const { return m_Dlg; }
    bool sawPosted = false;
    HWND grandparent = nullptr;

    HRESULT OnConnect(IUnknown* pUnknown) override {
        g_log.push_back("connect");
        // The picky page returns the failed query as its own result, which makes the frame leave
        // it out.
        if (m_picky) {
            void* p = nullptr;
            return pUnknown->QueryInterface(IID_INothing, &p);
        }
        // The query adds a reference that the page owns until OnDisconnect releases it.
        return pUnknown->QueryInterface(IID_ITestTarget, reinterpret_cast<void**>(&m_target));
    }
    HRESULT OnDisconnect() override {
        g_log.push_back("disconnect");
        // Covers a page that never connected, such as the picky one, which has nothing to release.
        if (!m_target) return E_UNEXPECTED;
        m_target->Release();
        m_target = nullptr;
        return S_OK;
    }
    HRESULT OnActivate() override {
        g_log.push_back("activate");
        // Setting the entry sends EN_CHANGE synchronously. Without this flag, merely showing the
        // page would mark it dirty and enable Apply.
        m_filling = true;
        SetDlgItemInt(m_Dlg, 1005, static_cast<UINT>(m_target->value()), TRUE);
        m_filling = false;
        // The dialog's parent is the tab area, and the parent of that is the frame.
        grandparent = GetParent(GetParent(m_Dlg));
        // Posted rather than sent, so it arrives only when the running frame handles messages; the
        // first test checks for it.
        PostMessage(m_Dlg, WM_APP, 0, 0);
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        g_log.push_back("deactivate");
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        g_log.push_back("apply");
        BOOL ok = FALSE;
        int v = static_cast<int>(GetDlgItemInt(m_Dlg, 1005, &ok, TRUE));
        // Text that is not a number leaves the object's value as it was.
        if (ok) m_target->value() = v;
        return S_OK;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_APP) sawPosted = true;
        // The button acts on the object at once and does not wait for Apply, unlike the entry
        // below.
        if (msg == WM_COMMAND && LOWORD(wParam) == 1004 && HIWORD(wParam) == BN_CLICKED)
            ++m_target->calibrations();
        if (msg == WM_COMMAND && LOWORD(wParam) == 1005 && HIWORD(wParam) == EN_CHANGE && !m_filling)
            SetDirty();
        // Every message goes on to the base class, including those handled above.
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        // The site is set before connecting and cleared with null after disconnecting, so both
        // ends show in the log.
        g_log.push_back(site ? "site" : "no site");
        return CBasePropertyPage::SetPageSite(site);
    }

  private:
    bool m_picky;
    bool m_filling = false;
    ITestTarget* m_target = nullptr;
};
TestPage* TestPage::last = nullptr;

// Kind 0 is the "Filter" page remembered in last, 1 is a plain "Second" page and 2 is a picky one.
template <int Kind>
HRESULT createPage(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* p = new TestPage(Kind == 0 ? "Filter" : "Second", Kind == 2);
    if (Kind == 0) TestPage::last = p;
    // The temporary reference keeps the page alive through the query. If the query succeeds, the
    // caller's reference remains after the release; if it fails, the release destroys the page.
    p->NonDelegatingAddRef();
    HRESULT hr = p->NonDelegatingQueryInterface(riid, ppv);
    p->NonDelegatingRelease();
    return hr;
}

class UiPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(initialize());
        com::registerBuiltinClass(CLSID_TestPage, createPage<0>);
        com::registerBuiltinClass(CLSID_SecondPage, createPage<1>);
        com::registerBuiltinClass(CLSID_PickyPage, createPage<2>);
        g_log.clear();
        TestPage::last = nullptr;
        setAnswerScript(&script);
    }
    void TearDown() override {
        setAnswerScript(nullptr);
        processPendingMessages();
        EXPECT_EQ(g_livePages, 0);
        // Runs while the fixture still holds its own reference, which is the one otherReferences
        // leaves out.
        EXPECT_EQ(otherReferences(target.get()), 0u);  // every page let go of the object
    }
    HRESULT show(std::vector<CLSID> pages) {
        IUnknown* objects[] = {target.get()};
        // The page count comes from the vector, so an empty list reaches the frame as zero pages.
        return OleCreatePropertyFrame(nullptr, 0, 0, u"Filter Properties", 1, objects,
                                      static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
    }
    AnswerScript script;
    // Takes over the reference the new object starts with instead of adding another, so the object
    // is freed with the fixture.
    const ComPtr<Target> target = ComPtr<Target>::adopt(new Target);
};

TEST_F(UiPages, ApplyWritesOnlyDirtyPagesAndTheLifecycleRunsInOrder) {
    script.answerDialog("Filter Properties", [&](HWND frame) {
        TestPage* page = TestPage::last;
        ASSERT_NE(page, nullptr);
        HWND dlg = page->dialog();
        ASSERT_TRUE(IsWindow(dlg));
        EXPECT_EQ(page->grandparent, frame);  // page dialog -> tab area -> frame
        char text[16];
        GetDlgItemText(dlg, 1005, text, sizeof text);
        EXPECT_STREQ(text, "5");
        // Filling the entry during activation must not count as an edit.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame, ID_APPLY_NOW)));
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        processPendingMessages();
        EXPECT_TRUE(page->sawPosted);  // posted in Activate, delivered while the frame runs

        click(dlg, 1004);
        EXPECT_EQ(target->calibrations(), 1);
        // Typed as a user would, outside the filling phase, so the EN_CHANGE reaches SetDirty and
        // enables Apply.
        typeText(dlg, 1005, "17");
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(frame, ID_APPLY_NOW)));
        click(frame, ID_APPLY_NOW);
        EXPECT_EQ(target->value(), 17);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame, ID_APPLY_NOW)));
        click(frame, IDOK);  // nothing dirty: no second apply
    });
    EXPECT_EQ(show({CLSID_TestPage}), S_OK);
    // A single "apply" shows that OK skipped the page that was already clean. The page lets go of
    // the object before it loses its site and is deleted.
    EXPECT_EQ(g_log, (std::vector<std::string>{"site", "connect", "activate", "apply", "deactivate",
                                               "disconnect", "no site", "deleted"}));
}

TEST_F(UiPages, OkAppliesADirtyPageAndCancelDoesNot) {
    script.answerDialog("Filter Properties", [&](HWND frame) {
        typeText(TestPage::last->dialog(), 1005, "8");
        click(frame, IDOK);
    });
    show({CLSID_TestPage});
    EXPECT_EQ(target->value(), 8);
    script.answerDialog("Filter Properties", [&](HWND frame) {
        typeText(TestPage::last->dialog(), 1005, "9");
        // The cast is checked, because the frame's class is known here only through its handle.
        Dialog* d = dynamic_cast<Dialog*>(Window::fromHandle(frame));
        ASSERT_NE(d, nullptr);
        d->defaultKey(false);  // Escape
    });
    show({CLSID_TestPage});
    // The 9 was typed but cancelled, so the 8 from the first run remains.
    EXPECT_EQ(target->value(), 8);
}

TEST_F(UiPages, PagesThatCannotBeShownAreLeftOutAndTheRestAreActivatedWhenFirstSelected) {
    std::vector<std::string> seen;
    script.answerDialog("Filter Properties", [&](HWND frame) {
        // Indices count the pages that were kept: 0 is "Filter" and 1 is "Second", although
        // "Second" came fourth in the request.
        EXPECT_FALSE(selectPropertyPage(frame, 2));  // only two pages made it
        // Copied before the second tab is selected, so that the activations before and after can
        // be compared.
        seen = g_log;
        EXPECT_TRUE(selectPropertyPage(frame, 1));
        click(frame, IDCANCEL);
    });
    EXPECT_EQ(show({CLSID_TestPage, CLSID_PickyPage, CLSID_Unregistered, CLSID_SecondPage}), S_OK);
    // Both kept pages connected; only the first was activated before the second tab was chosen.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "activate"), 1);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "activate"), 2);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "deactivate"), 2);
    // Three page objects were created, since the unregistered class never produced one.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "deleted"), 3);  // the picky one too

    // With no page left to show, the frame returns the reason the page failed: the failed query
    // here, the missing class next.
    EXPECT_EQ(show({CLSID_PickyPage}), E_NOINTERFACE);
    EXPECT_EQ(show({CLSID_Unregistered}), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(show({}), E_INVALIDARG);
}

TEST_F(UiPages, FrameShowsOneTabPerPageOnScreen) {
    QUENSA_REQUIRE_DISPLAY();
    // With a script installed the frame would be answered by it instead of running its own loop.
    setAnswerScript(nullptr);
    // The frame runs for real; a posted closure takes the screenshot and presses OK.
    ui::testing::Image shot;
    bool tookShot = false;
    // Queued first because show blocks; the frame's loop then runs the closure. Its references to
    // locals stay valid, as show returns only after the closure has pressed OK.
    postToUiThread([&] {
        TestPage* page = TestPage::last;
        HWND frame = page->grandparent;
        Fl_Window* win = ui::testing::fltkWindowOf(frame);
        if (win && ui::testing::settle(win)) tookShot = ui::testing::grabWindow(win, shot);
        // Pressed even when the screenshot failed, since otherwise the frame would stay open and
        // show would not return.
        SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(show({CLSID_TestPage, CLSID_SecondPage}), S_OK);
    ASSERT_TRUE(tookShot);
    ui::testing::savePng(shot, ui::testing::shotPath("propertyframe.png"));
    // The page's white entry is inside the tab area, below the tabs.
    DialogUnits du = dialogUnits(8);
    // The frame surrounds the 127 by 69 unit page with tabs and buttons, so it must be larger both
    // ways.
    EXPECT_GT(shot.width, du.toPixelsX(127));
    EXPECT_GT(shot.height, du.toPixelsY(69));
    int white = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) white += shot.pixel(x, y) == 0xFFFFFF;
    // The entry measures 30 by 13 units; asking for only 20 by 8 of white leaves room for its
    // border and the digits.
    EXPECT_GT(white, du.toPixelsX(20) * du.toPixelsY(8));
}

}  // namespace
