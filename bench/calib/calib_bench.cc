// Corner detection, a three-camera calibration attempt and 3D location, on the sample scene's frames.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sim/scene.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"

namespace {

// Times corner detection, camera calibration and point location on frames the simulator draws
// before each timed loop, so drawing is not measured. render() fills a Frames with one image and
// one set of intrinsics per camera, in the same camera order, because the calibration takes them
// as parallel arrays. A Frames owns its images and releases them when the benchmark function
// returns. The location benchmark calibrates first, since the locator needs the resulting camera
// infos.
struct Frames {
    std::unique_ptr<sim::Simulator> sim;
    std::vector<PxlImage*> images;
    std::vector<CameraIntrinsics> intrinsics;
    ~Frames() {
        for (PxlImage*& p : images) tsReleaseImage(&p);
    }
};

// The sample scene's three cameras at time t (bottom-up frames, as the filter hands them over).
std::unique_ptr<Frames> render(double t, bool hideBoard = false) {
    auto f = std::make_unique<Frames>();
    std::string error;
    sim::SceneDesc scene;
    if (!sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &scene, &error)) std::abort();
    // The benchmarks render at time 1.0, long before 1e9, so the board stays out of every frame.
    if (hideBoard) scene.board.shownFrom = 1e9;
    f->sim = std::make_unique<sim::Simulator>(scene);
    for (int c = 0; c < f->sim->cameraCount(); ++c) {
        const sim::CameraDesc& d = f->sim->camera(c);
        PxlImage* img = tsCreateImage(tsSize(d.width, d.height), TS_DEPTH_8U, 3);
        // Must agree with the bottom-up rows that the render call below writes, or the detector
        // would read the image upside down.
        img->origin = TS_ORIGIN_BL;
        f->sim->render(c, t, img->imageData, img->widthStep, true);
        f->images.push_back(img);
        CameraIntrinsics in{{float(d.cx), float(d.cy)},
                            {float(d.fx), float(d.fy)},
                            {float(d.k1), float(d.k2), float(d.p1), float(d.p2)}};
        f->intrinsics.push_back(in);
    }
    return f;
}

void BM_FindCorners640x480(benchmark::State& state) {
    auto f = render(1.0, state.range(0) == 0);
    // Room for the 5 x 3 = 15 corners requested below.
    std::vector<TsBoardPoint> corners(15);
    bool found = false;
    for (auto _ : state) {
        found = tsFindCheckerboardCorners(f->images[1], tsSize(5, 3), corners.data());
        benchmark::DoNotOptimize(corners.data());
    }
    state.SetLabel(found ? "found" : "not found");
}
// Arg 1: board in view; 0: no board (the cost of a failed attempt).
BENCHMARK(BM_FindCorners640x480)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A failed attempt is a valid case here, so the outcome only sets the label and is not reported as
// an error.
void BM_CalibrateThreeCameras(benchmark::State& state) {
    auto f = render(1.0, state.range(0) == 0);
    std::vector<CameraInfo> infos(3);
    bool ok = false;
    for (auto _ : state) {
        ok = ts3dTrackerCalibrateCameras(3, f->intrinsics.data(), tsSize(5, 3), 0.08f, f->images.data(),
                                         infos.data());
        benchmark::DoNotOptimize(infos.data());
    }
    state.SetLabel(ok ? "calibrated" : "no board");
}
BENCHMARK(BM_CalibrateThreeCameras)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LocateTenObjectsThreeCameras(benchmark::State& state) {
    auto f = render(1.0);
    std::vector<CameraInfo> infos(3);
    if (!ts3dTrackerCalibrateCameras(3, f->intrinsics.data(), tsSize(5, 3), 0.08f, f->images.data(),
                                     infos.data()))
        std::abort();
    // Ten points above the board projected into every camera, with noise.
    const int m = 10;
    std::vector<TrackedObject2d> table(3 * m);
    // The fixed seed gives the same ten points on each run, which keeps timings comparable.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.15, 0.15);
    for (int k = 0; k < m; ++k) {
        sim::Vec3 p{u(rng), 0.1 + u(rng), 0.15 + u(rng)};
        for (int c = 0; c < 3; ++c) {
            double x, y;
            f->sim->project(c, p, &x, &y);
            // Row c holds camera c's m sightings, rotated by c so that an object's slot differs
            // between cameras: object 9 lands in slots 9, 10 and 21 (2 * 10 + 11 % 10).
            table[c * m + (k + c) % m] = {k, int(std::lround(x)), int(std::lround(y))};
        }
    }
    std::vector<TrackedObject3d> out(m);
    int n = 0;
    for (auto _ : state) {
        n = ts3dTrackerLocateObjects(3, m, infos.data(), table.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    if (n != m) state.SkipWithError("not every object located");
}
BENCHMARK(BM_LocateTenObjectsThreeCameras)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
