// The CamShift filter's property page: the parameters and what the filter is tracking.
#pragma once

#include "com/comptr.h"
#include "quensa/camshift.h"
#include "ui/propertypage.h"

namespace camshift {

class CamShiftPage final : public CBasePropertyPage {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Control ids.
    static constexpr int kParams = 1100;   // the parameter lines
    static constexpr int kTracked = 1101;  // the tracked object
    static constexpr int kRefresh = 1102;  // reads both again

  private:
    explicit CamShiftPage(IUnknown* pUnkOuter);
    void refresh();

    ComPtr<ICamShift> m_camShift;
    ComPtr<ICamShiftStatus> m_status;
};

}  // namespace camshift
