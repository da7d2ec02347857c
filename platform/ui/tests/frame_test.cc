// The frame window: command state from update handlers, toolbar and status bar, the dialog bar, the
// view's mouse and background, and the rubber band (the last two on a real display).
#include "ui/frame.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "recorder.h"
#include "templates.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/xinput.h"

using namespace ui;
using namespace uitest;
namespace uit = ui::testing;
namespace xin = ui::testing::xinput;

namespace {

// The first three must stay consecutive, because the frame stores the choice as id - kCamera:
// 32775 gives 0, 32776 gives 1 and 32777 gives 2.
constexpr int kCamera = 32775, kBall = 32776, kMovie = 32777, kPlay = 32778, kBackProject = 32774;

// Records the presses that reach the view and lets a test run code inside the press handler, which
// is where a rubber band is started.
class TestView : public View {
  public:
    std::vector<std::pair<UINT, POINT>> presses;
    std::function<void(POINT)> onPress;

  protected:
    void onLButtonDown(UINT flags, POINT p) override {
        // The press is recorded before the callback, so it is already counted while the callback
        // runs a loop of its own.
        presses.emplace_back(flags, p);
        if (onPress) onPress(p);
    }
};

// A frame with a menu, toolbar, status bar, view and dialog bar, whose handlers change only the
// three fields kind, running and abouts. Tests read those fields to see whether a command fired,
// and commandState to see what the update handlers made of it.
class TestFrame : public FrameWindow {
  public:
    TestFrame() : FrameWindow("Untitled - Drifton"), bar(paramBar()) {
        setMenu({MenuItem("&File", {MenuItem("E&xit", ID_APP_EXIT)}),
                 MenuItem("&View", {MenuItem("&Toolbar", ID_VIEW_TOOLBAR),
                                    MenuItem("&Status Bar", ID_VIEW_STATUS_BAR)}),
                 MenuItem("&Help", {MenuItem("&About Drifton...", ID_APP_ABOUT)})});
        // An entry with id 0 is a separator. kBackProject gets a button but no command or update
        // handler, so that a test can see it disabled.
        setToolBar({{kCamera, "Cam"},
                    {kBall, "Ball"},
                    {kMovie, "Movie"},
                    {0, ""},
                    {kPlay, "@>"},
                    {kBackProject, "BP"},
                    {0, ""},
                    {ID_APP_ABOUT, "?"}});
        setIndicators({"CAP", "NUM", "SCRL"});
        // The part before the newline is the status bar prompt and the part after it the tooltip.
        setCommandText(kCamera, "Camera\nCamera");
        setCommandText(kBall, "Bouncing Ball\nBouncing Ball");
        setCommandText(kBackProject, "Show back project\nShow back project");
        // Blue 100 is 0x64, so the screen tests look for the pixel 0x000064.
        view.setBackgroundColour(RGB(0, 0, 100));
        setView(view);
        addDialogBar(bar, 1002);
        for (int id : {kCamera, kBall, kMovie}) {
            // The id is captured by value, since the loop variable is gone when the handlers run.
            // The three commands act as a radio group: one is checked when kind equals its offset,
            // and none while kind is -1.
            onCommand(id, [this, id] { kind = id - kCamera; });
            onUpdate(id, [this, id](CmdUI& ui) { ui.SetCheck(kind == id - kCamera); });
        }
        onCommand(kPlay, [this] { running = !running; });
        onUpdate(kPlay, [this](CmdUI& ui) {
            // Play stays disabled until one of the three sources has been chosen.
            ui.Enable(kind >= 0);
            ui.SetCheck(running);
        });
        onCommand(ID_APP_ABOUT, [this] { ++abouts; });
    }
    int kind = -1;
    bool running = false;
    int abouts = 0;
    TestView view;
    Recorder bar;
};

class UiFrames : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(initialize()); }
    // Handles what a test left queued, so that it does not run in the middle of the next test.
    void TearDown() override { processPendingMessages(); }
};

