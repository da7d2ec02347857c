// What makes a simulated camera look like a real one: lens vignetting, slow exposure and white-balance
// drift, motion blur over the exposure time, a rolling shutter, and Motion-JPEG coding of the frames.
// The formulas are public so that tests check the rendered frames against them.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct CameraDesc;

struct CameraEffects {
    double vignetting = 0;     // 0..1: brightness lost at the picture's corners (gain 1 - v r²/r²corner)
    double exposureDrift = 0;  // 0..0.5: relative amplitude of the gain's slow swing (auto exposure)
    double whiteBalanceDrift = 0;  // 0..0.5: relative amplitude of opposite red and blue gain swings
    double driftPeriod = 8;        // seconds, of both swings
    double exposureTime = 0;       // seconds the shutter is open, centred on the frame time; 0: an instant
    double rollingShutter = 0;     // seconds from the first row's exposure to the last's; 0: global shutter
    int jpegQuality = 0;           // 1..100: frames pass through Motion-JPEG coding at this quality; 0: not

    bool timed() const { return exposureTime > 0 || rollingShutter > 0; }
    bool any() const {
        return timed() || vignetting > 0 || exposureDrift > 0 || whiteBalanceDrift > 0 || jpegQuality > 0;
    }
};

// Gain of the lens at picture point (x, y): 1 - v r² / r²corner, r from the principal point, rcorner
// that of the farthest picture corner.
double vignettingGain(const CameraDesc& camera, double x, double y);
// Gains of the B, G and R channels at scene time t: the exposure gain e = 1 + E sin(2πt/P) on all
// three, and w = W sin(2πt/P + π/3) with red e(1 + w), blue e(1 - w).
void channelGains(const CameraDesc& camera, double t, double gains[3]);
// Scene time at which a row of the frame taken at time t is exposed: t + R (row / (H - 1) - 1/2), so
// the middle row is exposed at the frame time (the time of the ground truth).
double rowTime(const CameraDesc& camera, double t, int row);
// Offsets from a row's time of the instants the exposure is sampled at: 4 spread evenly over the
// exposure time ((k + 1/2) / 4 - 1/2) T, or the one instant 0. The rolling shutter exposes the rows
// in 8 bands, each at the time of its middle row.
std::vector<double> exposureOffsets(const CameraDesc& camera);

// Motion-JPEG coding and decoding of a B,G,R(,X) picture in place, as a baseline JPEG codec with the
// standard tables scaled for `quality` (1..100) and 4:2:0 chroma does: the entropy coding is lossless
// and left out.
void jpegRoundTrip(int quality, std::uint8_t* pixels, int width, int height, int rowStep, int channels);

}  // namespace sim
