// Intrinsics from views of a planar board: the closed-form initial estimate and the whole calibration
// (the Ceres refinement is in intrinsics_refine.cc, so that an edit here does not recompile it).
#include "tarsel/intrinsics.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "camera_model.h"
#include "intrinsics_closed_form.h"
#include "intrinsics_internal.h"
#include "planar.h"
#include "text.h"

namespace tarsel {
namespace {

// Point-in-convex-quadrilateral test (the board's outline can be seen at any roll and handedness).
bool insideQuad(const Eigen::Vector2d q[4], const Eigen::Vector2d& p) {
    // The cross product tells which side of each edge p lies on, and the first nonzero sign sets
    // the side for the rest, so either winding works. Points on an edge's line give zero and are
    // skipped. For the square (0,0), (10,0), (10,10), (0,10), p = (5,5) gives 50 at the first
    // edge, while p = (15,5) gives 50 and then -50, and is outside.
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

// Fixes the layout of params: two focal lengths, two principal point coordinates, then four
// distortion terms. The values are narrowed from double to float here.
CameraIntrinsics IntrinsicsResult::intrinsics() const {
    CameraIntrinsics in{};
    in.focalLength[0] = static_cast<float>(params[0]);
    in.focalLength[1] = static_cast<float>(params[1]);
    in.principalPoint[0] = static_cast<float>(params[2]);
    in.principalPoint[1] = static_cast<float>(params[3]);
    for (int i = 0; i < 4; ++i) in.distortion[i] = static_cast<float>(params[4 + i]);
    return in;
}

// Marks a grid cell 1 when its centre falls inside the board outline of at least one view.
// Overlapping views do not add up, so the sum over the map divided by its size is the covered
// fraction.
std::vector<unsigned char> coverageMap(const std::vector<BoardView>& views, TsSize innerCorners,
                                       TsSize imageSize, int gridWidth, int gridHeight) {
    std::vector<unsigned char> map(static_cast<size_t>(std::max(0, gridWidth * gridHeight)), 0);
    const int w = innerCorners.width, h = innerCorners.height;
    if (gridWidth <= 0 || gridHeight <= 0 || w < 2 || h < 2 || imageSize.width <= 0 || imageSize.height <= 0)
        return map;
    const size_t count = static_cast<size_t>(w) * h;
    for (const BoardView& v : views) {
        // A view with a different number of corners has no reliable outline indices and is
        // skipped.
        if (v.size() != count) continue;
        // The outline corners in order around the board, as insideQuad needs consecutive vertices.
        // Corners are stored row by row: for 9 x 6 these are 0, 8, 53 and 45.
        const size_t idx[4] = {0, static_cast<size_t>(w - 1), count - 1, count - static_cast<size_t>(w)};
        Eigen::Vector2d q[4];
        for (int i = 0; i < 4; ++i) q[i] = {v[idx[i]].x, v[idx[i]].y};
        for (int gy = 0; gy < gridHeight; ++gy)
            for (int gx = 0; gx < gridWidth; ++gx) {
                // Pixel centres lie at whole coordinates, hence the -0.5. With a 640 pixel width
                // and 16 cells, the first cell centre is at 19.5.
                Eigen::Vector2d c((gx + 0.5) * imageSize.width / gridWidth - 0.5,
                                  (gy + 0.5) * imageSize.height / gridHeight - 0.5);
                if (insideQuad(q, c)) map[static_cast<size_t>(gy) * gridWidth + gx] = 1;
            }
    }
    return map;
}

// Runs as a chain in which each stage needs the one before: argument checks, coverage, one
// homography per view, the camera matrix, board poses, then radial distortion. The first failing
// stage returns with a message. The argument checks leave status at its default, whereas later
// failures set it explicitly.
IntrinsicsResult initialIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                   double squareSize, TsSize imageSize, const IntrinsicsOptions& options) {
    IntrinsicsResult res;
    if (std::string why; !options.check(&why)) {
        res.message = "bad options: " + why;
        return res;
    }
    const int w = innerCorners.width, h = innerCorners.height;
    // Writing the test as !(squareSize > 0) rejects NaN as well as zero and negative sizes.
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
    // Computed before the view count is checked, so a TooFewViews result still reports its
    // coverage.
    res.coverage = 0;
    {
        auto map = coverageMap(views, innerCorners, imageSize);
        for (unsigned char c : map) res.coverage += c;
        res.coverage /= static_cast<double>(map.size());
    }
    // Three is a floor that minViews can raise but not lower: each homography gives two
    // constraints, and a general camera matrix has five unknowns.
    if (n < std::max(3, options.minViews)) {
        res.status = IntrinsicsStatus::TooFewViews;
        res.message = format(
            "only %.0f view(s) of the board; at least %.0f are needed (20 or more give a good "
            "calibration): show the board in more poses",
            n, std::max(3, options.minViews));
        return res;
    }

    // Board points run row by row, with corner (i, j) at index j * w + i, and must stay in the
    // order of the corners in each view. The same points are kept with z = 0 and as plane
    // coordinates.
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
    // Maps pixels to roughly -1 to 1 along the longer side, to condition the closed form. For 1920
    // x 1080 the scale is 1/960 and x = 1919 maps to about 0.9995.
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
    // The fallback runs only when the full closed form failed or was discarded above, and it then
    // replaces k. If it fails too, there is no focal length to start from.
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
        // Multiplying by the inverse camera matrix leaves the first two rotation columns and the
        // translation, up to a common scale.
        if (!poseFromHomography(kinv * hs[i], &poses[i])) {
            res.status = IntrinsicsStatus::Undetermined;
            res.message = format("view %.0f: no board pose fits the corners", i);
            return res;
        }
    }
    // Same order as params, with distortion starting at zero. Any skew in k(0, 1) is dropped, as
    // the parameters have no place for it.
    double p[8] = {k(0, 0), k(1, 1), k(0, 2), k(1, 2), 0, 0, 0, 0};
    initialRadial(views, board, poses, p);
    std::copy(p, p + 8, res.params);
    res.views.resize(n);
    for (int i = 0; i < n; ++i) {
        Eigen::AngleAxisd aa(poses[i].r);
        // Rotation vector: its direction is the axis and its length the angle in radians, so a
        // quarter turn about z is (0, 0, 1.571).
        Eigen::Vector3d r = aa.angle() * aa.axis();
        ViewFit& f = res.views[i];
        f = ViewFit{{r.x(), r.y(), r.z()}, {poses[i].t.x(), poses[i].t.y(), poses[i].t.z()}, 0, 0, 0};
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
    // Other statuses, even unsuccessful ones, continue to the outlier step as long as there are
    // per-view fits to judge.
    if (first.status == IntrinsicsStatus::BadArgument || first.views.empty()) return first;
    std::vector<double> rms;
    for (const ViewFit& f : first.views) rms.push_back(f.rmsError);
    // The median is barely moved by a few bad views, unlike a mean. For an even count this picks
    // the upper of the two middle values.
    std::nth_element(rms.begin(), rms.begin() + rms.size() / 2, rms.end());
    // The floor of 1.0 keeps very good fits from rejecting views over tiny differences: a median
    // of 0.2 gives 1.0, and a median of 0.5 gives 2.0.
    const double limit = std::max(1.0, 4 * rms[rms.size() / 2]);
    std::vector<BoardView> kept;
    std::vector<int> keptIndex;
    for (size_t i = 0; i < views.size(); ++i)
        if (first.views[i].rmsError <= limit) {
            kept.push_back(views[i]);
            keptIndex.push_back(static_cast<int>(i));
        }
    // Keeps the first fit when nothing was rejected, or when too few views would remain for a
    // second one.
    if (kept.size() == views.size() || static_cast<int>(kept.size()) < std::max(3, options.minViews))
        return first;
    // Start the second fit from the first (its intrinsics, the kept views' poses).
    IntrinsicsResult start = first;
    // The first fit may have ended with another status, so it is reset before serving as a
    // starting point.
    start.status = IntrinsicsStatus::Ok;
    start.views.clear();
    // The starting poses must match kept entry by entry.
    for (int i : keptIndex) start.views.push_back(first.views[i]);
    // The rejected views no longer count towards coverage.
    const std::vector<unsigned char> map = coverageMap(kept, innerCorners, imageSize);
    start.coverage =
        static_cast<double>(std::count(map.begin(), map.end(), 1)) / static_cast<double>(map.size());
    IntrinsicsResult second = refineIntrinsics(kept, innerCorners, squareSize, imageSize, start, options);
    // One fit per input view: the second fit's for the views kept, the first's for those left out.
    std::vector<ViewFit> all = first.views;
    for (ViewFit& f : all) f.rejected = true;
    // Maps positions in the reduced list back to input positions: with keptIndex {0, 2, 3},
    // second.views[1] goes to all[2]. Overwriting the entry also replaces the rejected mark set
    // just above.
    for (size_t j = 0; j < keptIndex.size(); ++j) all[keptIndex[j]] = second.views[j];
    second.views = all;
    second.rejectedViews = static_cast<int>(views.size() - kept.size());
    return second;
}

}  // namespace

// Fits once with outlier rejection, then, if asked, uses the leave-one-out spread to decide
// whether a successful result is good enough. A failed fit is returned as it is.
IntrinsicsResult calibrateIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                     double squareSize, TsSize imageSize, const IntrinsicsOptions& options) {
    IntrinsicsResult r = calibrateOnce(views, innerCorners, squareSize, imageSize, options);
    // Saved before the leave-one-out step receives r for modification, so formalSigma keeps the
    // uncertainties of the fit itself.
    std::copy(r.sigma, r.sigma + 8, r.formalSigma);
    if (!options.leaveOneOut || r.status != IntrinsicsStatus::Ok) return r;
    detail::addLeaveOneOutSpread(views, innerCorners, squareSize, imageSize, options, &r);
    // Focal uncertainty is judged relative to the focal length, taking the worse axis: a sigma of
    // 6 on 1200 is 0.005, reported as 0.50 %. The principal point is judged in pixels.
    const double focalRel = std::max(r.sigma[0] / r.params[0], r.sigma[1] / r.params[1]);
    const double centreSigma = std::max(r.sigma[2], r.sigma[3]);
    // The negated comparisons make a NaN spread count as undetermined. Only status and message
    // change here; the fitted parameters stay in the result.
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
