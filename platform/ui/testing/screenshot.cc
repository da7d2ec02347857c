/*
 * Gives window tests a display, pixels to check and input to send. haveDisplay settles once per
 * process which X server is used, preferably a private Xvfb, and has to run before FLTK connects
 * for that choice to count. A test then calls settle until drawing has come to rest, and the grab
 * functions read the result back from the server into an Image. The mouse and key helpers fill in
 * FLTK's event fields and call Fl::handle directly, so an event has been dispatched by the time
 * they return.
 */
#include "ui/testing/screenshot.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tarsel/png.h"
#include "ui/app.h"
#include "ui/window.h"

namespace ui::testing {
namespace {

int shiftOf(unsigned long mask) {
    int s = 0;
    // Testing mask first ends the loop for an empty mask. A red mask of 0xFF0000 gives 16.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int bitsOf(unsigned long mask) {
    int n = 0;
    for (; mask; mask >>= 1) n += mask & 1;
    return n;
}

bool grabDrawable(Display* d, ::Window xid, int w, int h, Image& out) {
    XImage* img =
        XGetImage(d, xid, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return false;
    out.width = w;
    out.height = h;
    out.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
    int rb = bitsOf(img->red_mask), gb = bitsOf(img->green_mask), bb = bitsOf(img->blue_mask);
    // Brings a channel to 8 bits. Wider ones drop low bits, so 1023 of 10 bits gives 255; narrower
    // ones are stretched, so 16 of 5 bits gives 16 * 255 / 31 = 131 and 31 gives the full 255.
    auto scale = [](unsigned long v, int bits) {
        return bits >= 8 ? static_cast<std::uint8_t>(v >> (bits - 8))
                         : static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* q = &out.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            q[0] = scale((p & img->red_mask) >> rs, rb);
            q[1] = scale((p & img->green_mask) >> gs, gb);
            q[2] = scale((p & img->blue_mask) >> bs, bb);
        }
    }
    XDestroyImage(img);
    return true;
}

}  // namespace

namespace {

pid_t g_server = 0;

void stopServer() {
    // Clearing g_server after the wait makes a second call do nothing; waitpid keeps the ended
    // server from staying behind as a zombie.
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = 0;
    }
}

// Starts a private Xvfb so that windows of tests running in parallel never cover each other in a
// screenshot. Returns its display name, or "" when it cannot be started.
std::string startPrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // The setting survives the exec below, so it applies to Xvfb itself.
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Xvfb inherits the pipe's write end across exec and is told its number; with -displayfd
        // it picks a free display itself, so parallel tests do not have to agree on one.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the atexit handlers and stdio buffers copied from
        // the parent; closing the pipe this way gives the parent an empty answer.
        _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file when
    // the child dies without answering.
    close(fds[1]);
    // The server writes its display number once it accepts connections (or closes the pipe on failure).
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        // No number came, but the child may still be running, so it is stopped and reaped before
        // giving up.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return {};
    }
    g_server = pid;
    std::atexit(stopServer);
    return ":" + number;
}

}  // namespace

bool haveDisplay(std::string* why) {
    // The answer is kept for the whole process, so later calls neither start another server nor
    // wait again.
    static int state = -1;  // -1 not decided, 0 none, 1 usable
    static std::string reason;
    if (state < 0) {
        const char* name = std::getenv("DISPLAY");
        // An unset DISPLAY means no window tests at all: the private server replaces a given
        // display and is not started without one.
        if (!name || !*name) {
            state = 0;
            reason = "DISPLAY is not set: window tests need an X server (make test runs them under xvfb-run)";
        } else {
            // A private server unless FLTK is connected already or the caller wants the shared one.
            const char* shared = std::getenv("QUENSA_SHARED_DISPLAY");
            // Once fl_display is open FLTK stays on that server, and changing DISPLAY would split
            // the probe from the windows.
            if (!fl_display && !(shared && *shared == '1')) {
                std::string own = startPrivateServer();
                // If no private server came up, DISPLAY keeps its value and the probe tries the
                // given one.
                if (!own.empty()) setenv("DISPLAY", own.c_str(), 1);
            }
            // The probe stays connected: closing the last connection makes a server reset, and a
            // server that is resetting refuses the next window for a moment.
            static Display* probe = nullptr;
            // Up to 20 tries 50 ms apart, about a second for a server that is still starting.
            for (int attempt = 0; attempt < 20 && !probe; ++attempt) {
                probe = XOpenDisplay(nullptr);
                if (!probe) usleep(50000);
            }
            state = probe ? 1 : 0;
            if (!probe) reason = std::string("cannot open display ") + std::getenv("DISPLAY");
        }
    }
    if (!state && why) *why = reason;
    return state == 1;
}

