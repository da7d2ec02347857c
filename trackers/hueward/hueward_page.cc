// The Hueward property page.
#include "hueward_page.h"

#include <new>

#include "quensa/trinocle.h"

namespace hueward {

ui::DialogTemplate huewardPageTemplate() {
    using namespace ui;
    DialogTemplate t;
    t.pointSize = 8;
    t.cx = 127;
    t.cy = 69;
    t.controls = {
        {1001, ControlKind::Label, "Hueward Property Page", 7, 7, 113, 9, cs::AlignLeft},
        {1004, ControlKind::PushButton, "Calibrate", 7, 24, 50, 14, cs::TabStop},
    };
    return t;
}

CUnknown* CHuewardPropertyPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) CHuewardPropertyPage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CHuewardPropertyPage::CHuewardPropertyPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("Hueward Property Page", pUnkOuter, huewardPageTemplate(), "Hueward") {}

HRESULT CHuewardPropertyPage::OnConnect(IUnknown* pUnknown) {
    ComPtr<ITrinocleFilter> filter;
    HRESULT hr = pUnknown->QueryInterface(IID_ITrinocleFilter, filter.putVoid());
    if (FAILED(hr)) return hr;
    m_trackers.clear();
    for (const ComPtr<ITracker>& tracker : trackersOf(filter.get())) {
        if (!tracker) continue;
        GUID page = GUID_NULL;
        ComPtr<IHuewardTracker> hueward;
        if (SUCCEEDED(tracker->GetPropertyPage(&page)) && page == CLSID_HuewardPropertyPage &&
            SUCCEEDED(tracker->QueryInterface(IID_IHuewardTracker, hueward.putVoid())) && hueward)
            m_trackers.push_back(std::move(hueward));
    }
    return S_OK;
}

HRESULT CHuewardPropertyPage::OnDisconnect() {
    m_trackers.clear();
    return S_OK;
}

INT_PTR CHuewardPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND && LOWORD(wParam) == 1004 && HIWORD(wParam) == BN_CLICKED)
        for (auto& tracker : m_trackers) tracker->Calibrate();
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace hueward
