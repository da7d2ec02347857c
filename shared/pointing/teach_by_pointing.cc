/*
 * Links video windows to the outputs of a 3D tracker and turns a mouse drag over one of them into
 * a lesson for that camera's 2D tracker. A window belongs to a camera when its filter's input is
 * connected directly to that tracker output. The windows must be set before a press can find a
 * camera. The press keeps the camera and the start point in picture pixels, and the release
 * consumes them, builds the rectangle and hands it to the tracker.
 */
#include "pointing/teach_by_pointing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "media/media.h"
#include "quensa/teachabletracker.h"

namespace pointing {

std::vector<CameraVideoWindow> cameraVideoWindows(IFilterGraph* graph, IBaseFilter* tracker) {
    std::vector<CameraVideoWindow> views;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return views;
    // Without a tracker there are no outputs to compare with, so each window found keeps camera
    // -1.
    const auto outputs = tracker ? media::pinsOf(tracker, PINDIR_OUTPUT) : std::vector<ComPtr<IPin>>{};
    for (ComPtr<IBaseFilter> f; filters->Next(1, f.put(), nullptr) == S_OK;) {
        CameraVideoWindow view;
        // A filter that offers no IVideoWindow shows no picture and is passed over.
        if (FAILED(f.as(view.window))) continue;
        for (const auto& in : media::pinsOf(f.get(), PINDIR_INPUT)) {
            ComPtr<IPin> upstream;
            if (FAILED(in->ConnectedTo(upstream.put()))) continue;
            for (std::size_t i = 0; i < outputs.size(); ++i)
                if (outputs[i].get() == upstream.get()) view.camera = static_cast<int>(i);
        }
        views.push_back(std::move(view));
    }
    std::stable_sort(views.begin(), views.end(), [](const CameraVideoWindow& a, const CameraVideoWindow& b) {
        // As unsigned, -1 becomes the largest value and sorts behind the cameras. The stable sort
        // keeps windows with equal numbers in the order the graph listed them.
        return unsigned(a.camera) < unsigned(b.camera);  // cameras in order, the others after
    });
    return views;
}

void PointerTeacher::setWindows(const std::vector<CameraVideoWindow>& windows) {
    m_windows.clear();
    for (const CameraVideoWindow& v : windows) {
        if (v.camera < 0 || !v.window) continue;
        LONG vw = 0, vh = 0, left = 0, top = 0, w = 0, h = 0;
        v.window->GetWindowPosition(&left, &top, &w, &h);
        // When the filter gives no usable picture size, the window's present size takes its place,
        // so points map one to one until the window is resized.
        if (FAILED(v.window->GetMaxIdealImageSize(&vw, &vh)) || vw <= 0 || vh <= 0) vw = w, vh = h;
        m_windows.push_back({v.camera, v.window, vw, vh});
    }
}

// The window's position is asked for on each call, so moved or resized windows are still hit
// correctly. Where windows overlap, the first in the list wins. The picture point is left
// unwritten when the result is -1.
int PointerTeacher::cameraAt(POINT screen, POINT* picture) const {
    for (const Window& c : m_windows) {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (FAILED(c.window->GetWindowPosition(&left, &top, &width, &height)) || width <= 0 || height <= 0)
            continue;
        if (screen.x < left || screen.y < top || screen.x >= left + width || screen.y >= top + height)
            continue;
        // The picture is drawn scaled to the window.
        picture->x = static_cast<LONG>((screen.x - left) * static_cast<long long>(c.videoWidth) / width);
        // A picture 480 high in a window 240 high turns 60 pixels below the top into 120. The
        // product is formed in long long so that it cannot overflow a 32-bit LONG.
        picture->y = static_cast<LONG>((screen.y - top) * static_cast<long long>(c.videoHeight) / height);
        return c.camera;
    }
    return -1;
}

void PointerTeacher::pressed(POINT screen) { m_camera = cameraAt(screen, &m_from); }

std::string PointerTeacher::released(POINT screen, ITrinocleFilter* tracker) {
    // The drag is cleared before any check, so a release that teaches nothing cannot leave a start
    // point for the next one.
    const int camera = std::exchange(m_camera, -1);
    if (camera < 0 || !tracker) return {};
    POINT to{};
    if (cameraAt(screen, &to) != camera) return {};  // released over another window: no lesson
    // Minimum and absolute difference allow a drag in any direction: from (70, 80) to (40, 52)
    // gives (40, 52) 30x28.
    const TsRect rect{std::min(m_from.x, to.x), std::min(m_from.y, to.y), std::abs(to.x - m_from.x),
                      std::abs(to.y - m_from.y)};
    if (rect.width < kMinDrag || rect.height < kMinDrag) return {};
    std::vector<ITracker*> raw;
    tracker->GetTrackers(&raw);
    std::vector<ComPtr<ITracker>> trackers;
    // Adopting the pointers at once lets each return below release them, including those of the
    // cameras not taught.
    for (ITracker* t : raw) trackers.push_back(ComPtr<ITracker>::adopt(t));
    ComPtr<ITeachableTracker> teach;
    // The tracker list may be shorter than the outputs or hold a null entry, so both are checked
    // before the query for ITeachableTracker.
    if (camera >= static_cast<int>(trackers.size()) || !trackers[camera] ||
        FAILED(trackers[camera].as(teach)))
        return "Camera " + std::to_string(camera) + "'s tracker cannot be taught";
    teach->LearnFrom(&rect);
    char text[128];
    std::snprintf(text, sizeof text, "Camera %d: learning from (%ld, %ld) %dx%d", camera, long(rect.x),
                  long(rect.y), rect.width, rect.height);
    return text;
}

}  // namespace pointing
