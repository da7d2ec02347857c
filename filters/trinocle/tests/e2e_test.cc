// End to end: three simulated cameras of the sample scene -> the 3D tracker with three Hueward trackers
// created by class id from the registry -> null renderers, for 10 s of the graph clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "com/runtime.h"
#include "media/devices.h"
#include "media/kit/critsec.h"
#include "media/media.h"
#include "quensa/interfaces.h"
#include "sim/scene.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/graph.h"

namespace trinocle::test {
namespace {

constexpr int kCameras = 3;
constexpr LONG kSets = 300;  // 10 s at 30 frames per second

// Passes every call to the Hueward tracker it wraps and remembers, per frame buffer, where the
// tracker put object 0 in that frame.
class RecordingTracker final : public TestObject<ITracker> {
  public:
    explicit RecordingTracker(ComPtr<ITracker> inner) : m_inner(std::move(inner)) {}
    STDMETHODIMP CheckFormat(const PxlImage* format) override { return m_inner->CheckFormat(format); }
    STDMETHODIMP SetFormat(const PxlImage* format) override { return m_inner->SetFormat(format); }
    STDMETHODIMP Process(PxlImage* image) override {
        m_current = image->imageData;
        return m_inner->Process(image);
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        HRESULT hr = m_inner->GetTrackedObjects(objects);
        if (!objects->empty()) {
            std::lock_guard lock(m_lock);
            m_byBuffer[m_current] = (*objects)[0];
        }
        return hr;
    }
    STDMETHODIMP GetPropertyPage(GUID* clsid) override { return m_inner->GetPropertyPage(clsid); }

    // Object 0 of the last frame processed in buffer; false when none was.
    bool objectIn(const BYTE* buffer, TrackedObject2d* object) {
        std::lock_guard lock(m_lock);
        auto it = m_byBuffer.find(buffer);
        if (it == m_byBuffer.end()) return false;
        *object = it->second;
        return true;
    }

  private:
    ComPtr<ITracker> m_inner;
    const BYTE* m_current = nullptr;  // the camera's streaming thread only
    std::mutex m_lock;                // guards m_byBuffer
    std::map<const BYTE*, TrackedObject2d> m_byBuffer;
};

class EndToEnd : public ModuleGraphTest {
  protected:
    EndToEnd() : ModuleGraphTest("trinocle_e2e") {}
    void SetUp() override {
        scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
    }

