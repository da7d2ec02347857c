// Replaying a recording through the 3D tracker as fast as the filters go: the sample scene's three
// simulated cameras, calibrated, recorded for 10 s at 640 x 480 and 30 fps with each codec (done once,
// in real time, before the timing), then replayed whole per iteration: decoding, the recorded order,
// the Hueward trackers and the location step. items_per_second is camera frames per second; the
// counter sets_per_s is frame sets. The scratch folder (registry, recordings) is under $TMPDIR.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "media/testing/modules.h"
#include "quensa/hueward.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "recording/recorder.h"
#include "recording/replay.h"
#include "sim/scene.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRecordSeconds = 10;

// Lives on the stack of the benchmark, so AddRef and Release return constants and nothing deletes
// it. In exchange, it must be taken off the tracker before it goes out of scope.
class SetCounter final : public ITrinocleCallback {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = (riid == IID_IUnknown || riid == IID_ITrinocleCallback) ? static_cast<ITrinocleCallback*>(this)
                                                                       : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>*, BYTE*, IMediaSample*) override {
        ++sets;
        return S_OK;
    }
    // Atomic because Callback may run on a streaming thread while another thread owns the object.
    std::atomic<long> sets{0};
};

// A null p or an interface the object lacks gives an empty pointer, so callers can test the result
// instead of an HRESULT.
template <class I>
ComPtr<I> query(IUnknown* p, REFIID iid) {
    ComPtr<I> out;
    if (p) p->QueryInterface(iid, out.putVoid());
    return out;
}

// Finds the tracker by the interface it answers to, which also works in a graph loaded from a
// file, where the caller has no pointer to it. The first match wins, and a graph without one gives
// an empty pointer.
ComPtr<ITrinocleFilter> trackerOf(IGraphBuilder* graph) {
    for (auto& f : media::filtersOf(graph))
        if (auto t = query<ITrinocleFilter>(f.get(), IID_ITrinocleFilter)) return t;
    return {};
}

// The scene's cameras -> the 3D tracker with Hueward trackers -> null renderers, calibrated; saved.
std::string calibratedRig(const fs::path& dir, const sim::Simulator& scene, fs::path* grf) {
    // The returned string is empty on success and otherwise says what failed. *grf is set once the
    // calibration has been accepted.
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
    ComPtr<ITrinocleFilter> filter;
    CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter, filter.putVoid());
    if (!graph || !filter) return "cannot create the graph or the 3D tracker";
    filter->SetTrackerClsid(&CLSID_Hueward);
    filter->SetTrackers(scene.cameraCount(), nullptr);
    auto tracker = query<IBaseFilter>(filter.get(), IID_IBaseFilter);
    graph->AddFilter(tracker.get(), u"3d Tracker");
    const auto devices = media::listVideoInputDevices();
    int camera = 0;
    std::vector<std::string> files;
    // i runs over all listed devices and camera over the simulated ones, so the two can differ:
    // with another device at index 0, device 1 becomes camera 0. The k-th simulated device is
    // paired with the scene's camera k, for its pins as for its intrinsics, so the list has to
    // follow the scene's order.
    for (std::size_t i = 0; i < devices.size() && camera < scene.cameraCount(); ++i) {
        if (devices[i].clsid != CLSID_SimCameraSource) continue;
        ComPtr<IBaseFilter> source, renderer;
        media::createVideoInputDevice(static_cast<int>(i), source.put());
        graph->AddFilter(source.get(), devices[i].friendlyName.c_str());
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         renderer.putVoid());
        graph->AddFilter(renderer.get(), nullptr);
        // A single digit, so the pin names built here cover cameras 0 to 9.
        const std::u16string index(1, char16_t(u'0' + camera));
        ComPtr<IPin> out, in, trackerOut, rendererIn;
        source->FindPin(u"Capture", out.put());
        tracker->FindPin((u"Input " + index).c_str(), in.put());
        tracker->FindPin((u"Output " + index).c_str(), trackerOut.put());
        renderer->FindPin(u"In", rendererIn.put());
        if (FAILED(graph->ConnectDirect(out.get(), in.get(), nullptr)) ||
            FAILED(graph->ConnectDirect(trackerOut.get(), rendererIn.get(), nullptr)))
            return "the rig does not connect";
        files.push_back((dir / ("intrinsics" + std::to_string(camera) + ".txt")).string());
        std::string error;
        if (!scene.writeIntrinsics(camera, files.back(), &error)) return error;
        ++camera;
    }
    // Fewer simulated devices than scene cameras would leave inputs unconnected and intrinsics
    // files missing.
    if (camera != scene.cameraCount()) return "the scene's cameras are not listed";
    // Collected after the loop, because growing files can move its strings and leave earlier
    // c_str() pointers dangling. files must stay unchanged until CalibrateCameras has returned.
    std::vector<const char*> names;
    for (const auto& f : files) names.push_back(f.c_str());
    const sim::BoardDesc& board = scene.scene().board;
    // Compared with S_OK and not tested with FAILED, so another success code such as S_FALSE also
    // counts as not started.
    if (filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(), float(board.squareSize),
                                 false) != S_OK)
        return "the calibration does not start";
    auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
    auto accuracy = query<ITrinocleAccuracy>(filter.get(), IID_ITrinocleAccuracy);
    control->Run();
    TrinocleCalibrationReport report{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The calibration works on live frames while the graph runs, so its report is polled every 50
    // ms for up to 60 s. The zeroed report makes the first test false, and the graph is stopped
    // before the outcome is judged, whichever way the loop ended.
    while (!report.accepted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        accuracy->GetCalibrationReport(&report);
    }
    control->Stop();
    if (!report.accepted) return "the rig does not calibrate";
    *grf = dir / "rig.grf";
    // record() loads this file once per codec and does not calibrate again, so it relies on the
    // saved graph to bring the calibration back.
    if (FAILED(media::saveGraphFile(graph.get(), com::utf8ToUtf16(grf->string()).c_str())))
        return "cannot save the rig";
    return {};
}

