// Controls: labels, entries, buttons, check boxes, radio buttons, group boxes, drop-down lists, sliders.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "control.h"
#include "internal.h"

namespace ui {
namespace {

// Builds the FLTK widgets behind dialog controls and translates between FLTK events and
// Windows-style messages. A widget carries its control's handle as callback data; onWidgetCallback
// looks the control up from it, and notify or notifyScroll then calls the dialog's windowProc
// directly. In the other direction the global functions resolve a handle, and SendMessage offers
// the message to controlMessage before falling back to windowProc. For drop-down lists m_items is
// the master copy, and the FLTK menu is rebuilt from it after a change. Text and check-button
// setters called from another thread are posted to the UI thread, while SendMessage and the text
// getters just return 0 there.
Control* controlOf(void* data) {
    Window* w = detail::lookup(reinterpret_cast<HWND>(data));
    return dynamic_cast<Control*>(w);
}

// Entry that accepts typed and pasted digits only when asked to.
class EntryWidget : public Fl_Input {
  public:
    EntryWidget(int x, int y, int w, int h, bool digits) : Fl_Input(x, y, w, h), m_digits(digits) {}
    int handle(int event) override {
        // The filter sees user input only; text set by create() or setText() goes in through
        // value() and is not checked.
        if (m_digits && (event == FL_KEYBOARD || event == FL_PASTE)) {
            const char* t = Fl::event_text();
            int n = Fl::event_length();
            // Only printable text is filtered: Enter, Escape, Tab and editing keys pass.
            bool printable = n > 0 && static_cast<unsigned char>(t[0]) >= 0x20 && t[0] != 0x7F &&
                             !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META));
            if (printable) {
                // One bad byte refuses the whole input: pasting "12a" inserts nothing, not "12".
                // Returning 1 marks the event as used, so FLTK does not offer it elsewhere.
                for (int i = 0; i < n; ++i)
                    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return 1;  // refused
            }
        }
        return Fl_Input::handle(event);
    }

  private:
    bool m_digits;
};

class PushButtonWidget : public Fl_Button {
  public:
    PushButtonWidget(int x, int y, int w, int h, bool isDefault)
        : Fl_Button(x, y, w, h), m_default(isDefault) {}
    void draw() override {
        // The outline must come after the normal drawing, which would otherwise paint over it.
        Fl_Button::draw();
        if (m_default) {
            fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
            fl_rect(x(), y(), w(), h());
        }
    }

  private:
    bool m_default;
};

class GroupBoxWidget : public Fl_Widget {
  public:
    GroupBoxWidget(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override {
        // fl_height and fl_measure below depend on the current font.
        fl_font(labelfont(), labelsize());
        int th = fl_height();
        // The frame starts halfway down the caption line: with y() 10 and a line height of 16, its
        // top edge is at 18.
        int top = y() + th / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), std::max(2, h() - th / 2), FL_BACKGROUND_COLOR);
        if (label() && *label()) {
            int tw = 0, tth = 0;
            fl_measure(label(), tw, tth, 0);
            Fl_Color bg = parent() ? parent()->color() : FL_BACKGROUND_COLOR;
            fl_color(bg);
            // Clears the frame behind the caption, leaving 2 pixels on each side: the gap starts
            // at x + 6, the text at x + 8, and the gap is tw + 4 wide.
            fl_rectf(x() + 6, y(), tw + 4, th);
            fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
            fl_draw(label(), x() + 8, y(), tw, th, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
        }
    }
    // Refusing events lets clicks inside the frame reach the controls it surrounds.
    int handle(int) override { return 0; }
};

