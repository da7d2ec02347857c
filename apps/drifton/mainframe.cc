/*
 * Runs the filter graph that sends a chosen source through the CamShift filter into a video window
 * inside the view, and turns drags and slider moves into filter parameters. SelectSource tears
 * down the old graph, creates a source, then builds and starts the new one; SelectWithMouse
 * freezes the picture, maps the drag to frame coordinates and starts tracking. The bar and the
 * view pass their events to the frame, which reads the controls back. One CamShift filter lives
 * from onCreate to onDestroy and moves between graphs, so it must leave one graph before it joins
 * the next.
 */
#include "mainframe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "com/number.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/mediatype.h"
#include "resources.h"
#include "ui/commondlg.h"
#include "ui/propertyframe.h"

namespace drifton {

namespace {

constexpr COLORREF kBackground = RGB(0, 0, 100);
constexpr LONG kVideoWindowStyle = 0x46000000;  // child, clip siblings, clip children
constexpr std::size_t kMaxMoviePath = 4096;     // UTF-16 units of a movie path

}  // namespace

// ---- CParamBar ----------------------------------------------------------------------------------

CParamBar::CParamBar(CMainFrame& frame) : ui::Dialog(paramBarTemplate()), m_frame(frame) {}

int CParamBar::position(int id) const { return int(SendDlgItemMessage(hwnd(), id, TBM_GETPOS, 0, 0)); }

void CParamBar::setPosition(int id, int value) { SendDlgItemMessage(hwnd(), id, TBM_SETPOS, TRUE, value); }

// Ranges must come before positions, because a slider clamps a position to the range it has at
// that moment.
void CParamBar::Initialise(const CamShiftParams& params) {
    for (int id : {IDC_S, IDC_V1, IDC_V2, IDC_THRESHOLD})
        SendDlgItemMessage(hwnd(), id, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    SendDlgItemMessage(hwnd(), IDC_THRESHOLD, TBM_SETTICFREQ, 16, 0);
    SendDlgItemMessage(hwnd(), IDC_BINS, TBM_SETRANGE, TRUE, MAKELPARAM(2, 255));
    SendDlgItemMessage(hwnd(), IDC_BINS, TBM_SETTICFREQ, 10, 0);
    WriteControls(params);
    for (int id : {IDC_WINDOW_WIDTH, IDC_WINDOW_HEIGHT}) {
        // The sliders hold percentages of the view. The lower end of 10 keeps the video visible
        // and keeps the divisors in the selection mapping above zero.
        SendDlgItemMessage(hwnd(), id, TBM_SETRANGE, TRUE, MAKELPARAM(10, 100));
        setPosition(id, 100);
    }
}

void CParamBar::WriteControls(const CamShiftParams& p) {
    // Positions are clamped to the ranges, so a value outside shows at the nearest end.
    setPosition(IDC_S, p.sValue);
    setPosition(IDC_V1, p.v1Value);
    setPosition(IDC_V2, p.v2Value);
    setPosition(IDC_THRESHOLD, p.threshold);
    setPosition(IDC_BINS, p.bins);
    checkItem(IDC_PICTURE, p.view == 0);
    checkItem(IDC_BACK_PROJECT, p.view == 1);
    checkItem(IDC_HISTOGRAM, p.view == 2);
}

// Takes a snapshot of the controls without touching the filter, so the rules code can work on
// plain numbers.
BarValues CParamBar::Values() const {
    BarValues v;
    v.threshold = position(IDC_THRESHOLD);
    v.bins = position(IDC_BINS);
    v.sValue = position(IDC_S);
    v.v1Value = position(IDC_V1);
    v.v2Value = position(IDC_V2);
    // Histogram is the fallback: view is 2 whenever neither of the first two buttons is checked.
    v.view = itemChecked(IDC_PICTURE) ? 0 : itemChecked(IDC_BACK_PROJECT) ? 1 : 2;
    return v;
}

void CParamBar::ReadControls(CamShiftParams& params) const { readControls(Values(), params); }

std::pair<int, int> CParamBar::GetWindowPercents() const {
    return {position(IDC_WINDOW_WIDTH), position(IDC_WINDOW_HEIGHT)};
}

// The position in the message is ignored; the frame reads all the sliders it needs afresh, so one
// handler serves every slider.
void CParamBar::onHScroll(int id, UINT, int) { m_frame.OnParamScroll(id); }

void CParamBar::onCommand(int id, UINT code, HWND control) {
    // Clicks on the three view buttons stop here; other commands must still reach the base class
    // for its default handling.
    if (code == BN_CLICKED && (id == IDC_PICTURE || id == IDC_BACK_PROJECT || id == IDC_HISTOGRAM)) {
        m_frame.OnViewButton(id);
        return;
    }
    ui::Dialog::onCommand(id, code, control);
}

// ---- CDriftonView -------------------------------------------------------------------------------

CDriftonView::CDriftonView(CMainFrame& frame) : m_frame(frame) { setBackgroundColour(kBackground); }

// Painting just the clip rectangle limits the work to the exposed area, and returning true reports
// the background as erased.
bool CDriftonView::onEraseBackground(ui::Painter& painter) {
    painter.fillRect(painter.clipRect(), kBackground);
    return true;
}

void CDriftonView::onLButtonDown(UINT, POINT point) { m_frame.SelectWithMouse(point); }

// ---- CMainFrame ---------------------------------------------------------------------------------

CMainFrame::CMainFrame() : ui::FrameWindow(kDocTitle), m_wndParamBar(*this), m_view(*this) {
    setMenu({ui::MenuItem("&File", {ui::MenuItem("E&xit", ui::ID_APP_EXIT)}),
             ui::MenuItem("&View", {ui::MenuItem("&Toolbar", ui::ID_VIEW_TOOLBAR),
                                    ui::MenuItem("&Status Bar", ui::ID_VIEW_STATUS_BAR)}),
             ui::MenuItem("&Help", {ui::MenuItem("&About Drifton...", ui::ID_APP_ABOUT)})});
    setToolBar({{ID_SOURCE_CAMERA, "Cam"},
                {ID_SOURCE_BALL, "@-2circle"},
                {ID_SOURCE_MOVIE, "Movie"},
                {0, ""},
                {ID_PLAY_PAUSE, "@>"},
                {ID_SHOW_BACK_PROJECT, "BP"},
                {0, ""},
                {ui::ID_APP_ABOUT, "?"}});
    setIndicators({"CAP", "NUM", "SCRL"});
    setCommandText(ID_SHOW_BACK_PROJECT, "Show back project\nShow back project");
    setCommandText(ID_SOURCE_CAMERA, "Camera\nCamera");
    setCommandText(ID_SOURCE_BALL, "Bouncing Ball\nBouncing Ball");
    setCommandText(ID_SOURCE_MOVIE, "Movie\nMovie");
    setCommandText(ID_PLAY_PAUSE, "Play/Pause\nPlay/Pause");
    setCommandText(ui::ID_APP_ABOUT, "Display program information, version number and copyright\nAbout");
    setCommandText(ui::ID_APP_EXIT, "Quit the application; prompts to save documents\nExit");
    setView(m_view);
    addDialogBar(m_wndParamBar, IDC_PARAM_BAR);

    // Command ids are computed as ID_SOURCE_CAMERA + kind, so the SourceKind values and the three
    // ids must stay in step: kMovie is 2, giving 32775 + 2 = 32777, which is ID_SOURCE_MOVIE.
    for (int kind : {kCamera, kBouncingBall, kMovie}) {
        const int id = ID_SOURCE_CAMERA + kind;
        onCommand(id, [this, kind] { SelectSource(kind); });
        // The buttons act as a radio group through m_sourceKind alone; kNoSource matches none of
        // them and leaves all three unchecked.
        onUpdate(id, [this, kind](ui::CmdUI& cmd) { cmd.SetCheck(m_sourceKind == kind); });
    }
    onCommand(ID_PLAY_PAUSE, [this] { TogglePlayPause(); });
    // The button is pressed while running and enabled while running or paused. Without a graph, or
    // while the state is still changing, graphState fails and the button is disabled. The tracking
    // text is polled here too, since this handler is run repeatedly.
    onUpdate(ID_PLAY_PAUSE, [this](ui::CmdUI& cmd) {
        FILTER_STATE state = State_Stopped;
        const bool known = graphState(&state);
        cmd.SetCheck(known && state == State_Running);
        cmd.Enable(known && state != State_Stopped);
        showTrackingStatus();
    });
}

// Destroying the window here, while this class is still intact, lets virtual calls reach its
// onDestroy; in the base destructor they no longer would.
CMainFrame::~CMainFrame() { destroy(); }

void CMainFrame::showTrackingStatus() {
    ComPtr<ICamShiftStatus> status;
    CamShiftStatus s{};
    if (!m_pCamShiftFilter || FAILED(m_pCamShiftFilter.as(status)) || FAILED(status->GetStatus(&s))) return;
    const char* text = trackingStatusText(s);
    // Comparing addresses is enough because trackingStatusText returns string literals. An
    // unchanged state writes nothing, so a message from report() is not overwritten on every poll.
    if (text == m_trackingStatus) return;
    m_trackingStatus = text;
    setIdleText(text);
    setStatusText(text);
}

// Returning false makes the start of the application fail, since nothing here works without the
// CamShift filter.
bool CMainFrame::onCreate() {
    CoInitialize(nullptr);
    // Remembered so that onDestroy balances CoInitialize once, however often it is called.
    m_comInitialised = true;
    CoCreateInstance(CLSID_CamShift, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     m_pCamShiftFilter.putVoid());
    // The same object is held through two interfaces: IBaseFilter to place it in graphs, ICamShift
    // to set parameters and control tracking. Testing the second covers both a failed creation and
    // a missing interface.
    if (m_pCamShiftFilter) m_pCamShiftFilter.as(m_pCamShift);
    if (!m_pCamShift) {
        m_pCamShiftFilter = nullptr;
        MessageBox(hwnd(), "Can't create CamShift filter", kAppTitle, MB_OK);
        return false;
    }
    // The sliders start from the filter's own values, so opening the window changes no parameter.
    CamShiftParams params{};
    m_pCamShift->GetParams(&params);
    m_wndParamBar.Initialise(params);
    return true;
}

void CMainFrame::onSize(int, int) { PositionVideo(); }

// Every interface pointer must be released before CoUninitialize, which may unload the libraries
// that implement the objects.
void CMainFrame::onDestroy() {
    TearDownGraph();
    m_pFilterGraph = nullptr;
    m_pCamShiftFilter = nullptr;
    m_pCamShift = nullptr;
    m_pSource = nullptr;
    if (m_comInitialised) {
        m_comInitialised = false;
        CoUninitialize();
    }
}

// Gives the state once it has settled; on false, *state is left untouched.
bool CMainFrame::graphState(FILTER_STATE* state) const {
    if (!m_pMediaControl) return false;
    OAFilterState s = State_Stopped;
    // The zero timeout keeps the UI thread from waiting. A graph still in transition answers with
    // a success code other than S_OK, so SUCCEEDED would wrongly accept it.
    if (m_pMediaControl->GetState(0, &s) != S_OK) return false;
    *state = FILTER_STATE(s);
    return true;
}

void CMainFrame::report(const std::string& text) {
    std::fprintf(stderr, "drifton: %s\n", text.c_str());
    setStatusText(text);
}

// Switches to another source. The steps run in a fixed order: check what is needed, tear down,
// create the source, build, show its properties, run.
void CMainFrame::SelectSource(int kind) {
    // What the new source needs is found before the running one is torn down: without a camera, or
    // when the file chooser is cancelled, the running source plays on.
    if (kind == kCamera && media::listVideoInputDevices().empty()) {
        report("No camera found: no video capture device, and $QUENSA_SIM_SCENE names no scene");
        return;
    }
    if (kind == kMovie) {
        ui::OpenFileRequest request;
        request.owner = hwnd();
        request.title = "Open Movie";
        request.filters = {{"All files", "*.*"}};
        request.fileMustExist = true;
        std::optional<std::string> path = ui::getOpenFileName(request);
        if (!path || path->empty()) return;
        // The limit is counted in UTF-16 units because that is the form RenderFile receives; a
        // UTF-8 byte count would be higher for non-ASCII names.
        if (com::utf8ToUtf16(*path).size() > kMaxMoviePath) {
            report(*path + ": the path is too long");
            return;
        }
        // Stored after the checks have passed, so a cancelled or refused choice keeps the path of
        // the movie now playing.
        m_moviePath = *path;
    }
    // Must be set before BuildGraph, which uses it to choose between rendering a file and
    // connecting a source filter.
    m_sourceKind = kind;
    StopGraph();
    // Has to come before the new source is created, because it clears m_pSource. It also takes the
    // CamShift filter out of the old graph so that it can be added to the next.
    TearDownGraph();
    if (kind == kBouncingBall || kind == kCamera) {
        if (kind == kBouncingBall)
            CreateBouncingBall();
        else if (!m_camera.empty())
            SelectNamedCamera();
        else
            SelectCamera(0);
        if (!m_pSource) {
            if (kind == kCamera)
                report(m_camera.empty() ? std::string("The camera cannot be opened")
                                        : "Camera '" + m_camera + "' cannot be opened");
            m_sourceKind = kNoSource;
            return;
        }
    }
    // A camera may be created and still fail to connect, for example when it is in use. Without a
    // named camera, the devices at indexes 1 to 10 are then tried until one connects; a named
    // camera is never replaced by another.
    if (!BuildGraph() && kind == kCamera && m_camera.empty()) {
        for (int index = 1; index <= 10; ++index)
            if (SelectCamera(index) && BuildGraph()) break;
    }
    // The property dialog is modal and comes before StartGraph, so settings are made while the
    // graph is stopped. For a movie m_pSource is null and no dialog appears.
    if (m_pSource) ShowSourceProperties(m_pSource.get(), kSourcePropertiesCaption);
    StartGraph();
}

// Accepts an index or a name. The index is tried first, so a device whose name is a valid index of
// another device is reached by its index or its friendly name.
bool CMainFrame::SelectNamedCamera() {
    m_pSource = nullptr;
    const std::vector<media::VideoInputDevice> devices = media::listVideoInputDevices();
    long index = -1;
    // A number outside the list is not an error yet: it falls through and is compared as a name.
    // Passing the index on relies on the list and the enumerator in SelectCamera having the same
    // order.
    if (com::parseNumber(m_camera, &index) && index >= 0 && std::size_t(index) < devices.size())
        return SelectCamera(int(index));
    for (const media::VideoInputDevice& d : devices)
        if (com::utf16ToUtf8(d.name) == m_camera || com::utf16ToUtf8(d.friendlyName) == m_camera) {
            // The device is created from its name even when the friendly name matched; the first
            // match wins.
            media::createVideoInputDeviceByName(d.name, m_pSource.put());
            break;
        }
    return bool(m_pSource);
}

// Binds the device at a zero-based position in the system's enumeration. m_pSource is cleared
// first, so after a failure it is null rather than the previous camera.
bool CMainFrame::SelectCamera(int index) {
    m_pSource = nullptr;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(com::createInstance(CLSID_SystemDeviceEnum, devices))) return false;
    ComPtr<IEnumMoniker> monikers;
    devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
    // An empty category yields a success code with a null enumerator, so the pointer is tested
    // instead of the result.
    if (!monikers) return false;
    // Skipping past the last device is harmless: Next then fetches nothing and the method returns
    // false.
    if (index > 0) monikers->Skip(ULONG(index));
    ComPtr<IMoniker> device;
    ULONG fetched = 0;
    if (monikers->Next(1, device.put(), &fetched) == S_OK && fetched == 1)
        device->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_pSource.putVoid());
    return bool(m_pSource);
}

