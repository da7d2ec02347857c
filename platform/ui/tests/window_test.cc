// Real windows under X (Xvfb in CI): a template rendered and its screenshot checked for layout,
// notifications from synthetic input, Enter and Escape.
#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "recorder.h"
#include "templates.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/commondlg.h"
#include "ui/testing/screenshot.h"

using namespace ui;
using namespace uitest;
namespace uit = ui::testing;

namespace {

// Drives real FLTK windows through the Win32-like dialog layer and checks both what is drawn and
// what is reported. Modeless tests create a Recorder, let the window settle, send synthetic input
// and then compare the recorded events or the screenshot's pixels. Modal calls block in their own
// event loop, so those tests first queue a timer callback that finds the window from inside that
// loop and answers it. The callback has to be queued before the blocking call, and it has to
// dismiss the window for the call to return.
class UiWindows : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running.
    void SetUp() override {
        QUENSA_REQUIRE_DISPLAY();
        ASSERT_TRUE(initialize());
        ASSERT_TRUE(displayAvailable());
    }
    // Runs after the test body's local dialogs are destroyed, so messages they left behind are
    // handled before the next test starts.
    void TearDown() override { processPendingMessages(); }
};

RECT pixelRect(const DialogUnits& du, const ControlTemplate& c) { return du.toPixels(c.x, c.y, c.cx, c.cy); }

// Right and bottom edges are exclusive: spans 0 to 10 and 10 to 20 touch but do not overlap.
bool overlaps(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Both rectangles are in screen coordinates; taking away the dialog's corner gives positions that
// can be compared with screenshot pixels.
RECT clientRectOf(HWND item, HWND dialog) {
    RECT r, d;
    GetWindowRect(item, &r);
    GetWindowRect(dialog, &d);
    return RECT{r.left - d.left, r.top - d.top, r.right - d.left, r.bottom - d.top};
}

TEST_F(UiWindows, ControlDialogRendersWithTheTemplateLayout) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    // The template leaves 1101 empty, so it needs text here for the dark pixel count further down.
    SetDlgItemText(dlg.hwnd(), 1101, "(   1.0,    2.0,    3.0)");
    dlg.setItemInt(1004, 1);
    Fl_Window* win = uit::fltkWindowOf(dlg.hwnd());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(uit::settle(win));
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(win, shot));
    uit::savePng(shot, uit::shotPath("dialog130.png"));

    const DialogTemplate t = controlDialog();
    const DialogUnits du = dialogUnits(t.pointSize);
    // The screenshot has to match the template's size exactly, so it must not include a title bar.
    EXPECT_EQ(shot.width, du.toPixelsX(t.cx));
    EXPECT_EQ(shot.height, du.toPixelsY(t.cy));

    // Every control where the template puts it, inside the dialog; overlaps only where the template has
    // them (group boxes frame their controls, so they are left out of the pair test).
    std::vector<RECT> placed;
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& c = t.controls[i];
        RECT expect = pixelRect(du, c);
        EXPECT_GE(expect.left, 0);
        EXPECT_GE(expect.top, 0);
        EXPECT_LE(expect.right, shot.width);
        EXPECT_LE(expect.bottom, shot.height);
        // Controls with id -1 cannot be fetched by id, so for them just the computed rectangle is
        // checked against the window.
        if (c.id > 0) {
            RECT got = clientRectOf(dlg.item(c.id), dlg.hwnd());
            EXPECT_EQ(got.left, expect.left) << c.id;
            EXPECT_EQ(got.top, expect.top) << c.id;
            EXPECT_EQ(got.right, expect.right) << c.id;
            EXPECT_EQ(got.bottom, expect.bottom) << c.id;
        }
        // Filled in template order, so placed[i] belongs to t.controls[i] in the pair test.
        placed.push_back(expect);
    }
    for (std::size_t i = 0; i < t.controls.size(); ++i)
        for (std::size_t j = i + 1; j < t.controls.size(); ++j) {
            if (t.controls[i].kind == ControlKind::GroupBox || t.controls[j].kind == ControlKind::GroupBox)
                continue;
            DialogTemplate dt = t;
            RECT a{dt.controls[i].x, dt.controls[i].y, dt.controls[i].x + dt.controls[i].cx,
                   dt.controls[i].y + dt.controls[i].cy};
            RECT b{dt.controls[j].x, dt.controls[j].y, dt.controls[j].x + dt.controls[j].cx,
                   dt.controls[j].y + dt.controls[j].cy};
            // Compares overlap in pixels with overlap in dialog units, which catches rounding that
            // closes a gap. Button 1007 ends at x = 20 + 50 = 70 and label 1015 starts at 71, so
            // one unit keeps them apart.
            EXPECT_EQ(overlaps(placed[i], placed[j]), overlaps(a, b))
                << t.controls[i].text << " / " << t.controls[j].text;
        }

    // Nothing is drawn outside the controls: every pixel that differs from the dialog's background lies
    // in some control's rectangle (texts that spill out of their control would show here).
    const std::uint32_t background = shot.pixel(1, 1);
    int stray = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            if (shot.pixel(x, y) == background) continue;
            bool inside = false;
            // Group boxes are in this list too, so a pixel between two controls but within a frame
            // counts as inside.
            for (const RECT& r : placed)
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) inside = true;
            if (!inside) ++stray;
        }
    EXPECT_EQ(stray, 0);

    // Entries are drawn as white fields, the default button carries text, group boxes have frames.
    for (int id : {1016, 1018, 1004, 1006, 1011}) {
        RECT r = clientRectOf(dlg.item(id), dlg.hwnd());
        // The sample point is off centre and four pixels above the bottom edge, to miss the border
        // and the short text in 1004.
        EXPECT_EQ(shot.pixel((r.left + r.right) / 2 + 3, r.bottom - 4), 0xFFFFFFu) << id;
    }
    // A pixel counts as dark when all three channels are below 80, so grey or coloured text would
    // not be counted.
    auto darkPixels = [&](const RECT& r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const std::uint8_t* p = shot.at(x, y);
                if (p[0] < 80 && p[1] < 80 && p[2] < 80) ++n;
            }
        return n;
    };
    EXPECT_GT(darkPixels(clientRectOf(dlg.item(1000), dlg.hwnd())), 20);  // "Exit"
    EXPECT_GT(darkPixels(clientRectOf(dlg.item(1101), dlg.hwnd())), 20);  // the result line
    RECT calib = pixelRect(du, t.controls[18]);                           // "Camera Calibration"
    // The frame line may fall on either of the last two pixel rows, so a column counts if one of
    // them differs from the background.
    int frameRow = calib.bottom - 2, lines = 0;
    for (int x = calib.left + 2; x < calib.right - 2; ++x)
        if (shot.pixel(x, frameRow) != background || shot.pixel(x, frameRow + 1) != background) ++lines;
    // Asks for more than three quarters of the width, which tolerates small gaps: a box 200 pixels
    // wide needs at least 151 columns.
    EXPECT_GT(lines, (calib.right - calib.left) * 3 / 4);
}

