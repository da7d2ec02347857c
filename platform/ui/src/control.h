// Controls of dialogs: one class per kind over its FLTK widget.
#pragma once

#include <FL/Fl_Menu_Item.H>

#include <string>
#include <vector>

#include "ui/dialog.h"

namespace ui {

class Control : public Window {
  public:
    Control(Dialog& dialog, const ControlTemplate& tmpl);
    ~Control() override;

    ControlKind kind() const { return m_kind; }
    DWORD style() const { return m_style; }
    int id() const { return m_tmplId; }
    Dialog& dialog() const { return m_dialog; }

    // Creates the widget in the dialog's window at pixel rectangle r.
    void create(HWND dialogHwnd, const RECT& r, int fontSize);
    // Retires the handle (the widget goes with the dialog's window).
    void release() { detach(); }

    std::string text() const override;
    void setText(const std::string& text) override;
    UINT checkState() const;
    void setCheckState(UINT state);
    // Control messages (CB_, TBM_, BM_, WM_SETTEXT, ...); handled is false for anything else.
    LRESULT controlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

    // What a person's click does (automatic state change, then the notification).
    void userClick();
    // Sends WM_COMMAND with a notification code to the dialog.
    void notify(UINT code);
    // Sends WM_HSCROLL (sliders).
    void notifyScroll(UINT code);

    // Drop-down lists.
    struct Item {
        std::string text;
        LPARAM data = 0;
    };
    int addItem(const std::string& text, int insertAt);
    void selectItem(int index);
    int selectedItem() const;
    const std::vector<Item>& items() const { return m_items; }
    void rebuildMenu();

    // Sliders.
    int sliderPos() const;
    void setSliderPos(int pos);
    void setSliderRange(int lo, int hi);
    int rangeMin() const { return m_min; }
    int rangeMax() const { return m_max; }
    int tickFrequency() const { return m_tickFreq; }

  private:
    Dialog& m_dialog;
    ControlKind m_kind;
    DWORD m_style;
    int m_tmplId;
    std::string m_initialText;
    std::vector<Item> m_items;
    std::vector<std::string> m_menuLabels;
    std::vector<Fl_Menu_Item> m_menu;
    int m_min = 0, m_max = 100, m_tickFreq = 1;
};

}  // namespace ui