// Reports failure through m_pSource alone: it stays null, which SelectSource checks.
void CMainFrame::CreateBouncingBall() {
    m_pSource = nullptr;
    CoCreateInstance(CLSID_BouncingBall, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_pSource.putVoid());
}

// Creates a graph and connects source, CamShift and renderer according to m_sourceKind. False
// means no usable graph; a failed connection has then been torn down, so the caller can try
// another source at once.
bool CMainFrame::BuildGraph() {
    if (SUCCEEDED(com::createInstance(CLSID_FilterGraph, m_pGraph))) {
        // These are further interfaces of the same graph object, so all of them must be released
        // before the graph can go away.
        m_pGraph.as(m_pMediaControl);
        m_pGraph.as(m_pMediaEvent);
        m_pGraph.as(m_pVideoWindow);
        m_pGraph.as(m_pFilterGraph);
        if (m_pMediaEvent) m_pMediaEvent->SetNotifyWindow(OAHWND(hwnd()), LONG(WM_GRAPH_NOTIFY), 0);
    }
    if (!m_pFilterGraph) return false;

    if (m_sourceKind == kMovie) {
        // Added before RenderFile because the graph tries filters it already contains when it
        // connects pins, which is how CamShift gets into the movie's path.
        m_pFilterGraph->AddFilter(m_pCamShiftFilter.get(), u"CamShift");
        const HRESULT hr = m_pGraph->RenderFile(com::utf8ToUtf16(m_moviePath).c_str(), nullptr);
        if (FAILED(hr)) report(m_moviePath + ": not a video file that can be played");
        // True even if the file could not be rendered: the failure has been reported, and there is
        // no other device to try.
        return true;
    }

    bool ok = true;
    if (m_pSource) {
        // Each step runs if the ones before it succeeded, and hr carries the first failure to the
        // end. Both filters must be in the graph before their pins are connected; the explicit
        // Connect puts CamShift directly behind the source, and Render builds the rest up to the
        // display.
        HRESULT hr = m_pFilterGraph->AddFilter(m_pSource.get(), u"Video Source");
        ComPtr<IPin> sourceOut = media::firstPin(m_pSource.get(), PINDIR_OUTPUT);
        ComPtr<IPin> camShiftIn = media::firstPin(m_pCamShiftFilter.get(), PINDIR_INPUT);
        ComPtr<IPin> camShiftOut = media::firstPin(m_pCamShiftFilter.get(), PINDIR_OUTPUT);
        if (SUCCEEDED(hr)) hr = m_pFilterGraph->AddFilter(m_pCamShiftFilter.get(), u"CamShift");
        if (SUCCEEDED(hr))
            hr = sourceOut && camShiftIn ? m_pGraph->Connect(sourceOut.get(), camShiftIn.get()) : E_FAIL;
        if (SUCCEEDED(hr)) hr = camShiftOut ? m_pGraph->Render(camShiftOut.get()) : E_FAIL;
        if (FAILED(hr)) {
            // Frees the CamShift filter for the next attempt and drops the source, so a retry must
            // call SelectCamera again before BuildGraph.
            TearDownGraph();
            ok = false;
        }
    }
    return ok && m_pGraph;
}

