// TsHueward on 640x480 B,G,R frames: tracking a disc, searching the whole frame, learning.
#include <benchmark/benchmark.h>

#include "scene.h"
#include "tarsel/hueward.h"

namespace {

using hueward_scene::Scene;

constexpr int kW = 640, kH = 480;

struct Fixture {
    Scene scene{kW, kH, Scene::Backdrop::Textured};
    PxlImage* frames[2];
    PxlImage* empty;
    TsHueward tracker;

    Fixture() {
        for (PxlImage*& f : frames) f = tsCreateImage(tsSize(kW, kH), 8, 3);
        empty = tsCreateImage(tsSize(kW, kH), 8, 3);
        scene.render(frames[0], 320, 240, 30);
        scene.render(frames[1], 324, 237, 30);
        scene.render(empty, -200, -200, 30);
        int bins[] = {20};
        tracker.set_hist_dims(1, bins);
        tracker.set_hist_bin_range(0, 1, 180);
        tracker.m_lowerLimit[1] = 20;
        tracker.m_lowerLimit[2] = 40;
        tracker.m_upperLimit[2] = 240;
        for (int i = 0; i < 30; ++i) {
            tracker.m_window = learningRect();
            tracker.update_histogram(frames[0]);
            tracker.track_object(frames[0]);
        }
        for (int i = 0; i < 5; ++i) tracker.track_object(frames[0]);
    }
    ~Fixture() {
        for (PxlImage*& f : frames) tsReleaseImage(&f);
        tsReleaseImage(&empty);
    }
    static TsRect learningRect() {
        return tsRect(int(0.47 * kW), int(0.47 * kH), int(0.06 * kW), int(0.07 * kH));
    }
};

// The disc moves 5 px between frames; the window follows it.
void BM_TrackObjectTracked(benchmark::State& state) {
    Fixture f;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.tracker.track_object(f.frames[i++ & 1]));
    state.counters["window_px"] = f.tracker.m_window.width * f.tracker.m_window.height;
}
BENCHMARK(BM_TrackObjectTracked)->Unit(benchmark::kMicrosecond);

// The window covers the whole frame and the disc is in it: one full back projection, then the
// window closes in.
void BM_TrackObjectFullFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.tracker.m_window = tsRect(0, 0, kW, kH);
        benchmark::DoNotOptimize(f.tracker.track_object(f.frames[0]));
    }
}
BENCHMARK(BM_TrackObjectFullFrame)->Unit(benchmark::kMicrosecond);

// Lost: nothing in view and the search already spans the frame.
void BM_TrackObjectLostFullFrame(benchmark::State& state) {
    Fixture f;
    for (int i = 0; i < 20; ++i) f.tracker.track_object(f.empty);
    for (auto _ : state) benchmark::DoNotOptimize(f.tracker.track_object(f.empty));
    state.counters["window_px"] = f.tracker.m_window.width * f.tracker.m_window.height;
}
BENCHMARK(BM_TrackObjectLostFullFrame)->Unit(benchmark::kMicrosecond);

// Learning from the plug-in's middle rectangle (38 x 33 at 640 x 480), and from a larger window.
void BM_UpdateHistogram(benchmark::State& state) {
    Fixture f;
    const int side = static_cast<int>(state.range(0));
    const TsRect r = side == 0 ? Fixture::learningRect() : tsRect(320 - side / 2, 240 - side / 2, side, side);
    for (auto _ : state) {
        f.tracker.m_window = r;
        benchmark::DoNotOptimize(f.tracker.update_histogram(f.frames[0]));
    }
}
BENCHMARK(BM_UpdateHistogram)->Arg(0)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
