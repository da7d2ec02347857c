// Drifton's window side: the parameter bar, the view and the main frame with the graph logic.
// Everything runs on the UI thread.
#pragma once

#include <string>
#include <utility>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "quensa/camshift.h"
#include "rules.h"
#include "ui/frame.h"

namespace drifton {

class CMainFrame;

// The dialog bar from template 130: the filter's parameters, the view choice and the window size.
class CParamBar final : public ui::Dialog {
  public:
    explicit CParamBar(CMainFrame& frame);

    // Ranges and ticks of the parameter sliders, then WriteControls, then the window-size sliders at
    // 100 (frame creation).
    void Initialise(const CamShiftParams& params);
    void WriteControls(const CamShiftParams& params);
    void ReadControls(CamShiftParams& params) const;
    BarValues Values() const;
    // (position of 1028, position of 1029).
    std::pair<int, int> GetWindowPercents() const;

  protected:
    void onHScroll(int id, UINT code, int position) override;
    void onCommand(int id, UINT code, HWND control) override;

  private:
    int position(int id) const;
    void setPosition(int id, int value);
    CMainFrame& m_frame;
};

// The client view: dark blue where the video window does not cover it; a left press selects.
class CDriftonView final : public ui::View {
  public:
    explicit CDriftonView(CMainFrame& frame);

  protected:
    bool onEraseBackground(ui::Painter& painter) override;
    void onLButtonDown(UINT flags, POINT point) override;

  private:
    CMainFrame& m_frame;
};

enum SourceKind { kNoSource = -1, kCamera = 0, kBouncingBall = 1, kMovie = 2 };

class CMainFrame final : public ui::FrameWindow {
  public:
    CMainFrame();
    ~CMainFrame() override;

    // Source selection and the graph.
    void SelectSource(int kind);
    bool SelectCamera(int index);
    void CreateBouncingBall();
    bool BuildGraph();
    void ShowSourceProperties(IBaseFilter* filter, const char* caption);
    void StartGraph();
    void StopGraph();
    void TearDownGraph();
    void PositionVideo();
    RECT VideoRectInView() const;
    void TogglePlayPause();
    // The camera the Cam button opens: a device index or name as `quensa-graph list devices` shows
    // it; empty (the default) takes the first camera that connects.
    void setCamera(std::string camera) { m_camera = std::move(camera); }
    // The frame size at the CamShift filter's input; false while it is not connected.
    bool videoSize(int* width, int* height) const;

    // Selection.
    RECT MeasureVideo();
    void ApplySelection(const RECT& selection);
    // The view's left-button handler: measure (and freeze), rubber band, map, apply.
    void SelectWithMouse(POINT point);

    // The bar's notifications.
    void OnParamScroll(int id);
    void OnViewButton(int id);

    // Inspection for tests and the window code.
    int sourceKind() const { return m_sourceKind; }
    ICamShift* camShift() const { return m_pCamShift.get(); }
    IBaseFilter* camShiftFilter() const { return m_pCamShiftFilter.get(); }
    IGraphBuilder* graph() const { return m_pGraph.get(); }
    IMediaControl* mediaControl() const { return m_pMediaControl.get(); }
    IBaseFilter* source() const { return m_pSource.get(); }
    RECT videoRect() const { return m_videoRect; }
    CParamBar& paramBar() { return m_wndParamBar; }
    CDriftonView& view() { return m_view; }

  protected:
    bool onCreate() override;
    void onSize(int cx, int cy) override;
    void onDestroy() override;

  private:
    bool graphState(FILTER_STATE* state) const;
    // The CamShift filter's state in the status bar (run with the commands' update handlers).
    void showTrackingStatus();
    // Says what went wrong in the status bar and on standard error; the running source stays.
    void report(const std::string& text);
    bool SelectNamedCamera();

    ComPtr<ICamShift> m_pCamShift;
    const char* m_trackingStatus = nullptr;  // the idle text shown for the CamShift filter's state
    CParamBar m_wndParamBar;
    CDriftonView m_view;
    int m_sourceKind = kNoSource;
    RECT m_videoRect{0, 0, 0, 0};
    ComPtr<IGraphBuilder> m_pGraph;
    ComPtr<IMediaControl> m_pMediaControl;
    ComPtr<IVideoWindow> m_pVideoWindow;
    ComPtr<IFilterGraph> m_pFilterGraph;
    ComPtr<IMediaEventEx> m_pMediaEvent;
    ComPtr<IBaseFilter> m_pSource;
    ComPtr<IBaseFilter> m_pCamShiftFilter;
    bool m_comInitialised = false;
    std::string m_camera;
    std::string m_moviePath;  // the file chosen for the Movie source
};

}  // namespace drifton
