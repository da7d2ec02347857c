/*
 * Runs a dialog around a DirectShow graph: it loads the graph, finds the 3D tracker filter in it,
 * shows the positions that filter reports and passes calibration and tracker commands back to it.
 * startUp works in a fixed order, graph, filter interfaces, window, callback, Run, as each step
 * uses what the earlier ones stored. Results then go from a streaming thread through Callback,
 * which copies them into a heap message and posts it, to OnTrackerResults on the window's thread,
 * which fills the labels, the log and the CSV file. The closing flag and the target window handle
 * are atomic because both threads use them. OnExit sets the flag and stops the graph before it
 * destroys the window.
 */
#include "trinoview_dlg.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "com/errortext.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "intrinsics/filenames.h"
#include "media/errortext.h"
#include "media/guids.h"
#include "media/media.h"
#include "media/mediatype.h"
#include "media/variant.h"
#include "pointing/teach_by_pointing.h"
#include "quensa/hueward.h"
#include "quensa/multiobjecttracker.h"
#include "quensa/networkcamerastext.h"
#include "quensa/teachabletracker.h"
#include "quensa/trinoclestall.h"
#include "quensa/trinoclestatisticstext.h"
#include "recording/export.h"
#include "recording/replay.h"
#include "ui/app.h"

namespace trinoview {

namespace {

// Title of the message boxes; the window's own caption comes from the template and differs.
constexpr const char* kCaption = "Trinocle Test";

}  // namespace

// Each control entry gives id, kind, text, x, y, width, height and style. The handlers compute
// label ids as IDC_RESULT_0 + object id and IDC_STATISTICS_0 + line number, so both runs of ids
// must stay consecutive.
ui::DialogTemplate trinoviewTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    namespace ds = ui::ds;
    ui::DialogTemplate t;
    t.caption = "Trinocle Demo";
    t.pointSize = 8;
    t.x = 0;
    t.y = 0;
    t.cx = 233;
    t.cy = 208;
    t.style = ds::Visible | ds::Caption | ds::SystemMenu | ds::MinimizeBox | ds::ModalFrame | ds::Popup;
    constexpr DWORD digits = cs::Digits | cs::Border | cs::TabStop;
    t.controls = {
        {IDC_BOARD_WIDTH, ControlKind::Entry, "", 75, 34, 19, 13, digits},
        {IDC_BOARD_HEIGHT, ControlKind::Entry, "", 106, 33, 19, 13, digits},
        {IDC_CALIBRATE, ControlKind::PushButton, "&Calibrate Cameras", 20, 23, 50, 21,
         cs::Multiline | cs::TabStop},
        {IDC_NUMBER_OF_OBJECTS, ControlKind::Entry, "", 81, 73, 32, 13, digits},
        {IDC_THRESHOLD, ControlKind::Entry, "", 81, 90, 32, 12, digits},
        {IDC_MIN_SIZE, ControlKind::Entry, "", 81, 106, 32, 12, digits},
        {IDC_COLOR_CLASSIFIED, ControlKind::CheckBox, "Color classified pixels", 130, 73, 80, 10, cs::Auto},
        {IDC_BOUNDING_BOX, ControlKind::CheckBox, "Bounding box", 130, 86, 57, 10, cs::Auto},
        {IDC_EXIT, ControlKind::PushButton, "Exit", 176, 111, 50, 14, cs::Default | cs::TabStop},
        {-1, ControlKind::Label, "Number of objects", 9, 76, 65, 9, cs::AlignRight},
        {IDC_RESULT_0, ControlKind::Label, "", 139, 17, 80, 9, cs::AlignLeft},
        {IDC_RESULT_0 + 1, ControlKind::Label, "", 139, 30, 80, 9, cs::AlignLeft},
        {IDC_RESULT_0 + 2, ControlKind::Label, "", 139, 43, 80, 9, cs::AlignLeft},
        {1015, ControlKind::Label, "Checkerboard Width     Height", 71, 14, 57, 18, cs::AlignCentre},
        {1005, ControlKind::Label, "Threshold", 14, 91, 60, 10, cs::AlignRight},
        {1009, ControlKind::Label, "Min size", 14, 107, 60, 10, cs::AlignRight},
        {-1, ControlKind::GroupBox, "Tracker Config", 7, 61, 113, 64, 0},
        {-1, ControlKind::GroupBox, "Output Config", 123, 61, 103, 39, 0},
        {-1, ControlKind::GroupBox, "Camera Calibration", 7, 7, 125, 47, 0},
        {-1, ControlKind::GroupBox, "Tracker Results", 135, 7, 91, 47, 0},
        // Added below template 130: the 3D tracker's live statistics.
        {IDC_STATISTICS, ControlKind::GroupBox, "Statistics", 7, 130, 219, 73, 0},
        {IDC_STATISTICS_0, ControlKind::Label, "", 12, 140, 210, 9, cs::AlignLeft},
        {IDC_STATISTICS_0 + 1, ControlKind::Label, "", 12, 150, 210, 9, cs::AlignLeft},
        {IDC_STATISTICS_0 + 2, ControlKind::Label, "", 12, 160, 210, 9, cs::AlignLeft},
        {IDC_STATISTICS_0 + 3, ControlKind::Label, "", 12, 170, 210, 9, cs::AlignLeft},  // network cameras
        {IDC_STATISTICS_0 + 4, ControlKind::Label, "", 12, 180, 210, 9, cs::AlignLeft},  // ray residuals
        {IDC_STATISTICS_0 + 5, ControlKind::Label, "", 12, 190, 210, 9, cs::AlignLeft},  // the trackers
    };
    return t;
}

