// Trinoview end to end: the saved graph of three simulated cameras into the 3D tracker, calibrated at
// start from the simulator's intrinsics files, runs for a few seconds of real time; the log must hold
// three valid cameras placed where the scene has them and positions on the true paths, in board
// squares. Once with Hueward on the one-ball sample scene, once with Multihue trackers (-b, -n 3) on
// the three-ball scene.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "quensa/multihue.h"
#include "quensa/multiobjecttracker.h"
#include "sim/scene.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"
#include "trinolog.h"
#include "trinoview_dlg.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/xinput.h"

namespace {

namespace fs = std::filesystem;
using trinoplot::Point3;

// Sanitizers slow the cameras' rendering and the trackers down several times.
constexpr bool kSlowBuild = trinocle::test::kSanitizerBuild;
constexpr int kRunSeconds = kSlowBuild ? 15 : 6;

double distance(const Point3& a, const Point3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The plot of a log, as trinoplot draws it, saved as a screenshot.
void savePlot(const trinoplot::LogReader& reader, const trinoplot::SceneOverlay& truth,
              const std::string& log, const char* name) {
    Fl_Double_Window window(1100, 560, "Trinoplot");
    trinoplot::PlotWidget plot(0, 0, 1100, 560, &reader, &truth);
    plot.setStatus(log);
    window.end();
    window.show();
    ui::testing::Image shot;
    ASSERT_TRUE(ui::testing::settle(&window));
    ASSERT_TRUE(ui::testing::grabWindow(&window, shot));
    ui::testing::savePng(shot, ui::testing::shotPath(name));
    window.hide();
}

class TrinoviewEndToEnd : public media::test::RegistryTest {
  protected:
    TrinoviewEndToEnd() : RegistryTest("trinoview_e2e") {}
    void SetUp() override {
        useScene("three-cameras.scene");
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(
            registerModules({TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH, MULTIHUE_MODULE_PATH}));
        ui::initialize();
    }

    // The simulated cameras show data/scenes/name from now on.
    void useScene(const std::string& name) {
        scenePath = QUENSA_SOURCE_DIR "/data/scenes/" + name;
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
    }

    // The demo's graph with null renderers: cameras, then the tracker (a 2D tracker of class
    // trackerClsid per camera), then one renderer per camera (video windows with `windows`); the first
    // `connected` cameras (all when -1) connected.
    std::string saveDemoGraph(const CLSID& trackerClsid = CLSID_Hueward, int cameras = 3, int connected = -1,
                              bool windows = false) {
        if (connected < 0) connected = cameras;
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        ComPtr<ITrinocleFilter> tracker;
        EXPECT_EQ(CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                                   tracker.putVoid()),
                  S_OK);
        EXPECT_EQ(tracker->SetTrackerClsid(&trackerClsid), S_OK);
        EXPECT_EQ(tracker->SetTrackers(cameras, nullptr), S_OK);
        ComPtr<IBaseFilter> trackerFilter;
        tracker.as(trackerFilter);
        std::vector<ComPtr<IBaseFilter>> sources;
        for (int c = 0; c < cameras; ++c) {
            ComPtr<IBaseFilter> source;
            EXPECT_EQ(media::createVideoInputDevice(c, source.put()), S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), nullptr)));
            sources.push_back(source);
        }
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(trackerFilter.get(), u"3d Tracker")));
        const auto inputs = media::pinsOf(trackerFilter.get(), PINDIR_INPUT);
        for (int c = 0; c < connected; ++c)
            EXPECT_EQ(graph->ConnectDirect(media::pinsOf(sources[c].get(), PINDIR_OUTPUT).at(0).get(),
                                           inputs.at(c).get(), nullptr),
                      S_OK);
        const auto outputs = media::pinsOf(trackerFilter.get(), PINDIR_OUTPUT);
        for (int c = 0; c < connected; ++c) {
            ComPtr<IBaseFilter> renderer;
            EXPECT_EQ(CoCreateInstance(windows ? CLSID_VideoRenderer : CLSID_NullRenderer, nullptr,
                                       CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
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

    // The intrinsics file of each camera of the scene, as -c options.
    std::vector<std::string> intrinsicsOptions(const sim::Simulator& scene) {
        std::vector<std::string> options;
        std::string error;
        for (int c = 0; c < 3; ++c) {
            const std::string file = (folder / (scene.camera(c).name + ".txt")).string();
            EXPECT_TRUE(scene.writeIntrinsics(c, file, &error)) << error;
            options.insert(options.end(), {"-c", file});
        }
        return options;
    }

    // Trinoview's command line: the scene's intrinsics files, the board, the log, more options, the graph.
    std::vector<std::string> commandLine(const sim::Simulator& scene, const std::string& log,
                                         std::vector<std::string> more, const std::string& graph) {
        std::vector<std::string> args = {"Unknown"};
        const auto intrinsics = intrinsicsOptions(scene);
        args.insert(args.end(), intrinsics.begin(), intrinsics.end());
        args.insert(args.end(), {"-s", "6,4", "-l", log});
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(graph);
        return args;
    }

    // Starts Trinoview with args. With a display the dialog is shown and photographed; without one the
    // answer script stands in for the person (and would record any message box).
    std::unique_ptr<trinoview::CTrinoviewDlg> startDialog(const std::vector<std::string>& args) {
        if (!display) ui::setAnswerScript(&script);
        trinoview::StartupFailure failure;
        auto dlg = trinoview::CTrinoviewDlg::create(args, &failure);
        EXPECT_TRUE(dlg) << failure.what;
        return dlg;
    }

    // Closes the dialog as the Exit button does, then reads its log: no bad line, three valid cameras
    // placed where the scene has them.
    void closeAndReadLog(std::unique_ptr<trinoview::CTrinoviewDlg>& dlg, const std::string& log,
                         trinoplot::LogReader& reader, trinoplot::SceneOverlay& truth) {
        if (ui::testing::xinput::available())
            EXPECT_TRUE(press(dlg->hwnd(), trinoview::IDC_EXIT));
        else
            dlg->OnExit();
        ui::processPendingMessages();
        dlg.reset();
        ui::setAnswerScript(nullptr);

        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        reader.feed(text.str());
        EXPECT_EQ(reader.badLines(), 0);
        ASSERT_EQ(reader.cameras().size(), 3u) << text.str().substr(0, 2000);
        std::string error;
        ASSERT_TRUE(trinoplot::loadOverlay(scenePath, &truth, &error)) << error;
        for (int c = 0; c < 3; ++c) {
            ASSERT_TRUE(reader.cameras()[c].valid) << "camera " << c;
            // The logged matrix is printed with three significant digits: centres agree to about 0.1
            // square.
            EXPECT_LT(distance(reader.cameras()[c].centre(), truth.cameraCentres[c]), 0.3) << "camera " << c;
        }
    }

    // A button or check box pressed as a person does (through the X server) when there is a display,
    // else through the window system's click.
    bool press(HWND dialog, int id) {
        if (ui::testing::xinput::available()) return ui::testing::xinput::clickControl(dialog, id);
        ui::click(dialog, id);
        return true;
    }

    std::string scenePath;
    const bool display = ui::testing::haveDisplay();
    ui::AnswerScript script;
};

// How far each logged position lies from the nearest point of the true path, in ascending order.
std::vector<double> distancesFromPath(const std::vector<Point3>& trail, const std::vector<Point3>& path) {
    std::vector<double> off;
    for (const Point3& p : trail) {
        double nearest = 1e9;
        for (const Point3& q : path) nearest = std::min(nearest, distance(p, q));
        off.push_back(nearest);
    }
    std::sort(off.begin(), off.end());
    return off;
}

TEST_F(TrinoviewEndToEnd, CalibratesAtStartAndLogsTheBallOnItsPath) {
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    const std::string graph = saveDemoGraph();
    ASSERT_FALSE(HasFailure());
    const std::string log = (folder / "trinoview.log").string();
    const auto args = commandLine(*scene, log, {}, graph);
    ASSERT_FALSE(HasFailure());

    auto dlg = startDialog(args);
    ASSERT_TRUE(dlg);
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
    // The statistics area: sets are coming, three cameras, the calibration at start accepted.
    std::string statistics[3];
    for (int i = 0; i < 3; ++i) {
        GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + i, line, sizeof line);
        statistics[i] = line;
    }
    EXPECT_NE(statistics[0].find(" sets/s; frame spread "), std::string::npos) << statistics[0];
    EXPECT_NE(statistics[0].rfind("0.0 sets/s", 0), 0u) << statistics[0];
    EXPECT_EQ(std::count(statistics[1].begin(), statistics[1].end(), '/'), 3) << statistics[1];
    EXPECT_EQ(statistics[2].rfind("Calibration accepted (", 0), 0u) << statistics[2];
    trinoplot::LogReader reader(100000);
    trinoplot::SceneOverlay truth;
    ASSERT_NO_FATAL_FAILURE(closeAndReadLog(dlg, log, reader, truth));
    ASSERT_TRUE(reader.trails().count(0)) << "no object positions in the log";
    const auto& trail = reader.trails().at(0);
    EXPECT_GT(trail.size(), 10u);
    const std::vector<double> off = distancesFromPath(trail, truth.ballPaths[0]);
    const double worst = off.empty() ? 0 : off.back();
    // One decimal in the log (0.05 squares), the tracker's pixel error and the path sampling (0.02 s).
    // Under a sanitizer the cameras drop most frames in real time and the colour trackers can lag
    // behind the ball, so there the run checks the threads and the log, not the accuracy.
    if (!kSlowBuild) {
        EXPECT_LT(worst, 0.35) << "a logged position lies " << worst << " squares off the ball's path";
    }
    std::printf("logged %zu positions of the ball; farthest from its true path: %.3f squares (%.1f mm)\n",
                trail.size(), worst, worst * scene->scene().board.squareSize * 1000);

    if (display) savePlot(reader, truth, log, "trinoplot.png");
}

// The ball waits away from the middle of the pictures while the trackers learn, so they learn the floor
// and say that nothing stands out. A person drags a rectangle over the ball in each camera's window
// (real presses through the X server); each tracker learns the ball there and it is located.
TEST_F(TrinoviewEndToEnd, DraggingOverTheBallInEachCameraWindowTeachesItsTracker) {
    QUENSA_REQUIRE_XINPUT();
    scenePath = QUENSA_SOURCE_DIR "/filters/trinocle/tests/scenes/away.scene";
    setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    ASSERT_NO_FATAL_FAILURE(registerModules({VIDEORENDERER_MODULE_PATH}));
    const std::string graph = saveDemoGraph(CLSID_Hueward, 3, -1, true);
    ASSERT_FALSE(HasFailure());
    auto dlg = startDialog(commandLine(*scene, (folder / "taught.log").string(), {}, graph));
    ASSERT_TRUE(dlg);
    // Calibration at the first set, then 30 frames of learning at the centre: the floor.
    const auto learnt = std::chrono::steady_clock::now() + std::chrono::milliseconds(1400);
    ui::runUntil([&] { return std::chrono::steady_clock::now() >= learnt; }, 5);
    char line[256] = {};
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 5, line, sizeof line);
    EXPECT_NE(std::string(line).find("no colour stands out"), std::string::npos) << line;

    // The camera windows by their captions; a drag over the middle of the ball's disc in each.
    for (int c = 0; c < 3; ++c) {
        Fl_Window* window = nullptr;
        const std::string caption = "Camera " + std::to_string(c) + ":";
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
            if (w->label() && std::string(w->label()).rfind(caption, 0) == 0) window = w;
        std::string labels;
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
            labels += std::string(w->label() ? w->label() : "(none)") + "; ";
        ASSERT_NE(window, nullptr) << caption << " among " << labels;
        const sim::BallTruth ball = scene->truth(c, 1.0).balls.at(0);
        const sim::CameraDesc& cam = scene->camera(c);
        const double range = std::hypot(cam.position.x - ball.world.x, cam.position.y - ball.world.y,
                                        cam.position.z - ball.world.z);
        const double radius = cam.fx * 0.09 / range;  // the ball's radius in the picture
        const double sx = double(window->w()) / cam.width, sy = double(window->h()) / cam.height;
        const int x0 = int((ball.x - 0.5 * radius) * sx), y0 = int((ball.y - 0.5 * radius) * sy);
        const int x1 = int((ball.x + 0.5 * radius) * sx), y1 = int((ball.y + 0.5 * radius) * sy);
        ui::testing::xinput::drag(window, x0, y0, x1, y1);
        ui::testing::xinput::pump(0.1);
    }
    // Located from then on, where the ball is.
    ComPtr<ITrinocleFilter> filter;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool shown = false;
    ui::runUntil(
        [&] {
            GetDlgItemText(dlg->hwnd(), trinoview::IDC_RESULT_0, line, sizeof line);
            shown = line[0] == '(' && IsWindowEnabled(GetDlgItem(dlg->hwnd(), trinoview::IDC_RESULT_0));
            return shown || std::chrono::steady_clock::now() >= until;
        },
        5);
    EXPECT_TRUE(shown) << "no position after teaching; trackers: " << [&] {
        char t[256] = {};
        GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 5, t, sizeof t);
        return std::string(t);
    }();
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 5, line, sizeof line);
    EXPECT_EQ(std::string(line), "Trackers: 0 seen, 1 seen, 2 seen");
    // The position shown, against the ball's (board squares of 0.08 m from the board's first corner).
    double x = 0, y = 0, z = 0;
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_RESULT_0, line, sizeof line);
    ASSERT_EQ(std::sscanf(line, "(%lf, %lf, %lf)", &x, &y, &z), 3) << line;
    const sim::Vec3 corner = scene->scene().board.position;
    const double square = scene->scene().board.squareSize;
    const sim::Vec3 truth = scene->ballPosition(0, 1.0);
    EXPECT_NEAR(x, (truth.x - corner.x) / square, 0.3);
    EXPECT_NEAR(y, (truth.y - corner.y) / square, 0.3);
    EXPECT_NEAR(z, (truth.z - corner.z) / square, 0.3);
    ui::testing::Image shot;
    ASSERT_TRUE(ui::testing::grabHwnd(dlg->hwnd(), shot));
    ui::testing::savePng(shot, ui::testing::shotPath("trinoview-taught.png"));
    dlg->OnExit();
    ui::processPendingMessages();
    dlg.reset();
    ui::setAnswerScript(nullptr);

    // The log: the object lost (a comment) and no position until it was taught, then found.
    std::ifstream in(folder / "taught.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t lost = text.find("# frame "), found = text.find(": none lost\n");
    ASSERT_NE(lost, std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("lost 0 (seen by 0 cameras)", lost), std::string::npos) << text.substr(0, 2000);
    ASSERT_NE(found, std::string::npos) << text.substr(0, 2000);
    EXPECT_LT(lost, found);
    // The first position is in the frame that ends the loss (its comment follows the frame's lines).
    const std::size_t lastLost = text.rfind("lost 0 (seen by", found);
    EXPECT_GT(text.find("\n0: (", 0), lastLost) << "a position while lost:\n" << text.substr(0, 2000);
    trinoplot::LogReader reader;
    reader.feed(text);
    EXPECT_EQ(reader.badLines(), 0);
}

