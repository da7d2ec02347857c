// 3D location that leaves out rays inconsistent with the others (see tarsel/calib.h).
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "camera_model.h"
#include "tarsel/calib.h"

namespace tarsel {
namespace {

// One camera's view of an id, with its term of the least-squares system Σ (I - d dᵀ) X = Σ (I - d dᵀ) C.
struct Ray {
    int camera;
    Eigen::Vector2d reported;         // picture coordinates
    Eigen::Matrix3d projector;        // I - d dᵀ, d the unit world direction
    Eigen::Vector3d projectedCentre;  // (I - d dᵀ) C
};

// A camera with what projection needs besides its RayCamera.
struct Projector {
    RayCamera rays;
    Eigen::Matrix3d scaledFromWorld;  // inverse of worldFromScaled: (fx Xc, fy Yc, Zc) from X - C
};

// Least-squares point of the rays whose terms sum to a and b, less ray skip (-1: none); false for
// parallel rays. The smallest eigenvalue of the 3 x 3 system comes from the closed form.
bool intersect(const std::vector<Ray>& rays, const Eigen::Matrix3d& a, const Eigen::Vector3d& b, int skip,
               Eigen::Vector3d* x) {
    const int used = static_cast<int>(rays.size()) - (skip >= 0 ? 1 : 0);
    if (used < 2) return false;
    const Eigen::Matrix3d m = skip >= 0 ? Eigen::Matrix3d(a - rays[skip].projector) : a;
    const Eigen::Vector3d v = skip >= 0 ? Eigen::Vector3d(b - rays[skip].projectedCentre) : b;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig;
    eig.computeDirect(m, Eigen::EigenvaluesOnly);
    if (eig.eigenvalues()(0) < 1e-9 * used) return false;  // parallel rays
    *x = m.inverse() * v;                                  // closed form for 3 x 3
    return x->allFinite();
}

// Pixel distance between a ray's reported position and x seen through its camera; infinite behind it.
double residual(const Ray& ray, const Projector& cam, const Eigen::Vector3d& x) {
    const Eigen::Vector3d s = cam.scaledFromWorld * (x - cam.rays.centre);
    if (!(s.z() > 1e-12)) return std::numeric_limits<double>::infinity();
    const Lens& lens = cam.rays.lens;
    const Eigen::Vector2d normalized(s.x() / (lens.fx * s.z()), s.y() / (lens.fy * s.z()));
    return (lens.pixelFromNormalized(normalized) - ray.reported).norm();
}

// Largest residual over the rays except skip.
double worstResidual(const std::vector<Ray>& rays, const std::vector<Projector>& cams, int skip,
                     const Eigen::Vector3d& x) {
    double worst = 0;
    for (int k = 0; k < static_cast<int>(rays.size()); ++k)
        if (k != skip) worst = std::max(worst, residual(rays[k], cams[rays[k].camera], x));
    return worst;
}

template <typename Record>
int locateRobust(int n, int m, const CameraInfo* infos, const Record* objects2d, TrackedObject3d* objects3d,
                 float residualLimitPixels, TsLocateCounts* counts) {
    if (counts) *counts = {0, 0};
    if (!(residualLimitPixels > 0)) return ts3dTrackerLocateObjects(n, m, infos, objects2d, objects3d);
    if (n <= 0 || m <= 0 || !infos || !objects2d || !objects3d) return 0;

    std::vector<Projector> cams(n);
    std::vector<char> valid(n);
    for (int c = 0; c < n; ++c) {
        valid[c] = unpackCameraInfo(infos[c], &cams[c].rays);
        if (valid[c]) cams[c].scaledFromWorld = cams[c].rays.worldFromScaled.inverse();
    }
    const double limit = residualLimitPixels;
    int written = 0;
    std::vector<std::int32_t> done;
    std::vector<Ray> rays;
    for (int k = 0; k < n * m && written < m; ++k) {
        const std::int32_t id = objects2d[k].id;
        if (id == -1 || std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        rays.clear();
        Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
        Eigen::Vector3d b = Eigen::Vector3d::Zero();
        for (int c = 0; c < n; ++c) {
            if (!valid[c]) continue;
            for (int j = 0; j < m; ++j) {
                const Record& o = objects2d[c * m + j];
                if (o.id != id) continue;
                const Eigen::Vector3d d = cams[c].rays.ray(o.x, o.y);
                if (d.allFinite()) {
                    const Eigen::Matrix3d p = Eigen::Matrix3d::Identity() - d * d.transpose();
                    rays.push_back({c, Eigen::Vector2d(o.x, o.y), p, p * cams[c].rays.centre});
                    a += rays.back().projector;
                    b += rays.back().projectedCentre;
                }
                break;
            }
        }
        if (rays.size() < 2) continue;

        Eigen::Vector3d x;
        bool found = intersect(rays, a, b, -1, &x);
        double worst = found ? worstResidual(rays, cams, -1, x) : std::numeric_limits<double>::infinity();
        // Leave out, one at a time, the ray whose removal agrees best with the rest.
        while (!(worst <= limit) && rays.size() >= 3) {
            int bestSkip = -1;
            double bestWorst = std::numeric_limits<double>::infinity();
            Eigen::Vector3d bestX;
            for (int skip = 0; skip < static_cast<int>(rays.size()); ++skip) {
                Eigen::Vector3d candidate;
                if (!intersect(rays, a, b, skip, &candidate)) continue;
                const double w = worstResidual(rays, cams, skip, candidate);
                if (w < bestWorst) {
                    bestWorst = w;
                    bestSkip = skip;
                    bestX = candidate;
                }
            }
            if (bestSkip < 0) break;
            a -= rays[bestSkip].projector;
            b -= rays[bestSkip].projectedCentre;
            rays.erase(rays.begin() + bestSkip);
            if (counts) ++counts->camerasLeftOut;
            x = bestX;
            worst = bestWorst;
            found = true;
        }
        if (!found || !(worst <= limit)) {
            if (counts) ++counts->objectsRefused;
            continue;
        }
        objects3d[written++] = {id, static_cast<float>(x.x()), static_cast<float>(x.y()),
                                static_cast<float>(x.z())};
    }
    return written;
}

}  // namespace
}  // namespace tarsel

int ts3dTrackerLocateObjectsRobust(int n, int m, const CameraInfo* infos, const TrackedObject2d* objects2d,
                                   TrackedObject3d* objects3d, float residualLimitPixels,
                                   TsLocateCounts* counts) {
    return tarsel::locateRobust(n, m, infos, objects2d, objects3d, residualLimitPixels, counts);
}

int ts3dTrackerLocateObjectsRobust(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                                   TrackedObject3d* objects3d, float residualLimitPixels,
                                   TsLocateCounts* counts) {
    return tarsel::locateRobust(n, m, infos, objects2d, objects3d, residualLimitPixels, counts);
}
