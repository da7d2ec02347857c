// The wand's two balls in a frame: for each ball colour, the largest blob of saturated pixels of that
// hue, its centre the blob's centroid.
#pragma once

#include <cstdint>
#include <vector>

#include "tarsel/calib.h"
#include "tarsel/core.h"

namespace calibrig {

struct BallColours {
    std::uint32_t a = 0xe0103c;  // 0xRRGGBB of the wand's first ball
    std::uint32_t b = 0x1040e0;
};

struct BallFinderOptions {
    double hueToleranceDeg = 18;
    double minSaturation = 0.45;
    double minValue = 0.15;
    int minArea = 6;  // pixels
};

// Finds one ball per colour in a B,G,R (or B,G,R,X) 8-bit image with its origin at the top left. True
// when both were found: a blob of at least minArea pixels, with no second blob of the colour at least
// half its size (which would make the ball ambiguous). Positions are picture coordinates.
bool findWandBalls(const PxlImage* frame, const BallColours& colours, const BallFinderOptions& options,
                   TsBoardPoint* a, TsBoardPoint* b);

}  // namespace calibrig
