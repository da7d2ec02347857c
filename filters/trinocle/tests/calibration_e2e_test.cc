// End to end on the simulator's sample scene: three simulated cameras, the board and a red ball. The
// filter calibrates from the first complete set with the simulator's intrinsics files, stores the
// results under the three device names, and a second graph loaded from a saved .grf picks them up on
// run and locates the ball against the scene's ground truth. The graph runs on a clock that goes
// faster than real time, so the ten seconds of motion take a fraction of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "calibration.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/hueward.h"
#include "quensa/trinocle.h"
#include "sim/board_poses.h"
#include "sim/scene.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/red_tracker.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

// Scene time runs this many times faster than real time: as fast as three cameras' rendering keeps up
// with on a small machine (a camera that falls behind drops frames, and sets then pair up less often).
constexpr double kSpeed = kSanitizerBuild ? 2.0 : 4.0;
// The ball hovers until 2 s, then moves; ten seconds of that are measured.
constexpr double kMotionFrom = 2.0;
constexpr double kMotionUntil = 12.0;

class TrinocleCalibrationEndToEnd : public ModuleGraphTest {
  protected:
    TrinocleCalibrationEndToEnd() : ModuleGraphTest("trinocle_calibration_e2e") {}
    void SetUp() override {
        const std::string scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(scenePath, &error);
        ASSERT_TRUE(scene) << error;
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
    }
    // The three simulated cameras, the filter and a null renderer per camera.
    static ComPtr<ITrinocleFilter> buildGraph(const ComPtr<IGraphBuilder>& graph, bool useHueward) {
        return buildSimulatedRig(graph.get(), 3, useHueward ? &CLSID_Hueward : nullptr);
    }
    void installTrackers(const ComPtr<ITrinocleFilter>& filter) {
        std::vector<ComPtr<RedBallTracker>> trackers;
        std::vector<ITracker*> raw;
        for (int i = 0; i < 3; ++i) {
            trackers.push_back(makeObject<RedBallTracker>());
            raw.push_back(trackers.back().get());
        }
        ASSERT_EQ(filter->SetTrackers(3, raw.data()), S_OK);
    }

    void calibrateReloadAndLocate(bool useHueward);

    // Intrinsics files to calibrate with; empty: the scene's own, written by the simulator.
    std::vector<std::string> intrinsicsFiles;
    double lastMedian = NAN;  // relative error of the last calibrateReloadAndLocate
    std::unique_ptr<sim::Simulator> scene;
};

