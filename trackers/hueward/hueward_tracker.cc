/*
 * Takes each frame through one sequence under m_lock: sample colour at the centre while
 * calibration frames remain, apply a pending lesson, track, judge a lesson that has just ended,
 * then settle the state to report and draw on the frame. Calibrate clears the colour model at
 * once, whereas LearnFrom only leaves a request that the next Process carries out. The getters for
 * objects, positions, radii and validity read what these calls last left.
 */
#include "hueward_tracker.h"

#include <algorithm>
#include <cstring>

#include "tarsel/hueward.h"
#include "tarsel/outline.h"

namespace hueward {

namespace {
constexpr double kWhite = 16777215.0;  // 0xFFFFFF
}

TsRect learningRect(int width, int height) {
    return {static_cast<int>(0.47 * width), static_cast<int>(0.47 * height), static_cast<int>(0.06 * width),
            static_cast<int>(0.07 * height)};
}

// Each end is clamped only against the edge it points to, enough while (cx, cy) lies inside the
// image: (318, 238) in 320 x 240 gives a horizontal stroke from 298 to 319.
Cross centreCross(int cx, int cy, int width, int height) {
    return {{cx, std::max(cy - 20, 0)},
            {cx, std::min(cy + 20, height - 1)},
            {std::max(cx - 20, 0), cy},
            {std::min(cx + 20, width - 1), cy}};
}

CUnknown* HuewardTracker::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* tracker = new (std::nothrow) HuewardTracker(pUnkOuter);
    if (!tracker && phr) *phr = E_OUTOFMEMORY;
    return tracker;
}

HuewardTracker::HuewardTracker(IUnknown* pUnkOuter)
    : CUnknown("Hueward", pUnkOuter), m_tracker(std::make_unique<TsHueward>()) {
    m_tracker->set_hist_dims(1, {20});
    m_tracker->set_hist_bin_range(0, 1, 180);
    m_tracker->m_lowerLimit[1] = 20;
    m_tracker->m_upperLimit[1] = 255;
    m_tracker->m_lowerLimit[2] = 40;
    m_tracker->m_upperLimit[2] = 240;
    m_tracker->m_threshold = 0;
    // Last, because it clears the histogram of the tracker set up above; it also arms the 30
    // learning frames, so a new tracker learns without being asked.
    Calibrate();
}

// Defined here because the header only declares TsHueward, and unique_ptr needs the complete type
// to delete it.
HuewardTracker::~HuewardTracker() = default;