// Horizontal trackbar: the track in the lower part, tick marks along the top when asked.
class SliderWidget : public Fl_Slider {
  public:
    SliderWidget(int x, int y, int w, int h, bool ticks) : Fl_Slider(x, y, w, h), m_ticks(ticks) {
        type(FL_HOR_NICE_SLIDER);
        box(FL_FLAT_BOX);
        step(1);
    }
    // Distance between ticks in slider units; TBM_SETTICFREQ keeps it equal to the control's
    // m_tickFreq.
    int tickFrequency = 1;
    void draw() override {
        // A quarter of the height goes to the ticks, but at least 4 pixels: height 40 gives 10,
        // height 12 gives 4.
        int tickH = m_ticks ? std::max(4, h() / 4) : 0;
        // The slider below is drawn only in the lower part, so the tick band has to be cleared
        // here, or old ticks would remain after a change.
        if (damage() & FL_DAMAGE_ALL) {
            fl_color(parent() ? parent()->color() : FL_BACKGROUND_COLOR);
            fl_rectf(x(), y(), w(), h());
        }
        int sy = y() + tickH, sh = h() - tickH;
        Fl_Slider::draw(x(), sy, w(), sh);
        // An empty range would divide by zero below, and a frequency of zero would keep the loop
        // from ending.
        if (m_ticks && maximum() > minimum() && tickFrequency > 0) {
            // Thumb centre travels between x + thumb/2 and x + w - thumb/2.
            int thumb = int(slider_size() * w() + .5);
            if (thumb < sh / 2 + 1) thumb = sh / 2 + 1;
            double span = maximum() - minimum();
            fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
            for (double v = minimum(); v <= maximum() + 1e-9; v += tickFrequency) {
                // With width 200, thumb 16 and range 0 to 100, value 50 lands at 8 + 92 = 100
                // pixels from the left, the middle.
                int tx = x() + thumb / 2 + int((w() - thumb) * (v - minimum()) / span + .5);
                fl_yxline(tx, y() + 1, y() + tickH - 1);
            }
            // The end of the range gets a tick even if the frequency misses it: range 0 to 10 in
            // steps of 4 marks 0, 4, 8 and then 10.
            int tx = x() + w() - thumb / 2;
            fl_yxline(tx, y() + 1, y() + tickH - 1);
        }
    }
    // Handles the movement keys itself so that the dialog learns which kind of move was made.
    // Setting value() runs no FLTK callback, so the notifications are sent from here.
    int handle(int event) override {
        if (event == FL_KEYBOARD) {
            int k = Fl::event_key();
            if (k == FL_Left || k == FL_Down)
                m_keyCode = TB_LINEUP;
            else if (k == FL_Right || k == FL_Up)
                m_keyCode = TB_LINEDOWN;
            else if (k == FL_Page_Up)
                m_keyCode = TB_PAGEUP;
            else if (k == FL_Page_Down)
                m_keyCode = TB_PAGEDOWN;
            else if (k == FL_Home)
                m_keyCode = TB_TOP;
            else if (k == FL_End)
                m_keyCode = TB_BOTTOM;
            else
                return Fl_Slider::handle(event);
            // Keys move by one step, Page keys by a fifth of the range (as trackbars do).
            double v = value();
            // Range 0 to 100 gives a page of 20; range 0 to 3 would give 0.6 and is raised to 1.
            double page = std::max(1.0, (maximum() - minimum()) / 5);
            // In these codes UP points towards the minimum, so TB_LINEUP and TB_PAGEUP subtract.
            switch (m_keyCode) {
                case TB_LINEUP:
                    v -= 1;
                    break;
                case TB_LINEDOWN:
                    v += 1;
                    break;
                case TB_PAGEUP:
                    v -= page;
                    break;
                case TB_PAGEDOWN:
                    v += page;
                    break;
                case TB_TOP:
                    v = minimum();
                    break;
                case TB_BOTTOM:
                    v = maximum();
                    break;
            }
            v = std::clamp(v, minimum(), maximum());
            if (v != value()) {
                value(v);
                redraw();
            }
            // The dialog is told even if the value stayed put at an end of the range. Its handler
            // may destroy the control, so the handle is tested again before TB_ENDTRACK.
            if (Control* c = controlOf(user_data())) {
                c->notifyScroll(m_keyCode);
                if (IsWindow(reinterpret_cast<HWND>(user_data()))) c->notifyScroll(TB_ENDTRACK);
            }
            return 1;
        }
        // FLTK handles the release first, so a last TB_THUMBTRACK from the callback comes before
        // TB_ENDTRACK.
        int r = Fl_Slider::handle(event);
        if (event == FL_RELEASE) {
            if (Control* c = controlOf(user_data())) c->notifyScroll(TB_ENDTRACK);
        }
        return r;
    }
    UINT keyCode() const { return m_keyCode; }