void CMainFrame::ShowSourceProperties(IBaseFilter* filter, const char* caption) {
    ComPtr<ISpecifyPropertyPages> specify;
    // Sources without property pages are normal and show nothing.
    if (!filter || FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.putVoid()))) return;
    // Starts with a null array so that CoTaskMemFree below has nothing to free if GetPages fails.
    CAUUID pages{0, nullptr};
    if (SUCCEEDED(specify->GetPages(&pages))) {
        IUnknown* object = filter;
        const std::u16string title = com::utf8ToUtf16(caption);
        OleCreatePropertyFrame(nullptr, 0, 0, title.c_str(), 1, &object, pages.cElems, pages.pElems, 0, 0,
                               nullptr);
    }
    // The array from GetPages belongs to the caller; the dialog does not free it.
    CoTaskMemFree(pages.pElems);
}

void CMainFrame::StartGraph() {
    if (!m_pMediaControl) return;
    if (m_pVideoWindow) {
        // The owner comes before PositionVideo, since the coordinates set there are relative to
        // the view's client area.
        m_pVideoWindow->put_Owner(OAHWND(m_view.hwnd()));
        m_pVideoWindow->put_WindowStyle(kVideoWindowStyle);
        // Without the drain, mouse messages over the video would stay with the renderer's window
        // and a drag there would never reach CDriftonView::onLButtonDown.
        m_pVideoWindow->put_MessageDrain(OAHWND(m_view.hwnd()));
    }
    PositionVideo();
    m_pMediaControl->Run();
}

