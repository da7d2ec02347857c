// Dialogs built from templates: windows, dialog units, modal and modeless runs, Enter and Escape.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <map>

#include "control.h"
#include "internal.h"
#include "ui/answers.h"

namespace ui {
namespace {

// Top-level and child dialog windows pass keys and close requests to their dialog.
template <class Base>
class DialogWindow : public Base {
  public:
    DialogWindow(int x, int y, int w, int h) : Base(x, y, w, h) {}
    DialogWindow(int w, int h) : Base(w, h) {}
    // A handle and not a pointer: the widget can outlive its dialog until FLTK deletes it, and
    // lookup() then gives null. build() fills it in once the handle exists.
    HWND dialog = nullptr;
    int handle(int event) override {
        // Enter and Escape belong to top-level dialogs; a child (a page, a bar) leaves them to its parent.
        if ((event == FL_SHORTCUT || event == FL_KEYBOARD) && !this->parent()) {
            int k = Fl::event_key();
            if (k == FL_Escape || k == FL_Enter || k == FL_KP_Enter) {
                if (auto* d = dynamic_cast<Dialog*>(detail::lookup(dialog))) {
                    // Both Enter keys arrive as true and Escape as false. Returning 1 tells FLTK
                    // that the key is used up.
                    d->defaultKey(k != FL_Escape);
                    return 1;
                }
            }
        }
        return Base::handle(event);
    }
};

// FLTK also calls a window's callback for Escape. That case is handled as the cancel key, while
// the close box becomes WM_CLOSE, which a dialog can treat differently.
void onCloseBox(Fl_Widget*, void* data) {
    HWND h = reinterpret_cast<HWND>(data);
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        if (auto* d = dynamic_cast<Dialog*>(detail::lookup(h))) d->defaultKey(false);
        return;
    }
    if (Window* w = detail::lookup(h)) w->windowProc(WM_CLOSE, 0, 0);
}

}  // namespace

// The size is converted separately from the position, so controls with equal cx get equal widths
// wherever they stand.
RECT DialogUnits::toPixels(int x, int y, int cx, int cy) const {
    return RECT{toPixelsX(x), toPixelsY(y), toPixelsX(x) + toPixelsX(cx), toPixelsY(y) + toPixelsY(cy)};
}

int fontPixelSize(int pointSize) {
    if (pointSize <= 0) pointSize = 8;
    // 8 points correspond to FLTK's normal size, and adding 4 rounds to the nearest pixel. With a
    // normal size of 14, 10 points give (140 + 4) / 8 = 18.
    return (FL_NORMAL_SIZE * pointSize + 4) / 8;
}

DialogUnits dialogUnits(int pointSize) {
    static std::map<int, DialogUnits> cache;
    int px = fontPixelSize(pointSize);
    if (auto it = cache.find(px); it != cache.end()) return it->second;
    DialogUnits du;
    if (displayAvailable()) {
        fl_font(FL_HELVETICA, px);
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        int width = static_cast<int>(fl_width(letters) + 0.5);
        // The average width of the 52 letters, rounded: a total of 390 gives 390 / 26 = 15, then
        // (15 + 1) / 2 = 8.
        du.baseX = (width / 26 + 1) / 2;
        du.baseY = fl_height();
    } else {
        // Metrics of FLTK's default face at its default size on a typical X server.
        du.baseX = (9 * px + 7) / 14;
        // Scaled from size 14, with 7 added for rounding: 14 pixels give a base of 9 by 17, and 18
        // pixels give 12 by 22.
        du.baseY = (17 * px + 7) / 14;
    }
    cache[px] = du;
    return du;
}

Dialog::Dialog(DialogTemplate tmpl) : m_template(std::move(tmpl)) {}

Dialog::~Dialog() {
    if (hwnd()) destroy();
}

// The first control with the id wins. The pointer belongs to the dialog and ends with destroy().
Control* Dialog::control(int id) const {
    for (const auto& c : m_controls)
        if (c->id() == id) return c.get();
    return nullptr;
}

Fl_Group* Dialog::childContainer() const { return widget() ? widget()->as_group() : nullptr; }

std::string Dialog::itemText(int id) const {
    Control* c = control(id);
    return c ? c->text() : std::string();
}

// The flag separates a field that holds 0 from one that holds no number.
std::optional<int> Dialog::itemInt(int id) const {
    BOOL ok = FALSE;
    int v = static_cast<int>(GetDlgItemInt(hwnd(), id, &ok, TRUE));
    if (!ok) return std::nullopt;
    return v;
}