CTrinoviewDlg::CTrinoviewDlg() : ui::Dialog(trinoviewTemplate()) {}

// The flag is set first so that a callback arriving from here on returns before it uses an
// interface. The graph is released after the interfaces obtained from it.
CTrinoviewDlg::~CTrinoviewDlg() {
    m_bClosing = true;
    if (hwnd()) destroy();
    m_pMediaEvent = nullptr;
    m_pMediaControl = nullptr;
    m_pTrinocleFilter = nullptr;
    m_pCameraInfo = nullptr;
    m_pAccuracy = nullptr;
    m_pQuality = nullptr;
    m_pGraph = nullptr;
    // The log goes before its file, because startUp gave it the bare pointer held by m_pLogFile.
    m_log.reset();
    m_pLogFile.reset();
}

// The reason is gathered in a local and copied out only after the half-built dialog is gone, so
// failure may be null.
std::unique_ptr<CTrinoviewDlg> CTrinoviewDlg::create(const std::vector<std::string>& args,
                                                     StartupFailure* failure) {
    std::unique_ptr<CTrinoviewDlg> dlg(new CTrinoviewDlg);
    StartupFailure why;
    if (dlg->startUp(args, why)) return dlg;
    // Abandoned: nothing may follow, so stop whatever runs before the interfaces go.
    dlg->m_bClosing = true;
    // Null when the start-up ended before the graph gave its control interface.
    if (dlg->m_pMediaControl) dlg->m_pMediaControl->Stop();
    dlg.reset();
    if (failure) *failure = why;
    return nullptr;
}