  private:
    bool m_ticks;
    UINT m_keyCode = TB_THUMBTRACK;
};

void onWidgetCallback(Fl_Widget* w, void* data) {
    // The data is a handle, not a pointer to the control, so an event for a handle that no longer
    // resolves is dropped.
    Control* c = controlOf(data);
    if (!c) return;
    switch (c->kind()) {
        case ControlKind::Entry:
            c->notify(EN_CHANGE);
            break;
        case ControlKind::PushButton:
            c->notify(BN_CLICKED);
            break;
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            // FLTK has toggled the button; the control decides what the click means.
            auto* b = static_cast<Fl_Button*>(w);
            // Puts back the state from before the click. If FLTK went from 0 to 1, this restores
            // 0; userClick then sets 1 for an Auto control and leaves 0 for others. BM_CLICK can
            // thus share the same path.
            b->value(!b->value());
            c->userClick();
            break;
        }
        case ControlKind::DropDownList:
            c->notify(CBN_SELCHANGE);
            break;
        case ControlKind::Slider:
            c->notifyScroll(TB_THUMBTRACK);
            break;
        default:
            break;
    }
}

// Accepts digits with spaces or tabs around them, and a minus sign only if isSigned. An empty
// string, a plus sign or trailing letters fail, and out is written only on success.
bool parseInt(const std::string& s, bool isSigned, long long& out) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (isSigned && i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        // Checking after each digit keeps v small enough that the next multiplication by 10 cannot
        // overflow.
        if (v > 0xFFFFFFFFll) return false;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i != s.size()) return false;
    if (neg) v = -v;
    // "2147483648" fails here when signed but passes when unsigned; "-2147483648" still fits.
    if (isSigned && (v < INT_MIN || v > INT_MAX)) return false;
    out = v;
    return true;
}

}  // namespace

// ---- Control ---------------------------------------------------------------------------------------

Control::Control(Dialog& dialog, const ControlTemplate& tmpl)
    : m_dialog(dialog), m_kind(tmpl.kind), m_style(tmpl.style), m_tmplId(tmpl.id), m_initialText(tmpl.text) {}

Control::~Control() { detach(); }

