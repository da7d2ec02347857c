/*
 * Turns matched points of two views into a relative pose, and bundles of rays into a point. Random
 * samples of eight matches each give a linear fit; the fit's squared Sampson distances select a
 * consensus, and refits on that consensus grow it. The winning set is fitted once more and split
 * into four candidate poses, which are told apart by counting points at positive depth. Subsets
 * travel as index lists into the two point vectors, so one linear solver serves samples, refits
 * and the full set.
 */
#include "essential.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>

namespace tarsel {
namespace {

// Points of both views, each mapped by a similarity to mean 0 and mean distance √2 (Hartley), which
// keeps the linear system well conditioned whatever the focal length.
Eigen::Matrix3d normalizer(const std::vector<Eigen::Vector2d>& p, const std::vector<int>& idx) {
    // The index list must not be empty, since both averages divide by its size.
    Eigen::Vector2d mean = Eigen::Vector2d::Zero();
    for (int k : idx) mean += p[k];
    mean /= static_cast<double>(idx.size());
    double spread = 0;
    for (int k : idx) spread += (p[k] - mean).norm();
    spread /= static_cast<double>(idx.size());
    // Coincident points have zero spread; a scale of 1 then avoids a division by zero. A mean
    // distance of 0.5 gives a scale of about 2.83.
    const double s = spread > 0 ? std::sqrt(2.0) / spread : 1.0;
    Eigen::Matrix3d t;
    t << s, 0, -s * mean.x(), 0, s, -s * mean.y(), 0, 0, 1;
    return t;
}

// Linear fit over the chosen indices, with singular values forced to 1, 1, 0. The sign of the
// result is arbitrary.
Eigen::Matrix3d essentialOf(const std::vector<Eigen::Vector2d>& x1, const std::vector<Eigen::Vector2d>& x2,
                            const std::vector<int>& idx) {
    const Eigen::Matrix3d t1 = normalizer(x1, idx), t2 = normalizer(x2, idx);
    // Summing 9 x 9 outer products keeps the solve the same size however many matches are used.
    Eigen::Matrix<double, 9, 9> ata = Eigen::Matrix<double, 9, 9>::Zero();
    for (int k : idx) {
        const Eigen::Vector3d a = t1 * x1[k].homogeneous(), b = t2 * x2[k].homogeneous();
        Eigen::Matrix<double, 9, 1> row;
        // The product of this row with the matrix entries, read row by row, is bᵀ E a, which is
        // zero for a perfect match.
        row << b.x() * a.x(), b.x() * a.y(), b.x(), b.y() * a.x(), b.y() * a.y(), b.y(), a.x(), a.y(), 1;
        ata += row * row.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> eig(ata);
    // Eigen sorts eigenvalues in increasing order, so column 0 is the unit vector with the least
    // squared residual.
    const Eigen::Matrix<double, 9, 1> v = eig.eigenvectors().col(0);
    Eigen::Matrix3d en;
    en << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);
    // Undoes the normalisation: (t2 x2)ᵀ en (t1 x1) equals x2ᵀ (t2ᵀ en t1) x1.
    Eigen::Matrix3d e = t2.transpose() * en * t1;
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(e, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.matrixU() * Eigen::Vector3d(1, 1, 0).asDiagonal() * svd.matrixV().transpose();
}

// Depth of a correspondence in both cameras (x2 = r x1 + t), by the midpoint of the two rays.
bool inFront(const Eigen::Matrix3d& r, const Eigen::Vector3d& t, const Eigen::Vector2d& x1,
             const Eigen::Vector2d& x2) {
    // Ray 1: s·d1 from the origin; ray 2 in camera-1 frame: c2 + u·d2, c2 = -rᵀt, d2 = rᵀ x2.
    const Eigen::Vector3d d1 = x1.homogeneous(), d2 = r.transpose() * x2.homogeneous(),
                          c2 = -r.transpose() * t;
    // Normal equations for the closest points of the two rays. With r = I, t = (-1, 0, 0), x1 =
    // (0, 0) and x2 = (-0.5, 0), den is 0.25 and s = u = 2, the depth in each camera.
    const double a = d1.dot(d1), b = d1.dot(d2), c = d2.dot(d2), d = d1.dot(c2), e = d2.dot(c2);
    const double den = a * c - b * b;
    // Parallel rays make den vanish and have no usable depth; the negated test also catches NaN.
    if (!(std::abs(den) > 1e-15)) return false;
    const double s = (d * c - b * e) / den, u = (b * d - a * e) / den;
    return s > 0 && u > 0;
}

}  // namespace

Eigen::Matrix3d essentialFromCorrespondences(const std::vector<Eigen::Vector2d>& x1,
                                             const std::vector<Eigen::Vector2d>& x2) {
    std::vector<int> idx(x1.size());
    for (size_t k = 0; k < idx.size(); ++k) idx[k] = static_cast<int>(k);
    return essentialOf(x1, x2, idx);
}

double sampsonDistance2(const Eigen::Matrix3d& e, const Eigen::Vector2d& x1, const Eigen::Vector2d& x2) {
    const Eigen::Vector3d a = x1.homogeneous(), b = x2.homogeneous();
    const Eigen::Vector3d ea = e * a, eb = e.transpose() * b;
    const double num = b.dot(ea);
    const double den = ea.x() * ea.x() + ea.y() * ea.y() + eb.x() * eb.x() + eb.y() * eb.y();
    // The scale of e cancels in this ratio. A vanishing denominator yields infinity, which fails
    // any finite threshold.
    return den > 0 ? num * num / den : INFINITY;
}

bool estimateRelativePose(const std::vector<Eigen::Vector2d>& x1, const std::vector<Eigen::Vector2d>& x2,
                          const EssentialOptions& options, RelativePose* pose, std::vector<bool>* inliers) {
    const int n = static_cast<int>(x1.size());
    if (n < 8 || x2.size() != x1.size()) return false;
    // Distances are compared squared: 0.004 becomes 0.000016.
    const double t2 = options.threshold * options.threshold;
    std::mt19937 rng(options.seed);
    std::uniform_int_distribution<int> pick(0, n - 1);
    auto consensusOf = [&](const Eigen::Matrix3d& e, std::vector<int>* out) {
        out->clear();
        for (int k = 0; k < n; ++k)
            if (sampsonDistance2(e, x1[k], x2[k]) < t2) out->push_back(k);
    };
    std::vector<int> best, sample(8), consensus, refined;
    consensus.reserve(n);
    for (int it = 0; it < options.iterations; ++it) {
        for (int k = 0; k < 8; ++k) {
            int c;
            // Redraws until the index differs from those already in the sample; the check for n >=
            // 8 guarantees that this ends.
            do c = pick(rng);
            while (std::find(sample.begin(), sample.begin() + k, c) != sample.begin() + k);
            sample[k] = c;
        }
        Eigen::Matrix3d e = essentialOf(x1, x2, sample);
        if (!e.allFinite()) continue;
        consensusOf(e, &consensus);
        if (consensus.size() <= best.size() || consensus.size() < 8) continue;
        // A better sample: refit on its consensus while that grows (eight noisy correspondences only
        // find the neighbourhood of the answer; the consensus pins it down).
        for (int round = 0; round < 4; ++round) {
            // Refits at most four times, and stops as soon as a round adds no inliers, so the kept
            // consensus cannot shrink.
            const Eigen::Matrix3d next = essentialOf(x1, x2, consensus);
            consensusOf(next, &refined);
            if (refined.size() <= consensus.size()) break;
            consensus.swap(refined);
            e = next;
        }
        best = consensus;
        // Stop early once the consensus is nearly everything: another sample could not do better.
        if (best.size() > 0.95 * n && it >= 20) break;
    }
    // Needs half the matches but at least eight: 50 of 100, and 8 of 11.
    if (best.size() < std::max<size_t>(8, static_cast<size_t>(n) / 2)) return false;
    const Eigen::Matrix3d e = essentialOf(x1, x2, best);
    // Four decompositions; the one with most points in front of both cameras.
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(e, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
    // Both factors must have determinant +1 for the products below to be rotations. Flipping a
    // factor at most changes the sign of e, which is arbitrary anyway.
    if (u.determinant() < 0) u = -u;
    if (v.determinant() < 0) v = -v;
    Eigen::Matrix3d w;
    w << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    const Eigen::Matrix3d rs[2] = {u * w * v.transpose(), u * w.transpose() * v.transpose()};
    // The translation direction is the left null vector of e, known only up to sign.
    const Eigen::Vector3d ts[2] = {u.col(2), -u.col(2)};
    int bestCount = -1;
    for (const auto& r : rs)
        for (const auto& t : ts) {
            int count = 0;
            for (int k : best) count += inFront(r, t, x1[k], x2[k]);
            if (count > bestCount) {
                bestCount = count;
                pose->r = r;
                pose->t = t;
            }
        }
    // Integer arithmetic: 50 inliers need 37 in front. By now pose has been written even if this
    // returns false, while inliers is still untouched.
    if (bestCount < static_cast<int>(best.size()) * 3 / 4) return false;
    if (inliers) {
        inliers->assign(n, false);
        for (int k : best) (*inliers)[k] = true;
    }
    return true;
}

bool intersectRays(const std::vector<Eigen::Vector3d>& centres,
                   const std::vector<Eigen::Vector3d>& directions, Eigen::Vector3d* point) {
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (size_t k = 0; k < centres.size(); ++k) {
        // Removes the component along the ray, so what remains measures the perpendicular offset.
        // This holds only for unit directions.
        const Eigen::Matrix3d p = Eigen::Matrix3d::Identity() - directions[k] * directions[k].transpose();
        a += p;
        b += p * centres[k];
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(a);
    // Parallel rays share a null direction, which drives the smallest eigenvalue towards zero;
    // comparing it with the largest makes the test relative. On this failure point is left
    // unwritten.
    if (centres.size() < 2 || !(eig.eigenvalues()(0) > 1e-9 * eig.eigenvalues()(2))) return false;
    *point = a.ldlt().solve(b);
    return point->allFinite();
}

}  // namespace tarsel
