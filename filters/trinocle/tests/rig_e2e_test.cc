// A rig that no board pose spans, calibrated by quensa-calibrate-rig from the wand, as a person does it:
// the tool stores the cameras' calibrations, a graph of the eight simulated cameras and the 3D tracker
// picks them up on run with no board in view and locates the wand's red ball against the scene's truth;
// the rig file loads as the filter's calibration file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/utf.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclestatisticstext.h"
#include "sim/scene.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/red_tracker.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

constexpr double kSpeed = kSanitizerBuild ? 1.5 : 4.0;
constexpr double kFrom = 2.0, kUntil = 38.0;  // the wand is waved until 40 s
constexpr int kCameras = 8;

class TrinocleRigEndToEnd : public ModuleGraphTest {
  protected:
    TrinocleRigEndToEnd() : ModuleGraphTest("trinocle_rig_e2e") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
        // The sample ring at 10 frames per second, so that eight cameras render quickly.
        std::ifstream in(QUENSA_SOURCE_DIR "/data/scenes/ring-wand.scene");
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (size_t at; (at = s.find("fps 30")) != std::string::npos;) s.replace(at, 6, "fps 10");
        scenePath = folder / "ring-wand.scene";
        std::ofstream(scenePath) << s;
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(scenePath.string(), &error);
        ASSERT_TRUE(scene) << error;
    }
    fs::path scenePath;
    std::unique_ptr<sim::Simulator> scene;
};

TEST_F(TrinocleRigEndToEnd, StoredRigCalibrationLocatesTheWandWithNoBoard) {
    const fs::path rig = folder / "rig.txt";
    // The tool writes into this test's registry.
    const std::string command = "QUENSA_REGISTRY='" + (folder / "registry").string() +
                                "' '" CALIBRATE_RIG_TOOL_PATH "' --headless --scene '" + scenePath.string() +
                                "' --wand 0.5 --fps 10 --seconds 46.5 --floor-at 42,45 --ball-radius 0.035 "
                                "--store -o '" +
                                rig.string() + "' >'" + (folder / "tool.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream log(folder / "tool.log");
    std::stringstream toolReport;
    toolReport << log.rdbuf();
    std::printf("%s", toolReport.str().c_str());

    ComPtr<IGraphBuilder> graph = newGraph();
    ComPtr<ITrinocleFilter> filter = buildSimulatedRig(graph.get(), kCameras, nullptr);
    ASSERT_FALSE(HasFailure());
    std::vector<ComPtr<RedBallTracker>> trackers;
    std::vector<ITracker*> raw;
    for (int i = 0; i < kCameras; ++i) {
        trackers.push_back(makeObject<RedBallTracker>());
        raw.push_back(trackers.back().get());
    }
    ASSERT_EQ(filter->SetTrackers(kCameras, raw.data()), S_OK);
    ASSERT_EQ(useFastClock(graph.get(), kSpeed), S_OK);
    Observed tracking;
    auto callback = observeSets(filter, tracking);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        std::unique_lock lock(tracking.lock);
        ASSERT_TRUE(tracking.changed.wait_for(lock, std::chrono::seconds(120), [&] {
            return tracking.lastTime >= static_cast<REFERENCE_TIME>(kUntil * 1e7);
        }));
    }
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    filter->RemoveCallback(callback.get());
    EXPECT_EQ(tracking.firstValidSet, 1) << "the stored rig calibration was not loaded on run";

    // The floor step put the world where the scene has it: errors straight against the truth.
    std::vector<double> relative;
    {
        std::lock_guard lock(tracking.lock);
        for (const auto& l : tracking.located)
            if (l.id == 0 && l.t >= kFrom && l.t <= kUntil)
                relative.push_back(relativeError(*scene, 0, l.t, l.x, l.y, l.z));
    }
    ASSERT_GE(relative.size(), 150u);
    const auto [median, p95, largest] = spreadOf(relative);
    std::printf(
        "rig from the wand: ball located in %zu sets; median error %.3f %%, 95th percentile %.3f %%, "
        "largest %.3f %% of the camera distance\n",
        relative.size(), 100 * median, 100 * p95, 100 * largest);
    EXPECT_LE(median, 0.001);
    EXPECT_LE(p95, 0.003);

    // The rig file is the filter's calibration file too; the statistics say which one is in use.
    ComPtr<ITrinocleAccuracy> accuracy;
    ASSERT_EQ(filter.as(accuracy), S_OK);
    TrinocleCalibrationReport report;
    accuracy->GetCalibrationReport(&report);
    EXPECT_EQ(report.source, TrinocleCalibrationSource::Stored);
    std::vector<CameraInfo> stored, loaded;
    ComPtr<ITrinocleCameraInfo> infos;
    filter.as(infos);
    infos->GetCameraInfo(&stored);
    ASSERT_EQ(filter->LoadCalibration(rig.c_str()), S_OK);
    accuracy->GetCalibrationReport(&report);
    EXPECT_EQ(report.source, TrinocleCalibrationSource::RigFile);
    TrinocleStatisticsText text;
    ASSERT_TRUE(currentStatisticsText(accuracy.get(), &text));
    EXPECT_EQ(text.calibration.rfind("Calibration rig file " + rig.string() + ", RMS 0.", 0), 0u)
        << text.calibration;
    EXPECT_EQ(report.cameras.size(), 8u);
    infos->GetCameraInfo(&loaded);
    ASSERT_EQ(loaded.size(), stored.size());
    for (size_t i = 0; i < loaded.size(); ++i)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(loaded[i].matrix[k / 4][k % 4], stored[i].matrix[k / 4][k % 4],
                        1e-5 * (1 + std::abs(stored[i].matrix[k / 4][k % 4])));
}

}  // namespace
}  // namespace trinocle::test
