// ITeachableTracker: an optional interface of a 2D tracker whose object can be shown to it, as a
// rectangle over the object in the camera's picture (a person drags one over a camera's window).
#pragma once

#include "com/unknown.h"
#include "tarsel/core.h"

// {1EE91DF6-5960-4176-9362-27290FF14A16}
QUENSA_GUID(IID_ITeachableTracker, 0x1EE91DF6, 0x5960, 0x4176, 0x93, 0x62, 0x27, 0x29, 0x0F, 0xF1, 0x4A,
            0x16);

// On the tracker object, beside ITracker. Any thread; takes effect at the next frame.
struct ITeachableTracker : IUnknown {
    // Slot 3. Forgets the colour model and learns it from rect in the next frame, in picture
    // coordinates (x to the right, y down from the top of the picture, whatever the frame's row order),
    // then tracks from there; a null rect learns from the middle of the tracker's window as it is now.
    // Learning from the centre (IHuewardTracker::Calibrate) stops. E_INVALIDARG for a rectangle without area;
    // the part outside the frame is ignored. Whether what was learnt stands out shows in ITrackerValidity.
    STDMETHOD(LearnFrom)(const TsRect* rect) PURE;

  protected:
    ~ITeachableTracker() = default;
};
QUENSA_INTERFACE_ID(ITeachableTracker, IID_ITeachableTracker);
