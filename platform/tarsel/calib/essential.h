// Two-view geometry of calibrated cameras: the essential matrix by the eight-point method inside a
// robust (random sample consensus) estimator, its decomposition into a relative pose, and the
// triangulation of rays.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace tarsel {

// secondFromFirst: x2 = r x1 + t, |t| = 1 (two views alone fix no scale).
struct RelativePose {
    Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

struct EssentialOptions {
    double threshold = 0.004;  // Sampson distance bound for inliers, normalised image units
    int iterations = 400;
    std::uint32_t seed = 1;
};

// Estimates the relative pose of two cameras from normalised, undistorted correspondences (x1[k] in the
// first camera, x2[k] in the second). False when fewer than eight correspondences are given, when no
// sample finds a consensus of at least half of them, or when no decomposition puts the points in front
// of both cameras. inliers, when given, receives one flag per correspondence.
bool estimateRelativePose(const std::vector<Eigen::Vector2d>& x1, const std::vector<Eigen::Vector2d>& x2,
                          const EssentialOptions& options, RelativePose* pose,
                          std::vector<bool>* inliers = nullptr);

// The essential matrix of eight or more correspondences by the linear method, projected onto the
// essential manifold (singular values 1, 1, 0).
Eigen::Matrix3d essentialFromCorrespondences(const std::vector<Eigen::Vector2d>& x1,
                                             const std::vector<Eigen::Vector2d>& x2);

// Squared Sampson distance of a correspondence to the epipolar constraint x2ᵀ E x1 = 0.
double sampsonDistance2(const Eigen::Matrix3d& e, const Eigen::Vector2d& x1, const Eigen::Vector2d& x2);

// The point nearest (least squares) to rays given as centres and unit directions; false when the rays
// are (nearly) parallel.
bool intersectRays(const std::vector<Eigen::Vector3d>& centres,
                   const std::vector<Eigen::Vector3d>& directions, Eigen::Vector3d* point);

}  // namespace tarsel
