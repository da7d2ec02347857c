// Frame window with menu, toolbar, status bar, dialog bars and view; the rubber-band tracker.
#include "ui/frame.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>

#include "internal.h"

namespace ui {
namespace {

// Builds a frame out of FLTK widgets and passes FLTK's events to it as window messages. create()
// makes the parts, layout() stacks them, and a check callback reruns updateCommands() so that
// buttons and menu items follow the command state. A menu or toolbar pick goes through choose()
// and dispatchCommand() to windowProc(). Widgets keep an HWND and look its object up again at each
// event, so they act on a live object or not at all. A rubber band runs a nested event loop, fed
// with drags and the release by the view's widget.
constexpr int kMenuH = 25;
constexpr int kToolH = 30;
constexpr int kStatusH = 24;

Fl_Color flColour(COLORREF c) {
    return fl_rgb_color(static_cast<uchar>(GetRValue(c)), static_cast<uchar>(GetGValue(c)),
                        static_cast<uchar>(GetBValue(c)));
}

// Null when the handle has no live object or belongs to another kind of window, so callers test
// the result before using it.
FrameWindow* frameOf(void* data) {
    return dynamic_cast<FrameWindow*>(detail::lookup(reinterpret_cast<HWND>(data)));
}

// The handle is filled in by create() after attach(). It is looked up for each event because FLTK
// deletes the widget later than the frame gives it up.
class FrameWidget : public Fl_Double_Window {
  public:
    FrameWidget(int w, int h) : Fl_Double_Window(w, h) {}
    HWND frame = nullptr;
    void resize(int x, int y, int w, int h) override {
        // A plain move keeps the layout. For a new size the base class goes first, since layout()
        // reads the window's w() and h() and then overrides where FLTK's own scaling put the
        // children.
        bool sized = w != this->w() || h != this->h();
        Fl_Double_Window::resize(x, y, w, h);
        if (sized)
            if (FrameWindow* f = frameOf(frame)) {
                f->layout();
                f->windowProc(WM_SIZE, 0, MAKELPARAM(static_cast<unsigned>(w), static_cast<unsigned>(h)));
            }
    }
    int handle(int event) override {
        // Escape neither closes the frame nor reaches FLTK's default; it only cancels a rubber band.
        if ((event == FL_SHORTCUT || event == FL_KEYBOARD) && Fl::event_key() == FL_Escape) {
            if (FrameWindow* f = frameOf(frame)) f->windowProc(WM_USER + 0x7F00, 0, 0);
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }
};

// Reports the pointer entering and leaving, so that the frame can show the command's help in the
// status bar. The click itself goes through the button's callback.
class ToolBarButton : public Fl_Button {
  public:
    ToolBarButton(int x, int y, int w, int h, HWND frame, int id)
        : Fl_Button(x, y, w, h), m_frame(frame), m_id(id) {}
    int handle(int event) override {
        if (event == FL_ENTER || event == FL_LEAVE)
            if (FrameWindow* f = frameOf(m_frame)) f->pointerOverButton(m_id, event == FL_ENTER);
        int r = Fl_Button::handle(event);
        // FLTK sends FL_LEAVE to the widget that accepted FL_ENTER, so both must return 1 or the
        // status text would not go back to the idle text.
        return event == FL_ENTER || event == FL_LEAVE ? 1 : r;
    }

