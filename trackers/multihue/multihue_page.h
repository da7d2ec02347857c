// The Multihue property page: the number of objects to follow (applied with Apply or OK), the colour
// learnt for each object, the count found in the last frame, and a button that learns again.
#pragma once

#include "com/comptr.h"
#include "quensa/multiobjecttracker.h"
#include "ui/propertypage.h"

namespace multihue {

// Control identifiers of the page.
enum : int {
    IDC_COUNT = 1002,
    IDC_RELEARN = 1003,
    IDC_FOUND = 1004,
    IDC_COLOUR0 = 1010,  // IDC_COLOUR0 + id, one line per object
};

class MultihuePage final : public CBasePropertyPage {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    // The object must offer IMultiObjectTracker (E_NOINTERFACE otherwise).
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    // SetNumberOfObjects with the entry's value; E_INVALIDARG (and still dirty) outside 1 .. 16.
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // The page's dialog while it is active (null otherwise).
    HWND dialog() const { return m_Dlg; }

  private:
    explicit MultihuePage(IUnknown* pUnkOuter);
    // Fills the count, the found count and the colour lines from the tracker.
    void refresh();

    ComPtr<IMultiObjectTracker> m_tracker;
    bool m_filling = false;  // set while refresh writes the entry, so that is not an edit
};

}  // namespace multihue
