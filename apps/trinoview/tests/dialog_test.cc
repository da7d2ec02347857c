// Trinoview's start-up and dialog through the real dialog, under the answer script: a saved graph of
// simulated cameras feeding a recording 3D tracker stand-in (a real filter in a real graph, loaded from
// its .grf), whose calls the tests read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "com/cunknown.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/guids.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/hueward.h"
#include "quensa/multiobjecttracker.h"
#include "tarsel/video_reader.h"
#include "trinoview_dlg.h"
#include "ui/answers.h"
#include "ui/app.h"

namespace trinoview {
namespace {

namespace fs = std::filesystem;

const GUID CLSID_RecordingTracker3d = {
    0x7A1E0001, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};

// A 2D tracker with both optional interfaces, recording what reaches it.
class TestTracker final : public CUnknown,
                          public ITracker,
                          public IMultiObjectTracker,
                          public IHuewardTracker {
  public:
    TestTracker() : CUnknown("test tracker", nullptr) {}
    // Sends the IUnknown calls of all three interfaces to the single reference count in CUnknown.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Each interface is a separate base with its own table, so the cast decides which pointer
        // the caller gets.
        if (riid == IID_ITracker) return GetInterface(static_cast<ITracker*>(this), ppv);
        if (riid == IID_IMultiObjectTracker)
            return GetInterface(static_cast<IMultiObjectTracker*>(this), ppv);
        if (riid == IID_IHuewardTracker) return GetInterface(static_cast<IHuewardTracker*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override { return S_OK; }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* o) override {
        o->clear();
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetNumberOfObjects(int* c) override {
        *c = 1;
        return S_OK;
    }
    // Appends instead of overwriting, so a test can check the whole order of calls, such as 1 and
    // then 4.
    STDMETHODIMP SetNumberOfObjects(int count) override {
        counts.push_back(count);
        return S_OK;
    }
    STDMETHODIMP GetFoundObjectCount(int* c) override {
        *c = 0;
        return S_OK;
    }
    STDMETHODIMP GetObjectColour(int, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Relearn() override {
        ++relearned;
        return S_OK;
    }
    STDMETHODIMP Reserved8() override { return E_NOTIMPL; }
    // Gives 1 whatever was set, so a growing sequence such as 1, 3, 7 cannot come from reading
    // back the last value.
    STDMETHODIMP GetOutputFlags(int* f) override {
        *f = 1;
        return S_OK;
    }
    STDMETHODIMP SetOutputFlags(int f) override {
        flags.push_back(f);
        return S_OK;
    }
    // Counted apart from Relearn, so a test can tell through which interface the re-learn command
    // arrived.
    STDMETHODIMP Calibrate() override {
        ++calibrated;
        return S_OK;
    }
    std::vector<int> counts, flags;
    int relearned = 0, calibrated = 0;
};

class RecordingTracker3d;
RecordingTracker3d* g_lastFilter = nullptr;  // the stand-in made last (tests run one at a time per process)

// An input that accepts any video type and drops the samples, so a graph can connect and run with
// no image processing behind it.
class RecordingPin final : public CBaseInputPin {
  public:
    RecordingPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, std::u16string name)
        : CBaseInputPin("recording pin", f, lock, phr, name.c_str()) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL;
    }
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }
};

// Stands in for the 3D tracker: n inputs, ITrinocleFilter and ITrinocleCameraInfo that record their
// calls. Saved state: the camera count and whether AddCallback fails.
class RecordingTracker3d final : public CBaseFilter,
                                 public ITrinocleFilter,
                                 public ITrinocleCameraInfo,
                                 public IPersistStream {
  public:
    RecordingTracker3d() : CBaseFilter("recording 3d tracker", nullptr, &m_lock, CLSID_RecordingTracker3d) {
        g_lastFilter = this;
    }
    ~RecordingTracker3d() override {
        if (g_lastFilter == this) g_lastFilter = nullptr;
    }
    static HRESULT create(IUnknown* outer, REFIID riid, void** ppv) {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* f = new RecordingTracker3d;
        // The count starts at 0, so a reference is held during the query. After a failed query the
        // release destroys the object; after a successful one the caller's reference remains.
        f->NonDelegatingAddRef();
        const HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
        f->NonDelegatingRelease();
        return hr;
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITrinocleFilter) return GetInterface(static_cast<ITrinocleFilter*>(this), ppv);
        if (riid == IID_ITrinocleCameraInfo)
            return GetInterface(static_cast<ITrinocleCameraInfo*>(this), ppv);
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    // Null past the last pin is how a pin enumeration learns where to stop.
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? m_pins[static_cast<std::size_t>(n)].get() : nullptr;
    }
    // Creates the pins and the 2D trackers in camera order, so it has to run before anything
    // connects to the filter.
    void setCameras(int n) {
        m_pins.clear();
        trackers.clear();
        // The pin name takes one character, '0' + i, which is a digit for up to ten cameras.
        for (int i = 0; i < n; ++i) {
            m_pins.push_back(std::make_unique<RecordingPin>(
                this, &m_lock, &m_hr, u"Input " + std::u16string(1, char16_t(u'0' + i))));
            auto* t = new TestTracker;
            ComPtr<ITracker> held;
            // The new tracker has a count of 0; the query raises it to 1 for held, and the copy in
            // trackers keeps it alive when held goes out of scope.
            t->NonDelegatingQueryInterface(IID_ITracker, held.putVoid());
            trackers.push_back(held);
            // The plain pointer reaches the recorded counts, which ITracker does not offer.
            testTrackers.push_back(t);
        }
        // Lets pin enumerators handed out earlier notice that the list has changed.
        IncrementPinVersion();
    }
    TestTracker& tracker(int i) { return *testTrackers[static_cast<std::size_t>(i)]; }

