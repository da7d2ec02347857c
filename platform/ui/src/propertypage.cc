// CBasePropertyPage over a child dialog.
#include "ui/propertypage.h"

#include <cstring>

#include "com/runtime.h"
#include "com/utf.h"
#include "internal.h"

// Runs a COM property page as a child dialog built from a template. A frame sets a site and one
// object, then calls Activate, which creates a PageDialog, positions it and shows it; Deactivate
// destroys it again. PageDialog passes its messages to the page's OnReceiveMessage and stores
// m_Dlg on WM_INITDIALOG, so handlers can reach controls while create() is still running. Edits
// call SetDirty, and Apply hands them to OnApplyChanges.
class CBasePropertyPage::PageDialog : public ui::Dialog {
  public:
    PageDialog(CBasePropertyPage& page, ui::DialogTemplate t) : ui::Dialog(std::move(t)), m_page(page) {}
    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_INITDIALOG) m_page.m_Dlg = hwnd();
        LRESULT r = m_page.OnReceiveMessage(hwnd(), msg, wParam, lParam);
        // Enter and Escape belong to the frame; the page's dialog has no OK/Cancel of its own.
        if (msg == WM_INITDIALOG) return TRUE;
        return r;
    }

  private:
    CBasePropertyPage& m_page;
};

CBasePropertyPage::CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, const ui::DialogTemplate& dialog,
                                     const char* pTitle)
    : CUnknown(pName, pUnk), m_template(dialog), m_title(pTitle ? pTitle : "") {
    // Works on the page's own copy of the template: a child window cannot also be a popup, and the
    // caption parts would draw a second frame inside the sheet.
    m_template.style = (m_template.style & ~(ui::ds::Popup | ui::ds::Caption | ui::ds::SystemMenu |
                                             ui::ds::MinimizeBox | ui::ds::ModalFrame)) |
                       ui::ds::Child;
    // Created hidden, so nothing shows until Activate has filled the controls and moved the dialog
    // into place.
    m_template.style &= ~ui::ds::Visible;
}

CBasePropertyPage::~CBasePropertyPage() {
    // The dialog goes first because it holds a reference to this page and calls into it while
    // closing.
    m_dialog.reset();
    if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

void CBasePropertyPage::SetDirty() {
    // Set before the site is told, so a site that calls IsPageDirty from the callback already gets
    // S_OK.
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite) {
        // One site at a time: a second one is refused until a null call has released the first.
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    if (!pRect) return E_POINTER;
    // Needs a successful SetObjects first, and a Deactivate between two activations.
    if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
    m_dialog = std::make_unique<PageDialog>(*this, m_template);
    if (!m_dialog->create(hWndParent) || !m_dialog->hwnd()) {
        m_dialog.reset();
        // WM_INITDIALOG may have set m_Dlg before creation failed.
        m_Dlg = nullptr;
        return E_OUTOFMEMORY;
    }
    m_hwnd = m_dialog->hwnd();
    m_Dlg = m_hwnd;
    OnActivate();
    Move(pRect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    // Runs while the window still exists, so a page can read its controls here.
    OnDeactivate();
    m_dialog->destroy();
    m_dialog.reset();
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    std::u16string title = com::utf8ToUtf16(m_title);
    // COM callers free this with CoTaskMemFree, hence the allocator; the extra element holds the
    // terminator.
    auto* t = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(OLECHAR)));
    if (!t) return E_OUTOFMEMORY;
    std::memcpy(t, title.c_str(), (title.size() + 1) * sizeof(OLECHAR));
    // Base units of 4 by 8 make the conversion one to one, so a template in pixels keeps its size:
    // 200 * 4 / 4 = 200.
    ui::DialogUnits du = m_template.pixels ? ui::DialogUnits{4, 8} : ui::dialogUnits(m_template.pointSize);
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = t;
    pPageInfo->size = SIZE{du.toPixelsX(m_template.cx), du.toPixelsY(m_template.cy)};
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        HRESULT hr = OnConnect(*ppUnk);
        // A failed OnConnect leaves the flag FALSE, which keeps Activate and Apply refusing.
        m_bObjectSet = SUCCEEDED(hr) ? TRUE : FALSE;
        return hr;
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect) {
    if (!pRect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    HRESULT hr = OnApplyChanges();
    // A failed apply leaves the page dirty, so the next Apply tries again.
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
