// Drifton on a real display: the Bouncing Ball's property frame, then the video in the view; a drag
// over the ball with the mouse starts tracking, and the screen shows the tracked box on the ball.
#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "app.h"
#include "ball.h"
#include "devtest.h"
#include "mainframe.h"
#include "resources.h"
#include "support.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/xinput.h"

using namespace drifton;
using namespace drifton::test;
namespace uit = ui::testing;
namespace xin = ui::testing::xinput;

namespace {

// The filter draws the object's ellipse in green and the upright rectangle around it in yellow.
bool isEllipseGreen(std::uint32_t rgb) {
    const unsigned r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return g > 180 && r < 100 && b < 100;
}
bool isBoxYellow(std::uint32_t rgb) {
    const unsigned r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return g > 180 && r > 180 && b < 100;
}

// Drifton's window on the test's display, without cameras, its boxes answered by the script.
class DriftonOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        QUENSA_REQUIRE_DISPLAY();
        ASSERT_TRUE(ui::initialize());
        ASSERT_EQ(registerModules(), S_OK);
        media::setVideoDeviceLayer(&noDevices);
        ui::setAnswerScript(&script);
        ASSERT_TRUE(app.InitInstance(1040, 720));
        frame = app.mainFrame();
        top = uit::fltkWindowOf(frame->hwnd());
        ASSERT_TRUE(uit::settle(top));
    }
    void TearDown() override {
        app.ExitInstance();
        ui::processPendingMessages();
        ui::setAnswerScript(nullptr);
        media::setVideoDeviceLayer(nullptr);
    }

    devtest::NoDevices noDevices;
    ui::AnswerScript script;
    CDriftonApp app;
    CMainFrame* frame = nullptr;
    Fl_Window* top = nullptr;
};

