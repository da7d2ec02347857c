// Handle table, posted-message queue, event loop and the generic window operations.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "com/mutex.h"
#include "internal.h"
#include "ui/dialog.h"
#include "ui/frame.h"

namespace ui {
namespace {

// The queue holds both kinds of work so that messages and closures run in the order they were
// posted. When fn is set, drainPosted calls it and ignores msg, wParam and lParam.
struct Posted {
    HWND hwnd = nullptr;  // null for closures not tied to a window
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> fn;  // a closure instead of a message
};

struct State {
    com::Mutex mutex;
    // Presence in this map is what makes a handle alive; enqueue, lookup and handleAlive all
    // decide by it.
    std::unordered_map<std::uintptr_t, Window*> windows QUENSA_GUARDED_BY(mutex);  // the live handles
    // Called for a window's messages that are dropped unhandled, so that whatever their parameters
    // point to can be freed.
    std::unordered_map<std::uintptr_t, PostedMessageRelease> releases QUENSA_GUARDED_BY(mutex);
    std::deque<Posted> queue QUENSA_GUARDED_BY(mutex);
    // Dialog items by (dialog, id), so that other threads can look them up.
    std::map<std::pair<std::uintptr_t, int>, HWND> items QUENSA_GUARDED_BY(mutex);
    // Reverse of items: retireHandle knows only the item's handle and finds its key here without a
    // scan.
    std::unordered_map<std::uintptr_t, std::pair<std::uintptr_t, int>> itemKeys QUENSA_GUARDED_BY(mutex);
    bool wakePending QUENSA_GUARDED_BY(mutex) = false;
    bool initialised QUENSA_GUARDED_BY(mutex) = false;
    std::thread::id uiThread QUENSA_GUARDED_BY(mutex);
    // Handles are never reused.
    std::atomic<std::uintptr_t> nextHandle{0x10};
    // The UI thread's own: the quit request of the running loop and whether a display opens.
    bool quit = false;
    int quitCode = 0;
    int displayState = -1;  // -1 unknown, 0 none, 1 open
};

State& state() {
    static State* s = new State;  // outlives static destructors of other libraries
    return *s;
}

// Queues p for the UI thread and wakes its loop, once until the loop drains the queue. A message or
// closure for a window (forWindow) needs p.hwnd to be alive; any other closure needs the window
// system to be initialised. False, queuing nothing, otherwise. Any thread.
bool enqueue(Posted p, bool forWindow) {
    State& s = state();
    bool wake = false;
    {
        com::MutexLock lock(s.mutex);
        // The check and the push share one lock. A handle being retired on another thread is
        // either already gone here, or retireHandle finds the new entry and drops it.
        if (forWindow ? !s.windows.count(reinterpret_cast<std::uintptr_t>(p.hwnd)) : !s.initialised)
            return false;
        s.queue.push_back(std::move(p));
        wake = !s.wakePending;
        s.wakePending = true;
    }
    // Only the first post since the last drain wakes the loop; ten posts in a row cost one wake,
    // as one drain handles them all.
    if (wake) Fl::awake();
    return true;
}

BOOL postHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return enqueue(Posted{hwnd, msg, wParam, lParam, {}}, true) ? TRUE : FALSE;
}

// FLTK runs checks just before it waits, so posted work is also served while a loop other than the
// ones below is running.
void checkCallback(void*) { detail::drainPosted(); }

}  // namespace

