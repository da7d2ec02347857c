// 3D accuracy end to end on rigs of our own (tests/scenes): simulated cameras with staggered frame
// times, webcam-like frames, a decoy that one camera's colour tracker follows, a narrow baseline, and
// an intrinsics file with a wrong focal length. Each rig is calibrated in a first graph (results stored in
// the registry), saved, loaded again from the .grf file with Hueward trackers made by class id, and the
// located ball is compared with the scene's ground truth at the reference frame's time, with the accuracy
// settings on and off. The graph clock runs faster than real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/hueward.h"
#include "quensa/registrykey.h"
#include "quensa/subpixeltracker.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "sim/scene.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

constexpr double kSpeed = kSanitizerBuild ? 1.0 : 2.0;
// The balls hover until 2 s (colour learning); the motion is measured from the first frames after the
// trackers have two reports of it.
constexpr double kMeasureFrom = 2.6;
constexpr double kMeasureUntil = 8.0;

// Errors of the located ball, in % of its mean distance from the cameras.
struct Figures {
    std::size_t located = 0;
    int sets = 0;
    double median = 0, p95 = 0, max = 0;
    TrinocleStatistics statistics;
};

class AccuracyEndToEnd : public ModuleGraphTest {
  protected:
    AccuracyEndToEnd() : ModuleGraphTest("trinocle_accuracy_e2e") {}