TEST_F(DriftonOnScreen, DragOverTheBouncingBallTracksItAndTheOutlineShowsOnIt) {
    QUENSA_REQUIRE_XINPUT();

    // The source's pages: the ball stands still for the test (so its place is known), the frame is
    // shown and photographed, then closed with OK.
    BouncingBallSettings ball = bouncingball::kDefaultSettings;
    script.answerDialog(kSourcePropertiesCaption, [&](HWND dlg) {
        auto settings = query<IBouncingBall>(frame->source());
        ASSERT_TRUE(settings);
        settings->GetSettings(&ball);
        ball.speed = 0;
        EXPECT_EQ(settings->SetSettings(&ball), S_OK);
        ShowWindow(dlg, SW_SHOW);
        if (Fl_Window* w = uit::fltkWindowOf(dlg); w && uit::settle(w)) {
            uit::Image pages;
            if (uit::grabWindow(w, pages))
                uit::savePng(pages, uit::shotPath("drifton-source-properties.png"));
        }
        ui::click(dlg, IDOK);
    });
    // The toolbar's buttons, left to right, pressed as a person presses them.
    Fl_Group* toolbar = nullptr;
    for (int i = 0; i < top->children() && !toolbar; ++i) {
        Fl_Group* g = top->child(i)->as_group();
        if (g && !g->as_window() && g->children() >= 5) toolbar = g;
    }
    ASSERT_NE(toolbar, nullptr);
    auto pressButton = [&](int index) {
        Fl_Widget* b = toolbar->child(index);
        xin::click(top, b->x() + b->w() / 2, b->y() + b->h() / 2);
    };
    pressButton(1);  // the ball
    ASSERT_EQ(script.dialogs().size(), 1u);
    EXPECT_EQ(script.dialogs()[0], kSourcePropertiesCaption);
    auto status = query<ICamShiftStatus>(frame->camShiftFilter());
    auto frames = [&] {
        CamShiftStatus s{};
        status->GetStatus(&s);
        return s;
    };
    ASSERT_TRUE(ui::runUntil([&] { return frames().frames >= 5; }, 10.0));

    float bx = 0, by = 0;
    query<IBouncingBall>(frame->source())->GetBallPosition(0, &bx, &by);
    RECT client{};
    GetClientRect(frame->view().hwnd(), &client);
    // The 320 x 240 picture fills the view as far as its aspect ratio allows (both window sliders at
    // 100), from the view's top-left corner.
    const RECT shown = frame->VideoRectInView();
    EXPECT_LT(std::abs(shown.right * 240 - shown.bottom * 320), 320 + 240) << "stretched";
    const double sx = shown.right / 320.0, sy = shown.bottom / 240.0;
    const int r = bouncingball::drawnRadius(ball) + 4;
    const int x0 = int((bx - r) * sx), y0 = int((by - r) * sy), x1 = int((bx + r) * sx),
              y1 = int((by + r) * sy);

    // A person's drag over the ball, through the X server.
    Fl_Window* viewWin = frame->view().widget()->as_window();
    const HWND view = frame->view().hwnd();
    xin::drag(viewWin, x0, y0, x1, y1);

    ASSERT_TRUE(ui::runUntil([&] { return frames().found && frames().frames >= 20; }, 10.0));
    const std::int64_t seen = frames().frames;
    ASSERT_TRUE(ui::runUntil([&] { return frames().frames >= seen + 10; }, 10.0));
    ASSERT_TRUE(uit::settle(top));
    ui::processPendingMessages();

    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(top, shot));
    uit::savePng(shot, uit::shotPath("drifton-ball-tracked.png"));
    RECT viewRect{}, frameRect{};
    GetWindowRect(view, &viewRect);
    GetWindowRect(frame->hwnd(), &frameRect);
    const int ox = viewRect.left - frameRect.left, oy = viewRect.top - frameRect.top;
    // The outlines around the ball, nothing of them far from it.
    int ellipseNear = 0, boxNear = 0, elsewhere = 0;
    for (int y = 0; y < shown.bottom; ++y)
        for (int x = 0; x < shown.right; ++x) {
            const std::uint32_t p = shot.pixel(ox + x, oy + y);
            const bool green = isEllipseGreen(p), yellow = isBoxYellow(p);
            if (!green && !yellow) continue;
            const bool near = x >= x0 - 8 && x <= x1 + 8 && y >= y0 - 8 && y <= y1 + 8;
            if (!near)
                ++elsewhere;
            else
                (green ? ellipseNear : boxNear)++;
        }
    EXPECT_GT(ellipseNear, 100);
    EXPECT_GT(boxNear, 100);
    EXPECT_EQ(elsewhere, 0);
    // The ball's own colour at its centre, and the tracked centre on it.
    const std::uint32_t centre = shot.pixel(ox + int(bx * sx), oy + int(by * sy));
    EXPECT_GT(centre >> 16, 0xC0u);
    const CamShiftStatus s = frames();
    EXPECT_NEAR(s.cx, bx, 2.0);
    EXPECT_NEAR(s.cy, 239 - by, 2.0);

    // The other two views, chosen with the bar's radio buttons.
    auto showView = [&](int button, const char* file) {
        ui::click(frame->paramBar().hwnd(), button);
        const std::int64_t now = frames().frames;
        EXPECT_TRUE(ui::runUntil([&] { return frames().frames >= now + 5; }, 10.0));
        EXPECT_TRUE(uit::settle(top));
        ui::processPendingMessages();
        uit::Image picture;
        EXPECT_TRUE(uit::grabWindow(top, picture));
        uit::savePng(picture, uit::shotPath(file));
        return picture;
    };
    const uit::Image backProjection = showView(IDC_BACK_PROJECT, "drifton-back-projection.png");
    EXPECT_EQ(backProjection.pixel(ox + int(bx * sx), oy + int(by * sy)), 0xFFFFFFu);  // the ball, white
    EXPECT_EQ(backProjection.pixel(ox + shown.right - 20, oy + shown.bottom - 20), 0x000000u);
    const uit::Image histogram = showView(IDC_HISTOGRAM, "drifton-histogram.png");
    EXPECT_GT(histogram.pixel(ox + 5, oy + shown.bottom - 5) >> 16, 0xC0u);  // the red bin's bar
    EXPECT_EQ(histogram.pixel(ox + shown.right / 2, oy + shown.bottom / 2), 0x000000u);

    // Play/Pause pauses and plays again with ordinary clicks.
    int play = -1;
    for (int i = 0; i < toolbar->children(); ++i)
        if (toolbar->child(i)->label() && std::string(toolbar->child(i)->label()) == "@>") play = i;
    ASSERT_GE(play, 0);
    auto running = [&] {
        OAFilterState st = State_Stopped;
        frame->mediaControl()->GetState(0, &st);
        return st == State_Running;
    };
    ASSERT_TRUE(running());
    pressButton(play);
    EXPECT_FALSE(running()) << "an ordinary click on Play/Pause did not pause";
    pressButton(play);
    EXPECT_TRUE(running());
    // The About button shows the About box with the program's one version.
    script.answerDialog("About Drifton", [](HWND dlg) { ui::click(dlg, IDOK); });
    pressButton(toolbar->children() - 1);
    ASSERT_EQ(script.dialogs().size(), 2u);
    EXPECT_EQ(script.dialogs()[1], "About Drifton");

    // The menus from the keyboard, as a person opens them: View > Toolbar hides the toolbar and shows
    // it again, Help > About shows the About box.
    xin::moveTo(top, top->w() / 2, top->h() / 2);
    xin::keySequence({{XK_v, XK_Alt_L}, {XK_t, 0}});
    EXPECT_FALSE(frame->commandState(ui::ID_VIEW_TOOLBAR).m_checked) << "View > Toolbar did not hide it";
    EXPECT_FALSE(toolbar->visible());
    xin::keySequence({{XK_v, XK_Alt_L}, {XK_t, 0}});
    EXPECT_TRUE(frame->commandState(ui::ID_VIEW_TOOLBAR).m_checked);
    EXPECT_TRUE(toolbar->visible());
    script.answerDialog("About Drifton", [](HWND dlg) { ui::click(dlg, IDOK); });
    xin::keySequence({{XK_h, XK_Alt_L}, {XK_a, 0}});
    ASSERT_EQ(script.dialogs().size(), 3u) << "Help > About did not show the About box";
}

// A greyscale picture: the status bar says that CamShift has no colour to follow.
TEST_F(DriftonOnScreen, GreyPictureIsReportedInTheStatusBar) {
    script.answerDialog(kSourcePropertiesCaption, [&](HWND dlg) {
        auto settings = query<IBouncingBall>(frame->source());
        ASSERT_TRUE(settings);
        BouncingBallSettings ball{};
        settings->GetSettings(&ball);
        ball.ballColour = 0xC0C0C0;
        ball.backgroundColour = 0x404040;
        EXPECT_EQ(settings->SetSettings(&ball), S_OK);
        ui::click(dlg, IDOK);
    });
    frame->choose(ID_SOURCE_BALL);
    const std::string said = "No colour in the picture";
    EXPECT_TRUE(ui::runUntil([&] { return frame->statusText().rfind(said, 0) == 0; }, 10.0))
        << "status bar: " << frame->statusText();
    ASSERT_TRUE(uit::settle(top));
    ui::processPendingMessages();
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(top, shot));
    uit::savePng(shot, uit::shotPath("drifton-no-colour.png"));
}

}  // namespace