// Follows the states from no source, through a refused Play, to a chosen source that enables Play.
// After the first explicit update the test only calls choose, so choose has to leave the states
// refreshed.
TEST_F(UiFrames, UpdateHandlersDecideCheckedAndDisabledCommands) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 480));
    // No message loop has run yet, so the update handlers are called by hand before the states are
    // read.
    f.updateCommands();
    EXPECT_FALSE(f.commandState(kBackProject).m_enabled);  // no handler anywhere
    EXPECT_FALSE(f.commandState(kPlay).m_enabled);         // no source yet
    EXPECT_FALSE(f.commandState(kCamera).m_checked);
    f.choose(kPlay);  // disabled: nothing happens
    EXPECT_FALSE(f.running);
    f.choose(kBall);
    EXPECT_EQ(f.kind, 1);
    EXPECT_TRUE(f.commandState(kBall).m_checked);
    EXPECT_FALSE(f.commandState(kCamera).m_checked);
    EXPECT_TRUE(f.commandState(kPlay).m_enabled);
    f.choose(kPlay);
    EXPECT_TRUE(f.commandState(kPlay).m_checked);
    f.choose(ID_APP_ABOUT);
    EXPECT_EQ(f.abouts, 1);
}

// Hovering a button swaps the status text for the command's prompt, and leaving it brings "Ready"
// back. The bars' own commands need no handler in TestFrame: the frame toggles and checks them
// itself.
TEST_F(UiFrames, ViewCommandsToggleTheBarsAndPromptsShowInTheStatusBar) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 480));
    EXPECT_EQ(f.statusText(), "Ready");
    f.pointerOverButton(kBall, true);
    EXPECT_EQ(f.statusText(), "Bouncing Ball");
    f.pointerOverButton(kBall, false);
    EXPECT_EQ(f.statusText(), "Ready");
    EXPECT_TRUE(f.commandState(ID_VIEW_TOOLBAR).m_checked);
    RECT before;
    // The position is taken before the toolbar is hidden, to be compared with the one after it.
    GetWindowRect(f.view.hwnd(), &before);
    f.choose(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(f.toolBarVisible());
    EXPECT_FALSE(f.commandState(ID_VIEW_TOOLBAR).m_checked);
    RECT after;
    GetWindowRect(f.view.hwnd(), &after);
    EXPECT_LT(after.top, before.top);  // the view takes the toolbar's room
    f.choose(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(f.statusBarVisible());
}

TEST_F(UiFrames, DialogBarSitsBelowTheViewAndKeepsItsOwnHandlers) {
    TestFrame f;
    ASSERT_TRUE(f.create(800, 500));
    EXPECT_EQ(GetParent(f.bar.hwnd()), f.hwnd());
    EXPECT_EQ(GetDlgCtrlID(f.bar.hwnd()), 1002);
    RECT view, bar, frame;
    GetWindowRect(f.view.hwnd(), &view);
    GetWindowRect(f.bar.hwnd(), &bar);
    GetWindowRect(f.hwnd(), &frame);
    // The rectangles are in screen coordinates with an exclusive bottom edge, so equal values mean
    // that the bar starts right where the view ends.
    EXPECT_EQ(view.bottom, bar.top);
    EXPECT_LT(bar.bottom, frame.bottom);  // the status bar is below it
    // The height is compared through dialog units because the pixel size depends on the font.
    EXPECT_EQ(bar.bottom - bar.top, dialogUnits(8).toPixelsY(49));
    // MAKELPARAM puts the minimum in the low word and the maximum in the high word, so the slider
    // runs from 0 to 255.
    SendDlgItemMessage(f.bar.hwnd(), 1000, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    dragSlider(f.bar.hwnd(), 1000, 2);
    // The events arrive in the bar's own recorder, so being placed in a frame does not divert the
    // slider's messages.
    EXPECT_EQ(f.bar.events.size(), 3u);
    // Resizing the frame keeps the bar at the bottom and gives the view the rest.
    MoveWindow(f.hwnd(), frame.left, frame.top, 900, 600, TRUE);
    GetWindowRect(f.view.hwnd(), &view);
    GetWindowRect(f.bar.hwnd(), &bar);
    EXPECT_EQ(view.bottom, bar.top);
    // The view takes the frame's full width of 900, with no border in between.
    EXPECT_EQ(view.right - view.left, 900);
}

TEST_F(UiFrames, ViewReportsMousePressesAndExitEndsTheLoop) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 480));
    // The point travels packed in one parameter, x = 10 in the low word and y = 20 in the high
    // word, and must come out unpacked with both flags kept.
    SendMessage(f.view.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(10, 20));
    ASSERT_EQ(f.view.presses.size(), 1u);
    EXPECT_EQ(f.view.presses[0].first, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(f.view.presses[0].second.x, 10);
    EXPECT_EQ(f.view.presses[0].second.y, 20);
    // The handle is kept in a local because the exit command destroys the window, and the next
    // lines ask about that old handle.
    HWND h = f.hwnd();
    f.choose(ID_APP_EXIT);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(f.view.hwnd()));
    EXPECT_EQ(runMessageLoop(), 0);  // the quit was posted
}