  private:
    HWND m_frame;
    int m_id;
};

class ViewWidget : public Fl_Window {
  public:
    ViewWidget(int x, int y, int w, int h) : Fl_Window(x, y, w, h) {}
    HWND view = nullptr;
    void draw() override {
        // The view paints its erase and paint messages first; the children are drawn on top
        // afterwards.
        if (auto* v = dynamic_cast<View*>(detail::lookup(view))) v->drawNow();
        draw_children();
    }
    int handle(int event) override {
        auto* v = dynamic_cast<View*>(detail::lookup(view));
        if (!v) return Fl_Window::handle(event);
        int x = Fl::event_x(), y = Fl::event_y();
        switch (event) {
            case FL_PUSH: {
                if (Fl_Window::handle(event)) return 1;  // a child window (video) took it
                WPARAM flags = 0;
                if (Fl::event_shift()) flags |= MK_SHIFT;
                if (Fl::event_ctrl()) flags |= MK_CONTROL;
                if (Fl::event_button() == FL_LEFT_MOUSE) {
                    // The handler may run TrackRubberBand(), whose nested loop calls this same
                    // handle() again for drags and the release before this call returns. Nothing
                    // of the view is used after it, as the view may be gone by then.
                    v->windowProc(WM_LBUTTONDOWN, flags | MK_LBUTTON,
                                  MAKELPARAM(static_cast<unsigned>(x), static_cast<unsigned>(y)));
                } else if (Fl::event_button() == FL_RIGHT_MOUSE) {
                    v->windowProc(WM_RBUTTONDOWN, flags | MK_RBUTTON,
                                  MAKELPARAM(static_cast<unsigned>(x), static_cast<unsigned>(y)));
                }
                // Accepting the press makes this widget the pushed one, which is what brings it
                // the following FL_DRAG and FL_RELEASE.
                return 1;
            }
            case FL_DRAG:
                if (v->m_tracker) v->m_tracker->moved(x, y);
                return 1;
            case FL_RELEASE:
                if (v->m_tracker) {
                    // The last position must be taken before finished(), because moved() does
                    // nothing once the tracker is done.
                    v->m_tracker->moved(x, y);
                    v->m_tracker->finished(false);
                }
                return 1;
            default:
                return Fl_Window::handle(event);
        }
    }
};

// FLTK passes the menu bar as the widget and the item's own user data as the second argument, so
// the frame's handle comes from the bar and the command id from the item.
void onMenuItem(Fl_Widget* menubar, void* id) {
    if (FrameWindow* f = frameOf(menubar->user_data()))
        f->choose(static_cast<int>(reinterpret_cast<std::intptr_t>(id)));
}

void onFrameClose(Fl_Widget*, void* data) {
    if (FrameWindow* f = frameOf(data)) f->windowProc(WM_CLOSE, 0, 0);
}

void onIdleUpdate(void* data) {
    if (FrameWindow* f = frameOf(data)) f->updateCommands();
}

}  // namespace

// ---- Painter ----------------------------------------------------------------------------------------

void Painter::fillRect(const RECT& r, COLORREF colour) {
    if (!displayAvailable()) return;
    fl_color(flColour(colour));
    // right and bottom lie outside the rectangle: {10, 20, 30, 25} fills 20 by 5 pixels. m_ox and
    // m_oy shift it into the widget's drawing coordinates.
    fl_rectf(m_ox + r.left, m_oy + r.top, r.right - r.left, r.bottom - r.top);
}

void Painter::frameRect(const RECT& r, COLORREF colour) {
    if (!displayAvailable()) return;
    fl_color(flColour(colour));
    fl_rect(m_ox + r.left, m_oy + r.top, r.right - r.left, r.bottom - r.top);
}

// ---- View -------------------------------------------------------------------------------------------

View::~View() { unbuild(); }

void View::build(HWND frame, int x, int y, int w, int h) {
    auto* vw = new ViewWidget(x, y, w, h);
    // A new FLTK group makes itself the current one; without end(), widgets created next would
    // land inside the view.
    vw->end();
    vw->box(FL_NO_BOX);
    vw->Fl_Widget::show();  // sub-windows start hidden; mapped when the frame is shown
    HWND self = attach(vw, frame, 0);
    vw->view = self;
}

// Does nothing without a handle, so the destructor may follow a frame's destroy(). The widget
// pointer is fetched before detach(), while the handle still ties the two together.
void View::unbuild() {
    if (!hwnd()) return;
    Fl_Widget* w = widget();
    detach();
    if (w) {
        if (Fl_Group* p = w->parent()) p->remove(w);
        w->hide();
        // Deletion is put off until FLTK's event loop is reached, because this can run inside one
        // of the widget's own event handlers.
        Fl::delete_widget(w);
    }
}

Fl_Group* View::childContainer() const { return widget() ? widget()->as_group() : nullptr; }

void View::drawNow() {
    Fl_Widget* w = widget();
    int cx, cy, cw, ch;
    // Cuts the view down to the part being redrawn, so erasing and painting can keep to it. The
    // painter lives on the stack and travels in wParam; message handlers must not keep its
    // address.
    fl_clip_box(0, 0, w->w(), w->h(), cx, cy, cw, ch);
    Painter painter(0, 0, RECT{cx, cy, cx + cw, cy + ch});
    windowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&painter), 0);
    windowProc(WM_PAINT, reinterpret_cast<WPARAM>(&painter), 0);
}

