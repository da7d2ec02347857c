/*
 * Sends pointer, button, key and close events to an X server, then runs the FLTK loop so that they
 * get handled. The senders share FLTK's own display connection, while the XTEST probe opens a
 * short-lived one. Simple clicks are built from separate steps (move, press, pump, release), with
 * the loop running in between. Drags and key sequences instead queue every event in the server
 * with delays before the loop runs, so a nested loop can still receive the rest. Windows of other
 * programs are reached by X id, with positions translated to the root window.
 */
#include "ui/testing/xinput.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

#include "ui/testing/screenshot.h"
#include "ui/win.h"
#include "ui/window.h"

namespace ui::testing::xinput {
namespace {

// FLTK opens the connection on the first call and does nothing on later ones, so fl_display is set
// whichever function here runs first.
Display* display() {
    fl_open_display();
    return fl_display;
}

// Xlib buffers requests in the client, so the flush comes first: the timed wait then covers the
// events' handling, not their sending.
void flushAndPump(double seconds) {
    XFlush(display());
    pump(seconds);
}

}  // namespace

bool available(std::string* why) {
    // The display check gives the test process its private server, so that pointer and keys of tests
    // running in parallel never reach each other's windows.
    if (!haveDisplay(why)) return false;
    // A private connection keeps the probe from opening FLTK's display in a test that is about to
    // be skipped.
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        if (why) *why = std::string("cannot open display ") + getenv("DISPLAY");
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    bool ok = XTestQueryExtension(d, &event, &error, &major, &minor);
    XCloseDisplay(d);
    if (!ok && why) *why = "the X server offers no XTEST extension";
    return ok;
}

// Fl::wait returns as soon as something was handled, so the loop asks again with the time still
// left until the deadline. The body runs at least once, so pump(0) still handles what is waiting.
void pump(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        double left = std::chrono::duration<double>(end - Clock::now()).count();
        Fl::wait(left > 0 ? left : 0.0);
    } while (Clock::now() < end);
    Fl::check();
}

void moveTo(Fl_Window* window, int x, int y) {
    Display* d = display();
    // XTEST wants screen coordinates, so the window's root position is added. CurrentTime is 0,
    // and as XTEST's last argument it means a delay of 0 ms.
    XTestFakeMotionEvent(d, DefaultScreen(d), window->x_root() + x, window->y_root() + y, CurrentTime);
    flushAndPump(0.02);
}

void press(int button) {
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), True, CurrentTime);
    flushAndPump(0.0);
}

void release(int button) {
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
    flushAndPump(0.0);
}

// The pointer must arrive before the press, because the server delivers a button event to the
// window under the pointer.
void click(Fl_Window* window, int x, int y, double holdSeconds, int button) {
    moveTo(window, x, y);
    press(button);
    pump(holdSeconds);
    release(button);
    pump(0.05);
}

void drag(Fl_Window* window, int x0, int y0, int x1, int y1, int steps, double stepSeconds) {
    // The whole gesture is queued in the server with its timing (XTEST's delays), so that a handler
    // that runs a loop of its own on the press (a rubber band) receives the moves and the release.
    Display* d = display();
    const int screen = DefaultScreen(d);
    // XTEST delays are whole milliseconds, each counted from the event before: 0.02 s becomes 20.
    const unsigned long stepMs = static_cast<unsigned long>(stepSeconds * 1000);
    const int rx = window->x_root(), ry = window->y_root();
    XTestFakeMotionEvent(d, screen, rx + x0, ry + y0, 0);
    XTestFakeButtonEvent(d, 1, True, stepMs);
    for (int i = 1; i <= steps; ++i)
        XTestFakeMotionEvent(d, screen, rx + x0 + (x1 - x0) * i / steps, ry + y0 + (y1 - y0) * i / steps,
                             stepMs);
    XTestFakeButtonEvent(d, 1, False, stepMs);
    // The press, each move and the release take one step each, hence steps + 2. With the defaults
    // that is 10 * 0.02 = 0.2 s, and 0.1 s more lets the loop take the release.
    flushAndPump(stepSeconds * (steps + 2) + 0.1);
}

bool clickControl(HWND dialog, int id, double holdSeconds) {
    ui::Window* control = ui::Window::fromHandle(GetDlgItem(dialog, id));
    Fl_Widget* w = control ? control->widget() : nullptr;
    Fl_Window* top = w ? w->top_window() : nullptr;
    if (!w || !top) return false;
    // The widget's place in its top-level window: FLTK positions are relative to the nearest window.
    int x = w->x() + w->w() / 2, y = w->y() + w->h() / 2;
    // Each sub-window between the control and the top-level window adds its own offset. The
    // top-level window is left out, as its position is on the screen and moveTo adds that itself.
    for (Fl_Window* win = w->window(); win && win != top; win = win->window()) {
        x += win->x();
        y += win->y();
    }
    // A person brings the window to the front first, so that no other window takes the click.
    XRaiseWindow(display(), fl_xid(top));
    // The raise has to be handled before the click, or the press could still land on a window
    // lying above.
    flushAndPump(0.05);
    click(top, x, y, holdSeconds);
    return true;
}

