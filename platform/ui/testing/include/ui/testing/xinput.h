// Real input for window tests: mouse, keys and close requests sent through the X server (XTEST), so
// they reach the program by the server's queue and FLTK's own loop, exactly as a person's do, with
// presses held for a realistic time while the loop (and its idle work) keeps running.
// Link quensa_ui_testing; call from the UI thread once the window is shown (ui::testing::settle).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/window.h"

class Fl_Window;

namespace ui::testing::xinput {

// True when the display offers the XTEST extension; otherwise why (if given) says what is missing.
bool available(std::string* why = nullptr);

// GoogleTest: skip the current test when there is no display or no XTEST.
#define QUENSA_REQUIRE_XINPUT()                                                         \
    do {                                                                                \
        std::string quensaWhy_;                                                         \
        if (!::ui::testing::xinput::available(&quensaWhy_)) GTEST_SKIP() << quensaWhy_; \
    } while (0)

// Runs the FLTK loop for the given time (input and redraws are handled meanwhile).
void pump(double seconds);

// Moves the pointer to (x, y) in the client coordinates of window (any FLTK window, sub-windows too).
void moveTo(Fl_Window* window, int x, int y);
// Mouse button 1 (left), 2 or 3 pressed or released where the pointer is.
void press(int button = 1);
void release(int button = 1);
// Moves there, presses, holds for holdSeconds with the loop running, releases, and lets the loop
// take the release.
void click(Fl_Window* window, int x, int y, double holdSeconds = 0.12, int button = 1);
// Press at (x0, y0), move to (x1, y1) in steps, release there: queued in the server as one gesture,
// so that it also reaches a handler that runs a loop of its own (a rubber band) on the press.
void drag(Fl_Window* window, int x0, int y0, int x1, int y1, int steps = 8, double stepSeconds = 0.02);
// An ordinary click (held holdSeconds) at the centre of control id of a window-system dialog (a
// button, a check box), its window raised to the front first; false when it has no such control.
bool clickControl(HWND dialog, int id, double holdSeconds = 0.12);
// Keys pressed one after another (each with its modifier keysym, 0 for none), all queued in the
// server first with gapSeconds between them: for a menu opened from the keyboard (Alt and its
// letter), whose pull-down runs a loop of its own until an item is chosen.
void keySequence(const std::vector<std::pair<unsigned long, unsigned long>>& keys, double gapSeconds = 0.15);
// A key (an X keysym, e.g. XK_Escape, XK_space, or 'a') pressed and released, with modifier keysyms
// (e.g. XK_Control_L, 0 for none) held around it.
void key(unsigned long keysym, unsigned long modifier = 0, double holdSeconds = 0.06);
// The close request a window manager sends when the user closes the window from its title bar
// (WM_PROTOCOLS / WM_DELETE_WINDOW to the top-level window).
void closeRequest(Fl_Window* window);

// Windows of any program on the display (e.g. one the test started): the first top-level window
// whose title starts with titlePrefix, waited for up to timeoutSeconds (0 when none appeared).
unsigned long findWindow(const std::string& titlePrefix, double timeoutSeconds = 10.0);
std::string windowTitle(unsigned long xid);
// WM_CLASS as "instance/class" (e.g. "drifton/Drifton").
std::string windowClass(unsigned long xid);
std::string windowClass(Fl_Window* window);
void closeRequest(unsigned long xid);
// Moves the pointer to the centre of a top-level window of any program (the keyboard then goes to
// it on a display without a window manager, whose focus follows the pointer).
void moveToCentre(unsigned long xid);
// A drag from (x0, y0) to (x1, y1) in the client coordinates of a top-level window of any program,
// queued in the server as one gesture.
void dragInWindow(unsigned long xid, int x0, int y0, int x1, int y1, int steps = 8,
                  double stepSeconds = 0.02);
// A click at (x, y) in the client coordinates of a top-level window of any program, held as click's.
void clickInWindow(unsigned long xid, int x, int y, double holdSeconds = 0.12, int button = 1);

}  // namespace ui::testing::xinput
