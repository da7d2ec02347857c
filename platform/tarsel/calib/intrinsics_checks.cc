// Checks on a set of board views beyond the fit itself: whether they are of one camera, and the
// leave-one-view-out spread of the estimate.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "camera_model.h"
#include "intrinsics_internal.h"
#include "planar.h"
#include "tarsel/intrinsics.h"

namespace tarsel {

namespace {

// Judges a set of views by refitting: each view is scored against a fixed lens by solving for its
// board pose alone, and views whose error is out of line with the rest are set apart.
// checkViewsAgree alternates between calibrating on the agreeing views and rescoring the whole
// set, then tests whether the views set apart make a second camera with other focal lengths.
// addLeaveOneOutSpread calibrates on sets one view short and turns the scatter into sigmas.
// Results refer to views by index, so the order of the views must stay fixed throughout.
constexpr double kMinMissPx = 0.5;  // corner detection is good to a few tenths of a pixel
// A view is a misfit when its error exceeds the larger of kMinMissPx and this many medians: a
// median of 0.1 px gives a limit of 0.5 px, a median of 0.4 px gives 1.2 px.
constexpr double kMissFactor = 3;

// Row by row with x running fastest, so corner (i, j) has index j * width + i. Residuals pair
// board and view by index, so a view must list its corners in this same order.
std::vector<Eigen::Vector2d> boardPoints(TsSize inner, double squareSize) {
    std::vector<Eigen::Vector2d> board;
    for (int j = 0; j < inner.height; ++j)
        for (int i = 0; i < inner.width; ++i) board.emplace_back(i * squareSize, j * squareSize);
    return board;
}

// Residuals of a view for a pose (axis-angle, translation).
void residuals(const std::vector<Eigen::Vector2d>& board, const BoardView& view, const Lens& lens,
               const Eigen::Matrix<double, 6, 1>& pose, Eigen::VectorXd* out) {
    const Eigen::Vector3d rv = pose.head<3>();
    // A zero rotation has no axis and rv / rv.norm() would divide by zero, so it takes the
    // identity.
    const Eigen::Matrix3d r = rv.norm() > 0 ? Eigen::AngleAxisd(rv.norm(), rv / rv.norm()).toRotationMatrix()
                                            : Eigen::Matrix3d::Identity();
    out->resize(static_cast<Eigen::Index>(2 * board.size()));
    for (size_t k = 0; k < board.size(); ++k) {
        const Eigen::Vector3d q = r * Eigen::Vector3d(board[k].x(), board[k].y(), 0) + pose.tail<3>();
        // A corner at or behind the camera plane has no projection. The huge error makes
        // viewErrorUnderLens turn down a step that newly puts one there.
        const Eigen::Vector2d e = q.z() > 0 ? Eigen::Vector2d(lens.pixelFromNormalized(q.head<2>() / q.z()) -
                                                              Eigen::Vector2d(view[k].x, view[k].y))
                                            : Eigen::Vector2d(1e6, 1e6);
        (*out)(static_cast<Eigen::Index>(2 * k)) = e.x();
        (*out)(static_cast<Eigen::Index>(2 * k + 1)) = e.y();
    }
}

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::vector<BoardView> subset(const std::vector<BoardView>& views, const std::vector<int>& which) {
    std::vector<BoardView> out;
    for (int i : which) out.push_back(views[static_cast<size_t>(i)]);
    return out;
}

// Either focal length may decide, but the gap must pass both tests: over 2 % and over 5 sigma.
// With 1000 and 1030 the gap of 30 passes the first (20.6); a sigma of 4 lets it pass the second
// (20), a sigma of 10 does not (50). An infinite sigma can never show a difference.
bool differentFocal(const IntrinsicsResult& a, const IntrinsicsResult& b) {
    for (int i = 0; i < 2; ++i) {
        const double d = std::abs(a.params[i] - b.params[i]);
        const double sigma = std::max(a.sigma[i], b.sigma[i]);
        if (d > 0.02 * std::max(a.params[i], b.params[i]) && d > 5 * sigma) return true;
    }
    return false;
}

}  // namespace

// The lens stays fixed and only the six pose parameters move. INFINITY stands for a view that
// cannot be scored: a wrong corner count, fewer than four corners, or no starting pose.
double viewErrorUnderLens(const BoardView& view, TsSize innerCorners, double squareSize,
                          const double params[8]) {
    const std::vector<Eigen::Vector2d> board = boardPoints(innerCorners, squareSize);
    if (view.size() != board.size() || board.size() < 4) return INFINITY;
    const Lens lens{params[0], params[1], params[2], params[3], params[4], params[5], params[6], params[7]};
    // With the lens taken out of the pixels first, the homography maps the board to the normalised
    // plane, so the pose can be read from it without a camera matrix.
    std::vector<Eigen::Vector2d> normalised;
    for (const TsBoardPoint& p : view)
        normalised.push_back(lens.normalizedFromPixel(Eigen::Vector2d(p.x, p.y)));
    Eigen::Matrix3d h;
    Pose start;
    if (!homography(board, normalised, &h) || !poseFromHomography(h, &start)) return INFINITY;
    Eigen::Matrix<double, 6, 1> pose;
    const Eigen::AngleAxisd aa(start.r);
    pose.head<3>() = aa.axis() * aa.angle();
    pose.tail<3>() = start.t;
    // Gauss-Newton with numerical derivatives: six parameters, a good start.
    Eigen::VectorXd r, rPlus, rMinus;
    residuals(board, view, lens, pose, &r);
    for (int iteration = 0; iteration < 10; ++iteration) {
        Eigen::MatrixXd j(r.size(), 6);
        for (int c = 0; c < 6; ++c) {
            // The translation step grows with the board's distance, so that it is not lost in
            // rounding: at a distance of 2000 it is 0.002. Rotation steps are in radians and need
            // no scaling.
            const double step = c < 3 ? 1e-6 : 1e-6 * std::max(1.0, pose.tail<3>().norm());
            Eigen::Matrix<double, 6, 1> plus = pose, minus = pose;
            plus(c) += step;
            minus(c) -= step;
            residuals(board, view, lens, plus, &rPlus);
            residuals(board, view, lens, minus, &rMinus);
            j.col(c) = (rPlus - rMinus) / (2 * step);
        }
        const Eigen::Matrix<double, 6, 1> delta = (j.transpose() * j).ldlt().solve(-j.transpose() * r);
        if (!delta.allFinite()) break;
        Eigen::VectorXd next;
        residuals(board, view, lens, pose + delta, &next);
        // Only a step that lowers the error is taken, so r belongs to the current pose at all
        // times and the result is never worse than the start.
        if (next.squaredNorm() >= r.squaredNorm()) break;
        pose += delta;
        r = next;
        if (delta.norm() < 1e-10) break;
    }
    // The mean is over corners, not coordinates: if each corner is off by (0.3, 0.4) px the result
    // is 0.5.
    return std::sqrt(r.squaredNorm() / static_cast<double>(board.size()));
}

ViewAgreement checkViewsAgree(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                              TsSize imageSize, const IntrinsicsResult& fit,
                              const IntrinsicsOptions& options) {
    ViewAgreement a;
    a.agreed = fit;
    const int n = static_cast<int>(views.size());
    const int need = std::max(3, options.minViews);
    // The ranking below reads fit.views by view index, so the fit must have one entry per view.
    // Otherwise the given fit goes back unchanged as agreed.
    if (n < need || static_cast<int>(fit.views.size()) != n) return a;
    IntrinsicsOptions quick = options;
    // The rounds use just the status and parameters of a fit, so they do without the spread; the
    // last fit of the agreeing views uses the caller's options.
    quick.leaveOneOut = false;
    // Start from the better half of the views under the first fit.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        return fit.views[static_cast<size_t>(x)].rmsError < fit.views[static_cast<size_t>(y)].rmsError;
    });
    // Nine views with need = 3 start from five, four views from three. As n >= need, this never
    // runs past the end of order.
    std::vector<int> agreeing(order.begin(), order.begin() + std::max(need, (n + 1) / 2));
    // Ascending order is needed twice: for the comparison with now, which is built ascending, and
    // for the binary search.
    std::sort(agreeing.begin(), agreeing.end());
    IntrinsicsResult camera = fit;
    for (int round = 0; round < 4; ++round) {
        IntrinsicsResult next =
            calibrateIntrinsics(subset(views, agreeing), innerCorners, squareSize, imageSize, quick);
        if (next.status != IntrinsicsStatus::Ok && next.status != IntrinsicsStatus::Undetermined) break;
        camera = next;
        a.viewError.assign(static_cast<size_t>(n), INFINITY);
        std::vector<double> inside;
        for (int i = 0; i < n; ++i)
            a.viewError[static_cast<size_t>(i)] =
                viewErrorUnderLens(views[static_cast<size_t>(i)], innerCorners, squareSize, camera.params);
        for (int i : agreeing) inside.push_back(a.viewError[static_cast<size_t>(i)]);
        // The median is over the agreeing views alone, so that bad views outside do not raise the
        // limit. All views are then held against it, so one can come back in as well as drop out.
        const double limit = std::max(kMinMissPx, kMissFactor * median(inside));
        std::vector<int> now;
        for (int i = 0; i < n; ++i)
            if (a.viewError[static_cast<size_t>(i)] <= limit) now.push_back(i);
        if (static_cast<int>(now.size()) < need || now == agreeing) break;
        agreeing = now;
    }
    a.misfits.clear();
    for (int i = 0; i < n; ++i)
        if (!std::binary_search(agreeing.begin(), agreeing.end(), i)) a.misfits.push_back(i);
    if (a.misfits.empty()) return a;
    a.agreed = calibrateIntrinsics(subset(views, agreeing), innerCorners, squareSize, imageSize, options);
    // The misfits get a fit of their own only if there are enough of them. The coverage demand is
    // dropped, as these few views may fill little of the picture.
    if (static_cast<int>(a.misfits.size()) >= need) {
        IntrinsicsOptions loose = quick;
        loose.minCoverage = 0;
        a.others = calibrateIntrinsics(subset(views, a.misfits), innerCorners, squareSize, imageSize, loose);
        a.otherCamera =
            (a.others.status == IntrinsicsStatus::Ok || a.others.status == IntrinsicsStatus::Undetermined) &&
            differentFocal(a.agreed, a.others);
    }
    return a;
}

