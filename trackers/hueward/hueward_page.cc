// The Hueward property page.
#include "hueward_page.h"

#include <new>
#include <string>

#include "quensa/trackervalidity.h"
#include "quensa/trinocle.h"

namespace hueward {

// The control ids tie this layout to the code: OnReceiveMessage() reacts to 1004 and showStates()
// fills kStatesLabel, so a changed id has to change there too.
ui::DialogTemplate huewardPageTemplate() {
    using namespace ui;
    DialogTemplate t;
    t.pointSize = 8;
    t.cx = 127;
    t.cy = 85;
    t.controls = {
        {1001, ControlKind::Label, "Hueward Property Page", 7, 7, 113, 9, cs::AlignLeft},
        {1004, ControlKind::PushButton, "Calibrate", 7, 24, 50, 14, cs::TabStop},
        // Added below dialog 101: what each tracker sees, when the page is shown and after Calibrate.
        {kStatesLabel, ControlKind::Label, "", 7, 44, 113, 36, cs::AlignLeft},
    };
    return t;
}

CUnknown* CHuewardPropertyPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    // The non-throwing new turns a failed allocation into a null return and E_OUTOFMEMORY, and phr
    // may be null.
    auto* page = new (std::nothrow) CHuewardPropertyPage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CHuewardPropertyPage::CHuewardPropertyPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("Hueward Property Page", pUnkOuter, huewardPageTemplate(), "Hueward") {}

// Rebuilds m_trackers from the filter's trackers, keeping those that both name this page as their
// own and offer IHuewardTracker. Other trackers are skipped, so an index into m_trackers is not a
// position in the filter's list.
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
    // Lets go of the tracker references so that the page does not keep them alive after it is
    // disconnected.
    m_trackers.clear();
    return S_OK;
}

HRESULT CHuewardPropertyPage::OnActivate() {
    showStates();
    return S_OK;
}

void CHuewardPropertyPage::showStates() {
    if (!m_Dlg) return;
    std::string text;
    for (std::size_t i = 0; i < m_trackers.size(); ++i) {
        ComPtr<ITrackerValidity> validity;
        std::vector<TrackedValidity2d> states;
        const char* state = "no word";
        // Only the first object's state is shown; a tracker without the interface, or with no
        // states yet, keeps the fallback text.
        if (SUCCEEDED(m_trackers[i].as(validity)) && SUCCEEDED(validity->GetTrackedValidity(&states)) &&
            !states.empty())
            state = trackingStateText(states[0].state);
        // At most four trackers are listed: with six, the text holds numbers 0 to 3 and then the
        // dots.
        if (i == 4) {
            text += "...";
            break;
        }
        text += (text.empty() ? "" : "\n") + std::string("Tracker ") + std::to_string(i) + ": " + state;
    }
    SetDlgItemText(m_Dlg, kStatesLabel, text.empty() ? "No Hueward trackers" : text.c_str());
}

INT_PTR CHuewardPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND && LOWORD(wParam) == 1004 && HIWORD(wParam) == BN_CLICKED) {
        // One click calibrates every collected tracker, then the label is refreshed; the message
        // still goes on to the base class.
        for (auto& tracker : m_trackers) tracker->Calibrate();
        showStates();
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace hueward