// Returns false at the first step that fails and leaves the cleaning up to create. failure.what is
// left empty where a box has already told the user, as after a refused AddCallback.
bool CTrinoviewDlg::startUp(const std::vector<std::string>& args, StartupFailure& failure) {
    // B. The command line.
    StartupSettings settings;
    if (!parseArguments(args, settings)) {
        failure.cancelled = true;
        failure.badUsage = settings.badUsageCancelled;
        return false;
    }
    m_bMultiObjectTrackers = settings.multiObjectTrackers;
    m_intrinsicsFilenames = settings.intrinsicsFilenames;
    m_pLogFile = std::move(settings.logFile);
    if (m_pLogFile)
        m_log = std::make_unique<ResultsLog>(m_pLogFile.get(), settings.logCameras, settings.logObjects);
    // The UTF-8 name serves the messages and the recording functions; the UTF-16 original goes to
    // RenderFile and StgOpenStorage.
    const std::string graphName = com::utf16ToUtf8(settings.graphFile);

    // 1-2. The graph: a media file first, else a saved graph.
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  m_pGraph.putVoid());
    if (FAILED(hr)) {
        failure.what = "cannot create the filter graph manager (" + media::errorText(hr) + ")";
        return false;
    }
    if (settings.graphFile.empty()) {
        failure.what = "no graph file named";
        return false;
    }
    // A recording (its folder or manifest) replays at its recorded speed.
    bool replaying = false;
    if (recording::isRecording(graphName)) {
        std::string why;
        recording::Manifest manifest;
        hr = recording::openRecordingGraph(m_pGraph.get(), graphName, recording::ReplayOptions{true}, &why,
                                           &manifest);
        replaying = true;
        // A replay's CSV rows count from the start time in the manifest. The clock reading just
        // before Run is skipped when replaying is set, so this value stays.
        m_csvWallStart = manifest.startedUnixSeconds;
        if (FAILED(hr)) {
            failure.what = why + " (" + media::errorText(hr) + ")";
            return false;
        }
    } else if (FAILED(m_pGraph->RenderFile(settings.graphFile.c_str(), nullptr))) {
        // RenderFile refused the file, so it is tried as a saved graph: a compound file holding
        // one stream that the graph manager loads through IPersistStream. Each step runs only if
        // the one before succeeded, so hr keeps the first failure for the message.
        ComPtr<IStorage> storage;
        ComPtr<IStream> stream;
        ComPtr<IPersistStream> persist;
        // One mode serves both calls; a stream inside a storage can be opened only with exclusive
        // sharing.
        constexpr DWORD mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
        hr = StgOpenStorage(settings.graphFile.c_str(), nullptr, mode, nullptr, 0, storage.put());
        if (SUCCEEDED(hr)) hr = storage->OpenStream(media::kGraphStreamName, nullptr, mode, 0, stream.put());
        if (SUCCEEDED(hr)) hr = m_pGraph.as(persist);
        if (SUCCEEDED(hr)) hr = persist->Load(stream.get());
        if (FAILED(hr)) {
            std::error_code ec;
            // Looked at only after every way of loading has failed, to give a missing file a
            // plainer message. The error_code form reports trouble without throwing.
            if (!std::filesystem::exists(graphName, ec)) {
                failure.what = graphName + ": no such file";
                return false;
            }
            const std::string detail = media::lastGraphLoadError();
            failure.what = graphName + ": neither a media file nor a saved graph (" + media::errorText(hr) +
                           ")" + (detail.empty() ? "" : ": " + detail);
            return false;
        }
    }
    // 3.
    if (FAILED(m_pGraph.as(m_pMediaControl)) || FAILED(m_pGraph.as(m_pMediaEvent))) {
        failure.what = "the graph manager has no media control or event interface";
        return false;
    }
    // 4. The first filter offering ITrinocleFilter, in the graph's order.
    ComPtr<IEnumFilters> filters;
    if (SUCCEEDED(m_pGraph->EnumFilters(filters.put()))) {
        ComPtr<IBaseFilter> f;
        while (!m_pTrinocleFilter && filters->Next(1, f.put(), nullptr) == S_OK) f.as(m_pTrinocleFilter);
    }
    if (!m_pTrinocleFilter) {
        failure.what = graphName + ": the graph holds no 3D tracker filter";
        return false;
    }
    // 5-6. Its camera records, and a connected first input.
    ComPtr<IBaseFilter> baseFilter;
    if (FAILED(m_pTrinocleFilter.as(m_pCameraInfo)) || FAILED(m_pTrinocleFilter.as(baseFilter))) {
        failure.what = "the 3D tracker filter offers no camera records";
        return false;
    }
    m_pTrinocleFilter.as(m_pAccuracy);  // optional: the statistics lines stay empty without it
    m_pTrinocleFilter.as(m_pQuality);   // optional: without it no tracker line and no lost marks
    {
        // ConnectionMediaType fails on an unconnected pin, which makes it the test here. The media
        // type itself is not used, but its format block belongs to the caller and must be freed.
        // Only the first input is required; other unconnected camera inputs lead to a warning
        // further down.
        const auto inputs = media::pinsOf(baseFilter.get(), PINDIR_INPUT);
        AM_MEDIA_TYPE mt{};
        if (inputs.empty() || FAILED(inputs.front()->ConnectionMediaType(&mt))) {
            failure.what = graphName + ": the 3D tracker's first input is not connected";
            return false;
        }
        FreeMediaType(mt);
    }
    // 7. The window.
    if (!Dialog::create(nullptr)) {
        failure.what = "cannot create the dialog window";
        return false;
    }
    // A results message carries its payload as a bare pointer in lParam, so the window code needs
    // to be told how to free it. This is registered before m_resultsWindow is set, and so before
    // Callback can post anything.
    ui::setPostedMessageRelease(hwnd(), [](UINT msg, WPARAM, LPARAM lParam) {
        if (msg == WM_TRACKER_RESULTS) delete reinterpret_cast<ResultsMessage*>(lParam);
    });
    m_resultsWindow = hwnd();
    // 8-9. Entry 1004 notifies its change, which reaches the trackers with -b.
    setItemInt(IDC_NUMBER_OF_OBJECTS, settings.numberOfObjects);
    setItemInt(IDC_MIN_SIZE, settings.minimumSize);
    setItemInt(IDC_THRESHOLD, settings.threshold);
    setItemInt(IDC_BOARD_WIDTH, settings.boardWidth);
    setItemInt(IDC_BOARD_HEIGHT, settings.boardHeight);
    // Sends the check boxes' initial state to the trackers, since no click has done it yet.
    OnOutputOption();
    // Fills the lines without waiting for a first result. It can also open the box about moved
    // cameras, so calibration may be offered before the graph runs.
    showStatistics();
    // A camera input left unconnected stalls every set: say which, where the trackers' line goes, and
    // the whole story on standard error.
    if (const TrinocleUnconnectedInputs inputs = trinocleUnconnectedInputs(baseFilter.get()); inputs.count) {
        // Kept as the shown line, so the warning stays until the trackers' own text differs from
        // it.
        m_viewsShown =
            inputs.names + " of " + std::to_string(inputs.cameras) + " not connected: nothing renders";
        setItemText(IDC_STATISTICS_0 + 5, m_viewsShown);
        // With 3 cameras and 1 input unconnected this says "connect it, or save the graph with 2
        // cameras".
        std::fprintf(stderr, "trinoview: %s: %s (connect %s, or save the graph with %d cameras)\n",
                     graphName.c_str(), trinocleUnconnectedInputsText(inputs).c_str(),
                     inputs.count == 1 ? "it" : "them", inputs.cameras - inputs.count);
    }
    // 10.
    if (FAILED(m_pTrinocleFilter->AddCallback(this))) {
        MessageBox(hwnd(), "m_pTrinocleFilter->AddCallback(m_pCallback)", kCaption, MB_OK);
        return false;
    }
    // 11. Its messages do not end the start-up.
    if (settings.calibrateAtStart) RunCalibration(settings.continuousCalibration);
    arrangeVideoWindows();
    // 12-13.
    m_pMediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(hwnd()), WM_GRAPH_EVENT, 0);
    if (!settings.csvFile.empty()) {
        m_csvFile.reset(std::fopen(settings.csvFile.c_str(), "w"));
        if (!m_csvFile) {
            const std::string text = "can't open CSV file " + settings.csvFile;
            // OK carries on without a CSV file: m_csvFile stays null and OnTrackerResults then
            // writes no rows. Cancel abandons the start-up.
            if (MessageBox(hwnd(), text.c_str(), kCaption, MB_OKCANCEL) != IDOK) {
                failure.cancelled = true;
                return false;
            }
        } else {
            std::fputs(recording::csvHeader().c_str(), m_csvFile.get());
        }
        // Stream time counts from Run, so the wall clock is read just before it.
        if (!replaying)
            m_csvWallStart =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    hr = m_pMediaControl->Run();
    // Run may return S_FALSE while the graph is still changing state; that counts as success here.
    if (FAILED(hr)) {
        failure.what = graphName + ": the graph does not run (" + media::errorText(hr) + ")";
        return false;
    }
    return true;
}