    // A scene of tests/scenes by name, or any scene file by absolute path.
    void useScene(const std::string& name) {
        const std::string path = fs::path(name).is_absolute() ? name
                                                              : std::string(QUENSA_SOURCE_DIR) +
                                                                    "/filters/trinocle/tests/scenes/" + name;
        setenv("QUENSA_SIM_SCENE", path.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(path, &error);
        ASSERT_TRUE(scene) << error;
        // Every camera sees the whole board at the start (the calibration set).
        for (int c = 0; c < scene->cameraCount(); ++c)
            ASSERT_TRUE(scene->truth(c, 0).boardInImage) << "camera " << c;
    }

    // A graph on the fast clock.
    ComPtr<IGraphBuilder> newGraph() {
        ComPtr<IGraphBuilder> graph = ModuleGraphTest::newGraph();
        EXPECT_EQ(useFastClock(graph.get(), speed), S_OK);
        return graph;
    }
    // The scene's cameras -> the filter with Hueward trackers by class id -> null renderers.
    ComPtr<ITrinocleFilter> buildGraph(const ComPtr<IGraphBuilder>& graph) {
        return buildSimulatedRig(graph.get(), scene->cameraCount(), &CLSID_Hueward);
    }

    // Intrinsics files of the scene's cameras; camera `wrong` gets its focal lengths times focalScale.
    std::vector<std::string> writeIntrinsics(int wrong = -1, double focalScale = 1) {
        std::vector<std::string> files;
        sim::SceneDesc altered = scene->scene();
        if (wrong >= 0) {
            altered.cameras[wrong].fx *= focalScale;
            altered.cameras[wrong].fy *= focalScale;
        }
        sim::Simulator writer(altered);
        for (int c = 0; c < scene->cameraCount(); ++c) {
            files.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
            std::string error;
            EXPECT_TRUE(writer.writeIntrinsics(c, files.back(), &error)) << error;
        }
        return files;
    }

    // Calibrates in a first graph (single mode) and saves it; the report of the attempts made within
    // the wait, which ends at the first accepted attempt, or once the scene time has passed and at least
    // minAttempts attempts were made (a loaded machine completes fewer sets in the same scene time).
    TrinocleCalibrationReport calibrateAndSave(const std::vector<std::string>& files, const fs::path& grf,
                                               double waitSceneSeconds, int minAttempts = 0) {
        ComPtr<IGraphBuilder> graph = newGraph();
        ComPtr<ITrinocleFilter> filter = buildGraph(graph);
        std::vector<const char*> names;
        for (const auto& f : files) names.push_back(f.c_str());
        const sim::BoardDesc& board = scene->scene().board;
        EXPECT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(),
                                           static_cast<float>(board.squareSize), false),
                  S_OK);
        ComPtr<ITrinocleAccuracy> accuracy;
        EXPECT_EQ(filter.as(accuracy), S_OK);
        Observed observed;
        auto callback = observeSets(filter, observed);
        ComPtr<IMediaControl> control;
        EXPECT_EQ(graph.as(control), S_OK);
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        TrinocleCalibrationReport report;
        {
            std::unique_lock lock(observed.lock);
            observed.changed.wait_for(lock, std::chrono::seconds(30), [&] {
                accuracy->GetCalibrationReport(&report);
                return report.accepted ||
                       (observed.lastTime >= waitSceneSeconds * 1e7 && report.attempts >= minAttempts);
            });
        }
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        filter->RemoveCallback(callback.get());
        accuracy->GetCalibrationReport(&report);
        EXPECT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
        graphs.clear();
        return report;
    }

    // Loads the saved graph (the stored calibration is picked up on run), applies settings and measures
    // the located ball against the truth at each set's reference frame time.
    Figures track(const fs::path& grf, const TrinocleAccuracySettings& settings) {
        Figures figures;
        ComPtr<IGraphBuilder> graph = newGraph();
        std::string loadError;
        EXPECT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str(), &loadError), S_OK)
            << loadError;
        ComPtr<IEnumFilters> filters;
        EXPECT_EQ(graph->EnumFilters(filters.put()), S_OK);
        ComPtr<ITrinocleFilter> filter;
        ComPtr<IBaseFilter> candidate;
        while (!filter && filters->Next(1, candidate.put(), nullptr) == S_OK) candidate.as(filter);
        EXPECT_TRUE(filter);
        if (!filter) return figures;
        ComPtr<ITrinocleAccuracy> accuracy;
        EXPECT_EQ(filter.as(accuracy), S_OK);
        EXPECT_EQ(accuracy->SetAccuracySettings(&settings), S_OK);
        Observed observed;
        auto callback = observeSets(filter, observed);
        ComPtr<IMediaControl> control;
        EXPECT_EQ(graph.as(control), S_OK);
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        {
            std::unique_lock lock(observed.lock);
            EXPECT_TRUE(observed.changed.wait_for(lock, std::chrono::seconds(60),
                                                  [&] { return observed.lastTime >= kMeasureUntil * 1e7; }));
        }
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        filter->RemoveCallback(callback.get());
        accuracy->GetStatistics(&figures.statistics);
        graphs.clear();

        std::vector<double> relative;
        std::lock_guard lock(observed.lock);
        for (const auto& l : observed.located) {
            if (l.id != 0 || l.t < kMeasureFrom || l.t > kMeasureUntil) continue;
            relative.push_back(100 * relativeError(*scene, 0, l.t, l.x, l.y, l.z));
        }
        figures.located = relative.size();
        figures.sets = observed.sets;
        const ErrorSpread spread = spreadOf(std::move(relative));
        figures.median = spread.median;
        figures.p95 = spread.p95;
        figures.max = spread.max;
        return figures;
    }

    void report(const char* rig, const char* settings, const Figures& f) {
        std::printf(
            "%s, %s: %zu located; error median %.2f %%, p95 %.2f %%, max %.2f %% of the camera distance; "
            "%.1f sets/s, spread median %.1f ms, %ld rays left out, %ld objects refused\n",
            rig, settings, f.located, f.median, f.p95, f.max, f.statistics.setsPerSecond,
            f.statistics.spreadMedianMs, f.statistics.raysLeftOut, f.statistics.objectsRefused);
        RecordProperty(std::string(settings) + "_median", std::to_string(f.median));
        RecordProperty(std::string(settings) + "_p95", std::to_string(f.p95));
    }

    // The saved graph tracked with the accuracy settings on, then off; both reported.
    std::pair<Figures, Figures> trackOnAndOff(const fs::path& grf, const char* rig) {
        Figures on = track(grf, TrinocleAccuracySettings{});
        report(rig, "settings on", on);
        Figures raw = track(grf, off());
        report(rig, "settings off", raw);
        return {on, raw};
    }

    static TrinocleAccuracySettings off() {
        TrinocleAccuracySettings s;
        s.extrapolate = false;
        s.residualLimitPixels = 0;
        return s;
    }

    std::unique_ptr<sim::Simulator> scene;
    double speed = kSpeed;  // of the graph clock against real time
};

