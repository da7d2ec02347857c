// The linear steps of the intrinsics' initial estimate (see intrinsics_closed_form.h). Eigen's
// dynamic-size decompositions are costly to compile, so they live apart from the checks around them.
#include "intrinsics_closed_form.h"

#include <Eigen/Dense>
#include <cmath>

namespace tarsel {

// Builds a starting camera by linear algebra, with no iteration. The two matrix functions use the
// same fact, that the first two columns of a board's rotation are orthogonal and equally long,
// which gives two equations per homography; one solves for the whole matrix, the other for the
// focal lengths alone. Their k may be used only when they return true. initialRadial comes after
// them, as it needs a camera matrix in p[0] to p[3] and a pose per view.
bool cameraMatrixFromHomographies(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Matrix3d& norm,
                                  Eigen::Matrix3d* k) {
    const int n = static_cast<int>(hs.size());
    Eigen::MatrixXd v(2 * n + 1, 6);
    // Row whose product with b = (B11, B12, B22, B13, B23, B33) is h_i' B h_j, where B is K^-T
    // K^-1 up to scale.
    auto vij = [](const Eigen::Matrix3d& h, int i, int j) {
        Eigen::Matrix<double, 1, 6> r;
        r << h(0, i) * h(0, j), h(0, i) * h(1, j) + h(1, i) * h(0, j), h(1, i) * h(1, j),
            h(2, i) * h(0, j) + h(0, i) * h(2, j), h(2, i) * h(1, j) + h(1, i) * h(2, j), h(2, i) * h(2, j);
        return r;
    };
    for (int i = 0; i < n; ++i) {
        Eigen::Matrix3d h = norm * hs[i];
        // A homography has a free scale; fixing it keeps one view from outweighing another.
        h /= h.col(0).norm() + h.col(1).norm();
        v.row(2 * i) = vij(h, 0, 1);
        v.row(2 * i + 1) = vij(h, 0, 0) - vij(h, 1, 1);
    }
    // Zero skew: B12 = 0, weighted so that it holds whatever the other rows say.
    v.row(2 * n) << 0, 10, 0, 0, 0, 0;
    // The full V is needed: two views give five rows, and a thin V would then lack the sixth
    // column, which holds the solution. Fewer than two views would leave no s(4) to test.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(v, Eigen::ComputeFullV);
    Eigen::Matrix<double, 6, 1> b = svd.matrixV().col(5);
    const Eigen::VectorXd& s = svd.singularValues();
    if (!(s(4) > 1e-9 * s(0))) return false;  // more than one solution: the views do not constrain B
    // The null vector comes with either sign, but B must be positive definite, so B11 has to be
    // positive.
    if (b(0) < 0) b = -b;
    const double b11 = b(0), b12 = b(1), b22 = b(2), b13 = b(3), b23 = b(4), b33 = b(5);
    const double den = b11 * b22 - b12 * b12;
    if (!(b11 > 0) || !(den > 0)) return false;
    const double v0 = (b12 * b13 - b11 * b23) / den;
    // lambda is the unknown scale of B and cancels out of the focal lengths. With b11 = b22 =
    // 0.25, b33 = 1 and the rest 0, lambda is 1 and alpha and beta are both 2.
    const double lambda = b33 - (b13 * b13 + v0 * (b12 * b13 - b11 * b23)) / b11;
    if (!(lambda / b11 > 0)) return false;
    const double alpha = std::sqrt(lambda / b11), beta = std::sqrt(lambda * b11 / den);
    const double u0 = -b13 * alpha * alpha / lambda;
    Eigen::Matrix3d kn;
    // This matrix is in the coordinates made by norm; the inverse takes it back to pixels.
    kn << alpha, 0, u0, 0, beta, v0, 0, 0, 1;
    *k = norm.inverse() * kn;
    *k /= (*k)(2, 2);
    return k->allFinite();
}

bool focalWithCentredPrincipalPoint(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Vector2d& centre,
                                    Eigen::Matrix3d* k) {
    Eigen::Matrix3d shift;
    // With the centre moved to the origin B becomes diagonal, and its two unknown entries are w =
    // (1/fx², 1/fy²).
    shift << 1, 0, -centre.x(), 0, 1, -centre.y(), 0, 0, 1;
    const int n = static_cast<int>(hs.size());
    Eigen::MatrixXd a(2 * n, 2);
    Eigen::VectorXd rhs(2 * n);
    for (int i = 0; i < n; ++i) {
        Eigen::Matrix3d h = shift * hs[i];
        h /= h.col(0).norm() + h.col(1).norm();
        a.row(2 * i) << h(0, 0) * h(0, 1), h(1, 0) * h(1, 1);
        rhs(2 * i) = -h(2, 0) * h(2, 1);
        a.row(2 * i + 1) << h(0, 0) * h(0, 0) - h(0, 1) * h(0, 1), h(1, 0) * h(1, 0) - h(1, 1) * h(1, 1);
        rhs(2 * i + 1) = -(h(2, 0) * h(2, 0) - h(2, 1) * h(2, 1));
    }
    Eigen::Vector2d w = a.colPivHouseholderQr().solve(rhs);
    // The negated test also turns down NaN. A w of 1e-6 means a focal length of 1000.
    if (!(w(0) > 0) || !(w(1) > 0)) return false;
    *k << 1 / std::sqrt(w(0)), 0, centre.x(), 0, 1 / std::sqrt(w(1)), centre.y(), 0, 0, 1;
    return k->allFinite();
}

void initialRadial(const std::vector<BoardView>& views, const std::vector<Eigen::Vector3d>& board,
                   const std::vector<Pose>& poses, double* p) {
    Eigen::MatrixXd a(0, 2);
    std::vector<Eigen::Vector2d> rowsA;
    std::vector<double> rowsB;
    for (size_t i = 0; i < views.size(); ++i) {
        for (size_t k = 0; k < board.size(); ++k) {
            Eigen::Vector3d c = poses[i].r * board[k] + poses[i].t;
            if (c.z() <= 0) continue;
            const double x = c.x() / c.z(), y = c.y() / c.z(), r2 = x * x + y * y;
            const double u = p[0] * x + p[2], v = p[1] * y + p[3];
            // The radial shift in u is fx * x * (k1 * r2 + k2 * r2²), linear in k1 and k2. With fx
            // = 1000, x = 0.5, y = 0 the row is (125, 31.25), so k1 = -0.2 moves the corner by -25
            // px.
            rowsA.emplace_back((u - p[2]) * r2, (u - p[2]) * r2 * r2);
            rowsB.push_back(views[i][k].x - u);
            rowsA.emplace_back((v - p[3]) * r2, (v - p[3]) * r2 * r2);
            rowsB.push_back(views[i][k].y - v);
        }
    }
    a.resize(static_cast<Eigen::Index>(rowsA.size()), 2);
    Eigen::VectorXd b(static_cast<Eigen::Index>(rowsB.size()));
    for (size_t i = 0; i < rowsA.size(); ++i) {
        a.row(static_cast<Eigen::Index>(i)) = rowsA[i].transpose();
        b(static_cast<Eigen::Index>(i)) = rowsB[i];
    }
    Eigen::Vector2d k = a.colPivHouseholderQr().solve(b);
    // A wild linear answer (far outside any real lens) is worse than starting from none.
    if (k.allFinite() && std::abs(k(0)) < 2 && std::abs(k(1)) < 5) {
        p[4] = k(0);
        p[5] = k(1);
    }
}

}  // namespace tarsel