// Creates the window hidden, then the handle, then the controls, and only then sends
// WM_INITDIALOG, so the handler finds every control in place. Showing is left to create() and
// doModal().
bool Dialog::build(HWND parent, bool modal) {
    if (hwnd()) return false;
    initialize();
    // A dialog unit is a quarter of the base width and an eighth of the base height, so a base of
    // 4 by 8 makes one unit one pixel.
    const DialogUnits du = m_template.pixels ? DialogUnits{4, 8} : dialogUnits(m_template.pointSize);
    const int font = fontPixelSize(m_template.pointSize);
    RECT r = du.toPixels(m_template.x, m_template.y, m_template.cx, m_template.cy);
    int w = std::max<LONG>(1, r.right - r.left), h = std::max<LONG>(1, r.bottom - r.top);
    bool child = (m_template.style & ds::Child) != 0;
    Window* parentWin = detail::lookup(parent);

    // With a group still open, FLTK would add the new window to it.
    Fl_Group::current(nullptr);
    Fl_Window* win;
    if (child) {
        Fl_Group* container = parentWin ? parentWin->childContainer() : nullptr;
        if (!container) return false;
        POINT o = parentWin->clientOrigin();
        auto* cw = new DialogWindow<Fl_Window>(o.x + r.left, o.y + r.top, w, h);
        cw->end();
        cw->Fl_Widget::hide();  // shown by create() when the template is Visible
        container->add(cw);
        win = cw;
    } else {
        int sx = r.left, sy = r.top;
        if (parentWin && parentWin->widget()) {
            RECT pr;
            GetWindowRect(parent, &pr);
            POINT o = parentWin->clientOrigin();
            sx += pr.left + o.x;
            sy += pr.top + o.y;
        }
        auto* tw = new DialogWindow<Fl_Double_Window>(sx, sy, w, h);
        tw->end();
        tw->Fl_Widget::hide();  // not visible until shown, so children never map early
        tw->copy_label(m_template.caption.c_str());
        win = tw;
    }
    m_window.reset(win);
    m_modal = modal;
    m_ended = false;
    m_result = 0;
    HWND self = attach(win, parent, 0);
    // A child dialog has a parent but no owner.
    m_owner = child ? nullptr : parent;
    if (child)
        static_cast<DialogWindow<Fl_Window>*>(win)->dialog = self;
    else
        static_cast<DialogWindow<Fl_Double_Window>*>(win)->dialog = self;
    win->callback(onCloseBox, self);
    win->labelsize(font);

    for (const ControlTemplate& ct : m_template.controls) {
        auto c = std::make_unique<Control>(*this, ct);
        RECT cr = du.toPixels(ct.x, ct.y, ct.cx, ct.cy);
        // Widgets made between begin() and end() become children of this window.
        win->begin();
        c->create(self, cr, font);
        win->end();
        m_controls.push_back(std::move(c));
    }
    Fl_Group::current(nullptr);

    // A true result asks for the default focus. It is only remembered here, since the window is
    // not shown yet.
    m_focusFirst = windowProc(WM_INITDIALOG, 0, 0) != 0;
    return true;  // also when destroyed during initialisation
}

void Dialog::focusFirstTabStop() {
    // Only once shown: focusing a widget of an unmapped FLTK window maps it.
    Fl_Window* top = widget() ? widget()->top_window() : nullptr;
    if (!m_focusFirst || !top || !top->shown()) return;
    // Cleared so that later calls leave the focus where the user has put it.
    m_focusFirst = false;
    for (const auto& c : m_controls) {
        Fl_Widget* cw = c->widget();
        if ((c->style() & cs::TabStop) && cw->visible() && cw->active()) {
            cw->take_focus();
            break;
        }
    }
}

bool Dialog::create(HWND parent) {
    if (!build(parent, false)) return false;
    // build() also succeeds when the dialog destroyed itself during initialisation, so the handle
    // is checked again.
    if (hwnd() && (m_template.style & ds::Visible)) {
        ShowWindow(hwnd(), SW_SHOW);
        focusFirstTabStop();
    }
    return true;
}

