// ITrackerValidity: an optional interface of a 2D tracker that knows whether it really sees each object
// it reports. The 3D tracker filter asks each tracker for it; an object its tracker does not see is left
// out of location (its position is the tracker's guess, not a sighting). Trackers without it have every
// reported object taken as seen.
#pragma once

#include <cstdint>
#include <vector>

#include "com/unknown.h"

// {75B95B3A-FB74-40D2-87E1-B3E23D1FE2D5}
QUENSA_GUID(IID_ITrackerValidity, 0x75B95B3A, 0xFB74, 0x40D2, 0x87, 0xE1, 0xB3, 0xE2, 0x3D, 0x1F, 0xE2, 0xD5);

// What a tracker knows of one object in the frame just processed.
enum class TrackingState : std::int32_t {
    Seen = 0,              // found where it is reported
    Lost = 1,              // not found: too little of its colour, or its window spread over background
    Learning = 2,          // the colour model is being learnt
    NoDistinctColour = 3,  // what was learnt does not stand out from the rest of the picture
    NoColour = 4,          // the picture holds too little colour for hue (greyscale, or too pale)
};

struct TrackedValidity2d {
    std::int32_t id;
    TrackingState state;
};

// The one-line text of a state, for dialogs and pages: "seen", "lost", "learning the colour",
// "no colour stands out at the centre", "no colour in the picture".
inline const char* trackingStateText(TrackingState state) {
    switch (state) {
        case TrackingState::Seen:
            return "seen";
        case TrackingState::Lost:
            return "lost";
        case TrackingState::Learning:
            return "learning the colour";
        case TrackingState::NoDistinctColour:
            return "no colour stands out at the centre";
        case TrackingState::NoColour:
            return "no colour in the picture";
    }
    return "unknown";
}

// On the tracker object, beside ITracker; called on the camera's streaming thread after
// GetTrackedObjects, or from any thread for display.
struct ITrackerValidity : IUnknown {
    // Slot 3. One record per object of the frame just processed, the same ids in the same order as
    // GetTrackedObjects reports them. validity arrives empty and the tracker sizes it. E_POINTER for
    // null. A host that gets a failure or a list that does not match takes every object as seen.
    STDMETHOD(GetTrackedValidity)(std::vector<TrackedValidity2d>* validity) PURE;

  protected:
    ~ITrackerValidity() = default;
};
QUENSA_INTERFACE_ID(ITrackerValidity, IID_ITrackerValidity);
