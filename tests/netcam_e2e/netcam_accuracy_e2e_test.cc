// The 3D tracker on network cameras: three simulated cameras of one scene served by two camera servers
// on the loopback address, calibrated and tracked through their URLs, against the same scene's cameras
// used locally. Errors are against the scene's truth at each set's reference frame time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/networkcamera.h"
#include "netcam/clockmap.h"
#include "quensa/hueward.h"
#include "quensa/networkcamerastext.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "server_process.h"
#include "sim/scene.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;
using netcam::test::ServerProcess;

// Measures how far the tracked ball lies from the simulated scene's truth, once with the scene's
// cameras opened locally and once with them served by other processes, and compares the two
// medians. calibrateAndTrack makes one such pass: a first graph calibrates and is saved, a second
// graph loaded from that file tracks, and the positions recorded by its callback become Figures.
// In the network pass serve starts the servers first, and run puts stream time 0 at the servers'
// epoch, so recorded times can be looked up in the scene directly. The fixture keeps the scene,
// the intrinsics files and the servers these steps share.
const std::string kScene = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
// Seconds of scene time. The end also decides how long the tracking graph runs: its wait compares
// set times with 8.0 * 1e7 = 80,000,000 units of 100 ns.
constexpr double kMeasureFrom = 2.6, kMeasureUntil = 8.0;

// The result of one pass, with errors in percent of the camera distance. A pass that gives up
// early returns it with zeros, which the test catches by its minimum for located.
struct Figures {
    std::size_t located = 0;
    double median = 0, p95 = 0;
    TrinocleStatistics statistics;
};

class NetworkAccuracy : public ModuleGraphTest {
  protected:
    NetworkAccuracy() : ModuleGraphTest("netcam_accuracy_e2e") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
        // Names the scene for sim: cameras opened in this process; a camera server gets the
        // variable in its own child process.
        setenv("QUENSA_SIM_SCENE", kScene.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(kScene, &error);
        ASSERT_TRUE(scene) << error;
        for (int c = 0; c < scene->cameraCount(); ++c) {
            // Kept by camera index, the order in which calibrateAndTrack hands the files to
            // CalibrateCameras.
            intrinsics.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
            ASSERT_TRUE(scene->writeIntrinsics(c, intrinsics.back(), &error)) << error;
        }
    }
    void TearDown() override {
        // Destroying a ServerProcess stops it and waits for its exit, so no server outlives the
        // test, even one that failed half way.
        servers.clear();
        ModuleGraphTest::TearDown();
    }

