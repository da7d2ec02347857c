// Simulated rigs for the rig calibration: cameras on a ring looking inwards, a wand waved through the
// volume, a one-sided board shown between neighbouring cameras, floor points, all projected through the
// simulator's camera model with ground truth. Units are millimetres.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/scene.h"
#include "tarsel/rig_calibration.h"

namespace rigtest {

struct RigLayout {
    int cameras = 8;
    double ringRadius = 3000;  // camera centres on a circle at this distance from the axis
    double cameraHeight = 1800;
    double focal = 520;
    double k1 = 0;        // every second camera gets k1 (and k2 = -k1 / 4); the others none
    double noisePx = 0;   // standard deviation of the picture positions
    int wandSamples = 0;  // wand moments
    double wandLength = 500;
    double wandLengthJitter = 0;    // relative: a wand that is not rigid
    bool wandInPlane = false;       // every wand position and direction in the plane z = 1000
    int boardsPerPair = 0;          // board moments between each two neighbouring cameras
    double boardViewLimitDeg = 55;  // a camera sees the printed side within this angle of its normal
    bool floorPoints = false;       // floor points at (0,0,0), (1000,0,0), (0,1000,0), seen averaged
    std::uint32_t seed = 7;
};

struct Rig {
    std::unique_ptr<sim::Simulator> simulator;  // the cameras (poses and lenses: the truth)
    std::vector<tarsel::RigCamera> cameras;
    tarsel::RigObservations observations;
    TsSize boardInnerCorners{9, 6};
    double squareSize = 70;
    // Truth of each board sample: worldFromBoard, rotation row-major, translation.
    struct BoardTruth {
        double r[9];
        double t[3];
    };
    std::vector<BoardTruth> boards;
};

Rig makeRig(const RigLayout& layout);

// Truth pose of camera i: cameraFromWorld, rotation row-major.
void truthPose(const Rig& rig, int i, double rotation[9], double translation[3]);

// Picture position of a world point in camera i (no noise); false when behind the camera or outside the
// picture.
bool projectInside(const Rig& rig, int camera, const sim::Vec3& world, TsBoardPoint* p);

}  // namespace rigtest
