// 3D location from several cameras' rays: the least-squares point of each id's rays.
#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "camera_model.h"
#include "tarsel/calib.h"

namespace tarsel {
namespace {

// Finds the 3D point of each object id by turning its 2D sightings into rays and taking the point
// with the least sum of squared distances to them. objects2d holds m slots per camera, those of
// camera c starting at c * m, and id -1 marks an empty slot. Both public overloads run this one
// template, which needs just id, x and y from a record. The return value is the number of points
// written, at most m; an id without two usable rays in different directions is left out.
template <typename Record>
int locateObjects(int n, int m, const CameraInfo* infos, const Record* objects2d,
                  TrackedObject3d* objects3d) {
    if (n <= 0 || m <= 0 || !infos || !objects2d || !objects3d) return 0;
    std::vector<RayCamera> cams(n);
    std::vector<char> valid(n);
    // A camera that fails to unpack keeps its place, so that the slot arithmetic still holds.
    for (int c = 0; c < n; ++c) valid[c] = unpackCameraInfo(infos[c], &cams[c]);
    int written = 0;
    std::vector<std::int32_t> done;
    for (int k = 0; k < n * m && written < m; ++k) {
        const std::int32_t id = objects2d[k].id;
        if (id == -1) continue;
        bool seen = false;
        for (std::int32_t d : done) seen = seen || d == id;
        if (seen) continue;
        // Noted before the solve, so an id that fails is not tried again at its next sighting.
        done.push_back(id);
        // Least squares: sum over rays of (I - d dᵀ)(X - C) = 0.
        Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
        Eigen::Vector3d b = Eigen::Vector3d::Zero();
        int rays = 0;
        for (int c = 0; c < n; ++c) {
            if (!valid[c]) continue;
            for (int j = 0; j < m; ++j) {
                const Record& o = objects2d[c * m + j];
                if (o.id != id) continue;
                Eigen::Vector3d d = cams[c].ray(o.x, o.y);
                if (!d.allFinite()) break;
                // For a direction d of unit length this removes the part along the ray and leaves
                // the offset from it: d = (0, 0, 1) gives diag(1, 1, 0).
                Eigen::Matrix3d p = Eigen::Matrix3d::Identity() - d * d.transpose();
                a += p;
                b += p * cams[c].centre;
                ++rays;
                // One ray per camera: a repeated id within a camera counts once, by its first
                // slot.
                break;
            }
        }
        if (rays < 2) continue;
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a);
        // Parallel rays leave the depth along them free, which shows as an eigenvalue near 0. The
        // limit grows with the ray count because a is a sum over rays. Two rays at right angles
        // give 1, 1 and 2.
        if (eig.eigenvalues()(0) < 1e-9 * rays) continue;  // parallel rays
        Eigen::Vector3d x = a.ldlt().solve(b);
        if (!x.allFinite()) continue;
        objects3d[written++] = {id, static_cast<float>(x.x()), static_cast<float>(x.y()),
                                static_cast<float>(x.z())};
    }
    return written;
}

}  // namespace
}  // namespace tarsel

int ts3dTrackerLocateObjects(int n, int m, const CameraInfo* infos, const TrackedObject2d* objects2d,
                             TrackedObject3d* objects3d) {
    return tarsel::locateObjects(n, m, infos, objects2d, objects3d);
}

int ts3dTrackerLocateObjects(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                             TrackedObject3d* objects3d) {
    return tarsel::locateObjects(n, m, infos, objects2d, objects3d);
}