TEST_F(AccuracyEndToEnd, StaggeredCamerasAreBroughtToTheReferenceFramesTime) {
    useScene("staggered.scene");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path grf = folder / "staggered.grf";
    const TrinocleCalibrationReport calibration = calibrateAndSave(writeIntrinsics(), grf, 1.5);
    ASSERT_TRUE(calibration.accepted);
    EXPECT_EQ(calibration.attempts, 1);

    const auto [on, raw] = trackOnAndOff(grf, "staggered 0/11/16 ms");
    ASSERT_GE(on.located, 100u);
    EXPECT_LE(on.median, 0.5);
    EXPECT_LE(on.p95, 1.0);
    // Switched off, the frame-time differences come back.
    EXPECT_GT(raw.median, 2 * on.median);
    ASSERT_EQ(on.statistics.cameras.size(), 3u);
    EXPECT_GT(on.statistics.cameras[2].extrapolated, 100);
    EXPECT_EQ(raw.statistics.cameras[2].extrapolated, 0);
    EXPECT_NEAR(on.statistics.spreadMedianMs, 16.0, 1.0);

#ifdef QUENSA_GRAPH_PATH
    // The graph tool runs the saved graph and prints the 3D tracker's statistics at the end.
    const std::string command = "QUENSA_REGISTRY='" + (folder / "registry").string() +
                                "' '" QUENSA_GRAPH_PATH "' run --frames 90 --null-renderer '" + grf.string() +
                                "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("3d tracker: "), std::string::npos) << output;
    EXPECT_NE(output.find("camera 2: "), std::string::npos) << output;
#endif
}

// Frames like a webcam's: odd sizes (424 x 240, 852 x 480, 644 x 361), vignetting, exposure and
// white-balance drift, Motion-JPEG coding, and on two cameras a rolling shutter (one also smearing the
// ball over its exposure time), with staggered frame times. The rig calibrates and locates the ball.
TEST_F(AccuracyEndToEnd, WebcamLikeFramesOfOddSizesCalibrateAndLocate) {
    useScene("webcam.scene");
    ASSERT_FALSE(HasFatalFailure());
    // A shutter open over time is drawn at several instants: frames cost a few times more to render.
    speed = 1;
    const fs::path grf = folder / "webcam.grf";
    const TrinocleCalibrationReport calibration = calibrateAndSave(writeIntrinsics(), grf, 1.5);
    ASSERT_TRUE(calibration.accepted);
    const Figures on = track(grf, TrinocleAccuracySettings{});
    report("webcam-like", "settings on", on);
    ASSERT_GE(on.located, 40u);
    EXPECT_LE(on.median, 0.6);
    EXPECT_LE(on.p95, 1.2);
}

TEST_F(AccuracyEndToEnd, CameraFollowingADecoyIsLeftOut) {
    useScene("decoy.scene");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path grf = folder / "decoy.grf";
    ASSERT_TRUE(calibrateAndSave(writeIntrinsics(), grf, 1.5).accepted);

    const auto [on, raw] = trackOnAndOff(grf, "decoy in camera 3");
    ASSERT_GE(on.located, 100u);
    EXPECT_LE(on.p95, 1.0);
    EXPECT_GT(raw.median, 5.0) << "camera 3 should pull the plain location far off";
    EXPECT_GE(on.statistics.raysLeftOut, static_cast<long>(on.located));
}

// Depth from a 20 cm baseline at 2 m: one pixel of disparity is about 1.8 % of the distance, so the
// trackers' sub-pixel positions carry the accuracy. With the frames 8 ms apart, extrapolation brings back
// nearly all the offset costs.
TEST_F(AccuracyEndToEnd, NarrowBaselineOfTwoCameras) {
    useScene("narrow.scene");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path grf = folder / "narrow.grf";
    ASSERT_TRUE(calibrateAndSave(writeIntrinsics(), grf, 1.5).accepted);
    const auto [on, raw] = trackOnAndOff(grf, "two cameras 20 cm apart at 2 m, 0/8 ms");
    ASSERT_GE(on.located, 100u);
    EXPECT_LE(on.p95, 2.0);
    EXPECT_GT(raw.p95, 2 * on.p95);

    // The same rig with simultaneous frames (the calibration stored under the same camera names holds).
    std::ifstream in(std::string(QUENSA_SOURCE_DIR) + "/filters/trinocle/tests/scenes/narrow.scene");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t offset = text.find("  offset 0.008");
    ASSERT_NE(offset, std::string::npos);
    text.replace(offset, 14, "  offset 0");
    const fs::path simultaneous = folder / "narrow-simultaneous.scene";
    std::ofstream(simultaneous) << text;
    setenv("QUENSA_SIM_SCENE", simultaneous.c_str(), 1);
    const Figures together = track(grf, TrinocleAccuracySettings{});
    report("two cameras 20 cm apart at 2 m, 0/0 ms", "settings on", together);
    ASSERT_GE(together.located, 100u);
    EXPECT_LE(together.p95, 2.0);
}