// Needs the dialog on screen, since the row is placed from its bottom edge, and the tracker
// filter, which supplies the camera names.
void CTrinoviewDlg::arrangeVideoWindows() {
    // The renderers of the graph, each with the 3D tracker output it shows (-1: something else).
    ComPtr<IBaseFilter> tracker;
    m_pTrinocleFilter.as(tracker);
    const std::vector<pointing::CameraVideoWindow> views =
        pointing::cameraVideoWindows(m_pGraph.get(), tracker.get());
    // A row under the dialog, each window at its video size unless the screen is too narrow.
    RECT dialog{};
    GetWindowRect(hwnd(), &dialog);
    const int gap = 8, screen = std::max(GetSystemMetrics(SM_CXSCREEN), 640);
    int x = 0;
    for (const pointing::CameraVideoWindow& v : views) {
        LONG w = 320, h = 240;
        // Both values are set again because the failed call may have changed either.
        if (FAILED(v.window->GetMaxIdealImageSize(&w, &h))) w = 320, h = 240;
        const int n = static_cast<int>(views.size());
        // Equal shares of the screen after the gaps; n is at least 1 inside the loop. Three
        // windows on a 1920 pixel screen get (1920 - 16) / 3 = 634 each, so a 640 x 480 picture
        // becomes 634 x 475.
        const LONG fit = (screen - gap * (n - 1)) / n;
        if (w > fit) {
            // The height has to be scaled first, as it needs the old width.
            h = h * fit / w;
            w = fit;
        }
        std::string caption = "Video Renderer";
        if (v.camera >= 0) {
            std::string device;
            // If no name comes back, device stays empty and the caption is just the camera's
            // number.
            m_pTrinocleFilter->GetCameraName(v.camera, &device);
            caption = "Camera " + std::to_string(v.camera) + (device.empty() ? "" : ": " + device);
        }
        std::u16string wide = com::utf8ToUtf16(caption);
        v.window->put_Caption(wide.data());
        v.window->SetWindowPosition(x, dialog.bottom + 30, w, h);
        x += w + gap;
        if (v.camera < 0) continue;
        // Its mouse comes to the dialog, for teaching by pointing.
        v.window->put_MessageDrain(reinterpret_cast<OAHWND>(hwnd()));
    }
    m_teacher.setWindows(views);
}

