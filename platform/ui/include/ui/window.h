// Window objects: a C++ object bound to a window handle while its window exists.
#pragma once

#include <string>

#include "ui/win.h"

class Fl_Widget;
class Fl_Group;
class Fl_Window;

namespace ui {

// Base of dialogs, frame windows, views and controls. The handle is allocated when the window is
// created and retired when it is destroyed; handles are never reused, so a stale handle is simply a
// window that no longer exists.
class Window {
  public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // The FLTK widget of the window; null while it does not exist.
    Fl_Widget* widget() const { return m_widget; }
    // Where child windows go (a group or a sub-window); coordinates of children added there are
    // relative to clientOrigin().
    virtual Fl_Group* childContainer() const;
    POINT clientOrigin() const;

    // Every message sent or posted to the window. The default returns 0.
    virtual LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Caption or text (SetWindowText / GetWindowText). The default uses the widget's label.
    virtual std::string text() const;
    virtual void setText(const std::string& text);
    // DestroyWindow on this handle; false for windows that cannot be destroyed alone (controls).
    virtual bool destroyWindow() { return false; }
    // Visibility of a top-level window as the program sees it (also without a display).
    bool shownFlag() const { return m_shown; }
    void setShownFlag(bool shown) { m_shown = shown; }
    HWND parentHandle() const { return m_parent; }
    HWND ownerHandle() const { return m_owner; }
    int controlId() const { return m_id; }
    void setControlId(int id) { m_id = id; }

    // Looks up the object of a live window on the UI thread; null otherwise.
    static Window* fromHandle(HWND hwnd);

  protected:
    // Gives the object a handle for widget (which the object owns or whose owner outlives the binding).
    HWND attach(Fl_Widget* widget, HWND parent, int id);
    // Retires the handle: queued messages for it are released, later posts fail. The widget is not
    // deleted here.
    void detach();

    HWND m_parent = nullptr;
    HWND m_owner = nullptr;
    int m_id = 0;

  private:
    HWND m_hwnd = nullptr;
    bool m_shown = false;
    Fl_Widget* m_widget = nullptr;
};

// A window of the caller's own FLTK class placed inside another window (a video window inside a view
// or a dialog): the handle layer gives it a handle, a parent and a place. With no parent it is a
// top-level window. UI thread only.
class ChildWindow : public Window {
  public:
    ChildWindow() = default;
    ~ChildWindow() override;
    // Takes ownership of window (created by the caller, not yet shown, not in any group) and places it
    // at r in parent's client coordinates (screen coordinates when parent is null). Shown when visible
    // and the parent's top-level window is shown. False when parent is given but gone.
    bool create(Fl_Window* window, HWND parent, const RECT& r, bool visible);
    void destroy();
    bool destroyWindow() override {
        destroy();
        return true;
    }
    // SetParent: moves the window (its client position kept); the old parent handle.
    HWND reparent(HWND newParent);
    // Where the window's mouse messages go instead of to itself (a message drain), or null.
    void setMessageDrain(HWND drain) { m_drain = drain; }
    HWND messageDrain() const { return m_drain; }
    // Forwards a mouse message from the window's own event handling: to the drain, with the point
    // mapped into the drain's client coordinates; false when there is no live drain.
    bool forwardMouse(UINT msg, WPARAM flags, POINT clientPoint);

  private:
    HWND m_drain = nullptr;
};

}  // namespace ui