    // IPersistStream
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
    STDMETHODIMP IsDirty() override { return S_OK; }
    // Bytes 2 and 1 mean two inputs and a failing AddCallback. The inputs exist only once this has
    // run, so a loader has to restore the state before it restores connections.
    STDMETHODIMP Load(IStream* s) override {
        BYTE state[2] = {};
        ULONG read = 0;
        if (FAILED(s->Read(state, 2, &read)) || read != 2) return E_FAIL;
        setCameras(state[0]);
        addCallbackFails = state[1] != 0;
        return S_OK;
    }
    // Writes the bytes in the order Load reads them; one byte limits the camera count to 255.
    STDMETHODIMP Save(IStream* s, BOOL) override {
        BYTE state[2] = {static_cast<BYTE>(m_pins.size()), static_cast<BYTE>(addCallbackFails)};
        ULONG written = 0;
        return s->Write(state, 2, &written);
    }
    // Has to agree with the two bytes Save writes, since a caller may size its buffer by it.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = 2;
        return S_OK;
    }

    // ITrinocleFilter
    STDMETHODIMP GetNumberOfCameras(int* count) override {
        *count = GetPinCount();
        return S_OK;
    }
    STDMETHODIMP LoadCalibration(const char*) override { return E_NOTIMPL; }
    STDMETHODIMP SaveCalibration(const char*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTrackerClsid(GUID* c) override {
        *c = GUID_NULL;
        return S_OK;
    }
    STDMETHODIMP SetTrackerClsid(const GUID*) override { return S_OK; }
    STDMETHODIMP SetTrackers(int, ITracker**) override { return E_NOTIMPL; }
    // Adds a reference for each pointer handed out, which the caller has to release.
    STDMETHODIMP GetTrackers(std::vector<ITracker*>* out) override {
        out->clear();
        for (auto& t : trackers) {
            t->AddRef();
            out->push_back(t.get());
        }
        return S_OK;
    }
    // One recorded call. The names are copied into strings, as the caller's pointers need not
    // outlive the call.
    struct Calibration {
        int width, height;
        std::vector<std::string> names;  // "<null>" for a null entry
        float squareSize;
        bool continuous;
    };
    // Reads one name per input pin, so the caller's array must have at least that many entries. A
    // null or empty name makes the call fail, which lets a test bring up the calibration error.
    STDMETHODIMP CalibrateCameras(int w, int h, const char* const* names, float square,
                                  bool continuous) override {
        Calibration c{w, h, {}, square, continuous};
        bool empty = false;
        for (int i = 0; i < GetPinCount(); ++i) {
            c.names.push_back(names[i] ? names[i] : "<null>");
            empty = empty || !names[i] || !*names[i];
        }
        // Recorded before the result is returned, so refused calls appear in the list as well.
        calibrations.push_back(c);
        return empty ? E_FAIL : S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject3d>* o) override {
        o->clear();
        return S_OK;
    }
    STDMETHODIMP SetReferenceCamera(int) override { return S_OK; }
    STDMETHODIMP GetReferenceCamera(int* c) override {
        *c = 0;
        return S_OK;
    }
    STDMETHODIMP GetCameraName(int, std::string*) override { return E_FAIL; }
    STDMETHODIMP SetImageSize(int) override { return S_OK; }
    STDMETHODIMP GetImageSize(int* s) override {
        *s = 0;
        return S_OK;
    }
    STDMETHODIMP AddCallback(ITrinocleCallback* cb) override {
        // Fails before storing the pointer, so callback stays null in that case.
        if (addCallbackFails) return E_FAIL;
        callback = cb;
        return S_OK;
    }
    // Leaves callback as it is, so a test can still call it after the dialog has closed and see
    // late results dropped.
    STDMETHODIMP RemoveCallback(ITrinocleCallback*) override { return S_OK; }
    // Reports full connection whatever the pins say, so the start-up failure for a free input
    // cannot come from this answer.
    STDMETHODIMP GetConnectionStatus(bool* any, bool* all) override {
        *any = *all = true;
        return S_OK;
    }
    // ITrinocleCameraInfo
    STDMETHODIMP GetCameraInfo(std::vector<CameraInfo>* infos) override {
        // Tests fill cameras under the same lock, so the copy is never taken from a half-changed
        // list.
        std::lock_guard l(infoLock);
        *infos = cameras;
        return S_OK;
    }

    bool addCallbackFails = false;
    ITrinocleCallback* callback = nullptr;  // the dialog: not counted
    std::vector<Calibration> calibrations;
    std::mutex infoLock;
    std::vector<CameraInfo> cameras;
    std::vector<ComPtr<ITracker>> trackers;
    std::vector<TestTracker*> testTrackers;  // borrowed from trackers

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    // Declared after m_lock, so the pins are destroyed before the lock they were given.
    std::vector<std::unique_ptr<RecordingPin>> m_pins;
};

