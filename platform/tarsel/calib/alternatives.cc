// Choosing between two readings of some positions by how well the rays then meet.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "camera_model.h"
#include "tarsel/calib.h"

namespace tarsel {
namespace {

// Bounds the search in ts3dTrackerChooseAlternatives: four alternatives give at most 2^4 = 16
// masks for each id. Further views that have an alternative still count as rays, but with their
// plain position.
constexpr int kMaxAlternatives = 4;

// scaledFromWorld is the inverse of rays.worldFromScaled and is filled only for cameras that
// unpackCameraInfo accepts.
struct Camera {
    RayCamera rays;
    Eigen::Matrix3d scaledFromWorld;
};

// position points into the caller's array, so assigning through it changes the caller's data.
struct View {
    int camera;
    TrackedPosition2d* position;
    const TrackedPosition2d* alternative;  // null: none
};

// The least-squares point of the views with the alternatives of mask taken, and its largest residual;
// infinite when the rays are parallel or a point lies behind a camera.
double worstResidual(const std::vector<Camera>& cams, const std::vector<View>& views,
                     const std::vector<int>& withAlternative, unsigned mask, int* worstView = nullptr) {
    // Each ray adds the projector I - d dᵀ, which keeps only the offset across the ray. Solving a
    // x = b then minimises the sum of squared distances to the rays. This relies on d having unit
    // length.
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector2d> used(views.size());
    for (std::size_t v = 0; v < views.size(); ++v) {
        const TrackedPosition2d* p = views[v].position;
        // Bit k of mask belongs to withAlternative[k], not to view k. With withAlternative = {0,
        // 2}, mask 2 swaps view 2 alone.
        for (std::size_t k = 0; k < withAlternative.size(); ++k)
            if (withAlternative[k] == static_cast<int>(v) && (mask >> k & 1)) p = views[v].alternative;
        used[v] = {p->x, p->y};
        const Camera& cam = cams[views[v].camera];
        const Eigen::Vector3d d = cam.rays.ray(p->x, p->y);
        const Eigen::Matrix3d proj = Eigen::Matrix3d::Identity() - d * d.transpose();
        a += proj;
        b += proj * cam.rays.centre;
    }
    // A smallest eigenvalue near zero means the rays leave the point free to slide along one
    // direction. This is tested before a is inverted, and the bound grows with the views because a
    // is a sum over them.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig;
    eig.computeDirect(a, Eigen::EigenvaluesOnly);
    if (eig.eigenvalues()(0) < 1e-9 * static_cast<double>(views.size()))
        return std::numeric_limits<double>::infinity();
    const Eigen::Vector3d x = a.inverse() * b;
    double worst = 0;
    for (std::size_t v = 0; v < views.size(); ++v) {
        const Camera& cam = cams[views[v].camera];
        // s is (fx X, fy Y, Z) in camera axes, so dividing by fx Z and fy Z gives the normalised
        // point that the lens expects.
        const Eigen::Vector3d s = cam.scaledFromWorld * (x - cam.rays.centre);
        // Written as a negation so that a NaN depth is rejected too.
        if (!(s.z() > 1e-12)) return std::numeric_limits<double>::infinity();
        const Lens& lens = cam.rays.lens;
        const Eigen::Vector2d px =
            lens.pixelFromNormalized({s.x() / (lens.fx * s.z()), s.y() / (lens.fy * s.z())});
        const double r = (px - used[v]).norm();
        // worstView stays untouched when no residual exceeds zero, so callers must preset it.
        if (r > worst) {
            worst = r;
            if (worstView) *worstView = static_cast<int>(v);
        }
    }
    return worst;
}

}  // namespace
}  // namespace tarsel

int ts3dTrackerChooseAlternatives(int n, int m, const CameraInfo* infos, TrackedPosition2d* objects2d,
                                  const TrackedPosition2d* alternatives, float marginPixels,
                                  float residualLimitPixels) {
    if (n <= 1 || m <= 0 || !infos || !objects2d || !alternatives) return 0;
    std::vector<tarsel::Camera> cams(n);
    std::vector<char> valid(n);
    for (int c = 0; c < n; ++c) {
        valid[c] = tarsel::unpackCameraInfo(infos[c], &cams[c].rays);
        if (valid[c]) cams[c].scaledFromWorld = cams[c].rays.worldFromScaled.inverse();
    }
    int replaced = 0;
    std::vector<tarsel::View> views;
    std::vector<int> withAlternative;
    std::vector<std::int32_t> done;
    // Both arrays hold m slots per camera, camera after camera. The first slot with a new id
    // handles that id for all cameras, and done keeps it from being handled again.
    for (int k = 0; k < n * m; ++k) {
        const std::int32_t id = objects2d[k].id;
        if (id == -1 || std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        views.clear();
        withAlternative.clear();
        for (int c = 0; c < n; ++c) {
            if (!valid[c]) continue;
            for (int j = 0; j < m; ++j) {
                const int at = c * m + j;
                if (objects2d[at].id != id) continue;
                // An alternative counts only when the same slot carries the same id. Copying it
                // later therefore leaves the ids of objects2d as they were.
                const bool second = alternatives[at].id == id;
                views.push_back({c, &objects2d[at], second ? &alternatives[at] : nullptr});
                if (second && withAlternative.size() < tarsel::kMaxAlternatives)
                    withAlternative.push_back(static_cast<int>(views.size()) - 1);
                break;
            }
        }
        if (views.size() < 2 || withAlternative.empty()) continue;
        // A ray far off the others (a camera following something else) would sway the choice: leave out
        // the worst while it misses the point by more than the limit and three rays remain, as robust
        // location does.
        while (views.size() >= 3 && residualLimitPixels > 0) {
            // Stays -1 when the rays are near parallel; no view can then be blamed and the loop
            // ends.
            int worst = -1;
            const double w = tarsel::worstResidual(cams, views, {}, 0, &worst);
            if (!(w > residualLimitPixels) || worst < 0) break;
            views.erase(views.begin() + worst);
            // Erasing shifts the view indices, so the list is rebuilt. A dropped view keeps its
            // position in the caller's array.
            withAlternative.clear();
            for (std::size_t v = 0; v < views.size(); ++v)
                if (views[v].alternative && withAlternative.size() < tarsel::kMaxAlternatives)
                    withAlternative.push_back(static_cast<int>(v));
        }
        if (views.size() < 2 || withAlternative.empty()) continue;
        // This may be infinite, in which case a finite combination wins whatever finite margin is
        // set.
        const double plain = tarsel::worstResidual(cams, views, withAlternative, 0);
        unsigned best = 0;
        double bestWorst = plain;
        for (unsigned mask = 1; mask < (1u << withAlternative.size()); ++mask) {
            const double w = tarsel::worstResidual(cams, views, withAlternative, mask);
            // Strictly less, so on a tie the lower mask stays.
            if (w < bestWorst) {
                bestWorst = w;
                best = mask;
            }
        }
        // With a margin of 1 and plain at 5, a best of 3.5 is taken (4.5 < 5) but 4.2 is not
        // (5.2).
        if (best == 0 || !(bestWorst + marginPixels < plain)) continue;
        for (std::size_t a = 0; a < withAlternative.size(); ++a)
            if (best >> a & 1) {
                const tarsel::View& v = views[withAlternative[a]];
                *v.position = *v.alternative;
                ++replaced;
            }
    }
    // Counts replaced positions, not ids: one id can add several.
    return replaced;
}
