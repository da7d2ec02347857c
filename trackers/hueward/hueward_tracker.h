// The CamShift colour tracker object: follows one coloured object with the vision library's TsHueward,
// learning its colour model from a fixed rectangle in the middle of the first 30 frames, drawing what it
// does into each frame, and reporting the search window's centre as object 0 (to a fraction of a pixel
// through ISubpixelTracker).
#pragma once

#include <memory>
#include <mutex>

#include "com/cunknown.h"
#include "quensa/hueward.h"
#include "quensa/subpixeltracker.h"
#include "quensa/teachabletracker.h"
#include "quensa/trackervalidity.h"
#include "tarsel/core.h"
#include "tarsel/outline.h"

class TsHueward;

namespace hueward {

// Frames of colour learning after Calibrate.
constexpr int kCalibrationFrames = 30;
// Learning is taken up again when, at its end, the learnt colour covers more than this share of the
// picture (it was learnt from background: the object was not at the centre) ...
constexpr double kBackgroundShare = 0.15;
// ... or when less than this share of the picture has colour enough for hue at all.
constexpr double kMinColourShare = 0.002;
// A lost object's picture is looked at for colour once in this many frames.
constexpr int kColourCheckFrames = 15;

// The learning rectangle of a W x H image: 47 % in from the top-left, 6 % wide and 7 % high, truncated.
TsRect learningRect(int width, int height);
// The two strokes of the centre cross, each 20 px to either side of (cx, cy), clipped to the image.
struct Cross {
    TsPoint verticalFrom, verticalTo, horizontalFrom, horizontalTo;
};
Cross centreCross(int cx, int cy, int width, int height);

class HuewardTracker final : public CUnknown,
                             public ITracker,
                             public ISubpixelTracker,
                             public ITrackerValidity,
                             public ITeachableTracker,
                             public IHuewardTracker {
  public:
    // Class-factory entry; pUnkOuter may be an outer object (the tracker is aggregatable).
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ITracker. All methods are serialised with Calibrate by one lock, so the colour model is never
    // cleared while a frame updates or uses it.
    // CheckFormat: S_OK for 8-bit, 3-channel "RGB" headers whose width is a multiple of 4; else E_FAIL.
    STDMETHODIMP CheckFormat(const PxlImage* format) override;
    // SetFormat: CheckFormat's failure, or stores the format and sets the search window to the whole image.
    STDMETHODIMP SetFormat(const PxlImage* format) override;
    STDMETHODIMP Process(PxlImage* image) override;
    // Exactly one object, id 0, at the search window's centre (also when the object is lost).
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override;
    STDMETHODIMP GetPropertyPage(GUID* clsid) override;

    // ISubpixelTracker: object 0 at the centre of its outline in the last frame (tsOutlineCentre: not
    // drawn towards the lit side), or CamShift's centroid where the outline cannot be measured; where
    // CamShift found nothing (lost, or not learnt yet), at the window's centre as GetTrackedObjects has it.
    STDMETHODIMP GetTrackedPositions(std::vector<TrackedPosition2d>* positions) override;
    // The radius of the outline's disc where it was measured, else 0.
    STDMETHODIMP GetTrackedRadii(std::vector<float>* radii) override;

    // ITrackerValidity: object 0 is Seen when CamShift found it in the last frame with a colour model
    // that stands out from the picture; Learning during the 30 frames; NoDistinctColour or NoColour
    // while learning was taken up again because what was learnt does not stand out or the picture has
    // no colour; Lost otherwise (NoColour when the lost object's picture has no colour).
    STDMETHODIMP GetTrackedValidity(std::vector<TrackedValidity2d>* validity) override;

    // ITeachableTracker: at the next frame, learns from rect (or the current window) instead of the
    // centre; when what it learnt does not stand out, it says so and keeps tracking nothing until taught
    // again or calibrated.
    STDMETHODIMP LearnFrom(const TsRect* rect) override;

    // IHuewardTracker: counter to 30, colour model cleared. Waits for a frame in progress to finish.
    STDMETHODIMP Calibrate() override;

  private:
    explicit HuewardTracker(IUnknown* pUnkOuter);
    ~HuewardTracker() override;
    // The object's centre in the frame just tracked (m_lock held).
    TsOutline centreOf(const PxlImage* image, bool found, bool* measured) const;

    // At the end of learning: whether what was learnt can be tracked; NoDistinctColour or NoColour start
    // learning again. Lock held.
    void judgeLearnt(const PxlImage* image, bool fromCentre);

    // guards m_tracker, m_format, m_calibrationFramesLeft, m_found, m_centre, m_measured, m_verdict,
    // m_state, m_lostFrames, m_teach, m_teachWindow, m_teachRect
    std::mutex m_lock;
    std::unique_ptr<TsHueward> m_tracker;
    PxlImage m_format{};
    int m_calibrationFramesLeft = 0;
    bool m_found = false;     // the last frame's CamShift step found the object
    TsOutline m_centre{};     // its centre then
    bool m_measured = false;  // m_centre is the outline's (not CamShift's centroid)
    // Why the last learning was taken up again (Seen: it was not, or nothing learnt yet).
    TrackingState m_verdict = TrackingState::Seen;
    TrackingState m_state = TrackingState::Learning;  // of the last frame
    int m_lostFrames = 0;                             // since the object was last seen
    bool m_teach = false;                             // the next frame learns from m_teachRect
    bool m_teachWindow = false;                       // ... or from the window as it is
    TsRect m_teachRect{};                             // picture coordinates
};

}  // namespace hueward
