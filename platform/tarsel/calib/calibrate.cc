// Pose of each camera relative to the checkerboard.
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <vector>

#include "camera_model.h"
#include "planar.h"
#include "tarsel/calib.h"

namespace tarsel {
namespace {

// Levenberg-Marquardt on the pixel reprojection error over (rotation increment, translation).
void refinePose(const std::vector<Eigen::Vector3d>& board, const std::vector<Eigen::Vector2d>& pixels,
                const Lens& lens, Pose* pose) {
    // board and pixels must have the same length and order; each corner gives two residuals, x and
    // y.
    const int n = static_cast<int>(board.size());
    auto residuals = [&](const Pose& p, Eigen::VectorXd* r) {
        r->resize(2 * n);
        for (int k = 0; k < n; ++k) {
            Eigen::Vector3d c = p.r * board[k] + p.t;
            // A corner behind the camera has no projection. The large constant raises the cost, so
            // a step that pushes the board there from a good pose is refused.
            if (c.z() <= 1e-9) {
                (*r)(2 * k) = (*r)(2 * k + 1) = 1e6;
                continue;
            }
            Eigen::Vector2d px = lens.pixelFromNormalized(c.head<2>() / c.z());
            r->segment<2>(2 * k) = px - pixels[k];
        }
    };
    // The first three numbers are a rotation vector, multiplied on from the left, so the result
    // remains a rotation without any constraint. The translation is added separately. The
    // zero-angle case occurs for the translation columns of the Jacobian and would otherwise
    // divide by zero.
    auto apply = [](const Pose& p, const Eigen::Matrix<double, 6, 1>& d) {
        Pose q;
        double angle = d.head<3>().norm();
        Eigen::Matrix3d dr = angle > 0 ? Eigen::AngleAxisd(angle, d.head<3>() / angle).toRotationMatrix()
                                       : Eigen::Matrix3d::Identity();
        q.r = dr * p.r;
        q.t = p.t + d.tail<3>();
        return q;
    };
    Eigen::VectorXd r, r2;
    residuals(*pose, &r);
    double cost = r.squaredNorm(), mu = 1e-3;
    for (int it = 0; it < 30; ++it) {
        // The Jacobian is taken by central differences, two evaluations for each of the six
        // parameters.
        Eigen::MatrixXd j(2 * n, 6);
        for (int k = 0; k < 6; ++k) {
            Eigen::Matrix<double, 6, 1> d = Eigen::Matrix<double, 6, 1>::Zero();
            // The translation step follows the distance to the board: at length 500 it is 5e-4,
            // and below length 1 it stays at 1e-6.
            const double eps = k < 3 ? 1e-6 : 1e-6 * std::max(1.0, pose->t.norm());
            d(k) = eps;
            Eigen::VectorXd rp, rm;
            residuals(apply(*pose, d), &rp);
            d(k) = -eps;
            residuals(apply(*pose, d), &rm);
            j.col(k) = (rp - rm) / (2 * eps);
        }
        Eigen::Matrix<double, 6, 6> jtj = j.transpose() * j;
        Eigen::Matrix<double, 6, 1> g = j.transpose() * r;
        bool improved = false;
        // A refused step leaves the pose alone, so jtj and g stay valid and only the damping
        // changes. Ten refusals in a row end the refinement with the best pose so far.
        for (int tries = 0; tries < 10 && !improved; ++tries) {
            Eigen::Matrix<double, 6, 6> a = jtj;
            // Scaling the diagonal, instead of adding a constant, damps each parameter in its own
            // units, since radians and board lengths differ widely in size.
            a.diagonal() *= 1 + mu;
            Eigen::Matrix<double, 6, 1> step = a.ldlt().solve(-g);
            Pose cand = apply(*pose, step);
            residuals(cand, &r2);
            double c2 = r2.squaredNorm();
            // A NaN cost fails this comparison, so such a candidate is never accepted.
            if (c2 < cost) {
                // Must be computed before cost is overwritten. At a cost of 100, a gain below
                // about 1e-10 counts as converged.
                bool converged = cost - c2 < 1e-12 * (1 + cost);
                *pose = cand;
                r = r2;
                cost = c2;
                // Less damping moves the next step towards Gauss-Newton; the floor keeps mu from
                // shrinking to nothing, so that tenfold increases can still take effect.
                mu = std::max(mu * 0.3, 1e-9);
                improved = true;
                if (converged) return;
            } else {
                mu *= 10;
            }
        }
        if (!improved) return;
    }
}

}  // namespace
}  // namespace tarsel

