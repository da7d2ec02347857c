// A dialog that records what it is told, for the tests.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog.h"

namespace uitest {

// Turns the virtual handlers of a dialog into one ordered list, so a test can compare a whole run
// of notifications with a single operator== instead of checking flags.
struct Event {
    UINT msg;
    int id;
    UINT code;
    int pos;
    bool operator==(const Event&) const = default;
};

class Recorder : public ui::Dialog {
  public:
    using ui::Dialog::Dialog;
    std::vector<Event> events;
    int inits = 0;
    bool ncDestroyed = false;
    std::function<void(Recorder&, int id, UINT code)> onCmd;

  protected:
    bool onInitDialog() override {
        ++inits;
        return true;
    }
    void onCommand(int id, UINT code, HWND control) override {
        // Goes in before onCmd and the base handler run, so a hook already finds its own command
        // in events.
        events.push_back({WM_COMMAND, id, code, 0});
        if (onCmd) onCmd(*this, id, code);
        ui::Dialog::onCommand(id, code, control);
    }
    void onHScroll(int id, UINT code, int pos) override { events.push_back({WM_HSCROLL, id, code, pos}); }
    void onClose() override {
        events.push_back({WM_CLOSE, 0, 0, 0});
        ui::Dialog::onClose();
    }
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Messages below WM_APP are dropped here; both parameters are narrowed to int.
        if (msg >= WM_APP) events.push_back({msg, static_cast<int>(wParam), 0, static_cast<int>(lParam)});
        return 0;
    }
    void postNcDestroy() override { ncDestroyed = true; }
};

}  // namespace uitest