class TrinoviewDialog : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        com::registerBuiltinClass(CLSID_RecordingTracker3d, &RecordingTracker3d::create);
        // The last argument overwrites a value from the caller's environment, so the tests use the
        // same scene wherever they run.
        setenv("QUENSA_SIM_SCENE", QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", 1);
    }
    void SetUp() override {
        folder = fs::path(QUENSA_BINARY_DIR) / "test-scratch" / "trinoview_dialog" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        // Emptied first, so a log or graph left by an earlier run cannot satisfy a check.
        fs::remove_all(folder);
        fs::create_directories(folder / "registry");
        // Moves the registry into the test's folder before the dialog exists, so stored values do
        // not pass from one test to another.
        com::setRegistryRoot((folder / "registry").string());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ui::initialize();
        ui::setAnswerScript(&script);
    }
    void TearDown() override {
        // A test may have closed the dialog itself, or start may have failed, so OnExit runs only
        // for a dialog that is still open.
        if (dlg && !dlg->closing()) dlg->OnExit();
        // The dialog goes while component services still run, because it holds the graph and the
        // filter. The script stays registered until the pending messages are handled, in case one
        // of them shows a box.
        dlg.reset();
        ui::processPendingMessages();
        ui::setAnswerScript(nullptr);
        // The simulated keys are global and would otherwise still be down in the next test.
        ui::clearSimulatedKeyState();
        CoUninitialize();
        com::setRegistryRoot("");
    }

    // Saves a graph of `cameras` simulated cameras into the stand-in; unconnected leaves input 0 free.
    std::string saveGraph(int cameras, bool addCallbackFails = false, bool firstConnected = true,
                          bool withTracker = true) {
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        ComPtr<IBaseFilter> sink;
        if (withTracker) {
            EXPECT_EQ(RecordingTracker3d::create(nullptr, IID_IBaseFilter, sink.putVoid()), S_OK);
            // The constructor has just set g_lastFilter, so this is the filter held by sink. Its
            // inputs must exist before the connections below are made.
            g_lastFilter->setCameras(cameras);
            g_lastFilter->addCallbackFails = addCallbackFails;
        } else {
            // Stands in for the tracker when a test needs a graph that loads but contains no 3D
            // tracker.
            EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       sink.putVoid()),
                      S_OK);
        }
        for (int c = 0; c < cameras; ++c) {
            ComPtr<IBaseFilter> source;
            EXPECT_EQ(media::createVideoInputDevice(c, source.put()), S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), nullptr)));
            // Added once, on the first pass, because both filters have to be in the graph before
            // ConnectDirect joins their pins.
            if (c == 0) {
                EXPECT_TRUE(SUCCEEDED(graph->AddFilter(sink.get(), u"3d Tracker")));
            }
            // Skipped after the camera was added, so the saved graph contains the camera but
            // leaves input 0 free.
            if (c == 0 && !firstConnected) continue;
            auto out = media::pinsOf(source.get(), PINDIR_OUTPUT);
            auto in = media::pinsOf(sink.get(), PINDIR_INPUT);
            // The null renderer has a single input, which camera 0 has taken.
            if (!withTracker && c > 0) break;
            EXPECT_EQ(graph->ConnectDirect(out.at(0).get(), in.at(withTracker ? c : 0).get(), nullptr), S_OK);
        }
        const std::string path = (folder / "graph.grf").string();
        EXPECT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(path).c_str()), S_OK);
        return path;
    }
    // Starts Trinoview with args (after "Unknown").
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), "Unknown");
        // On failure dlg is null and failure holds the reason.
        dlg = CTrinoviewDlg::create(args, &failure);
        return dlg != nullptr;
    }
    RecordingTracker3d& filter() { return *static_cast<RecordingTracker3d*>(dlg->filter()); }
    HWND hwnd() const { return dlg->hwnd(); }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : script.messageBoxes()) texts.push_back(b.text);
        return texts;
    }
    std::string itemText(int id) const {
        char text[128] = {};
        GetDlgItemText(hwnd(), id, text, sizeof text);
        return text;
    }
    bool itemEnabled(int id) const { return IsWindowEnabled(GetDlgItem(hwnd(), id)) != FALSE; }
    // Posts results as the filter's streaming thread does, then lets the dialog handle them.
    void deliver(std::vector<TrackedObject3d> objects, IMediaSample* reference = nullptr) {
        // The callback only queues the results; handling the messages here means the entries can
        // be read as soon as this returns.
        filter().callback->Callback(&objects, nullptr, reference);
        ui::processPendingMessages();
    }

    fs::path folder;
    ui::AnswerScript script;
    std::unique_ptr<CTrinoviewDlg> dlg;
    StartupFailure failure;
};

