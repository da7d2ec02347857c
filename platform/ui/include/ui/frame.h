// A frame window: menu, toolbar, status bar, dialog bars and a client view; and the rubber-band
// rectangle tracker of the view. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialog.h"
#include "ui/window.h"

namespace ui {

// Standard command ids.
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;

struct MenuItem {
    std::string text;             // "&File"; '&' marks the mnemonic
    int id = 0;                   // command id; 0 with no items for a separator
    std::vector<MenuItem> items;  // a pop-up when not empty

    MenuItem(std::string t, int commandId) : text(std::move(t)), id(commandId) {}
    MenuItem(std::string t, std::vector<MenuItem> popup) : text(std::move(t)), items(std::move(popup)) {}
    static MenuItem separator() { return MenuItem(std::string(), 0); }
};

struct ToolButton {
    int id = 0;        // 0: a separator
    std::string face;  // text drawn on the button (FLTK symbols like "@>" allowed)
};

// The state an update handler sets for one command (menu items and toolbar buttons follow it).
class CmdUI {
  public:
    explicit CmdUI(int id) : m_nID(id) {}
    void Enable(bool enable = true) { m_enabled = enable; }
    void SetCheck(int check = 1) { m_checked = check != 0; }
    int m_nID;
    bool m_enabled = true;
    bool m_checked = false;
};

// Drawing for the view's erase and paint handlers, in client coordinates.
class Painter {
  public:
    Painter(int originX, int originY, RECT clip) : m_ox(originX), m_oy(originY), m_clip(clip) {}
    // The area being repainted.
    RECT clipRect() const { return m_clip; }
    void fillRect(const RECT& r, COLORREF colour);
    void frameRect(const RECT& r, COLORREF colour);

  private:
    int m_ox, m_oy;
    RECT m_clip;
};

// The client area of a frame: a sub-window, so that windows placed in it (a video window) use its
// client coordinates.
class View : public Window {
  public:
    View() = default;
    ~View() override;
    // Fill colour of the default background erase.
    void setBackgroundColour(COLORREF colour) { m_background = colour; }

    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    Fl_Group* childContainer() const override;

    // Internal: the widget calls these.
    void drawNow();
    class RectTracker* m_tracker = nullptr;

  protected:
    // Background erase; return true when erased. The default fills the clip with the background colour.
    virtual bool onEraseBackground(Painter& painter);
    // Drawing after the erase; draws nothing by default.
    virtual void onPaint(Painter& painter) { (void)painter; }
    // Left button pressed at a client point; flags are MK_ values.
    virtual void onLButtonDown(UINT flags, POINT point) {
        (void)flags;
        (void)point;
    }
    virtual void onSize(int cx, int cy) {
        (void)cx;
        (void)cy;
    }

  private:
    friend class FrameWindow;
    void build(HWND frame, int x, int y, int w, int h);
    void unbuild();
    COLORREF m_background = RGB(255, 255, 255);
};

class FrameWindow : public Window {
  public:
    explicit FrameWindow(std::string title);
    ~FrameWindow() override;

    // Set up before create.
    void setMenu(std::vector<MenuItem> menu) { m_menu = std::move(menu); }
    void setToolBar(std::vector<ToolButton> buttons) { m_buttons = std::move(buttons); }
    // Status-bar indicator panes on the right, e.g. {"CAP", "NUM", "SCRL"}.
    void setIndicators(std::vector<std::string> panes) { m_indicators = std::move(panes); }
    // "prompt\ntooltip": the status-bar prompt while the pointer is over the command's button, and its
    // tooltip.
    void setCommandText(int id, std::string promptAndTip) { m_texts[id] = std::move(promptAndTip); }
    // The text the status bar shows when no prompt is shown.
    void setIdleText(std::string text) { m_idleText = std::move(text); }
    // A bar from a Child dialog template, docked at the bottom above the status bar; the dialog keeps
    // its own handlers. Borrowed: it may be destroyed before the frame (as members of a derived frame
    // are), the frame then leaves it alone.
    void addDialogBar(Dialog& bar, int id) { m_bars.push_back({&bar, id, nullptr}); }
    // The client view (borrowed, as the bars are).
    void setView(View& view) { m_view = &view; }

