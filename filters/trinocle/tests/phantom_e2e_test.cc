// Positions of objects that are not seen must never be reported: end to end on simulated rigs with the
// 3D tracker, Hueward trackers made by class id and null renderers, calibrated from the board at the
// start of the run. Every located position is compared with the scene's truth at its frame's time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/media.h"
#include "quensa/hueward.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"
#include "sim/scene.h"
#include "trinocle/testing/doubles.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

constexpr double kSpeed = kSanitizerBuild ? 1.0 : 2.0;
// A located position further from the ball than this share of its distance from the cameras is a
// phantom (the trackers' own error is a fraction of a percent; the point where the cameras' axes meet
// lies tens of percent away).
constexpr double kPhantomShare = 0.025;

class PhantomEndToEnd : public ModuleGraphTest {
  protected:
    PhantomEndToEnd() : ModuleGraphTest("trinocle_phantom_e2e") {}

    void useScene(const std::string& path) {
        setenv("QUENSA_SIM_SCENE", path.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(path, &error);
        ASSERT_TRUE(scene) << error;
    }

    // The scene's cameras through the filter with Hueward trackers, on the fast clock, calibrating from
    // the first set (the board is in every view at the start) and tracking from then on.
    void start() {
        graph = newGraph();
        ASSERT_EQ(useFastClock(graph.get(), kSpeed), S_OK);
        filter = buildSimulatedRig(graph.get(), scene->cameraCount(), &CLSID_Hueward);
        ASSERT_TRUE(filter);
        std::vector<std::string> files;
        std::vector<const char*> names;
        for (int c = 0; c < scene->cameraCount(); ++c) {
            files.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
            std::string error;
            ASSERT_TRUE(scene->writeIntrinsics(c, files.back(), &error)) << error;
        }
        for (const auto& f : files) names.push_back(f.c_str());
        const sim::BoardDesc& board = scene->scene().board;
        ASSERT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(),
                                           static_cast<float>(board.squareSize), false),
                  S_OK);
        ASSERT_EQ(filter.as(quality), S_OK);
        callback = observeSets(filter, observed);
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
    }
    // Waits until a set of at least that scene time has been called back.
    void runUntil(double sceneSeconds) {
        std::unique_lock lock(observed.lock);
        ASSERT_TRUE(observed.changed.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return observed.lastTime >= sceneSeconds * 1e7; }))
            << "the graph did not reach " << sceneSeconds << " s";
    }
    void stop() {
        if (control) {
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
        }
        if (filter && callback) filter->RemoveCallback(callback.get());
    }
    void TearDown() override {
        stop();
        control = nullptr;
        quality = nullptr;
        filter = nullptr;
        graph = nullptr;
        ModuleGraphTest::TearDown();
    }

    // Located positions of the ball from time `from` on: how many, and how many are phantoms.
    struct Count {
        int located = 0, phantoms = 0;
        double worst = 0;  // share of the distance
    };
    Count countFrom(double from) {
        Count count;
        std::lock_guard lock(observed.lock);
        for (const auto& l : observed.located) {
            if (l.t < from) continue;
            ++count.located;
            const double e = relativeError(*scene, 0, l.t, l.x, l.y, l.z);
            count.worst = std::max(count.worst, e);
            if (e > kPhantomShare) ++count.phantoms;
        }
        return count;
    }

    std::unique_ptr<sim::Simulator> scene;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ITrinocleFilter> filter;
    ComPtr<ITrinocleQuality> quality;
    ComPtr<IMediaControl> control;
    Observed observed;
    ComPtr<FunctionCallback> callback;
};

