// The Bouncing Ball's property page: ball colour, size and speed, and the image size.
#pragma once

#include "com/comptr.h"
#include "quensa/camshift.h"
#include "ui/propertypage.h"

namespace bouncingball {

class BallPage final : public CBasePropertyPage {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Control ids.
    static constexpr int kColour = 1200;  // ball colour as RRGGBB in hex
    static constexpr int kRadius = 1201;
    static constexpr int kSpeed = 1202;
    static constexpr int kSize = 1203;  // drop-down list of the offered sizes
    static constexpr int kError = 1204;

  private:
    explicit BallPage(IUnknown* pUnkOuter);

    ComPtr<IBouncingBall> m_ball;
    bool m_filling = false;
};

}  // namespace bouncingball