bool View::onEraseBackground(Painter& painter) {
    painter.fillRect(painter.clipRect(), m_background);
    return true;
}

LRESULT View::windowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            // A zero wParam means no painter, so there is nothing to draw on and the result is 0.
            return wParam ? onEraseBackground(*reinterpret_cast<Painter*>(wParam)) : 0;
        case WM_PAINT:
            if (wParam) onPaint(*reinterpret_cast<Painter*>(wParam));
            return 0;
        case WM_LBUTTONDOWN:
            onLButtonDown(static_cast<UINT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_SIZE:
            onSize(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
            return 0;
        default:
            return 0;
    }
}

// ---- FrameWindow ------------------------------------------------------------------------------------

struct FrameWindow::Parts {
    FrameWidget* window = nullptr;
    Fl_Menu_Bar* menuBar = nullptr;
    std::vector<Fl_Menu_Item> menuItems;
    std::vector<std::string> menuLabels;
    std::vector<int> menuIds;  // command id per menu item (0 for pop-ups and terminators)
    Fl_Group* toolBar = nullptr;
    std::vector<std::pair<int, Fl_Button*>> toolButtons;
    std::vector<std::string> tips;
    Fl_Group* statusBar = nullptr;
    Fl_Box* statusText = nullptr;
    std::vector<Fl_Box*> indicators;
    std::string status;
};

FrameWindow::FrameWindow(std::string title) : m_title(std::move(title)) {}

FrameWindow::~FrameWindow() { destroy(); }

namespace {
// Flattens the menu tree into FLTK's array form, where a submenu's header is followed by its items
// and an empty terminator. File{Open 10, separator, Exit 20} gives File, Open with a divider, Exit
// and a terminator, with ids 0, 10, 20, -1 and three labels.
void buildMenu(const std::vector<MenuItem>& items, std::vector<Fl_Menu_Item>& out,
               std::vector<std::string>& labels, std::vector<int>& ids) {
    for (const MenuItem& m : items) {
        if (m.id == 0 && m.items.empty()) {
            // A separator gets no entry of its own: it becomes a flag on the entry before it, and
            // vanishes when there is none.
            if (!out.empty()) out.back().flags |= FL_MENU_DIVIDER;
            continue;
        }
        labels.push_back(m.text);
        Fl_Menu_Item item{};
        item.text = nullptr;  // set once the label strings stop moving
        item.labelsize_ = FL_NORMAL_SIZE;
        if (!m.items.empty()) {
            item.flags = FL_SUBMENU;
            out.push_back(item);
            ids.push_back(0);
            buildMenu(m.items, out, labels, ids);
            out.push_back(Fl_Menu_Item{});
            // -1 marks an entry without a label, so the pass that hands out the label strings
            // skips it.
            ids.push_back(-1);
        } else {
            item.callback_ = onMenuItem;
            item.user_data_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(m.id));
            out.push_back(item);
            ids.push_back(m.id);
        }
    }
}
}  // namespace