using Names = std::vector<std::string>;

// Covers no graph argument, a missing file, plain text, a video clip, a graph without the tracker
// and one with a free input. Each has to leave a reason in failure.what and show no box.
TEST_F(TrinoviewDialog, StartupFailuresEndWithoutADialog) {
    const std::string unconnected = saveGraph(2, false, false);
    // saveGraph writes to the same name each time, so this graph is moved away before the next
    // call replaces it.
    fs::rename(unconnected, folder / "unconnected.grf");
    const std::string noTracker = saveGraph(1, false, true, false);
    fs::rename(noTracker, folder / "no-tracker.grf");
    const std::string clip = (folder / "clip.avi").string();
    {
        // Five grey frames make a well-formed file of the wrong kind, a different case from the
        // plain text below.
        tarsel::VideoWriter writer;
        ASSERT_TRUE(writer.open(clip, 0, 25, 64, 48));
        std::vector<std::uint8_t> frame(64 * 48 * 3, 0x80);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.write(frame.data(), 64 * 3, 64, 48));
        ASSERT_TRUE(writer.close());
    }
    const std::string junk = (folder / "junk.grf").string();
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("not a graph", f);
    std::fclose(f);
    for (const std::string& graph :
         {std::string(), (folder / "missing.grf").string(), junk, clip, (folder / "no-tracker.grf").string(),
          (folder / "unconnected.grf").string()}) {
        script = ui::AnswerScript();
        EXPECT_FALSE(start(graph.empty() ? Names{} : Names{graph})) << graph;
        EXPECT_FALSE(failure.cancelled);
        EXPECT_FALSE(failure.what.empty()) << graph;
        EXPECT_TRUE(script.messageBoxes().empty()) << graph;
    }
}