// Calibrated in a first run, the rig moves; the second run uses the stored calibration, finds that
// the cameras moved, names them in a box that offers to calibrate, and shows no position.
TEST_F(TrinoviewEndToEnd, MovedCamerasOfAStoredCalibrationAreNamedWithAnOfferToCalibrate) {
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    const std::string graph = saveDemoGraph();
    ASSERT_FALSE(HasFailure());
    ui::setAnswerScript(&script);
    {
        auto first = trinoview::CTrinoviewDlg::create(
            commandLine(*scene, (folder / "first.log").string(), {}, graph), nullptr);
        ASSERT_TRUE(first);
        char line[256] = {};
        ui::runUntil(
            [&] {
                GetDlgItemText(first->hwnd(), trinoview::IDC_STATISTICS_0 + 2, line, sizeof line);
                return std::string(line).rfind("Calibration accepted", 0) == 0;
            },
            10);
        ASSERT_EQ(std::string(line).rfind("Calibration accepted", 0), 0u) << line;
        first->OnExit();
        ui::processPendingMessages();
    }
    std::ifstream in(scenePath);
    const std::string moved = trinocle::test::movedRigScene(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), 0.06);
    const fs::path movedScene = folder / "moved.scene";
    std::ofstream(movedScene) << moved;
    setenv("QUENSA_SIM_SCENE", movedScene.c_str(), 1);
    script.answerMessageBox("Trinocle Test", "have moved since their calibration", IDCANCEL);
    // No -c: the stored calibration is used.
    auto dlg = trinoview::CTrinoviewDlg::create({"Unknown", "-s", "6,4", graph}, nullptr);
    ASSERT_TRUE(dlg);
    const auto offered = [&] {
        for (const auto& box : script.messageBoxes())
            if (box.text.find("have moved since") != std::string::npos) return true;
        return false;
    };
    ui::runUntil(offered, 10);
    ASSERT_TRUE(offered());
    std::string text;
    for (const auto& box : script.messageBoxes())
        if (box.text.find("have moved since") != std::string::npos) text = box.text;
    for (const char* camera :
         {"Camera 0 (@device:sim:left)", "Camera 1 (@device:sim:centre)", "Camera 2 (@device:sim:right)"})
        EXPECT_NE(text.find(camera), std::string::npos) << camera << " not named in: " << text;
    EXPECT_NE(text.find("stored on 20"), std::string::npos) << text;
    char line[256] = {};
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 2, line, sizeof line);
    EXPECT_NE(std::string(line).find("moved"), std::string::npos) << line;
    dlg->OnExit();
    ui::processPendingMessages();
    dlg.reset();
    ui::setAnswerScript(nullptr);
}

