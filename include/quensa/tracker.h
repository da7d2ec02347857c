// ITracker: the 2D tracker plug-in interface that the 3D tracker filter drives, and the
// "Video Trackers" component category in which every tracker class registers itself.
#pragma once

#include <vector>

#include "com/unknown.h"
#include "tarsel/core.h"
#include "tarsel/tracker3d.h"

// {FC2DF436-EBBB-42B7-BC83-7D536D65F413}
QUENSA_GUID(IID_ITracker, 0xFC2DF436, 0xEBBB, 0x42B7, 0xBC, 0x83, 0x7D, 0x53, 0x6D, 0x65, 0xF4, 0x13);
// {D9EFDB52-BCCA-4B4C-BC04-A78184FB2052}: component category "Video Trackers".
QUENSA_GUID(CATID_VideoTrackers, 0xD9EFDB52, 0xBCCA, 0x4B4C, 0xBC, 0x04, 0xA7, 0x81, 0x84, 0xFB, 0x20, 0x52);

// One tracker object serves one camera. Process and GetTrackedObjects are called on that camera's
// streaming thread; the others on the graph's or the application's thread.
struct ITracker : IUnknown {
    // Slot 3. A failure refuses the format (the filter then refuses the media type). The header
    // describes the format only; its imageData is null.
    STDMETHOD(CheckFormat)(const PxlImage* format) PURE;
    // Slot 4. The format of every following frame; the host ignores the result.
    STDMETHOD(SetFormat)(const PxlImage* format) PURE;
    // Slot 5. Tracks in one frame; may draw into image, and the drawing goes downstream.
    STDMETHOD(Process)(PxlImage* image) PURE;
    // Slot 6. The objects of the frame just processed; objects arrives empty and the tracker sizes it.
    STDMETHOD(GetTrackedObjects)(std::vector<TrackedObject2d>* objects) PURE;
    // Slot 7. On success *clsid names a property page that the filter offers among its own.
    STDMETHOD(GetPropertyPage)(GUID* clsid) PURE;

  protected:
    ~ITracker() = default;
};
QUENSA_INTERFACE_ID(ITracker, IID_ITracker);