TEST_F(TrinoviewDialog, AddCallbackFailureIsShownThenEnds) {
    // The failing flag is part of the saved state, so Load sets it again in the filter that the
    // dialog gets.
    const std::string graph = saveGraph(2, true);
    EXPECT_FALSE(start({graph}));
    ASSERT_EQ(script.messageBoxes().size(), 1u);
    const auto& box = script.messageBoxes()[0];
    EXPECT_EQ(box.text, "m_pTrinocleFilter->AddCallback(m_pCallback)");
    EXPECT_EQ(box.caption, "Trinocle Test");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
    EXPECT_NE(box.owner, nullptr);      // owned by the dialog
    EXPECT_FALSE(IsWindow(box.owner));  // which is gone
}

// The graph itself is good, so the cancelled box is the only reason to stop. Both flags are set,
// and main tests badUsage first, which gives status 2 and not 0.
TEST_F(TrinoviewDialog, CancelOnAStartupBoxEndsQuietly) {
    const std::string graph = saveGraph(2);
    script.answerMessageBox("Trinocle Test", "invalid", IDCANCEL);
    EXPECT_FALSE(start({"-nabc", graph}));
    EXPECT_TRUE(failure.cancelled);
    EXPECT_TRUE(failure.badUsage) << "the program ends with status 2, as for any bad option";
}

TEST_F(TrinoviewDialog, StartsWithTheSettingsInTheEntries) {
    ASSERT_TRUE(start({"-n", "2", "-s8,6", "-t", "50", "-m7", saveGraph(2)}));
    // The title is checked by its length, 13 characters.
    EXPECT_EQ(GetWindowTextLength(hwnd()), static_cast<int>(std::string("Trinocle Demo").size()));
    EXPECT_EQ(itemText(IDC_NUMBER_OF_OBJECTS), "2");
    EXPECT_EQ(itemText(IDC_BOARD_WIDTH), "8");
    EXPECT_EQ(itemText(IDC_BOARD_HEIGHT), "6");
    EXPECT_EQ(itemText(IDC_THRESHOLD), "50");
    EXPECT_EQ(itemText(IDC_MIN_SIZE), "7");
    // Without -c or -C nothing is calibrated at start.
    EXPECT_TRUE(filter().calibrations.empty());
    EXPECT_TRUE(script.messageBoxes().empty());
    // Escape leaves the dialog open; Exit closes it.
    SendMessage(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindow(hwnd()));
    // Kept in a local, so the check after Exit does not depend on what the dialog returns once its
    // window is gone.
    HWND window = hwnd();
    ui::click(window, IDC_EXIT);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(dlg->closing());
}