// Returns false if the frame already has a handle or onCreate() refuses. The widgets are made
// first, then the bars and the view, then layout() places them, so onCreate() finds a complete
// window.
bool FrameWindow::create(int width, int height) {
    if (hwnd()) return false;
    initialize();
    // Never larger than the screen's work area, leaving room for a window manager's title bar.
    if (displayAvailable()) {
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Fl::screen_work_area(sx, sy, sw, sh);
        constexpr int kDecoration = 32;
        // On a 1024 by 768 work area a request for 1200 by 800 becomes 1024 by 736.
        if (sw > 0) width = std::min(width, sw);
        if (sh > kDecoration) height = std::min(height, sh - kDecoration);
    }
    m_parts = std::make_unique<Parts>();
    Parts& p = *m_parts;
    // Keeps the new window from becoming a child of whatever group was left open.
    Fl_Group::current(nullptr);
    p.window = new FrameWidget(width, height);
    p.window->Fl_Widget::hide();
    p.window->copy_label(m_title.c_str());
    HWND self = attach(p.window, nullptr, 0);
    p.window->frame = self;
    p.window->callback(onFrameClose, self);

    if (!m_menu.empty()) {
        p.menuBar = new Fl_Menu_Bar(0, 0, width, kMenuH);
        p.menuBar->user_data(self);
        buildMenu(m_menu, p.menuItems, p.menuLabels, p.menuIds);
        p.menuItems.push_back(Fl_Menu_Item{});
        p.menuIds.push_back(-1);
        std::size_t li = 0;
        for (std::size_t i = 0; i < p.menuItems.size(); ++i)
            if (p.menuIds[i] >= 0) p.menuItems[i].text = p.menuLabels[li++].c_str();
        // FLTK uses this array in place and does not copy it. updateCommands() can therefore
        // change flags directly, and the vector must not grow from here on.
        p.menuBar->menu(p.menuItems.data());
    }
    if (!m_buttons.empty()) {
        int top = p.menuBar ? kMenuH : 0;
        p.toolBar = new Fl_Group(0, top, width, kToolH);
        p.toolBar->box(FL_THIN_UP_BOX);
        p.toolBar->resizable(nullptr);  // buttons keep their size and place
        int x = 4;
        // tooltip() keeps the pointer it is given, so the strings must not move while more tips
        // are added.
        p.tips.reserve(m_buttons.size());
        for (const ToolButton& b : m_buttons) {
            if (b.id == 0) {
                x += 8;
                continue;
            }
            // Three characters give 3 * 8 + 10 = 34 pixels; a single one would give 18 and is
            // raised to 26.
            int bw = std::max(26, static_cast<int>(b.face.size()) * 8 + 10);
            auto* btn = new ToolBarButton(x, top + 3, bw, kToolH - 6, self, b.id);
            btn->copy_label(b.face.c_str());
            btn->box(FL_THIN_UP_BOX);
            btn->down_box(FL_THIN_DOWN_BOX);
            btn->labelsize(12);
            btn->callback(
                [](Fl_Widget* w, void* id) {
                    if (FrameWindow* f = frameOf(static_cast<Fl_Button*>(w)->parent()->user_data()))
                        f->choose(static_cast<int>(reinterpret_cast<std::intptr_t>(id)));
                },
                reinterpret_cast<void*>(static_cast<std::intptr_t>(b.id)));
            auto t = m_texts.find(b.id);
            // The tip is what follows the newline: "Opens a file\nOpen" gives "Open". Without a
            // newline, find() returns npos, npos + 1 wraps to 0 and the whole text is used.
            std::string tip = t == m_texts.end() ? std::string() : t->second.substr(t->second.find('\n') + 1);
            p.tips.push_back(tip);
            if (!tip.empty()) btn->tooltip(p.tips.back().c_str());
            p.toolButtons.emplace_back(b.id, btn);
            x += bw + 2;
        }
        // Each button's user data already holds its command id, so the callback reads the frame's
        // handle from the parent group.
        p.toolBar->user_data(self);
        p.toolBar->end();
    }
    p.statusBar = new Fl_Group(0, height - kStatusH, width, kStatusH);
    p.statusBar->box(FL_FLAT_BOX);
    int right = width - 2;
    // Places the indicators from the right edge inwards. At width 800, CAP, NUM and SCRL start at
    // 668, 709 and 750, and the text box gets the remaining 662 pixels. Inserting at the front
    // keeps the vector in left-to-right order.
    for (auto it = m_indicators.rbegin(); it != m_indicators.rend(); ++it) {
        int iw = static_cast<int>(it->size()) * 9 + 12;
        right -= iw;
        auto* box = new Fl_Box(right, height - kStatusH + 2, iw, kStatusH - 4);
        box->box(FL_THIN_DOWN_BOX);
        box->copy_label(it->c_str());
        box->labelsize(12);
        box->deactivate();
        p.indicators.insert(p.indicators.begin(), box);
        right -= 2;
    }
    p.statusText = new Fl_Box(2, height - kStatusH + 2, right - 4, kStatusH - 4);
    p.statusText->box(FL_THIN_DOWN_BOX);
    p.statusText->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    p.statusText->labelsize(12);
    p.statusBar->resizable(p.statusText);
    p.statusBar->end();
    p.window->end();
    p.window->resizable(p.window);
    p.window->size_range(200, 150);
    setStatusText(m_idleText);

    for (Bar& b : m_bars) {
        b.dialog->create(self);
        b.dialog->setControlId(b.id);
        b.hwnd = b.dialog->hwnd();
        // Taken before layout() stretches the bar; it is the width at which the controls have
        // their designed size and place.
        b.naturalWidth = b.dialog->widget() ? b.dialog->widget()->w() : 0;
    }
    if (m_view) {
        // Reopens the window as current group so the view's widget becomes its child. The size
        // passed here is provisional, as layout() sets the real one.
        p.window->begin();
        m_view->build(self, 0, 0, width, height);
        p.window->end();
        m_viewHwnd = m_view->hwnd();
    }
    layout();
    // FLTK calls this on each pass of its event loop, so command states refresh without being
    // asked for. destroy() removes it with the same function and handle pair.
    Fl::add_check(onIdleUpdate, self);
    if (!onCreate()) {
        // Undoes everything built so far, including the check callback; WM_DESTROY is sent on this
        // path too.
        destroy();
        return false;
    }
    updateCommands();
    setShownFlag(true);
    detail::showTopLevel(p.window);
    if (View* view = liveView(); view && p.window->shown()) {
        auto* vw = view->widget()->as_window();
        if (vw && !vw->shown()) vw->show();
    }
    return true;
}

