// The location step's library functions: plain location, location with the residual test, and of balls
// from their outlines.
#include "engine.h"
#include "tarsel/calib.h"

namespace trinocle {

namespace {
// A turning path's other reading is taken only where the rays then meet better by this much.
constexpr float kAlternativeMarginPixels = 0.3f;
}  // namespace

// The lambda captures nothing, so the returned function carries no state; the library's return
// value goes back to the caller unchanged.
LocateObjectsFn defaultLocateObjects() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedPosition2d* table,
              TrackedObject3d* results) {
        return ts3dTrackerLocateObjects(cameraCount, maxObjects, infos, table, results);
    };
}

RobustLocateFn defaultRobustLocateObjects() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedPosition2d* table,
              TrackedObject3d* results, float residualLimitPixels, LocateCounts* counts) {
        // Zeroed first, so the counts are defined even where the library call writes none.
        TsLocateCounts library{0, 0};
        const int located = ts3dTrackerLocateObjectsRobust(cameraCount, maxObjects, infos, table, results,
                                                           residualLimitPixels, &library);
        // A caller that passes null for counts gets the return value alone. The copy goes by
        // position: camerasLeftOut fills the first member of LocateCounts and objectsRefused the
        // second, so reordering that struct would swap the two figures without a compile error.
        if (counts) *counts = {library.camerasLeftOut, library.objectsRefused};
        return located;
    };
}

SphereLocateFn defaultSphereLocateObjects() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedPosition2d* table,
              const float* apparentRadii, float radius, TrackedObject3d* results, float residualLimitPixels,
              LocateCounts* counts) {
        TsLocateCounts library{0, 0};
        // The radii seen in the images and the ball's own radius are separate arguments, and both
        // come before results here, unlike in the robust call above.
        const int located = ts3dTrackerLocateSpheres(cameraCount, maxObjects, infos, table, apparentRadii,
                                                     radius, results, residualLimitPixels, &library);
        if (counts) *counts = {library.camerasLeftOut, library.objectsRefused};
        return located;
    };
}

ChooseAlternativesFn defaultChooseAlternatives() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, TrackedPosition2d* table,
              const TrackedPosition2d* alternatives, float residualLimitPixels) {
        // table is passed without const while alternatives is read-only, so a choice takes effect
        // in the caller's table. The margin is fixed in this file; the residual limit comes from
        // the caller.
        return ts3dTrackerChooseAlternatives(cameraCount, maxObjects, infos, table, alternatives,
                                             kAlternativeMarginPixels, residualLimitPixels);
    };
}

}  // namespace trinocle
