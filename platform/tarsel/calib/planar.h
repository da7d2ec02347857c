// Planar-target geometry shared by the pose and intrinsics estimators: the normalised DLT homography
// and its decomposition into a pose.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace tarsel {

struct Pose {
    Eigen::Matrix3d r;  // cameraFromBoard
    Eigen::Vector3d t;
};

// Homography from board-plane points (X, Y) to image points (pixels or normalised coordinates), by the
// normalised DLT over all point pairs. False when it is degenerate (collinear points, too few).
bool homography(const std::vector<Eigen::Vector2d>& board, const std::vector<Eigen::Vector2d>& image,
                Eigen::Matrix3d* h);

// The rotation nearest to m in the Frobenius norm (determinant +1).
Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& m);

// Pose of the board from a homography onto normalised image coordinates (H ~ [r1 r2 t]), with the
// board in front of the camera. False when the result is not finite or lies behind the camera.
bool poseFromHomography(const Eigen::Matrix3d& h, Pose* pose);

}  // namespace tarsel
