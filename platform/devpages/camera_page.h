// The camera sources' property page: what the camera is (name, kind, size, frame rate) and, for V4L2
// cameras, the formats the camera sends with a choice of the one to stream in, and every control the
// device lists, as sliders, check boxes and lists. Changes go to the device on Apply (a format only
// while the graph is stopped).
#pragma once

#include <map>
#include <vector>

#include "com/comptr.h"
#include "media/devices.h"
#include "ui/propertypage.h"

namespace devpages {

class CameraPage final : public CBasePropertyPage {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Control ids: the description, then per control row i a label, a slider, its value, a check box
    // and a list (only the one that fits the control's kind is shown).
    static constexpr int kMaxRows = 12;
    static constexpr int kDescription = 1300;
    static constexpr int kNoControls = 1301;
    static constexpr int kFormats = 1302;     // the camera's formats and the path its frames take
    static constexpr int kFormatList = 1303;  // "Automatic" and each format the camera sends
    static constexpr int kRowLabel = 1400;
    static constexpr int kRowSlider = 1500;
    static constexpr int kRowValue = 1600;
    static constexpr int kRowCheck = 1700;
    static constexpr int kRowList = 1800;

  private:
    explicit CameraPage(IUnknown* pUnkOuter);
    std::int32_t rowValue(int row) const;
    void showValue(int row);

    ComPtr<ICameraProperties> m_camera;
    std::vector<CameraControl> m_controls;  // shown, one per row
    std::uint32_t m_formatChoice = 0;       // the camera's format choice when the page was filled
    bool m_filling = false;
};

}  // namespace devpages
