// CHuewardPropertyPage: the "Hueward" tab of the 3D tracker filter's property sheet. Connect collects
// the filter's Hueward trackers; the "Calibrate" button makes each of them learn its colour model
// again. Every call arrives on the UI thread.
#pragma once

#include <vector>

#include "com/comptr.h"
#include "quensa/hueward.h"
#include "ui/propertypage.h"

namespace hueward {

// Dialog 101: label 1001 "Hueward Property Page", push button 1004 "Calibrate"; below them (127 x 85
// dialog units in all) a label with what each tracker sees (ITrackerValidity).
ui::DialogTemplate huewardPageTemplate();
constexpr int kStatesLabel = 1005;

class CHuewardPropertyPage final : public CBasePropertyPage {
  public:
    // Class-factory entry.
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    // The filter's answer to ITrinocleFilter (its failure is returned); keeps every tracker that names
    // this page and answers IHuewardTracker, one reference each. The filter itself is not kept.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    // Shows what each tracker sees.
    HRESULT OnActivate() override;
    // Calibrate (button 1004) also refreshes the trackers' states.
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    std::size_t trackerCount() const { return m_trackers.size(); }

    // The page's dialog while the page is active (tests and hosts).
    HWND pageDialog() const { return m_Dlg; }

  private:
    explicit CHuewardPropertyPage(IUnknown* pUnkOuter);
    void showStates();

    std::vector<ComPtr<IHuewardTracker>> m_trackers;  // from Connect to Disconnect
};

}  // namespace hueward
