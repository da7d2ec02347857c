// The closed-form steps of the intrinsics' initial estimate (intrinsics.cc).
#pragma once

#include <Eigen/Core>
#include <vector>

#include "planar.h"
#include "tarsel/intrinsics.h"

namespace tarsel {

// Closed-form camera matrix from homographies (board plane to pixels), zero skew. The pixels are first
// mapped by `norm` (centre and scale of the image) so that the linear system is well conditioned.
// False when the system has no positive definite solution, as when every plane is parallel.
bool cameraMatrixFromHomographies(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Matrix3d& norm,
                                  Eigen::Matrix3d* k);

// Focal lengths with the principal point fixed at the image centre: the two orthogonality constraints
// per view are linear in (1/fx², 1/fy²). The fallback when the full closed form fails on noisy data.
bool focalWithCentredPrincipalPoint(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Vector2d& centre,
                                    Eigen::Matrix3d* k);

// Linear least squares for (k1, k2) with the camera matrix and poses fixed (tangential terms zero).
void initialRadial(const std::vector<BoardView>& views, const std::vector<Eigen::Vector3d>& board,
                   const std::vector<Pose>& poses, double* p);

}  // namespace tarsel