STDMETHODIMP HuewardTracker::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITracker) return GetInterface(static_cast<ITracker*>(this), ppv);
    if (riid == IID_IHuewardTracker) return GetInterface(static_cast<IHuewardTracker*>(this), ppv);
    if (riid == IID_ISubpixelTracker) return GetInterface(static_cast<ISubpixelTracker*>(this), ppv);
    if (riid == IID_ITrackerValidity) return GetInterface(static_cast<ITrackerValidity*>(this), ppv);
    if (riid == IID_ITeachableTracker) return GetInterface(static_cast<ITeachableTracker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP HuewardTracker::CheckFormat(const PxlImage* format) {
    if (!format) return E_POINTER;
    const bool ok = format->depth == TS_DEPTH_8U && format->width % 4 == 0 && format->nChannels == 3 &&
                    std::strncmp(format->colorModel, "RGB", 3) == 0;
    return ok ? S_OK : E_FAIL;
}

STDMETHODIMP HuewardTracker::SetFormat(const PxlImage* format) {
    // Refusal comes before any write, so a bad format leaves the earlier format and window in
    // force.
    if (HRESULT hr = CheckFormat(format); FAILED(hr)) return hr;
    std::lock_guard lock(m_lock);
    m_format = *format;
    m_format.imageData = nullptr;
    m_format.imageDataOrigin = nullptr;
    m_tracker->m_window = TsRect{0, 0, format->width, format->height};
    m_found = false;
    m_measured = false;
    return S_OK;
}

STDMETHODIMP HuewardTracker::Process(PxlImage* image) {
    if (!image || !image->imageData) return E_POINTER;
    const int width = image->width, height = image->height;
    std::lock_guard lock(m_lock);
    bool learnt = false;
    if (m_calibrationFramesLeft > 0) {
        const TsRect r = learningRect(width, height);
        tsRectangle(image, {r.x, r.y}, {r.x + r.width, r.y + r.height}, kWhite, 1);
        // Tracking may have moved the window since the last learning frame, so it is put back;
        // learnt turns true only when the count goes from 1 to 0.
        m_tracker->m_window = r;
        m_tracker->update_histogram(image);
        learnt = --m_calibrationFramesLeft == 0;
    }
    bool taught = false;
    if (m_teach) {
        // Learnt once from what the person pointed at, in the frame's own rows.
        TsRect r = m_teachRect;
        if (m_teachWindow) {
            // The middle of the window, inside the object: the window is half again the object's size.
            const TsRect w = m_tracker->m_window;
            // A 60 x 50 window at (100, 100) gives 24 x 20 at (118, 115), already in buffer rows;
            // max keeps a window under 3 pixels from giving an empty rectangle.
            r = TsRect{w.x + w.width * 3 / 10, w.y + w.height * 3 / 10, std::max(1, w.width * 2 / 5),
                       std::max(1, w.height * 2 / 5)};
        } else if (image->origin == TS_ORIGIN_BL) {
            // Bottom-up rows count from the other end: y 76 with height 28 in 480 rows becomes 480
            // - 104 = 376.
            r.y = height - (r.y + r.height);
        }
        m_tracker->m_window = r;
        // Cleared first so the lesson replaces earlier colours instead of mixing with them; ending
        // calibration below keeps the centre from adding its own afterwards.
        m_tracker->reset_histogram();
        m_tracker->update_histogram(image);
        m_calibrationFramesLeft = 0;
        m_teach = m_teachWindow = false;
        taught = true;
    }
    m_found = m_tracker->track_object(image);
    // Must fall between tracking and centreOf: a failed lesson clears m_found, and centreOf then
    // skips the measurement.
    if (learnt || taught) judgeLearnt(image, learnt);
    m_centre = centreOf(image, m_found, &m_measured);
    if (m_calibrationFramesLeft > 0) {
        m_state = m_verdict == TrackingState::Seen ? TrackingState::Learning : m_verdict;
    } else if (m_verdict != TrackingState::Seen) {
        m_state = m_verdict;  // a lesson that taught nothing
    } else if (m_found) {
        m_state = TrackingState::Seen;
        m_lostFrames = 0;
    } else {
        // Whether the picture still has colour at all, now and then while the object is lost.
        if (m_lostFrames++ % kColourCheckFrames == 0)
            m_state = m_tracker->usable_share(image) < kMinColourShare ? TrackingState::NoColour
                                                                       : TrackingState::Lost;
        else if (m_state == TrackingState::Seen)
            m_state = TrackingState::Lost;
    }
    // Read again because tracking may have moved the window; drawn last so that these strokes are
    // not in the pixels measured above.
    const TsRect w = m_tracker->m_window;
    const Cross cross = centreCross(w.x + w.width / 2, w.y + w.height / 2, width, height);
    tsLine(image, cross.verticalFrom, cross.verticalTo, kWhite, 1, 8);
    tsLine(image, cross.horizontalFrom, cross.horizontalTo, kWhite, 1, 8);
    tsRectangle(image, {w.x, w.y}, {w.x + w.width, w.y + w.height}, kWhite, 1);
    return S_OK;
}

TsOutline HuewardTracker::centreOf(const PxlImage* image, bool found, bool* measured) const {
    const TsBox2D box = m_tracker->get_box();
    TsOutline outline{box.cx, box.cy, (box.length + box.width) / 4};
    // The outline's centre where it can be measured (the ball wholly in the picture, its colour unlike
    // the background's), else CamShift's centroid.
    *measured = found && tsOutlineCentre(image, box, &outline);
    return outline;
}

STDMETHODIMP HuewardTracker::GetTrackedObjects(std::vector<TrackedObject2d>* objects) {
    if (!objects) return E_POINTER;
    TsRect w;
    {
        std::lock_guard lock(m_lock);
        w = m_tracker->m_window;
    }
    objects->assign(1, TrackedObject2d{0, w.x + w.width / 2, w.y + w.height / 2});
    return S_OK;
}

STDMETHODIMP HuewardTracker::GetTrackedPositions(std::vector<TrackedPosition2d>* positions) {
    if (!positions) return E_POINTER;
    std::lock_guard lock(m_lock);
    const TsRect w = m_tracker->m_window;
    if (m_found) {
        positions->assign(1, TrackedPosition2d{0, m_centre.cx, m_centre.cy});
    } else {
        positions->assign(1, TrackedPosition2d{0, float(w.x + w.width / 2), float(w.y + w.height / 2)});
    }
    return S_OK;
}

void HuewardTracker::judgeLearnt(const PxlImage* image, bool fromCentre) {
    m_verdict = TrackingState::Seen;
    const double learnt = m_tracker->learnt_share(image);
    // Colour is checked first, so a grey picture reports NoColour whatever its learnt share. At
    // 640 x 480 the limits are about 614 usable pixels and 46080 learnt ones; a ball of radius 24
    // covers about 1810.
    if (m_tracker->usable_share(image) < kMinColourShare)
        m_verdict = TrackingState::NoColour;
    else if (learnt < 0 || learnt > kBackgroundShare)
        m_verdict = TrackingState::NoDistinctColour;
    if (m_verdict == TrackingState::Seen) return;
    if (!fromCentre) {
        // What was pointed at is background: nothing is tracked until the next lesson.
        m_tracker->reset_histogram();
        m_found = false;
        return;
    }
    // Learn again from the next frames: the object may come to the centre.
    m_calibrationFramesLeft = kCalibrationFrames;
    m_tracker->reset_histogram();
    m_found = false;
}

STDMETHODIMP HuewardTracker::LearnFrom(const TsRect* rect) {
    if (rect && (rect->width <= 0 || rect->height <= 0)) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    // A second call before the next frame replaces the first; m_state is untouched, so
    // GetTrackedValidity keeps the previous answer until then.
    m_teach = true;
    m_teachWindow = !rect;
    if (rect) m_teachRect = *rect;
    m_verdict = TrackingState::Seen;
    return S_OK;
}

STDMETHODIMP HuewardTracker::GetTrackedValidity(std::vector<TrackedValidity2d>* validity) {
    if (!validity) return E_POINTER;
    std::lock_guard lock(m_lock);
    validity->assign(1, TrackedValidity2d{0, m_state});
    return S_OK;
}

STDMETHODIMP HuewardTracker::GetTrackedRadii(std::vector<float>* radii) {
    if (!radii) return E_POINTER;
    std::lock_guard lock(m_lock);
    // Both flags are needed: Calibrate clears m_found but leaves m_measured from the frame before.
    radii->assign(1, m_found && m_measured ? m_centre.radius : 0.0f);
    return S_OK;
}

STDMETHODIMP HuewardTracker::GetPropertyPage(GUID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_HuewardPropertyPage;
    return S_OK;
}

STDMETHODIMP HuewardTracker::Calibrate() {
    std::lock_guard lock(m_lock);
    m_calibrationFramesLeft = kCalibrationFrames;
    m_tracker->reset_histogram();
    m_found = false;
    m_verdict = TrackingState::Seen;
    m_state = TrackingState::Learning;
    // A lesson still waiting is dropped, so of Calibrate and LearnFrom the later call wins.
    m_teach = m_teachWindow = false;
    return S_OK;
}

}  // namespace hueward
