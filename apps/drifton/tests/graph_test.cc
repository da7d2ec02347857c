// Drifton's graphs with the real filters: the Bouncing Ball, a simulated camera, a movie file, a
// cancelled movie, no camera at all, a new source while tracking, play and pause, the freeze of a
// selection, and the video window's place in the view.
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "ball.h"
#include "devtest.h"
#include "mainframe.h"
#include "resources.h"
#include "support.h"
#include "tarsel/video.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"

using namespace drifton;
using namespace drifton::test;

namespace {

// A short movie of the bouncing ball (Motion-JPEG AVI).
std::string makeMovie(const std::string& path, int width, int height, int frames) {
    BouncingBallSettings s = bouncingball::kDefaultSettings;
    s.imageWidth = width;
    s.imageHeight = height;
    // Width and height must match the image made below, since each picture is handed to this
    // writer as it is.
    TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), -1, 30, tsSize(width, height));
    EXPECT_NE(writer, nullptr);
    PxlImage* image = tsCreateImage(tsSize(width, height), 8, 3);
    for (int i = 0; i < frames; ++i) {
        // Frame i is drawn for the stream time i * kFramePeriod100ns, so frame 0 shows the ball at
        // time 0 and frame 2 two periods later. widthStep gives the distance between rows, which
        // may be more than width * 3.
        bouncingball::drawFrame(s, i * bouncingball::kFramePeriod100ns,
                                reinterpret_cast<std::uint8_t*>(image->imageData), image->widthStep, true);
        tsWriteToAVI(writer, image);
    }
    // Both are released before the path is returned, so the writer is done with the file when a
    // graph opens it.
    tsReleaseImage(&image);
    tsReleaseAVIWriter(&writer);
    return path;
}

// Runs the whole application for each test, with scripted answers in place of a user. Choosing a
// source may open a dialog from inside choose(), so a test queues its answer first and finds the
// dialog already recorded when choose() returns.
class DriftonGraphs : public ::testing::Test {
  protected:
    void SetUp() override {
        QUENSA_REQUIRE_DISPLAY();
        ASSERT_TRUE(ui::initialize());
        ASSERT_EQ(registerModules(), S_OK);
        // The device layer, the scene and the answer script are in place before InitInstance, so
        // nothing the application does from its start on can reach real cameras or wait for a
        // user.
        media::setVideoDeviceLayer(&m_noDevices);
        unsetenv("QUENSA_SIM_SCENE");
        ui::setAnswerScript(&m_script);
        ASSERT_TRUE(m_app.InitInstance(1040, 720));
        m_frame = m_app.mainFrame();
    }
    void TearDown() override {
        // The application closes first, and messages it leaves behind are run while the script and
        // the device layer still stand. Both are members of this fixture, so the global pointers
        // to them are cleared before the fixture goes.
        m_app.ExitInstance();
        ui::processPendingMessages();
        ui::setAnswerScript(nullptr);
        media::setVideoDeviceLayer(nullptr);
        unsetenv("QUENSA_SIM_SCENE");
    }

    // Closes the source's property frame with OK when it comes.
    void expectSourcePages() {
        m_script.answerDialog(kSourcePropertiesCaption, [](HWND dlg) { ui::click(dlg, IDOK); });
    }
    FILTER_STATE state() {
        // GetState waits up to 1000 ms for a change of state still under way. The -1 start value
        // is none of the three filter states, so a call that fills in nothing can't pass for
        // State_Stopped, which is 0.
        OAFilterState s = -1;
        m_frame->mediaControl()->GetState(1000, &s);
        return FILTER_STATE(s);
    }
    CamShiftStatus status() {
        // Zeroed first, so a status that isn't filled in reads as no frames, not tracking and not
        // found.
        CamShiftStatus s{};
        query<ICamShiftStatus>(m_frame->camShiftFilter())->GetStatus(&s);
        return s;
    }
    bool has(const CLSID& clsid) {
        for (auto& f : filtersOf(m_frame->graph()))
            if (classOf(f.get()) == clsid) return true;
        return false;
    }
    // Waits (running the UI loop) until the CamShift filter has seen n more frames.
    bool framesPass(int n) {
        // Counts from the frames seen so far: with 12 seen, framesPass(3) waits for 15. The UI
        // loop keeps running meanwhile, for at most 20 seconds.
        const std::int64_t until = status().frames + n;
        return ui::runUntil([&] { return status().frames >= until; }, 20.0);
    }