// Other narrow rigs made from the same scene: a shorter and a longer baseline, nearer and further, with
// other frame offsets; each is calibrated on its own. A 2D error (the tracker's, or extrapolation's across
// the loop's corners) becomes a depth error of about distance / baseline times its share of the distance,
// so the bound is the goal's 2 % at 20 cm scaled by the baseline.
TEST_F(AccuracyEndToEnd, NarrowBaselinesOfOtherLengthsDistancesAndOffsets) {
    struct Rig {
        const char* what;
        double baseline;  // metres
        std::vector<std::pair<std::string, std::string>> edits;
    };
    const Rig rigs[] = {
        {"12 cm at 2 m, 0/13 ms",
         0.12,
         {{"position -0.1 -1.95 0.95", "position -0.06 -1.95 0.95"},
          {"position 0.1 -1.95 0.95", "position 0.06 -1.95 0.95"},
          {"offset 0.008", "offset 0.013"}}},
        // Further away the ball is larger, so that it still fills the tracker's learning rectangle.
        {"30 cm at 2.6 m, 0/4 ms",
         0.30,
         {{"position -0.1 -1.95 0.95", "position -0.15 -2.45 1.2"},
          {"position 0.1 -1.95 0.95", "position 0.15 -2.45 1.2"},
          {"offset 0.008", "offset 0.004"},
          {"radius 0.09", "radius 0.12"}}},
        {"20 cm at 1.6 m, 0/16 ms",
         0.20,
         {{"position -0.1 -1.95 0.95", "position -0.1 -1.55 0.8"},
          {"position 0.1 -1.95 0.95", "position 0.1 -1.55 0.8"},
          {"offset 0.008", "offset 0.016"}}},
    };
    std::ifstream in(std::string(QUENSA_SOURCE_DIR) + "/filters/trinocle/tests/scenes/narrow.scene");
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int index = 0;
    for (const Rig& rig : rigs) {
        SCOPED_TRACE(rig.what);
        std::string text = original;
        for (const auto& [from, to] : rig.edits) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        const fs::path path = folder / ("rig-" + std::to_string(index) + ".scene");
        std::ofstream(path) << text;
        useScene(path.string());
        ASSERT_FALSE(HasFatalFailure());
        const fs::path grf = folder / ("rig-" + std::to_string(index++) + ".grf");
        ASSERT_TRUE(calibrateAndSave(writeIntrinsics(), grf, 1.5).accepted);
        const Figures on = track(grf, TrinocleAccuracySettings{});
        report(rig.what, "settings on", on);
        ASSERT_GE(on.located, 100u);
        EXPECT_LE(on.p95, 2.0 * 0.20 / rig.baseline);
    }
}