TEST_F(TrinoviewDialog, CalibratesAtOnceWithRememberedNames) {
    ASSERT_TRUE(start({"-s", "8,6", "-ca.txt", "-c", "b.txt", saveGraph(2)}));
    // The start-up calibration, then the button plain, with Control, and with Shift (names dialog first).
    script.answerDialog("Camera Intrinsics Filenames", [](HWND d) {
        // This entry holds the second camera's name: the last calibration gets a.txt and c.txt.
        ui::typeText(d, 41, "c.txt");
        ui::click(d, IDOK);
    });
    ui::click(hwnd(), IDC_CALIBRATE);
    // The first flag holds Control and the second Shift. The state lasts until the next call, so
    // the call for Shift also lets Control go.
    ui::simulateKeyState(true, false);
    ui::click(hwnd(), IDC_CALIBRATE);
    ui::simulateKeyState(false, true);
    ui::click(hwnd(), IDC_CALIBRATE);
    ui::clearSimulatedKeyState();
    const auto& c = filter().calibrations;
    ASSERT_EQ(c.size(), 4u);
    for (const auto& one : c) {
        EXPECT_EQ(one.width, 8);
        EXPECT_EQ(one.height, 6);
        EXPECT_EQ(one.squareSize, 1.0f);
    }
    EXPECT_EQ(c[0].names, (Names{"a.txt", "b.txt"}));
    EXPECT_FALSE(c[0].continuous);
    EXPECT_FALSE(c[1].continuous);
    EXPECT_TRUE(c[2].continuous);
    EXPECT_FALSE(c[3].continuous);
    EXPECT_EQ(c[3].names, (Names{"a.txt", "c.txt"}));
    EXPECT_EQ(script.dialogs(), (Names{"Camera Intrinsics Filenames"}));
    EXPECT_TRUE(script.messageBoxes().empty());
}

TEST_F(TrinoviewDialog, CancelInTheNamesDialogLeavesEmptyNames) {
    ASSERT_TRUE(start({saveGraph(2)}));
    ui::click(hwnd(), IDC_CALIBRATE);  // the unanswered names dialog cancels
    EXPECT_TRUE(filter().calibrations.empty());
    EXPECT_EQ(dlg->intrinsicsFilenames(), (Names{"", ""}));
    ui::click(hwnd(), IDC_CALIBRATE);  // now one name per camera: at once
    ASSERT_EQ(filter().calibrations.size(), 1u);
    EXPECT_EQ(filter().calibrations[0].names, (Names{"", ""}));
    EXPECT_EQ(boxTexts(), (Names{"Error in Calibrate_Cameras"}));
    EXPECT_EQ(script.messageBoxes()[0].owner, hwnd());
}

// Three names meet two cameras, so the third is dropped after the report. The box has no prepared
// answer, yet the start goes on, and the single -C keeps the calibration continuous.
TEST_F(TrinoviewDialog, MoreNamesThanCamerasAreReportedAndCut) {
    ASSERT_TRUE(start({"-Ca", "-cb", "-cc", saveGraph(2)}));
    EXPECT_EQ(boxTexts(), (Names{"Not enough camera intrinsics file names supplied"}));
    ASSERT_EQ(filter().calibrations.size(), 1u);
    EXPECT_EQ(filter().calibrations[0].names, (Names{"a", "b"}));
    EXPECT_TRUE(filter().calibrations[0].continuous);
}

TEST_F(TrinoviewDialog, ResultLinesFollowTheObjects) {
    ASSERT_TRUE(start({saveGraph(1)}));
    deliver({{0, 1.25f, -2.0f, 30.0f}, {2, 4.0f, 5.0f, 6.0f}, {7, 0, 0, 0}});
    // 1.25 is exact in binary, so one decimal is a tie that rounds to the even digit, 1.2.
    EXPECT_EQ(itemText(IDC_RESULT_0), "(   1.2,   -2.0,   30.0)");
    EXPECT_EQ(itemText(IDC_RESULT_0 + 2), "(   4.0,    5.0,    6.0)");
    EXPECT_TRUE(itemEnabled(IDC_RESULT_0));
    EXPECT_FALSE(itemEnabled(IDC_RESULT_0 + 1));
    EXPECT_TRUE(itemEnabled(IDC_RESULT_0 + 2));
    deliver({{0, 1.0f, 1.0f, 1.0f}});
    EXPECT_EQ(itemText(IDC_RESULT_0), "(   1.0,    1.0,    1.0)");
    EXPECT_EQ(itemText(IDC_RESULT_0 + 2), "(   4.0,    5.0,    6.0)");  // kept, greyed
    EXPECT_TRUE(itemEnabled(IDC_RESULT_0));
    EXPECT_FALSE(itemEnabled(IDC_RESULT_0 + 2));
}