void keySequence(const std::vector<std::pair<unsigned long, unsigned long>>& keys, double gapSeconds) {
    Display* d = display();
    const unsigned long gapMs = static_cast<unsigned long>(gapSeconds * 1000);
    for (const auto& [keysym, modifier] : keys) {
        // Keycode 0 stands for no modifier, and then the modifier's press and release are both
        // left out.
        const KeyCode mod = modifier ? XKeysymToKeycode(d, modifier) : 0;
        const KeyCode code = XKeysymToKeycode(d, keysym);
        if (mod) XTestFakeKeyEvent(d, mod, True, gapMs);
        // The gap goes before the first event of each key: before the modifier if there is one,
        // with the key 20 ms later, otherwise before the key itself.
        XTestFakeKeyEvent(d, code, True, mod ? 20 : gapMs);
        XTestFakeKeyEvent(d, code, False, 40);
        if (mod) XTestFakeKeyEvent(d, mod, False, 20);
    }
    // A key with a modifier takes the gap plus 20 + 40 + 20 = 80 ms, so 0.1 s per key covers it.
    // Two keys at the default gap wait 2 * 0.25 + 0.2 = 0.7 s.
    flushAndPump((gapSeconds + 0.1) * static_cast<double>(keys.size()) + 0.2);
}

void key(unsigned long keysym, unsigned long modifier, double holdSeconds) {
    Display* d = display();
    KeyCode mod = modifier ? XKeysymToKeycode(d, modifier) : 0;
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (mod) XTestFakeKeyEvent(d, mod, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    // The loop runs while the key is down, so a handler sees it held. The modifier is released
    // after the key, so it covers both key events.
    flushAndPump(holdSeconds);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (mod) XTestFakeKeyEvent(d, mod, False, CurrentTime);
    flushAndPump(0.05);
}

void closeRequest(Fl_Window* window) { closeRequest(fl_xid(window->top_window())); }

void closeRequest(unsigned long xid) {
    Display* d = display();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the data five longs, of which the protocol uses the first for the request's
    // atom and the second for a time.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // which is how the request reaches another program.
    XSendEvent(d, xid, False, NoEventMask, &e);
    flushAndPump(0.05);
}

void moveToCentre(unsigned long xid) {
    Display* d = display();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, xid, &a)) return;
    int x = 0, y = 0;
    ::Window child = 0;
    // The server does the translation, so the result holds wherever the window sits in the tree,
    // for example inside a window manager's frame.
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    flushAndPump(0.05);
}

void dragInWindow(unsigned long xid, int x0, int y0, int x1, int y1, int steps, double stepSeconds) {
    Display* d = display();
    const int screen = DefaultScreen(d);
    int rx = 0, ry = 0;
    ::Window child = 0;
    // Translating the client origin (0, 0) gives the offset that is added to each point of the
    // gesture.
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    const unsigned long stepMs = static_cast<unsigned long>(stepSeconds * 1000);
    XTestFakeMotionEvent(d, screen, rx + x0, ry + y0, 0);
    XTestFakeButtonEvent(d, 1, True, stepMs);
    for (int i = 1; i <= steps; ++i)
        XTestFakeMotionEvent(d, screen, rx + x0 + (x1 - x0) * i / steps, ry + y0 + (y1 - y0) * i / steps,
                             stepMs);
    XTestFakeButtonEvent(d, 1, False, stepMs);
    flushAndPump(stepSeconds * (steps + 2) + 0.1);
}

void clickInWindow(unsigned long xid, int x, int y, double holdSeconds, int button) {
    Display* d = display();
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    flushAndPump(0.02);
    press(button);
    pump(holdSeconds);
    release(button);
    pump(0.05);
}

// Gives an empty string when the window has no name. Xlib allocates the name, so it is copied and
// then released with XFree.
std::string windowTitle(unsigned long xid) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display(), xid, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

std::string windowClass(unsigned long xid) {
    XClassHint hint{};
    std::string text;
    if (XGetClassHint(display(), xid, &hint)) {
        // Either part may be null and then counts as empty, while the slash stays. Both strings
        // belong to the caller and are freed one by one.
        text = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return text;
}

std::string windowClass(Fl_Window* window) { return windowClass(fl_xid(window->top_window())); }

// Polls the children of the root window, which the server lists from the bottom of the stack up,
// so the lowest match wins. The deadline is tested after a scan, so a timeout of 0 still looks
// once.
unsigned long findWindow(const std::string& titlePrefix, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    Display* d = display();
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        unsigned long found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i)
                if (windowTitle(children[i]).rfind(titlePrefix, 0) == 0) found = children[i];
            if (children) XFree(children);
        }
        if (found || Clock::now() >= end) return found;
        // Running the loop between scans keeps the test's own windows alive while another program
        // starts.
        pump(0.05);
    }
}

}  // namespace ui::testing::xinput