TEST_F(UiWindows, SyntheticInputRaisesTheNotifications) {
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    Fl_Window* win = uit::fltkWindowOf(dlg.hwnd());
    ASSERT_TRUE(uit::settle(win));
    auto centre = [&](int id) {
        RECT r = clientRectOf(dlg.item(id), dlg.hwnd());
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    bool ctrlAtClick = false;
    // The hook runs while the click is being handled, which is when the Ctrl state matters; a
    // negative GetKeyState means the key is down.
    dlg.onCmd = [&](Recorder&, int id, UINT) {
        if (id == 1007) ctrlAtClick = GetKeyState(VK_CONTROL) < 0;
    };
    POINT p = centre(1007);
    uit::clickAt(win, p.x, p.y, FL_CTRL);
    EXPECT_TRUE(ctrlAtClick);
    p = centre(1008);
    RECT box = clientRectOf(dlg.item(1008), dlg.hwnd());
    // Clicks near the left end, where the check mark is, rather than in the middle of the text.
    uit::clickAt(win, box.left + 8, p.y);
    EXPECT_TRUE(dlg.itemChecked(1008));
    // An exact comparison, so it also proves that creating and showing the dialog recorded
    // nothing.
    EXPECT_EQ(dlg.events,
              (std::vector<Event>{{WM_COMMAND, 1007, BN_CLICKED, 0}, {WM_COMMAND, 1008, BN_CLICKED, 0}}));

    dlg.events.clear();
    p = centre(1004);
    uit::clickAt(win, p.x, p.y);  // focuses the entry
    // Three keys give two EN_CHANGE events, because the rejected "a" changes nothing.
    uit::typeKeys(win, "4a2");
    EXPECT_EQ(dlg.itemText(1004), "42");  // digits only
    EXPECT_EQ(dlg.events,
              (std::vector<Event>{{WM_COMMAND, 1004, EN_CHANGE, 0}, {WM_COMMAND, 1004, EN_CHANGE, 0}}));

    dlg.events.clear();
    // The entry still has the focus, yet Enter reaches the default button 1000. Escape arrives as
    // IDCANCEL although the template has no control with that id.
    uit::keyPress(win, FL_Enter, "\r");
    uit::keyPress(win, FL_Escape, "\x1b");
    EXPECT_EQ(dlg.events,
              (std::vector<Event>{{WM_COMMAND, 1000, BN_CLICKED, 0}, {WM_COMMAND, IDCANCEL, BN_CLICKED, 0}}));
    EXPECT_TRUE(IsWindow(dlg.hwnd()));  // Escape did not close the modeless dialog

    dlg.events.clear();
    win->do_callback();  // the close box
    // Checks the first event alone, leaving open what closing records afterwards.
    EXPECT_EQ(dlg.events.front(), (Event{WM_CLOSE, 0, 0, 0}));
}

TEST_F(UiWindows, DraggingASliderReportsEveryMovement) {
    DialogTemplate t = paramBar();
    t.style = ds::Popup | ds::Caption | ds::Visible;
    Recorder dlg(t);
    ASSERT_TRUE(dlg.create(nullptr));
    HWND s = dlg.item(1000);
    // The range must be set before the drag, since the test expects the right end to report 255.
    SendMessage(s, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    SendMessage(s, TBM_SETTICFREQ, 16, 0);
    SendMessage(s, TBM_SETPOS, TRUE, 0);
    Fl_Window* win = uit::fltkWindowOf(dlg.hwnd());
    ASSERT_TRUE(uit::settle(win));
    RECT r = clientRectOf(s, dlg.hwnd());
    int y = r.bottom - 5;
    // Starts at the left end, moves in steps of ten pixels and lets go on the last pixel column,
    // so the position can only rise.
    uit::mouseDown(win, r.left + 3, y);
    for (int x = r.left + 10; x < r.right; x += 10) uit::mouseDrag(win, x, y);
    uit::mouseUp(win, r.right - 1, y);
    // At least three track events and the closing one; this also guards the calls to back() below.
    ASSERT_GE(dlg.events.size(), 4u);
    // Starting at -1 lets a first position of 0 pass the strict comparison.
    int tracks = 0, last = -1;
    // Stops one short of the end because the last event is the TB_ENDTRACK, checked separately.
    for (std::size_t i = 0; i + 1 < dlg.events.size(); ++i) {
        EXPECT_EQ(dlg.events[i].code, TB_THUMBTRACK);
        EXPECT_GT(dlg.events[i].pos, last);
        last = dlg.events[i].pos;
        ++tracks;
    }
    EXPECT_GE(tracks, 3);
    EXPECT_EQ(dlg.events.back().code, TB_ENDTRACK);
    EXPECT_EQ(dlg.events.back().pos, 255);
    uit::Image shot;
    ASSERT_TRUE(uit::grabWindow(win, shot));
    uit::savePng(shot, uit::shotPath("parambar.png"));
}

// Acts on the modal window FLTK is running once the loop gets to it.
struct ModalAct {
    std::function<void(Fl_Window*)> act;
    // Tries left; 300 of them at 0.01 s apart make the 3 s.
    int attempts;
};

// Polls (for up to about 3 s) for the modal window to be up, then acts on it.
void pollModal(void* p) {
    // The callback owns this object: it stays alive while the timer is rearmed and is deleted
    // once, on either path that ends the polling.
    auto* m = static_cast<ModalAct*>(p);
    Fl_Window* w = Fl::modal();
    if (w && w->shown()) {
        m->act(w);
        delete m;
    } else if (--m->attempts > 0) {
        Fl::repeat_timeout(0.01, pollModal, p);
    } else {
        ADD_FAILURE() << "no modal window appeared";
        delete m;
    }
}

// Call this before the modal call, which does not return until act has closed the window.
void onModal(std::function<void(Fl_Window*)> act) {
    Fl::add_timeout(0.0, pollModal, new ModalAct{std::move(act), 300});
}

TEST_F(UiWindows, MessageBoxAnswersWithTheKeyAPersonPresses) {
    // With no answer script installed the box opens as a real window, which the queued callbacks
    // then answer.
    setAnswerScript(nullptr);
    onModal([](Fl_Window* box) {
        uit::Image shot;
        if (uit::settle(box) && uit::grabWindow(box, shot))
            uit::savePng(shot, uit::shotPath("messagebox.png"));
        EXPECT_STREQ(box->label(), "Trinocle Test");
        // Kept outside the screenshot condition: without this key MessageBox would go on waiting
        // even if the grab failed.
        uit::keyPress(box, FL_Escape, "\x1b");
    });
    EXPECT_EQ(MessageBox(nullptr, "argument \"-n abc\" invalid -- ignored", "Trinocle Test", MB_OKCANCEL),
              IDCANCEL);
    onModal([](Fl_Window* box) { uit::keyPress(box, FL_Enter, "\r"); });
    EXPECT_EQ(MessageBox(nullptr, "Error in Calibrate_Cameras", "Trinocle", MB_OK), IDOK);
    // With no Cancel button to stand for, closing the box counts as OK.
    onModal([](Fl_Window* box) { box->do_callback(); });  // the close box of an OK-only box
    EXPECT_EQ(MessageBox(nullptr, "Not enough camera intrinsics file names supplied", "Trinocle Test", MB_OK),
              IDOK);
}

TEST_F(UiWindows, ModalDialogRunsUntilAPersonConfirmsIt) {
    struct Names : Dialog {
        Names() : Dialog(namesDialog(2)) {}
        std::string second;
        void onOK() override {
            // Entry 41 is 40 + 1, the second camera. It is read before the base onOK ends the
            // dialog, and kept in a member that outlives the window.
            second = itemText(41);
            Dialog::onOK();
        }
    } dlg;
    onModal([](Fl_Window* w) {
        ASSERT_TRUE(uit::settle(w));
        uit::Image shot;
        if (uit::grabWindow(w, shot)) uit::savePng(shot, uit::shotPath("names.png"));
        // Focus the second entry by clicking it, type, then press Enter (the default button OK).
        Fl_Widget* entry = w->child(4);  // label, entry, button per camera: the second camera's entry
        // FLTK gives a child's position relative to its window, so it can be passed on as a click
        // position.
        uit::clickAt(w, entry->x() + 5, entry->y() + entry->h() / 2);
        uit::typeKeys(w, "cam1.txt");
        uit::keyPress(w, FL_Enter, "\r");
    });
    EXPECT_EQ(dlg.doModal(nullptr), IDOK);
    EXPECT_EQ(dlg.second, "cam1.txt");
    // The same object is run a second time, which checks that a finished dialog can be shown
    // again.
    onModal([](Fl_Window* w) { uit::keyPress(w, FL_Escape, "\x1b"); });
    EXPECT_EQ(dlg.doModal(nullptr), IDCANCEL);
}

// Searches depth first in child order and returns the first widget of type W, or null if there is
// none. A child is tested before its own children, so an outer match wins over a nested one.
template <class W>
W* findWidget(Fl_Group* g) {
    for (int i = 0; i < g->children(); ++i) {
        if (auto* w = dynamic_cast<W*>(g->child(i))) return w;
        if (Fl_Group* sub = g->child(i)->as_group())
            if (W* w = findWidget<W>(sub)) return w;
    }
    return nullptr;
}

// Holds its own copies of the strings, as the timer reads them after the call that queued it has
// returned.
struct FileAct {
    std::string title, name;
    int attempts;
};

// Types a name into the chooser titled title and presses its OK button.
void pollChooser(void* p) {
    auto* a = static_cast<FileAct*>(p);
    // Goes through all shown windows by title instead of asking for the modal one. A window may
    // have no label, so that is tested before the comparison.
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
        if (w->label() && a->title == w->label() && w->shown()) {
            Fl_File_Input* in = findWidget<Fl_File_Input>(w);
            Fl_Return_Button* ok = findWidget<Fl_Return_Button>(w);
            if (in && ok) {
                // Sets the text directly, without key events; the button's callback then has to
                // pick it up from the field.
                in->value(a->name.c_str());
                ok->do_callback();
            } else {
                ADD_FAILURE() << "no name field or OK button in the chooser";
                // Hiding the chooser lets the blocking call return, so the test fails instead of
                // hanging.
                w->hide();
            }
            // Must be followed by the return, since the code after the loop still uses a.
            delete a;
            return;
        }
    }
    if (--a->attempts > 0) {
        Fl::repeat_timeout(0.01, pollChooser, p);
    } else {
        ADD_FAILURE() << "no file chooser appeared";
        delete a;
    }
}

TEST_F(UiWindows, FileDialogGivesTheChosenFileAsAnAbsolutePath) {
    setAnswerScript(nullptr);
    // The file name is appended straight to this, so the result has to end with a separator, and
    // it has to be absolute for the final comparison to hold.
    const std::string dir = uit::shotPath("");
    const std::string file = dir + "intrinsics0.txt";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the chooser, which requires an existing file, sees it.
    std::ofstream(file) << "1\n";
    OpenFileRequest req;
    req.title = "Camera Intrinsics File";
    req.filters = {{"*.txt", "*.txt"}, {"All files", "*.*"}};
    req.fileMustExist = true;
    Fl::add_timeout(0.0, pollChooser, new FileAct{req.title, file, 300});
    EXPECT_EQ(getOpenFileName(req), std::optional<std::string>(file));
    std::remove(file.c_str());
}

}  // namespace