namespace detail {

// Handles count up from 0x10, so the first is 0x10, the next 0x11, and null is never given out.
HWND allocateHandle(Window* window) {
    State& s = state();
    std::uintptr_t id = s.nextHandle.fetch_add(1);
    com::MutexLock lock(s.mutex);
    s.windows[id] = window;
    return reinterpret_cast<HWND>(id);
}

void retireHandle(HWND hwnd) {
    State& s = state();
    // Declared outside the locked block so that dropped closures, and whatever they captured, are
    // destroyed after the mutex is released.
    std::vector<Posted> dropped;
    PostedMessageRelease release;
    {
        com::MutexLock lock(s.mutex);
        auto id = reinterpret_cast<std::uintptr_t>(hwnd);
        s.windows.erase(id);
        if (auto k = s.itemKeys.find(id); k != s.itemKeys.end()) {
            s.items.erase(k->second);
            s.itemKeys.erase(k);
        }
        if (auto it = s.releases.find(id); it != s.releases.end()) {
            release = std::move(it->second);
            s.releases.erase(it);
        }
        for (auto it = s.queue.begin(); it != s.queue.end();) {
            if (it->hwnd == hwnd) {
                dropped.push_back(std::move(*it));
                it = s.queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Runs without the lock because the release function is the window's own code and may call
    // back into functions that take the mutex. Without a release function the messages are just
    // discarded.
    if (release)
        for (const Posted& p : dropped)
            if (!p.fn) release(p.msg, p.wParam, p.lParam);
}

void registerItem(HWND dialog, int id, HWND item) {
    State& s = state();
    com::MutexLock lock(s.mutex);
    auto key = std::make_pair(reinterpret_cast<std::uintptr_t>(dialog), id);
    s.items.emplace(key, item);  // the first control with an id wins, as lookups by id do
    s.itemKeys[reinterpret_cast<std::uintptr_t>(item)] = key;
}

HWND findItem(HWND dialog, int id) {
    State& s = state();
    com::MutexLock lock(s.mutex);
    auto it = s.items.find(std::make_pair(reinterpret_cast<std::uintptr_t>(dialog), id));
    return it == s.items.end() ? nullptr : it->second;
}

// The result is a snapshot in creation order, since handles only increase. A window may be gone by
// the time the caller reaches its handle, so each one has to be looked up again.
std::vector<HWND> liveHandles() {
    std::vector<std::uintptr_t> handles;
    {
        State& s = state();
        com::MutexLock lock(s.mutex);
        for (const auto& entry : s.windows) handles.push_back(entry.first);
    }
    std::sort(handles.begin(), handles.end());
    std::vector<HWND> out;
    for (std::uintptr_t h : handles) out.push_back(reinterpret_cast<HWND>(h));
    return out;
}

bool handleAlive(HWND hwnd) {
    State& s = state();
    com::MutexLock lock(s.mutex);
    return s.windows.count(reinterpret_cast<std::uintptr_t>(hwnd)) != 0;
}

// The lock covers the table, not the object: nothing keeps the returned pointer valid once the
// window is destroyed. Do not hold on to it across code that may destroy windows; keep the handle
// and look it up again.
Window* lookup(HWND hwnd) {
    if (!hwnd) return nullptr;
    State& s = state();
    com::MutexLock lock(s.mutex);
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == s.windows.end() ? nullptr : it->second;
}

void wakeLoop() { Fl::awake(); }

void drainPosted() {
    State& s = state();
    std::size_t n;
    {
        com::MutexLock lock(s.mutex);
        // Cleared before any handler runs, so a post made from now on wakes the loop again instead
        // of waiting for an unrelated event.
        s.wakePending = false;
        n = s.queue.size();
    }
    // Only what was queued at entry: a handler that posts to itself cannot starve the loop.
    // Handlers run here may end a loop (EndDialog, a message box's answer); when this runs as FLTK's
    // check, the wait that follows must not block, so the loop gets to look at its condition.
    if (n > 0) Fl::awake();
    // With three entries queued and the first handler posting a fourth, n is 3 and the fourth
    // waits for the next drain. The lock is taken anew for each entry and released before its
    // handler, which may post, create or destroy windows.
    while (n-- > 0) {
        Posted p;
        Window* target = nullptr;
        {
            com::MutexLock lock(s.mutex);
            // A handler can run a nested loop that drains the queue itself, so fewer than n
            // entries may be left.
            if (s.queue.empty()) break;
            p = std::move(s.queue.front());
            s.queue.pop_front();
            if (p.hwnd) {
                auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(p.hwnd));
                if (it != s.windows.end()) target = it->second;
            }
        }
        if (p.fn) {
            // A closure without a window always runs; one tied to a window runs only if that
            // window is still in the table.
            if (!p.hwnd || target) p.fn();
        } else if (target) {
            target->windowProc(p.msg, p.wParam, p.lParam);
        }
    }
}

bool quitRequested() { return state().quit; }

// Returns at once when done() already holds. A quit request also ends the loop but stays set, so
// that the enclosing loops end in turn.
void runModalLoop(const std::function<bool()>& done) {
    while (!done() && !state().quit) {
        // The bound is a safety net for a condition changed by a timer that does not wake the loop.
        Fl::wait(0.5);
        drainPosted();
    }
}

// Without a display nothing is mapped; the window's shown flag, kept by ShowWindow, is then the
// only record of its visibility.
void showTopLevel(Fl_Window* window) {
    if (displayAvailable()) window->show();
}

bool lessNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// FLTK reads '&' as a shortcut mark and '@' as a symbol, so both are doubled. '/', '\' and '_'
// have a meaning in menu item paths and get a backslash. For example, A&B/C becomes A&&B\/C.
std::string menuLabelText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&' || c == '@') out += c;
        if (c == '/' || c == '\\' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace detail

// The first caller's thread becomes the UI thread for good. Later calls change nothing and return
// true on that thread, false on any other.
bool initialize() {
    State& s = state();
    {
        com::MutexLock lock(s.mutex);
        if (s.initialised) return s.uiThread == std::this_thread::get_id();
        s.initialised = true;
        s.uiThread = std::this_thread::get_id();
    }
    // Windows announce the program to the desktop (window class, task bar), not the toolkit.
    Fl_Window::default_xclass(program_invocation_short_name);
    Fl::lock();  // enables Fl::awake from other threads; the loop releases it while waiting
    Fl::add_check(checkCallback);
    // Installed after Fl::lock, because postHook may call Fl::awake from another thread.
    com::setPostMessageHook(postHook);
    return true;
}

void shutdown() {
    com::setPostMessageHook(nullptr);
    Fl::remove_check(checkCallback);
    State& s = state();
    std::deque<Posted> dropped;
    std::unordered_map<std::uintptr_t, PostedMessageRelease> releases;
    {
        com::MutexLock lock(s.mutex);
        // Taken out under the lock and released after it, for the same reason as in retireHandle.
        dropped.swap(s.queue);
        // Copied, not moved: windows that are still alive need their release function when they
        // are retired later.
        releases = s.releases;
    }
    // Payloads of messages that will never be handled go to their windows' release functions.
    for (const Posted& p : dropped) {
        // Closures are not run at shutdown; they are destroyed along with dropped.
        if (p.fn) continue;
        auto it = releases.find(reinterpret_cast<std::uintptr_t>(p.hwnd));
        if (it != releases.end()) it->second(p.msg, p.wParam, p.lParam);
    }
}

// False on every thread until initialize() has run.
bool isUiThread() {
    State& s = state();
    com::MutexLock lock(s.mutex);
    return s.initialised && s.uiThread == std::this_thread::get_id();
}

// The display is tried once and the answer kept, a failure included, so later calls are cheap and
// never wait again.
bool displayAvailable() {
    if (state().displayState < 0) {
        // Set before the attempt, so that a missing DISPLAY and a failed connection both leave
        // "none" behind.
        state().displayState = 0;
        const char* name = std::getenv("DISPLAY");
        if (name && *name) {
            // Open it ourselves: FLTK ends the process when it cannot. A server that is resetting
            // (its last client just left) refuses connections for a moment, so try a few times.
            Display* d = nullptr;
            // 20 attempts with 50 ms after each failure: about one second of sleeping before
            // giving up.
            for (int attempt = 0; attempt < 20 && !d; ++attempt) {
                d = XOpenDisplay(nullptr);
                if (!d) usleep(50000);
            }
            if (d) {
                // Hands FLTK the connection that is already open, so it does not open one itself.
                fl_open_display(d);
                state().displayState = 1;
            }
        }
    }
    return state().displayState == 1;
}

int runMessageLoop() {
    initialize();
    while (!state().quit) {
        // In effect no time limit: the wait ends on an event, a timer or Fl::awake. That is why
        // whatever changes the loop's condition has to wake it.
        Fl::wait(1e20);
        // The check runs before the wait, so entries that arrived during it are handled here,
        // before the quit flag is tested again.
        detail::drainPosted();
    }
    // Consumes the request; otherwise the next loop, modal ones included, would end immediately.
    state().quit = false;
    return state().quitCode;
}

void processPendingMessages() {
    initialize();
    Fl::check();
    detail::drainPosted();
    // Draws what the handlers just run have marked for redraw, without waiting for the next pass
    // of a loop.
    if (displayAvailable()) Fl::flush();
}

// Unlike the modal loop, this one does not stop on a quit request. The result is done() evaluated
// once more, so a condition met just as the time ran out still counts as success.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    initialize();
    bool timedOut = false;
    auto onTimeout = [](void* p) { *static_cast<bool*>(p) = true; };
    Fl::add_timeout(timeoutSeconds, onTimeout, &timedOut);
    while (!done() && !timedOut) {
        Fl::wait(timeoutSeconds);
        detail::drainPosted();
    }
    // The timer holds the address of a local variable and must be gone before this function
    // returns.
    Fl::remove_timeout(onTimeout, &timedOut);
    return done();
}

void setPostedMessageRelease(HWND hwnd, PostedMessageRelease release) {
    State& s = state();
    com::MutexLock lock(s.mutex);
    auto id = reinterpret_cast<std::uintptr_t>(hwnd);
    // An entry for a retired handle would stay forever, as retireHandle has already done its only
    // cleanup for it.
    if (!s.windows.count(id)) return;
    if (release)
        s.releases[id] = std::move(release);
    else
        s.releases.erase(id);
}

// The closure is queued even when called on the UI thread, so it never runs inside this call.
// False before initialize().
bool postToUiThread(std::function<void()> fn) {
    return enqueue(Posted{nullptr, 0, 0, 0, std::move(fn)}, false);
}

// Posts a closure that runs only while hwnd is alive.
static bool postForWindow(HWND hwnd, std::function<void()> fn) {
    return enqueue(Posted{hwnd, 0, 0, 0, std::move(fn)}, true);
}

// ---- Window ----------------------------------------------------------------------------------------

Window::Window() = default;

// Last resort for derived classes that did not detach: no table entry may point at a destroyed
// object.
Window::~Window() { detach(); }

HWND Window::attach(Fl_Widget* widget, HWND parent, int id) {
    initialize();
    // Has to precede the assignments, since detach clears m_widget. Attaching again gives a new
    // handle, so messages queued for the old one cannot reach the new widget.
    detach();
    m_widget = widget;
    m_parent = parent;
    m_id = id;
    m_hwnd = detail::allocateHandle(this);
    return m_hwnd;
}

void Window::detach() {
    if (!m_hwnd) return;
    HWND h = m_hwnd;
    // The members are cleared before the handle is retired, so a release function called from
    // there already sees an object without a window. It also makes a repeated detach do nothing.
    m_hwnd = nullptr;
    m_widget = nullptr;
    m_shown = false;
    detail::retireHandle(h);
}

Fl_Group* Window::childContainer() const {
    return m_widget ? const_cast<Fl_Widget*>(m_widget)->as_group() : nullptr;
}

// FLTK positions are relative to the nearest enclosing window, not group. In a sub-window the
// client origin is therefore 0,0; in a plain group at 10,20 a child at client 5,5 has FLTK
// position 15,25.
POINT Window::clientOrigin() const {
    Fl_Group* c = childContainer();
    if (!c || c->as_window()) return POINT{0, 0};
    return POINT{c->x(), c->y()};
}

LRESULT Window::windowProc(UINT, WPARAM, LPARAM) { return 0; }

std::string Window::text() const {
    return m_widget && m_widget->label() ? std::string(m_widget->label()) : std::string();
}

void Window::setText(const std::string& text) {
    if (!m_widget) return;
    m_widget->copy_label(text.c_str());
    m_widget->redraw();
    // A label can lie outside its widget, in an area the parent draws.
    if (Fl_Widget* p = m_widget->parent()) p->redraw();
}

Window* Window::fromHandle(HWND hwnd) { return isUiThread() ? detail::lookup(hwnd) : nullptr; }

}  // namespace ui

using ui::detail::lookup;

namespace {

// Screen position of a widget's top-left corner.
POINT screenPos(Fl_Widget* w) {
    if (w->as_window() && !w->parent()) return POINT{w->x(), w->y()};
    POINT p{w->x(), w->y()};
    // Adds the offset of each enclosing window. A button at 5,6 in a sub-window at 20,30 of a
    // top-level window at 100,200 is at 125,236 on the screen.
    for (Fl_Window* win = w->window(); win; win = win->window()) {
        p.x += win->x();
        p.y += win->y();
        if (!win->parent()) break;
    }
    return p;
}

// From another thread, queue the call for the UI thread.
#define UI_FORWARD(hwnd, call)                                        \
    if (!ui::isUiThread()) {                                          \
        return ui::postForWindow(hwnd, [=] { call; }) ? TRUE : FALSE; \
    }

}  // namespace

BOOL IsWindow(HWND hwnd) { return hwnd && ui::detail::handleAlive(hwnd) ? TRUE : FALSE; }

// The class name is ignored and the text must match exactly. Only frame windows and dialogs
// without the Child style qualify, so a button with the same caption is passed over. Among several
// matches the oldest wins.
HWND FindWindow(const char*, const char* lpWindowName) {
    if (!lpWindowName || !ui::isUiThread()) return nullptr;
    for (HWND hwnd : ui::detail::liveHandles()) {
        ui::Window* w = lookup(hwnd);
        if (!w || w->text() != lpWindowName) continue;
        auto* dialog = dynamic_cast<ui::Dialog*>(w);
        if ((dialog && !(dialog->dialogTemplate().style & ui::ds::Child)) ||
            dynamic_cast<ui::FrameWindow*>(w))
            return hwnd;
    }
    return nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    ui::Window* w = lookup(hwnd);
    return w && w->destroyWindow() ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
    // On another thread the result only says whether the call was queued, not whether the window
    // was visible before.
    UI_FORWARD(hwnd, ShowWindow(hwnd, nCmdShow));
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    // Read before anything changes, because the result is the previous visibility.
    BOOL was = IsWindowVisible(hwnd);
    Fl_Widget* wd = w->widget();
    bool show = nCmdShow != SW_HIDE;
    // A top-level window's state is kept in the shown flag as well, so it reads the same with or
    // without a display.
    if (wd->as_window() && !wd->parent()) {
        w->setShownFlag(show);
        if (show)
            ui::detail::showTopLevel(wd->as_window());
        else
            wd->hide();
    } else if (show) {
        wd->Fl_Widget::show();  // maps a sub-window only when its top-level is shown
    } else {
        // The qualified call skips Fl_Window::hide, which would destroy the sub-window's X window.
        wd->Fl_Widget::hide();
    }
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    if (!ui::isUiThread()) return FALSE;
    // A window is visible only if it and its parents are, so this climbs the parent handles until
    // a hidden one or a top-level window settles it.
    for (ui::Window* w = lookup(hwnd); w; w = lookup(w->parentHandle())) {
        Fl_Widget* wd = w->widget();
        if (!wd) return FALSE;
        if (wd->as_window() && !wd->parent()) return w->shownFlag() ? TRUE : FALSE;
        if (!wd->visible()) return FALSE;
    }
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL bEnable) {
    UI_FORWARD(hwnd, EnableWindow(hwnd, bEnable));
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    BOOL wasDisabled = w->widget()->active() ? FALSE : TRUE;
    if (bEnable)
        w->widget()->activate();
    else
        w->widget()->deactivate();
    // As with ShowWindow, the result is the earlier state, not success: TRUE means it was disabled
    // before.
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    ui::Window* w = lookup(hwnd);
    // active() reflects the widget's own flag, so a control in a disabled dialog still counts as
    // enabled.
    return w && w->widget() && w->widget()->active() ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    ui::Window* w = lookup(hwnd);
    return w ? w->parentHandle() : nullptr;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    ui::Window* w = lookup(hwnd);
    if (!w || relation != GW_OWNER) return nullptr;
    return w->ownerHandle();
}

namespace {
// Gives the desktop handle an object to refer to. It has no widget, so functions that need one
// must treat the desktop separately.
struct Desktop : ui::Window {};
Desktop& desktop() {
    static Desktop* d = [] {
        auto* p = new Desktop;
        return p;
    }();
    return *d;
}
}  // namespace

HWND GetDesktopWindow() {
    // A handle of its own so that GetWindowRect and friends accept it.
    static HWND h = ui::detail::allocateHandle(&desktop());
    return h;
}

int GetSystemMetrics(int index) {
    // Size reported when there is no display; otherwise the first screen's values replace it.
    int x = 0, y = 0, w = 1280, h = 1024;
    if (ui::displayAvailable()) Fl::screen_xywh(x, y, w, h, 0);
    if (index == SM_CXSCREEN) return w;
    if (index == SM_CYSCREEN) return h;
    return 0;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    // Has to come before the lookup, which would fail for want of a widget.
    if (hwnd == GetDesktopWindow()) {
        *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    POINT p = screenPos(w->widget());
    *rect = RECT{p.x, p.y, p.x + w->widget()->w(), p.y + w->widget()->h()};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    if (hwnd == GetDesktopWindow()) return GetWindowRect(hwnd, rect);
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    *rect = RECT{0, 0, w->widget()->w(), w->widget()->h()};
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL bRepaint) {
    UI_FORWARD(hwnd, MoveWindow(hwnd, x, y, width, height, bRepaint));
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    Fl_Widget* wd = w->widget();
    // Top-level windows take screen coordinates. Others are given in the parent's client
    // coordinates and need its origin added: with an origin of 10,20, a move to 5,5 resizes to
    // 15,25.
    if (!(wd->as_window() && !wd->parent())) {
        ui::Window* parent = lookup(w->parentHandle());
        POINT o = parent ? parent->clientOrigin() : POINT{0, 0};
        x += o.x;
        y += o.y;
    }
    wd->resize(x, y, width, height);
    if (bRepaint) wd->redraw();
    if (!wd->as_window() || wd->parent()) {
        // The parent repaints the area the widget has left.
        if (Fl_Widget* p = wd->parent()) p->redraw();
    }
    // Sent directly, before MoveWindow returns, and also when only the position changed.
    w->windowProc(WM_SIZE, 0, MAKELPARAM(width, height));
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    // The rectangle is not passed on: the whole widget is redrawn anyway, and the caller's pointer
    // might not outlive the queued call.
    UI_FORWARD(hwnd, InvalidateRect(hwnd, nullptr, FALSE));
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    w->widget()->redraw();
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!lookup(hwnd)) return FALSE;
    // Flushes the pending drawing of all windows, not just this one.
    if (ui::displayAvailable()) Fl::flush();
    return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
    ui::Window* w = lookup(hwnd);
    if (!w || !w->widget()) return FALSE;
    // For a window already on the screen, show() raises it. One that is not shown stays that way.
    if (Fl_Window* win = w->widget()->as_window(); win && win->shown()) win->show();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    ui::state().quit = true;
    ui::state().quitCode = exitCode;
    // The loop may be blocked in a wait without a time limit and would not notice the flag.
    ui::detail::wakeLoop();
}

SHORT GetKeyState(int virtualKey) {
    bool down = false;
    if (virtualKey == VK_CONTROL)
        down = ui::detail::ctrlDown();
    else if (virtualKey == VK_SHIFT)
        down = ui::detail::shiftDown();
    else if (virtualKey == VK_MENU)
        down = Fl::event_alt() != 0;
    // The high bit makes the result negative, so both a test for < 0 and a mask with 0x8000 work.
    // The low toggle bit is never set.
    return down ? static_cast<SHORT>(0x8000) : 0;
}

// A null handle stands for the screen. Points go from one window to the screen and on to the
// other: with from at 100,50 and to at 30,20, the point 5,5 becomes 75,35. Both windows are
// checked first, so on failure the points are unchanged.
BOOL MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    if (!points && count) return FALSE;
    POINT a{0, 0}, b{0, 0};
    RECT r;
    if (from) {
        if (!GetWindowRect(from, &r)) return FALSE;  // a window's client area starts at its corner
        a = POINT{r.left, r.top};
    }
    if (to) {
        if (!GetWindowRect(to, &r)) return FALSE;
        b = POINT{r.left, r.top};
    }
    for (UINT i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) { return MapWindowPoints(hwnd, nullptr, point, 1); }

BOOL ScreenToClient(HWND hwnd, POINT* point) { return MapWindowPoints(nullptr, hwnd, point, 1); }

HWND SetParent(HWND child, HWND newParent) {
    auto* c = dynamic_cast<ui::ChildWindow*>(ui::detail::lookup(child));
    return c ? c->reparent(newParent) : nullptr;
}

namespace ui {

// Cannot be left to the base destructor, whose detach neither sends WM_DESTROY nor deletes the
// widget.
ChildWindow::~ChildWindow() { destroy(); }

namespace {
// Puts window into parent's client area (or makes it top-level) at client rectangle r.
bool place(Fl_Window* window, HWND parent, const RECT& r) {
    Window* p = parent ? detail::lookup(parent) : nullptr;
    // Checked before the window is touched, so that on failure it is still in its old group.
    if (parent && (!p || !p->childContainer())) return false;
    if (Fl_Group* old = window->parent()) old->remove(window);
    // Keeps both sides at least 1 pixel: a rectangle from 10,10 to 10,40 gives 1 by 30.
    int w = std::max<LONG>(1, r.right - r.left), h = std::max<LONG>(1, r.bottom - r.top);
    if (p) {
        POINT o = p->clientOrigin();
        p->childContainer()->add(window);
        window->resize(o.x + r.left, o.y + r.top, w, h);
    } else {
        window->resize(r.left, r.top, w, h);
    }
    return true;
}
}  // namespace

bool ChildWindow::create(Fl_Window* window, HWND parent, const RECT& r, bool visible) {
    // An object binds one window at a time. When this check fails, ownership has not passed and
    // the caller keeps the window.
    if (!window || hwnd()) return false;
    initialize();
    // Clears the visible flag, so that adding the window to a shown parent does not make it appear
    // before it has its place and handle.
    window->Fl_Widget::hide();
    if (!place(window, parent, r)) {
        delete window;
        return false;
    }
    attach(window, parent, 0);
    if (visible) ShowWindow(hwnd(), SW_SHOW);
    return true;
}

void ChildWindow::destroy() {
    // Fetched first because detach clears it.
    Fl_Widget* w = widget();
    if (!hwnd()) return;
    // Sent while the handle still works, so the handler can use it. When reached from the
    // destructor, an override in a derived class is no longer called.
    windowProc(WM_DESTROY, 0, 0);
    detach();
    if (w) {
        w->hide();
        if (Fl_Group* p = w->parent()) {
            p->remove(w);
            p->redraw();
        }
        // FLTK defers the deletion until control is back in its event loop, so a window can be
        // destroyed from within its own callback.
        Fl::delete_widget(w);
    }
}

HWND ChildWindow::reparent(HWND newParent) {
    HWND old = m_parent;
    auto* win = widget() ? widget()->as_window() : nullptr;
    if (!win) return nullptr;
    // Turns the FLTK position back into the old parent's client coordinates: 15,25 with an origin
    // of 10,20 gives 5,5, to which place adds the new parent's origin.
    RECT r{win->x(), win->y(), win->x() + win->w(), win->y() + win->h()};
    if (Window* p = detail::lookup(old)) {
        POINT o = p->clientOrigin();
        r.left -= o.x, r.right -= o.x, r.top -= o.y, r.bottom -= o.y;
    }
    // Must be read before the hide below. A sub-window whose parent is hidden still counts through
    // its own flag, so it appears together with the new parent.
    bool wasVisible = IsWindowVisible(hwnd()) || (win->parent() ? win->visible() : shownFlag());
    // An X sub-window cannot change its parent while mapped: unmap, move, map again.
    win->hide();
    if (!place(win, newParent, r)) {
        // The new parent is gone or takes no children: put the window back and leave m_parent as
        // it was.
        place(win, old, r);
    } else {
        m_parent = newParent;
    }
    if (wasVisible) {
        // Fl_Widget::show does nothing when the visible flag is already set, so it is cleared for
        // ShowWindow to take effect.
        win->Fl_Widget::hide();
        ShowWindow(hwnd(), SW_SHOW);
        // hide() destroyed the X window; if the new top-level window is on the screen and the
        // steps above did not create another, this does.
        if (win->parent() && win->top_window()->shown() && !win->shown()) win->show();
    }
    return old;
}

bool ChildWindow::forwardMouse(UINT msg, WPARAM flags, POINT p) {
    // Only the drain's handle is stored, so it may have been destroyed since; this is tested for
    // each message.
    if (!m_drain || !IsWindow(m_drain)) return false;
    if (!MapWindowPoints(hwnd(), m_drain, &p, 1)) return false;
    // The point is packed as in Win32, x in the low and y in the high 16 bits: 10,20 gives 20 *
    // 65536 + 10 = 1310730.
    SendMessage(m_drain, msg, flags, MAKELPARAM(static_cast<unsigned>(p.x), static_cast<unsigned>(p.y)));
    return true;
}

}  // namespace ui