// The second message changes z alone and writes nothing but is still counted, which is why the
// last header says Frame 3.
TEST_F(TrinoviewDialog, TheLogFollowsTheResults) {
    const std::string log = (folder / "results.log").string();
    ASSERT_TRUE(start({"-l", log, saveGraph(1)}));
    CameraInfo camera{};
    camera.valid = 1;
    // Fills the matrix row by row with 1 to 16; i = 6 puts 7 in row 1, column 2.
    for (int i = 0; i < 16; ++i) camera.matrix[i / 4][i % 4] = float(i + 1);
    {
        std::lock_guard l(filter().infoLock);
        filter().cameras = {camera};
    }
    deliver({{0, 1.0f, 2.0f, 3.0f}});
    deliver({{0, 1.0f, 2.0f, 4.0f}});
    deliver({});
    dlg->OnExit();
    dlg.reset();  // closes the log
    std::FILE* f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[1024] = {};
    // One byte is held back from the read, so there is room for the terminator at full length.
    text[std::fread(text, 1, sizeof text - 1, f)] = 0;
    std::fclose(f);
    EXPECT_STREQ(text,
                 "Frame 1\n0: valid\n"
                 "[       1.00       2.00       3.00       4.00 ]\n"
                 "[       5.00       6.00       7.00       8.00 ]\n"
                 "[       9.00       10.0       11.0       12.0 ]\n"
                 "[       13.0       14.0       15.0       16.0 ]\n"
                 "0: (   1.0    2.0    3.0)\n"
                 "Frame 3\nno objects\n");
}