// Makes one recording from the saved rig and returns an empty string, or the message of the step
// that failed. The recorder is attached before Run so that it is in place when the first frames
// flow.
std::string record(const fs::path& grf, const fs::path& folder, tarsel::RecordingCodec codec) {
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
    if (FAILED(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str())))
        return "cannot load the rig";
    recording::Recorder recorder;
    recording::RecordOptions options;
    options.codec = codec;
    options.graphFile = grf.string();
    std::string error;
    if (FAILED(recorder.attach(graph.get(), folder.string(), options, &error))) return error;
    auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
    control->Run();
    if (FAILED(trackerOf(graph.get())->SaveCalibration((folder / "calibration.txt").string().c_str())))
        return "the calibration does not save";
    recorder.noteCalibration("calibration.txt");
    // The cameras run in real time, so this wait sets the recording's length: at 30 fps about 300
    // frames per camera.
    std::this_thread::sleep_for(std::chrono::duration<double>(kRecordSeconds));
    // Stopped before finish(), so that no frames are still arriving while the recorder completes
    // its files.
    control->Stop();
    return recorder.finish(&error) ? std::string() : error;
}

// Index 0 is FFV1 and index 1 Motion-JPEG, the same numbers as the benchmark's argument. The
// folders and frame counts are meant for use when error is empty.
struct Recordings {
    std::string error;
    fs::path folder[2];
    long frames[2] = {0, 0};
};

// The static makes the first call do all the work, and both codecs' benchmarks share the result. A
// failure is kept as well, so later calls report the same error without trying again.
const Recordings& recordings() {
    static const Recordings r = [] {
        Recordings out;
        const fs::path dir = bench::scratchFolder() / "replay";
        fs::create_directories(dir / "registry");
        fs::permissions(dir / "registry", fs::perms::owner_all);
        // Must come before the classes and modules are registered below, so that their entries go
        // to the scratch registry.
        com::setRegistryRoot((dir / "registry").string());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        media::registerBuiltinClasses();
        const std::string scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
        // The simulated cameras and the Simulator loaded below have to use the same scene file,
        // since the intrinsics and the board size given to the calibration come from the
        // Simulator.
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        std::string error;
        auto scene = sim::Simulator::load(scenePath, &error);
        // The comma operator stores the message first and then yields out as the value returned.
        if (!scene) return out.error = error, out;
        for (const char* module : {TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH})
            if (FAILED(media::test::registerModule(module, &error))) return out.error = error, out;
        fs::path grf;
        if (out.error = calibratedRig(dir, *scene, &grf); !out.error.empty()) return out;
        const tarsel::RecordingCodec codecs[2] = {tarsel::RecordingCodec::Ffv1,
                                                  tarsel::RecordingCodec::MotionJpeg};
        for (int c = 0; c < 2; ++c) {
            out.folder[c] = dir / (c == 0 ? "ffv1" : "mjpeg");
            if (out.error = record(grf, out.folder[c], codecs[c]); !out.error.empty()) return out;
            recording::Manifest m;
            recording::readManifest(out.folder[c].string(), m, &out.error);
            out.frames[c] = long(m.frameOrder.size());
        }
        return out;
    }();
    return r;
}

void BM_ReplayThroughTracker(benchmark::State& state) {
    const Recordings& r = recordings();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const int codec = int(state.range(0));
    long sets = 0;
    for (auto _ : state) {
        // Each iteration opens a new graph, so the replay starts from the first frame with fresh
        // filters. Opening the recording and tearing the graph down are therefore part of the
        // measured time.
        ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.putVoid());
        std::string error;
        if (FAILED(recording::openRecordingGraph(graph.get(), r.folder[codec].string(), {false}, &error))) {
            state.SkipWithError(error.c_str());
            return;
        }
        SetCounter counter;
        ComPtr<ITrinocleFilter> tracker = trackerOf(graph.get());
        tracker->AddCallback(&counter);
        auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        auto events = query<IMediaEvent>(graph.get(), IID_IMediaEvent);
        control->Run();
        LONG code = 0;
        events->WaitForCompletion(INFINITE, &code);
        control->Stop();
        // graph is declared before counter and so destroyed after it. Without this call its
        // tracker would be left with a pointer to a dead object. Stopping first means no callback
        // is under way.
        tracker->RemoveCallback(&counter);
        sets += counter.sets;
    }
    // With three cameras and about 300 sets per recording, three iterations make about 2700 items
    // and 900 sets. If they took 9 s, the report would show 300 frames and 100 sets per second.
    state.SetItemsProcessed(state.iterations() * r.frames[codec]);
    state.counters["sets_per_s"] = benchmark::Counter(double(sets), benchmark::Counter::kIsRate);
}
// Argument 0 replays the FFV1 recording and 1 the Motion-JPEG one. Real time is used because the
// calling thread mostly waits in WaitForCompletion while the filters' threads work.
BENCHMARK(BM_ReplayThroughTracker)
    ->ArgName("mjpeg")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
