// The property frame: pages in tabs, OK / Cancel / Apply, each page through IPropertyPage.
#include "ui/propertyframe.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tabs.H>

#include <algorithm>
#include <vector>

#include "com/comptr.h"
#include "com/refcounted.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "internal.h"
#include "ui/dialog.h"

namespace ui {
namespace {

constexpr int kMargin = 8;
constexpr int kTabHeight = 28;
constexpr int kButtonW = 84;
constexpr int kButtonH = 28;

class FrameDialog;
// Connects the page sites with the dialog. It is a local of OleCreatePropertyFrame() shared by all
// sites, and its pointer is set only while the dialog runs, so status reports at other times have
// no effect.
struct FrameLink {
    FrameDialog* frame = nullptr;
};

// The page site the frame gives each page; it outlives the frame if a page keeps it.
class PageSite : public com::RefCounted<IPropertyPageSite, IID_IPropertyPageSite> {
  public:
    explicit PageSite(FrameLink* link) : m_link(link) {}
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(DWORD* pLocaleID) override {
        if (!pLocaleID) return E_POINTER;
        *pLocaleID = 1033;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    // Must be called before the FrameLink goes out of scope; a site that a page still holds then
    // answers OnStatusChange() without doing anything.
    void detachFrame() { m_link = nullptr; }

  private:
    ~PageSite() override = default;
    FrameLink* m_link;
};

// The tab area that a page's dialog is a child of.
class PageArea : public Window {
  public:
    void bind(Fl_Group* group, HWND frame) {
        m_group = group;
        attach(group, frame, 0);
    }
    Fl_Group* childContainer() const override { return m_group; }
    void unbind() { detach(); }

  private:
    Fl_Group* m_group = nullptr;
};

// site is a raw pointer whose reference is released by hand in OleCreatePropertyFrame(). active
// records that Activate() succeeded, and it decides whether Show() and Deactivate() may be called.
struct Page {
    ComPtr<IPropertyPage> page;
    PageSite* site = nullptr;
    std::string title;
    SIZE size{0, 0};
    bool active = false;
    Fl_Group* group = nullptr;
    std::unique_ptr<PageArea> area;
};

// Keeps a reference to the caller's page vector, which must outlive the dialog and must not be
// resized while it runs.
class FrameDialog : public Dialog {
  public:
    FrameDialog(DialogTemplate t, std::vector<Page>& pages, SIZE pageSize)
        : Dialog(std::move(t)), m_pages(pages), m_pageSize(pageSize) {}

    void dirtyChanged() {
        // A page can report a change before the dialog has its window, hence the test.
        if (hwnd()) EnableWindow(item(ID_APPLY_NOW), TRUE);
    }

    bool select(int index) {
        // m_tabs is set only between onInitDialog() and WM_DESTROY, so calls outside that span are
        // refused.
        if (index < 0 || index >= static_cast<int>(m_pages.size()) || !m_tabs) return false;
        m_tabs->value(m_pages[index].group);
        // Setting the tab from code does not trigger FLTK's callback, so the page has to be
        // switched explicitly.
        showPage(index);
        return true;
    }

  protected:
    bool onInitDialog() override {
        Fl_Group* win = widget()->as_group();
        win->begin();
        // The extra 4 pixels leave a 2-pixel border around the page, matching the offset of 2 in
        // showPage(). A 200 by 100 page gets a 204 by 104 group below the tab strip.
        m_tabs = new Fl_Tabs(kMargin, kMargin, m_pageSize.cx + 4, m_pageSize.cy + kTabHeight + 4);
        for (Page& p : m_pages) {
            p.group = new Fl_Group(kMargin, kMargin + kTabHeight, m_pageSize.cx + 4, m_pageSize.cy + 4);
            p.group->copy_label(p.title.c_str());
            p.group->box(FL_UP_BOX);
            p.group->end();
            p.area = std::make_unique<PageArea>();
            p.area->bind(p.group, hwnd());
        }
        m_tabs->end();
        m_tabs->callback(onTab, hwnd());
        m_tabs->when(FL_WHEN_CHANGED);
        win->end();
        // Disabled before the first page is activated, so that a page reporting itself dirty
        // during Activate() can enable the button again.
        EnableWindow(item(ID_APPLY_NOW), FALSE);
        if (!m_pages.empty()) {
            m_tabs->value(m_pages[0].group);
            showPage(0);
        }
        return true;
    }

