// Located objects against a simulated scene's truth, for the end-to-end accuracy tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scene.h"

namespace trinocle::test {

// The error of a located position (x, y, z) against ball `ball` of the scene at time t, as a fraction of
// the ball's mean distance from the cameras. Located positions are in the board's frame: the world minus
// the board's first inner corner (the scenes' boards lie unrotated).
inline double relativeError(const sim::Simulator& scene, int ball, double t, double x, double y, double z) {
    const sim::Vec3 truth = scene.ballPosition(ball, t);
    const sim::Vec3& corner = scene.scene().board.position;
    const double error =
        std::hypot(x - (truth.x - corner.x), y - (truth.y - corner.y), z - (truth.z - corner.z));
    double distance = 0;
    for (int c = 0; c < scene.cameraCount(); ++c) {
        const sim::Vec3& p = scene.camera(c).position;
        distance += std::hypot(p.x - truth.x, p.y - truth.y, p.z - truth.z) / scene.cameraCount();
    }
    return error / distance;
}

// Median, 95th percentile and largest of a list of errors; zeros for an empty list.
struct ErrorSpread {
    double median = 0, p95 = 0, max = 0;
};
inline ErrorSpread spreadOf(std::vector<double> errors) {
    if (errors.empty()) return {};
    std::sort(errors.begin(), errors.end());
    const std::size_t n = errors.size();
    return {errors[n / 2], errors[std::min(n - 1, static_cast<std::size_t>(n * 0.95))], errors.back()};
}

// A scene file's text with every camera moved sideways by dx along the world x (position and look-at
// point alike, so the rig keeps its shape and its rays still meet); *moved counts the lines changed.
inline std::string movedRigScene(const std::string& sceneText, double dx, int* moved = nullptr) {
    std::istringstream in(sceneText);
    std::string text, line;
    bool inCamera = false;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("camera ", 0) == 0) inCamera = true;
        if (line == "end") inCamera = false;
        double x = 0, y = 0, z = 0;
        char key[16] = {};
        if (inCamera && std::sscanf(line.c_str(), " %15s %lf %lf %lf", key, &x, &y, &z) == 4 &&
            (std::string(key) == "position" || std::string(key) == "lookat")) {
            char shifted[96];
            std::snprintf(shifted, sizeof shifted, "  %s %g %g %g", key, x + dx, y, z);
            line = shifted;
            ++count;
        }
        text += line + "\n";
    }
    if (moved) *moved = count;
    return text;
}

}  // namespace trinocle::test