    // Command handlers (menu items, toolbar buttons) and their update handlers. A command with neither
    // is shown disabled. ID_APP_EXIT, ID_VIEW_TOOLBAR and ID_VIEW_STATUS_BAR have default handlers.
    void onCommand(int id, std::function<void()> handler) { m_handlers[id] = std::move(handler); }
    void onUpdate(int id, std::function<void(CmdUI&)> update) { m_updates[id] = std::move(update); }

    // Builds the window (client width × height in pixels), runs onCreate, and shows it. False when
    // onCreate refuses (the window is then destroyed again).
    bool create(int width, int height);
    void destroy();
    bool destroyWindow() override {
        destroy();
        return true;
    }

    // Runs every update handler now (they also run when the event loop is idle).
    void updateCommands();
    void setStatusText(const std::string& text);
    std::string statusText() const;
    void showToolBar(bool show);
    void showStatusBar(bool show);
    bool toolBarVisible() const { return m_toolBarShown; }
    bool statusBarVisible() const { return m_statusShown; }
    // The state last shown for a command (after updateCommands).
    CmdUI commandState(int id) const;
    // As if a person chose the command from the menu or the toolbar (nothing when it is disabled).
    void choose(int id);
    // Places the bars and the view for the current client size.
    void layout();

    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Internal.
    void pointerOverButton(int id, bool over);
    void dispatchCommand(int id);

  protected:
    // After the window, the bars and the view exist, before showing; false fails create.
    virtual bool onCreate() { return true; }
    // After the frame's own layout on a size change.
    virtual void onSize(int cx, int cy) {
        (void)cx;
        (void)cy;
    }
    // WM_DESTROY, before the bars and the view go.
    virtual void onDestroy() {}
    // The close box and ID_APP_EXIT. Default: destroy and PostQuitMessage(0).
    virtual void onClose();
    virtual LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
        (void)msg;
        (void)wParam;
        (void)lParam;
        return 0;
    }

  private:
    struct Bar {
        Dialog* dialog;
        int id;
        HWND hwnd;             // set at create; the bar is used only while this handle is alive
        int naturalWidth = 0;  // its template's width; a narrower frame shrinks its controls evenly
    };
    // The bar or view while its window exists (borrowed objects may die before the frame does).
    Dialog* liveBar(const Bar& b) const;
    View* liveView() const;
    HWND m_viewHwnd = nullptr;
    struct Parts;
    std::string m_title;
    std::vector<MenuItem> m_menu;
    std::vector<ToolButton> m_buttons;
    std::vector<std::string> m_indicators;
    std::map<int, std::string> m_texts;
    std::string m_idleText = "Ready";
    std::vector<Bar> m_bars;
    View* m_view = nullptr;
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, std::function<void(CmdUI&)>> m_updates;
    std::map<int, CmdUI> m_states;
    std::unique_ptr<Parts> m_parts;
    bool m_toolBarShown = true;
    bool m_statusShown = true;
};

// The rubber band: tracks the mouse from a point in the view until the button is released.
class RectTracker {
  public:
    // Returns true when the pointer moved and the rectangle is not empty; false for a click without a
    // drag and for Escape (which cancels). m_rect holds the rectangle in view client coordinates, from
    // the start point to the release point (so inverted when dragged up or left and allowInvert;
    // otherwise normalised).
    bool TrackRubberBand(HWND view, POINT start, bool allowInvert = true);
    RECT m_rect{0, 0, 0, 0};

    // Internal: the view's widget reports the pointer.
    void moved(int x, int y);
    void finished(bool cancelled);

  private:
    void drawBand();
    HWND m_view = nullptr;
    POINT m_start{0, 0};
    POINT m_end{0, 0};
    bool m_done = false;
    bool m_cancelled = false;
    bool m_moved = false;
};

inline void normalizeRect(RECT& r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
}

}  // namespace ui
