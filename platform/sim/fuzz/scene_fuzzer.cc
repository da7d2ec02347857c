// Fuzz target: the scene file parser must never crash and must report every failure with a line; every
// scene it accepts renders.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::SceneDesc scene;
    std::string error;
    if (!sim::parseScene(text, "fuzz", &scene, &error)) {
        if (error.rfind("fuzz:", 0) != 0) std::abort();
        return 0;
    }
    // Accepted scenes must be usable: project, compute truth and render a frame for every camera. Big
    // cameras are scaled down first (the same lens on fewer pixels), so each input renders quickly.
    for (sim::CameraDesc& c : scene.cameras) {
        const double scale = std::min(1.0, 64.0 / std::max(c.width, c.height));
        if (scale >= 1) continue;
        c.width = std::max(8, static_cast<int>(c.width * scale));
        c.height = std::max(8, static_cast<int>(c.height * scale));
        c.fx *= scale;
        c.fy *= scale;
        if (c.cx >= 0) c.cx *= scale;
        if (c.cy >= 0) c.cy *= scale;
    }
    sim::Simulator sim(scene);
    std::vector<std::uint8_t> frame;
    for (int c = 0; c < sim.cameraCount(); ++c) {
        sim.truth(c, 1.0);
        sim.intrinsicsText(c);
        const sim::CameraDesc& d = sim.camera(c);
        const int step = (d.width * 4 + 3) & ~3;
        frame.assign(static_cast<std::size_t>(step) * d.height, 0);
        if (!sim.render(c, 1.0, frame.data(), step, c % 2 == 1, c % 3 == 2 ? 4 : 3)) std::abort();
    }
    return 0;
}
