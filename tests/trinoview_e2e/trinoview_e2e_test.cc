// Trinoview end to end on the sample scene: the saved graph of three simulated cameras into the 3D
// tracker with Hueward trackers, calibrated at start from the simulator's intrinsics files, runs for
// a few seconds of real time; the log must hold three valid cameras placed where the scene has them
// and positions of the ball on its true path, in board squares.
#include <FL/Fl_Double_Window.H>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/guids.h"
#include "media/media.h"
#include "media/stock.h"
#include "overlay.h"
#include "plot.h"
#include "quensa/hueward.h"
#include "sim/scene.h"
#include "trinolog.h"
#include "trinoview_dlg.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"

namespace {

namespace fs = std::filesystem;
using trinoplot::Point3;

// Sanitizers slow the cameras' rendering and the trackers down several times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRunSeconds = 15;
constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kRunSeconds = 15;
constexpr bool kSlowBuild = true;
#else
constexpr int kRunSeconds = 6;
constexpr bool kSlowBuild = false;
#endif
#else
constexpr int kRunSeconds = 6;
constexpr bool kSlowBuild = false;
#endif

double distance(const Point3& a, const Point3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class TrinoviewEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        folder = fs::path(QUENSA_BINARY_DIR) / "test-scratch" / "trinoview_e2e";
        fs::remove_all(folder);
        fs::create_directories(folder / "registry");
        com::setRegistryRoot((folder / "registry").string());
        scenePath = QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene";
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        for (const char* path : {TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH}) {
            void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(module, nullptr) << dlerror();
            auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
            ASSERT_NE(registerServer, nullptr);
            ASSERT_EQ(registerServer(), S_OK) << path;
        }
        ui::initialize();
    }
    void TearDown() override {
        CoUninitialize();
        com::setRegistryRoot("");
    }

    // The demo's graph with null renderers: cameras, then the tracker, then one renderer per camera.
    std::string saveDemoGraph() {
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        ComPtr<ITrinocleFilter> tracker;
        EXPECT_EQ(CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                                   tracker.putVoid()),
                  S_OK);
        EXPECT_EQ(tracker->SetTrackerClsid(&CLSID_Hueward), S_OK);
        EXPECT_EQ(tracker->SetTrackers(3, nullptr), S_OK);
        ComPtr<IBaseFilter> trackerFilter;
        tracker.as(trackerFilter);
        std::vector<ComPtr<IBaseFilter>> sources;
        for (int c = 0; c < 3; ++c) {
            ComPtr<IBaseFilter> source;
            EXPECT_EQ(media::createVideoInputDevice(c, source.put()), S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), nullptr)));
            sources.push_back(source);
        }
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(trackerFilter.get(), u"3d Tracker")));
        const auto inputs = media::pinsOf(trackerFilter.get(), PINDIR_INPUT);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(graph->ConnectDirect(media::pinsOf(sources[c].get(), PINDIR_OUTPUT).at(0).get(),
                                           inputs.at(c).get(), nullptr),
                      S_OK);
        const auto outputs = media::pinsOf(trackerFilter.get(), PINDIR_OUTPUT);
        for (int c = 0; c < 3; ++c) {
            ComPtr<IBaseFilter> renderer;
            EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       renderer.putVoid()),
                      S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), nullptr)));
            EXPECT_EQ(graph->ConnectDirect(outputs.at(c).get(),
                                           media::pinsOf(renderer.get(), PINDIR_INPUT).at(0).get(), nullptr),
                      S_OK);
        }
        const std::string path = (folder / "demo.grf").string();
        EXPECT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(path).c_str()), S_OK);
        return path;
    }

    fs::path folder;
    std::string scenePath;
};

TEST_F(TrinoviewEndToEnd, CalibratesAtStartAndLogsTheBallOnItsPath) {
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    const std::string graph = saveDemoGraph();
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> args = {"Unknown"};
    for (int c = 0; c < 3; ++c) {
        const std::string file = (folder / (scene->camera(c).name + ".txt")).string();
        ASSERT_TRUE(scene->writeIntrinsics(c, file, &error)) << error;
        args.insert(args.end(), {"-c", file});
    }
    const std::string log = (folder / "trinoview.log").string();
    args.insert(args.end(), {"-s", "6,4", "-l", log, graph});

    // With a display the dialog is shown and photographed; without one a script stands in for the
    // person (and would record any message box).
    const bool display = ui::testing::haveDisplay();
    ui::AnswerScript script;
    if (!display) ui::setAnswerScript(&script);
    trinoview::StartupFailure failure;
    auto dlg = trinoview::CTrinoviewDlg::create(args, &failure);
    ASSERT_TRUE(dlg) << failure.what;
    // Calibration on the first set, colour learning while the ball hovers (until 2 s), then the
    // ball moves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    ui::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, kRunSeconds + 5);
    ui::testing::Image shot;
    if (display) {
        ASSERT_TRUE(ui::testing::grabHwnd(dlg->hwnd(), shot));
        ui::testing::savePng(shot, ui::testing::shotPath("trinoview-dialog.png"));
    }
    EXPECT_TRUE(script.messageBoxes().empty()) << script.messageBoxes()[0].text;
    char line[128] = {};
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_RESULT_0, line, sizeof line);
    EXPECT_EQ(line[0], '(') << "no position shown for object 0";
    dlg->OnExit();
    ui::processPendingMessages();
    dlg.reset();
    ui::setAnswerScript(nullptr);

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    trinoplot::LogReader reader(100000);
    reader.feed(text.str());
    EXPECT_EQ(reader.badLines(), 0);
    ASSERT_EQ(reader.cameras().size(), 3u) << text.str().substr(0, 2000);
    trinoplot::SceneOverlay truth;
    ASSERT_TRUE(trinoplot::loadOverlay(scenePath, &truth, &error)) << error;
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(reader.cameras()[c].valid) << "camera " << c;
        // The logged matrix is printed with three significant digits: centres agree to about 0.1 square.
        EXPECT_LT(distance(reader.cameras()[c].centre(), truth.cameraCentres[c]), 0.3) << "camera " << c;
    }
    ASSERT_TRUE(reader.trails().count(0)) << "no object positions in the log";
    const auto& trail = reader.trails().at(0);
    EXPECT_GT(trail.size(), 10u);
    double worst = 0;
    for (const Point3& p : trail) {
        double nearest = 1e9;
        for (const Point3& q : truth.ballPaths[0]) nearest = std::min(nearest, distance(p, q));
        worst = std::max(worst, nearest);
    }
    // One decimal in the log (0.05 squares), the tracker's pixel error and the path sampling (0.02 s).
    // Under a sanitizer the cameras drop most frames in real time and the colour trackers can lag
    // behind the ball, so there the run checks the threads and the log, not the accuracy.
    if (!kSlowBuild) {
        EXPECT_LT(worst, 0.35) << "a logged position lies " << worst << " squares off the ball's path";
    }
    std::printf("logged %zu positions of the ball; farthest from its true path: %.3f squares (%.1f mm)\n",
                trail.size(), worst, worst * scene->scene().board.squareSize * 1000);

    if (!display) return;
    // The plot of that log, as trinoplot draws it.
    Fl_Double_Window window(1100, 560, "Trinoplot");
    trinoplot::PlotWidget plot(0, 0, 1100, 560, &reader, &truth);
    plot.setStatus(log);
    window.end();
    window.show();
    ASSERT_TRUE(ui::testing::settle(&window));
    ASSERT_TRUE(ui::testing::grabWindow(&window, shot));
    ui::testing::savePng(shot, ui::testing::shotPath("trinoplot.png"));
    window.hide();
}

}  // namespace
