// Network cameras end to end on the loopback address: camera servers started by the test with the
// simulated cameras of a scene, sources named by URL in a real graph, real GStreamer both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com/runtime.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/networkcamera.h"
#include "media/testing/pushfilters.h"
#include "media/testing/registry_test.h"
#include "netcam/clockmap.h"
#include "plain_rtsp_server.h"
#include "server_process.h"
#include "sim/scene.h"

namespace netcam::test {
namespace {

using namespace std::chrono_literals;
using media::test::hold;
using media::test::RecordingSink;

// Tests the network camera source by what reaches the end of a real graph and by the status it
// reports. addCamera opens a URL into a recording sink, run starts the graph, waitUntil polls
// frame counts or status until a condition holds, and stop ends the stream before the recorded
// frames are examined. Cameras are added before run, and the order of those calls is the index by
// which status and recorders find them. Two further tests run the server and the graph tool as
// commands and check their exit status and output, and the last one times URLs that give no
// answer.
const std::string kScene = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";

class NetworkCameraEndToEnd : public media::test::RegistryTest {
  protected:
    NetworkCameraEndToEnd() : RegistryTest("netcam_e2e") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
    }
    void TearDown() override {
        ComPtr<IMediaControl> control;
        // A test that ended at a failed assertion never reached its own stop, so the graph may
        // still be streaming here. It is stopped before the filters are let go.
        if (graph && SUCCEEDED(graph.as(control))) control->Stop();
        sources.clear();
        sinks.clear();
        graph = nullptr;
        RegistryTest::TearDown();
    }