// A second call returns at once, because detach() has ended the handle. WM_DESTROY goes out while
// widgets, bars and view still exist, WM_NCDESTROY when they are gone.
void FrameWindow::destroy() {
    HWND self = hwnd();
    if (!self) return;
    windowProc(WM_DESTROY, 0, 0);
    Fl::remove_check(onIdleUpdate, self);
    for (Bar& b : m_bars)
        if (Dialog* d = liveBar(b)) d->destroy();
    if (View* view = liveView()) view->unbuild();
    m_viewHwnd = nullptr;
    Fl_Widget* win = m_parts ? m_parts->window : nullptr;
    detach();
    if (win) {
        win->callback(static_cast<Fl_Callback*>(nullptr), nullptr);
        win->hide();
        // The deletion is deferred, since destroy() is often reached from a callback of a widget
        // inside this window, such as Exit in the menu.
        Fl::delete_widget(win);
    }
    m_parts.reset();
    windowProc(WM_NCDESTROY, 0, 0);
}

// Takes the menu bar and toolbar off the top, the status bar and then the dialog bars off the
// bottom, and gives the view the rest. With H = 600, both top bars, the status bar and one bar 100
// high, the view runs from 55 to 476.
void FrameWindow::layout() {
    if (!m_parts) return;
    Parts& p = *m_parts;
    int W = p.window->w(), H = p.window->h();
    int top = 0;
    if (p.menuBar) {
        p.menuBar->resize(0, 0, W, kMenuH);
        top = kMenuH;
    }
    if (p.toolBar) {
        if (m_toolBarShown) {
            p.toolBar->resize(0, top, W, kToolH);
            p.toolBar->Fl_Widget::show();
            top += kToolH;
        } else {
            p.toolBar->Fl_Widget::hide();
        }
    }
    int bottom = H;
    if (m_statusShown) {
        p.statusBar->resize(0, H - kStatusH, W, kStatusH);
        p.statusBar->Fl_Widget::show();
        bottom -= kStatusH;
    } else {
        p.statusBar->Fl_Widget::hide();
    }
    // Going backwards puts the last bar lowest, so the bars read from top to bottom in the order
    // of m_bars.
    for (auto it = m_bars.rbegin(); it != m_bars.rend(); ++it) {
        Dialog* d = liveBar(*it);
        Fl_Widget* bw = d ? d->widget() : nullptr;
        if (!bw) continue;
        int h = bw->h();
        // A bar keeps its controls' size and place while the frame is wide enough; in a narrower
        // frame they shrink evenly, so that all of them stay reachable.
        if (Fl_Group* g = bw->as_group()) {
            if (W < it->naturalWidth) {
                g->resizable(g);
            } else {
                if (bw->w() != it->naturalWidth) {
                    g->resizable(g);
                    // Coming back from a narrow frame, say from 600 to 800 with a natural width of
                    // 700, the bar first scales to 700 so its controls regain their size. Locking
                    // it at 600 would leave them shrunken.
                    bw->resize(bw->x(), bw->y(), it->naturalWidth, h);
                }
                g->resizable(nullptr);
            }
        }
        MoveWindow(d->hwnd(), 0, bottom - h, W, h, TRUE);
        bottom -= h;
    }
    if (View* view = liveView(); view && view->widget()) {
        // A frame too low for its bars would give zero or a negative height, so the view keeps at
        // least one pixel.
        int vh = std::max(1, bottom - top);
        view->widget()->resize(0, top, W, vh);
        view->windowProc(WM_SIZE, 0, MAKELPARAM(static_cast<unsigned>(W), static_cast<unsigned>(vh)));
    }
    p.window->redraw();
}