// Calibrates in a first graph, saves it, loads it into a second graph that must pick the stored
// results up on run, and measures the located ball over ten seconds of motion.
void TrinocleCalibrationEndToEnd::calibrateReloadAndLocate(bool useHueward) {
    // ---- Calibrate in a first graph ----
    ComPtr<IGraphBuilder> first = newGraph();
    ComPtr<ITrinocleFilter> filter = buildGraph(first, useHueward);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> files = intrinsicsFiles;
    std::vector<const char*> names;
    for (int c = 0; c < 3 && intrinsicsFiles.empty(); ++c) {
        files.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
        std::string error;
        ASSERT_TRUE(scene->writeIntrinsics(c, files.back(), &error)) << error;
    }
    for (const auto& f : files) names.push_back(f.c_str());
    const sim::BoardDesc& board = scene->scene().board;
    ASSERT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(),
                                       static_cast<float>(board.squareSize), false),
              S_OK);

    ASSERT_EQ(useFastClock(first.get(), kSpeed), S_OK);
    Observed calibrating;
    auto calibrationCallback = observeSets(filter, calibrating);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(first.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        std::unique_lock lock(calibrating.lock);
        ASSERT_TRUE(calibrating.changed.wait_for(lock, std::chrono::seconds(20),
                                                 [&] { return calibrating.firstValidSet != 0; }));
    }
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    filter->RemoveCallback(calibrationCallback.get());
    EXPECT_EQ(calibrating.firstValidSet, 1) << "the first complete set did not calibrate";

    // Stored under the three device names.
    for (const char* device : {"@device:sim:left", "@device:sim:centre", "@device:sim:right"}) {
        std::string text;
        EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, device, text)) << device;
        CameraInfo info{};
        EXPECT_TRUE(parseRegistryValue(text, info)) << text;
    }
    const std::u16string grf = com::utf8ToUtf16((folder / "three-cameras.grf").string());
    ASSERT_EQ(media::saveGraphFile(first.get(), grf.c_str()), S_OK);
    filter = nullptr;
    control = nullptr;
    graphs.clear();

    // ---- A new graph from the file picks the results up on run ----
    ComPtr<IGraphBuilder> second = newGraph();
    std::string loadError;
    ASSERT_EQ(media::loadGraphFile(second.get(), grf.c_str(), &loadError), S_OK) << loadError;
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(second->EnumFilters(filters.put()), S_OK);
    ComPtr<IBaseFilter> candidate;
    while (!filter && filters->Next(1, candidate.put(), nullptr) == S_OK) candidate.as(filter);
    ASSERT_TRUE(filter);
    if (!useHueward) installTrackers(filter);
    ComPtr<ITrinocleCameraInfo> cameraInfo;
    filter.as(cameraInfo);
    std::vector<CameraInfo> before;
    cameraInfo->GetCameraInfo(&before);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].valid, 0);

    ASSERT_EQ(useFastClock(second.get(), kSpeed), S_OK);
    Observed tracking;
    auto trackingCallback = observeSets(filter, tracking);
    ASSERT_EQ(second.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        std::unique_lock lock(tracking.lock);
        ASSERT_TRUE(tracking.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return tracking.lastTime >= static_cast<REFERENCE_TIME>(kMotionUntil * 1e7);
        }));
    }
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    filter->RemoveCallback(trackingCallback.get());
    EXPECT_EQ(tracking.firstValidSet, 1) << "the stored results were not loaded on run";

    // ---- Accuracy against the ground truth, in the board's frame ----
    std::vector<double> relative;
    int missed = 0, sets = 0;
    {
        std::lock_guard lock(tracking.lock);
        sets = tracking.sets;
        for (const auto& l : tracking.located) {
            if (l.id != 0 || l.t < kMotionFrom || l.t > kMotionUntil) continue;
            relative.push_back(relativeError(*scene, 0, l.t, l.x, l.y, l.z));
        }
        missed = sets - static_cast<int>(tracking.located.size());
    }
    ASSERT_GE(relative.size(), 50u) << "too few located sets over the motion (" << sets << " sets)";
    const auto [median, p95, largest] = spreadOf(relative);
    std::printf(
        "%s: ball located in %zu sets over %.0f s of motion (%d sets without a location): median error %.3f "
        "%%, "
        "95th percentile %.3f %%, largest %.3f %% of the camera distance\n",
        useHueward ? "Hueward trackers" : "centroid trackers", relative.size(), kMotionUntil - kMotionFrom,
        missed, 100 * median, 100 * p95, 100 * largest);
    RecordProperty("median_percent", std::to_string(100 * median));
    RecordProperty("p95_percent", std::to_string(100 * p95));
    lastMedian = median;
    EXPECT_LE(median, 0.01);
    EXPECT_LE(p95, 0.02);
}

// Location measured on its own: the 2D positions come from the centroid of the red pixels.
TEST_F(TrinocleCalibrationEndToEnd, CalibratesStoresReloadsFromGraphFileAndLocatesTheBall) {
    calibrateReloadAndLocate(false);
}

// The whole chain as the demo program runs it: Hueward trackers restored from the saved graph.
TEST_F(TrinocleCalibrationEndToEnd, HuewardTrackersFromTheSavedGraphLocateTheBall) {
    calibrateReloadAndLocate(true);
}

// Intrinsics made by quensa-calibrate, each camera from a board session of its own (its lens, the
// board held up in 25 poses), calibrate and locate as accurately as the scene's own intrinsics files.
TEST_F(TrinocleCalibrationEndToEnd, IntrinsicsFromTheCalibrationToolLocateAsWellAsTheScenesOwn) {
    calibrateReloadAndLocate(false);
    ASSERT_FALSE(HasFailure());
    const double own = lastMedian;
    for (int c = 0; c < 3; ++c) {
        sim::CameraDesc cam = scene->camera(c);
        cam.fps = 6;
        sim::BoardDesc board;
        board.squaresX = 9;
        board.squaresY = 6;
        board.squareSize = 0.04;
        sim::BoardPoseOptions poses;
        poses.count = 25;
        poses.seed = 40 + c;
        const fs::path session = folder / (cam.name + "-session.scene");
        std::ofstream(session) << sim::boardSessionSceneText(cam, board, poses);
        const fs::path file = folder / (cam.name + "-calibrated.txt");
        const std::string command = "QUENSA_SIM_SCENE='" + session.string() +
                                    "' '" CALIBRATE_TOOL_PATH "' --headless --board 9x6 --square 0.04 -o '" +
                                    file.string() + "' device:sim:" + cam.name + " >'" + file.string() +
                                    ".log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        intrinsicsFiles.push_back(file.string());
    }
    calibrateReloadAndLocate(false);
    std::printf("median error with the tool's intrinsics %.3f %%, with the scene's own %.3f %%\n",
                100 * lastMedian, 100 * own);
    EXPECT_LE(lastMedian, 1.2 * own + 0.0002);
}

}  // namespace
}  // namespace trinocle::test