namespace tarsel {
namespace {

// Root-mean-square and largest pixel distance between the corners found and the board projected with pose.
TsCameraFit boardFit(const std::vector<Eigen::Vector3d>& board, const std::vector<Eigen::Vector2d>& pixels,
                     const Lens& lens, const Pose& pose) {
    // Errors of 3 and 4 pixels give a root mean square of about 3.54 and a largest error of 4. A
    // corner behind the camera counts as 1e6, as in refinePose.
    double sum = 0, worst = 0;
    for (std::size_t k = 0; k < board.size(); ++k) {
        const Eigen::Vector3d c = pose.r * board[k] + pose.t;
        const double e =
            c.z() > 1e-9 ? (lens.pixelFromNormalized(c.head<2>() / c.z()) - pixels[k]).norm() : 1e6;
        sum += e * e;
        worst = std::max(worst, e);
    }
    return {1, static_cast<float>(std::sqrt(sum / static_cast<double>(board.size()))),
            static_cast<float>(worst), 0, 0};
}

// The ratio a = true focal / given focal from a homography h of the board plane to normalised points
// of the given lens. h = diag(a, a, 1) [r1 r2 t] up to scale, so with u = 1 / a² the rotation's columns
// give u (h11 h12 + h21 h22) + h31 h32 = 0 and u (h11² + h21² - h12² - h22²) + h31² - h32² = 0, solved
// together by least squares. 0 when the view does not determine it.
double focalRatio(const Eigen::Matrix3d& h) {
    // The two equations read u a1 + b1 = 0 and u a2 + b2 = 0. All four terms are quadratic in h,
    // so its unknown scale cancels in u.
    const double a1 = h(0, 0) * h(0, 1) + h(1, 0) * h(1, 1), b1 = h(2, 0) * h(2, 1);
    const double a2 = h(0, 0) * h(0, 0) + h(1, 0) * h(1, 0) - h(0, 1) * h(0, 1) - h(1, 1) * h(1, 1);
    const double b2 = h(2, 0) * h(2, 0) - h(2, 1) * h(2, 1);
    const double denominator = a1 * a1 + a2 * a2;
    if (!(denominator > 0)) return 0;
    const double u = -(a1 * b1 + a2 * b2) / denominator;
    // A board seen exactly square on has h31 = h32 = 0, which makes u zero: such a view says
    // nothing about the focal length.
    if (!(u > 0) || !std::isfinite(u)) return 0;
    const double ratio = 1 / std::sqrt(u);
    // For example, u = 0.25 gives a ratio of 2, while u = 0.01 gives 10 and is dropped as
    // implausible.
    return ratio > 0.2 && ratio < 5 ? ratio : 0;
}

// Both calibration entry points. With fits, every camera is examined even after one has failed.
bool calibrateCameras(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners, float squareSize,
                      PxlImage** images, CameraInfo* infos, TsCameraFit* fits) {
    // Cleared before the arguments are checked, so the entries are defined even when the call
    // fails early. fits must hold n entries.
    if (fits)
        for (int c = 0; c < n; ++c) fits[c] = {0, 0, 0, 0, 0};
    if (n <= 0 || !intrinsics || !images || !infos || !(squareSize > 0) || !std::isfinite(squareSize))
        return false;
    const int w = innerCorners.width, h = innerCorners.height;
    if (w < 2 || h < 2) return false;
    // Row by row with i running fastest, the order in which the detector returns its corners. With
    // three corners per row, index 4 is i = 1, j = 1. board2 holds the same points without z, for
    // the homography.
    std::vector<Eigen::Vector3d> board;
    std::vector<Eigen::Vector2d> board2;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            board.emplace_back(i * double(squareSize), j * double(squareSize), 0.0);
            board2.emplace_back(i * double(squareSize), j * double(squareSize));
        }
    // Results are collected here first, so infos is left unchanged unless all cameras succeed.
    std::vector<CameraInfo> result(n);
    std::vector<TsBoardPoint> corners(static_cast<size_t>(w) * h);
    bool ok = true;
    // Without fits, the first camera that fails ends the loop.
    for (int c = 0; c < n && (ok || fits); ++c) {
        const CameraIntrinsics& in = intrinsics[c];
        const Lens lens = Lens::fromIntrinsics(in);
        // One NaN or infinite term makes the whole sum non-finite, so a single test covers all
        // eight values.
        if (!(lens.fx > 0) || !(lens.fy > 0) ||
            !std::isfinite(lens.fx + lens.fy + lens.cx + lens.cy + lens.k1 + lens.k2 + lens.p1 + lens.p2))
            return false;
        if (!tsFindCheckerboardCorners(images[c], innerCorners, corners.data())) {
            ok = false;
            continue;
        }
        // The homography needs points with the distortion removed, because it can only describe a
        // plane seen through an ideal pinhole. The refinement compares with the raw pixels, where
        // the detection error arises.
        std::vector<Eigen::Vector2d> pixels, normalized;
        for (const TsBoardPoint& p : corners) {
            pixels.emplace_back(p.x, p.y);
            normalized.push_back(lens.normalizedFromPixel(pixels.back()));
        }
        Eigen::Matrix3d hm;
        Pose pose;
        // The homography supplies the starting pose that refinePose needs, as that only improves a
        // pose from nearby.
        if (!homography(board2, normalized, &hm) || !poseFromHomography(hm, &pose)) {
            ok = false;
            continue;
        }
        refinePose(board, pixels, lens, &pose);
        // refinePose reports no status, so a pose that is not finite is caught here.
        if (!pose.r.allFinite() || !pose.t.allFinite()) {
            ok = false;
            continue;
        }
        if (fits) {
            fits[c] = boardFit(board, pixels, lens, pose);
            // The same view with the focal lengths the board suggests, for comparison.
            const double ratio = focalRatio(hm);
            // The ratio is relative to the given lens, since hm was computed from points
            // normalised with it.
            if (ratio > 0) {
                // Only the focal lengths change; principal point and distortion stay as given. The
                // outcome goes into fits alone, and the CameraInfo packed below keeps the given
                // lens.
                Lens scaled = lens;
                scaled.fx *= ratio;
                scaled.fy *= ratio;
                Pose other = pose;
                other.t.z() *= ratio;  // a longer focal length sees the board from further away
                refinePose(board, pixels, scaled, &other);
                fits[c].focalRatio = static_cast<float>(ratio);
                fits[c].rmsWithFocalRatio = boardFit(board, pixels, scaled, other).rmsError;
            }
        }
        result[c] = packCameraInfo(pose.r, pose.t, lens);
    }
    if (!ok) return false;
    for (int c = 0; c < n; ++c) infos[c] = result[c];
    return true;
}

}  // namespace
}  // namespace tarsel

// Gives no per-camera detail: a false result does not tell which camera failed.
bool ts3dTrackerCalibrateCameras(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners,
                                 float squareSize, PxlImage** images, CameraInfo* infos) {
    return tarsel::calibrateCameras(n, intrinsics, innerCorners, squareSize, images, infos, nullptr);
}

// Still returns false when one camera fails, but the fits of the cameras that succeeded remain
// filled.
bool ts3dTrackerCalibrateCamerasFit(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners,
                                    float squareSize, PxlImage** images, CameraInfo* infos,
                                    TsCameraFit* fits) {
    return tarsel::calibrateCameras(n, intrinsics, innerCorners, squareSize, images, infos, fits);
}