// Base for tests that need real windows. The display check runs before the toolkit is initialized.
class UiFramesOnScreen : public UiFrames {
  protected:
    void SetUp() override {
        QUENSA_REQUIRE_DISPLAY();
        UiFrames::SetUp();
    }
};

TEST_F(UiFramesOnScreen, ViewPaintsItsBackgroundAndTheToolbarShowsState) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 600));
    f.choose(kCamera);
    Fl_Window* win = uit::fltkWindowOf(f.hwnd());
    // The window has to be shown and drawn before it is grabbed, or the shot would not hold the
    // view's pixels yet.
    ASSERT_TRUE(uit::settle(win));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(win, shot));
    uit::savePng(shot, uit::shotPath("frame.png"));
    RECT view, frame;
    GetWindowRect(f.view.hwnd(), &view);
    GetWindowRect(f.hwnd(), &frame);
    // The shot starts at the frame's top left corner while the rectangles are in screen
    // coordinates, so the frame's origin is subtracted.
    EXPECT_EQ(shot.pixel((view.left + view.right) / 2 - frame.left, (view.top + view.bottom) / 2 - frame.top),
              0x000064u);
    // One pixel in from the view's corner shows that the background reaches the edge, not just the
    // middle.
    EXPECT_EQ(shot.pixel(view.left - frame.left + 1, view.top - frame.top + 1), 0x000064u);
}

// Synthetic input queued for the UI thread; safe if the view is gone by then.
void later(HWND view, std::function<void(Fl_Window*)> act) {
    // The handle is captured instead of a pointer and looked up again when the call runs, since
    // the view may be destroyed while the call waits in the queue.
    postToUiThread([view, act] {
        if (Fl_Window* w = IsWindow(view) ? Window::fromHandle(view)->widget()->as_window() : nullptr) act(w);
    });
}

// Runs three gestures in turn: a drag that completes, one cancelled by Escape and a click without
// movement. The later events are queued before each press, because mouseDown does not return until
// the tracker started by the press has finished.
TEST_F(UiFramesOnScreen, RubberBandFollowsTheDragAndEscapeCancelsIt) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 600));
    Fl_Window* win = uit::fltkWindowOf(f.hwnd());
    ASSERT_TRUE(uit::settle(win));
    auto* viewWin = f.view.widget()->as_window();
    const HWND view = f.view.hwnd();
    bool tracked = false;
    RECT band{};
    f.view.onPress = [&](POINT p) {
        RectTracker tracker;
        // The last argument allows an inverted rectangle, so a drag up and to the left keeps its
        // start as left and top.
        tracked = tracker.TrackRubberBand(f.view.hwnd(), p, true);
        band = tracker.m_rect;
    };
    // The drags arrive while the tracker runs its loop.
    later(view, [](Fl_Window* w) { uit::mouseDrag(w, 150, 100); });
    later(view, [](Fl_Window* w) { uit::mouseDrag(w, 64, 48); });
    later(view, [](Fl_Window* w) { uit::mouseUp(w, 64, 48); });
    uit::mouseDown(viewWin, 320, 240);
    EXPECT_TRUE(tracked);
    EXPECT_EQ(band.left, 320);
    EXPECT_EQ(band.top, 240);
    EXPECT_EQ(band.right, 64);  // dragged up and left: inverted, as asked
    EXPECT_EQ(band.bottom, 48);
    ASSERT_EQ(f.view.presses.size(), 1u);
    EXPECT_EQ(f.view.presses[0].second.x, 320);
    EXPECT_EQ(f.view.presses[0].second.y, 240);

    // The key goes to the frame's window and not to the view, so the tracker has to catch it
    // before the frame acts on it.
    const HWND frame = f.hwnd();
    later(view, [](Fl_Window* w) { uit::mouseDrag(w, 200, 200); });
    later(view, [frame](Fl_Window*) { uit::keyPress(uit::fltkWindowOf(frame), FL_Escape, "\x1b"); });
    later(view, [](Fl_Window* w) { uit::mouseUp(w, 200, 200); });
    uit::mouseDown(viewWin, 100, 100);
    EXPECT_FALSE(tracked);
    EXPECT_TRUE(IsWindow(f.hwnd()));  // Escape did not close the frame

    // Set to true first, so that the false expected below must come from this third gesture and
    // not from the cancelled one.
    tracked = true;
    later(view, [](Fl_Window* w) { uit::mouseUp(w, 30, 30); });
    uit::mouseDown(viewWin, 30, 30);  // a click without a drag
    EXPECT_FALSE(tracked);
    // Handles what is still queued while the frame and the locals captured by reference exist.
    processPendingMessages();
}

