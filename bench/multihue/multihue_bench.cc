// Cost per 640x480 frame of Multihue's Process once the colours are learnt, with 1 and with 3 balls
// in view (the crossing scene of the tracker's tests), positions only and with every drawing on.
// The frames are rendered once beforehand, so only the tracker is timed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "com/comptr.h"
#include "multihue_tracker.h"
#include "sim/scene.h"

namespace {

constexpr char kScene[] = R"(sky 0x9aa4ae
light 0.3 -0.6 1
floor
  height 0
  colors 0x8a7a66 0x5a4e40
  tile 0.3
end
backdrop
  position 0 1.5 0
  normal 0 -1 0
  colors 0x5f7f98 0xc8c0a0
  scale 0.35
end
camera front
  size 640 480
  focal 560 560
  position 0 -1.4 0.45
  lookat 0 0 0.3
  fps 30
  noise 1.5
end
ball red
  color 0xe01040
  radius 0.07
  key 0 -0.45 0 0.35
  key 3 0.45 0 0.35
end
ball green
  color 0x20c040
  radius 0.07
  key 0 0.45 0.2 0.3
  key 3 -0.45 0.2 0.3
end
ball blue
  color 0x2050e0
  radius 0.07
  key 0 0 -0.1 0.1
  key 3 0.05 -0.1 0.55
end
)";

constexpr int kFrames = 90;

void BM_ProcessFrame(benchmark::State& state) {
    const int balls = int(state.range(0));
    const int flags = int(state.range(1));
    sim::SceneDesc desc;
    std::string error;
    if (!sim::parseScene(kScene, "bench", &desc, &error)) return state.SkipWithError(error.c_str());
    desc.balls.resize(balls);
    sim::Simulator sim(desc);
    const int width = 640, height = 480, step = width * 3;
    std::vector<std::vector<unsigned char>> frames(kFrames,
                                                   std::vector<unsigned char>(std::size_t(step) * height));
    for (int k = 0; k < kFrames; ++k) sim.render(0, k / 30.0, frames[k].data(), step, true);
    std::vector<unsigned char> work(frames[0].size());

    HRESULT hr = S_OK;
    auto* tracker =
        static_cast<multihue::MultihueTracker*>(multihue::MultihueTracker::CreateInstance(nullptr, &hr));
    ComPtr<ITracker> hold;
    tracker->NonDelegatingQueryInterface(IID_ITracker, hold.putVoid());
    tracker->SetNumberOfObjects(balls);
    tracker->SetOutputFlags(flags);
    PxlImage header;
    tsInitImageHeader(&header, {width, height}, TS_DEPTH_8U, 3, TS_ORIGIN_BL, 4);
    tsSetData(&header, work.data(), step);
    tracker->SetFormat(&header);
    work = frames[0];
    tracker->Process(&header);  // learns
    int found = 0;
    tracker->GetFoundObjectCount(&found);
    if (found != balls) return state.SkipWithError("the balls were not learnt");

    // Frames in order, there and back, so the objects move as in a video.
    int k = 0, dir = 1;
    std::vector<TrackedObject2d> objects;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(frames[k].begin(), frames[k].end(), work.begin());
        if (k + dir < 0 || k + dir >= kFrames) dir = -dir;
        k += dir;
        state.ResumeTiming();
        tracker->Process(&header);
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