// Works out each command's state, stores it in m_states for commandState() and applies it to the
// widgets. It runs on each event loop pass, so buttons and indicators are touched only when
// something differs, which spares redraws.
void FrameWindow::updateCommands() {
    if (!m_parts) return;
    Parts& p = *m_parts;
    auto state = [&](int id) {
        CmdUI ui(id);
        auto u = m_updates.find(id);
        // A registered updater decides alone. Without one, a command that has no handler is
        // disabled, except the three that windowProc() carries out itself.
        if (u != m_updates.end())
            u->second(ui);
        else if (!m_handlers.count(id) && id != ID_APP_EXIT && id != ID_VIEW_TOOLBAR &&
                 id != ID_VIEW_STATUS_BAR)
            ui.Enable(false);
        if (id == ID_VIEW_TOOLBAR && u == m_updates.end()) ui.SetCheck(m_toolBarShown);
        if (id == ID_VIEW_STATUS_BAR && u == m_updates.end()) ui.SetCheck(m_statusShown);
        return ui;
    };
    for (auto& [id, b] : p.toolButtons) {
        CmdUI ui = state(id);
        m_states.insert_or_assign(id, ui);
        if (ui.m_enabled != (b->active() != 0)) {
            if (ui.m_enabled)
                b->activate();
            else
                b->deactivate();
        }
        // A held button shows its pressed state and fires on release only if that state survives
        // until then; its checked state is set again after the release.
        if (Fl::pushed() != b && (b->value() != 0) != ui.m_checked) b->value(ui.m_checked ? 1 : 0);
    }
    for (std::size_t i = 0; i < p.menuItems.size(); ++i) {
        int id = p.menuIds[i];
        // Skips submenu headers (0) and terminators (-1), which stand for no command.
        if (id <= 0) continue;
        CmdUI ui = state(id);
        m_states.insert_or_assign(id, ui);
        Fl_Menu_Item& m = p.menuItems[i];
        // Clears just the three state bits, so dividers and other flags set by buildMenu()
        // survive. The toggle bit is set only for checked items; the rest show no check box.
        int flags = m.flags & ~(FL_MENU_INACTIVE | FL_MENU_TOGGLE | FL_MENU_VALUE);
        if (!ui.m_enabled) flags |= FL_MENU_INACTIVE;
        if (ui.m_checked) flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
        m.flags = flags;
    }
    for (Fl_Box* box : p.indicators) {
        std::string name = box->label() ? box->label() : "";
        // Indicators are recognised by their label. Any other label gets mask 0 and stays greyed.
        int mask = name == "CAP"    ? FL_CAPS_LOCK
                   : name == "NUM"  ? FL_NUM_LOCK
                   : name == "SCRL" ? FL_SCROLL_LOCK
                                    : 0;
        bool on = mask && (Fl::event_state() & mask);
        if (on != (box->active() != 0)) {
            if (on)
                box->activate();
            else
                box->deactivate();
        }
    }
}