void CMainFrame::StopGraph() {
    // Comes before the graph test, so tracking ends even when no graph exists and does not carry
    // over to the next source.
    if (m_pCamShift) m_pCamShift->StopTracking();
    if (!m_pMediaControl) return;
    m_pMediaControl->Stop();
    if (m_pVideoWindow) {
        // The video window is hidden before it loses its owner, otherwise it could flash up as a
        // top-level window. Clearing the drain stops it from posting messages to the view.
        m_pVideoWindow->put_Visible(OAFALSE);
        m_pVideoWindow->put_Owner(0);
        m_pVideoWindow->put_MessageDrain(0);
    }
}

// Stops the graph, removes its filters and releases all references to it. The CamShift filter
// survives through the frame's own pointers. Calling it without a graph is harmless.
void CMainFrame::TearDownGraph() {
    StopGraph();
    if (m_pFilterGraph) {
        // The enumeration is a snapshot, so removing as it goes is safe; it ends at the first failure.
        ComPtr<IEnumFilters> filters;
        if (SUCCEEDED(m_pFilterGraph->EnumFilters(filters.put())) && filters) {
            for (;;) {
                // Declared inside the loop so that each filter's reference is released before the
                // next one is fetched.
                ComPtr<IBaseFilter> filter;
                ULONG fetched = 0;
                if (filters->Next(1, filter.put(), &fetched) != S_OK || fetched != 1) break;
                m_pFilterGraph->RemoveFilter(filter.get());
            }
        }
    }
    m_pVideoWindow = nullptr;
    m_pFilterGraph = nullptr;
    m_pGraph = nullptr;
    m_pMediaControl = nullptr;
    m_pMediaEvent = nullptr;
    m_pSource = nullptr;
}

