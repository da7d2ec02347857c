// The renderer's side of the camera effects (sim/camera_effects.h).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/scene.h"

namespace sim::detail {

// Draws the scene at a time into a top-down B,G,R buffer of width × 3 bytes a row.
using DrawAt = std::function<void(double t, std::uint8_t* bgr)>;

// The frame taken at time t by a camera with an exposure time or a rolling shutter: each band of rows
// averaged over the instants of its exposure, from pictures drawn at those instants.
void exposeFrame(const CameraDesc& camera, double t, const DrawAt& drawAt, std::uint8_t* pixels, int rowStep,
                 bool bottomUp, int channels);

// Vignetting and the exposure and white-balance gains at time t, in place.
void applyGains(const CameraDesc& camera, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                int channels);

}  // namespace sim::detail