// The ball is beside the board while the trackers learn from the middle of their pictures: they learn
// the floor and the backdrop. No position may be reported then; the trackers say so and learn again, and
// once the ball comes to the middle it is learnt and located.
TEST_F(PhantomEndToEnd, BallAwayFromTheCentreWhileLearningGivesNoPosition) {
    ASSERT_NO_FATAL_FAILURE(
        useScene(std::string(QUENSA_SOURCE_DIR) + "/filters/trinocle/tests/scenes/away.scene"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(runUntil(3.0));
    TrinocleSetQuality q;
    ASSERT_EQ(quality->GetSetQuality(&q), S_OK);
    ASSERT_EQ(q.views.size(), std::size_t(scene->cameraCount()));
    for (const TrinocleCameraView& view : q.views)
        EXPECT_NE(view.state, TrackingState::Seen) << "camera " << view.camera << " thinks it sees the ball";
    ASSERT_NO_FATAL_FAILURE(runUntil(7.5));
    stop();
    const Count before = countFrom(0);
    const Count after = countFrom(5.0);
    std::printf("ball away at learning: %d positions, %d phantoms, worst %.1f %% of the distance\n",
                before.located, before.phantoms, 100 * before.worst);
    EXPECT_EQ(before.phantoms, 0);
    EXPECT_GE(after.located, 20) << "the ball was not learnt once it came to the middle";
}

// The sample scene: the ball is learnt at the centre and tracked; once it is away on the far side of the
// board, the trackers are told to learn again (the Hueward page's Calibrate). What they learn then is
// background: from then on no position may be reported.
TEST_F(PhantomEndToEnd, LearningAgainWithTheBallAwayGivesNoPosition) {
    ASSERT_NO_FATAL_FAILURE(useScene(std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(runUntil(3.8));
    const Count tracked = countFrom(0);
    EXPECT_GE(tracked.located, 40);
    EXPECT_EQ(tracked.phantoms, 0);
    double relearnt = 0;
    {
        std::lock_guard lock(observed.lock);
        relearnt = observed.lastTime / 1e7;
    }
    std::vector<ITracker*> trackers;
    ASSERT_EQ(filter->GetTrackers(&trackers), S_OK);
    for (ITracker* tracker : trackers) {
        ComPtr<IHuewardTracker> hueward;
        ASSERT_EQ(tracker->QueryInterface(IID_IHuewardTracker, hueward.putVoid()), S_OK);
        EXPECT_EQ(hueward->Calibrate(), S_OK);
        tracker->Release();
    }
    ASSERT_NO_FATAL_FAILURE(runUntil(relearnt + 3.0));
    stop();
    // Frames already queued when Calibrate came may still carry the old model's positions.
    const Count after = countFrom(relearnt + 0.2);
    std::printf("learnt again at %.2f s with the ball away: %d positions after, %d phantoms, worst %.1f %%\n",
                relearnt, after.located, after.phantoms, 100 * after.worst);
    EXPECT_EQ(after.phantoms, 0);
}

// The rig is calibrated (results stored under the cameras' names), then moved and run again on the
// stored results: the board check names the cameras that moved, leaves their rays out, and no position
// is reported from the stale calibration.
TEST_F(PhantomEndToEnd, MovedCamerasWithAStoredCalibrationAreNamedAndGiveNoPosition) {
    const std::string original = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
    ASSERT_NO_FATAL_FAILURE(useScene(original));
    ASSERT_NO_FATAL_FAILURE(start());
    ComPtr<ITrinocleAccuracy> accuracy;
    ASSERT_EQ(filter.as(accuracy), S_OK);
    ASSERT_NO_FATAL_FAILURE(runUntil(0.5));
    TrinocleCalibrationReport report;
    ASSERT_EQ(accuracy->GetCalibrationReport(&report), S_OK);
    ASSERT_TRUE(report.accepted);
    EXPECT_EQ(report.source, TrinocleCalibrationSource::Board);
    stop();
    graphs.clear();
    callback = nullptr;
    control = nullptr;
    filter = nullptr;

    // The whole rig moved 6 cm sideways: its rays still meet, 6 cm off, which no ray test can see.
    std::ifstream in(original);
    int moves = 0;
    const std::string text = movedRigScene(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), 0.06, &moves);
    ASSERT_EQ(moves, 6);
    const fs::path shifted = folder / "moved.scene";
    std::ofstream(shifted) << text;
    ASSERT_NO_FATAL_FAILURE(useScene(shifted.string()));
    {
        std::lock_guard lock(observed.lock);
        observed.located.clear();
        observed.lastTime = 0;
    }
    graph = newGraph();
    ASSERT_EQ(useFastClock(graph.get(), kSpeed), S_OK);
    filter = buildSimulatedRig(graph.get(), scene->cameraCount(), &CLSID_Hueward);
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter.as(accuracy), S_OK);
    callback = observeSets(filter, observed);
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_NO_FATAL_FAILURE(runUntil(5.0));
    ASSERT_EQ(accuracy->GetCalibrationReport(&report), S_OK);
    stop();
    EXPECT_EQ(report.source, TrinocleCalibrationSource::Stored);
    EXPECT_FALSE(report.sourceDetail.empty()) << "no date stored with the results";
    ASSERT_EQ(report.checks.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(report.checks[c].checked) << "camera " << c;
        EXPECT_TRUE(report.checks[c].moved) << "camera " << c << ": " << report.checks[c].rmsError << " px";
    }
    const Count after = countFrom(0);
    std::printf(
        "moved rig on stored results: board off by %.1f %.1f %.1f px; %d positions, %d phantoms, "
        "worst %.1f %%\n",
        report.checks[0].rmsError, report.checks[1].rmsError, report.checks[2].rmsError, after.located,
        after.phantoms, 100 * after.worst);
    EXPECT_EQ(after.phantoms, 0);
}

}  // namespace
}  // namespace trinocle::test