// The mouse position comes relative to the dialog even when the pointer is over a video window, so
// it is turned into screen coordinates, which all the windows share.
void CTrinoviewDlg::OnPointerDown(POINT point) {
    ClientToScreen(hwnd(), &point);
    m_teacher.pressed(point);
}

void CTrinoviewDlg::OnPointerUp(POINT point) {
    ClientToScreen(hwnd(), &point);
    const std::string text = m_teacher.released(point, m_pTrinocleFilter.get());
    if (text.empty()) return;
    setItemText(IDC_STATISTICS_0 + 5, text);
    // Stored as the shown line so that the next set's text is seen as different and replaces it.
    // Without this, an unchanged trackers' text would match the old value and the teaching message
    // would stay.
    m_viewsShown = text;
}

// Trackers that do not offer ITeachableTracker are passed over.
void CTrinoviewDlg::OnTeachFromWindows() {
    for (const auto& tracker : trackers()) {
        ComPtr<ITeachableTracker> teach;
        if (tracker && SUCCEEDED(tracker.as(teach))) teach->LearnFrom(nullptr);
    }
}

// AddRef keeps no count, so a pointer handed out here does not keep the dialog alive. The holder
// of the unique_ptr from create decides how long it lives, and the filter must not call back after
// that.
STDMETHODIMP CTrinoviewDlg::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITrinocleCallback || riid == IID_IUnknown) {
        *ppv = static_cast<ITrinocleCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Runs on a streaming thread, so it touches no controls and only posts. Sending instead would make
// this thread wait for the window's thread, which may itself be waiting in Stop for the streaming
// to end. Everything is copied, so the message does not depend on the filter's vector after the
// return. A null objects pointer still posts a message, with an empty list.
STDMETHODIMP CTrinoviewDlg::Callback(const std::vector<TrackedObject3d>* objects, BYTE*,
                                     IMediaSample* referenceSample) {
    if (m_bClosing) return S_OK;
    auto message = std::make_unique<ResultsMessage>();
    if (objects) message->objects = *objects;
    REFERENCE_TIME stop = 0;
    // Without a sample the time stays 0.
    if (referenceSample) referenceSample->GetTime(&message->time, &stop);
    m_pCameraInfo->GetCameraInfo(&message->cameras);
    // Inside the callback the filter gives this set's quality.
    if (m_pQuality) m_pQuality->GetSetQuality(&message->quality);
    // A window that is gone leaves the message with us; once posted, the window owns it.
    if (PostMessage(m_resultsWindow.load(), WM_TRACKER_RESULTS, 0, reinterpret_cast<LPARAM>(message.get())))
        static_cast<void>(message.release());
    return S_OK;
}

// The notification code is checked along with the id. ID_RELEARN_COLOURS and IDC_THRESHOLD are
// both 1006, and only the code BN_CLICKED keeps typing in the threshold entry from starting a
// re-learn.
void CTrinoviewDlg::onCommand(int id, UINT code, HWND control) {
    if (id == IDC_CALIBRATE && code == BN_CLICKED)
        OnCalibrateCameras();
    else if ((id == IDC_COLOR_CLASSIFIED || id == IDC_BOUNDING_BOX) && code == BN_CLICKED)
        OnOutputOption();
    else if (id == IDC_NUMBER_OF_OBJECTS && code == EN_CHANGE)
        OnChangeNumberOfObjects();
    else if (id == ID_RELEARN_COLOURS && code == BN_CLICKED)
        OnRelearnColours();
    else if (id == ID_TEACH_FROM_WINDOWS && code == BN_CLICKED)
        OnTeachFromWindows();
    else if (id == IDC_EXIT && code == BN_CLICKED)
        OnExit();
    else
        Dialog::onCommand(id, code, control);  // Escape (IDCANCEL) does nothing: the dialog stays
}

LRESULT CTrinoviewDlg::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GRAPH_EVENT) return OnGraphEvent();
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
        // The coordinates must be read as signed, since a video window can lie left of the dialog.
        // With the client area starting at screen x 100, a press at screen x 40 arrives as -60.
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (msg == WM_LBUTTONDOWN)
            OnPointerDown(p);
        else
            OnPointerUp(p);
        return 0;
    }
    // Takes back the ownership that Callback gave up when its post succeeded, so the message is
    // freed however the handler returns.
    if (msg == WM_TRACKER_RESULTS)
        return OnTrackerResults(std::unique_ptr<ResultsMessage>(reinterpret_cast<ResultsMessage*>(lParam)));
    return Dialog::onMessage(msg, wParam, lParam);
}

