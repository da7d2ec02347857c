// ITrinocleQuality: how far each 3D result of the 3D tracker filter can be trusted (on the filter
// object, beside ITrinocleFilter). The results list of ITrinocleFilter and of the callbacks holds only
// objects that two or more cameras saw validly and whose rays agree; this says, per set, which objects
// were reported by any camera, how many cameras placed each and how well their rays met, and what each
// camera's tracker said of its objects.
#pragma once

#include <cstdint>
#include <vector>

#include "com/unknown.h"
#include "quensa/trackervalidity.h"

// {F9C42EC7-5A5C-4A95-A50B-6A14588F7DFB}
QUENSA_GUID(IID_ITrinocleQuality, 0xF9C42EC7, 0x5A5C, 0x4A95, 0xA5, 0x0B, 0x6A, 0x14, 0x58, 0x8F, 0x7D, 0xFB);

struct TrinocleObjectQuality {
    std::int32_t id;
    std::uint8_t valid;    // located: in the set's results list
    std::int32_t cameras;  // valid: cameras whose rays placed it; not valid: cameras that saw it
    // Over the rays that placed it (valid only): root mean square of the distance between each
    // camera's report and the point projected through that camera, pixels, and of the point's distance
    // from each ray, scene units (the calibration's, e.g. board squares).
    float residualPixels;
    float residual;
};

// What one camera's tracker said of one of its objects in the set's frame.
struct TrinocleCameraView {
    std::int32_t camera;
    std::int32_t id;
    TrackingState state;
};

struct TrinocleSetQuality {
    // Every id that some camera reported (seen or not): the located ones first, in the results'
    // order, then the others in order of camera and report.
    std::vector<TrinocleObjectQuality> objects;
    std::vector<TrinocleCameraView> views;  // camera order, each tracker's report order
};

struct ITrinocleQuality : IUnknown {
    // Slot 3. Inside ITrinocleCallback::Callback, on the callback's thread: the quality of the set being
    // called back. Elsewhere: of the last set processed. S_OK; E_POINTER for null.
    STDMETHOD(GetSetQuality)(TrinocleSetQuality* quality) PURE;

  protected:
    ~ITrinocleQuality() = default;
};
QUENSA_INTERFACE_ID(ITrinocleQuality, IID_ITrinocleQuality);
