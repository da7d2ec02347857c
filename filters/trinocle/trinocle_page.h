// CTrinoclePropertyPage: the "3d Tracker" tab of the filter's property sheet. It sets the camera
// count, the tracker class and the image size rule, starts a calibration, and shows the located
// objects 0 to 3 live: between Connect and Disconnect it is one of the filter's results callbacks. Below
// dialog 101's controls, a "Statistics" area shows the filter's live statistics and calibration figures
// (ITrinocleAccuracy), refreshed at most twice a second from the callback.
//
// Every call arrives on the UI thread except Callback, which arrives on a streaming thread and only
// queues changes of the status lines through the window system (it never blocks the stream).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"
#include "ui/propertypage.h"

namespace trinocle {

// Control ids of dialog 101.
enum PageControl : int {
    kGroupBox = 1001,
    kCamerasLabel = 1002,
    kTrackerLabel = 1003,
    kBoardLabel = 1004,
    kCameraCount = 1005,
    kCalibrate = 1007,
    kBoardWidth = 1016,
    kBoardHeight = 1018,
    kSizeAny = 1021,
    kSize320 = 1022,
    kSize640 = 1023,
    kTrackerList = 1024,
    kStatusFirst = 1111,  // status lines of objects 0 to 3: 1111 to 1114
    kStatisticsGroup = 1120,
    kStatisticsFirst = 1121,  // statistics lines 1121 to 1126: sets, frames dropped, calibration, network
                              // cameras, ray residuals, what each camera's tracker sees
};

// Dialog 101: 233 x 152 dialog units, and the "Statistics" area below them (233 x 210 in all).
ui::DialogTemplate trinoclePageTemplate();

class CTrinoclePropertyPage final : public CBasePropertyPage, public ITrinocleCallback {
  public:
    // Class-factory entry.
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Connect: ITrinocleFilter of the object, then AddCallback with the page (either failure is
    // returned). Disconnect: E_UNEXPECTED without a filter; RemoveCallback, release.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    // Fills the controls from the filter; count, size and tracker are disabled while a pin is connected.
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    // Sets the size rule; recreates the cameras' trackers only when the count or the class changed.
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // ITrinocleCallback, on a streaming thread: objects 0 to 3 on lines 1111 to 1114, others disabled;
    // the statistics lines when half a second has passed since they were last written.
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>* objects, BYTE* referenceImageData,
                          IMediaSample* referenceSample) override;

    // The intrinsics file names the calibrate button uses (tests and hosts).
    std::vector<std::string>& intrinsicsFilenames() { return m_intrinsicsFilenames; }

    // The page's dialog while the page is active (tests and hosts).
    HWND pageDialog() const { return m_Dlg; }

  private:
    explicit CTrinoclePropertyPage(IUnknown* pUnkOuter);
    ~CTrinoclePropertyPage() override;

    void fillTrackerList();
    void calibrateCameras();
    void placeSheet();
    // Writes the statistics lines of dlg from the filter (any thread: the window system queues them).
    void showStatistics(HWND dlg);

    ComPtr<ITrinocleFilter> m_filter;      // from Connect to Disconnect
    ComPtr<ITrinocleAccuracy> m_accuracy;  // the same filter's; null when it has none
    ComPtr<ITrinocleQuality> m_quality;    // the same filter's; null when it has none
    // When the statistics lines were last written; streaming threads only.
    std::atomic<std::chrono::steady_clock::rep> m_statisticsShown{0};
    int m_shownCameraCount = 0;
    bool m_initialising = false;
    std::vector<std::string> m_intrinsicsFilenames;
    std::deque<CLSID> m_itemClsids;  // the class ids the tracker list's items point to
    // The page's dialog for Callback: set on the UI thread, read on streaming threads. A stale handle
    // is harmless (handles are never reused).
    std::atomic<HWND> m_statusDialog{nullptr};
};

}  // namespace trinocle
