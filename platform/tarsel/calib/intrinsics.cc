// Intrinsics from views of a planar board: closed-form initial estimate, then Ceres refinement.
#include "tarsel/intrinsics.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "camera_model.h"
#include "intrinsics_internal.h"
#include "planar.h"

namespace tarsel {
namespace {

constexpr double kRadToDeg = 180.0 / M_PI;

// Closed-form camera matrix from homographies (board plane to pixels), zero skew. The pixels are first
// mapped by `norm` (centre and scale of the image) so that the linear system is well conditioned.
// False when the system has no positive definite solution, as when every plane is parallel.
bool cameraMatrixFromHomographies(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Matrix3d& norm,
                                  Eigen::Matrix3d* k) {
    const int n = static_cast<int>(hs.size());
    Eigen::MatrixXd v(2 * n + 1, 6);
    auto vij = [](const Eigen::Matrix3d& h, int i, int j) {
        Eigen::Matrix<double, 1, 6> r;
        r << h(0, i) * h(0, j), h(0, i) * h(1, j) + h(1, i) * h(0, j), h(1, i) * h(1, j),
            h(2, i) * h(0, j) + h(0, i) * h(2, j), h(2, i) * h(1, j) + h(1, i) * h(2, j), h(2, i) * h(2, j);
        return r;
    };
    for (int i = 0; i < n; ++i) {
        Eigen::Matrix3d h = norm * hs[i];
        h /= h.col(0).norm() + h.col(1).norm();
        v.row(2 * i) = vij(h, 0, 1);
        v.row(2 * i + 1) = vij(h, 0, 0) - vij(h, 1, 1);
    }
    // Zero skew: B12 = 0, weighted so that it holds whatever the other rows say.
    v.row(2 * n) << 0, 10, 0, 0, 0, 0;
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(v, Eigen::ComputeFullV);
    Eigen::Matrix<double, 6, 1> b = svd.matrixV().col(5);
    const Eigen::VectorXd& s = svd.singularValues();
    if (!(s(4) > 1e-9 * s(0))) return false;  // more than one solution: the views do not constrain B
    if (b(0) < 0) b = -b;
    const double b11 = b(0), b12 = b(1), b22 = b(2), b13 = b(3), b23 = b(4), b33 = b(5);
    const double den = b11 * b22 - b12 * b12;
    if (!(b11 > 0) || !(den > 0)) return false;
    const double v0 = (b12 * b13 - b11 * b23) / den;
    const double lambda = b33 - (b13 * b13 + v0 * (b12 * b13 - b11 * b23)) / b11;
    if (!(lambda / b11 > 0)) return false;
    const double alpha = std::sqrt(lambda / b11), beta = std::sqrt(lambda * b11 / den);
    const double u0 = -b13 * alpha * alpha / lambda;
    Eigen::Matrix3d kn;
    kn << alpha, 0, u0, 0, beta, v0, 0, 0, 1;
    *k = norm.inverse() * kn;
    *k /= (*k)(2, 2);
    return k->allFinite();
}

// Focal lengths with the principal point fixed at the image centre: the two orthogonality constraints
// per view are linear in (1/fx², 1/fy²). The fallback when the full closed form fails on noisy data.
bool focalWithCentredPrincipalPoint(const std::vector<Eigen::Matrix3d>& hs, const Eigen::Vector2d& centre,
                                    Eigen::Matrix3d* k) {
    Eigen::Matrix3d shift;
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
    if (!(w(0) > 0) || !(w(1) > 0)) return false;
    *k << 1 / std::sqrt(w(0)), 0, centre.x(), 0, 1 / std::sqrt(w(1)), centre.y(), 0, 0, 1;
    return k->allFinite();
}

// Pixel reprojection errors of every corner of one view; parameters: intrinsics (fx fy cx cy k1 k2
// p1 p2) and the view's pose (axis-angle, translation). One block per view, so the rotation is built
// once per view rather than once per corner.
struct ViewResidual {
    const std::vector<Eigen::Vector3d>* board;
    const BoardView* corners;