TEST_F(TrinoviewDialog, CsvOptionWritesEveryObjectWithItsSetTimeBesideTheLog) {
    const std::string log = (folder / "results.log").string(), csv = (folder / "results.csv").string();
    // Taken before the start, as the lower bound for the wall time checked at the end.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(start({"-l", log, "--csv", csv, saveGraph(1)}));
    // A real sample from the platform's allocator carries the set's time.
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               allocator.putVoid()),
              S_OK);
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    // GetBuffer fails on an allocator that has not been committed.
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Sample times count units of 100 ns: 12345678 is 1.2345678 s, and the sample lasts about a
    // thirtieth of a second.
    REFERENCE_TIME start = 12345678, stop = start + 333333;
    sample->SetTime(&start, &stop);
    deliver({{0, 1.0f / 3, 2.0f, 3.0f}, {2, -4.5f, 5.0f, 6.0f}}, sample);
    deliver({{0, 1.0f / 3, 2.0f, 7.0f}, {2, -4.5f, 5.0f, 6.0f}}, sample);  // z alone: no log lines, CSV rows
    sample->Release();
    allocator->Decommit();
    dlg->OnExit();
    dlg.reset();
    std::ifstream in(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The header and two objects in each of two messages make five lines.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time_s,wall_time_s,object,x,y,z,valid,cameras_used,residual_px");
    EXPECT_EQ(lines[1].substr(0, 10), "1.2345678,");
    // A third stored as a float prints as 0.333333343 with nine digits, enough to restore the same
    // float. The 1 is the valid column; the two columns after it are empty, as no quality was
    // delivered.
    EXPECT_NE(lines[1].find(",0,0.333333343,2,3,1,,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",2,-4.5,5,6,1,,"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(",0,0.333333343,2,7,1,,"), std::string::npos) << lines[3];
    // The second field; stod stops at the comma that follows it.
    const double wall = std::stod(lines[1].substr(lines[1].find(',') + 1));
    // The wall time is expected to be the graph's start plus the sample's 1.2345678 s. The
    // millisecond allows for rounding, and the minute for a slow machine.
    EXPECT_GE(wall, before + 1.2345678 - 1e-3);
    EXPECT_LT(wall, before + 1.2345678 + 60);
    std::ifstream logIn(log);
    std::string logText((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logText, "Frame 1\n0: (   0.3    2.0    3.0)\n2: (  -4.5    5.0    6.0)\n")
        << "the log as before";
}

// The test trackers offer the multi-object interface in both rounds, so the empty lists without -b
// show that the option decides, not the interface.
TEST_F(TrinoviewDialog, TrackerSettingsReachMultiObjectTrackersOnlyWithB) {
    for (bool withB : {false, true}) {
        Names args = {saveGraph(2)};
        // Joined with a value, because a separate -b would take the graph name as its value.
        if (withB) args.insert(args.begin(), "-b1");
        ASSERT_TRUE(start(args));
        ui::click(hwnd(), IDC_COLOR_CLASSIFIED);
        ui::click(hwnd(), IDC_BOUNDING_BOX);
        ui::click(hwnd(), IDC_COLOR_CLASSIFIED);
        ui::typeText(hwnd(), IDC_NUMBER_OF_OBJECTS, "4");
        SendMessage(hwnd(), WM_COMMAND, MAKEWPARAM(ID_RELEARN_COLOURS, BN_CLICKED), 0);
        for (int camera = 0; camera < 2; ++camera) {
            const TestTracker& t = filter().tracker(camera);
            if (withB) {
                // The start sends 1; the colour button adds 2 for 3, the bounding box adds 4 for
                // 7, and the colour button again takes 2 away for 5.
                EXPECT_EQ(t.flags, (std::vector<int>{1, 3, 7, 5}));
                // The default of 1 is sent at start, and the typed 4 follows.
                EXPECT_EQ(t.counts, (std::vector<int>{1, 4}));
                EXPECT_EQ(t.relearned, 1);
                EXPECT_EQ(t.calibrated, 0);
            } else {
                EXPECT_TRUE(t.flags.empty());
                EXPECT_TRUE(t.counts.empty());
                EXPECT_EQ(t.relearned, 0);
                EXPECT_EQ(t.calibrated, 1);  // re-learns through the colour tracker's interface
            }
        }
        dlg->OnExit();
        dlg.reset();
    }
}

TEST_F(TrinoviewDialog, EndOfStreamClosesAndQueuedResultsAreReleased) {
    ASSERT_TRUE(start({saveGraph(1)}));
    std::vector<TrackedObject3d> objects = {{0, 1, 2, 3}};
    filter().callback->Callback(&objects, nullptr, nullptr);  // still queued when the window goes
    ComPtr<IMediaEventSink> sink;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IFilterGraph> owner;
    FILTER_INFO info{};
    // QueryFilterInfo adds a reference to the graph it returns, which the Release below gives
    // back.
    ASSERT_EQ(filter().QueryFilterInfo(&info), S_OK);
    ASSERT_NE(info.pGraph, nullptr);
    ASSERT_EQ(info.pGraph->QueryInterface(IID_IMediaEventSink, sink.putVoid()), S_OK);
    info.pGraph->Release();
    HWND window = hwnd();
    // Reports the end of the stream as a filter would, through the graph's event sink.
    ASSERT_EQ(sink->Notify(EC_COMPLETE, S_OK, 0), S_OK);
    sink = nullptr;
    // The event reaches the dialog through its message queue, so messages are run until the window
    // is gone or the limit passes.
    ASSERT_TRUE(ui::runUntil([&] { return !IsWindow(window); }, 10));
    // The window is gone, but the dialog object lives until TearDown, so the callback pointer used
    // next is still valid.
    EXPECT_TRUE(dlg->closing());
    filter().callback->Callback(&objects, nullptr, nullptr);  // after closing: dropped
}

}  // namespace
}  // namespace trinoview