// A repeated call returns early once the window is gone. If only the flag was set, the shutdown
// still runs.
void CTrinoviewDlg::OnExit() {
    if (m_bClosing.exchange(true) && !hwnd()) return;
    // Stopped while the window still exists, so that streaming has ended before the target of the
    // posts is destroyed.
    if (m_pMediaControl) m_pMediaControl->Stop();
    m_resultsWindow = nullptr;
    destroy();
    PostQuitMessage(0);
}

LRESULT CTrinoviewDlg::OnGraphEvent() {
    if (m_bClosing) return 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // One notification can stand for several queued events, so the queue is emptied, with a
    // timeout of 0 to avoid blocking the window. Each event's parameters must be freed; the code
    // is a plain number and stays usable afterwards.
    while (m_pMediaEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        m_pMediaEvent->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            OnExit();
            break;
        }
    }
    return 0;
}

// The list is asked for afresh at each use. An entry can be null, so callers test it before
// querying.
std::vector<ComPtr<ITracker>> CTrinoviewDlg::trackers() const { return trackersOf(m_pTrinocleFilter.get()); }

// Goes straight to calibration when there is one intrinsics name per camera. Otherwise, or with
// Shift held, the names are edited first, and cancelling that edit starts nothing.
void CTrinoviewDlg::OnCalibrateCameras() {
    int n = 0;
    m_pTrinocleFilter->GetNumberOfCameras(&n);
    // GetKeyState is negative while a key is down. Both keys are read before the names box can
    // open, as the user will have let go of them by the time it closes.
    const bool continuous = GetKeyState(VK_CONTROL) < 0;
    const bool force = GetKeyState(VK_SHIFT) < 0;
    if (!force && m_intrinsicsFilenames.size() == static_cast<std::size_t>(n)) {
        RunCalibration(continuous);
        return;
    }
    if (EditIntrinsicsFilenames(hwnd(), n, m_intrinsicsFilenames)) RunCalibration(continuous);
}