Dialog* FrameWindow::liveBar(const Bar& b) const {
    // The handle is tested before the pointer is given out, because the dialog may have been
    // destroyed apart from the frame.
    return b.hwnd && detail::lookup(b.hwnd) ? b.dialog : nullptr;  // handles are never reused
}

View* FrameWindow::liveView() const { return m_viewHwnd && detail::lookup(m_viewHwnd) ? m_view : nullptr; }

// Answers from the last updateCommands() pass, and works the state out afresh for an id that is on
// neither the menu nor the toolbar.
CmdUI FrameWindow::commandState(int id) const {
    auto it = m_states.find(id);
    if (it != m_states.end()) return it->second;
    CmdUI ui(id);
    if (auto u = m_updates.find(id); u != m_updates.end())
        u->second(ui);
    else if (!m_handlers.count(id))
        ui.Enable(false);
    return ui;
}

void FrameWindow::choose(int id) {
    // What was enabled when the menu or button was last drawn may have changed since, so the
    // states are refreshed before the check.
    updateCommands();
    if (!commandState(id).m_enabled) return;
    dispatchCommand(id);
}

void FrameWindow::dispatchCommand(int id) {
    // The handle is saved because the command may destroy the frame, as ID_APP_EXIT does; only a
    // frame that still exists is updated afterwards.
    HWND self = hwnd();
    windowProc(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), 0), 0);
    if (IsWindow(self)) updateCommands();
}

void FrameWindow::setStatusText(const std::string& text) {
    if (!m_parts) return;
    m_parts->status = text;
    m_parts->statusText->copy_label(text.c_str());
    m_parts->statusText->redraw();
}

std::string FrameWindow::statusText() const { return m_parts ? m_parts->status : std::string(); }

void FrameWindow::pointerOverButton(int id, bool over) {
    if (!over) {
        setStatusText(m_idleText);
        return;
    }
    auto t = m_texts.find(id);
    // Shows the part before the newline: "Opens a file\nOpen" gives "Opens a file". A command
    // without text leaves the status line as it is.
    if (t != m_texts.end()) setStatusText(t->second.substr(0, t->second.find('\n')));
}

void FrameWindow::showToolBar(bool show) {
    // The flag is kept even before create(), when layout() and updateCommands() return at once;
    // the first layout then honours it.
    m_toolBarShown = show;
    layout();
    updateCommands();
}

void FrameWindow::showStatusBar(bool show) {
    m_statusShown = show;
    layout();
    updateCommands();
}

void FrameWindow::onClose() {
    destroy();
    PostQuitMessage(0);
}

LRESULT FrameWindow::windowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND: {
            // Just the low 16 bits carry the id: 70000 would arrive as 4464, so command ids must
            // stay below 65536.
            int id = LOWORD(wParam);
            // A registered handler comes first, so it replaces the built-in action of the same id.
            if (auto h = m_handlers.find(id); h != m_handlers.end()) {
                auto fn = h->second;  // the handler may replace itself
                fn();
            } else if (id == ID_APP_EXIT) {
                onClose();
            } else if (id == ID_VIEW_TOOLBAR) {
                showToolBar(!m_toolBarShown);
            } else if (id == ID_VIEW_STATUS_BAR) {
                showStatusBar(!m_statusShown);
            }
            return 0;
        }
        case WM_CLOSE:
            onClose();
            return 0;
        case WM_SIZE:
            onSize(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
            return 0;
        case WM_DESTROY:
            onDestroy();
            return 0;
        case WM_USER + 0x7F00:  // Escape
            // m_tracker is set only while a rubber band is running; at other times Escape has no
            // effect here.
            if (View* view = liveView(); view && view->m_tracker) view->m_tracker->finished(true);
            return 0;
        default:
            return onMessage(msg, wParam, lParam);
    }
}

