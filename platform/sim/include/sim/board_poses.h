// Board key poses for intrinsics calibration: a board held up in front of a camera in many poses that
// keep it whole inside the picture.
#pragma once

#include <string>
#include <vector>

#include "sim/scene.h"

namespace sim {

struct BoardPoseOptions {
    int count = 30;
    unsigned seed = 1;
    double minTiltDeg = 15;  // tilt of the board away from facing the camera, about a random axis
    double maxTiltDeg = 45;
    double maxRollDeg = 30;  // turn about the optical axis
    // Where the board's centre may go: this share of the picture's half-width and half-height
    // around the principal point.
    double spread = 0.85;
    // Distance as a multiple of the one at which the board spans half the picture's width, and the
    // relative variation about it.
    double distance = 1.0;
    double distanceVariation = 0.25;
    double marginPx = 15;  // every inner corner stays this far inside the picture
    double hold = 0.5;     // seconds at each pose
    double move = 0.5;     // seconds from one pose to the next
};

// Key poses (position and rotation in the board block's terms) for scene.board as seen by camera:
// each pose is held for `hold` seconds, then the board moves to the next for `move` seconds; pose i
// starts at i · (hold + move). Deterministic for a seed. May return fewer than count poses when the
// picture leaves too little room (a board larger than the picture at that distance).
std::vector<BoardDesc::PoseKey> generateBoardPoses(const CameraDesc& camera, const BoardDesc& board,
                                                   const BoardPoseOptions& options = {});

// A scene file's text for a calibration session: the camera (its lens, pose, frame rate and noise),
// a plain backdrop, and the board through generateBoardPoses. Numbers keep 10 significant digits.
std::string boardSessionSceneText(const CameraDesc& camera, const BoardDesc& board,
                                  const BoardPoseOptions& options = {});

}  // namespace sim