namespace detail {

void addLeaveOneOutSpread(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                          TsSize imageSize, const IntrinsicsOptions& options, IntrinsicsResult* fit) {
    // Done before the early returns, so formalSigma is set even when no spread can be computed,
    // and before sigma is widened below.
    std::copy(fit->sigma, fit->sigma + 8, fit->formalSigma);
    std::vector<int> used;
    for (size_t i = 0; i < fit->views.size(); ++i)
        if (!fit->views[i].rejected) used.push_back(static_cast<int>(i));
    const int n = static_cast<int>(used.size());
    if (n <= std::max(3, options.minViews)) return;  // a fit without one view would be refused
    IntrinsicsOptions quick = options;
    quick.leaveOneOut = false;
    quick.minCoverage = 0;  // leaving a view out may uncover a corner; the spread is what is wanted
    std::vector<std::array<double, 8>> estimates;
    for (int left = 0; left < n; ++left) {
        std::vector<int> rest;
        for (int i = 0; i < n; ++i)
            if (i != left) rest.push_back(used[static_cast<size_t>(i)]);
        const IntrinsicsResult r =
            calibrateIntrinsics(subset(views, rest), innerCorners, squareSize, imageSize, quick);
        // A failed refit is passed over, so the formula below counts the estimates obtained, not
        // the views used.
        if (r.status != IntrinsicsStatus::Ok && r.status != IntrinsicsStatus::Undetermined) continue;
        std::array<double, 8> e;
        std::copy(r.params, r.params + 8, e.begin());
        estimates.push_back(e);
    }
    const double m = static_cast<double>(estimates.size());
    if (estimates.size() < 2) return;
    for (int p = 0; p < 8; ++p) {
        double mean = 0;
        for (const auto& e : estimates) mean += e[static_cast<size_t>(p)];
        mean /= m;
        double sum2 = 0;
        for (const auto& e : estimates)
            sum2 += (e[static_cast<size_t>(p)] - mean) * (e[static_cast<size_t>(p)] - mean);
        // Jackknife spread: the estimates share nearly all their data and differ little, so the
        // squares are summed and scaled by (m - 1) / m rather than averaged. Five estimates off
        // the mean by -2, -1, 0, 1, 2 give sqrt(0.8 * 10) = 2.83.
        fit->leaveOneOutSigma[p] = std::sqrt((m - 1) / m * sum2);
        fit->sigma[p] = std::max(fit->formalSigma[p], fit->leaveOneOutSigma[p]);
    }
}

}  // namespace detail

}  // namespace tarsel
