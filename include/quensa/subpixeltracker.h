// ISubpixelTracker: an optional interface of a 2D tracker that knows its objects' positions to a
// fraction of a pixel. The 3D tracker filter asks each tracker for it and, where it is offered, locates
// from these positions instead of the whole pixels of ITracker::GetTrackedObjects.
#pragma once

#include <vector>

#include "com/unknown.h"
#include "tarsel/tracker3d.h"

// {3C549EA3-FDDF-48F2-8017-529B2DFA6A48}
QUENSA_GUID(IID_ISubpixelTracker, 0x3C549EA3, 0xFDDF, 0x48F2, 0x80, 0x17, 0x52, 0x9B, 0x2D, 0xFA, 0x6A, 0x48);

// On the tracker object, beside ITracker; called on the camera's streaming thread.
struct ISubpixelTracker : IUnknown {
    // Slot 3. The objects of the frame just processed, the same ids in the same order as
    // GetTrackedObjects reports them, at positions in the same grid with the centre of pixel (i, j) at
    // (i, j). positions arrives empty and the tracker sizes it. E_POINTER for null. A host that gets a
    // failure, or a list that does not match GetTrackedObjects', uses the whole-pixel positions.
    STDMETHOD(GetTrackedPositions)(std::vector<TrackedPosition2d>* positions) PURE;
    // Slot 4. The apparent radius in pixels of each object of GetTrackedPositions, in the same order (0
    // where it is not known); the 3D tracker takes a ball's size from it. radii arrives empty. E_POINTER
    // for null; E_NOTIMPL from a tracker that does not measure sizes.
    STDMETHOD(GetTrackedRadii)(std::vector<float>* radii) PURE;

  protected:
    ~ISubpixelTracker() = default;
};
QUENSA_INTERFACE_ID(ISubpixelTracker, IID_ISubpixelTracker);