    void onCommand(int id, UINT code, HWND control) override {
        if (code == BN_CLICKED && id == ID_APPLY_NOW) {
            applyDirty();
            EnableWindow(item(ID_APPLY_NOW), FALSE);
            return;
        }
        // OK saves the dirty pages before closing. Cancel has no case here and goes to the base
        // class, so nothing is applied.
        if (code == BN_CLICKED && id == IDOK) {
            applyDirty();
            EndDialog(hwnd(), IDOK);
            return;
        }
        Dialog::onCommand(id, code, control);
    }

    LRESULT onMessage(UINT msg, WPARAM, LPARAM) override {
        // Pages are deactivated on this message, while the areas that host their windows still
        // have their handles.
        if (msg == WM_DESTROY) deactivateAll();
        return 0;
    }

  private:
    static void onTab(Fl_Widget* w, void* data) {
        auto* self = dynamic_cast<FrameDialog*>(detail::lookup(reinterpret_cast<HWND>(data)));
        if (!self) return;
        Fl_Widget* v = static_cast<Fl_Tabs*>(w)->value();
        for (std::size_t i = 0; i < self->m_pages.size(); ++i)
            if (self->m_pages[i].group == v) self->showPage(static_cast<int>(i));
    }

    // Pages are activated lazily, the first time their tab is chosen, and afterwards only shown or
    // hidden. If Activate() fails, active stays false and the next visit to the tab tries again.
    void showPage(int index) {
        for (std::size_t i = 0; i < m_pages.size(); ++i) {
            Page& p = m_pages[i];
            if (static_cast<int>(i) == index) {
                if (!p.active) {
                    RECT r{2, 2, 2 + m_pageSize.cx, 2 + m_pageSize.cy};
                    p.active = SUCCEEDED(p.page->Activate(p.area->hwnd(), &r, TRUE));
                } else {
                    p.page->Show(SW_SHOW);
                }
            } else if (p.active) {
                p.page->Show(SW_HIDE);
            }
        }
        if (widget()) widget()->redraw();
    }

    void applyDirty() {
        // Compared with S_OK because a page without changes answers S_FALSE, which SUCCEEDED()
        // would also accept.
        for (Page& p : m_pages)
            if (p.page->IsPageDirty() == S_OK) p.page->Apply();
    }

    void deactivateAll() {
        for (Page& p : m_pages) {
            if (p.active) p.page->Deactivate();
            p.active = false;
            if (p.area) p.area->unbind();
        }
        // Makes select() refuse from now on, as the tabs go away with the window.
        m_tabs = nullptr;
    }