    template <typename T>
    bool operator()(const T* in, const T* pose, T* r) const {
        T rot[9];  // column-major
        ceres::AngleAxisToRotationMatrix(pose, rot);
        for (size_t k = 0; k < board->size(); ++k) {
            const double X = (*board)[k].x(), Y = (*board)[k].y();
            const T cx = rot[0] * X + rot[3] * Y + pose[3];
            const T cy = rot[1] * X + rot[4] * Y + pose[4];
            const T cz = rot[2] * X + rot[5] * Y + pose[5];
            const T x = cx / cz, y = cy / cz;
            const T r2 = x * x + y * y, radial = T(1) + r2 * (in[4] + r2 * in[5]);
            const T xd = x * radial + T(2) * in[6] * x * y + in[7] * (r2 + T(2) * x * x);
            const T yd = y * radial + in[6] * (r2 + T(2) * y * y) + T(2) * in[7] * x * y;
            r[2 * k] = in[0] * xd + in[2] - T((*corners)[k].x);
            r[2 * k + 1] = in[1] * yd + in[3] - T((*corners)[k].y);
        }
        return true;
    }
};

Lens lensOf(const double* p) { return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}; }

// Linear least squares for (k1, k2) with the camera matrix and poses fixed (tangential terms zero).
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

std::string format(const char* fmt, double a, double b = 0) {
    char buf[300];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Point-in-convex-quadrilateral test (the board's outline can be seen at any roll and handedness).
bool insideQuad(const Eigen::Vector2d q[4], const Eigen::Vector2d& p) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        Eigen::Vector2d e = q[(i + 1) % 4] - q[i], d = p - q[i];
        double c = e.x() * d.y() - e.y() * d.x();
        int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s == 0) continue;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

}  // namespace

CameraIntrinsics IntrinsicsResult::intrinsics() const {
    CameraIntrinsics in{};
    in.focalLength[0] = static_cast<float>(params[0]);
    in.focalLength[1] = static_cast<float>(params[1]);
    in.principalPoint[0] = static_cast<float>(params[2]);
    in.principalPoint[1] = static_cast<float>(params[3]);
    for (int i = 0; i < 4; ++i) in.distortion[i] = static_cast<float>(params[4 + i]);
    return in;
}

std::vector<unsigned char> coverageMap(const std::vector<BoardView>& views, TsSize innerCorners,
                                       TsSize imageSize, int gridWidth, int gridHeight) {
    std::vector<unsigned char> map(static_cast<size_t>(std::max(0, gridWidth * gridHeight)), 0);
    const int w = innerCorners.width, h = innerCorners.height;
    if (gridWidth <= 0 || gridHeight <= 0 || w < 2 || h < 2 || imageSize.width <= 0 || imageSize.height <= 0)
        return map;
    const size_t count = static_cast<size_t>(w) * h;
    for (const BoardView& v : views) {
        if (v.size() != count) continue;
        const size_t idx[4] = {0, static_cast<size_t>(w - 1), count - 1, count - static_cast<size_t>(w)};
        Eigen::Vector2d q[4];
        for (int i = 0; i < 4; ++i) q[i] = {v[idx[i]].x, v[idx[i]].y};
        for (int gy = 0; gy < gridHeight; ++gy)
            for (int gx = 0; gx < gridWidth; ++gx) {
                Eigen::Vector2d c((gx + 0.5) * imageSize.width / gridWidth - 0.5,
                                  (gy + 0.5) * imageSize.height / gridHeight - 0.5);
                if (insideQuad(q, c)) map[static_cast<size_t>(gy) * gridWidth + gx] = 1;
            }
    }
    return map;
}

IntrinsicsResult initialIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                   double squareSize, TsSize imageSize, const IntrinsicsOptions& options) {
    IntrinsicsResult res;
    const int w = innerCorners.width, h = innerCorners.height;
    if (w < 2 || h < 2 || !(squareSize > 0) || !std::isfinite(squareSize) || imageSize.width <= 0 ||
        imageSize.height <= 0) {
        res.message =
            "bad arguments: the board needs at least 2 x 2 inner corners, a positive square size and an "
            "image size";
        return res;
    }
    const size_t count = static_cast<size_t>(w) * h;
    for (const BoardView& v : views) {
        bool finite = v.size() == count;
        for (const TsBoardPoint& p : v) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        if (!finite) {
            res.message =
                "bad arguments: a view without every corner of the board, or with corners that are not "
                "finite";
            return res;
        }
    }
    const int n = static_cast<int>(views.size());
    res.coverage = 0;
    {
        auto map = coverageMap(views, innerCorners, imageSize);
        for (unsigned char c : map) res.coverage += c;
        res.coverage /= static_cast<double>(map.size());
    }
    if (n < std::max(3, options.minViews)) {
        res.status = IntrinsicsStatus::TooFewViews;
        res.message = format(
            "only %.0f view(s) of the board; at least %.0f are needed (20 or more give a good "
            "calibration): show the board in more poses",
            n, std::max(3, options.minViews));
        return res;
    }

    std::vector<Eigen::Vector3d> board;
    std::vector<Eigen::Vector2d> board2;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            board.emplace_back(i * squareSize, j * squareSize, 0.0);
            board2.emplace_back(i * squareSize, j * squareSize);
        }

    // Closed form: homographies, camera matrix, poses, radial distortion.
    std::vector<Eigen::Matrix3d> hs(n);
    for (int i = 0; i < n; ++i) {
        std::vector<Eigen::Vector2d> px;
        for (const TsBoardPoint& p : views[i]) px.emplace_back(p.x, p.y);
        if (!homography(board2, px, &hs[i])) {
            res.status = IntrinsicsStatus::BadArgument;
            res.message = format("view %.0f: the corners do not form a board (degenerate homography)", i);
            return res;
        }
    }
    const double scale = 2.0 / std::max(imageSize.width, imageSize.height);
    const Eigen::Vector2d centre((imageSize.width - 1) / 2.0, (imageSize.height - 1) / 2.0);
    Eigen::Matrix3d norm;
    norm << scale, 0, -scale * centre.x(), 0, scale, -scale * centre.y(), 0, 0, 1;
    Eigen::Matrix3d k;
    bool closed = cameraMatrixFromHomographies(hs, norm, &k);
    // A principal point outside the picture or very unequal focal lengths mean the full closed form
    // was misled (noise, distortion); the centred principal point is then the better start.
    if (closed && (k(0, 2) < 0 || k(0, 2) > imageSize.width - 1 || k(1, 2) < 0 ||
                   k(1, 2) > imageSize.height - 1 || k(0, 0) > 1.5 * k(1, 1) || k(1, 1) > 1.5 * k(0, 0)))
        closed = false;
    if (!closed && !focalWithCentredPrincipalPoint(hs, centre, &k)) {
        res.status = IntrinsicsStatus::ParallelViews;
        res.message =
            "the views do not determine the focal length (the board planes are all parallel to each "
            "other): tilt the board by 20 to 45 degrees, to the left, right, up and down in turn";
        return res;
    }
    std::vector<Pose> poses(n);
    const Eigen::Matrix3d kinv = k.inverse();
    for (int i = 0; i < n; ++i) {
        if (!poseFromHomography(kinv * hs[i], &poses[i])) {
            res.status = IntrinsicsStatus::Undetermined;
            res.message = format("view %.0f: no board pose fits the corners", i);
            return res;
        }
    }
    double p[8] = {k(0, 0), k(1, 1), k(0, 2), k(1, 2), 0, 0, 0, 0};
    initialRadial(views, board, poses, p);
    std::copy(p, p + 8, res.params);
    res.views.resize(n);
    for (int i = 0; i < n; ++i) {
        Eigen::AngleAxisd aa(poses[i].r);
        Eigen::Vector3d r = aa.angle() * aa.axis();
        ViewFit& f = res.views[i];
        f = ViewFit{{r.x(), r.y(), r.z()}, {poses[i].t.x(), poses[i].t.y(), poses[i].t.z()}, 0, 0, 0};
    }
    res.status = IntrinsicsStatus::Ok;
    return res;
}

