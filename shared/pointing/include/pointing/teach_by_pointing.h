// Teaching a 3D tracker's 2D trackers by pointing: a drag over the video window that shows one of the
// 3D tracker's outputs teaches that camera's tracker (ITeachableTracker) the object under it. Shared by
// Trinoview and quensa-graph, which drain the video windows' mouse to a window of their own.
#pragma once

#include <string>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "quensa/trinocle.h"

namespace pointing {

// A video window of a graph and the 3D tracker output it shows.
struct CameraVideoWindow {
    int camera = -1;  // the tracker's output (= camera) shown; -1: another picture
    ComPtr<IVideoWindow> window;
};

// The graph's video windows, the cameras' in camera order, the others after. Any thread.
std::vector<CameraVideoWindow> cameraVideoWindows(IFilterGraph* graph, IBaseFilter* tracker);

// Presses and releases over the video windows, in screen coordinates, into lessons for the trackers.
// The thread of the windows' mouse (the window system's UI thread).
class PointerTeacher {
  public:
    // A drag shorter than this (pixels of the picture, either way) teaches nothing.
    static constexpr int kMinDrag = 6;

    // The windows that show cameras (others are ignored); their pictures' sizes are read now.
    void setWindows(const std::vector<CameraVideoWindow>& windows);
    // The camera whose window holds the screen point, and the point in that camera's picture; -1.
    int cameraAt(POINT screen, POINT* picture) const;
    void pressed(POINT screen);
    // Teaches the camera the drag started over, when it ends over the same window; what happened, for
    // the person ("Camera 1: learning from (40, 52) 30x28"), or empty when the release taught nothing.
    std::string released(POINT screen, ITrinocleFilter* tracker);
    bool active() const { return !m_windows.empty(); }

  private:
    struct Window {
        int camera;
        ComPtr<IVideoWindow> window;
        LONG videoWidth, videoHeight;  // the picture's size in pixels
    };
    std::vector<Window> m_windows;
    int m_camera = -1;   // the camera a drag started over; -1: none
    POINT m_from{0, 0};  // its start in the camera's picture
};

}  // namespace pointing