// FLTK adds a new widget to the group open at that moment, so the dialog's window has to be the
// current group during this call.
void Control::create(HWND dialogHwnd, const RECT& r, int fontSize) {
    int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
    Fl_Widget* widget = nullptr;
    // If both alignment styles are set, right wins over centre. Only labels use the result.
    Fl_Align hAlign = (m_style & cs::AlignRight)    ? FL_ALIGN_RIGHT
                      : (m_style & cs::AlignCentre) ? FL_ALIGN_CENTER
                                                    : FL_ALIGN_LEFT;
    switch (m_kind) {
        case ControlKind::Label: {
            auto* b = new Fl_Box(x, y, w, h);
            b->box(FL_NO_BOX);
            b->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP | hAlign);
            widget = b;
            break;
        }
        case ControlKind::Entry: {
            auto* e = new EntryWidget(x, y, w, h, (m_style & cs::Digits) != 0);
            e->box((m_style & cs::Border) ? FL_DOWN_BOX : FL_FLAT_BOX);
            e->when(FL_WHEN_CHANGED);
            e->textsize(fontSize);
            // Setting the value directly runs no callback, so the initial text causes no
            // EN_CHANGE.
            e->value(m_initialText.c_str());
            widget = e;
            break;
        }
        case ControlKind::PushButton: {
            auto* b = new PushButtonWidget(x, y, w, h, (m_style & cs::Default) != 0);
            if (m_style & cs::Multiline) b->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
            widget = b;
            break;
        }
        case ControlKind::CheckBox: {
            auto* b = new Fl_Check_Button(x, y, w, h);
            b->type(FL_TOGGLE_BUTTON);
            widget = b;
            break;
        }
        case ControlKind::RadioButton: {
            auto* b = new Fl_Round_Button(x, y, w, h);
            // A toggle, not FLTK's radio type, which would clear the other radio buttons in the
            // same parent; userClick decides the group from the Group styles instead.
            b->type(FL_TOGGLE_BUTTON);
            widget = b;
            break;
        }
        case ControlKind::GroupBox:
            widget = new GroupBoxWidget(x, y, w, h);
            break;
        case ControlKind::DropDownList: {
            // The template height includes the dropped list; the closed control is one line high.
            int lineH = std::min(h, fontSize + 12);
            // With font size 14 and a template height of 120, the closed control is 26 high.
            auto* c = new Fl_Choice(x, y, w, lineH);
            c->textsize(fontSize);
            c->down_box(FL_BORDER_BOX);
            c->when(FL_WHEN_CHANGED);
            widget = c;
            break;
        }
        case ControlKind::Slider: {
            auto* s = new SliderWidget(x, y, w, h, (m_style & cs::Ticks) != 0);
            s->bounds(m_min, m_max);
            s->when(FL_WHEN_CHANGED);
            widget = s;
            break;
        }
    }
    widget->labelsize(fontSize);
    // An entry holds its initial text as its value, and lists and sliders have no caption. FLTK
    // would draw a label set on them as extra text.
    if (m_kind != ControlKind::Entry && m_kind != ControlKind::DropDownList && m_kind != ControlKind::Slider)
        widget->copy_label(m_initialText.c_str());
    if (!(m_style & cs::TabStop) || m_kind == ControlKind::Label || m_kind == ControlKind::GroupBox)
        widget->clear_visible_focus();
    // The handle must exist before the callback is installed, because it is the callback's data.
    HWND h2 = attach(widget, dialogHwnd, m_tmplId);
    detail::registerItem(dialogHwnd, m_tmplId, h2);
    widget->callback(onWidgetCallback, h2);
    if (m_style & cs::Disabled) widget->deactivate();
    if (m_style & cs::Hidden) widget->hide();
}

// Gives an empty string once the widget is gone, for a slider, and for a list with no selection.
std::string Control::text() const {
    Fl_Widget* w = widget();
    if (!w) return {};
    switch (m_kind) {
        case ControlKind::Entry:
            return static_cast<Fl_Input*>(w)->value();
        case ControlKind::DropDownList: {
            int i = selectedItem();
            return i >= 0 ? m_items[i].text : std::string();
        }
        case ControlKind::Slider:
            return {};
        default:
            return w->label() ? w->label() : "";
    }
}

// For an entry the dialog is called before this returns, so an EN_CHANGE handler that sets the
// same entry again re-enters this method.
void Control::setText(const std::string& text) {
    Fl_Widget* w = widget();
    if (!w) return;
    switch (m_kind) {
        case ControlKind::Entry:
            static_cast<Fl_Input*>(w)->value(text.c_str());
            notify(EN_CHANGE);  // as an edit control does for WM_SETTEXT
            break;
        case ControlKind::DropDownList:
        case ControlKind::Slider:
            break;
        default:
            Window::setText(text);
            break;
    }
}

UINT Control::checkState() const {
    if (m_kind != ControlKind::CheckBox && m_kind != ControlKind::RadioButton) return BST_UNCHECKED;
    return static_cast<Fl_Button*>(widget())->value() ? BST_CHECKED : BST_UNCHECKED;
}

void Control::setCheckState(UINT state) {
    if (m_kind != ControlKind::CheckBox && m_kind != ControlKind::RadioButton) return;
    // Only BST_CHECKED sets the button; other states clear it. No BN_CLICKED follows, since
    // value() runs no callback.
    static_cast<Fl_Button*>(widget())->value(state == BST_CHECKED ? 1 : 0);
}

