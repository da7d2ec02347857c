// How far each camera's report of an object lies from the point located for it.
#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "camera_model.h"
#include "tarsel/calib.h"

// Residuals are packed: a camera that did not report point.id, or whose info does not unpack, is
// skipped, so residuals[k] need not belong to camera k and its first field carries the camera
// index. The caller provides room for n entries and reads only the returned count.
int ts3dTrackerRayResiduals(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                            const TrackedObject3d& point, TsRayResidual* residuals) {
    if (n <= 0 || m <= 0 || !infos || !objects2d || !residuals) return 0;
    const Eigen::Vector3d x(point.x, point.y, point.z);
    int count = 0;
    for (int c = 0; c < n; ++c) {
        // Row c of the n by m table; the cast widens the product before it can overflow int.
        const TrackedPosition2d* row = objects2d + static_cast<std::ptrdiff_t>(c) * m;
        const TrackedPosition2d* seen = nullptr;
        for (int j = 0; j < m && !seen; ++j)
            if (row[j].id == point.id) seen = &row[j];
        tarsel::RayCamera camera;
        if (!seen || !tarsel::unpackCameraInfo(infos[c], &camera)) continue;
        const Eigen::Vector3d d = camera.ray(seen->x, seen->y);
        const Eigen::Vector3d offset = x - camera.centre;
        // This is the distance to the whole line along d, so a point behind the camera can still
        // score low here; its pixel error stays infinite.
        const double distance = d.allFinite() ? (offset - offset.dot(d) * d).norm() : INFINITY;
        // worldFromScaled maps (fx Xc, fy Yc, Zc) to the world direction; its inverse projects.
        const Eigen::Vector3d s = camera.worldFromScaled.inverse() * offset;
        double pixels = std::numeric_limits<double>::infinity();
        if (s.z() > 1e-12) {
            const Eigen::Vector2d normalized(s.x() / (camera.lens.fx * s.z()),
                                             s.y() / (camera.lens.fy * s.z()));
            pixels = (camera.lens.pixelFromNormalized(normalized) - Eigen::Vector2d(seen->x, seen->y)).norm();
        }
        residuals[count++] = {c, static_cast<float>(pixels), static_cast<float>(distance)};
    }
    return count;
}