// Takes the board size from the entries, where an empty one reads as 0. A wrong number of names is
// reported, but the calibration is still requested.
void CTrinoviewDlg::RunCalibration(bool continuous) {
    const int width = static_cast<int>(GetDlgItemInt(hwnd(), IDC_BOARD_WIDTH, nullptr, TRUE));
    const int height = static_cast<int>(GetDlgItemInt(hwnd(), IDC_BOARD_HEIGHT, nullptr, TRUE));
    int n = 0;
    m_pTrinocleFilter->GetNumberOfCameras(&n);
    if (m_intrinsicsFilenames.size() != static_cast<std::size_t>(n))
        MessageBox(hwnd(), "Not enough camera intrinsics file names supplied", kCaption, MB_OK);
    // One slot per camera, null where no name was given: 3 cameras and 2 names give two pointers
    // and a null, and surplus names are ignored. The pointers borrow from m_intrinsicsFilenames,
    // which must not change during the call.
    std::vector<const char*> names(static_cast<std::size_t>(std::max(n, 0)), nullptr);
    for (std::size_t i = 0; i < names.size() && i < m_intrinsicsFilenames.size(); ++i)
        names[i] = m_intrinsicsFilenames[i].c_str();
    // Any result other than S_OK counts as an error, other success codes included.
    if (m_pTrinocleFilter->CalibrateCameras(width, height, names.data(), 1.0f, continuous) != S_OK) {
        // The filter's reason, when it gives one, under the message.
        std::string text = "Error in Calibrate_Cameras";
        TrinocleCalibrationReport report;
        if (m_pAccuracy && SUCCEEDED(m_pAccuracy->GetCalibrationReport(&report)) &&
            !report.startError.empty())
            text += "\n\n" + report.startError;
        MessageBox(hwnd(), text.c_str(), kCaption, MB_OK);
    }
}

void CTrinoviewDlg::OnOutputOption() {
    if (!m_bMultiObjectTrackers) return;
    // The flags are bits: 1 is always present, colouring adds 2 and the bounding box adds 4. Both
    // boxes ticked give 7, the bounding box alone gives 5.
    int flags = itemChecked(IDC_COLOR_CLASSIFIED) ? 3 : 1;
    if (itemChecked(IDC_BOUNDING_BOX)) flags += 4;
    for (const auto& tracker : trackers()) {
        ComPtr<IMultiObjectTracker> multi;
        if (tracker && SUCCEEDED(tracker.as(multi))) multi->SetOutputFlags(flags);
    }
}

// Runs on every edit of the entry, so typing 12 into an empty field sends 1 and then 12, and
// clearing it sends 0.
void CTrinoviewDlg::OnChangeNumberOfObjects() {
    const int count = static_cast<int>(GetDlgItemInt(hwnd(), IDC_NUMBER_OF_OBJECTS, nullptr, TRUE));
    if (!m_bMultiObjectTrackers) return;
    for (const auto& tracker : trackers()) {
        ComPtr<IMultiObjectTracker> multi;
        if (tracker && SUCCEEDED(tracker.as(multi))) multi->SetNumberOfObjects(count);
    }
}

// The start-up setting decides which interface is asked for; a tracker that does not offer it is
// left alone.
void CTrinoviewDlg::OnRelearnColours() {
    for (const auto& tracker : trackers()) {
        if (!tracker) continue;
        if (m_bMultiObjectTrackers) {
            ComPtr<IMultiObjectTracker> multi;
            if (SUCCEEDED(tracker.as(multi))) multi->Relearn();
        } else {
            ComPtr<IHuewardTracker> hueward;
            if (SUCCEEDED(tracker.as(hueward))) hueward->Calibrate();
        }
    }
}

