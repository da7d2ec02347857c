#include "teaching.h"

#include <FL/Fl_Window.H>

#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "media/media.h"
#include "pointing/teach_by_pointing.h"
#include "ui/app.h"
#include "ui/win.h"
#include "ui/window.h"

namespace graphtool {
namespace {

// Runs fn on the UI thread and waits for it (at most a few seconds); false when it did not run.
bool onUiThread(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    if (!ui::postToUiThread([fn, done] {
            fn();
            done->set_value();
        }))
        return false;
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// An unseen window the video windows' mouse drains to, on the UI thread; its client coordinates are
// the screen's.
class Drain final : public ui::ChildWindow {
  public:
    Drain(pointing::PointerTeacher& teacher, ITrinocleFilter* tracker)
        : m_teacher(teacher), m_tracker(tracker) {}
    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONUP) return ChildWindow::windowProc(msg, wParam, lParam);
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd(), &p);
        if (msg == WM_LBUTTONDOWN) {
            m_teacher.pressed(p);
        } else if (const std::string text = m_teacher.released(p, m_tracker); !text.empty()) {
            std::printf("quensa-graph: %s\n", text.c_str());
            std::fflush(stdout);
        }
        return 0;
    }

  private:
    pointing::PointerTeacher& m_teacher;
    ITrinocleFilter* m_tracker;  // borrowed: the session holds it
};

}  // namespace

struct PointingSession::Impl {
    ComPtr<ITrinocleFilter> tracker;
    std::vector<pointing::CameraVideoWindow> windows;
    pointing::PointerTeacher teacher;  // UI thread
    std::unique_ptr<Drain> drain;      // made and destroyed on the UI thread
};

PointingSession::PointingSession() : m_impl(std::make_unique<Impl>()) {}
PointingSession::~PointingSession() { stop(); }

bool PointingSession::start(IFilterGraph* graph) {
    Impl& s = *m_impl;
    ComPtr<IBaseFilter> trackerFilter;
    for (auto& f : media::filtersOf(graph))
        if (SUCCEEDED(f.as(s.tracker))) {
            trackerFilter = f;
            break;
        }
    if (!s.tracker) return false;
    for (const auto& w : pointing::cameraVideoWindows(graph, trackerFilter.get()))
        if (w.camera >= 0) s.windows.push_back(w);
    if (s.windows.empty()) return false;
    // Side by side in camera order, so that every camera's picture can be pointed at.
    LONG x = 0;
    for (auto& w : s.windows) {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (FAILED(w.window->GetWindowPosition(&left, &top, &width, &height)) || width <= 0 || height <= 0)
            continue;
        w.window->SetWindowPosition(x, 40, width, height);
        x += width + 8;
    }
    HWND drain = nullptr;
    const bool made = onUiThread([&] {
        s.teacher.setWindows(s.windows);
        s.drain = std::make_unique<Drain>(s.teacher, s.tracker.get());
        if (s.drain->create(new Fl_Window(0, 0, 1, 1), nullptr, RECT{0, 0, 1, 1}, false))
            drain = s.drain->hwnd();
    });
    if (!made || !drain) {
        stop();
        return false;
    }
    for (auto& w : s.windows) w.window->put_MessageDrain(reinterpret_cast<OAHWND>(drain));
    return true;
}

void PointingSession::stop() {
    Impl& s = *m_impl;
    for (auto& w : s.windows) w.window->put_MessageDrain(0);
    s.windows.clear();
    if (s.drain) onUiThread([&] { s.drain.reset(); });
    s.drain.reset();
    s.tracker = nullptr;
}

}  // namespace graphtool