bool CMainFrame::videoSize(int* width, int* height) const {
    ComPtr<IPin> in = media::firstPin(m_pCamShiftFilter.get(), PINDIR_INPUT);
    AM_MEDIA_TYPE mt{};
    // Fails while the pin is unconnected, in which case there is no format block to free.
    if (!in || in->ConnectionMediaType(&mt) != S_OK) return false;
    bool known = false;
    // The format type, pointer and length are all checked before the cast, because other formats
    // lay out the block differently.
    if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        *width = vih->bmiHeader.biWidth;
        *height = std::abs(vih->bmiHeader.biHeight);
        known = *width > 0 && *height > 0;
    }
    // ConnectionMediaType allocates the format block for the caller, so it is freed on this path
    // whether or not the size was usable.
    FreeMediaType(mt);
    return known;
}

// Scales the client area by the two percentages, then fits the frame inside without distortion. An
// 800 by 600 view at 50 and 100 percent gives a 400 by 600 box, where a 320 by 240 video is shown
// at 400 by 300.
RECT CMainFrame::VideoRectInView() const {
    RECT client{0, 0, 0, 0};
    if (!m_view.hwnd()) return client;
    GetClientRect(m_view.hwnd(), &client);
    const auto [wp, hp] = m_wndParamBar.GetWindowPercents();
    const RECT box{0, 0, client.right * wp / 100, client.bottom * hp / 100};
    int w = 0, h = 0;
    return videoSize(&w, &h) ? fitVideoToBox(box, w, h) : box;
}

