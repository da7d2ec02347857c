// Judges a calibration attempt by each camera's figures (docs/calibration.md, "Attempts that are
// refused") and writes the one line per attempt that tells a user why calibration does not finish.
#pragma once

#include <string>
#include <vector>

#include "quensa/trinocleaccuracy.h"

namespace trinocle {

// Whether camera's figures refuse the attempt: a board found, and an RMS error above the error limit,
// or a suggested focal length off by more than the tolerance that explains the corners at least twice
// as well. Limits of 0 check nothing.
bool fitRefuses(const TrinocleCameraFit& fit, const TrinocleAccuracySettings& limits);

// Marks each camera's refused flag; true when no camera refuses (every board must have been found).
bool judgeAttempt(std::vector<TrinocleCameraFit>& fits, const TrinocleAccuracySettings& limits);

// "trinocle: calibration attempt refused: camera 1: corners off by 0.31 px RMS (0.60 px at most) with
// its intrinsics, the board suggests a focal length 0.909 times the one given (0.02 px with it); camera 0:
// 0.02 px; camera 2: 0.03 px" — or "accepted", or "board not found in camera 2".
std::string attemptLine(const std::vector<TrinocleCameraFit>& fits, bool accepted);

}  // namespace trinocle
