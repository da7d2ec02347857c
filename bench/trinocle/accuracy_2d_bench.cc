// 2D error against the simulator's truth, per camera: CamShift's centroid (what the colour trackers
// reported before) and the outline's centre (what they report now), each against the exact outline's
// centre, as bias (the mean error's length) and spread (the errors' standard deviation), over the
// scene's flight (2.6 to 8 s). The tree's scenes and rigs of our own (odd sizes, distortion, light from
// elsewhere, pixel noise and blur). The time is tsOutlineCentre's, per ball and frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/scene.h"
#include "tarsel/hueward.h"
#include "tarsel/outline.h"

namespace {

// Measures how far two estimates of a ball's image position lie from the simulator's truth, and
// what the outline step costs. The first benchmark edits a rig's scene, renders each camera's
// flight, lets a tracker follow the ball and hands its box to tsOutlineCentre; the differences
// gather in one Errors per camera, read out after the loop. Errors keeps running sums only: errors
// (1, 0) and (3, 0) give bias 2 and spread 1, and an empty one gives 0 for both. The second
// benchmark repeats the outline call on one prepared frame.
struct Errors {
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    int n = 0;
    void add(double ex, double ey) { sx += ex, sy += ey, sxx += ex * ex, syy += ey * ey, ++n; }
    double bias() const { return n ? std::hypot(sx / n, sy / n) : 0; }
    double spread() const {
        if (!n) return 0;
        // Rounding can leave a variance slightly below zero when the errors are nearly equal; the
        // clamp keeps the square root from returning NaN.
        return std::sqrt(std::max(0.0, sxx / n - (sx / n) * (sx / n)) +
                         std::max(0.0, syy / n - (sy / n) * (sy / n)));
    }
};

// edit runs on the loaded scene before the Simulator is built from it. It is called
// unconditionally, so a rig without changes names none instead of a null pointer.
struct Rig {
    const char* name;
    std::string path;
    void (*edit)(sim::SceneDesc&);
};

void none(sim::SceneDesc&) {}
// Odd frame sizes, another lens, the light from below and the side, noise 3 and blur 0.8.
void oddAndNoisy(sim::SceneDesc& s) {
    const int sizes[][2] = {{643, 479}, {801, 599}, {517, 389}, {1023, 767}};
    for (std::size_t c = 0; c < s.cameras.size(); ++c) {
        sim::CameraDesc& d = s.cameras[c];
        // Taken before d.width is overwritten. Both focal lengths grow by the width's ratio, so
        // their proportion to each other stays.
        const double scale = double(sizes[c % 4][0]) / d.width;
        d.width = sizes[c % 4][0];
        d.height = sizes[c % 4][1];
        d.fx *= scale, d.fy *= scale;
        // Off the middle on purpose: a 643x479 frame gets (323.5, 237.5) where its middle is (321,
        // 239).
        d.cx = (d.width - 1) / 2.0 + 2.5, d.cy = (d.height - 1) / 2.0 - 1.5;
        // Cameras 0 to 3 get -0.15, -0.10, -0.05 and 0.
        d.k1 = -0.15 + 0.05 * double(c);
        d.noise = 3;
        d.blur = 0.8;
    }
    s.light = {0.8, -0.3, -0.5};
}
void lightBelow(sim::SceneDesc& s) { s.light = {0, -0.3, -1}; }

// Must stay above kRigs, whose paths are built from it during start-up in order of definition.
const std::string kScenes = QUENSA_SOURCE_DIR "/filters/trinocle/tests/scenes/";
// The benchmark's argument indexes this table, so DenseRange below has to match its length.
const Rig kRigs[] = {{"staggered", kScenes + "staggered.scene", none},
                     {"narrow", kScenes + "narrow.scene", none},
                     {"staggered-odd-noisy", kScenes + "staggered.scene", oddAndNoisy},
                     {"narrow-light-below", kScenes + "narrow.scene", lightBelow},
                     {"three-cameras", QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", none}};

// One iteration flies the whole sequence through each camera in turn. Rendering and tracking are
// left out of the time, which is gathered by hand around the outline call.
void BM_TwoDimensionalErrorPerCamera(benchmark::State& state) {
    const Rig& rig = kRigs[state.range(0)];
    sim::SceneDesc desc;
    std::string error;
    if (!sim::loadScene(rig.path, &desc, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    rig.edit(desc);
    sim::Simulator s(desc);
    std::vector<Errors> before(s.cameraCount()), after(s.cameraCount()), offset(s.cameraCount());
    long calls = 0, failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (int c = 0; c < s.cameraCount(); ++c) {
            const sim::CameraDesc& d = s.camera(c);
            PxlImage* image = tsCreateImage(tsSize(d.width, d.height), TS_DEPTH_8U, 3);
            TsHueward t;  // as the colour tracker plug-in sets it up
            t.set_hist_dims(1, {20});
            t.set_hist_bin_range(0, 1, 180);
            t.m_lowerLimit[1] = 20;
            t.m_lowerLimit[2] = 40;
            t.m_upperLimit[2] = 240;
            bool learnt = false;
            for (double time = 1.0; time < 8.0; time += 1 / d.fps) {
                s.render(c, time, image->imageData, image->widthStep, false);
                const sim::BallTruth truth = s.truth(c, time).balls[0];
                if (!learnt) {
                    const int half = 6;
                    // The histogram is learnt once, from 12x12 pixels around the true position in
                    // the first frame: a ball at x = 320.7 gives columns 314 to 325.
                    t.m_window = {int(truth.x) - half, int(truth.y) - half, 2 * half, 2 * half};
                    t.update_histogram(image);
                    learnt = true;
                }
                // A frame the tracker loses enters no figure at all, not even not_measured.
                if (!t.track_object(image)) continue;
                const TsBox2D box = t.get_box();
                TsOutline o{};
                const auto start = std::chrono::steady_clock::now();
                const bool measured = tsOutlineCentre(image, box, &o);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ++calls;
                // Earlier frames let the tracker settle; their calls still count towards the time,
                // but not towards the errors or failures.
                if (time < 2.6 || !truth.inImage) continue;
                // Skipping the frame for both estimates keeps them compared over the same set of
                // frames.
                if (!measured) {
                    ++failed;
                    continue;
                }
                before[c].add(box.cx - truth.outlineX, box.cy - truth.outlineY);
                after[c].add(o.cx - truth.outlineX, o.cy - truth.outlineY);
                offset[c].add(truth.outlineX - truth.x, truth.outlineY - truth.y);
            }
            tsReleaseImage(&image);
        }
    }
    // With a single iteration this is the sum of all outline calls; the cost of one call is in
    // us_per_outline.
    state.SetIterationTime(seconds / std::max<double>(1, double(state.iterations())));
    for (int c = 0; c < s.cameraCount(); ++c) {
        const std::string k = "cam" + std::to_string(c);
        state.counters[k + "_camshift_bias"] = before[c].bias();
        state.counters[k + "_camshift_spread"] = before[c].spread();
        state.counters[k + "_outline_bias"] = after[c].bias();
        state.counters[k + "_outline_spread"] = after[c].spread();
        state.counters[k + "_projection_offset"] = offset[c].bias();
    }
    state.counters["us_per_outline"] = 1e6 * seconds / std::max<long>(1, calls);
    state.counters["not_measured"] = double(failed);
    state.SetLabel(rig.name);
}
BENCHMARK(BM_TwoDimensionalErrorPerCamera)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The cost of one outline: a ball of about `radius` pixels in the staggered scene's first camera.
void BM_OutlineCentre(benchmark::State& state) {
    sim::SceneDesc desc;
    std::string error;
    if (!sim::loadScene(kScenes + "staggered.scene", &desc, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // 27 leaves the scene's ball as it is; 8 shrinks its radius to 0.296 of that.
    desc.balls[0].radius *= double(state.range(0)) / 27.0;
    sim::Simulator s(desc);
    const sim::CameraDesc& d = s.camera(0);
    PxlImage* image = tsCreateImage(tsSize(d.width, d.height), TS_DEPTH_8U, 3);
    s.render(0, 1.0, image->imageData, image->widthStep, false);
    const sim::BallTruth truth = s.truth(0, 1.0).balls[0];
    TsHueward t;
    t.set_hist_dims(1, {20});
    t.set_hist_bin_range(0, 1, 180);
    t.m_lowerLimit[1] = 20;
    t.m_lowerLimit[2] = 40;
    t.m_upperLimit[2] = 240;
    // Small enough to stay on the smaller ball: its corners lie about 4.2 px from the centre,
    // against a radius of about 8.
    t.m_window = {int(truth.x) - 3, int(truth.y) - 3, 6, 6};
    t.update_histogram(image);
    t.track_object(image);
    // The second call starts from the window the first one left, so the box is taken after the
    // window has had a chance to settle.
    t.track_object(image);
    const TsBox2D box = t.get_box();
    TsOutline o{};
    for (auto _ : state) benchmark::DoNotOptimize(tsOutlineCentre(image, box, &o));
    state.counters["radius_px"] = o.radius;
    tsReleaseImage(&image);
}
BENCHMARK(BM_OutlineCentre)->Arg(8)->Arg(27)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