IntrinsicsResult refineIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                                  TsSize imageSize, const IntrinsicsResult& initial,
                                  const IntrinsicsOptions& options) {
    IntrinsicsResult res = initial;
    const int w = innerCorners.width, h = innerCorners.height;
    const size_t count = static_cast<size_t>(std::max(0, w)) * std::max(0, h);
    const int n = static_cast<int>(views.size());
    bool fits = initial.status == IntrinsicsStatus::Ok && static_cast<int>(initial.views.size()) == n &&
                w >= 2 && h >= 2 && squareSize > 0 && imageSize.width > 0 && imageSize.height > 0;
    for (const BoardView& v : views) fits = fits && v.size() == count;
    if (!fits) {
        res.status = IntrinsicsStatus::BadArgument;
        res.message = "bad arguments: the estimate does not belong to these views";
        return res;
    }
    std::vector<Eigen::Vector3d> board;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) board.emplace_back(i * squareSize, j * squareSize, 0.0);
    double p[8];
    std::copy(initial.params, initial.params + 8, p);
    std::vector<std::array<double, 6>> pv(n);
    for (int i = 0; i < n; ++i) {
        const ViewFit& f = initial.views[i];
        pv[i] = {f.rotation[0],    f.rotation[1],    f.rotation[2],
                 f.translation[0], f.translation[1], f.translation[2]};
    }
    ceres::Problem problem;
    for (int i = 0; i < n; ++i) {
        auto* cost = new ceres::AutoDiffCostFunction<ViewResidual, ceres::DYNAMIC, 8, 6>(
            new ViewResidual{&board, &views[i]}, static_cast<int>(2 * count));
        problem.AddResidualBlock(cost, nullptr, p, pv[i].data());
    }
    ceres::Solver::Options so;
    so.linear_solver_type = ceres::DENSE_SCHUR;
    so.max_num_iterations = options.maxIterations;
    so.function_tolerance = 1e-12;
    so.gradient_tolerance = 1e-12;
    so.parameter_tolerance = 1e-12;
    so.logging_type = ceres::SILENT;
    so.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(so, &problem, &summary);
    res.iterations = static_cast<int>(summary.iterations.size());
    res.maxError = 0;
    res.tiltSpreadDeg = 0;
    std::copy(p, p + 8, res.params);

    // Errors per view and overall.
    const Lens lens = lensOf(p);
    double sum2 = 0;
    res.views.resize(n);
    std::vector<Eigen::Vector3d> normals(n);
    for (int i = 0; i < n; ++i) {
        ViewFit& f = res.views[i];
        std::copy(pv[i].begin(), pv[i].begin() + 3, f.rotation);
        std::copy(pv[i].begin() + 3, pv[i].end(), f.translation);
        Eigen::Vector3d rv(pv[i][0], pv[i][1], pv[i][2]), t(pv[i][3], pv[i][4], pv[i][5]);
        Eigen::Matrix3d r = rv.norm() > 0 ? Eigen::AngleAxisd(rv.norm(), rv / rv.norm()).toRotationMatrix()
                                          : Eigen::Matrix3d::Identity();
        normals[i] = r.col(2);
        f.tiltDeg = std::acos(std::min(1.0, std::abs(r(2, 2)))) * kRadToDeg;
        double s2 = 0, worst = 0;
        for (size_t c = 0; c < count; ++c) {
            Eigen::Vector3d q = r * board[c] + t;
            Eigen::Vector2d e =
                lens.pixelFromNormalized(q.head<2>() / q.z()) - Eigen::Vector2d(views[i][c].x, views[i][c].y);
            s2 += e.squaredNorm();
            worst = std::max(worst, e.norm());
        }
        f.rmsError = std::sqrt(s2 / static_cast<double>(count));
        f.maxError = worst;
        sum2 += s2;
        res.maxError = std::max(res.maxError, worst);
    }
    res.rmsError = std::sqrt(sum2 / static_cast<double>(count * n));
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            res.tiltSpreadDeg =
                std::max(res.tiltSpreadDeg,
                         std::acos(std::clamp(std::abs(normals[i].dot(normals[j])), 0.0, 1.0)) * kRadToDeg);

    // Covariance of the intrinsics: (JᵀJ)⁻¹ σ² over every parameter, σ² from the residuals.
    {
        ceres::CRSMatrix crs;
        double cost = 0;
        ceres::Problem::EvaluateOptions eo;
        eo.parameter_blocks.push_back(p);
        for (auto& v : pv) eo.parameter_blocks.push_back(v.data());
        problem.Evaluate(eo, &cost, nullptr, nullptr, &crs);
        const int params = crs.num_cols;
        Eigen::MatrixXd jtj = Eigen::MatrixXd::Zero(params, params);
        for (int row = 0; row < crs.num_rows; ++row) {
            const int b = crs.rows[row], e = crs.rows[row + 1];
            for (int a = b; a < e; ++a)
                for (int c = b; c < e; ++c) jtj(crs.cols[a], crs.cols[c]) += crs.values[a] * crs.values[c];
        }
        const double dof = std::max(1, crs.num_rows - params);
        const double variance = 2 * cost / dof;
        Eigen::LDLT<Eigen::MatrixXd> ldlt(jtj);
        Eigen::MatrixXd inv = ldlt.solve(Eigen::MatrixXd::Identity(params, 8));
        for (int i = 0; i < 8; ++i) res.sigma[i] = std::sqrt(std::max(0.0, inv(i, i) * variance));
        if (ldlt.info() != Eigen::Success || !inv.allFinite())
            for (double& s : res.sigma) s = INFINITY;
    }

    // Refusals, most fundamental first.
    if (res.tiltSpreadDeg < options.minTiltSpreadDeg) {
        res.status = IntrinsicsStatus::ParallelViews;
        res.message = format(
            "the board planes of all views lie within %.1f degrees of each other (at least %.0f "
            "needed): tilt the board by 20 to 45 degrees, to the left, right, up and down in turn",
            res.tiltSpreadDeg, options.minTiltSpreadDeg);
        return res;
    }
    if (res.coverage < options.minCoverage) {
        res.status = IntrinsicsStatus::PoorCoverage;
        res.message = format(
            "the boards covered only %.0f %% of the picture (at least %.0f %% needed): move the "
            "board to the corners and edges of the picture",
            100 * res.coverage, 100 * options.minCoverage);
        return res;
    }
    const bool converged = summary.termination_type == ceres::CONVERGENCE && std::isfinite(res.rmsError);
    const double focalRel = std::max(res.sigma[0] / p[0], res.sigma[1] / p[1]);
    const double centreSigma = std::max(res.sigma[2], res.sigma[3]);
    if (!converged || !(p[0] > 0) || !(p[1] > 0) || !(focalRel <= options.maxFocalUncertainty) ||
        !(centreSigma <= options.maxPrincipalUncertaintyPx)) {
        res.status = IntrinsicsStatus::Undetermined;
        res.message = !converged
                          ? "the refinement did not converge: check the board size and square counts, and "
                            "collect views with the board tilted in different directions"
                          : format(
                                "the data leave the parameters uncertain (focal length +/- %.2f %%, "
                                "principal point +/- %.1f px): collect more views, with the board tilted "
                                "in different directions and near the corners of the picture",
                                100 * focalRel, centreSigma);
        return res;
    }
    res.status = IntrinsicsStatus::Ok;
    return res;
}