// Returns -1 if the dialog cannot be run, the value given to EndDialog() if it was ended, and
// IDCANCEL if it went away otherwise, for instance through a quit request.
INT_PTR Dialog::doModal(HWND owner) {
    if (hwnd()) return -1;
    // Tested before the display, so scripted dialogs also run without one. The action works on a
    // dialog that is built but not shown by this path, and no modal loop is run.
    if (AnswerScript* script = answerScript()) {
        auto act = script->onDialog(m_template.caption);
        if (!build(owner, true)) return -1;
        HWND self = hwnd();
        if (act && IsWindow(self) && !m_ended) act(self);
        // Read before destroy(), which sets m_ended: afterwards an unanswered dialog would look
        // ended with result 0 instead of IDCANCEL.
        INT_PTR result = m_ended ? m_result : IDCANCEL;
        if (IsWindow(self)) destroy();
        return result;
    }
    if (!displayAvailable()) {
        std::fprintf(stderr, "ui: cannot show dialog \"%s\": no display\n", m_template.caption.c_str());
        return -1;
    }
    if (!build(owner, true)) return -1;
    HWND self = hwnd();
    if (!IsWindow(self)) return m_result;
    auto* win = widget()->as_window();
    win->set_modal();
    ShowWindow(self, SW_SHOW);
    focusFirstTabStop();
    detail::runModalLoop([&] { return m_ended || !IsWindow(self); });
    INT_PTR result = m_ended ? m_result : IDCANCEL;
    if (IsWindow(self)) destroy();
    return result;
}

// WM_DESTROY comes while the controls still exist, WM_NCDESTROY once they are gone. A repeated
// call finds no handle and returns.
void Dialog::destroy() {
    HWND self = hwnd();
    if (!self) return;
    windowProc(WM_DESTROY, 0, 0);
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) (*it)->release();
    // Taken out of the owning pointer, because FLTK is to delete the widget later.
    Fl_Widget* win = m_window.release();
    detach();
    m_controls.clear();
    if (win) {
        // The widget lives on until the deferred deletion and must not call back for a dialog that
        // is gone.
        win->callback(static_cast<Fl_Callback*>(nullptr), nullptr);
        win->hide();
        if (Fl_Group* p = win->parent()) {
            p->remove(win);
            p->redraw();
        }
        Fl::delete_widget(win);  // deferred: the widget may be inside its own callback now
    }
    // Lets a modal loop that is still running for this dialog finish.
    m_ended = true;
    windowProc(WM_NCDESTROY, 0, 0);
    postNcDestroy();
}

void Dialog::defaultKey(bool enter) {
    HWND self = hwnd();
    // The cancel command is sent even when the template has no cancel button; lParam is then null.
    if (!enter) {
        Control* cancel = control(IDCANCEL);
        windowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel ? cancel->hwnd() : nullptr));
        return;
    }
    // The focused push button, else the default button, else IDOK.
    Control* target = nullptr;
    for (const auto& c : m_controls)
        if (c->kind() == ControlKind::PushButton && c->widget() == Fl::focus()) target = c.get();
    if (!target)
        for (const auto& c : m_controls)
            if (c->kind() == ControlKind::PushButton && (c->style() & cs::Default)) target = c.get();
    if (target) {
        // A disabled button swallows the key: Enter does not fall through to IDOK.
        if (target->widget()->active_r()) target->notify(BN_CLICKED);
        return;
    }
    if (IsWindow(self)) windowProc(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

LRESULT Dialog::windowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            return onInitDialog() ? TRUE : FALSE;
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_CLOSE:
            onClose();
            return 0;
        case WM_HSCROLL: {
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            // The position travels in 16 bits; the cast restores its sign.
            onHScroll(id, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
            return 0;
        }
        default:
            return onMessage(msg, wParam, lParam);
    }
}

void Dialog::onCommand(int id, UINT code, HWND) {
    if (code != BN_CLICKED) return;
    if (id == IDOK)
        onOK();
    else if (id == IDCANCEL)
        onCancel();
}

void Dialog::onOK() {
    // A modeless dialog does nothing by default, since no loop waits for a result.
    if (m_modal) EndDialog(hwnd(), IDOK);
}

void Dialog::onCancel() {
    if (m_modal) EndDialog(hwnd(), IDCANCEL);
}

// Closing takes the same path as the Cancel button, so code that handles IDCANCEL sees both.
void Dialog::onClose() { windowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

LRESULT Dialog::onMessage(UINT, WPARAM, LPARAM) { return 0; }

}  // namespace ui

// Does not destroy the window. A modal dialog is hidden and marked, and doModal() destroys it
// after its loop has seen the mark, so handlers can go on using the dialog after this call. A
// modeless dialog is just hidden and keeps its handle.
BOOL EndDialog(HWND hDlg, INT_PTR result) {
    auto* d = dynamic_cast<ui::Dialog*>(ui::detail::lookup(hDlg));
    if (!d) return FALSE;
    if (d->m_modal) {
        d->m_ended = true;
        d->m_result = result;
        if (d->widget()) d->widget()->hide();
        // Ends the loop's current wait, so it tests its condition now rather than at its next
        // timeout.
        ui::detail::wakeLoop();
    } else {
        ShowWindow(hDlg, SW_HIDE);
    }
    return TRUE;
}