// Run on resize, on a window-size slider move and at start; before there is a video window it does
// nothing.
void CMainFrame::PositionVideo() {
    if (!m_pVideoWindow) return;
    const RECT r = VideoRectInView();
    m_pVideoWindow->SetWindowPosition(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A stopped graph or one still changing state is left alone.
void CMainFrame::TogglePlayPause() {
    FILTER_STATE state;
    if (!graphState(&state)) return;
    if (state == State_Running)
        m_pMediaControl->Pause();
    else if (state == State_Paused)
        m_pMediaControl->Run();
}

// Holds the picture still and records the frame size for ApplySelection. The result is 320 by 240
// without a graph, and empty when there is a graph but no readable video format.
RECT CMainFrame::MeasureVideo() {
    RECT r{0, 0, 320, 240};
    if (m_pMediaControl) {
        OAFilterState state = State_Stopped;
        m_pMediaControl->GetState(0, &state);
        if (state == State_Running) {
            // A running camera graph is stopped, other running sources are paused and so keep
            // their position. ApplySelection sets either going again.
            if (m_sourceKind == kCamera)
                m_pMediaControl->Stop();
            else
                m_pMediaControl->Pause();
        }
        r = RECT{0, 0, 0, 0};
        if (ComPtr<IPin> in = media::firstPin(m_pCamShiftFilter.get(), PINDIR_INPUT)) {
            AM_MEDIA_TYPE mt{};
            if (SUCCEEDED(in->ConnectionMediaType(&mt))) {
                if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat &&
                    mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
                    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
                    // A negative biHeight marks a top-down picture; the absolute value is its
                    // number of rows.
                    r = RECT{0, 0, vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)};
                }
                FreeMediaType(mt);
            }
        }
    }
    m_videoRect = r;
    return r;
}