namespace {
// Visits the window and every visible sub-window inside it.
template <class F>
void forEachWindow(Fl_Window* w, F&& f) {
    f(w);
    for (int i = 0; i < w->children(); ++i) {
        Fl_Widget* c = w->child(i);
        if (!c->visible()) continue;
        // An Fl_Window is an Fl_Group as well, so the window test has to come first.
        if (Fl_Window* sub = c->as_window()) {
            forEachWindow(sub, f);
        } else if (Fl_Group* g = c->as_group()) {
            for (int k = 0; k < g->children(); ++k)
                if (Fl_Window* inner = g->child(k)->as_window(); inner && inner->visible())
                    forEachWindow(inner, f);
        }
    }
}

bool viewable(Fl_Window* w) {
    XWindowAttributes a;
    // shown() guards fl_xid, which needs a window that has been created. IsViewable also requires
    // the ancestors to be mapped, not just this window.
    return w->shown() && XGetWindowAttributes(fl_display, fl_xid(w), &a) && a.map_state == IsViewable;
}
}  // namespace

bool settle(Fl_Window* window, double timeoutSeconds) {
    if (!window || !fl_display) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Until the window and its sub-windows are mapped, every expose has been handled and nothing is
    // left to draw: then what the server shows is what the program drew.
    int quietRounds = 0;
    // Three quiet rounds in a row are needed, because one calm pass can fall between a map and its
    // expose. A round with damage sets the count back to 0, so a window drawn in round 1 is
    // settled after round 4 at the earliest.
    while (std::chrono::steady_clock::now() < deadline && quietRounds < 3) {
        XSync(fl_display, False);
        Fl::wait(0.01);
        if (ui::isUiThread()) ui::processPendingMessages();  // plain FLTK programs need no window system
        bool ready = true, damaged = false;
        forEachWindow(window, [&](Fl_Window* w) {
            if (!viewable(w)) ready = false;
            if (w->damage()) damaged = true;
        });
        if (damaged) Fl::flush();
        quietRounds = ready && !damaged ? quietRounds + 1 : 0;
    }
    XSync(fl_display, False);
    return quietRounds >= 3;
}

bool grabXWindow(unsigned long xid, Image& out) {
    if (!fl_display) return false;
    XWindowAttributes a;
    // The size comes from the server, not from the widget, so the image request matches the real
    // window even if a resize is still under way in FLTK.
    if (!XGetWindowAttributes(fl_display, xid, &a)) return false;
    return grabDrawable(fl_display, xid, a.width, a.height, out);
}

bool grabWindow(Fl_Window* window, Image& out) {
    if (!window || !window->shown() || !fl_display) return false;
    // Draws what is pending and waits until the server has carried it out; otherwise the image
    // could show the state before the last change.
    Fl::flush();
    XSync(fl_display, False);
    return grabXWindow(fl_xid(window), out);
}

bool grabRoot(Image& out) {
    // Works before FLTK has connected by opening a connection of its own, which is closed again
    // below; FLTK's is left open.
    Display* d = fl_display ? fl_display : XOpenDisplay(nullptr);
    if (!d) return false;
    ::Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    bool ok = XGetWindowAttributes(d, root, &a) && grabDrawable(d, root, a.width, a.height, out);
    if (d != fl_display) XCloseDisplay(d);
    return ok;
}

Fl_Window* fltkWindowOf(HWND hwnd) {
    ui::Window* w = ui::Window::fromHandle(hwnd);
    if (!w || !w->widget()) return nullptr;
    Fl_Widget* wd = w->widget();
    Fl_Window* win = wd->as_window() ? wd->as_window() : wd->window();
    while (win && win->parent()) win = win->window();
    return win;
}

bool grabHwnd(HWND hwnd, Image& out) { return grabWindow(fltkWindowOf(hwnd), out); }

