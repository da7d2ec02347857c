// The live window under a real X server on the eight-camera ring: every camera's tile shows its picture
// with the wand found in it, and "Calibrate now", pressed as a person does, ends the collection and
// shows the report.
#include "window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ui/testing/screenshot.h"

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

TEST(CalibrateRigWindow, ShowsEveryCameraWithTheWandAndCalibratesOnRequest) {
    QUENSA_REQUIRE_DISPLAY();
    const fs::path folder = fs::path(QUENSA_BINARY_DIR) / "test-output" / "calibrate-rig-window";
    fs::remove_all(folder);
    fs::create_directories(folder);
    calibrig::Options options;
    options.scene = QUENSA_SOURCE_DIR "/data/scenes/ring-wand.scene";
    options.wandLength = 0.5;
    options.output = (folder / "rig.txt").string();
    calibrig::RigWindow w;
    std::string error;
    ASSERT_TRUE(w.start(options, &error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w.frameSets() < 40 && std::chrono::steady_clock::now() < deadline) {
        Fl::wait(0.05);
        w.refresh();
    }
    ASSERT_GE(w.frameSets(), 40);
    ASSERT_TRUE(uit::settle(w.window()));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(w.window(), shot));
    uit::savePng(shot, uit::shotPath("calibrate-rig-window-collecting.png"));
    // Eight tiles of 240 x 180 in two rows: each shows the floor (not black) and the wand's yellow marks.
    for (int c = 0; c < 8; ++c) {
        const int x0 = 8 + (c % 4) * 248, y0 = 8 + (c / 4) * 206;
        int lit = 0, yellow = 0;
        for (int y = y0; y < y0 + 180; ++y)
            for (int x = x0; x < x0 + 240; ++x) {
                const std::uint8_t* p = shot.at(x, y);
                lit += p[0] + p[1] + p[2] > 120;
                yellow += p[0] > 200 && p[1] > 200 && p[2] < 60;
            }
        EXPECT_GT(lit, 20000) << "camera " << c;
        EXPECT_GT(yellow, 10) << "camera " << c;
    }
    // "Calibrate now", clicked: the collection ends and the report (a calibration or a refusal) shows.
    Fl_Button* b = w.calibrateButton();
    uit::clickAt(w.window(), b->x() + b->w() / 2, b->y() + b->h() / 2);
    ASSERT_TRUE(w.finished());
    EXPECT_FALSE(w.report().empty());
    w.refresh();
    ASSERT_TRUE(uit::settle(w.window()));
    ASSERT_TRUE(uit::grabWindow(w.window(), shot));
    uit::savePng(shot, uit::shotPath("calibrate-rig-window-report.png"));
}

}  // namespace
