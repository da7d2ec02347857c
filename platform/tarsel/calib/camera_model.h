// Pinhole camera with radial (k1, k2) and tangential (p1, p2) distortion, and the CameraInfo packing.
// See docs/camera-model.md.
#pragma once

#include <Eigen/Core>

#include "tarsel/tracker3d.h"

namespace tarsel {

struct Lens {
    double fx, fy, cx, cy;
    double k1, k2, p1, p2;

    static Lens fromIntrinsics(const CameraIntrinsics& in);
    // Normalised undistorted (x, y) to distorted; then pixel.
    Eigen::Vector2d distort(const Eigen::Vector2d& n) const;
    Eigen::Vector2d pixelFromNormalized(const Eigen::Vector2d& n) const;
    // Pixel to normalised undistorted coordinates (fixed-point iteration).
    Eigen::Vector2d normalizedFromPixel(const Eigen::Vector2d& px) const;
};

// Packs a pose (cameraFromWorld: x_cam = R x_world + t) and lens into a CameraInfo:
// matrix = [Rᵀ·diag(1/fx, 1/fy, 1) | C ; k1 k2 p1 1+p2], principal point (cx, cy).
CameraInfo packCameraInfo(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation,
                          const Lens& lens);

// What the location step needs from a CameraInfo.
struct RayCamera {
    Eigen::Matrix3d worldFromScaled;  // Rᵀ·diag(1/fx, 1/fy, 1)
    Eigen::Vector3d centre;
    Lens lens;
    // Unit world direction of the ray through a picture point.
    Eigen::Vector3d ray(double x, double y) const;
};
// False when the info is not valid or its matrix is degenerate.
bool unpackCameraInfo(const CameraInfo& info, RayCamera* out);

}  // namespace tarsel