// ---- RectTracker ------------------------------------------------------------------------------------

bool RectTracker::TrackRubberBand(HWND view, POINT start, bool allowInvert) {
    auto* v = dynamic_cast<View*>(detail::lookup(view));
    // Set before the early returns, so after a refusal the caller reads an empty rectangle at the
    // start point.
    m_rect = RECT{start.x, start.y, start.x, start.y};
    if (!v || !v->widget() || v->m_tracker) return false;
    m_view = view;
    m_start = m_end = start;
    m_done = m_cancelled = m_moved = false;
    // Without the button held there is nothing to track (the press has already been released).
    if (!Fl::event_state(FL_BUTTON1)) return false;
    v->m_tracker = this;
    // Makes the view the target of the drags and the release that follow, whichever window
    // received the press.
    Fl::pushed(v->widget());
    // From here until finished() the band is on screen exactly once. Each later step first draws
    // it again to erase it, so an extra or missing call would leave inverted pixels behind.
    drawBand();
    detail::runModalLoop([&] { return m_done || !IsWindow(view); });
    // The view may have been destroyed during the loop, so it is looked up again instead of using
    // v.
    if (auto* still = dynamic_cast<View*>(detail::lookup(view))) still->m_tracker = nullptr;
    // The release has been consumed here; nothing stays pushed (also when the press reached a window
    // inside the view, such as a video window whose messages drain to the view).
    Fl::pushed(nullptr);
    m_rect = RECT{m_start.x, m_start.y, m_end.x, m_end.y};
    // Dragging from (50, 40) to (10, 90) gives {50, 40, 10, 90} with allowInvert and {10, 40, 50,
    // 90} without.
    if (!allowInvert) normalizeRect(m_rect);
    RECT n = m_rect;
    normalizeRect(n);
    // The area test uses the normalised copy, so an inverted drag counts as well. A plain click, a
    // cancelled drag or a straight line returns false.
    return !m_cancelled && m_moved && n.right > n.left && n.bottom > n.top;
}

void RectTracker::moved(int x, int y) {
    if (m_done) return;
    drawBand();  // XOR: erases the previous band
    if (x != m_end.x || y != m_end.y) m_moved = true;
    m_end = POINT{x, y};
    drawBand();
}

void RectTracker::finished(bool cancelled) {
    // A second call must not draw, since that would bring the erased band back.
    if (m_done) return;
    drawBand();
    m_done = true;
    m_cancelled = cancelled;
    // The nested loop may be waiting for events; waking it lets it see m_done.
    detail::wakeLoop();
}

void RectTracker::drawBand() {
    auto* v = dynamic_cast<View*>(detail::lookup(m_view));
    if (!v || !displayAvailable()) return;
    auto* win = v->widget()->as_window();
    // Without a mapped X window there is nothing to draw on. The band is left out, but positions
    // are still tracked.
    if (!win || !win->shown()) return;
    RECT r{m_start.x, m_start.y, m_end.x, m_end.y};
    normalizeRect(r);
    // Inverted pixels over the view and the windows inside it (a video window).
    GC gc = XCreateGC(fl_display, fl_xid(win), 0, nullptr);
    XSetFunction(fl_display, gc, GXinvert);
    XSetSubwindowMode(fl_display, gc, IncludeInferiors);
    XDrawRectangle(fl_display, fl_xid(win), gc, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                   static_cast<unsigned>(r.bottom - r.top));
    XFreeGC(fl_display, gc);
    // Sends the requests to the server now, so the band keeps up with the pointer.
    XFlush(fl_display);
}

}  // namespace ui
