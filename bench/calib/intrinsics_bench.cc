// Intrinsics calibration from 30 views of a 9 × 6-square board at 640 × 480 (the sample camera with
// strong barrel distortion, noise σ = 1): corner detection in the 30 frames, the whole calibration,
// and its two steps (closed-form estimate, joint refinement with uncertainties).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/board_poses.h"
#include "sim/scene.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"
#include "tarsel/intrinsics.h"

namespace {

// Times intrinsics calibration as a whole and in its separate steps, all on one shared set of
// simulated board views. session() renders and detects that set on its first call, and each
// benchmark calls it before its timed loop, so the preparation is not measured. Corner detection
// works from the stored frames, while the calibration benchmarks use only the corners already
// found in them.
constexpr int kViews = 30;
// Inner corners, one fewer than the squares each way: 9 x 6 squares give 8 x 5, hence the 40
// points per view below.
const TsSize kInner = {8, 5};

// frames[i] is the image in which views[i] was found; the images are owned here and released with
// the session.
struct Session {
    std::vector<PxlImage*> frames;
    std::vector<tarsel::BoardView> views;
    ~Session() {
        for (PxlImage*& p : frames) tsReleaseImage(&p);
    }
};

const Session& session() {
    static Session s = [] {
        Session out;
        sim::SceneDesc scene;
        std::string error;
        if (!sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/board-poses.scene", &scene, &error)) std::abort();
        sim::BoardPoseOptions o;
        o.count = kViews + 10;  // a few steep poses may defeat the detector
        o.seed = 3;
        scene.board.poses = sim::generateBoardPoses(scene.cameras[0], scene.board, o);
        sim::Simulator sim(scene);
        // Tries up to 40 poses but stops at the 30th success, so up to ten failed detections are
        // tolerated.
        for (int i = 0; i < o.count && static_cast<int>(out.views.size()) < kViews; ++i) {
            PxlImage* img = tsCreateImage(tsSize(640, 480), TS_DEPTH_8U, 3);
            sim.render(0, i, reinterpret_cast<std::uint8_t*>(img->imageData), img->widthStep, false);
            tarsel::BoardView v(40);
            if (!tsFindCheckerboardCorners(img, kInner, v.data())) {
                // A rejected frame never enters the session, whose destructor would release it, so
                // it has to be released here.
                tsReleaseImage(&img);
                continue;
            }
            out.frames.push_back(img);
            out.views.push_back(v);
        }
        if (static_cast<int>(out.views.size()) < kViews) std::abort();
        return out;
    }();
    return s;
}

// One iteration covers all 30 frames, so the time per frame is the reported figure divided by 30.
void BM_DetectCornersIn30Frames(benchmark::State& state) {
    const Session& s = session();
    tarsel::BoardView v(40);
    for (auto _ : state)
        for (PxlImage* f : s.frames) benchmark::DoNotOptimize(tsFindCheckerboardCorners(f, kInner, v.data()));
}
BENCHMARK(BM_DetectCornersIn30Frames)->Unit(benchmark::kMillisecond);

void BM_CalibrateIntrinsics30Views(benchmark::State& state) {
    const Session& s = session();
    // Declared outside the loop so that the last run's status, error and iteration count can be
    // reported afterwards.
    tarsel::IntrinsicsResult r;
    for (auto _ : state) {
        r = tarsel::calibrateIntrinsics(s.views, kInner, 0.04, tsSize(640, 480));
        benchmark::DoNotOptimize(r.params);
    }
    if (r.status != tarsel::IntrinsicsStatus::Ok) state.SkipWithError(r.message.c_str());
    // Keeps five characters of the six-decimal text, for example 0.712340 becomes 0.712.
    state.SetLabel("rms " + std::to_string(r.rmsError).substr(0, 5) + " px, " + std::to_string(r.iterations) +
                   " iterations");
}
BENCHMARK(BM_CalibrateIntrinsics30Views)->Unit(benchmark::kMillisecond);

void BM_ClosedFormEstimate30Views(benchmark::State& state) {
    const Session& s = session();
    for (auto _ : state) {
        tarsel::IntrinsicsResult r = tarsel::initialIntrinsics(s.views, kInner, 0.04, tsSize(640, 480));
        benchmark::DoNotOptimize(r.params);
    }
}
BENCHMARK(BM_ClosedFormEstimate30Views)->Unit(benchmark::kMillisecond);

// The closed-form estimate is made once, untimed, and every iteration refines from that same
// start, so only the refinement is measured.
void BM_Refinement30Views(benchmark::State& state) {
    const Session& s = session();
    const tarsel::IntrinsicsResult initial =
        tarsel::initialIntrinsics(s.views, kInner, 0.04, tsSize(640, 480));
    for (auto _ : state) {
        tarsel::IntrinsicsResult r =
            tarsel::refineIntrinsics(s.views, kInner, 0.04, tsSize(640, 480), initial);
        benchmark::DoNotOptimize(r.params);
    }
}
BENCHMARK(BM_Refinement30Views)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