void Control::userClick() {
    // active_r() also looks at the parents, so a click does nothing while the whole dialog is
    // disabled.
    if (!widget() || !widget()->active_r()) return;
    HWND self = hwnd();
    if (m_style & cs::Auto) {
        if (m_kind == ControlKind::CheckBox) {
            setCheckState(checkState() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        } else if (m_kind == ControlKind::RadioButton) {
            // The group: from the nearest Group-styled control at or before this one up to the next.
            const auto& all = m_dialog.controls();
            // Take controls A (Group), B, C, D (Group) and a click on radio button B: me is 1,
            // first goes back to 0, last stops at 3. A and C are cleared, B is set, D is
            // untouched.
            std::size_t me = 0;
            while (me < all.size() && all[me].get() != this) ++me;
            std::size_t first = me;
            while (first > 0 && !(all[first]->style() & cs::Group)) --first;
            std::size_t last = me + 1;
            while (last < all.size() && !(all[last]->style() & cs::Group)) ++last;
            for (std::size_t i = first; i < last; ++i)
                if (all[i]->kind() == ControlKind::RadioButton && (all[i]->style() & cs::Auto))
                    all[i]->setCheckState(i == me ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    if (IsWindow(self)) notify(BN_CLICKED);
}

// The low word carries the control id, the high word the code, and lParam the control's handle.
// The call is direct, so the dialog has finished with it on return.
void Control::notify(UINT code) {
    if (m_dialog.hwnd())
        m_dialog.windowProc(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(m_tmplId), code),
                            reinterpret_cast<LPARAM>(hwnd()));
}

// The position shares wParam with the code and gets only 16 bits: -1 arrives as 65535. A handler
// that needs the full value can ask with TBM_GETPOS.
void Control::notifyScroll(UINT code) {
    if (m_dialog.hwnd())
        m_dialog.windowProc(WM_HSCROLL, MAKEWPARAM(code, static_cast<unsigned>(sliderPos())),
                            reinterpret_cast<LPARAM>(hwnd()));
}

// Returns the index where the item ended up. A Sorted list ignores insertAt; otherwise an index
// outside the list, such as -1, appends.
int Control::addItem(const std::string& text, int insertAt) {
    int index;
    if (m_style & cs::Sorted) {
        // upper_bound puts a new item after those that compare equal: "b" added to a, B, c gets
        // index 2.
        auto it = std::upper_bound(
            m_items.begin(), m_items.end(), text,
            [](const std::string& t, const Item& i) { return detail::lessNoCase(t, i.text); });
        index = static_cast<int>(it - m_items.begin());
    } else {
        index = (insertAt < 0 || insertAt > static_cast<int>(m_items.size()))
                    ? static_cast<int>(m_items.size())
                    : insertAt;
    }
    // Read before the insertion, because the selection is kept as an index and has to follow its
    // item: with item 1 selected, inserting at 0 makes it 2.
    int sel = selectedItem();
    m_items.insert(m_items.begin() + index, Item{text, 0});
    rebuildMenu();
    if (sel >= 0) selectItem(sel >= index ? sel + 1 : sel);
    return index;
}

// Must run after each change to m_items. It keeps the selected index, not the selected item, so
// callers that shift items correct the selection afterwards.
void Control::rebuildMenu() {
    auto* c = static_cast<Fl_Choice*>(widget());
    // The selection is worked out from a pointer into m_menu, so it has to be read before that
    // array is replaced.
    int sel = selectedItem();
    m_menuLabels.clear();
    // All labels are stored before their c_str() pointers are taken below; a vector that grew
    // later could move the strings and leave the menu pointing at freed memory.
    for (const Item& i : m_items) m_menuLabels.push_back(detail::menuLabelText(i.text));
    // The extra zeroed entry has no text, which marks the end of an FLTK menu.
    m_menu.assign(m_items.size() + 1, Fl_Menu_Item{});
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        m_menu[i].text = m_menuLabels[i].c_str();
        m_menu[i].labelsize_ = static_cast<Fl_Fontsize>(c->textsize());
    }
    // FLTK uses this array in place without copying it, which is why m_menu and m_menuLabels are
    // members.
    c->menu(m_menu.data());
    if (sel >= 0 && sel < static_cast<int>(m_items.size()))
        c->value(sel);
    else
        c->value(static_cast<const Fl_Menu_Item*>(nullptr));
    c->redraw();
}

// An index outside the list, usually -1, clears the selection. No CBN_SELCHANGE is sent.
void Control::selectItem(int index) {
    auto* c = static_cast<Fl_Choice*>(widget());
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        c->value(static_cast<const Fl_Menu_Item*>(nullptr));
    else
        c->value(index);
    c->redraw();
}

int Control::selectedItem() const {
    auto* c = static_cast<Fl_Choice*>(widget());
    const Fl_Menu_Item* m = c->mvalue();
    if (!m || m_items.empty()) return -1;
    // The menu is flat, so the distance from its start is the item index. The range test below
    // rules out the end marker.
    int i = static_cast<int>(m - m_menu.data());
    return i >= 0 && i < static_cast<int>(m_items.size()) ? i : -1;
}

int Control::sliderPos() const {
    if (m_kind != ControlKind::Slider) return 0;
    return static_cast<int>(static_cast<Fl_Slider*>(widget())->value());
}

void Control::setSliderPos(int pos) {
    auto* s = static_cast<Fl_Slider*>(widget());
    // The inner max keeps the clamp bounds in order while m_min is above m_max, as can happen
    // between two range messages.
    s->value(std::clamp(pos, m_min, std::max(m_min, m_max)));
    s->redraw();
}

// Minimum and maximum may arrive one at a time. Going from 0..100 to 200..300, the first message
// stores 200 and 100 and the widget gets 200..200; the second makes it 200..300.
void Control::setSliderRange(int lo, int hi) {
    m_min = lo;
    m_max = hi;
    auto* s = static_cast<Fl_Slider*>(widget());
    int pos = sliderPos();
    s->bounds(lo, std::max(lo, hi));
    setSliderPos(pos);
}

// Text and button messages are tried first for every kind, then those of lists and sliders. An
// unknown message, or one meant for another kind, clears handled so that SendMessage passes it on.
LRESULT Control::controlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (msg) {
        case WM_SETTEXT:
            setText(lParam ? reinterpret_cast<const char*>(lParam) : "");
            return TRUE;
        case WM_GETTEXT: {
            std::string t = text();
            char* buf = reinterpret_cast<char*>(lParam);
            if (!buf || wParam == 0) return 0;
            // wParam is the buffer size including the null: "hello" with size 4 is cut to "hel"
            // and 3 is returned.
            std::size_t n = std::min<std::size_t>(t.size(), wParam - 1);
            std::memcpy(buf, t.data(), n);
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(text().size());
        case BM_GETCHECK:
            return checkState();
        case BM_SETCHECK:
            setCheckState(static_cast<UINT>(wParam));
            return 0;
        case BM_CLICK:
            userClick();
            return 0;
        default:
            break;
    }
    if (m_kind == ControlKind::DropDownList) {
        int n = static_cast<int>(m_items.size());
        // The signed step keeps an index of -1 negative, so the range checks below catch it.
        int i = static_cast<int>(static_cast<std::intptr_t>(wParam));
        switch (msg) {
            case CB_ADDSTRING:
                return addItem(lParam ? reinterpret_cast<const char*>(lParam) : "", -1);
            case CB_INSERTSTRING:
                return addItem(lParam ? reinterpret_cast<const char*>(lParam) : "", i);
            case CB_DELETESTRING: {
                if (i < 0 || i >= n) return CB_ERR;
                int sel = selectedItem();
                m_items.erase(m_items.begin() + i);
                rebuildMenu();
                // Later items move down by one: deleting item 1 turns selection 3 into 2,
                // selection 1 into none, and leaves 0 alone.
                selectItem(sel == i ? -1 : sel > i ? sel - 1 : sel);
                return n - 1;
            }
            case CB_GETCOUNT:
                return n;
            case CB_GETCURSEL:
                return selectedItem();
            case CB_SETCURSEL:
                // A bad index still clears the selection, so CB_ERR here does not mean that
                // nothing changed.
                if (i < 0 || i >= n) {
                    selectItem(-1);
                    return CB_ERR;
                }
                selectItem(i);
                return i;
            case CB_GETLBTEXTLEN:
                return i >= 0 && i < n ? static_cast<LRESULT>(m_items[i].text.size()) : CB_ERR;
            case CB_GETLBTEXT:
                if (i < 0 || i >= n || !lParam) return CB_ERR;
                // The message carries no buffer size; the caller must have room for the
                // CB_GETLBTEXTLEN result plus a null.
                std::strcpy(reinterpret_cast<char*>(lParam), m_items[i].text.c_str());
                return static_cast<LRESULT>(m_items[i].text.size());
            case CB_RESETCONTENT:
                m_items.clear();
                rebuildMenu();
                return 0;
            case CB_GETITEMDATA:
                return i >= 0 && i < n ? m_items[i].data : CB_ERR;
            case CB_SETITEMDATA:
                if (i < 0 || i >= n) return CB_ERR;
                m_items[i].data = lParam;
                return 0;
            case CB_FINDSTRINGEXACT: {
                const char* t = lParam ? reinterpret_cast<const char*>(lParam) : "";
                // The search starts after item i and wraps round: with i = 2 and 5 items the order
                // is 3, 4, 0, 1, 2. With -1 it runs once from the top.
                for (int k = std::max(0, i + 1); k < n; ++k)
                    if (strcasecmp(m_items[k].text.c_str(), t) == 0) return k;
                for (int k = 0; k < std::min(n, std::max(0, i + 1)); ++k)
                    if (strcasecmp(m_items[k].text.c_str(), t) == 0) return k;
                return CB_ERR;
            }
            default:
                break;
        }
    }
    if (m_kind == ControlKind::Slider) {
        auto* s = static_cast<SliderWidget*>(widget());
        switch (msg) {
            case TBM_GETPOS:
                return sliderPos();
            case TBM_GETRANGEMIN:
                return m_min;
            case TBM_GETRANGEMAX:
                return m_max;
            case TBM_SETPOS:
                setSliderPos(static_cast<int>(lParam));
                return 0;
            case TBM_SETRANGE:
                // The low word is the minimum and the high word the maximum. The SHORT casts
                // restore the sign, so 0xFFF6 is read as -10.
                setSliderRange(static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                               static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam))));
                return 0;
            case TBM_SETRANGEMIN:
                setSliderRange(static_cast<int>(lParam), m_max);
                return 0;
            case TBM_SETRANGEMAX:
                setSliderRange(m_min, static_cast<int>(lParam));
                return 0;
            case TBM_SETTICFREQ:
                // At least 1, because the tick loop in draw() advances by this amount.
                m_tickFreq = std::max(1, static_cast<int>(wParam));
                s->tickFrequency = m_tickFreq;
                s->redraw();
                return 0;
            case TBM_GETTICFREQ_:
                return m_tickFreq;
            default:
                break;
        }
    }
    handled = false;
    return 0;
}