// The 2D step of the same rigs, through the registered colour tracker made by class id as the filter
// makes it: each camera's frames (bottom-up RGB, as the pins deliver them) from the start, so it learns
// the hovering ball, then its sub-pixel positions over the flight against the centre of the ball's
// exact outline: bias (the mean error's length) and spread (the errors' standard deviation) per camera.
TEST_F(AccuracyEndToEnd, ColourTrackerFollowsTheBallsOutlineInEveryCamera) {
    for (const char* name : {"staggered.scene", "decoy.scene", "narrow.scene"}) {
        SCOPED_TRACE(name);
        useScene(name);
        ASSERT_FALSE(HasFatalFailure());
        // The decoy rig's last camera looks at the other ball.
        const int cameras =
            std::string(name) == "decoy.scene" ? scene->cameraCount() - 1 : scene->cameraCount();
        for (int c = 0; c < cameras; ++c) {
            const sim::CameraDesc& d = scene->camera(c);
            ComPtr<ITracker> tracker;
            ASSERT_EQ(CoCreateInstance(CLSID_Hueward, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker,
                                       tracker.putVoid()),
                      S_OK);
            ComPtr<ISubpixelTracker> subpixel;
            ASSERT_EQ(tracker.as(subpixel), S_OK);
            PxlImage header{};
            tsInitImageHeader(&header, tsSize(d.width, d.height), TS_DEPTH_8U, 3, TS_ORIGIN_BL, 4);
            std::vector<unsigned char> pixels(static_cast<std::size_t>(header.imageSize));
            tsSetData(&header, pixels.data(), header.widthStep);
            ASSERT_EQ(tracker->SetFormat(&header), S_OK);
            double sx = 0, sy = 0, sxx = 0, syy = 0;
            int n = 0;
            for (std::int64_t k = 0;; ++k) {
                const double t = scene->frameTime(c, k);
                if (t > kMeasureUntil) break;
                ASSERT_TRUE(scene->render(c, t, pixels.data(), header.widthStep, true));
                ASSERT_EQ(tracker->Process(&header), S_OK);
                std::vector<TrackedObject2d> objects;
                std::vector<TrackedPosition2d> positions;
                ASSERT_EQ(tracker->GetTrackedObjects(&objects), S_OK);
                ASSERT_EQ(subpixel->GetTrackedPositions(&positions), S_OK);
                const sim::BallTruth truth = scene->truth(c, t).balls[0];
                if (t < kMeasureFrom || positions.size() != 1) continue;
                const double ex = positions[0].x - truth.outlineX,
                             ey = (d.height - 1 - positions[0].y) - truth.outlineY;
                sx += ex, sy += ey, sxx += ex * ex, syy += ey * ey, ++n;
            }
            ASSERT_GT(n, 100);
            const double bias = std::hypot(sx / n, sy / n);
            const double spread = std::sqrt(std::max(0.0, sxx / n - (sx / n) * (sx / n)) +
                                            std::max(0.0, syy / n - (sy / n) * (sy / n)));
            std::printf("%s camera %d: 2D bias %.3f px, spread %.3f px over %d frames\n", name, c, bias,
                        spread, n);
            RecordProperty(std::string(name) + "_camera" + std::to_string(c) + "_bias", std::to_string(bias));
            RecordProperty(std::string(name) + "_camera" + std::to_string(c) + "_spread",
                           std::to_string(spread));
            // CamShift's centroid leans 0.12 to 0.18 px towards the light on these rigs.
            EXPECT_LT(bias, 0.05) << "camera " << c;
            EXPECT_LT(spread, 0.1) << "camera " << c;
        }
    }
}

TEST_F(AccuracyEndToEnd, IntrinsicsWithAWrongFocalLengthAreRefusedWithTheReason) {
    useScene("staggered.scene");
    ASSERT_FALSE(HasFatalFailure());
    testing::internal::CaptureStderr();
    const TrinocleCalibrationReport calibration =
        calibrateAndSave(writeIntrinsics(1, 1.1), folder / "wrong.grf", 1.0, 5);
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("%s", said.substr(0, said.find('\n') + 1).c_str());
    EXPECT_FALSE(calibration.accepted);
    EXPECT_GE(calibration.attempts, 5);
    EXPECT_EQ(calibration.refused, calibration.attempts);
    ASSERT_EQ(calibration.cameras.size(), 3u);
    EXPECT_TRUE(calibration.cameras[1].refused);
    EXPECT_FALSE(calibration.cameras[0].refused);
    EXPECT_NEAR(calibration.cameras[1].focalRatio, 1 / 1.1, 0.03);
    EXPECT_NE(said.find("trinocle: calibration attempt refused: camera 1: corners off by"), std::string::npos)
        << said;
    // Nothing was stored: the cameras have no calibration to load.
    std::string text;
    EXPECT_FALSE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "@device:sim:b", text));
}

}  // namespace
}  // namespace trinocle::test
