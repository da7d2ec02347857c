// The location step's library function, when the vision library provides it.
#include "engine.h"

#ifdef TRINOCLE_HAVE_LOCATE
#include "tarsel/calib.h"
#endif

namespace trinocle {

namespace {
#ifndef TRINOCLE_HAVE_LOCATE
// The library's 3D location is not built: nothing is located, so results stay empty.
int locateNothing(int, int, const CameraInfo*, const TrackedObject2d*, TrackedObject3d*) { return 0; }
int locateNothingRobust(int, int, const CameraInfo*, const TrackedObject2d*, TrackedObject3d*, float,
                        LocateCounts*) {
    return 0;
}
#endif
}  // namespace

LocateObjectsFn defaultLocateObjects() {
#ifdef TRINOCLE_HAVE_LOCATE
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedObject2d* table,
              TrackedObject3d* results) {
        return ts3dTrackerLocateObjects(cameraCount, maxObjects, infos, table, results);
    };
#else
    return locateNothing;
#endif
}

RobustLocateFn defaultRobustLocateObjects() {
#ifdef TRINOCLE_HAVE_LOCATE
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedObject2d* table,
              TrackedObject3d* results, float residualLimitPixels, LocateCounts* counts) {
        TsLocateCounts library{0, 0};
        const int located = ts3dTrackerLocateObjectsRobust(cameraCount, maxObjects, infos, table, results,
                                                           residualLimitPixels, &library);
        if (counts) *counts = {library.camerasLeftOut, library.objectsRefused};
        return located;
    };
#else
    return locateNothingRobust;
#endif
}

bool haveLocateObjects() {
#ifdef TRINOCLE_HAVE_LOCATE
    return true;
#else
    return false;
#endif
}

}  // namespace trinocle
