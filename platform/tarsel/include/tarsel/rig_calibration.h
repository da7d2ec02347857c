// Tarsel aux: calibration of a rig of cameras that need not share one view: from a wand (two balls at a
// known distance) waved through the volume, from a checkerboard seen by two or more cameras at a time,
// or both.
//
// Given each camera's intrinsics and time-matched picture positions, the first poses come from shared
// board views where they exist and otherwise from the wand's correspondences between camera pairs
// (essential matrix, robust estimator), chained over the graph of cameras that share observations. One
// bundle adjustment then refines every pose, the wand and board positions and, when asked, the
// intrinsics (with the given values as priors); the wand's length fixes the scale. The world frame is a
// board view's (docs/camera-model.md: origin at the first inner corner, x along the width, y along the
// height), a floor step's, or the first camera's. See docs/rig-calibration.md.
//
// Pixel positions are picture coordinates (x right, y down, the centre of pixel (i, j) at (i, j)).
// Reentrant: no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarsel/calib.h"
#include "tarsel/tracker3d.h"

namespace tarsel {

struct RigCamera {
    std::string name;  // for messages and files (e.g. the device name)
    CameraIntrinsics intrinsics;
    TsSize imageSize{0, 0};  // for the coverage figures
};

// One moment of the wand: the picture positions of its two balls in each camera that saw both.
struct WandSighting {
    int camera;
    TsBoardPoint a;  // the first ball (e.g. the lower hue id)
    TsBoardPoint b;
};
struct WandSample {
    std::vector<WandSighting> sightings;
};

// One moment of the board: its inner corners, row by row as tsFindCheckerboardCorners writes them, in
// each camera that found the whole board.
struct BoardSighting {
    int camera;
    std::vector<TsBoardPoint> corners;
};
struct BoardSample {
    std::vector<BoardSighting> sightings;
};

// A point on the floor (a ball laid on it) seen by two or more cameras; see RigWorld::Floor.
struct PointSighting {
    int camera;
    TsBoardPoint p;
};
struct FloorPoint {
    std::vector<PointSighting> sightings;
};

struct RigObservations {
    std::vector<WandSample> wand;
    std::vector<BoardSample> boards;
    std::vector<FloorPoint> floor;
};

enum class RigWorld {
    Auto,         // Board when there are board samples, else Floor when floor points are given, else Camera
    Board,        // the board of sample worldBoard (origin, axes and square unit of docs/camera-model.md)
    Floor,        // origin at floor point 0, x towards point 1, z up (towards the cameras), floor at z = 0
    FirstCamera,  // camera 0's frame
};

struct RigCalibrationOptions {
    double wandLength = 0;           // distance between the ball centres, in world units (e.g. mm)
    TsSize boardInnerCorners{0, 0};  // squares - 1 along each side (when there are board samples)
    double squareSize = 0;           // side of one square, in the same unit as wandLength
    RigWorld world = RigWorld::Auto;
    int worldBoard = 0;  // board sample that sets the world frame (RigWorld::Board)

    bool refineIntrinsics = false;
    // Standard deviations of the priors on the given intrinsics when they are refined.
    double focalPrior = 0.02;       // relative to the focal length
    double principalPriorPx = 10;   // principal point, pixels
    double distortionPrior = 0.05;  // each distortion coefficient

    double robustLossPx = 1.0;       // reprojection errors beyond this weigh linearly (Huber)
    int minPairSamples = 20;         // wand samples two cameras must share to be linked by them
    int minCameraSamples = 30;       // observations (wand samples, board views) each camera needs
    double ransacThresholdPx = 2.0;  // inlier bound of the essential-matrix estimator
    int ransacIterations = 400;
    std::uint32_t seed = 1;             // of the robust estimator
    double minVolumeShare = 0.05;       // smallest spread of the wand's positions across their plane
    double maxWandSpread = 0.05;        // relative spread of the wand length measured pair by pair
    double wandLengthTolerance = 0.01;  // with boards: wand length measured against the given one
    double maxRmsPx = 2.0;              // a camera's reprojection RMS above this refuses the rig
    int maxIterations = 100;

    // True when the options are usable; otherwise false with *error saying which value is wrong.
    bool check(std::string* error) const;
};

enum class RigStatus {
    Ok,
    BadArgument,         // options that do not check, sightings of unknown cameras, values not finite
    TooFewSamples,       // a camera, or the rig, with fewer observations than needed
    Disconnected,        // cameras that share no observation with the rest (named in `unconnected`)
    PlanarSamples,       // the wand stayed in one plane: its correspondences do not determine the poses
    WandLengthMismatch,  // the wand's length is not constant, or does not fit the board's squares
    Undetermined,        // the adjustment left errors above maxRmsPx or did not converge
};

struct RigCameraReport {
    int wandSamples = 0;     // wand samples the camera saw
    int boardViews = 0;      // board samples the camera saw
    double coverage = 0;     // share of the picture's 16 × 12 cells holding an observation, 0..1
    double rmsPx = 0;        // reprojection RMS of its observations
    double maxPx = 0;        // largest reprojection error
    double rayDistance = 0;  // mean distance between its rays and the located points, world units
};

struct RigCalibrationResult {
    RigStatus status = RigStatus::BadArgument;
    std::string message;  // for a refusal: what is wrong and what to do about it

    // Per camera: cameraFromWorld (x_cam = R x_world + t), R row-major, and the intrinsics used (refined
    // when asked). Filled when status is Ok.
    struct Pose {
        double rotation[9];
        double translation[3];
        CameraIntrinsics intrinsics;
        double centre[3];  // the camera centre in the world frame
    };
    std::vector<Pose> poses;
    std::vector<RigCameraReport> cameras;
    std::vector<int> unconnected;  // cameras that share nothing with the rest

    // The wand measured sample by sample (each ball located on its own from every ray) against the given
    // length: mean and standard deviation of the difference, world units; and the median of its size.
    double wandErrorMean = 0;
    double wandErrorSpread = 0;
    double wandErrorMedian = 0;
    double wandLengthMeasured = 0;  // the adjusted length (equals wandLength unless boards set the scale)
    RigWorld world = RigWorld::FirstCamera;  // the world frame chosen
    int iterations = 0;

    // The 3D tracker's record of camera i (docs/camera-model.md).
    CameraInfo cameraInfo(int i) const;
};

// Calibrates the rig. A refusal (status other than Ok) writes no pose and says in `message` what to
// change; `cameras` and `unconnected` are filled as far as the data went.
RigCalibrationResult calibrateRig(const std::vector<RigCamera>& cameras, const RigObservations& observations,
                                  const RigCalibrationOptions& options = {});

// The text of a status, e.g. "disconnected".
const char* rigStatusName(RigStatus status);

}  // namespace tarsel
