// Hueward's Process on 640x480 RGB24 frames from the simulator (the sample scene's centre camera, with
// its floor, backdrop, board and noise), drawing included: the ball the tracker learnt while it moves,
// the ball out of view (the tracker lost it and searches the frame), and the two in turn.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "hueward_tracker.h"
#include "sim/scene.h"

namespace {

constexpr int kCamera = 1;
constexpr int kSequence = 60;  // frames timed in turn

struct Sequence {
    PxlImage image{};
    std::vector<std::vector<unsigned char>> frames;  // bottom-up RGB24, as the camera pins deliver
    std::vector<unsigned char> work;                 // Process draws into the frame it gets
};

// Frames at the camera's rate from time t0 on; ballShown false moves the ball far behind the camera.
bool renderSequence(double t0, int count, bool ballShown, Sequence* s) {
    std::string error;
    sim::SceneDesc scene;
    if (!sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &scene, &error)) return false;
    if (!ballShown)
        for (sim::BallDesc& b : scene.balls) {
            b.path = sim::Trajectory{};
            b.path.a = {0, -50, 0};
        }
    sim::Simulator sim(scene);
    const sim::CameraDesc& c = sim.camera(kCamera);
    tsInitImageHeader(&s->image, tsSize(c.width, c.height), TS_DEPTH_8U, 3, TS_ORIGIN_BL);
    for (int k = 0; k < count; ++k) {
        std::vector<unsigned char> f(static_cast<std::size_t>(s->image.widthStep) * c.height);
        if (!sim.render(kCamera, t0 + k / c.fps, f.data(), s->image.widthStep, true, 3)) return false;
        s->frames.push_back(std::move(f));
    }
    s->work.resize(s->frames[0].size());
    tsSetData(&s->image, s->work.data(), s->image.widthStep);
    return true;
}

ComPtr<ITracker> newTracker() {
    HRESULT hr = S_OK;
    CUnknown* object = hueward::HuewardTracker::CreateInstance(nullptr, &hr);
    ComPtr<ITracker> tracker;
    object->NonDelegatingQueryInterface(IID_ITracker, tracker.putVoid());
    return tracker;
}

// Learns the ball where it hovers in the middle of the view (the scene's first two seconds).
bool learn(ITracker* tracker) {
    Sequence still;
    if (!renderSequence(0.0, hueward::kCalibrationFrames + 5, true, &still)) return false;
    tracker->SetFormat(&still.image);
    for (const auto& f : still.frames) {
        still.work = f;
        tracker->Process(&still.image);
    }
    return true;
}

void timeSequence(benchmark::State& state, ITracker* tracker, Sequence& s) {
    tracker->SetFormat(&s.image);
    std::vector<TrackedObject2d> objects;
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.work.data(), s.frames[k].data(), s.work.size());
        k = (k + 1) % s.frames.size();
        state.ResumeTiming();
        tracker->Process(&s.image);
        objects.clear();
        tracker->GetTrackedObjects(&objects);
        benchmark::DoNotOptimize(objects.data());
    }
    // Where the last frame's object was reported (the window's centre; the frame's centre when lost).
    state.counters["x"] = objects.empty() ? -1 : objects[0].x;
    state.counters["y"] = objects.empty() ? -1 : objects[0].y;
}

// The ball circling away from the middle (2 s on), 60 frames in turn.
void BM_HuewardProcessMovingBall640x480(benchmark::State& state) {
    ComPtr<ITracker> tracker = newTracker();
    Sequence moving;
    if (!learn(tracker.get()) || !renderSequence(2.0, kSequence, true, &moving)) {
        state.SkipWithError("the sample scene does not render");
        return;
    }
    timeSequence(state, tracker.get(), moving);
}
BENCHMARK(BM_HuewardProcessMovingBall640x480)->Unit(benchmark::kMicrosecond);

// The ball out of view: after 40 frames the search covers the frame.
void BM_HuewardProcessLostBall640x480(benchmark::State& state) {
    ComPtr<ITracker> tracker = newTracker();
    Sequence empty;
    if (!learn(tracker.get()) || !renderSequence(2.0, kSequence, false, &empty)) {
        state.SkipWithError("the sample scene does not render");
        return;
    }
    tracker->SetFormat(&empty.image);
    for (int i = 0; i < 40; ++i) {
        empty.work = empty.frames[i % empty.frames.size()];
        tracker->Process(&empty.image);
    }
    timeSequence(state, tracker.get(), empty);
}
BENCHMARK(BM_HuewardProcessLostBall640x480)->Unit(benchmark::kMicrosecond);

// The ball in view for 20 frames and out of it for 40, in turn: losing it, the search growing from
// where it was to the whole frame, and taking it up again, on average per frame.
void BM_HuewardProcessBallLeavingAndReturning640x480(benchmark::State& state) {
    ComPtr<ITracker> tracker = newTracker();
    Sequence moving, empty;
    if (!learn(tracker.get()) || !renderSequence(2.0, 20, true, &moving) ||
        !renderSequence(2.0, 40, false, &empty)) {
        state.SkipWithError("the sample scene does not render");
        return;
    }
    Sequence cycle;
    cycle.image = moving.image;
    cycle.frames = moving.frames;
    cycle.frames.insert(cycle.frames.end(), empty.frames.begin(), empty.frames.end());
    cycle.work.resize(cycle.frames[0].size());
    tsSetData(&cycle.image, cycle.work.data(), cycle.image.widthStep);
    timeSequence(state, tracker.get(), cycle);
}
BENCHMARK(BM_HuewardProcessBallLeavingAndReturning640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
