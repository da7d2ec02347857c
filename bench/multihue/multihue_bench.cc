// Cost per 640x480 frame of Multihue's Process once the colours are learnt, with 1 and with 3 balls
// in view (the crossing scene of the tracker's tests), positions only and with every drawing on.
// The frames are rendered once beforehand, so only the tracker is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "multihue/testing/crossing.h"

namespace {

constexpr int kFrames = 90;

void BM_ProcessFrame(benchmark::State& state) {
    const int balls = int(state.range(0));
    const int flags = int(state.range(1));
    std::string error;
    const auto sim = multihue::testing::crossingScene(balls, &error);
    if (!sim) return state.SkipWithError(error.c_str());
    std::vector<multihue::testing::Frame> frames;
    for (int k = 0; k < kFrames; ++k) frames.push_back(multihue::testing::render(*sim, k / 30.0));
    multihue::testing::Frame work = multihue::testing::render(*sim, 0);

    const multihue::testing::HeldTracker tracker = multihue::testing::newTracker();
    tracker->SetNumberOfObjects(balls);
    tracker->SetOutputFlags(flags);
    tracker->SetFormat(&work.header);
    tracker->Process(&work.header);  // learns
    int found = 0;
    tracker->GetFoundObjectCount(&found);
    if (found != balls) return state.SkipWithError("the balls were not learnt");

    // Frames in order, there and back, so the objects move as in a video.
    int k = 0, dir = 1;
    std::vector<TrackedObject2d> objects;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(frames[k].pixels.begin(), frames[k].pixels.end(), work.pixels.begin());
        if (k + dir < 0 || k + dir >= kFrames) dir = -dir;
        k += dir;
        state.ResumeTiming();
        tracker->Process(&work.header);
        tracker->GetTrackedObjects(&objects);
        benchmark::DoNotOptimize(objects.data());
    }
    state.counters["objects_found"] = double(objects.size());
}

BENCHMARK(BM_ProcessFrame)
    ->ArgNames({"balls", "flags"})
    ->Args({1, MOT_OUTPUT_POSITIONS})
    ->Args({3, MOT_OUTPUT_POSITIONS})
    ->Args({3, MOT_OUTPUT_POSITIONS | MOT_OUTPUT_CLASSIFIED | MOT_OUTPUT_BOXES})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
