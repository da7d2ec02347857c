// End to end: the three simulated cameras of data/scenes/three-balls.scene -> the 3D tracker with a
// Multihue tracker per camera, set to three objects as the demo program does with -b -n 3. The filter
// calibrates from the first complete set, then locates the three balls, which must come out within
// the accuracy the one-ball end-to-end test asks for, each under its own identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "com/utf.h"
#include "media/media.h"
#include "quensa/multihue.h"
#include "quensa/multiobjecttracker.h"
#include "quensa/trinocle.h"
#include "sim/scene.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"

namespace multihue {
namespace {

constexpr double kMeasureFrom = 2.0;  // the balls start to move
constexpr double kMeasureUntil = 7.0;
// The graph runs on a clock this much faster than real time: the figures are accuracies, which do not
// depend on keeping every frame.
constexpr double kSpeed = trinocle::test::kSanitizerBuild ? 1.0 : 2.0;

class MultihueEndToEnd : public trinocle::test::ModuleGraphTest {
  protected:
    MultihueEndToEnd() : ModuleGraphTest("multihue_e2e") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(registerModules({MULTIHUE_MODULE_PATH}));
    }
};

TEST_F(MultihueEndToEnd, ThreeCamerasLocateThreeBallsUnderTheirOwnIdentifiers) {
    const std::string scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-balls.scene";
    setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    ComPtr<IGraphBuilder> graph = newGraph();
    ComPtr<ITrinocleFilter> filter = buildSimulatedRig(graph.get(), 3, &CLSID_Multihue);
    ASSERT_TRUE(filter);

    // As the demo program does with -b and three objects: every tracker through IMultiObjectTracker.
    const std::vector<ComPtr<ITracker>> trackers = trackersOf(filter.get());
    ASSERT_EQ(trackers.size(), 3u);
    for (const ComPtr<ITracker>& t : trackers) {
        ComPtr<IMultiObjectTracker> mot;
        EXPECT_EQ(t->QueryInterface(IID_IMultiObjectTracker, mot.putVoid()), S_OK);
        if (mot) {
            EXPECT_EQ(mot->SetNumberOfObjects(3), S_OK);
            EXPECT_EQ(mot->SetOutputFlags(MOT_OUTPUT_POSITIONS), S_OK);
        }
    }

    std::vector<std::string> files;
    std::vector<const char*> names;
    for (int c = 0; c < 3; ++c) {
        files.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
        ASSERT_TRUE(scene->writeIntrinsics(c, files.back(), &error)) << error;
    }
    for (const auto& f : files) names.push_back(f.c_str());
    const sim::BoardDesc& board = scene->scene().board;
    ASSERT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(), float(board.squareSize),
                                       false),
              S_OK);

    trinocle::test::Observed observed;
    auto callback = trinocle::test::observeSets(filter, observed);
    ASSERT_EQ(trinocle::test::useFastClock(graph.get(), kSpeed), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        std::unique_lock l(observed.lock);
        observed.changed.wait_for(l, std::chrono::seconds(60),
                                  [&] { return observed.lastTime >= kMeasureUntil * 1e7; });
    }
    control->Stop();
    filter->RemoveCallback(callback.get());

    // Accuracy per identifier, against ball id of the scene (which lists them in hue order), leaving
    // out the sets in which two balls' images touch in some camera.
    auto touching = [&](double t) {
        for (int c = 0; c < 3; ++c) {
            const sim::FrameTruth truth = scene->truth(c, t);
            std::vector<double> radius;
            for (std::size_t b = 0; b < truth.balls.size(); ++b) {
                sim::Vec3 top = truth.balls[b].world;
                top.z += scene->scene().balls[b].radius;
                double x = 0, y = 0;
                scene->project(c, top, &x, &y);
                radius.push_back(std::hypot(x - truth.balls[b].x, y - truth.balls[b].y));
            }
            for (std::size_t a = 0; a < truth.balls.size(); ++a)
                for (std::size_t b = a + 1; b < truth.balls.size(); ++b)
                    if (std::hypot(truth.balls[a].x - truth.balls[b].x, truth.balls[a].y - truth.balls[b].y) <
                        radius[a] + radius[b] + 6)
                        return true;
        }
        return false;
    };
    std::vector<double> relative[3];
    {
        std::lock_guard guard(observed.lock);
        for (const auto& l : observed.located) {
            if (l.t < kMeasureFrom || l.t > kMeasureUntil || touching(l.t)) continue;
            ASSERT_GE(l.id, 0);
            ASSERT_LT(l.id, 3);
            relative[l.id].push_back(trinocle::test::relativeError(*scene, l.id, l.t, l.x, l.y, l.z));
        }
    }
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE("object " + std::to_string(id));
        ASSERT_GE(relative[id].size(), 30u);
        const trinocle::test::ErrorSpread spread = trinocle::test::spreadOf(relative[id]);
        RecordProperty("median_percent_" + std::to_string(id), std::to_string(100 * spread.median));
        RecordProperty("p95_percent_" + std::to_string(id), std::to_string(100 * spread.p95));
        EXPECT_LE(spread.median, 0.01);
        EXPECT_LE(spread.p95, 0.02);
    }
}

// The example graph the README offers for the demo program: saved by the tool, it loads with three
// cameras and a Multihue tracker per camera, each answering IMultiObjectTracker.
TEST_F(MultihueEndToEnd, ExampleGraphSavesThreeCamerasThroughTheTrackerWithMultihueTrackers) {
    const std::string scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-balls.scene";
    const std::string env =
        "QUENSA_REGISTRY='" + (folder / "registry").string() + "' QUENSA_SIM_SCENE='" + scenePath + "' ";
    const std::string grf = (folder / "three-balls.grf").string();
    ASSERT_EQ(std::system((env + "'" QUENSA_BINARY_DIR "/bin/quensa-regsvr' '" TRINOCLE_MODULE_PATH
                                 "' '" MULTIHUE_MODULE_PATH "' >/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system((env + "'" EXAMPLE_GRAPH_PATH "' --null-renderer '" + grf + "' >/dev/null").c_str()), 0);

    setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        std::string loadError;
        ASSERT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf).c_str(), &loadError), S_OK)
            << loadError;
        ComPtr<IEnumFilters> filters;
        ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
        ComPtr<ITrinocleFilter> filter;
        ComPtr<IBaseFilter> candidate;
        while (!filter && filters->Next(1, candidate.put(), nullptr) == S_OK) candidate.as(filter);
        ASSERT_TRUE(filter);
        int cameras = 0;
        GUID clsid = GUID_NULL;
        EXPECT_EQ(filter->GetNumberOfCameras(&cameras), S_OK);
        EXPECT_EQ(cameras, 3);
        EXPECT_EQ(filter->GetTrackerClsid(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Multihue);
        const std::vector<ComPtr<ITracker>> trackers = trackersOf(filter.get());
        EXPECT_EQ(trackers.size(), 3u);
        for (const ComPtr<ITracker>& t : trackers) {
            ComPtr<IMultiObjectTracker> mot;
            EXPECT_EQ(t->QueryInterface(IID_IMultiObjectTracker, mot.putVoid()), S_OK);
        }
    }
}

}  // namespace
}  // namespace multihue