    // Declared before m_app, so these two are destroyed after it; the application may use them
    // through the global pointers until it has gone.
    devtest::NoDevices m_noDevices;
    ui::AnswerScript m_script;
    CDriftonApp m_app;
    // Owned by m_app, and set once InitInstance has built the frame.
    CMainFrame* m_frame = nullptr;
};

TEST_F(DriftonGraphs, BouncingBallShowsItsPagesThenRunsThroughCamShift) {
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);
    ASSERT_EQ(m_script.dialogs().size(), 1u);
    EXPECT_EQ(m_script.dialogs()[0], kSourcePropertiesCaption);
    EXPECT_EQ(m_frame->sourceKind(), kBouncingBall);
    ASSERT_NE(m_frame->graph(), nullptr);
    EXPECT_EQ(classOf(m_frame->source()), CLSID_BouncingBall);
    EXPECT_TRUE(has(CLSID_CamShift));
    EXPECT_TRUE(has(CLSID_VideoRenderer));
    EXPECT_EQ(state(), State_Running);
    EXPECT_TRUE(framesPass(3));
    EXPECT_TRUE(m_frame->commandState(ID_SOURCE_BALL).m_checked);
    // The button's state is refreshed by updateCommands(), so it is called before each look at
    // Play/Pause.
    m_frame->updateCommands();
    EXPECT_TRUE(m_frame->commandState(ID_PLAY_PAUSE).m_checked);

    m_frame->TogglePlayPause();
    EXPECT_EQ(state(), State_Paused);
    m_frame->updateCommands();
    EXPECT_TRUE(m_frame->commandState(ID_PLAY_PAUSE).m_enabled);
    EXPECT_FALSE(m_frame->commandState(ID_PLAY_PAUSE).m_checked);
    m_frame->TogglePlayPause();
    EXPECT_EQ(state(), State_Running);
    // Stops the graph directly rather than through the frame, so the toggle and the button must go
    // by the graph's own state.
    m_frame->mediaControl()->Stop();
    m_frame->TogglePlayPause();  // stopped: nothing
    EXPECT_EQ(state(), State_Stopped);
    m_frame->updateCommands();
    EXPECT_FALSE(m_frame->commandState(ID_PLAY_PAUSE).m_enabled);
}

// The size is changed while the pages are open, after the graph has been built for the default
// size. The frames that then reach CamShift and the measured video must both have the new one.
TEST_F(DriftonGraphs, ABallSizeChosenInItsPagesReconnectsTheGraphBeforeTheVideoStarts) {
    m_script.answerDialog(kSourcePropertiesCaption, [&](HWND dlg) {
        auto ball = query<IBouncingBall>(m_frame->source());
        BouncingBallSettings s{};
        ball->GetSettings(&s);
        s.imageWidth = 640;
        s.imageHeight = 480;
        EXPECT_EQ(ball->SetSettings(&s), S_OK);  // the graph stands, stopped: the pin reconnects
        ui::click(dlg, IDOK);
    });
    m_frame->choose(ID_SOURCE_BALL);
    EXPECT_EQ(state(), State_Running);
    ASSERT_TRUE(framesPass(3));
    EXPECT_EQ(status().frameWidth, 640);
    // MeasureVideo gives the frame as a rectangle from 0, so right and bottom are its width and
    // height.
    const RECT video = m_frame->MeasureVideo();
    EXPECT_EQ(video.right, 640);
    EXPECT_EQ(video.bottom, 480);
}

