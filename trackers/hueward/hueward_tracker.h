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
#include "tarsel/core.h"
#include "tarsel/outline.h"

class TsHueward;

namespace hueward {

// Frames of colour learning after Calibrate.
constexpr int kCalibrationFrames = 30;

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

    // IHuewardTracker: counter to 30, colour model cleared. Waits for a frame in progress to finish.
    STDMETHODIMP Calibrate() override;

  private:
    explicit HuewardTracker(IUnknown* pUnkOuter);
    ~HuewardTracker() override;
    // The object's centre in the frame just tracked (m_lock held).
    TsOutline centreOf(const PxlImage* image, bool found, bool* measured) const;

    std::mutex m_lock;  // guards m_tracker, m_format, m_calibrationFramesLeft, m_found, m_centre, m_measured
    std::unique_ptr<TsHueward> m_tracker;
    PxlImage m_format{};
    int m_calibrationFramesLeft = 0;
    bool m_found = false;     // the last frame's CamShift step found the object
    TsOutline m_centre{};     // its centre then
    bool m_measured = false;  // m_centre is the outline's (not CamShift's centroid)
};

}  // namespace hueward