    std::vector<Page>& m_pages;
    SIZE m_pageSize;
    Fl_Tabs* m_tabs = nullptr;
};

STDMETHODIMP PageSite::OnStatusChange(DWORD dwFlags) {
    if (m_link && m_link->frame && (dwFlags & PROPPAGESTATUS_DIRTY)) m_link->frame->dirtyChanged();
    return S_OK;
}

}  // namespace

bool selectPropertyPage(HWND frame, int index) {
    auto* f = dynamic_cast<FrameDialog*>(detail::lookup(frame));
    return f && f->select(index);
}

}  // namespace ui

// Creates and prepares each page, sizes a dialog around the largest, runs it modally and then
// releases the pages. Pages that fail are left out; the first error is returned only if no page
// remains. OK and Cancel both give S_OK.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID, DWORD, void*) {
    using namespace ui;
    if (cPages == 0 || !pPageClsID || cObjects == 0 || !ppUnk) return E_INVALIDARG;
    initialize();
    FrameLink link;
    std::vector<Page> pages;
    HRESULT firstFailure = S_OK;
    for (ULONG i = 0; i < cPages; ++i) {
        Page p;
        HRESULT hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                      p.page.putVoid());
        if (SUCCEEDED(hr) && !p.page) hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            p.site = new PageSite(&link);
            // The site comes first, then the objects, then the page info, so the page knows its
            // objects when asked for title and size.
            hr = p.page->SetPageSite(p.site);
            if (SUCCEEDED(hr)) {
                hr = p.page->SetObjects(cObjects, ppUnk);
                // Makes the page let go of the site before the frame's own reference is released
                // below.
                if (FAILED(hr)) p.page->SetPageSite(nullptr);
            }
        }
        PROPPAGEINFO info{};
        if (SUCCEEDED(hr)) {
            info.cb = sizeof info;
            // A failure here does not drop the page; it just keeps an empty title and the minimum
            // size. On success the strings belong to the caller and must be freed.
            if (SUCCEEDED(p.page->GetPageInfo(&info))) {
                p.title = info.pszTitle ? com::utf16ToUtf8(info.pszTitle) : std::string();
                p.size = info.size;
                CoTaskMemFree(info.pszTitle);
                CoTaskMemFree(info.pszDocString);
                CoTaskMemFree(info.pszHelpFile);
            }
        }
        if (FAILED(hr)) {
            if (p.site) p.site->Release();
            if (SUCCEEDED(firstFailure)) firstFailure = hr;
            continue;
        }
        pages.push_back(std::move(p));
    }
    if (pages.empty()) return FAILED(firstFailure) ? firstFailure : E_FAIL;

    // One size serves all pages, starting from a minimum of 200 by 100. Pages of 300 by 80 and 150
    // by 240 give 300 by 240, and so a dialog of 320 by 324.
    SIZE pageSize{200, 100};
    for (const Page& p : pages) {
        pageSize.cx = std::max(pageSize.cx, p.size.cx);
        pageSize.cy = std::max(pageSize.cy, p.size.cy);
    }
    DialogTemplate t;
    t.pixels = true;
    t.caption = lpszCaption ? com::utf16ToUtf8(lpszCaption) : std::string("Properties");
    t.x = static_cast<int>(x);
    t.y = static_cast<int>(y);
    t.cx = pageSize.cx + 4 + 2 * kMargin;
    t.cy = kMargin + kTabHeight + pageSize.cy + 4 + kMargin + kButtonH + kMargin;
    t.style = ds::Caption | ds::SystemMenu | ds::ModalFrame | ds::Popup;
    // Buttons are placed from the right edge with gaps of 6. In a dialog 320 wide, right is 312,
    // which puts Apply at 228, Cancel at 138 and OK at 48.
    int by = t.cy - kMargin - kButtonH;
    int right = t.cx - kMargin;
    t.controls = {
        {IDOK, ControlKind::PushButton, "OK", right - 3 * kButtonW - 2 * 6, by, kButtonW, kButtonH,
         cs::Default | cs::TabStop},
        {IDCANCEL, ControlKind::PushButton, "Cancel", right - 2 * kButtonW - 6, by, kButtonW, kButtonH,
         cs::TabStop},
        {ID_APPLY_NOW, ControlKind::PushButton, "&Apply", right - kButtonW, by, kButtonW, kButtonH,
         cs::TabStop},
    };

    // Declared after pages and link, so it is destroyed before the data it refers to.
    FrameDialog frame(std::move(t), pages, pageSize);
    link.frame = &frame;
    INT_PTR result = frame.doModal(hwndOwner);
    link.frame = nullptr;
    for (Page& p : pages) {
        // The site is cut off before the page is called again, so anything the page reports while
        // giving up its objects goes nowhere.
        p.site->detachFrame();
        p.page->SetObjects(0, nullptr);
        p.page->SetPageSite(nullptr);
        p.site->Release();
        p.site = nullptr;
        p.page.reset();
    }
    return result < 0 ? E_FAIL : S_OK;
}