    // A source on url into a recording sink that keeps only counts and times.
    void addCamera(const std::string& url) {
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(media::createVideoInputDeviceByName(com::utf8ToUtf16(url), source.put()), S_OK) << url;
        ASSERT_EQ(graph->AddFilter(source.get(), com::utf8ToUtf16(url).c_str()), S_OK);
        auto* sink = new RecordingSink;
        // This reference keeps the sink alive; the entry in recorders is a plain pointer to the
        // same object and is valid only as long as sinks holds it.
        sinks.push_back(hold<IBaseFilter>(sink));
        recorders.push_back(sink);
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sinks.back().get(), nullptr)));
        ComPtr<IPin> out;
        ASSERT_EQ(source->FindPin(u"Capture", out.put()), S_OK);
        // ConnectDirect puts no other filter in between, so the sink sees the frames with the
        // times the source gave them.
        ASSERT_EQ(graph->ConnectDirect(out.get(), &sink->pin(), nullptr), S_OK);
        // Reached only when each step above succeeded. Callers stop the test otherwise, so sources
        // and recorders have the same indices.
        sources.push_back(source);
    }
    // Runs with stream time 0 at Unix time epoch (0: now), so stream times are scene times.
    void run(double epoch = 0) {
        ComPtr<IMediaControl> control;
        ComPtr<IMediaFilter> filter;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(graph.as(filter), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        // A present-day epoch of about 1.7e9 s becomes 1.7e18 ns, which fits a 64-bit integer (up
        // to 9.2e18). A double resolves it to 256 ns there, far finer than the millisecond the
        // pairing test allows. An epoch of 0 passes 0 and leaves the start to the graph.
        const std::int64_t start = epoch > 0 ? (std::int64_t(epoch * 1e9) - wallMinusMonotonicNs()) / 100 : 0;
        ASSERT_TRUE(SUCCEEDED(filter->Run(start)));
    }
    void stop() {
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        // Only Stop is timed: a source that waits for its server while stopping would show up
        // here.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "Stop took long";
    }
    NetworkCameraStatus status(std::size_t camera) {
        ComPtr<INetworkCameraStatus> s;
        // Stays at its defaults when the source lacks the interface, which the check below
        // reports.
        NetworkCameraStatus out;
        EXPECT_EQ(sources[camera].as(s), S_OK);
        if (s) s->GetNetworkStatus(&out);
        return out;
    }
    // Waits (polling the sources' state, with a deadline) until done() holds.
    template <class Done>
    bool waitUntil(Done done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the deadline, so it is evaluated at least once, and a
        // timeout comes back as false for the caller to explain with its own message.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    ComPtr<IGraphBuilder> graph;
    std::vector<ComPtr<IBaseFilter>> sources, sinks;
    std::vector<RecordingSink*> recorders;
};

TEST_F(NetworkCameraEndToEnd, StampsOfTwoServersPairWithinAMillisecondOfTheSceneInstants) {
    std::string error;
    auto scene = sim::Simulator::load(kScene, &error);
    ASSERT_TRUE(scene) << error;
    // Both servers get the same epoch, so frame n of a camera has one known instant whichever
    // process serves it. Three seconds leave time to start them and connect the graph before the
    // scene begins.
    const double epoch = unixNow() + 3;
    ServerProcess a, b;
    ASSERT_TRUE(a.start(kScene, {"sim:left", "sim:centre"}, 0, epoch, &error)) << error;
    ASSERT_TRUE(b.start(kScene, {"sim:right"}, 0, epoch, &error)) << error;
    for (const std::string& url : {a.urls()[0], a.urls()[1], b.urls()[0]})
        ASSERT_NO_FATAL_FAILURE(addCamera(url));
    ASSERT_NO_FATAL_FAILURE(run(epoch));
    ASSERT_TRUE(waitUntil(
        [&] {
            // Ninety frames from each camera allow up to about 180 pairs with camera 0, enough for
            // the minimum of 100 below even if some frames find no partner.
            return std::all_of(recorders.begin(), recorders.end(), [](auto* r) { return r->count >= 90; });
        },
        30s));
    stop();

    // Each frame's time against its scene frame instant (offset + n / fps), by frame number n.
    std::vector<std::vector<std::pair<long, double>>> residuals(3);
    for (int c = 0; c < 3; ++c) {
        const double offset = scene->camera(c).timeOffset, fps = scene->camera(c).fps;
        for (const auto& r : recorders[std::size_t(c)]->snapshot()) {
            const double t = double(r.start) / 1e7;
            // The nearest frame number is right as long as the stamp is off by less than half a
            // frame. With offset 0.004 s and 30 fps, t = 1.0045 s gives 30.015, so n = 30, and the
            // residual is 1.0045 - 1.004 = 0.0005 s.
            const long n = std::lround((t - offset) * fps);
            residuals[std::size_t(c)].push_back({n, t - (offset + double(n) / fps)});
        }
    }
    std::vector<double> skews;
    // Cameras 1 and 2 are each compared with camera 0 at equal n. Taking the difference of
    // residuals removes the scene's own offsets and any error common to both: residuals of 0.5 ms
    // and 0.2 ms give a skew of 0.3 ms. A frame that one of the two lacks makes no pair.
    for (int c = 1; c < 3; ++c)
        for (const auto& [n, r] : residuals[std::size_t(c)])
            for (const auto& [n0, r0] : residuals[0])
                if (n0 == n) skews.push_back(std::fabs(r - r0) * 1e3);
    ASSERT_GT(skews.size(), 100u);
    std::sort(skews.begin(), skews.end());
    // With 200 pairs these are the entries at 100 and 190. The size check above also keeps the
    // indices and back() off an empty list.
    const double median = skews[skews.size() / 2], p95 = skews[skews.size() * 95 / 100];
    std::printf("pairing skew across two servers: median %.3f ms, p95 %.3f ms, max %.3f ms over %zu pairs\n",
                median, p95, skews.back(), skews.size());
    for (std::size_t c = 0; c < 3; ++c) std::printf("  %s\n", networkCameraStatusText(status(c)).c_str());
    RecordProperty("pairing_skew_median_ms", std::to_string(median));
    EXPECT_LE(median, 1.0);
    for (std::size_t c = 0; c < 3; ++c) {
        const NetworkCameraStatus s = status(c);
        EXPECT_EQ(s.unstamped, 0) << s.url;
        EXPECT_EQ(s.clockNote, "") << s.url;
        EXPECT_GT(s.offsetMs, 0) << "arrival after capture on one host: " << s.url;
    }
}

TEST_F(NetworkCameraEndToEnd, AServerThatGoesAwayIsWaitedForWhileTheOthersStreamAndIsTakenBack) {
    std::string error;
    ServerProcess a, b;
    ASSERT_TRUE(a.start(kScene, {"sim:left"}, 0, 0, &error)) << error;
    ASSERT_TRUE(b.start(kScene, {"sim:centre"}, 0, 0, &error)) << error;
    // Remembered because the source goes on asking for the URL it was given, so the second server
    // has to listen on this same port.
    const int portB = b.port();
    ASSERT_NO_FATAL_FAILURE(addCamera(a.urls()[0]));
    ASSERT_NO_FATAL_FAILURE(addCamera(b.urls()[0]));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(waitUntil([&] { return recorders[0]->count > 30 && recorders[1]->count > 30; }, 20s));

    // stop returns -1 when it had to kill the process, so 0 means that the server ended by itself
    // on the signal.
    EXPECT_EQ(b.stop(), 0) << "the server ends cleanly on Ctrl-C:\n" << b.log();
    EXPECT_NE(b.log().find("client 127.0.0.1 plays /centre"), std::string::npos) << b.log();
    ASSERT_TRUE(waitUntil([&] { return status(1).state == "waiting for the server"; }, 10s))
        << networkCameraStatusText(status(1));
    // Taken only once the source reports that it is waiting, so camera 1's count can be required
    // to stay exactly the same while camera 0 goes on.
    const long whileAway = recorders[0]->count, otherAway = recorders[1]->count;
    ASSERT_TRUE(waitUntil([&] { return recorders[0]->count > whileAway + 30; }, 10s))
        << "the other camera keeps streaming";
    EXPECT_EQ(recorders[1]->count, otherAway);

    ServerProcess again;
    ASSERT_TRUE(again.start(kScene, {"sim:centre"}, portB, 0, &error)) << error;
    // The state alone would not show that pictures flow again, so thirty new frames are asked for
    // as well.
    ASSERT_TRUE(waitUntil(
        [&] { return status(1).state == "connected" && recorders[1]->count > otherAway + 30; }, 20s))
        << networkCameraStatusText(status(1));
    EXPECT_EQ(status(1).reconnects, 1);
    EXPECT_EQ(status(0).reconnects, 0);
    stop();
    // Times keep rising across the gap.
    const auto frames = recorders[1]->snapshot();
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_GT(frames[i].start, frames[i - 1].start) << i;
}

TEST_F(NetworkCameraEndToEnd, FramesLostWhileTheServerStallsAreCountedAndStopReturns) {
    std::string error;
    ServerProcess a;
    ASSERT_TRUE(a.start(kScene, {"sim:left"}, 0, 0, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(addCamera(a.urls()[0]));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(waitUntil([&] { return recorders[0]->count > 30; }, 20s));
    // The process is halted, not ended: its sockets stay open, so the source sees silence and no
    // closed connection.
    a.pause();
    std::this_thread::sleep_for(700ms);  // the stall being tested, not a synchronisation
    a.resume();
    const long after = recorders[0]->count;
    ASSERT_TRUE(waitUntil([&] { return recorders[0]->count > after + 30; }, 20s));
    stop();
    // Every frame missing between the first and the last delivered is counted as dropped.
    const NetworkCameraStatus s = status(0);
    const auto frames = recorders[0]->snapshot();
    ASSERT_GT(frames.size(), 60u);
    // Stream times are in units of 100 ns, and 333333.3 of them are one frame at 30 fps. A span of
    // 40,000,000 (4 s) gives 120 intervals and so 121 frames; with 100 delivered, 21 are missing.
    const long expected = std::lround(double(frames.back().start - frames.front().start) / 333333.3) + 1;
    const long missing = expected - long(frames.size());
    std::printf("stalled 0.7 s: %ld of %ld frames missing; %s\n", missing, expected,
                networkCameraStatusText(s).c_str());
    // A stall of 0.7 s spans about 21 frames at 30 fps. The low bound leaves room for frames that
    // still arrive late.
    EXPECT_GE(missing, 5) << "the stall should cost frames";
    EXPECT_NEAR(double(s.dropped), double(missing), 2) << networkCameraStatusText(s);
    EXPECT_EQ(s.reconnects, 0) << "a short stall is no reconnect: " << networkCameraStatusText(s);
    a.pause();  // Stop returns even while the server does not answer
    a.resume();
}

TEST_F(NetworkCameraEndToEnd, FramesWithoutACaptureStampAreCountedAndNeverDelivered) {
    // Without the header extension, frames carry a stamp only once RTCP sender reports arrive (1-3 s
    // in); until then every frame is unstamped.
    PlainRtspServer plain;
    ASSERT_NO_FATAL_FAILURE(addCamera(plain.url()));
    ASSERT_NO_FATAL_FAILURE(run());
    ASSERT_TRUE(waitUntil([&] { return status(0).unstamped >= 10; }, 20s))
        << networkCameraStatusText(status(0));
    const NetworkCameraStatus s = status(0);
    stop();
    EXPECT_EQ(recorders[0]->count, s.frames) << "only stamped frames reach the graph";
    for (const auto& r : recorders[0]->snapshot()) EXPECT_GE(r.start, 0);
}

// A command's output and exit status (the command runs under timeout(1), so it cannot hang the test).
std::pair<int, std::string> runCommand(const std::string& command) {
    // env lets the command begin with variable assignments, and 2>&1 brings error messages into
    // the same output. When the time runs out, timeout itself exits with 124.
    std::FILE* pipe = popen(("timeout 30 env " + command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as does a failed popen.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(NetworkCameraEndToEnd, TheServerRefusesAPortInUseAndACameraItDoesNotHave) {
    std::string error;
    ServerProcess first;
    ASSERT_TRUE(first.start(kScene, {"sim:left"}, 0, 0, &error)) << error;
    // Single quotes keep the shell from splitting paths with spaces. The path macro is a string
    // literal and joins its neighbours.
    const std::string server =
        "QUENSA_SIM_SCENE='" + kScene + "' '" QUENSA_CAMERA_SERVER "' --address 127.0.0.1 ";
    struct Case {
        std::string arguments, message;
    };
    // The first case needs the server above to be still running, as it holds the port that is
    // asked for again.
    const Case cases[] = {
        {"--port " + std::to_string(first.port()) + " sim:left", "cannot listen on 127.0.0.1 port"},
        {"--port 0 sim:nowhere", "no camera sim:nowhere"},
    };
    for (const Case& c : cases) {
        const auto [status, output] = runCommand(server + c.arguments);
        // Exactly 1 also rules out the 124 of a server that started serving and was ended by
        // timeout.
        EXPECT_EQ(status, 1) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << ": " << output;
    }
}

TEST_F(NetworkCameraEndToEnd, TheGraphToolReportsEachNetworkCameraAfterARun) {
    std::string error;
    ServerProcess a;
    ASSERT_TRUE(a.start(kScene, {"sim:left"}, 0, 0, &error)) << error;
    // The tool runs as a process of its own, so it is pointed at this test's registry folder by
    // environment. Its graph text calls the source cam, the name expected in the report below.
    const auto [status, output] = runCommand(
        "QUENSA_REGISTRY='" + (folder / "registry").string() +
        "' '" QUENSA_GRAPH_TOOL "' run --seconds 2 --null-renderer -e 'cam = device:" + a.urls()[0] +
        "; ren = filter:\"Null Renderer\"; cam -> ren'");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Network cameras:\n  cam (" + a.urls()[0] + "): stopped, "), std::string::npos)
        << output;
    EXPECT_NE(output.find("0 unstamped"), std::string::npos) << output;
    EXPECT_NE(output.find("capture to arrival"), std::string::npos) << output;
}

TEST_F(NetworkCameraEndToEnd, UrlsThatDoNotAnswerFailTheBindWithinItsTimeLimit) {
    // A listener that accepts and never answers.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    // Port 0 was bound, so the number the kernel chose has to be read back for the URL.
    socklen_t len = sizeof addr;
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    // The last port lies above 65535, the highest there is.
    const std::string cases[] = {
        "rtsp://127.0.0.1:" + std::to_string(freePort()) + "/left",            // refused
        "rtsp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/left",  // silent
        "rtsp://127.0.0.1:99999/left",                                         // not a URL
    };
    for (const std::string& url : cases) {
        const auto before = std::chrono::steady_clock::now();
        ComPtr<IBaseFilter> source;
        EXPECT_EQ(media::createVideoInputDeviceByName(com::utf8ToUtf16(url), source.put()),
                  VFW_E_NO_CAPTURE_HARDWARE)
            << url;
        // Each URL is timed by itself, with two seconds on top of the time the source may wait for
        // an answer.
        EXPECT_LT(std::chrono::steady_clock::now() - before,
                  std::chrono::seconds(kNetworkCameraAnswerSeconds + 2))
            << url;
    }
    // Kept open to the end, as the second URL would otherwise be refused and no longer silent.
    close(silent);
}

}  // namespace
}  // namespace netcam::test