// The selection takes two calls: MeasureVideo holds the picture and gives the frame size, then
// ApplySelection sends the rectangle and sets the graph running again.
TEST_F(DriftonGraphs, SelectionFreezesTheBallAndStartsTrackingOnIt) {
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);
    ASSERT_TRUE(framesPass(2));
    const RECT video = m_frame->MeasureVideo();
    EXPECT_EQ(state(), State_Paused);  // a source other than a camera pauses
    EXPECT_EQ(video.right, 320);
    EXPECT_EQ(video.bottom, 240);
    // Around the ball where it is at the paused frame (bottom-up frame pixels).
    float x = 0, y = 0;
    // The first frame has time 0, so after n frames the last one seen is n - 1 periods in: 5
    // frames give 4 periods. Without the - 1 the box would be placed where the ball goes next.
    const std::int64_t t = status().frames > 0 ? (status().frames - 1) * bouncingball::kFramePeriod100ns : 0;
    query<IBouncingBall>(m_frame->source())->GetBallPosition(t, &x, &y);
    // The ball's y counts down from the top and the selection's counts up from the bottom. In 240
    // rows, y = 50 becomes 239 - 50 = 189.
    const int yUp = 239 - int(y);
    m_frame->ApplySelection(RECT{int(x) - 22, yUp - 22, int(x) + 22, yUp + 22});
    EXPECT_EQ(state(), State_Running);
    // Thirty frames give the ball time to move, so found here means the tracker followed it rather
    // than saw it once.
    ASSERT_TRUE(framesPass(30));
    const CamShiftStatus s = status();
    EXPECT_TRUE(s.tracking);
    EXPECT_TRUE(s.found);
    CamShiftParams p{};
    m_frame->camShift()->GetParams(&p);
    // The box is 22 pixels to either side of the ball, 44 in all, and is held as a fraction of the
    // frame width: 44 / 320 = 0.1375.
    EXPECT_NEAR(p.width, 44 / 320.0, 1e-6);

    // A click without a drag: an empty selection stops tracking, and the graph runs again.
    m_frame->MeasureVideo();
    m_frame->ApplySelection(RECT{0, 0, 0, 0});
    EXPECT_EQ(state(), State_Running);
    ASSERT_TRUE(framesPass(2));
    EXPECT_FALSE(status().tracking);
}

TEST_F(DriftonGraphs, ANewSourceWhileTrackingStopsTrackingAndKeepsTheSameFilter) {
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);
    ASSERT_TRUE(framesPass(2));
    m_frame->MeasureVideo();
    m_frame->ApplySelection(RECT{100, 100, 180, 180});
    ASSERT_TRUE(framesPass(3));
    CamShiftParams before{};
    m_frame->camShift()->GetParams(&before);
    IBaseFilter* camShift = m_frame->camShiftFilter();
    // These references keep the old source and graph alive through the change. Otherwise a new
    // object could be given the same address and the comparisons below would mean nothing.
    ComPtr<IBaseFilter> oldSource = m_frame->source();
    ComPtr<IGraphBuilder> oldGraph = m_frame->graph();

    // The second choose() brings up the pages again, so it needs an answer of its own.
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);  // the same source again rebuilds everything
    EXPECT_FALSE(status().tracking);
    EXPECT_TRUE(filtersOf(oldGraph.get()).empty());  // the old graph was emptied
    EXPECT_NE(m_frame->graph(), oldGraph.get());
    EXPECT_NE(m_frame->source(), oldSource.get());
    EXPECT_EQ(m_frame->camShiftFilter(), camShift);
    bool inGraph = false;
    for (auto& f : filtersOf(m_frame->graph())) inGraph |= f.get() == camShift;
    EXPECT_TRUE(inGraph);
    CamShiftParams after{};
    m_frame->camShift()->GetParams(&after);
    // Compares every byte, so the selected rectangle must survive as well as the slider values.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);  // never reset by Drifton
}

TEST_F(DriftonGraphs, SimulatedCameraIsTheFirstCameraAndStopsForASelection) {
    // Must come before choose(), which looks for a camera; without a scene this fixture has none,
    // as the next test shows.
    devtest::useScene(devtest::sceneText(160, 120));
    expectSourcePages();
    m_frame->choose(ID_SOURCE_CAMERA);
    ASSERT_EQ(m_script.dialogs().size(), 1u);  // the camera's page, before the video starts
    EXPECT_EQ(m_script.dialogs()[0], kSourcePropertiesCaption);
    EXPECT_EQ(m_frame->sourceKind(), kCamera);
    ASSERT_NE(m_frame->source(), nullptr);
    EXPECT_EQ(classOf(m_frame->source()), CLSID_SimCameraSource);
    EXPECT_EQ(state(), State_Running);
    ASSERT_TRUE(framesPass(2));
    const RECT video = m_frame->MeasureVideo();
    EXPECT_EQ(video.right, 160);
    EXPECT_EQ(video.bottom, 120);
    EXPECT_EQ(state(), State_Stopped);  // a camera stops
    // Lies inside the 160 x 120 scene. The graph must start again from stopped here, not from
    // paused as with the ball.
    m_frame->ApplySelection(RECT{60, 40, 80, 60});
    EXPECT_EQ(state(), State_Running);
}