bool savePng(const Image& image, const std::string& path) {
    return tarsel::writePng(path, image.width, image.height, image.rgb.data(),
                            std::size_t(image.width) * 3) == 0;
}

std::string shotPath(const std::string& name) {
    std::string dir;
    if (const char* d = std::getenv("QUENSA_SHOT_DIR"); d && *d)
        dir = d;
    else
        dir = std::string(QUENSA_UI_SHOT_DIR);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Without the folder the bare name is returned, so the picture lands in the current directory.
    if (ec) return name;
    return dir + "/" + name;
}

namespace {
// FLTK takes event coordinates relative to the top-level window it is given.
Fl_Window* topLevel(Fl_Window* w, int& x, int& y) {
    // x and y are changed in place: a point (5, 6) in a sub-window at (10, 30) becomes (15, 36) in
    // its parent.
    while (w->parent()) {
        x += w->x();
        y += w->y();
        w = w->window();
    }
    return w;
}

void sendMouse(Fl_Window* sub, int event, int x, int y, int button, int keyState) {
    // The screen position must be taken before topLevel rewrites x and y.
    Fl::e_x_root = sub->x_root() + x;
    Fl::e_y_root = sub->y_root() + y;
    Fl_Window* w = topLevel(sub, x, y);
    Fl::e_x = x;
    Fl::e_y = y;
    int bit = button == 1 ? FL_BUTTON1 : button == 2 ? FL_BUTTON2 : FL_BUTTON3;
    // Held buttons carry over from the previous event, so a drag between mouseDown and mouseUp
    // still reports its button. Modifiers come from keyState each time.
    int buttons = Fl::e_state & (FL_BUTTON1 | FL_BUTTON2 | FL_BUTTON3);
    if (event == FL_PUSH) buttons |= bit;
    if (event == FL_RELEASE) buttons &= ~bit;
    Fl::e_state = keyState | buttons;
    Fl::e_keysym = FL_Button + button;
    Fl::e_clicks = 0;
    Fl::e_is_click = event == FL_RELEASE;
    Fl::handle(event, w);
}
}  // namespace

void mouseDown(Fl_Window* w, int x, int y, int button, int keyState) {
    sendMouse(w, FL_PUSH, x, y, button, keyState);
}
void mouseDrag(Fl_Window* w, int x, int y, int button, int keyState) {
    sendMouse(w, FL_DRAG, x, y, button, keyState);
}
void mouseUp(Fl_Window* w, int x, int y, int button, int keyState) {
    sendMouse(w, FL_RELEASE, x, y, button, keyState);
}

void clickAt(Fl_Window* w, int x, int y, int keyState) {
    mouseDown(w, x, y, 1, keyState);
    mouseUp(w, x, y, 1, keyState);
}

void keyPress(Fl_Window* w, int key, const std::string& text, int keyState) {
    static std::string buffer;
    // FLTK keeps only a pointer to the text, so it has to live in storage that outlasts this call.
    buffer = text;
    Fl::e_keysym = key;
    Fl::e_original_keysym = key;
    Fl::e_state = keyState;
    Fl::e_text = buffer.data();
    Fl::e_length = static_cast<int>(buffer.size());
    int x = 0, y = 0;
    Fl::handle(FL_KEYBOARD, topLevel(w, x, y));
    Fl::e_length = 0;
}

void typeKeys(Fl_Window* w, const std::string& text) {
    // The cast keeps bytes above 127 from turning into negative key codes.
    for (char c : text) keyPress(w, static_cast<unsigned char>(c), std::string(1, c));
}

Image crop(const Image& image, int x, int y, int w, int h) {
    Image out;
    // Cutting off the left side also narrows the width: x = -10 with w = 30 becomes x = 0 with w =
    // 20. The top works the same way.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, image.width - x);
    h = std::min(h, image.height - y);
    // A rectangle wholly outside the image gives an empty Image.
    if (w <= 0 || h <= 0) return out;
    out.width = w;
    out.height = h;
    out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int r = 0; r < h; ++r)
        std::copy_n(image.at(x, y + r), static_cast<std::size_t>(w) * 3,
                    &out.rgb[static_cast<std::size_t>(r) * w * 3]);
    return out;
}

}  // namespace ui::testing
