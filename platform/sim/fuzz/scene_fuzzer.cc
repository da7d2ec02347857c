// Fuzz target: the scene file parser must never crash and must report every failure with a line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::SceneDesc scene;
    std::string error;
    if (!sim::parseScene(text, "fuzz", &scene, &error)) {
        if (error.rfind("fuzz:", 0) != 0) std::abort();
        return 0;
    }
    // Accepted scenes must be usable: project and compute truth for every camera.
    sim::Simulator sim(scene);
    for (int c = 0; c < sim.cameraCount(); ++c) {
        sim.truth(c, 1.0);
        sim.intrinsicsText(c);
    }
    return 0;
}
