// The live window under a real X server: a simulated camera shows the board in a few poses; the
// window draws the picture with the corners, fills its progress bar, calibrates when the scene ends and
// shows the report.
#include "window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/board_poses.h"
#include "ui/testing/screenshot.h"

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

TEST(CalibrateWindow, ShowsTheBoardFillsTheBarAndReports) {
    QUENSA_REQUIRE_DISPLAY();
    const fs::path folder = fs::path(QUENSA_BINARY_DIR) / "test-output" / "calibrate-window";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The sample camera with the board through eight quick poses.
    sim::SceneDesc scene;
    std::string error;
    ASSERT_TRUE(sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/board-poses.scene", &scene, &error)) << error;
    sim::BoardPoseOptions o;
    o.count = 8;
    o.hold = 0.2;
    o.move = 0.1;
    std::ofstream(folder / "quick.scene") << sim::boardSessionSceneText(scene.cameras[0], scene.board, o);
    ASSERT_EQ(setenv("QUENSA_SIM_SCENE", (folder / "quick.scene").c_str(), 1), 0);

    calibrate::Options options;
    options.source = "device:sim:wide";
    options.squares = tsSize(9, 6);
    options.views = 6;
    options.output = (folder / "wide.txt").string();
    calibrate::CalibrationWindow w;
    ASSERT_TRUE(w.start(options, &error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!w.finished() && std::chrono::steady_clock::now() < deadline) {
        Fl::wait(0.05);
        w.refresh();
    }
    ASSERT_TRUE(w.finished());
    EXPECT_EQ(w.status(), 0) << w.report();
    EXPECT_NE(w.report().find("wrote " + options.output), std::string::npos) << w.report();
    EXPECT_TRUE(fs::exists(options.output));

    ASSERT_TRUE(uit::settle(w.window()));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(w.window(), shot));
    uit::savePng(shot, uit::shotPath("calibrate-window.png"));
    // The progress bar is full (its green right to the end).
    const std::uint32_t bar = shot.pixel(960, 82);
    EXPECT_GT((bar >> 8) & 0xff, 120u) << std::hex << bar;
    EXPECT_LT((bar >> 16) & 0xff, 100u) << std::hex << bar;
    // The picture holds the board's black squares and white paper, and corner marks in yellow or green.
    int dark = 0, light = 0, marks = 0;
    for (int y = 10; y < 490; ++y)
        for (int x = 10; x < 650; ++x) {
            const std::uint8_t* p = shot.at(x, y);
            dark += p[0] < 40 && p[1] < 40 && p[2] < 40;
            light += p[0] > 220 && p[1] > 220 && p[2] > 220;
            marks += p[1] > 200 && p[2] < 60;
        }
    EXPECT_GT(dark, 2000);
    EXPECT_GT(light, 4000);
    EXPECT_GT(marks, 50);
    // The report box has text in it.
    int ink = 0;
    for (int y = 505; y < 610; ++y)
        for (int x = 15; x < 600; ++x) ink += shot.at(x, y)[0] < 100;
    EXPECT_GT(ink, 200);
}

// A camera (the scene's camera through the capture devices, paced and endless): "Calibrate now" after
// three views calibrates at once, and the window shows the refusal, since three views cover too
// little of the picture; nothing is written.
TEST(CalibrateWindow, CalibrateNowShowsTheRefusalAndWritesNothing) {
    QUENSA_REQUIRE_DISPLAY();
    const fs::path folder = fs::path(QUENSA_BINARY_DIR) / "test-output" / "calibrate-window-now";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(setenv("QUENSA_SIM_SCENE", QUENSA_SOURCE_DIR "/data/scenes/board-poses.scene", 1), 0);
    calibrate::Options options;
    options.source = "device:0";
    options.squares = tsSize(9, 6);
    options.output = (folder / "never.txt").string();
    calibrate::CalibrationWindow w;
    std::string error;
    ASSERT_TRUE(w.start(options, &error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w.keptViews() < 3 && std::chrono::steady_clock::now() < deadline) {
        Fl::wait(0.05);
        w.refresh();
    }
    ASSERT_GE(w.keptViews(), 3);
    ASSERT_FALSE(w.finished());
    ASSERT_TRUE(uit::settle(w.window()));
    uit::clickAt(w.window(), 735, 315);  // "Calibrate now"
    ASSERT_TRUE(w.finished());
    EXPECT_EQ(w.status(), 1);
    EXPECT_NE(w.report().find("move the board to the corners and edges of the picture"), std::string::npos)
        << w.report();
    EXPECT_FALSE(fs::exists(options.output));
    w.refresh();
    ASSERT_TRUE(uit::settle(w.window()));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(w.window(), shot));
    uit::savePng(shot, uit::shotPath("calibrate-window-refusal.png"));
}

}  // namespace
