// The location step with and without the accuracy work, for 10 objects in 4 cameras: today's plain
// least-squares location, and extrapolation of every camera's positions to the reference frame's time
// followed by robust location (one camera off for half of the objects), and that with the balls'
// outlines moved to their centres.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "motion.h"
#include "sim/scene.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"

namespace {

// Times three ways of locating the same ten objects from four cameras. makeRig calibrates
// simulated cameras, projects moving points into a table of positions and records two frames per
// camera in a history. Each benchmark builds its own rig from the same seed, so all three work on
// equal input. The plain one passes the table on as it is; the other two first extrapolate a fresh
// copy to camera 0's time in each iteration. After the loop each checks that its last call located
// all the objects.
constexpr int kCameras = 4;
constexpr int kObjects = 10;

// Camera c's positions fill table[c * kObjects] up to the next camera's block, and infos, times
// and history are indexed by the same c. times[0] serves as the reference time.
struct Rig {
    std::vector<CameraInfo> infos;
    std::vector<TrackedPosition2d> table;  // camera-major, at each camera's own frame time
    std::vector<REFERENCE_TIME> times;     // each camera's frame time
    std::vector<trinocle::MotionHistory> history;
};

// The decoy rig's four cameras, calibrated from their view of the board; ten points moving at 1 m/s
// projected at each camera's frame times (the previous frame into the history).
Rig makeRig() {
    Rig rig;
    std::string error;
    sim::SceneDesc scene;
    if (!sim::loadScene(QUENSA_SOURCE_DIR "/filters/trinocle/tests/scenes/decoy.scene", &scene, &error))
        std::abort();
    sim::Simulator s(scene);
    std::vector<PxlImage*> images;
    std::vector<CameraIntrinsics> intrinsics;
    for (int c = 0; c < kCameras; ++c) {
        const sim::CameraDesc& d = s.camera(c);
        PxlImage* image = tsCreateImage(tsSize(d.width, d.height), TS_DEPTH_8U, 3);
        // Time 0 supplies the view of the board that the calibration below works from.
        s.render(c, 0, image->imageData, image->widthStep, false);
        images.push_back(image);
        intrinsics.push_back({{float(d.cx), float(d.cy)},
                              {float(d.fx), float(d.fy)},
                              {float(d.k1), float(d.k2), float(d.p1), float(d.p2)}});
    }
    rig.infos.resize(kCameras);
    const sim::BoardDesc& b = scene.board;
    // The calibration wants inner corners, one fewer than the squares each way: 9 by 7 squares
    // have 8 by 6.
    if (!ts3dTrackerCalibrateCameras(kCameras, intrinsics.data(), tsSize(b.squaresX - 1, b.squaresY - 1),
                                     float(b.squareSize), images.data(), rig.infos.data()))
        std::abort();
    for (PxlImage*& image : images) tsReleaseImage(&image);

    // The fixed seed gives every call of makeRig the same points and velocities.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<sim::Vec3> start(kObjects), velocity(kObjects);
    for (int k = 0; k < kObjects; ++k) {
        start[k] = {u(random), 0.05 + u(random), 0.3 + u(random)};
        // Up to 0.6, 0.6 and 0.4 units per second along the axes, so in the 14 ms between the
        // first and last camera a point shifts by at most 0.0084 along x.
        velocity[k] = {u(random) * 3, u(random) * 3, u(random) * 2};
    }
    const auto at = [&](int k, double t) {
        return sim::Vec3{start[k].x + velocity[k].x * t, start[k].y + velocity[k].y * t,
                         start[k].z + velocity[k].z * t};
    };
    const auto pixel = [&](int c, int id, double t, double dx) {
        double x = 0, y = 0;
        s.project(c, at(id, t), &x, &y);
        return TrackedPosition2d{id, float(x + dx), float(y)};
    };
    rig.history.resize(kCameras);
    rig.table.resize(kCameras * kObjects);
    // Seconds by which each camera's frame trails camera 0's, all within one frame interval of
    // 1/30 s.
    const double offsets[kCameras] = {0, 0.006, 0.011, 0.014};
    for (int c = 0; c < kCameras; ++c) {
        const double t = 1.0 + offsets[c];
        std::vector<TrackedPosition2d> previous;
        for (int k = 0; k < kObjects; ++k) {
            // Objects 0, 2, 4, 6 and 8 are seen 40 px to the side by camera 3. The shift is the
            // same in both frames, so the apparent motion remains the object's own.
            const double decoy = c == 3 && k % 2 == 0 ? 40 : 0;  // camera 3 follows something else
            previous.push_back(pixel(c, k, t - 1 / 30.0, decoy));
            // Each camera lists the objects rotated by its index: camera 1 has object 9 in slot 0
            // and object 0 in slot 1. Only the id ties the positions of one object together across
            // cameras.
            rig.table[c * kObjects + (k + c) % kObjects] = pixel(c, k, t, decoy);
        }
        // REFERENCE_TIME counts 100 ns units, so 1 s is 10000000. The previous frame is recorded
        // first, then this entry is overwritten with the current frame's time, which is what times
        // keeps.
        rig.times.push_back(REFERENCE_TIME(std::llround((t - 1 / 30.0) * 1e7)));
        rig.history[c].record(rig.times.back(), previous);
        rig.times.back() = REFERENCE_TIME(std::llround(t * 1e7));
        std::vector<TrackedPosition2d> current(rig.table.begin() + c * kObjects,
                                               rig.table.begin() + (c + 1) * kObjects);
        rig.history[c].record(rig.times.back(), current);
    }
    return rig;
}

// The baseline: positions go in at their differing frame times, with camera 3's shifted ones among
// them.
void BM_PlainLocation10Objects4Cameras(benchmark::State& state) {
    const Rig rig = makeRig();
    std::vector<TrackedObject3d> out(kObjects);
    int n = 0;
    for (auto _ : state) {
        n = ts3dTrackerLocateObjects(kCameras, kObjects, rig.infos.data(), rig.table.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    if (n != kObjects) state.SkipWithError("not every object located");
}
BENCHMARK(BM_PlainLocation10Objects4Cameras)->Unit(benchmark::kMicrosecond);

void BM_ExtrapolatedRobustLocation10Objects4Cameras(benchmark::State& state) {
    const Rig rig = makeRig();
    std::vector<TrackedPosition2d> table(rig.table.size());
    std::vector<TrackedObject3d> out(kObjects);
    int n = 0, moved = 0;
    TsLocateCounts counts{};
    for (auto _ : state) {
        // extrapolate changes the entries in place, so without a fresh copy the second iteration
        // would move positions already moved. The copy is part of the measured time.
        table = rig.table;
        // Reset in each iteration, so the label shows the count of one pass and not a running
        // total.
        moved = 0;
        // Camera 3's positions, for example, go back from 10140000 to 10000000.
        for (int c = 0; c < kCameras; ++c)
            for (int k = 0; k < kObjects; ++k)
                moved += rig.history[c].extrapolate(table[c * kObjects + k], rig.times[c], rig.times[0]);
        n = ts3dTrackerLocateObjectsRobust(kCameras, kObjects, rig.infos.data(), table.data(), out.data(),
                                           8.0f, &counts);
        benchmark::DoNotOptimize(out.data());
    }
    if (n != kObjects) state.SkipWithError("not every object located");
    state.SetLabel(std::to_string(moved) + " positions moved, " + std::to_string(counts.camerasLeftOut) +
                   " rays left out");
}
BENCHMARK(BM_ExtrapolatedRobustLocation10Objects4Cameras)->Unit(benchmark::kMicrosecond);

// The same with the balls' outlines moved to their centres: radii from apparent sizes of 20 px.
void BM_ExtrapolatedSphereLocation10Objects4Cameras(benchmark::State& state) {
    const Rig rig = makeRig();
    std::vector<TrackedPosition2d> table(rig.table.size());
    // One radius for each table entry, in the same layout; as they are all equal, the rotated
    // order needs no care here.
    const std::vector<float> radii(rig.table.size(), 20.0f);
    std::vector<TrackedObject3d> out(kObjects);
    int n = 0;
    TsLocateCounts counts{};
    for (auto _ : state) {
        table = rig.table;
        for (int c = 0; c < kCameras; ++c)
            for (int k = 0; k < kObjects; ++k)
                rig.history[c].extrapolate(table[c * kObjects + k], rig.times[c], rig.times[0]);
        n = ts3dTrackerLocateSpheres(kCameras, kObjects, rig.infos.data(), table.data(), radii.data(), 0,
                                     out.data(), 8.0f, &counts);
        benchmark::DoNotOptimize(out.data());
    }
    // Tests the last iteration only; every iteration works on the same input.
    if (n != kObjects) state.SkipWithError("not every object located");
}
BENCHMARK(BM_ExtrapolatedSphereLocation10Objects4Cameras)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