// A tracker set to three cameras with two connected renders nothing: the dialog says which input and why.
TEST_F(TrinoviewEndToEnd, UnconnectedCameraInputIsNamedWithWhyNothingRenders) {
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    const std::string graph = saveDemoGraph(CLSID_Hueward, 3, 2);
    ASSERT_FALSE(HasFailure());
    auto dlg = startDialog(commandLine(*scene, (folder / "stalled.log").string(), {}, graph));
    ASSERT_TRUE(dlg);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    ui::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, 5);
    char line[256] = {};
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 5, line, sizeof line);
    EXPECT_EQ(std::string(line), "Input 2 of 3 not connected: nothing renders");
    if (display) {
        ui::testing::Image shot;
        ASSERT_TRUE(ui::testing::grabHwnd(dlg->hwnd(), shot));
        ui::testing::savePng(shot, ui::testing::shotPath("trinoview-unconnected.png"));
    }
    dlg->OnExit();
    ui::processPendingMessages();
    dlg.reset();
    ui::setAnswerScript(nullptr);
}

// Multihue trackers with -b and three objects: the object count and the output check boxes reach every
// camera's tracker, the three result lines fill, and the log holds three objects, each on its own
// ball's true path (a swap of identifiers would put a trail on another ball's path).
TEST_F(TrinoviewEndToEnd, MultiObjectTrackersLogThreeBallsOnTheirPaths) {
    useScene("three-balls.scene");
    std::string error;
    auto scene = sim::Simulator::load(scenePath, &error);
    ASSERT_TRUE(scene) << error;
    const std::string graph = saveDemoGraph(CLSID_Multihue);
    ASSERT_FALSE(HasFailure());
    const std::string log = (folder / "trinoview-multi.log").string();
    const auto args = commandLine(*scene, log, {"-b1", "-n", "3"}, graph);
    ASSERT_FALSE(HasFailure());

    auto dlg = startDialog(args);
    ASSERT_TRUE(dlg);
    auto trackerSettings = [&](std::vector<int>* counts, std::vector<int>* flags) {
        for (const ComPtr<ITracker>& t : trackersOf(dlg->filter())) {
            ComPtr<IMultiObjectTracker> multi;
            int count = 0, outputs = 0;
            if (t && SUCCEEDED(t->QueryInterface(IID_IMultiObjectTracker, multi.putVoid()))) {
                multi->GetNumberOfObjects(&count);
                multi->GetOutputFlags(&outputs);
            }
            counts->push_back(count);
            flags->push_back(outputs);
        }
    };
    {
        // -n 3 through slot 4, and the cleared check boxes (flags 1) through slot 10.
        std::vector<int> counts, flags;
        trackerSettings(&counts, &flags);
        EXPECT_EQ(counts, (std::vector<int>{3, 3, 3}));
        EXPECT_EQ(flags, (std::vector<int>{1, 1, 1}));
        press(dlg->hwnd(), trinoview::IDC_COLOR_CLASSIFIED);
        press(dlg->hwnd(), trinoview::IDC_BOUNDING_BOX);
        counts.clear();
        flags.clear();
        trackerSettings(&counts, &flags);
        EXPECT_EQ(flags, (std::vector<int>{7, 7, 7}));
        // The painted colours would hide the objects from a person; the boxes stay.
        press(dlg->hwnd(), trinoview::IDC_COLOR_CLASSIFIED);
        counts.clear();
        flags.clear();
        trackerSettings(&counts, &flags);
        EXPECT_EQ(flags, (std::vector<int>{5, 5, 5}));
    }
    // Calibration on the first set, learning while the balls hover (until 2 s), then red and green
    // swap places while blue drops between them (until 6 s).
    const int seconds = kRunSeconds + 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    ui::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 5);
    ui::testing::Image shot;
    if (display) {
        ASSERT_TRUE(ui::testing::grabHwnd(dlg->hwnd(), shot));
        ui::testing::savePng(shot, ui::testing::shotPath("trinoview-multi-dialog.png"));
    }
    EXPECT_TRUE(script.messageBoxes().empty()) << script.messageBoxes()[0].text;
    for (int id = 0; id < 3; ++id) {
        char line[128] = {};
        GetDlgItemText(dlg->hwnd(), trinoview::IDC_RESULT_0 + id, line, sizeof line);
        EXPECT_EQ(line[0], '(') << "no position shown for object " << id;
    }
    trinoplot::LogReader reader(100000);
    trinoplot::SceneOverlay truth;
    ASSERT_NO_FATAL_FAILURE(closeAndReadLog(dlg, log, reader, truth));
    ASSERT_EQ(truth.ballPaths.size(), 3u);
    // The scene lists its balls in the trackers' identifier order (hue from red through green to blue).
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE("object " + std::to_string(id));
        ASSERT_TRUE(reader.trails().count(id)) << "no positions of object " << id << " in the log";
        const auto& trail = reader.trails().at(id);
        EXPECT_GT(trail.size(), 10u);
        const std::vector<double> off = distancesFromPath(trail, truth.ballPaths[id]);
        const double median = off[off.size() / 2];
        const double p95 = off[std::min(off.size() - 1, off.size() * 95 / 100)];
        // Where two balls' images overlap in a camera a CamShift window is pulled aside for a few
        // frames, so the bound is on the 95th percentile; the median keeps the one-ball test's bound.
        if (!kSlowBuild) {
            EXPECT_LT(median, 0.35) << "object " << id << " is mostly off its ball's path";
            EXPECT_LT(p95, 0.6) << "object " << id << " strays from its ball's path";
        }
        std::printf(
            "object %d: %zu logged positions; off its ball's true path: median %.3f, 95%% %.3f, "
            "most %.3f squares\n",
            id, trail.size(), median, p95, off.back());
    }
    if (display) savePlot(reader, truth, log, "trinoplot-multi.png");
}

}  // namespace