// ---- Dialog-item functions --------------------------------------------------------------------------

namespace {
Control* controlAt(HWND hDlg, int id) {
    auto* d = dynamic_cast<Dialog*>(detail::lookup(hDlg));
    return d ? d->control(id) : nullptr;
}
}  // namespace

}  // namespace ui

using ui::Control;

HWND GetDlgItem(HWND hDlg, int id) { return hDlg ? ui::detail::findItem(hDlg, id) : nullptr; }

int GetDlgCtrlID(HWND hwnd) {
    ui::Window* w = ui::detail::lookup(hwnd);
    return w ? w->controlId() : 0;
}

BOOL SetWindowText(HWND hwnd, const char* text) {
    std::string t = text ? text : "";
    // Off the UI thread the text is copied into the task, since the caller's buffer may be gone
    // when it runs. TRUE then means only that the task was queued, and the handle is looked up
    // afresh at that time.
    if (!ui::isUiThread()) {
        if (!IsWindow(hwnd)) return FALSE;
        return ui::postToUiThread([hwnd, t] {
            if (ui::Window* w = ui::detail::lookup(hwnd)) w->setText(t);
        })
                   ? TRUE
                   : FALSE;
    }
    ui::Window* w = ui::detail::lookup(hwnd);
    if (!w) return FALSE;
    w->setText(t);
    return TRUE;
}

