// Dialog templates written as C++ tables, and dialogs built from them.
//
// Positions and sizes are in dialog units: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height, measured on the font the controls use
// (FLTK's default face; the template's point size 8 maps to FLTK's default size).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace ui {

enum class ControlKind {
    Label,         // static text; AlignLeft (default), AlignRight, AlignCentre
    Entry,         // single-line edit; Digits, Border
    PushButton,    // Default, Multiline
    CheckBox,      // Auto
    RadioButton,   // Auto; a Group style starts a new group
    GroupBox,      // frame with a caption; takes no input
    DropDownList,  // Sorted; items carry data (CB_SETITEMDATA)
    Slider,        // horizontal trackbar; Ticks (automatic tick marks along its top side)
};

// Dialog styles.
namespace ds {
constexpr DWORD Caption = 0x0001;
constexpr DWORD SystemMenu = 0x0002;  // a close box
constexpr DWORD MinimizeBox = 0x0004;
constexpr DWORD ModalFrame = 0x0008;
constexpr DWORD Visible = 0x0010;  // shown when created
constexpr DWORD Child = 0x0020;    // a child window inside its parent (pages, dialog bars)
constexpr DWORD SetForeground = 0x0040;
constexpr DWORD Popup = 0x0080;
}  // namespace ds

// Control styles.
namespace cs {
constexpr DWORD TabStop = 0x0001;
constexpr DWORD Group = 0x0002;  // starts a radio-button group (and a tab group)
constexpr DWORD Disabled = 0x0004;
constexpr DWORD Hidden = 0x0008;
constexpr DWORD Border = 0x0010;
constexpr DWORD Digits = 0x0020;  // entry accepts typed digits only
constexpr DWORD AlignLeft = 0x0000;
constexpr DWORD AlignRight = 0x0040;
constexpr DWORD AlignCentre = 0x0080;
constexpr DWORD Default = 0x0100;    // default push button: Enter clicks it
constexpr DWORD Multiline = 0x0200;  // button text wraps
constexpr DWORD Auto = 0x0400;       // check box / radio button changes its own state when clicked
constexpr DWORD Sorted = 0x0800;     // drop-down list keeps its items sorted
constexpr DWORD Ticks = 0x1000;      // slider shows tick marks
}  // namespace cs

struct ControlTemplate {
    int id;  // -1 for "no id" (static texts, group boxes)
    ControlKind kind;
    std::string text;
    int x, y, cx, cy;  // dialog units
    DWORD style = 0;
};

struct DialogTemplate {
    std::string caption;
    int pointSize = 8;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; x, y relative to the owner's client area
    DWORD style = ds::Caption | ds::ModalFrame | ds::Popup;
    std::vector<ControlTemplate> controls;  // in tab order; also the drawing order
    // Positions and sizes in pixels instead of dialog units (for layouts computed by code).
    bool pixels = false;
};

// Dialog-unit conversion for a template's font.
struct DialogUnits {
    int baseX;  // average character width in pixels
    int baseY;  // character height in pixels
    int toPixelsX(int du) const { return (du * baseX + 2) / 4; }
    int toPixelsY(int du) const { return (du * baseY + 4) / 8; }
    RECT toPixels(int x, int y, int cx, int cy) const;
};
// The units of a template's point size: measured with the display's font when one is available,
// from fixed metrics of FLTK's default face otherwise (so headless runs agree with each other).
DialogUnits dialogUnits(int pointSize);
// Pixel font size the controls of a template with that point size use.
int fontPixelSize(int pointSize);

class Control;

// A dialog. Subclass it and override the handlers; or use windowProc for every message.
// The object lives independently of its window: create/doModal make the window, destroy (or
// EndDialog for modal dialogs) removes it, and the object can be deleted any time after.
class Dialog : public Window {
  public:
    explicit Dialog(DialogTemplate tmpl);
    ~Dialog() override;

    const DialogTemplate& dialogTemplate() const { return m_template; }

    // Modeless: builds the window (WM_INITDIALOG runs before create returns) and shows it when the
    // template is Visible. A Child template is placed in parent's client area; otherwise parent is the
    // owner. False when the window already exists.
    bool create(HWND parent);
    // Modal: builds, shows and runs the dialog until EndDialog; returns the code, -1 when it cannot be
    // shown (no display and no answer script, or already running). Under an answer script the script
    // acts in place of the person.
    INT_PTR doModal(HWND owner);
    // Destroys the window (WM_DESTROY, then WM_NCDESTROY and postNcDestroy).
    void destroy();
    bool isModal() const { return m_modal; }

    HWND item(int id) const { return GetDlgItem(hwnd(), id); }
    // Convenience over the dialog-item functions.
    void setItemText(int id, const std::string& text) { SetDlgItemText(hwnd(), id, text.c_str()); }
    std::string itemText(int id) const;
    void setItemInt(int id, int value) { SetDlgItemInt(hwnd(), id, static_cast<UINT>(value), TRUE); }
    // nullopt when the text is not a number.
    std::optional<int> itemInt(int id) const;
    void enableItem(int id, bool enable) { EnableWindow(item(id), enable ? TRUE : FALSE); }
    void checkItem(int id, bool check) { CheckDlgButton(hwnd(), id, check ? BST_CHECKED : BST_UNCHECKED); }
    bool itemChecked(int id) const { return IsDlgButtonChecked(hwnd(), id) == BST_CHECKED; }

    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    Fl_Group* childContainer() const override;
    bool destroyWindow() override {
        destroy();
        return true;
    }

    // Internal: the control objects, in template order.
    Control* control(int id) const;
    const std::vector<std::unique_ptr<Control>>& controls() const { return m_controls; }
    // Internal: Enter and Escape.
    void defaultKey(bool enter);

  protected:
    // WM_INITDIALOG; return true to let the first tab stop take the focus.
    virtual bool onInitDialog() { return true; }
    // WM_COMMAND. The default calls onOK for IDOK and onCancel for IDCANCEL.
    virtual void onCommand(int id, UINT code, HWND control);
    // Default: EndDialog(IDOK) when modal, nothing when modeless.
    virtual void onOK();
    // Default: EndDialog(IDCANCEL) when modal, nothing when modeless.
    virtual void onCancel();
    // The close box. Default: the command IDCANCEL.
    virtual void onClose();
    // WM_HSCROLL from a slider: every movement while dragging (TB_THUMBTRACK), then TB_ENDTRACK.
    virtual void onHScroll(int id, UINT code, int position) {
        (void)id;
        (void)code;
        (void)position;
    }
    // Messages not handled above (posted messages, WM_APP ranges, ...). Default returns 0.
    virtual LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // After the window is gone (the last thing that touches the object; deleting this is allowed).
    virtual void postNcDestroy() {}

  private:
    bool build(HWND parent, bool modal);
    void focusFirstTabStop();
    bool m_focusFirst = false;

    DialogTemplate m_template;
    std::vector<std::unique_ptr<Control>> m_controls;
    std::unique_ptr<Fl_Widget> m_window;
    bool m_modal = false;
    bool m_ended = false;
    INT_PTR m_result = 0;
    friend BOOL(::EndDialog)(HWND, INT_PTR);
};

}  // namespace ui