namespace {

// calibrateIntrinsics without the leave-one-out spread.
IntrinsicsResult calibrateOnce(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                               TsSize imageSize, const IntrinsicsOptions& options) {
    IntrinsicsResult initial = initialIntrinsics(views, innerCorners, squareSize, imageSize, options);
    if (initial.status != IntrinsicsStatus::Ok) return initial;
    IntrinsicsResult first = refineIntrinsics(views, innerCorners, squareSize, imageSize, initial, options);
    if (first.status == IntrinsicsStatus::BadArgument || first.views.empty()) return first;
    std::vector<double> rms;
    for (const ViewFit& f : first.views) rms.push_back(f.rmsError);
    std::nth_element(rms.begin(), rms.begin() + rms.size() / 2, rms.end());
    const double limit = std::max(1.0, 4 * rms[rms.size() / 2]);
    std::vector<BoardView> kept;
    std::vector<int> keptIndex;
    for (size_t i = 0; i < views.size(); ++i)
        if (first.views[i].rmsError <= limit) {
            kept.push_back(views[i]);
            keptIndex.push_back(static_cast<int>(i));
        }
    if (kept.size() == views.size() || static_cast<int>(kept.size()) < std::max(3, options.minViews))
        return first;
    // Start the second fit from the first (its intrinsics, the kept views' poses).
    IntrinsicsResult start = first;
    start.status = IntrinsicsStatus::Ok;
    start.views.clear();
    for (int i : keptIndex) start.views.push_back(first.views[i]);
    const std::vector<unsigned char> map = coverageMap(kept, innerCorners, imageSize);
    start.coverage =
        static_cast<double>(std::count(map.begin(), map.end(), 1)) / static_cast<double>(map.size());
    IntrinsicsResult second = refineIntrinsics(kept, innerCorners, squareSize, imageSize, start, options);
    // One fit per input view: the second fit's for the views kept, the first's for those left out.
    std::vector<ViewFit> all = first.views;
    for (ViewFit& f : all) f.rejected = true;
    for (size_t j = 0; j < keptIndex.size(); ++j) all[keptIndex[j]] = second.views[j];
    second.views = all;
    second.rejectedViews = static_cast<int>(views.size() - kept.size());
    return second;
}

}  // namespace

IntrinsicsResult calibrateIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                     double squareSize, TsSize imageSize, const IntrinsicsOptions& options) {
    IntrinsicsResult r = calibrateOnce(views, innerCorners, squareSize, imageSize, options);
    std::copy(r.sigma, r.sigma + 8, r.formalSigma);
    if (!options.leaveOneOut || r.status != IntrinsicsStatus::Ok) return r;
    detail::addLeaveOneOutSpread(views, innerCorners, squareSize, imageSize, options, &r);
    const double focalRel = std::max(r.sigma[0] / r.params[0], r.sigma[1] / r.params[1]);
    const double centreSigma = std::max(r.sigma[2], r.sigma[3]);
    if (!(focalRel <= options.maxFocalUncertainty) || !(centreSigma <= options.maxPrincipalUncertaintyPx)) {
        r.status = IntrinsicsStatus::Undetermined;
        r.message = format(
            "the views disagree: leaving one out moves the focal length by +/- %.2f %% and the principal "
            "point by +/- %.1f px: collect more views, with the board tilted in different directions and "
            "near the corners of the picture, all from this camera at one zoom and focus",
            100 * focalRel, centreSigma);
    }
    return r;
}

}  // namespace tarsel