// Presses of a person's length through the X server: the frame's idle update runs between the
// press and the release, and must not undo the pressed state the button needs to fire.
TEST_F(UiFramesOnScreen, ToolbarButtonsFireOnOrdinaryClicksAndCarryTooltips) {
    QUENSA_REQUIRE_XINPUT();
    TestFrame f;
    ASSERT_TRUE(f.create(640, 400));
    Fl_Window* win = uit::fltkWindowOf(f.hwnd());
    ASSERT_TRUE(uit::settle(win));
    // The toolbar: the group under the menu bar with the buttons, left to right.
    Fl_Group* bar = nullptr;
    for (int i = 0; i < win->children() && !bar; ++i) {
        Fl_Group* g = win->child(i)->as_group();
        // Skips plain widgets and sub-windows such as the view, and takes the first group with at
        // least three children.
        if (g && !g->as_window() && g->children() >= 3) bar = g;
    }
    ASSERT_NE(bar, nullptr);
    auto press = [&](int index, double hold) {
        Fl_Widget* b = bar->child(index);
        // A group that is not a window has no coordinates of its own, so the button's position
        // already counts from the frame's window.
        xin::click(win, b->x() + b->w() / 2, b->y() + b->h() / 2, hold);
    };
    EXPECT_STREQ(bar->child(0)->tooltip(), "Camera");
    EXPECT_EQ(xin::windowClass(win), "ui_frame_test/Ui_frame_test");
    press(0, 0.12);
    EXPECT_EQ(f.kind, 0);
    EXPECT_TRUE(f.commandState(kCamera).m_checked);
    press(1, 0.2);
    EXPECT_EQ(f.kind, 1);
    // Play (after the separator) toggles once per click, for short and long presses alike.
    int play = -1;
    // Found by label, so the index does not depend on how separators are counted among the
    // children. A child may have no label, which is tested before the comparison.
    for (int i = 0; i < bar->children(); ++i)
        if (bar->child(i)->label() && std::string(bar->child(i)->label()) == "@>") play = i;
    ASSERT_GE(play, 0);
    // Each click must flip the state exactly once. A press that fired twice, or not at all, would
    // leave it as it was.
    for (double hold : {0.01, 0.05, 0.12, 0.2}) {
        bool before = f.running;
        press(play, hold);
        EXPECT_NE(f.running, before) << "a press held " << hold << " s";
        EXPECT_EQ(f.commandState(kPlay).m_checked, f.running);
    }
}

