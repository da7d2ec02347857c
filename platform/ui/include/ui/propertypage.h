// CBasePropertyPage: the page base class of the filter kit, over a dialog template.
//
// A page derives from it, passes its dialog template and title, and overrides the On... hooks. The
// page's dialog is created as a child of the frame's page area in Activate and destroyed in
// Deactivate; every message of that dialog (WM_INITDIALOG, WM_COMMAND with MAKEWPARAM(id, code),
// WM_HSCROLL, posted messages, ...) reaches OnReceiveMessage. All calls arrive on the UI thread.
#pragma once

#include <memory>
#include <string>

#include "com/cunknown.h"
#include "com/propertypage.h"
#include "ui/dialog.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    // pName for diagnostics; pUnk the outer unknown or null; the template is copied (its Child style
    // is added); pTitle (UTF-8) is the tab's text.
    CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, const ui::DialogTemplate& dialog,
                      const char* pTitle);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Hooks. OnConnect gets the single object of SetObjects; its failure fails SetObjects.
    virtual HRESULT OnConnect(IUnknown* pUnknown) {
        (void)pUnknown;
        return S_OK;
    }
    virtual HRESULT OnDisconnect() { return S_OK; }
    // After the dialog exists (controls can be filled), before it is shown.
    virtual HRESULT OnActivate() { return S_OK; }
    // Before the dialog is destroyed.
    virtual HRESULT OnDeactivate() { return S_OK; }
    // Apply on a dirty page; success clears m_bDirty.
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // Every message of the page's dialog; the default returns 0.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Marks the page dirty and tells the site (the frame enables Apply).
    void SetDirty();
    // The page's dialog while it is active, else null (scripts and tests drive its controls).
    HWND dialogWindow() const { return m_Dlg; }

    // IPropertyPage.
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

  protected:
    IPropertyPageSite* m_pPageSite = nullptr;  // one reference between SetPageSite calls
    HWND m_hwnd = nullptr;                     // the page window while active
    HWND m_Dlg = nullptr;                      // the page's dialog handle (the same window)
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;

  private:
    class PageDialog;
    ui::DialogTemplate m_template;
    std::string m_title;
    std::unique_ptr<PageDialog> m_dialog;
};