// With no devices and no scene the choice ends quietly: no graph is left, and neither a dialog nor
// a message box appears.
TEST_F(DriftonGraphs, NoCameraAtAllLeavesNoSourceAndNothingChecked) {
    m_frame->choose(ID_SOURCE_CAMERA);
    EXPECT_EQ(m_frame->sourceKind(), kNoSource);
    EXPECT_EQ(m_frame->graph(), nullptr);
    EXPECT_FALSE(m_frame->commandState(ID_SOURCE_CAMERA).m_checked);
    EXPECT_TRUE(m_script.dialogs().empty());
    EXPECT_TRUE(m_script.messageBoxes().empty());
}

TEST_F(DriftonGraphs, MovieFileRendersThroughCamShift) {
    const std::string movie = makeMovie((devtest::scratchDir() / "ball.avi").string(), 352, 288, 40);
    m_script.answerFileDialog("Open Movie", movie);
    m_frame->choose(ID_SOURCE_MOVIE);
    EXPECT_EQ(m_frame->sourceKind(), kMovie);
    EXPECT_EQ(m_frame->source(), nullptr);
    EXPECT_TRUE(m_script.dialogs().empty());  // no source pages for a movie
    ASSERT_EQ(m_script.fileDialogs().size(), 1u);
    EXPECT_TRUE(has(CLSID_CamShift));
    EXPECT_TRUE(has(CLSID_VideoRenderer));
    ASSERT_TRUE(framesPass(3));
    const RECT video = m_frame->MeasureVideo();
    EXPECT_EQ(video.right, 352);
    EXPECT_EQ(video.bottom, 288);
}

// Choosing a new source finds what it needs first: a cancelled file chooser, or a camera button with
// no camera anywhere, leaves the running source playing and says why.
TEST_F(DriftonGraphs, CancelledMovieOrMissingCameraKeepsTheRunningSource) {
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);
    ComPtr<IGraphBuilder> running = m_frame->graph();
    ASSERT_TRUE(running);
    ASSERT_TRUE(framesPass(2));
    m_script.answerFileDialog("Open Movie", std::nullopt);
    m_frame->choose(ID_SOURCE_MOVIE);
    ASSERT_EQ(m_script.fileDialogs().size(), 1u);
    m_frame->choose(ID_SOURCE_CAMERA);
    EXPECT_EQ(m_frame->sourceKind(), kBouncingBall);
    EXPECT_EQ(m_frame->graph(), running.get());
    EXPECT_EQ(state(), State_Running);
    EXPECT_TRUE(m_frame->commandState(ID_SOURCE_BALL).m_checked);
    EXPECT_NE(m_frame->statusText().find("No camera found"), std::string::npos) << m_frame->statusText();
    EXPECT_TRUE(m_script.messageBoxes().empty());
}

TEST_F(DriftonGraphs, VideoWindowFitsThePictureInTheSlidersPercentagesOfTheView) {
    expectSourcePages();
    m_frame->choose(ID_SOURCE_BALL);
    ComPtr<IVideoWindow> window = query<IVideoWindow>(m_frame->graph());
    ASSERT_TRUE(window);
    RECT client{};
    GetClientRect(m_frame->view().hwnd(), &client);
    LONG x, y, w, h;
    ASSERT_EQ(window->GetWindowPosition(&x, &y, &w, &h), S_OK);
    // The picture keeps its aspect ratio: the largest rectangle of the frame's shape inside the
    // sliders' percentages of the view, at its top-left corner.
    int vw = 0, vh = 0;
    ASSERT_TRUE(m_frame->videoSize(&vw, &vh));
    auto expectFitted = [&](int boxW, int boxH) {
        window->GetWindowPosition(&x, &y, &w, &h);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_TRUE(w == boxW || h == boxH) << w << "x" << h << " in " << boxW << "x" << boxH;
        EXPECT_LE(w, boxW);
        EXPECT_LE(h, boxH);
        EXPECT_NEAR(double(w) / h, double(vw) / vh, 0.02);
    };
    expectFitted(client.right, client.bottom);
    ui::dragSlider(m_frame->paramBar().hwnd(), IDC_WINDOW_WIDTH, 50);
    ui::dragSlider(m_frame->paramBar().hwnd(), IDC_WINDOW_HEIGHT, 33);
    expectFitted(client.right * 50 / 100, client.bottom * 33 / 100);
    // A resized frame keeps the percentages of the new client size.
    RECT frame{};
    GetWindowRect(m_frame->hwnd(), &frame);
    MoveWindow(m_frame->hwnd(), frame.left, frame.top, 1000, 700, TRUE);
    GetClientRect(m_frame->view().hwnd(), &client);
    expectFitted(client.right * 50 / 100, client.bottom * 33 / 100);
}

}  // namespace
