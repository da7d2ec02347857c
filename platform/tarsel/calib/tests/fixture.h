// Rendered fixtures for the calibration tests: scenes built in code, frames as PxlImage.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "sim/scene.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"

namespace calibtest {

// A camera looking at the centre of a board lying in the world's z = 0 plane (board frame = world
// frame): from distance `distance`, tilted by `tiltDeg` from the board's normal towards the azimuth
// `azimuthDeg`, rolled by `rollDeg` about its axis (0: the board's y points up in the picture).
inline sim::CameraDesc cameraLookingAtBoard(const sim::BoardDesc& board, double distance, double tiltDeg,
                                            double azimuthDeg, double rollDeg) {
    const double d2r = M_PI / 180;
    sim::Vec3 centre{(board.squaresX - 2) * board.squareSize / 2, (board.squaresY - 2) * board.squareSize / 2,
                     0};
    double t = tiltDeg * d2r, a = azimuthDeg * d2r;
    sim::CameraDesc c;
    c.name = "cam";
    c.position = {centre.x + distance * std::sin(t) * std::cos(a),
                  centre.y + distance * std::sin(t) * std::sin(a), distance * std::cos(t)};
    c.lookAt = centre;
    // Up: the board's y, rolled about the viewing direction (Rodrigues).
    sim::Vec3 f{centre.x - c.position.x, centre.y - c.position.y, centre.z - c.position.z};
    double fl = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    f = {f.x / fl, f.y / fl, f.z / fl};
    sim::Vec3 u{0, 1, 0};
    if (std::abs(f.y) > 0.95) u = {0, 0, 1};
    double r = rollDeg * d2r, cr = std::cos(r), sr = std::sin(r);
    double fu = f.x * u.x + f.y * u.y + f.z * u.z;
    sim::Vec3 fxu{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
    c.up = {u.x * cr + fxu.x * sr + f.x * fu * (1 - cr), u.y * cr + fxu.y * sr + f.y * fu * (1 - cr),
            u.z * cr + fxu.z * sr + f.z * fu * (1 - cr)};
    return c;
}

inline CameraIntrinsics intrinsicsOf(const sim::CameraDesc& c) {
    CameraIntrinsics in{};
    in.principalPoint[0] = static_cast<float>(c.cx);
    in.principalPoint[1] = static_cast<float>(c.cy);
    in.focalLength[0] = static_cast<float>(c.fx);
    in.focalLength[1] = static_cast<float>(c.fy);
    in.distortion[0] = static_cast<float>(c.k1);
    in.distortion[1] = static_cast<float>(c.k2);
    in.distortion[2] = static_cast<float>(c.p1);
    in.distortion[3] = static_cast<float>(c.p2);
    return in;
}

struct ImageDeleter {
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

// Renders a camera into a new B,G,R image with the given origin.
inline ImagePtr renderImage(const sim::Simulator& s, int camera, double t, int origin = TS_ORIGIN_TL) {
    const sim::CameraDesc& c = s.camera(camera);
    ImagePtr img(tsCreateImage(tsSize(c.width, c.height), TS_DEPTH_8U, 3));
    img->origin = origin;
    s.render(camera, t, img->imageData, img->widthStep, origin == TS_ORIGIN_BL);
    return img;
}

}  // namespace calibtest