    // The cameras by name into the filter (Hueward trackers by class id) and a null renderer each.
    ComPtr<ITrinocleFilter> buildRig(IGraphBuilder* graph, const std::vector<std::string>& cameras) {
        ComPtr<ITrinocleFilter> filter;
        EXPECT_EQ(CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                                   filter.putVoid()),
                  S_OK);
        EXPECT_EQ(filter->SetTrackerClsid(&CLSID_Hueward), S_OK);
        EXPECT_EQ(filter->SetTrackers(int(cameras.size()), nullptr), S_OK);
        ComPtr<IBaseFilter> tracker;
        filter.as(tracker);
        EXPECT_EQ(graph->AddFilter(tracker.get(), u"3d Tracker"), S_OK);
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            ComPtr<IBaseFilter> source, renderer;
            // The same call opens a sim: name and an rtsp URL, so one rig builder does for both
            // passes.
            EXPECT_EQ(media::createVideoInputDeviceByName(com::utf8ToUtf16(cameras[i]), source.put()), S_OK)
                << cameras[i];
            // Nothing below works without a source; the caller takes the null filter as the end of
            // its pass.
            if (!source) return nullptr;
            EXPECT_EQ(graph->AddFilter(source.get(), com::utf8ToUtf16(cameras[i]).c_str()), S_OK);
            EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       renderer.putVoid()),
                      S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), nullptr)));
            // Pin names end in a single digit, so camera 2 goes into "Input 2" and out of "Output
            // 2". This holds for at most ten cameras.
            const std::u16string index(1, char16_t(u'0' + i));
            EXPECT_EQ(graph->ConnectDirect(findPin(source.get(), u"Capture"),
                                           findPin(tracker.get(), u"Input " + index), nullptr),
                      S_OK);
            EXPECT_EQ(graph->ConnectDirect(findPin(tracker.get(), u"Output " + index),
                                           findPin(renderer.get(), u"In"), nullptr),
                      S_OK);
        }
        return filter;
    }

    // Runs with stream time 0 at Unix time epoch (0: the graph's choice), so stream times are scene times.
    static void run(IGraphBuilder* graph, double epoch) {
        // A failed assertion in here leaves only this function; calibrateAndTrack then goes on to
        // its wait, which ends at its deadline.
        ComPtr<IMediaControl> control;
        ComPtr<IMediaFilter> filter;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.putVoid()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, filter.putVoid()), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        // Run takes the clock time of stream time 0 in units of 100 ns, while epoch is wall time
        // in seconds. With an epoch of 1000.5 s and a wall clock 400 s ahead of the monotonic one,
        // the start is 600.5 s, or 6,005,000,000 units.
        ASSERT_TRUE(SUCCEEDED(
            filter->Run(epoch > 0 ? (std::int64_t(epoch * 1e9) - netcam::wallMinusMonotonicNs()) / 100 : 0)));
    }
    // A loaded graph has filters of its own, so the tracker is found by asking each filter in turn
    // for its interface. The result is null when none has it.
    static ComPtr<ITrinocleFilter> findTracker(IGraphBuilder* graph) {
        ComPtr<IEnumFilters> filters;
        EXPECT_EQ(graph->EnumFilters(filters.put()), S_OK);
        ComPtr<ITrinocleFilter> filter;
        ComPtr<IBaseFilter> candidate;
        while (!filter && filters->Next(1, candidate.put(), nullptr) == S_OK) candidate.as(filter);
        return filter;
    }

    // Serves the scene's cameras from two servers (left and centre, right) with scene time 0 a little
    // ahead; on the ports of the last call when given.
    std::vector<std::string> serve(double* epoch, const std::vector<int>& ports = {0, 0}) {
        // The old servers must be gone before new ones start, or the ports being reused would
        // still be taken. The scene then starts 2.5 s from now, which gives the servers time to
        // come up before its time 0.
        servers.clear();
        *epoch = netcam::test::unixNow() + 2.5;
        std::string error;
        servers.push_back(std::make_unique<ServerProcess>());
        EXPECT_TRUE(servers.back()->start(kScene, {"sim:left", "sim:centre"}, ports[0], *epoch, &error))
            << error;
        servers.push_back(std::make_unique<ServerProcess>());
        EXPECT_TRUE(servers.back()->start(kScene, {"sim:right"}, ports[1], *epoch, &error)) << error;
        // HasFailure looks at the whole test so far, so a failure in the local pass also ends the
        // network pass here. The indexing below needs two URLs from the first server and one from
        // the second; their order is left, centre, right, as in the local list.
        if (HasFailure()) return {};
        return {servers[0]->urls()[0], servers[0]->urls()[1], servers[1]->urls()[0]};
    }

    // Calibrates in a first graph, saves it, and tracks in the graph loaded from the file.
    Figures calibrateAndTrack(const std::vector<std::string>& cameras, bool network) {
        Figures figures;
        const fs::path grf = folder / (network ? "network.grf" : "local.grf");
        double epoch = 0;
        std::vector<std::string> names = cameras;
        if (network) names = serve(&epoch);
        if (names.empty()) return figures;
        {
            ComPtr<IGraphBuilder> graph = newGraph();
            ComPtr<ITrinocleFilter> filter = buildRig(graph.get(), names);
            if (!filter) return figures;
            std::vector<const char*> files;
            for (const auto& f : intrinsics) files.push_back(f.c_str());
            const sim::BoardDesc& board = scene->scene().board;
            EXPECT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, files.data(),
                                               float(board.squareSize), false),
                      S_OK);
            ComPtr<ITrinocleAccuracy> accuracy;
            EXPECT_EQ(filter.as(accuracy), S_OK);
            Observed observed;
            // Attached before the graph runs, so that no early set goes unseen.
            auto callback = observeSets(filter, observed);
            run(graph.get(), epoch);
            TrinocleCalibrationReport report;
            {
                std::unique_lock lock(observed.lock);
                // The predicate fetches the report anew at each wake-up and once more at the
                // deadline, so the check after Stop sees the last one fetched.
                observed.changed.wait_for(lock, std::chrono::seconds(30), [&] {
                    accuracy->GetCalibrationReport(&report);
                    return bool(report.accepted);
                });
            }
            ComPtr<IMediaControl> control;
            graph.as(control);
            EXPECT_TRUE(SUCCEEDED(control->Stop()));
            // The callback reports into observed, a local of this block, so it is removed before
            // the block ends.
            filter->RemoveCallback(callback.get());
            EXPECT_TRUE(report.accepted) << (network ? "network" : "local") << " calibration";
            // Saved only now because the file has to carry the calibration: the second graph never
            // calls CalibrateCameras.
            EXPECT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
            // With the end of the block this lets go of the first graph, before the servers are
            // restarted and the second graph opens the same cameras.
            graphs.clear();
        }
        // The saved graph names its cameras by URL, so the new servers must take the old ports.
        // The port list is built before serve clears the servers it is read from. The new epoch
        // lets the second graph see the scene from its start again.
        if (network) serve(&epoch, {servers[0]->port(), servers[1]->port()});
        ComPtr<IGraphBuilder> graph = newGraph();
        std::string loadError;
        EXPECT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str(), &loadError), S_OK)
            << loadError;
        ComPtr<ITrinocleFilter> filter = findTracker(graph.get());
        if (!filter) return figures;
        ComPtr<ITrinocleAccuracy> accuracy;
        EXPECT_EQ(filter.as(accuracy), S_OK);
        Observed observed;
        auto callback = observeSets(filter, observed);
        run(graph.get(), epoch);
        {
            std::unique_lock lock(observed.lock);
            // A timeout is reported as a failure, but the pass still goes on and evaluates the
            // positions it has.
            EXPECT_TRUE(observed.changed.wait_for(lock, std::chrono::seconds(40),
                                                  [&] { return observed.lastTime >= kMeasureUntil * 1e7; }));
        }
        // Read while the graph still runs, since the expected text counts connected cameras.
        const std::string line = networkCamerasLine(filter.get());
        if (network) {
            std::printf("%s\n", line.c_str());
            // rfind from position 0 can only match at the start, so this is a prefix test.
            EXPECT_EQ(line.rfind("Network: 3/3 connected, arrival ", 0), 0u) << line;
        } else {
            EXPECT_EQ(line, "") << "local cameras are no network cameras";
        }
        ComPtr<IMediaControl> control;
        graph.as(control);
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        filter->RemoveCallback(callback.get());
        accuracy->GetStatistics(&figures.statistics);
        if (network) {
            ComPtr<IEnumFilters> all;
            graph->EnumFilters(all.put());
            ComPtr<IBaseFilter> f;
            // Filters without the status interface, such as the tracker and the renderers, are
            // passed over.
            while (all->Next(1, f.put(), nullptr) == S_OK) {
                ComPtr<INetworkCameraStatus> status;
                NetworkCameraStatus s;
                if (SUCCEEDED(f.as(status)) && SUCCEEDED(status->GetNetworkStatus(&s)))
                    std::printf("  %s: %s\n", s.url.c_str(), networkCameraStatusText(s).c_str());
            }
        }
        graphs.clear();
        std::vector<double> relative;
        std::lock_guard lock(observed.lock);
        for (const auto& l : observed.located)
            if (l.id == 0 && l.t >= kMeasureFrom && l.t <= kMeasureUntil)
                relative.push_back(100 * relativeError(*scene, 0, l.t, l.x, l.y, l.z));
        // Counted first, because the vector is moved away in the next step.
        figures.located = relative.size();
        const ErrorSpread spread = spreadOf(std::move(relative));
        figures.median = spread.median;
        figures.p95 = spread.p95;
        return figures;
    }

    void report(const char* what, const Figures& f) {
        std::printf(
            "%s: %zu located; error median %.3f %%, p95 %.3f %% of the camera distance; %.1f sets/s, "
            "spread median %.2f ms\n",
            what, f.located, f.median, f.p95, f.statistics.setsPerSecond, f.statistics.spreadMedianMs);
    }

    std::unique_ptr<sim::Simulator> scene;
    std::vector<std::string> intrinsics;
    // Held by pointer because a ServerProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<ServerProcess>> servers;
};

TEST_F(NetworkAccuracy, CamerasServedFromTwoHostsLocateTheBallAsLocalCamerasDo) {
    const Figures local = calibrateAndTrack({"sim:left", "sim:centre", "sim:right"}, false);
    report("local cameras", local);
    const Figures network = calibrateAndTrack({}, true);
    report("network cameras (two servers, H.264)", network);
    RecordProperty("local_median", std::to_string(local.median));
    RecordProperty("network_median", std::to_string(network.median));
    // A pass that gave up early has a median of 0, which would satisfy the error bound below;
    // these minimums stop the test before that.
    ASSERT_GE(local.located, 100u);
    ASSERT_GE(network.located, 100u);
    // Within 10 % of the local error, or 0.006 points of a percent above it (10 % of the local error when
    // positions were CamShift's centroids, 0.06 %): with outline centres the local error is below
    // 0.01 %, and the stream's coding adds a few thousandths.
    EXPECT_LE(network.median, std::max(1.1 * local.median, local.median + 0.006));
    // The scene's own offsets (0, 4 and 8 ms apart at most) are all the sets spread by.
    EXPECT_NEAR(network.statistics.spreadMedianMs, local.statistics.spreadMedianMs, 1.0);
}

}  // namespace
}  // namespace trinocle::test
