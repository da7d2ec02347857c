// Board key poses for intrinsics calibration: a board held up in front of a camera in many poses that
// keep it whole inside the picture.
#pragma once

#include <cmath>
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

    // True when the values make sense together; otherwise false with *why (when given) naming the
    // value at fault. generateBoardPoses makes no poses from options that do not check.
    bool check(std::string* why = nullptr) const {
        const auto fail = [why](const char* what) {
            if (why) *why = what;
            return false;
        };
        if (count < 0) return fail("count below 0");
        if (!(minTiltDeg >= 0 && minTiltDeg <= maxTiltDeg && maxTiltDeg < 90))
            return fail("tilts outside 0 <= min <= max < 90");
        if (!(maxRollDeg >= 0 && maxRollDeg <= 180)) return fail("maxRollDeg outside 0..180");
        if (!(spread >= 0 && spread <= 1)) return fail("spread outside 0..1");
        if (!(distance > 0) || !std::isfinite(distance)) return fail("distance not a positive number");
        if (!(distanceVariation >= 0 && distanceVariation < 1)) return fail("distanceVariation outside 0..1");
        if (!(marginPx >= 0) || !std::isfinite(marginPx)) return fail("marginPx not a number of 0 or more");
        if (!(hold >= 0 && move >= 0) || !std::isfinite(hold + move))
            return fail("hold or move not a time of 0 or more");
        return true;
    }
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