// Expects MeasureVideo to have set m_videoRect, since the selection is in frame pixels and is
// stored as fractions of that size.
void CMainFrame::ApplySelection(const RECT& selection) {
    if (!m_pMediaControl || !m_pCamShift) return;
    if (isEmptyRect(m_videoRect)) return;
    CamShiftParams params{};
    m_wndParamBar.ReadControls(params);
    selectionFractions(selection, m_videoRect, params);
    // Parameters go in before StartTracking, so that tracking begins from the new rectangle and
    // bin count.
    m_pCamShift->SetParams(&params);
    // A click without a drag gives an empty selection and so ends tracking.
    if (isEmptyRect(selection))
        m_pCamShift->StopTracking();
    else
        m_pCamShift->StartTracking();
    // Runs the graph whatever its state was before, so a selection made while paused also resumes
    // playback.
    m_pMediaControl->Run();
}

void CMainFrame::SelectWithMouse(POINT point) {
    // Measuring comes first because it also freezes the picture, so the object does not move away
    // during the drag.
    const RECT video = MeasureVideo();
    ui::RectTracker tracker;
    RECT selection{0, 0, 0, 0};
    if (tracker.TrackRubberBand(m_view.hwnd(), point, true)) {
        RECT client{0, 0, 0, 0};
        GetClientRect(m_view.hwnd(), &client);
        const auto [wp, hp] = m_wndParamBar.GetWindowPercents();
        // The client rectangle starts at zero, so client.bottom serves as both the height and the
        // bottom edge.
        const SelectionGeometry g{int(video.right - video.left),
                                  int(video.bottom - video.top),
                                  int(client.right),
                                  int(client.bottom),
                                  int(client.bottom),
                                  wp,
                                  hp};
        selection = mapSelectionToShownFrame(tracker.m_rect, g, VideoRectInView());
    }
    // A drag that fails is passed on as an empty selection, so it takes the same route as a click.
    ApplySelection(selection);
}

// The parameter sliders send the whole set of bar values to the filter; the window-size sliders
// merely move the video and leave the filter alone.
void CMainFrame::OnParamScroll(int id) {
    switch (id) {
        case IDC_THRESHOLD:
        case IDC_BINS:
        case IDC_S:
        case IDC_V1:
        case IDC_V2:
            parameterSliderMoved(m_pCamShift.get(), m_wndParamBar.Values());
            break;
        case IDC_WINDOW_WIDTH:
        case IDC_WINDOW_HEIGHT:
            PositionVideo();
            break;
        default:
            break;
    }
}

// The three button ids are consecutive, so the subtraction gives the view number: IDC_HISTOGRAM is
// 1027 and 1027 - 1025 = 2. Renumbering the ids would break this.
void CMainFrame::OnViewButton(int id) { viewChosen(m_pCamShift.get(), id - IDC_PICTURE); }

}  // namespace drifton