// All three result lines are greyed first and only those of objects in this set are enabled again.
// A lost object therefore keeps its last position on screen, greyed.
LRESULT CTrinoviewDlg::OnTrackerResults(std::unique_ptr<ResultsMessage> message) {
    if (!message) return 0;
    for (int i = 0; i < 3; ++i) enableItem(IDC_RESULT_0 + i, false);
    for (const TrackedObject3d& o : message->objects) {
        // There are labels for ids 0 to 2 only. Objects with other ids are still passed to the log
        // and the CSV file, which get the whole list.
        if (o.id < 0 || o.id > 2) continue;
        char text[96];
        std::snprintf(text, sizeof text, "(%#6.1f, %#6.1f, %#6.1f)", double(o.x), double(o.y), double(o.z));
        setItemText(IDC_RESULT_0 + o.id, text);
        enableItem(IDC_RESULT_0 + o.id, true);
    }
    // Quality is passed only when the filter supplies it; otherwise the message holds just default
    // values that were not measured.
    if (m_log &&
        !m_log->write(message->cameras, message->objects, m_pQuality ? &message->quality : nullptr)) {
        // Said once: the log stops at its last whole frame and the tracking goes on.
        const std::string text = "The log cannot be written (" + m_log->error() + "); it ends before frame " +
                                 std::to_string(m_log->frame()) + ".";
        // Dropped before the box opens, because the box runs its own message loop and further
        // results come through this method meanwhile; they must find no log. The text is built
        // beforehand, as it reads the log's error and frame.
        m_log.reset();
        MessageBox(hwnd(), text.c_str(), kCaption, MB_OK);
    }
    // What each camera's tracker says, so a greyed line tells why.
    if (m_pQuality) {
        const std::string views = trinocleViewsText(message->quality);
        // The label is written only when its text changes, not with every set.
        if (views != m_viewsShown) {
            setItemText(IDC_STATISTICS_0 + 5, views);
            m_viewsShown = views;
        }
    }
    if (m_csvFile) {
        // Reference times count units of 100 ns, so 25,000,000 becomes 2.5 seconds.
        const double time = double(message->time) / 1e7;
        for (const recording::ResultRow& row :
             recording::resultRows(time, message->objects, m_pQuality ? &message->quality : nullptr))
            std::fputs(recording::csvRow(row, m_csvWallStart).c_str(), m_csvFile.get());
        std::fflush(m_csvFile.get());  // readable up to the last set if the program is killed
    }
    const auto now = std::chrono::steady_clock::now();
    // Limits the refresh to about twice a second. It is driven by arriving results, so the lines
    // stand still when no sets come.
    if (now - m_statisticsShown >= std::chrono::milliseconds(500)) showStatistics();
    return 0;
}

void CTrinoviewDlg::showStatistics() {
    // Stamped first, because the offer at the end may open a box, and results handled while it is
    // open should not refresh again before 500 ms have passed.
    m_statisticsShown = std::chrono::steady_clock::now();
    TrinocleStatisticsText text;
    if (!currentStatisticsText(m_pAccuracy.get(), &text)) return;
    setItemText(IDC_STATISTICS_0, text.sets);
    setItemText(IDC_STATISTICS_0 + 1, text.dropped);
    setItemText(IDC_STATISTICS_0 + 2, text.calibration);
    setItemText(IDC_STATISTICS_0 + 3, networkCamerasLine(m_pAccuracy.get()));
    setItemText(IDC_STATISTICS_0 + 4, text.residuals);
    // Last, so the lines behind the box are already up to date.
    offerCalibrationForMovedCameras();
}

// Looks again at each refresh until some camera is reported as moved. A failed report leaves the
// offer open for later.
void CTrinoviewDlg::offerCalibrationForMovedCameras() {
    TrinocleCalibrationReport report;
    if (m_movedOffered || !m_pAccuracy || FAILED(m_pAccuracy->GetCalibrationReport(&report))) return;
    std::string moved;
    for (std::size_t c = 0; c < report.checks.size(); ++c) {
        if (!report.checks[c].moved) continue;
        std::string device;
        // The position in checks serves as the camera number.
        m_pTrinocleFilter->GetCameraName(static_cast<int>(c), &device);
        char line[160];
        std::snprintf(line, sizeof line, "Camera %zu (%s): the board's corners are %.1f px off\n", c,
                      device.c_str(), double(report.checks[c].rmsError));
        moved += line;
    }
    if (moved.empty()) return;
    // Once per run; set first, as results keep coming while the box is open.
    m_movedOffered = true;
    const std::string text =
        "These cameras have moved since their calibration (" +
        trinocleCalibrationSourceText(report.source, report.sourceDetail) + "):\n" + moved +
        "\nTheir positions are left out until the cameras are calibrated again. OK calibrates "
        "them now (the board must be in view).";
    // Takes the same path as the button, so Ctrl and Shift count here too, and the names box can
    // appear first.
    if (MessageBox(hwnd(), text.c_str(), kCaption, MB_OKCANCEL) == IDOK) OnCalibrateCameras();
}

}  // namespace trinoview