// A window of its own class inside the view, as a video renderer makes one.
class GreenWindow : public Fl_Window {
  public:
    GreenWindow() : Fl_Window(0, 0, 10, 10) {
        // An FLTK window becomes the current group when constructed. Without end(), widgets
        // created later would be added to it.
        end();
        box(FL_FLAT_BOX);
        color(FL_GREEN);
    }
    // Set by the test after construction. While it is null, a push gets FLTK's ordinary handling.
    ChildWindow* host = nullptr;
    int handle(int event) override {
        if (event == FL_PUSH && host) {
            // Event coordinates count from this window's corner. Returning 1 tells FLTK that the
            // push was taken.
            host->forwardMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{Fl::event_x(), Fl::event_y()});
            return 1;
        }
        return Fl_Window::handle(event);
    }
};

TEST_F(UiFramesOnScreen, ChildWindowSitsInTheViewAndDrainsItsMouseToIt) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 600));
    auto* green = new GreenWindow;
    ChildWindow video;
    green->host = &video;
    // The child covers x 10 to 110 and y 10 to 90 of the view, which the pixels and the click
    // below rely on.
    ASSERT_TRUE(video.create(green, f.view.hwnd(), RECT{10, 10, 110, 90}, true));
    video.setMessageDrain(f.view.hwnd());
    EXPECT_EQ(GetParent(video.hwnd()), f.view.hwnd());
    Fl_Window* win = uit::fltkWindowOf(f.hwnd());
    ASSERT_TRUE(uit::settle(win));
    RECT view, frame;
    GetWindowRect(f.view.hwnd(), &view);
    GetWindowRect(f.hwnd(), &frame);
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(win, shot));
    int vx = view.left - frame.left, vy = view.top - frame.top;
    // (50, 50) lies within the child's 10 to 110 by 10 to 90, while x = 150 is to the right of it.
    EXPECT_EQ(shot.pixel(vx + 50, vy + 50), 0x00FF00u);   // inside the child
    EXPECT_EQ(shot.pixel(vx + 150, vy + 50), 0x000064u);  // the view around it

    uit::clickAt(green, 5, 6);
    ASSERT_EQ(f.view.presses.size(), 1u);
    // The click at (5, 6) in the child plus the child's origin (10, 10) gives (15, 16) in the
    // view.
    EXPECT_EQ(f.view.presses[0].second.x, 15);  // in the view's client coordinates
    EXPECT_EQ(f.view.presses[0].second.y, 16);

    // Out to a top-level window of its own and back.
    EXPECT_EQ(SetParent(video.hwnd(), nullptr), f.view.hwnd());
    EXPECT_EQ(GetParent(video.hwnd()), nullptr);
    ASSERT_TRUE(uit::settle(win));
    ASSERT_TRUE(uit::grabWindow(win, shot));
    // With the child gone, the view has to repaint the area it covered.
    EXPECT_EQ(shot.pixel(vx + 50, vy + 50), 0x000064u);
    SetParent(video.hwnd(), f.view.hwnd());
    ASSERT_TRUE(uit::settle(win));
    ASSERT_TRUE(uit::grabWindow(win, shot));
    EXPECT_EQ(shot.pixel(vx + 50, vy + 50), 0x00FF00u);
    video.destroy();
}

TEST_F(UiFrames, PointsMapBetweenClientAreas) {
    TestFrame f;
    ASSERT_TRUE(f.create(640, 600));
    RECT view, bar;
    GetWindowRect(f.view.hwnd(), &view);
    GetWindowRect(f.bar.hwnd(), &bar);
    POINT p{5, 7};
    ASSERT_TRUE(MapWindowPoints(f.view.hwnd(), f.bar.hwnd(), &p, 1));
    // Adding the view's origin turns the point into screen coordinates, and subtracting the bar's
    // origin turns it into the bar's own.
    EXPECT_EQ(p.x, 5 + view.left - bar.left);
    EXPECT_EQ(p.y, 7 + view.top - bar.top);
    POINT s{0, 0};
    ClientToScreen(f.view.hwnd(), &s);
    EXPECT_EQ(s.x, view.left);
    ScreenToClient(f.view.hwnd(), &s);
    EXPECT_EQ(s.x, 0);
    // The value 1 is no window's handle, so the mapping must report failure.
    EXPECT_FALSE(MapWindowPoints(reinterpret_cast<HWND>(std::uintptr_t{1}), nullptr, &p, 1));
}

}  // namespace
