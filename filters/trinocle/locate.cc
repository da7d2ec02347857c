// The location step's library functions: plain location, and location with the residual test.
#include "engine.h"
#include "tarsel/calib.h"

namespace trinocle {

LocateObjectsFn defaultLocateObjects() {
    // The lambda captures nothing, so it converts to the plain function pointer that
    // LocateObjectsFn requires.
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedPosition2d* table,
              TrackedObject3d* results) {
        return ts3dTrackerLocateObjects(cameraCount, maxObjects, infos, table, results);
    };
}

RobustLocateFn defaultRobustLocateObjects() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedPosition2d* table,
              TrackedObject3d* results, float residualLimitPixels, LocateCounts* counts) {
        // Starts at zero, so the counts copied below are defined even if the library leaves them
        // unwritten.
        TsLocateCounts library{0, 0};
        const int located = ts3dTrackerLocateObjectsRobust(cameraCount, maxObjects, infos, table, results,
                                                           residualLimitPixels, &library);
        // A caller that wants no counts passes null. The library's camerasLeftOut becomes
        // raysLeftOut here, by position in the braces.
        if (counts) *counts = {library.camerasLeftOut, library.objectsRefused};
        return located;
    };
}

}  // namespace trinocle
