// Spheres in the location step: the offset of a sphere's outline from its centre's projection.
#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "camera_model.h"
#include "tarsel/calib.h"

namespace tarsel {
namespace {

// Points of the outline taken round the touching circle; with the combination below they give the
// outline's area centroid to about a thousandth of a pixel on balls of a hundred pixels.
constexpr int kOutlinePoints = 24;
constexpr int kCorrections = 1;  // relocations after the first point; the offset varies slowly with it

// Usable only after unpack has returned true, since scaledFromWorld is filled there and not by the
// constructor.
struct Camera {
    RayCamera rays;
    Eigen::Matrix3d scaledFromWorld;  // (fx Xc, fy Yc, Zc) from X - C
};

// The matrix leaves the focal lengths multiplied into x and y, so the division takes out both
// focal length and depth: s = (1040, 0, 2) with fx = 520 gives the normalized x 1. On false,
// *pixel is left untouched.
bool pixelOf(const Camera& cam, const Eigen::Vector3d& x, Eigen::Vector2d* pixel) {
    const Eigen::Vector3d s = cam.scaledFromWorld * (x - cam.rays.centre);
    // Written as a negated comparison so that a NaN depth is refused along with points at or
    // behind the camera.
    if (!(s.z() > 1e-12)) return false;
    const Lens& lens = cam.rays.lens;
    *pixel = lens.pixelFromNormalized({s.x() / (lens.fx * s.z()), s.y() / (lens.fy * s.z())});
    return true;
}

// Offset of the outline's area centroid from the projection of the centre x, in pixels.
bool outlineOffset(const Camera& cam, const Eigen::Vector3d& x, double r, Eigen::Vector2d* offset,
                   Eigen::Vector2d* centre = nullptr) {
    const Eigen::Vector3d l = x - cam.rays.centre;
    const double dist2 = l.squaredNorm();
    // A tangent cone exists only from outside the sphere. Radius 0, a negative radius and NaN end
    // here too.
    if (!(dist2 > r * r) || !(r > 0)) return false;
    const Eigen::Vector3d axis = l / std::sqrt(dist2);
    // The helper axis must not be nearly parallel to the viewing axis, or the cross product would
    // vanish and the normalization would be ill-conditioned; hence the switch to Y at 0.9.
    const Eigen::Vector3d e1 =
        axis.cross(std::abs(axis.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY())
            .normalized();
    const Eigen::Vector3d e2 = axis.cross(e1);
    // The sight lines that graze the sphere touch it on a circle nearer to the camera than its
    // centre. With r = 3 at distance 5 the factor is 1 - 9/25 = 0.64, so the circle lies at
    // distance 3.2 with radius rho = 3 * 0.8 = 2.4.
    const Eigen::Vector3d touching = cam.rays.centre + (1 - r * r / dist2) * l;
    const double rho = r * std::sqrt(1 - r * r / dist2);
    Eigen::Vector2d projected;
    if (!pixelOf(cam, x, &projected)) return false;
    // Built once, on the first call, and only read afterwards.
    static const struct Circle {
        double cos[kOutlinePoints], sin[kOutlinePoints];
        Circle() {
            for (int k = 0; k < kOutlinePoints; ++k) {
                cos[k] = std::cos(2 * M_PI * k / kOutlinePoints);
                sin[k] = std::sin(2 * M_PI * k / kOutlinePoints);
            }
        }
    } circle;
    Eigen::Vector2d p[kOutlinePoints];
    const Eigen::Vector3d u = rho * e1, v = rho * e2;
    for (int k = 0; k < kOutlinePoints; ++k)
        if (!pixelOf(cam, touching + circle.cos[k] * u + circle.sin[k] * v, &p[k])) return false;
    // Shoelace sums about the centre's projection, over all the points and over every other one; the
    // polygons' error falls as the square of the spacing, so their Richardson combination leaves it
    // with the fourth power.
    const auto moments = [&](int step, double* area, double* sx, double* sy) {
        *area = *sx = *sy = 0;
        // The step has to divide kOutlinePoints, so that the wrapped index closes the polygon at
        // its first point.
        for (int k = 0; k < kOutlinePoints; k += step) {
            // Taking the corners relative to the projected centre makes the resulting centroid the
            // offset itself.
            const Eigen::Vector2d a = p[k] - projected, b = p[(k + step) % kOutlinePoints] - projected;
            const double c = a.x() * b.y() - b.x() * a.y();
            *area += c;
            *sx += (a.x() + b.x()) * c;
            *sy += (a.y() + b.y()) * c;
        }
    };
    double a1, x1, y1, a2, x2, y2;
    moments(1, &a1, &x1, &y1);
    moments(2, &a2, &x2, &y2);
    // Halving the point count makes the error about four times as large: with errors e and 4e,
    // (4(A + e) - (A + 4e)) / 3 = A. The area here is twice the polygon's, which is why the
    // centroid divides by 3 and not 6.
    const double area = (4 * a1 - a2) / 3, sx = (4 * x1 - x2) / 3, sy = (4 * y1 - y2) / 3;
    // The sign depends on the sense in which the points run round and cancels in the quotient, so
    // only the magnitude is tested.
    if (!(std::abs(area) > 1e-12)) return false;
    *offset = {sx / (3 * area), sy / (3 * area)};
    if (centre) *centre = projected;
    return offset->allFinite();
}

bool unpack(const CameraInfo& info, Camera* cam) {
    if (!unpackCameraInfo(info, &cam->rays)) return false;
    cam->scaledFromWorld = cam->rays.worldFromScaled.inverse();
    // A singular worldFromScaled shows up as non-finite entries in its inverse.
    return cam->scaledFromWorld.allFinite();
}

}  // namespace
}  // namespace tarsel

// Both outputs are written only on success; a radius that is not positive gives false.
bool tsSphereOutlineCentre(const CameraInfo& info, const float world[3], float radius, TsBoardPoint* outline,
                           TsBoardPoint* centre) {
    tarsel::Camera cam;
    if (!world || !outline || !centre || !tarsel::unpack(info, &cam)) return false;
    Eigen::Vector2d offset, projected;
    if (!tarsel::outlineOffset(cam, Eigen::Vector3d(world[0], world[1], world[2]), radius, &offset,
                               &projected))
        return false;
    *outline = {static_cast<float>(projected.x() + offset.x()),
                static_cast<float>(projected.y() + offset.y())};
    *centre = {static_cast<float>(projected.x()), static_cast<float>(projected.y())};
    return true;
}

// Locates the balls as if the observations were centre projections, then shifts each observation
// by the outline offset computed at that first position and locates again.
int ts3dTrackerLocateSpheres(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                             const float* apparentRadii, float radius, TrackedObject3d* objects3d,
                             float residualLimitPixels, TsLocateCounts* counts) {
    int located =
        ts3dTrackerLocateObjectsRobust(n, m, infos, objects2d, objects3d, residualLimitPixels, counts);
    // Radius 0 asks for the radius to be estimated from apparentRadii; without them, or with a
    // negative or NaN radius, the uncorrected result stands.
    if (located <= 0 || !(radius >= 0) || (radius == 0 && !apparentRadii)) return located;
    std::vector<tarsel::Camera> cams(n);
    std::vector<char> valid(n);
    for (int c = 0; c < n; ++c) valid[c] = tarsel::unpack(infos[c], &cams[c]);
    // Starts as a copy, so observations that get no offset enter the relocation unchanged.
    std::vector<TrackedPosition2d> corrected(objects2d, objects2d + static_cast<std::size_t>(n) * m);
    std::vector<TrackedObject3d> points(objects3d, objects3d + located);
    for (int round = 0; round < tarsel::kCorrections; ++round) {
        for (const TrackedObject3d& point : points) {
            const Eigen::Vector3d x(point.x, point.y, point.z);
            double r = radius;
            if (r == 0) {
                // sin(angular radius) = r / distance; the apparent radius is f tan(angular radius).
                double sum = 0;
                int seen = 0;
                for (int c = 0; c < n; ++c) {
                    if (!valid[c]) continue;
                    for (int j = 0; j < m; ++j) {
                        const std::size_t k = static_cast<std::size_t>(c) * m + j;
                        if (objects2d[k].id != point.id) continue;
                        // For example, rho = 52 and f = 520 give a tangent of 0.1 and a sine of
                        // 0.0995; at distance 3000 that makes a radius of about 298.5.
                        const double rho = apparentRadii[k],
                                     f = 0.5 * (cams[c].rays.lens.fx + cams[c].rays.lens.fy);
                        if (rho > 0) {
                            sum += (x - cams[c].rays.centre).norm() * std::sin(std::atan(rho / f));
                            ++seen;
                        }
                        break;
                    }
                }
                // Without a single positive apparent radius, this id keeps its uncorrected
                // observations.
                if (seen == 0) continue;
                r = sum / seen;
            }
            for (int c = 0; c < n; ++c) {
                if (!valid[c]) continue;
                for (int j = 0; j < m; ++j) {
                    const std::size_t k = static_cast<std::size_t>(c) * m + j;
                    if (objects2d[k].id != point.id) continue;
                    Eigen::Vector2d offset;
                    if (tarsel::outlineOffset(cams[c], x, r, &offset)) {
                        // Subtracts from the original observation, not from the corrected one, so
                        // further rounds would replace the offset instead of adding to it.
                        corrected[k].x = static_cast<float>(objects2d[k].x - offset.x());
                        corrected[k].y = static_cast<float>(objects2d[k].y - offset.y());
                    }
                    break;
                }
            }
        }
        // Overwrites objects3d and restarts counts, so both describe the last pass. An id located
        // earlier can be refused now; only the first located entries are results.
        located = ts3dTrackerLocateObjectsRobust(n, m, infos, corrected.data(), objects3d,
                                                 residualLimitPixels, counts);
        points.assign(objects3d, objects3d + std::max(0, located));
    }
    return located;
}
