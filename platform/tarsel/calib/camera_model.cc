/*
 * Converts between picture points and viewing rays for a lens with distortion, and carries pose
 * and lens through the float fields of a CameraInfo. Packing folds the focal lengths into the
 * rotation's columns and unpacking reads them back as column lengths, so the two must change
 * together. A ray starts as a pixel, has its distortion removed by iteration, and is then turned
 * into world space by the unpacked matrix.
 */
#include "camera_model.h"

#include <Eigen/Dense>
#include <cmath>

namespace tarsel {

Lens Lens::fromIntrinsics(const CameraIntrinsics& in) {
    return {in.focalLength[0], in.focalLength[1], in.principalPoint[0], in.principalPoint[1],
            in.distortion[0],  in.distortion[1],  in.distortion[2],     in.distortion[3]};
}

Eigen::Vector2d Lens::distort(const Eigen::Vector2d& n) const {
    double x = n.x(), y = n.y(), r2 = x * x + y * y, radial = 1 + r2 * (k1 + r2 * k2);
    return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
            y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

Eigen::Vector2d Lens::pixelFromNormalized(const Eigen::Vector2d& n) const {
    Eigen::Vector2d d = distort(n);
    return {fx * d.x() + cx, fy * d.y() + cy};
}

// Inverts distort by evaluating the distortion at the current estimate and dividing it out of the
// distorted point. With k1 = 0.1, the other coefficients zero and (xd, yd) = (0.5, 0), x runs 0.5,
// 0.4878, 0.4884 and so on.
Eigen::Vector2d Lens::normalizedFromPixel(const Eigen::Vector2d& px) const {
    const double xd = (px.x() - cx) / fx, yd = (px.y() - cy) / fy;
    double x = xd, y = yd;
    for (int i = 0; i < 20; ++i) {
        double r2 = x * x + y * y, radial = 1 + r2 * (k1 + r2 * k2);
        // The negated test also stops on NaN; the caller then gets the current estimate.
        if (!(radial > 1e-3)) break;  // outside the range where the model is invertible
        double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x), dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
        double nx = (xd - dx) / radial, ny = (yd - dy) / radial;
        bool done = std::abs(nx - x) + std::abs(ny - y) < 1e-12;
        x = nx;
        y = ny;
        if (done) break;
    }
    return {x, y};
}

CameraInfo packCameraInfo(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation,
                          const Lens& lens) {
    CameraInfo info{};
    Eigen::Matrix3d a = rotation.transpose() * Eigen::Vector3d(1 / lens.fx, 1 / lens.fy, 1).asDiagonal();
    Eigen::Vector3d c = -rotation.transpose() * translation;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) info.matrix[r][k] = static_cast<float>(a(r, k));
        info.matrix[r][3] = static_cast<float>(c(r));
    }
    info.matrix[3][0] = static_cast<float>(lens.k1);
    info.matrix[3][1] = static_cast<float>(lens.k2);
    info.matrix[3][2] = static_cast<float>(lens.p1);
    // The offset makes an undistorted lens store 0 0 0 1, which unpackCameraInfo can tell from an
    // all-zero row.
    info.matrix[3][3] = static_cast<float>(1 + lens.p2);
    info.principalPoint[0] = static_cast<float>(lens.cx);
    info.principalPoint[1] = static_cast<float>(lens.cy);
    info.valid = 1;
    return info;
}

bool unpackCameraInfo(const CameraInfo& info, RayCamera* out) {
    if (!info.valid) return false;
    Eigen::Matrix3d a;
    Eigen::Vector3d c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) a(r, k) = info.matrix[r][k];
        c(r) = info.matrix[r][3];
    }
    if (!a.allFinite() || !c.allFinite()) return false;
    double n0 = a.col(0).norm(), n1 = a.col(1).norm();
    // Nonzero column lengths keep the divisions below finite.
    if (!(n0 > 0) || !(n1 > 0) || std::abs(a.determinant()) < 1e-30) return false;
    out->worldFromScaled = a;
    out->centre = c;
    Lens& l = out->lens;
    // A rotation's columns have length 1, so only the scale is left: a length of 0.00125 gives fx
    // = 800.
    l.fx = 1 / n0;
    l.fy = 1 / n1;
    l.cx = info.principalPoint[0];
    l.cy = info.principalPoint[1];
    l.k1 = info.matrix[3][0];
    l.k2 = info.matrix[3][1];
    l.p1 = info.matrix[3][2];
    l.p2 = info.matrix[3][3] - 1.0;
    // A bottom row left all zero (an info written without this convention's last row) means no distortion.
    if (info.matrix[3][0] == 0 && info.matrix[3][1] == 0 && info.matrix[3][2] == 0 && info.matrix[3][3] == 0)
        l.p2 = 0;
    // One NaN or infinity makes the whole sum non-finite. By now out has been written, so its
    // contents count only when the result is true.
    if (!std::isfinite(l.k1 + l.k2 + l.p1 + l.p2 + l.cx + l.cy)) return false;
    return true;
}

Eigen::Vector3d RayCamera::ray(double x, double y) const {
    Eigen::Vector2d n = lens.normalizedFromPixel({x, y});
    // Multiplying by fx and fy cancels the 1/fx and 1/fy held in the matrix columns, leaving a
    // pure rotation of (n.x, n.y, 1).
    return (worldFromScaled * Eigen::Vector3d(n.x() * lens.fx, n.y() * lens.fy, 1)).normalized();
}

}  // namespace tarsel