namespace {

// A ring of eight cameras that no board pose spans, calibrated by quensa-calibrate-rig from the wand
// and the floor step as a person does it (--store): Trinoview starts with no calibration asked for,
// the filter loads the stored rig on run, the statistics say so, and the log holds eight cameras where
// the scene has them and the wand's two balls (Multihue, -n 2) on their true paths, in metres.
TEST_F(TrinoviewEndToEnd, StoredRigCalibrationShowsAndLogsTheWand) {
    std::ifstream in(QUENSA_SOURCE_DIR "/data/scenes/ring-wand.scene");
    std::stringstream text;
    text << in.rdbuf();
    std::string sceneText = text.str();
    // Fewer frames under the sanitizers, where the tool renders and searches every frame several times
    // slower.
    const std::string fps = kSlowBuild ? "5" : "15";
    for (size_t at; (at = sceneText.find("fps 30")) != std::string::npos;)
        sceneText.replace(at, 6, "fps " + fps);
    scenePath = (folder / "ring-wand.scene").string();
    std::ofstream(scenePath) << sceneText;
    setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
    const std::string command =
        "QUENSA_REGISTRY='" + (folder / "registry").string() +
        "' '" CALIBRATE_RIG_TOOL_PATH "' --headless --scene '" + scenePath + "' --wand 0.5 --fps " + fps +
        " --seconds 46.5 --floor-at 42,45 --ball-radius 0.035 "
        "--store -o '" +
        (folder / "rig.txt").string() + "' >'" + (folder / "tool.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string graph = saveDemoGraph(CLSID_Multihue, 8);
    ASSERT_FALSE(HasFailure());
    const std::string log = (folder / "trinoview-rig.log").string();
    auto dlg = startDialog({"Unknown", "-l", log, "-b1", "-n", "2", graph});
    ASSERT_TRUE(dlg);
    const int seconds = kRunSeconds + 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    ui::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 5);
    char line[160] = {};
    GetDlgItemText(dlg->hwnd(), trinoview::IDC_STATISTICS_0 + 2, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("Calibration stored", 0), 0u) << line;
    ui::testing::Image shot;
    if (display) {
        ASSERT_TRUE(ui::testing::grabHwnd(dlg->hwnd(), shot));
        ui::testing::savePng(shot, ui::testing::shotPath("trinoview-rig-dialog.png"));
    }
    EXPECT_TRUE(script.messageBoxes().empty()) << script.messageBoxes()[0].text;
    dlg->OnExit();
    ui::processPendingMessages();
    dlg.reset();
    ui::setAnswerScript(nullptr);

    trinoplot::LogReader reader(100000);
    std::ifstream logIn(log);
    std::stringstream logText;
    logText << logIn.rdbuf();
    reader.feed(logText.str());
    EXPECT_EQ(reader.badLines(), 0);
    ASSERT_EQ(reader.cameras().size(), 8u);
    trinoplot::SceneOverlay truth;
    std::string error;
    ASSERT_TRUE(trinoplot::loadOverlay(scenePath, &truth, &error)) << error;
    EXPECT_TRUE(truth.boardOutline.empty());
    for (int c = 0; c < 8; ++c) {
        ASSERT_TRUE(reader.cameras()[c].valid) << "camera " << c;
        // Three significant digits in the log: centres 3 m away agree to about a centimetre.
        EXPECT_LT(distance(reader.cameras()[c].centre(), truth.cameraCentres[c]), 0.03) << "camera " << c;
    }
    ASSERT_EQ(truth.ballPaths.size(), 2u);
    for (int id = 0; id < 2; ++id) {
        ASSERT_TRUE(reader.trails().count(id)) << "no positions of ball " << id << " in the log";
        const auto& trail = reader.trails().at(id);
        EXPECT_GT(trail.size(), 10u);
        const std::vector<double> off = distancesFromPath(trail, truth.ballPaths[id]);
        // The log prints one decimal of a metre.
        if (!kSlowBuild) {
            EXPECT_LT(off[off.size() / 2], 0.08) << "ball " << id;
        }
    }
    if (display) savePlot(reader, truth, log, "trinoplot-rig.png");
}

}  // namespace
