// CTrinoviewDlg: Trinoview's control dialog (template 130) and the state its start-up builds: the
// loaded graph, the 3D tracker filter found in it, the results callback, the log.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "com/comptr.h"
#include "media/interfaces.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"
#include "results_log.h"
#include "ui/dialog.h"

namespace trinoview {

// Control ids of template 130.
enum : int {
    IDC_EXIT = 1000,
    IDC_NUMBER_OF_OBJECTS = 1004,
    IDC_THRESHOLD = 1006,
    IDC_CALIBRATE = 1007,
    IDC_COLOR_CLASSIFIED = 1008,
    IDC_BOUNDING_BOX = 1010,
    IDC_MIN_SIZE = 1011,
    IDC_BOARD_WIDTH = 1016,
    IDC_BOARD_HEIGHT = 1018,
    IDC_RESULT_0 = 1101,      // 1101 + object id, for ids 0 to 2
    IDC_STATISTICS = 1120,    // the "Statistics" group below template 130's controls
    IDC_STATISTICS_0 = 1121,  // its lines 1121 to 1126: sets, frames dropped, calibration, network cameras,
                              // ray residuals, what each camera's tracker sees
};
// The command that re-learns every tracker's colours (no control issues it; Ctrl+R in the program).
constexpr int ID_RELEARN_COLOURS = 1006;
// The command that teaches every tracker its object from where its window is now (Ctrl+T).
constexpr int ID_TEACH_FROM_WINDOWS = 1130;
// A drag shorter than this (pixels, either way) over a camera's window teaches nothing.
constexpr int kMinTeachDrag = 6;

constexpr UINT WM_GRAPH_EVENT = WM_APP;          // graph event notification
constexpr UINT WM_TRACKER_RESULTS = WM_APP + 1;  // lParam: ResultsMessage*, owned by the receiver

// Template 130 and, below its controls, a "Statistics" area (233 x 198 dialog units in all).
ui::DialogTemplate trinoviewTemplate();

// One frame's results, copied on the streaming thread and handed to the dialog's thread.
struct ResultsMessage {
    std::vector<CameraInfo> cameras;
    std::vector<TrackedObject3d> objects;
    TrinocleSetQuality quality;  // of the same set, when the filter offers ITrinocleQuality
    REFERENCE_TIME time = 0;     // the set's reference frame start time (stream time)
};

// Why a start-up was abandoned, for the program's exit status and its one line on standard error.
struct StartupFailure {
    bool cancelled = false;  // the user pressed Cancel in a start-up box
    bool badUsage = false;   // ... in the report of a bad option (the program's status is then 2)
    std::string what;        // empty when a box already told the user
};

class CTrinoviewDlg final : public ui::Dialog, public ITrinocleCallback {
  public:
    // Parses args and runs the start-up: graph, filter, window, callback, start-up calibration, run.
    // Null when the start-up was abandoned (failure says why); every resource taken is released.
    // UI thread, with component services initialised for the multithreaded apartment.
    static std::unique_ptr<CTrinoviewDlg> create(const std::vector<std::string>& args,
                                                 StartupFailure* failure = nullptr);
    // Releases the interfaces (event, control, filter, camera info, graph) and closes the log. The
    // window must be gone (OnExit) or never have been made.
    ~CTrinoviewDlg() override;

    // ITrinocleCallback, called on a streaming thread. The dialog is not reference counted: AddRef
    // gives 2 and Release 1.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>* objects, BYTE* referenceImageData,
                          IMediaSample* referenceSample) override;

    // Stops the graph, destroys the window and posts the quit message (Exit, the close box, end of
    // stream). Results and graph events that follow are ignored.
    void OnExit();
    bool closing() const { return m_bClosing.load(); }
    ITrinocleFilter* filter() const { return m_pTrinocleFilter.get(); }
    const std::vector<std::string>& intrinsicsFilenames() const { return m_intrinsicsFilenames; }

  protected:
    void onCommand(int id, UINT code, HWND control) override;
    void onClose() override { OnExit(); }
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    CTrinoviewDlg();
    bool startUp(const std::vector<std::string>& args, StartupFailure& failure);

    void OnCalibrateCameras();
    void RunCalibration(bool continuous);
    void OnOutputOption();
    void OnChangeNumberOfObjects();
    void OnRelearnColours();
    // Teaching by pointing: a drag over a camera's video window (its mouse messages drain to the
    // dialog, in the dialog's client coordinates) teaches that camera's tracker the object under it.
    void OnPointerDown(POINT point);
    void OnPointerUp(POINT point);
    void OnTeachFromWindows();
    // The camera whose video window holds the screen point, and the point in that camera's picture.
    int cameraAt(POINT screen, POINT* picture) const;
    LRESULT OnGraphEvent();
    LRESULT OnTrackerResults(std::unique_ptr<ResultsMessage> message);
    // The statistics lines from the filter's ITrinocleAccuracy (nothing when it has none).
    void showStatistics();
    // Once per run, when a stored or loaded calibration no longer fits some camera: names them and
    // offers to calibrate (OK: as "Calibrate Cameras" does).
    void offerCalibrationForMovedCameras();
    std::vector<ComPtr<ITracker>> trackers() const;
    // Lays the graph's video windows side by side under the dialog, captioned with their cameras.
    void arrangeVideoWindows();

    ComPtr<IGraphBuilder> m_pGraph;
    ComPtr<IMediaControl> m_pMediaControl;
    ComPtr<IMediaEventEx> m_pMediaEvent;
    ComPtr<ITrinocleFilter> m_pTrinocleFilter;
    ComPtr<ITrinocleCameraInfo> m_pCameraInfo;
    ComPtr<ITrinocleAccuracy> m_pAccuracy;  // the filter's statistics, when it offers them
    ComPtr<ITrinocleQuality> m_pQuality;    // each set's quality, when it offers it
    std::string m_viewsShown;               // the trackers' line as shown
    struct CameraWindow {
        int camera;
        ComPtr<IVideoWindow> window;
        LONG videoWidth, videoHeight;  // the picture's size in pixels
    };
    std::vector<CameraWindow> m_cameraWindows;                // UI thread
    int m_pointingCamera = -1;                                // the camera a drag started over; -1: none
    bool m_movedOffered = false;                              // the moved cameras' box was shown
    POINT m_pointingFrom{0, 0};                               // its start in the camera's picture
    std::chrono::steady_clock::time_point m_statisticsShown;  // UI thread
    // Set by the UI thread before the graph stops; read by the callback on streaming threads.
    std::atomic<bool> m_bClosing{false};
    bool m_bMultiObjectTrackers = false;
    LogFile m_pLogFile;
    std::unique_ptr<ResultsLog> m_log;  // while m_pLogFile is open
    LogFile m_csvFile;                  // --csv: one row per object and set, UI thread
    double m_csvWallStart = 0;          // wall time (s since 1970) of stream time 0
    std::vector<std::string> m_intrinsicsFilenames;
    // The window results are posted to; null until the window exists. Read by the callback.
    std::atomic<HWND> m_resultsWindow{nullptr};
};

}  // namespace trinoview
