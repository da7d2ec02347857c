/*
 * Fits a plane-to-image homography by linear least squares and turns such a matrix into a rotation
 * and translation. homography conditions both point sets, solves for the nine entries up to scale
 * and undoes the conditioning. poseFromHomography fixes the scale from the first two columns,
 * completes the third axis by a cross product and has nearestRotation make the result orthonormal.
 */
#include "planar.h"

#include <Eigen/Dense>
#include <cmath>

namespace tarsel {

bool homography(const std::vector<Eigen::Vector2d>& board, const std::vector<Eigen::Vector2d>& image,
                Eigen::Matrix3d* h) {
    auto normalizer = [](const std::vector<Eigen::Vector2d>& p) {
        Eigen::Vector2d mean = Eigen::Vector2d::Zero();
        for (const auto& q : p) mean += q;
        mean /= static_cast<double>(p.size());
        double spread = 0;
        for (const auto& q : p) spread += (q - mean).norm();
        spread /= static_cast<double>(p.size());
        // Brings the mean distance from the centroid to sqrt(2), so the terms of AᵀA have similar
        // size. Coincident points keep scale 1 instead of dividing by zero.
        double s = spread > 0 ? std::sqrt(2.0) / spread : 1.0;
        Eigen::Matrix3d t;
        t << s, 0, -s * mean.x(), 0, s, -s * mean.y(), 0, 0, 1;
        return t;
    };
    const Eigen::Matrix3d tb = normalizer(board), ti = normalizer(image);
    const int n = static_cast<int>(board.size());
    // Smallest eigenvector of AᵀA (A: two rows per point).
    Eigen::Matrix<double, 9, 9> ata = Eigen::Matrix<double, 9, 9>::Zero();
    for (int k = 0; k < n; ++k) {
        Eigen::Vector3d b = tb * board[k].homogeneous(), q = ti * image[k].homogeneous();
        double x = q.x() / q.z(), y = q.y() / q.z();
        Eigen::Matrix<double, 9, 1> r1, r2;
        r1 << b.x(), b.y(), 1, 0, 0, 0, -x * b.x(), -x * b.y(), -x;
        r2 << 0, 0, 0, b.x(), b.y(), 1, -y * b.x(), -y * b.y(), -y;
        ata += r1 * r1.transpose() + r2 * r2.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> eig(ata);
    // Eigenvalues come in increasing order, so column 0 is the unit vector minimising |A v|.
    Eigen::Matrix<double, 9, 1> v = eig.eigenvectors().col(0);
    Eigen::Matrix3d hn;
    hn << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);
    *h = ti.inverse() * hn * tb;
    return h->allFinite() && std::abs(h->determinant()) > 1e-15;
}

Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d r = svd.matrixU() * svd.matrixV().transpose();
    if (r.determinant() < 0) {
        Eigen::Matrix3d u = svd.matrixU();
        // Flipping the direction of the smallest singular value removes a reflection at the least
        // cost.
        u.col(2) *= -1;
        r = u * svd.matrixV().transpose();
    }
    return r;
}

bool poseFromHomography(const Eigen::Matrix3d& h, Pose* pose) {
    // Rotation columns have unit length: column lengths of 4 and 4 give lambda 0.25.
    double lambda = 2.0 / (h.col(0).norm() + h.col(1).norm());
    if (lambda * h(2, 2) < 0) lambda = -lambda;  // the board lies in front of the camera
    Eigen::Vector3d r1 = lambda * h.col(0), r2 = lambda * h.col(1);
    Eigen::Matrix3d r;
    r << r1, r2, r1.cross(r2);
    pose->r = nearestRotation(r);
    pose->t = lambda * h.col(2);
    return pose->r.allFinite() && pose->t.allFinite() && pose->t.z() > 0;
}

}  // namespace tarsel
