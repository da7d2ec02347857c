// The joint Ceres refinement of the intrinsics and every view's pose, and the covariance at its solution.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>

#include "camera_model.h"
#include "planar.h"
#include "tarsel/intrinsics.h"
#include "text.h"

namespace tarsel {
namespace {

// Adjusts one set of eight lens parameters and all board poses together until the summed squared
// pixel error is least, then judges the result. refineIntrinsics copies the initial estimate into
// p and pv, Ceres changes these in place, and the errors, tilts and sigmas are worked out from
// them afterwards. The checks at the end run on those figures, and a refused result still carries
// them, so a caller must look at the status. The residual blocks point into board, views, p and
// pv, which must stay where they are while the problem lives.
constexpr double kRadToDeg = 180.0 / M_PI;

// Pixel reprojection errors of every corner of one view; parameters: intrinsics (fx fy cx cy k1 k2
// p1 p2) and the view's pose (axis-angle, translation). One block per view, so the rotation is built
// once per view rather than once per corner.
struct ViewResidual {
    // Neither pointer is owned. Corner k of the view belongs to board point k.
    const std::vector<Eigen::Vector3d>* board;
    const BoardView* corners;

    template <typename T>
    bool operator()(const T* in, const T* pose, T* r) const {
        T rot[9];  // column-major
        ceres::AngleAxisToRotationMatrix(pose, rot);
        for (size_t k = 0; k < board->size(); ++k) {
            const double X = (*board)[k].x(), Y = (*board)[k].y();
            // Board points have Z = 0, so the third column of the rotation, rot[6] to rot[8],
            // drops out.
            const T cx = rot[0] * X + rot[3] * Y + pose[3];
            const T cy = rot[1] * X + rot[4] * Y + pose[4];
            const T cz = rot[2] * X + rot[5] * Y + pose[5];
            const T x = cx / cz, y = cy / cz;
            // radial is 1 + k1 * r2 + k2 * r2². For x = 0.5, y = 0 and k1 = -0.2 with the other
            // terms zero, it is 0.95 and xd is 0.475.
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

}  // namespace

IntrinsicsResult refineIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                                  TsSize imageSize, const IntrinsicsResult& initial,
                                  const IntrinsicsOptions& options) {
    // Starting from the initial estimate carries over what is not recomputed here, such as the
    // coverage tested below.
    IntrinsicsResult res = initial;
    const int w = innerCorners.width, h = innerCorners.height;
    // Negative sizes are cut to 0 before the conversion, where -1 would turn into a huge count.
    const size_t count = static_cast<size_t>(std::max(0, w)) * std::max(0, h);
    const int n = static_cast<int>(views.size());
    bool fits = initial.status == IntrinsicsStatus::Ok && static_cast<int>(initial.views.size()) == n &&
                w >= 2 && h >= 2 && squareSize > 0 && imageSize.width > 0 && imageSize.height > 0;
    // The residuals read count corners from each view without a check of their own, so a shorter
    // view has to be refused here.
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
    // Sized once and never grown, since Ceres keeps pointers to the elements.
    std::vector<std::array<double, 6>> pv(n);
    for (int i = 0; i < n; ++i) {
        const ViewFit& f = initial.views[i];
        pv[i] = {f.rotation[0],    f.rotation[1],    f.rotation[2],
                 f.translation[0], f.translation[1], f.translation[2]};
    }
    ceres::Problem problem;
    for (int i = 0; i < n; ++i) {
        // The problem takes ownership of the cost function, and that of the functor. The residual
        // count is known only at run time and must match the two values per corner that the
        // functor writes.
        auto* cost = new ceres::AutoDiffCostFunction<ViewResidual, ceres::DYNAMIC, 8, 6>(
            new ViewResidual{&board, &views[i]}, static_cast<int>(2 * count));
        // The shared block p is what ties the views to one camera; each pose block belongs to a
        // single view. Without a loss function a badly placed corner counts with its full squared
        // error.
        problem.AddResidualBlock(cost, nullptr, p, pv[i].data());
    }
    ceres::Solver::Options so;
    // A pose appears in its own view's residuals alone, so the poses can be eliminated and a small
    // system in the intrinsics remains.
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
    // Both are built up with max below, so the values copied from the initial estimate must go
    // first.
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
        // The third column of the rotation is the board's normal in the camera frame.
        normals[i] = r.col(2);
        // Angle between the normal and the optical axis, whichever way the normal points: |r(2,
        // 2)| = 0.866 is 30 degrees. Rounding can push the value just above 1, where acos gives
        // NaN.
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
    // Pooled over all corners, not a mean of the views' figures: 0.3 and 0.5 px give sqrt((0.09 +
    // 0.25) / 2) = 0.41.
    res.rmsError = std::sqrt(sum2 / static_cast<double>(count * n));
    // The largest angle between any two board planes. Boards turned 20 degrees left and 20 right
    // are 40 apart, while two turned 30 degrees the same way are 0 apart: tilt alone does not
    // help, the directions must differ.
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
        // The blocks set the column order of the Jacobian. With p first, columns 0 to 7 are the
        // intrinsics, which the reading of inv relies on.
        eo.parameter_blocks.push_back(p);
        for (auto& v : pv) eo.parameter_blocks.push_back(v.data());
        problem.Evaluate(eo, &cost, nullptr, nullptr, &crs);
        const int params = crs.num_cols;
        Eigen::MatrixXd jtj = Eigen::MatrixXd::Zero(params, params);
        for (int row = 0; row < crs.num_rows; ++row) {
            const int b = crs.rows[row], e = crs.rows[row + 1];
            // Adds the outer product of the row's nonzero entries, so that the Jacobian itself is
            // never made dense.
            for (int a = b; a < e; ++a)
                for (int c = b; c < e; ++c) jtj(crs.cols[a], crs.cols[c]) += crs.values[a] * crs.values[c];
        }
        // Ten views of 54 corners give 1080 residuals and 68 parameters, so 1012 degrees of
        // freedom. The floor of 1 avoids a division by zero.
        const double dof = std::max(1, crs.num_rows - params);
        // Ceres reports half the sum of squares, hence the factor 2.
        const double variance = 2 * cost / dof;
        Eigen::LDLT<Eigen::MatrixXd> ldlt(jtj);
        // Only the first eight columns of the inverse are solved for. As the poses are part of
        // jtj, their uncertainty is included in these sigmas.
        Eigen::MatrixXd inv = ldlt.solve(Eigen::MatrixXd::Identity(params, 8));
        for (int i = 0; i < 8; ++i) res.sigma[i] = std::sqrt(std::max(0.0, inv(i, i) * variance));
        // Must follow the loop above: max(0.0, NaN) gives 0, which would pass for perfect
        // certainty. Infinite sigmas make the limits below refuse the fit instead.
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
    // Running out of iterations is not convergence, so such a fit ends as Undetermined however
    // small its error.
    const bool converged = summary.termination_type == ceres::CONVERGENCE && std::isfinite(res.rmsError);
    const double focalRel = std::max(res.sigma[0] / p[0], res.sigma[1] / p[1]);
    const double centreSigma = std::max(res.sigma[2], res.sigma[3]);
    // The limits are written as negated comparisons so that a NaN is refused too. A sigma of 8 on
    // a focal length of 1000 is a focalRel of 0.008, shown as 0.80 %.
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

}  // namespace tarsel
