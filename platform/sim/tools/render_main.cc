// quensa-sim-render SCENE CAMERA TIME OUT.ppm [--intrinsics FILE]
//   Renders one camera of a scene at a scene time (seconds) to a binary PPM, optionally writing the
//   camera's intrinsics file, and prints the ground truth.
// quensa-sim-render SCENE --intrinsics DIR
//   Writes every camera's intrinsics file as DIR/<camera name>.txt and prints the paths in camera order.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim/scene.h"

namespace {

void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s SCENE CAMERA TIME OUT.ppm [--intrinsics FILE]\n"
                 "       %s SCENE --intrinsics DIR\n",
                 program, program);
}

int writeAllIntrinsics(const sim::Simulator& sim, const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot create the folder (%s)\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (int c = 0; c < sim.cameraCount(); ++c) {
        const std::string path = (std::filesystem::path(dir) / (sim.camera(c).name + ".txt")).string();
        std::string error;
        if (!sim.writeIntrinsics(c, path, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool allCameras = argc == 4 && std::string(argv[2]) == "--intrinsics";
    if (!allCameras && argc != 5 && argc != 7) {
        usage(argv[0]);
        return 2;
    }
    if (argc == 7 && std::string(argv[5]) != "--intrinsics") {
        std::fprintf(stderr, "unknown option %s\n", argv[5]);
        usage(argv[0]);
        return 2;
    }
    std::string error;
    auto sim = sim::Simulator::load(argv[1], &error);
    if (!sim) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (allCameras) return writeAllIntrinsics(*sim, argv[3]);
    char* end = nullptr;
    long cam = std::strtol(argv[2], &end, 10);
    if (*end || cam < 0 || cam >= sim->cameraCount()) {
        std::fprintf(stderr, "%s: no camera %s (the scene has %d)\n", argv[1], argv[2], sim->cameraCount());
        return 1;
    }
    double t = std::strtod(argv[3], &end);
    if (*end) {
        std::fprintf(stderr, "bad time '%s'\n", argv[3]);
        return 2;
    }
    const sim::CameraDesc& c = sim->camera(static_cast<int>(cam));
    std::vector<unsigned char> bgr(static_cast<size_t>(c.width) * c.height * 3);
    sim->render(static_cast<int>(cam), t, bgr.data(), c.width * 3, false);
    FILE* f = std::fopen(argv[4], "wb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write\n", argv[4]);
        return 1;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", c.width, c.height);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        unsigned char rgb[3] = {bgr[i + 2], bgr[i + 1], bgr[i]};
        std::fwrite(rgb, 1, 3, f);
    }
    bool ok = std::fclose(f) == 0;
    if (argc == 7 && !sim->writeIntrinsics(static_cast<int>(cam), argv[6], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    sim::FrameTruth truth = sim->truth(static_cast<int>(cam), t);
    for (const auto& b : truth.balls)
        std::printf("ball %d: world %.4f %.4f %.4f pixel %.2f %.2f%s\n", b.id, b.world.x, b.world.y,
                    b.world.z, b.x, b.y, b.inImage ? "" : " (outside)");
    if (truth.boardShown)
        std::printf("board: %zu corners%s, first %.2f %.2f\n", truth.corners.size() / 2,
                    truth.boardInImage ? "" : " (not all inside)", truth.corners[0], truth.corners[1]);
    return ok ? 0 : 1;
}
