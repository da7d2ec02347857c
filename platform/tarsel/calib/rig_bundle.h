// The rig's bundle adjustment: every camera pose, wand sample and board sample refined together
// (Ceres Solver), with the wand's length as an exact constraint.
#pragma once

#include <array>
#include <vector>

#include "tarsel/rig_calibration.h"

namespace tarsel::detail {

// What the adjustment refines. Poses are axis-angle rotation then translation.
struct RigState {
    std::vector<std::array<double, 6>> cameras;  // cameraFromWorld
    std::vector<std::array<double, 8>> lenses;   // fx fy cx cy k1 k2 p1 p2
    std::vector<std::array<double, 6>> wand;     // centre, unit direction from ball a to ball b
    std::vector<bool> wandUsed;
    std::vector<std::array<double, 6>> boards;  // worldFromBoard
    std::vector<bool> boardUsed;
    double wandLength = 0;
};

struct BundleSettings {
    int referenceCamera = 0;      // held fixed: it sets the frame
    bool wandLengthFree = false;  // boards seen from two cameras set the scale; the length is measured
    bool refineIntrinsics = false;
    double focalPrior = 0.02, principalPriorPx = 10, distortionPrior = 0.05;
    double robustLossPx = 1;
    int maxIterations = 100;
    int threads = 1;
    TsSize innerCorners{0, 0};
    double squareSize = 0;
};

struct BundleSummary {
    bool converged = false;
    int iterations = 0;
};

// Refines state in place against the observations; lenses given are also the priors.
BundleSummary adjustRig(const RigObservations& observations, const BundleSettings& settings, RigState* state);

// Projects a world point through a camera of the state; false when it lies behind the camera.
bool projectPoint(const std::array<double, 6>& camera, const std::array<double, 8>& lens, const double* world,
                  double* pixel);

}  // namespace tarsel::detail
