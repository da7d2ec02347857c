// Engine cost per frame set: three cameras, 640x480 RGB24 samples; bare (no trackers, so the location
// step never runs), and with trackers that each report one object on calibrated cameras, so every set
// goes through the location step as it does for a user.
#include <benchmark/benchmark.h>

#include "engine.h"
#include "trinocle/testing/doubles.h"

namespace {

using namespace trinocle;
using namespace trinocle::test;

// Three cameras 0.3 apart on the x axis, 2 units before the origin, looking along +z (focal length
// 500, no distortion), and where each sees the origin.
CameraInfo cameraAt(float x) {
    CameraInfo info{};
    info.valid = 1;
    const float f = 500;
    const float rows[4][4] = {{1 / f, 0, 0, x}, {0, 1 / f, 0, 0}, {0, 0, 1, -2}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) info.matrix[r][c] = rows[r][c];
    info.principalPoint[0] = 320;
    info.principalPoint[1] = 240;
    return info;
}
constexpr float kCameraX[3] = {-0.3f, 0.0f, 0.3f};

void runSets(benchmark::State& state, bool withCallback, bool withTrackers) {
    constexpr int kCameras = 3;
    const PxlImage format = rgbHeader(640, 480, TS_ORIGIN_BL);
    NullOutputs outputs;
    Engine engine(&outputs);
    std::vector<ComPtr<ITracker>> trackers;
    if (withTrackers)
        for (int c = 0; c < kCameras; ++c) {
            // The origin seen from camera c: u = 320 + 500 * (0 - x) / 2.
            const int u = static_cast<int>(320 - 250 * kCameraX[c]);
            trackers.push_back(
                asTracker(makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, u, 240}})));
        }
    engine.setCameraCount(kCameras, trackers);
    for (int c = 0; c < kCameras; ++c) engine.setFormat(c, format);
    if (withTrackers)
        engine.setCameraInfos({cameraAt(kCameraX[0]), cameraAt(kCameraX[1]), cameraAt(kCameraX[2])});
    int calls = 0;
    auto callback = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) { ++calls; });
    if (withCallback) engine.addCallback(callback.get());
    engine.activate();

    std::vector<ComPtr<IMediaSample>> samples;
    for (int c = 0; c < kCameras; ++c) samples.push_back(TestSample::make(0, format.imageSize));
    REFERENCE_TIME t = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCameras; ++c) {
            samples[c]->SetTime(&t, nullptr);
            engine.receive(c, samples[c].get());
        }
        t += 333333;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sets"] = benchmark::Counter(static_cast<double>(state.iterations()));
    if (withTrackers) state.counters["located"] = static_cast<double>(engine.results().size());
}

void BM_EngineFrameSet3Cameras(benchmark::State& state) { runSets(state, false, false); }
void BM_EngineFrameSet3CamerasOneCallback(benchmark::State& state) { runSets(state, true, false); }
void BM_EngineFrameSet3CamerasTrackingOneObject(benchmark::State& state) { runSets(state, true, true); }

BENCHMARK(BM_EngineFrameSet3Cameras);
BENCHMARK(BM_EngineFrameSet3CamerasOneCallback);
BENCHMARK(BM_EngineFrameSet3CamerasTrackingOneObject);

}  // namespace

BENCHMARK_MAIN();