    std::string scenePath;
};

TEST_F(EndToEnd, ThreeSimulatedCamerasAreTrackedForTenSeconds) {
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    ASSERT_EQ(scene->cameraCount(), kCameras);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.putVoid()),
              S_OK);
    ComPtr<IBaseFilter> trinocle;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, trinocle.putVoid()),
        S_OK);
    ComPtr<ITrinocleFilter> filter;
    ASSERT_EQ(trinocle.as(filter), S_OK);
    ASSERT_EQ(filter->SetTrackerClsid(&CLSID_Hueward), S_OK);
    ASSERT_EQ(filter->SetTrackers(kCameras, nullptr), S_OK);  // Hueward by class id, through the registry

    // Wrap each tracker the filter made, to see what it reports for each frame.
    std::vector<ComPtr<RecordingTracker>> recorders;
    std::vector<ITracker*> wrapped;
    for (ComPtr<ITracker>& tracker : trackersOf(filter.get())) {
        ASSERT_NE(tracker, nullptr);
        ComPtr<IHuewardTracker> hueward;
        ASSERT_EQ(tracker->QueryInterface(IID_IHuewardTracker, hueward.putVoid()), S_OK);
        recorders.push_back(makeObject<RecordingTracker>(std::move(tracker)));
        wrapped.push_back(recorders.back().get());
    }
    ASSERT_EQ(filter->SetTrackers(kCameras, wrapped.data()), S_OK);
    ASSERT_EQ(graph->AddFilter(trinocle.get(), u"3d Tracker"), S_OK);

    // The simulated cameras, through the system device enumerator as a host finds them.
    ComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.putVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_OK);
    std::vector<ComPtr<IBaseFilter>> cameras, renderers;
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    while (cameras.size() < kCameras && monikers->Next(1, moniker.put(), &fetched) == S_OK && fetched == 1) {
        ComPtr<IBaseFilter> camera;
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, camera.putVoid()), S_OK);
        CLSID clsid{};
        camera->GetClassID(&clsid);
        if (clsid == CLSID_SimCameraSource) cameras.push_back(camera);
    }
    ASSERT_EQ(cameras.size(), std::size_t(kCameras));

    const char16_t* inputs[] = {u"Input 0", u"Input 1", u"Input 2"};
    const char16_t* outputs[] = {u"Output 0", u"Output 1", u"Output 2"};
    for (int i = 0; i < kCameras; ++i) {
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(cameras[i].get(), nullptr)));
        ComPtr<IBaseFilter> renderer;
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.putVoid()),
                  S_OK);
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), nullptr)));
        renderers.push_back(renderer);
        ComPtr<IPin> capture, input, output, render;
        ASSERT_EQ(cameras[i]->FindPin(u"Capture", capture.put()), S_OK);
        ASSERT_EQ(trinocle->FindPin(inputs[i], input.put()), S_OK);
        ASSERT_EQ(trinocle->FindPin(outputs[i], output.put()), S_OK);
        ComPtr<IEnumPins> pins;
        renderer->EnumPins(pins.put());
        ASSERT_EQ(pins->Next(1, render.put(), &fetched), S_OK);
        ASSERT_EQ(graph->Connect(capture.get(), input.get()), S_OK);
        ASSERT_EQ(graph->Connect(output.get(), render.get()), S_OK);

        // No copies: the renderer uses the camera's own allocator, handed on by the filter.
        ComPtr<IMemInputPin> ours, theirs;
        ComPtr<IMemAllocator> cameraAllocator, rendererAllocator;
        ASSERT_EQ(input.as(ours), S_OK);
        ASSERT_EQ(render.as(theirs), S_OK);
        ASSERT_EQ(ours->GetAllocator(cameraAllocator.put()), S_OK);
        ASSERT_EQ(theirs->GetAllocator(rendererAllocator.put()), S_OK);
        EXPECT_EQ(cameraAllocator.get(), rendererAllocator.get());
        ALLOCATOR_PROPERTIES props{};
        cameraAllocator->GetProperties(&props);
        EXPECT_EQ(props.cBuffers, 5);
    }

    // Each set's callback: the reference frame's buffer, time and what its camera's tracker reported.
    struct Sample {
        int camera;
        REFERENCE_TIME time;
        TrackedObject2d object;
        bool found;
    };
    std::mutex lock;
    std::vector<Sample> samples;
    std::atomic<long> callbacks{0};
    std::atomic<int> referenceCamera{0};
    auto callback = makeObject<FunctionCallback>([&](const auto&, BYTE* data, IMediaSample* sample) {
        ++callbacks;
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        const int camera = referenceCamera.load();
        Sample s{camera, start, {}, recorders[camera]->objectIn(data, &s.object)};
        std::lock_guard l(lock);
        samples.push_back(s);
    });
    ASSERT_EQ(filter->AddCallback(callback.get()), S_OK);

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // Each camera in turn is the reference camera for a third of the run.
    std::vector<ComPtr<IRenderedSamples>> rendered(kCameras);
    for (int i = 0; i < kCameras; ++i) ASSERT_EQ(renderers[i].as(rendered[i]), S_OK);
    for (int phase = 1; phase <= kCameras; ++phase) {
        EXPECT_EQ(rendered[0]->WaitForRendered(kSets * phase / kCameras, 20000), S_OK);
        if (phase < kCameras) {
            ASSERT_EQ(filter->SetReferenceCamera(phase), S_OK);
            referenceCamera = phase;
        }
    }
    ASSERT_EQ(control->Stop(), S_OK);

    // Every set went to all three renderers, once, with one callback, its frames within 16.67 ms.
    std::vector<std::vector<REFERENCE_TIME>> times(kCameras);
    LONG counts[kCameras];
    for (int i = 0; i < kCameras; ++i) {
        rendered[i]->GetRenderedCount(&counts[i]);
        rendered[i]->GetSampleTimes(&times[i]);
    }
    // The graph stops the renderers before the filter, so the last set or two may reach only some of
    // them; every other set reached all three, and each set had one callback.
    EXPECT_GE(counts[0], kSets);
    for (int i = 0; i < kCameras; ++i) {
        EXPECT_GE(callbacks.load(), counts[i]);
        EXPECT_LE(callbacks.load(), counts[i] + 2);
    }
    // The set rule accepts a front frame that is still the closest of its queue however far it lies,
    // so a camera that drops frames (a loaded machine) can make a wider set; those must stay rare and
    // within two frame periods.
    std::size_t sets = 0, wide = 0;
    for (std::size_t k = 0; k < times[0].size() && k < times[1].size() && k < times[2].size(); ++k) {
        const auto [lo, hi] = std::minmax({times[0][k], times[1][k], times[2][k]});
        ++sets;
        if (hi - lo > 166666) ++wide;
        EXPECT_LE(hi - lo, 2 * 333334) << "set " << k;
    }
    std::printf("%zu of %zu sets wider than 16.67 ms\n", wide, sets);
    EXPECT_LE(wide * 50, sets) << "more than 2 % of the sets are wider than 16.67 ms";

    // After learning (the first 30 frames), each tracker's object follows the ball's projection.
    // Trackers report rows of the bottom-up frames; the ground truth counts rows from the top.
    double worst = 0;
    int compared = 0;
    for (const Sample& s : samples) {
        if (s.time < 2 * UNITS || !s.found) continue;  // learning, then the ball starts to move
        const sim::FrameTruth truth = scene->truth(s.camera, double(s.time) / UNITS);
        ASSERT_FALSE(truth.balls.empty());
        if (!truth.balls[0].inImage) continue;
        const double x = s.object.x;
        const double y = scene->camera(s.camera).height - 1 - s.object.y;
        worst = std::max(worst, std::hypot(x - truth.balls[0].x, y - truth.balls[0].y));
        ++compared;
    }
    EXPECT_GT(compared, kSets / 2);
    EXPECT_LE(worst, 3.0) << "largest distance from the ground truth, px";
    RecordProperty("worst_px", std::to_string(worst));
    std::printf("tracked %d reference frames; largest distance from the ground truth %.2f px\n", compared,
                worst);

    filter->RemoveCallback(callback.get());
    for (auto& f : cameras) graph->RemoveFilter(f.get());
    for (auto& f : renderers) graph->RemoveFilter(f.get());
    graph->RemoveFilter(trinocle.get());
}

}  // namespace
}  // namespace trinocle::test
