// What a scene file says the plot should show: the board's outline and each ball's true path, in the
// board's frame measured in squares (the frame of the calibrated cameras); for a scene without a board
// (a rig calibrated from a wand and the floor) in the scene's own frame and unit, without an outline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trinolog.h"

namespace trinoplot {

struct SceneOverlay {
    std::vector<Point3> boardOutline;  // the four outer corners of the squares; none without a board
    std::vector<std::vector<Point3>> ballPaths;  // per ball, sampled over the scene's motion
    std::vector<Point3> cameraCentres;           // the scene's true camera positions
    std::vector<std::uint32_t> ballColours;      // per ball, 0xRRGGBB
};

// The ball whose true path passes nearest to p, and how near (board squares); -1 without paths.
int nearestBall(const SceneOverlay& overlay, const Point3& p, double* distance);

// False with *error naming the file and line when the scene does not load.
bool loadOverlay(const std::string& scenePath, SceneOverlay* overlay, std::string* error);

}  // namespace trinoplot
