// Hueward's Process on 640x480 RGB24 frames of a ball it tracks, drawing included.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "com/comptr.h"
#include "hueward_tracker.h"

namespace {

// A red ball of radius 30 on grey at (cx, cy), picture coordinates of a bottom-up frame.
void render(std::vector<unsigned char>& pixels, const PxlImage& image, double cx, double cy) {
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = pixels.data() + (image.height - 1 - y) * image.widthStep;
        for (int x = 0; x < image.width; ++x) {
            const bool ball = std::hypot(x - cx, y - cy) <= 30;
            row[3 * x + 0] = ball ? 30 : 90;
            row[3 * x + 1] = ball ? 40 : 90;
            row[3 * x + 2] = ball ? 220 : 90;
        }
    }
}

void BM_HuewardProcess640x480(benchmark::State& state) {
    HRESULT hr = S_OK;
    CUnknown* object = hueward::HuewardTracker::CreateInstance(nullptr, &hr);
    ComPtr<ITracker> tracker;
    object->NonDelegatingQueryInterface(IID_ITracker, tracker.putVoid());

    PxlImage image{};
    tsInitImageHeader(&image, tsSize(640, 480), TS_DEPTH_8U, 3, TS_ORIGIN_BL);
    std::vector<unsigned char> pristine(static_cast<std::size_t>(image.widthStep) * image.height);
    std::vector<unsigned char> frame(pristine.size());
    tsSetData(&image, frame.data(), image.widthStep);
    tracker->SetFormat(&image);

    // Learn the ball at the centre, then time steady tracking of the same scene.
    render(pristine, image, 320, 240);
    for (int i = 0; i < hueward::kCalibrationFrames + 5; ++i) {
        frame = pristine;
        tracker->Process(&image);
    }
    std::vector<TrackedObject2d> objects;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.data(), pristine.data(), frame.size());
        state.ResumeTiming();
        tracker->Process(&image);
        objects.clear();
        tracker->GetTrackedObjects(&objects);
        benchmark::DoNotOptimize(objects.data());
    }
    state.counters["x"] = objects.empty() ? -1 : objects[0].x;
    state.counters["y"] = objects.empty() ? -1 : objects[0].y;
}
BENCHMARK(BM_HuewardProcess640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
