// Multihue: follows up to MOT_MAX_OBJECTS saturated colour blobs at once, one CamShift tracker of the
// vision library (TsHueward) per object.
//
// Learning: each frame, until it succeeds, the frame's hue histogram over saturated pixels is split
// into its strongest peaks; when it holds as many blobs as objects are asked for, each blob's window
// teaches one TsHueward its colours. Identifiers follow the blobs' hue order, starting at magenta-red
// (hue 160 of 0..179, 320 degrees) and going through red, yellow, green, blue, so that every camera that
// sees the same objects gives them the same identifiers. Tracking: each object's TsHueward moves its
// window onto its own colour; objects that are lost are not reported until found again.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "com/cunknown.h"
#include "quensa/multihue.h"
#include "quensa/multiobjecttracker.h"
#include "quensa/subpixeltracker.h"
#include "quensa/tracker.h"
#include "tarsel/core.h"
#include "tarsel/outline.h"

class TsHueward;

namespace multihue {

// Thresholds of the colour classes (TsHueward's channels 1 and 2, 0..255).
constexpr int kMinSaturation = 110;
constexpr int kMinValue = 50;
// A blob needs this share of the frame's pixels (and at least kMinBlobPixels) to be learnt.
constexpr int kMinBlobPixels = 30;
// The hue at which identifier order starts.
constexpr int kHueOrderStart = 160;

// One blob found while learning.
struct Blob {
    int hueLow, hueHigh;  // hue range, inclusive, may wrap (hueLow > hueHigh)
    int hue;              // the peak
    long pixels;
    TsRect window;  // in the frame's row order
    DWORD rgb;      // mean colour, 0xRRGGBB
};

// The blobs of a frame given its colour planes (hue, saturation, value; width × height, rows width bytes
// apart), at most maxBlobs, strongest first. Exposed for tests.
std::vector<Blob> findBlobs(const unsigned char* hue, const unsigned char* saturation,
                            const unsigned char* value, const unsigned char* bgr, int bgrStep, int channels,
                            int width, int height, int maxBlobs);
// Sort key of a hue for identifier order.
inline int hueOrder(int hue) { return (hue - kHueOrderStart + 180) % 180; }

class MultihueTracker final : public CUnknown,
                              public ITracker,
                              public ISubpixelTracker,
                              public IMultiObjectTracker {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ITracker. One lock serialises every method, so settings never change under a frame.
    // CheckFormat: S_OK for 8-bit "RGB" headers of 3 or 4 channels; else E_FAIL.
    STDMETHODIMP CheckFormat(const PxlImage* format) override;
    // SetFormat: CheckFormat's failure, or takes the format and learns again.
    STDMETHODIMP SetFormat(const PxlImage* format) override;
    // Learns (until every object is found once), tracks, and draws what the output flags ask for.
    STDMETHODIMP Process(PxlImage* image) override;
    // The objects found in the last frame, in identifier order: the window's centre, in the frame's row
    // order (as every 2D tracker reports).
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override;
    // ISubpixelTracker: the same objects at the centres of their outlines (tsOutlineCentre), or their
    // CamShift centroids where an outline cannot be measured (touching the picture's edge).
    STDMETHODIMP GetTrackedPositions(std::vector<TrackedPosition2d>* positions) override;
    // The radii of their outlines' discs where they were measured, else 0.
    STDMETHODIMP GetTrackedRadii(std::vector<float>* radii) override;
    // CLSID_MultihuePropertyPage.
    STDMETHODIMP GetPropertyPage(GUID* clsid) override;

    // IMultiObjectTracker (see quensa/multiobjecttracker.h).
    STDMETHODIMP GetNumberOfObjects(int* count) override;
    STDMETHODIMP SetNumberOfObjects(int count) override;
    STDMETHODIMP GetFoundObjectCount(int* count) override;
    STDMETHODIMP GetObjectColour(int id, DWORD* rgb) override;
    STDMETHODIMP Relearn() override;
    STDMETHODIMP Reserved8() override;
    STDMETHODIMP GetOutputFlags(int* flags) override;
    STDMETHODIMP SetOutputFlags(int flags) override;

  private:
    explicit MultihueTracker(IUnknown* pUnkOuter);
    ~MultihueTracker() override;

    struct Object {
        std::unique_ptr<TsHueward> tracker;
        DWORD rgb = 0;
        bool found = false;
        TsOutline centre{};     // in the last frame, when found
        bool measured = false;  // centre is the outline's (not CamShift's centroid)
    };

    // Under m_lock.
    void forgetLocked();
    bool learnLocked(const PxlImage* image);
    void drawClassifiedLocked(PxlImage* image) const;
    void drawBoxesLocked(PxlImage* image) const;

    std::mutex m_lock;  // guards everything below
    int m_count = 1;
    int m_flags = MOT_OUTPUT_POSITIONS | MOT_OUTPUT_BOXES;
    bool m_learnt = false;
    std::vector<Object> m_objects;        // identifier order once learnt
    std::unique_ptr<TsHueward> m_colour;  // its colour transform serves learning
    std::vector<unsigned char> m_planes;  // hue, saturation, value of a frame, for learning
    int m_width = 0, m_height = 0;
};

}  // namespace multihue
