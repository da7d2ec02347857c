// Tarsel aux: intrinsics calibration of one camera from several views of a planar checkerboard.
//
// The lens model is the one of docs/camera-model.md (fx, fy, cx, cy; k1, k2, p1, p2; no skew). The
// estimate is the closed-form planar method (one homography per view, the image of the absolute conic
// from their orthogonality constraints, then the distortion by linear least squares), refined by
// nonlinear least squares over every view together (Ceres Solver). Reentrant: no state between calls.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "tarsel/calib.h"
#include "tarsel/tracker3d.h"

namespace tarsel {

// One view: the board's inner corners in picture coordinates, row by row as tsFindCheckerboardCorners
// writes them (innerCorners.width × innerCorners.height points).
using BoardView = std::vector<TsBoardPoint>;

// The refusal thresholds; the defaults suit an ordinary camera and board.
struct IntrinsicsOptions {
    int minViews = 3;
    // The board's normal must turn by at least this much between some two views (planes that are all
    // parallel leave the focal length undetermined).
    double minTiltSpreadDeg = 8;
    // Share of the picture that the boards of all views together must cover (see coverageMap).
    double minCoverage = 0.4;
    // Largest standard deviations accepted: focal length relative to itself, principal point in pixels.
    double maxFocalUncertainty = 0.01;
    double maxPrincipalUncertaintyPx = 8;
    int maxIterations = 100;
    // Also fit once without each view in turn and let the spread of those fits widen the standard
    // deviations (see IntrinsicsResult::leaveOneOutSigma): n more fits for n views.
    bool leaveOneOut = false;

    // True when the values make sense together; otherwise false with *why (when given) naming the
    // value at fault. calibrateIntrinsics refuses options that do not check (BadArgument).
    bool check(std::string* why = nullptr) const {
        const auto fail = [why](const char* what) {
            if (why) *why = what;
            return false;
        };
        if (minViews < 1) return fail("minViews below 1");
        if (!(minTiltSpreadDeg >= 0 && minTiltSpreadDeg <= 90)) return fail("minTiltSpreadDeg outside 0..90");
        if (!(minCoverage >= 0 && minCoverage <= 1)) return fail("minCoverage outside 0..1");
        if (!(maxFocalUncertainty > 0) || !std::isfinite(maxFocalUncertainty))
            return fail("maxFocalUncertainty not a positive number");
        if (!(maxPrincipalUncertaintyPx > 0) || !std::isfinite(maxPrincipalUncertaintyPx))
            return fail("maxPrincipalUncertaintyPx not a positive number");
        if (maxIterations < 1) return fail("maxIterations below 1");
        return true;
    }
};

enum class IntrinsicsStatus {
    Ok,
    BadArgument,    // sizes that do not match, a board smaller than 2 × 2 corners, values not finite
    TooFewViews,    // fewer views than minViews
    ParallelViews,  // the board planes of the views (nearly) parallel, so the focal length is undetermined
    PoorCoverage,   // the boards cover too little of the picture for the distortion
    Undetermined,   // the refinement ended with uncertainties above the limits, or did not converge
};

struct ViewFit {
    double rotation[3];     // cameraFromBoard as an axis-angle vector (radians)
    double translation[3];  // board origin in the camera frame, in square-size units of the input
    double tiltDeg;         // angle between the board's normal and the optical axis
    double rmsError;        // pixels
    double maxError;        // pixels
    bool rejected = false;  // left out of the final fit: its corners disagree with the other views
};

struct IntrinsicsResult {
    IntrinsicsStatus status = IntrinsicsStatus::BadArgument;
    std::string message;  // for a refusal: what is wrong and what to do about it
    // fx, fy, cx, cy, k1, k2, p1, p2 and their standard deviations (from the Jacobian at the solution,
    // scaled by the residual variance). Filled when status is Ok or Undetermined.
    double params[8] = {};
    double sigma[8] = {};
    // What sigma is made of: the Jacobian's covariance with the residual variance (random corner noise
    // only), and, with IntrinsicsOptions::leaveOneOut, the jackknife spread of the fits that leave one
    // view out ((n - 1)/n times the sum of squared shifts), which also carries model error and views
    // that disagree. sigma is the larger of the two, parameter by parameter.
    double formalSigma[8] = {};
    double leaveOneOutSigma[8] = {};
    double rmsError = 0;         // over every corner of every view, pixels
    double maxError = 0;         // worst corner, pixels
    double coverage = 0;         // share of the picture covered by the boards, 0..1
    double tiltSpreadDeg = 0;    // largest angle between the board normals of two views
    int iterations = 0;          // of the refinement
    int rejectedViews = 0;       // views left out (see ViewFit::rejected)
    std::vector<ViewFit> views;  // one per input view

    CameraIntrinsics intrinsics() const;
};

// Coverage map of the picture: gridWidth × gridHeight cells, row by row, each 1 when its centre lies
// inside the outline of the board in at least one view, else 0. The coverage is the mean of the map.
std::vector<unsigned char> coverageMap(const std::vector<BoardView>& views, TsSize innerCorners,
                                       TsSize imageSize, int gridWidth = 16, int gridHeight = 12);

// Estimates the intrinsics of the camera that took the views. squareSize sets the unit of the poses
// only. A view whose RMS error after the refinement exceeds both 1 px and four times the median view's
// (a misdetected or smeared board) is left out and the rest fitted again, once. A refusal (status
// other than Ok) carries a message that says what to change.
IntrinsicsResult calibrateIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                     double squareSize, TsSize imageSize,
                                     const IntrinsicsOptions& options = {});

// The two steps of calibrateIntrinsics. initialIntrinsics: the checks on the input (arguments, view
// count, coverage figure) and the closed-form estimate with a pose per view, status Ok or a refusal.
// refineIntrinsics: the joint refinement from such an estimate of the same views, the errors, the
// uncertainties and the remaining refusals.
IntrinsicsResult initialIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners,
                                   double squareSize, TsSize imageSize,
                                   const IntrinsicsOptions& options = {});
IntrinsicsResult refineIntrinsics(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                                  TsSize imageSize, const IntrinsicsResult& initial,
                                  const IntrinsicsOptions& options = {});

// Whether the views are of one camera. Each view's board pose is fitted alone under a camera's lens;
// a view whose corners then miss by more than max(0.5 px, 3 × the median view's miss) does not fit that
// camera. Starting from the better half of the views of `fit`, the camera of the views that fit is
// fitted again until the set settles.
struct ViewAgreement {
    std::vector<int> misfits;       // indices of the views that do not fit the camera of the others
    std::vector<double> viewError;  // RMS miss of each view under that camera's lens, pixels
    IntrinsicsResult agreed;        // the fit of the views that agree (status Ok when it calibrates)
    // Set when the misfits (at least minViews of them) calibrate to a camera of their own whose focal
    // length differs from the agreed one by more than 2 % and 5 of either's standard deviations: the
    // set mixes cameras or zoom settings.
    bool otherCamera = false;
    IntrinsicsResult others;
};
ViewAgreement checkViewsAgree(const std::vector<BoardView>& views, TsSize innerCorners, double squareSize,
                              TsSize imageSize, const IntrinsicsResult& fit,
                              const IntrinsicsOptions& options = {});

// RMS reprojection error of one view with its board pose fitted alone under the lens of `params`
// (fx, fy, cx, cy, k1, k2, p1, p2); infinite when no pose fits (a board behind the camera).
double viewErrorUnderLens(const BoardView& view, TsSize innerCorners, double squareSize,
                          const double params[8]);

}  // namespace tarsel