int GetWindowText(HWND hwnd, char* buffer, int cchMax) {
    if (!buffer || cchMax <= 0) return 0;
    // Emptied first, so a failure below still leaves the caller a valid string.
    buffer[0] = 0;
    if (!ui::isUiThread()) return 0;
    ui::Window* w = ui::detail::lookup(hwnd);
    if (!w) return 0;
    std::string t = w->text();
    std::size_t n = std::min<std::size_t>(t.size(), static_cast<std::size_t>(cchMax - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int GetWindowTextLength(HWND hwnd) {
    ui::Window* w = ui::detail::lookup(hwnd);
    return w && ui::isUiThread() ? static_cast<int>(w->text().size()) : 0;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!ui::isUiThread()) return 0;
    ui::Window* w = ui::detail::lookup(hwnd);
    if (!w) return 0;
    if (auto* c = dynamic_cast<Control*>(w)) {
        bool handled = false;
        LRESULT r = c->controlMessage(msg, wParam, lParam, handled);
        // A control's unhandled messages go on to windowProc like those of other windows.
        if (handled) return r;
    } else if (msg == WM_SETTEXT) {
        w->setText(lParam ? reinterpret_cast<const char*>(lParam) : "");
        return TRUE;
    }
    return w->windowProc(msg, wParam, lParam);
}

LRESULT SendDlgItemMessage(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(hDlg, id), msg, wParam, lParam);
}

BOOL SetDlgItemText(HWND hDlg, int id, const char* text) {
    // The whole call is repeated on the UI thread, so the item is looked up there and not here.
    if (!ui::isUiThread()) {
        std::string t = text ? text : "";
        if (!IsWindow(hDlg)) return FALSE;
        return ui::postToUiThread([hDlg, id, t] { SetDlgItemText(hDlg, id, t.c_str()); }) ? TRUE : FALSE;
    }
    HWND h = GetDlgItem(hDlg, id);
    return h ? SetWindowText(h, text) : FALSE;
}

UINT GetDlgItemText(HWND hDlg, int id, char* buffer, int cchMax) {
    HWND h = GetDlgItem(hDlg, id);
    if (!h) {
        if (buffer && cchMax > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowText(h, buffer, cchMax));
}

BOOL SetDlgItemInt(HWND hDlg, int id, UINT value, BOOL bSigned) {
    // Value 4294967295 is written as "-1" when signed and as "4294967295" otherwise.
    std::string t = bSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemText(hDlg, id, t.c_str());
}

UINT GetDlgItemInt(HWND hDlg, int id, BOOL* translated, BOOL bSigned) {
    // Set first so that each early return reports failure; the 0 returned alone could also be a
    // real value.
    if (translated) *translated = FALSE;
    Control* c = ui::isUiThread() ? ui::controlAt(hDlg, id) : nullptr;
    if (!c) return 0;
    long long v = 0;
    if (!ui::parseInt(c->text(), bSigned != FALSE, v)) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND hDlg, int id, UINT check) {
    if (!ui::isUiThread()) {
        if (!IsWindow(hDlg)) return FALSE;
        return ui::postToUiThread([=] { CheckDlgButton(hDlg, id, check); }) ? TRUE : FALSE;
    }
    Control* c = ui::controlAt(hDlg, id);
    if (!c) return FALSE;
    c->setCheckState(check);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
    Control* c = ui::controlAt(hDlg, id);
    return c ? c->checkState() : BST_UNCHECKED;
}

BOOL CheckRadioButton(HWND hDlg, int idFirst, int idLast, int idCheck) {
    auto* d = dynamic_cast<ui::Dialog*>(ui::detail::lookup(hDlg));
    if (!d) return FALSE;
    // Goes by id, not by position or Group style, and treats check boxes the same way. If idCheck
    // is outside the range, all matching buttons are cleared.
    for (const auto& c : d->controls())
        if (c->id() >= idFirst && c->id() <= idLast &&
            (c->kind() == ui::ControlKind::RadioButton || c->kind() == ui::ControlKind::CheckBox))
            c->setCheckState(c->id() == idCheck ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}
