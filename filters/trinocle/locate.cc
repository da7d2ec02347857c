// The location step's library function.
#include "engine.h"
#include "tarsel/calib.h"

namespace trinocle {

LocateObjectsFn defaultLocateObjects() {
    return [](int cameraCount, int maxObjects, const CameraInfo* infos, const TrackedObject2d* table,
              TrackedObject3d* results) {
        return ts3dTrackerLocateObjects(cameraCount, maxObjects, infos, table, results);
    };
}

}  // namespace trinocle
