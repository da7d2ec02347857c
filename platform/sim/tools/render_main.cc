// quensa-sim-render SCENE CAMERA TIME OUT.png|OUT.ppm [--intrinsics FILE]
//   Renders one camera of a scene (by index or name) at a scene time (seconds) to a PNG or binary PPM
//   file, as the output name's extension asks, optionally writes the camera's intrinsics file, and
//   prints the ground truth.
// quensa-sim-render SCENE --intrinsics DIR
//   Writes every camera's intrinsics file as DIR/<camera name>.txt and prints the paths in camera order.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "com/files.h"
#include "quensa/cli.h"
#include "render_args.h"
#include "sim/scene.h"
#include "tarsel/png.h"

namespace {

constexpr const char* kProgram = "quensa-sim-render";

void usage(std::FILE* out) {
    std::fputs(
        "usage: quensa-sim-render SCENE CAMERA TIME OUT.png|OUT.ppm [--intrinsics FILE]\n"
        "       quensa-sim-render SCENE --intrinsics DIR\n"
        "  Renders CAMERA (an index from 0, or the camera's name in the scene) at TIME seconds\n"
        "  to OUT (PNG or binary PPM, as its extension says) and prints the ground truth: each\n"
        "  ball's world and pixel position and the board's first corner. --intrinsics FILE also\n"
        "  writes the camera's intrinsics file. The second form writes every camera's\n"
        "  intrinsics file as DIR/NAME.txt and prints the paths in camera order.\n"
        "Exit status: 0 on success, 1 on failure, 2 for bad usage.\n",
        out);
}

// Returns the process exit status. It stops at the first failure, and files written up to then
// stay in place with their paths already printed.
int writeAllIntrinsics(const sim::Simulator& sim, const std::string& dir) {
    std::error_code ec;
    // A folder that already exists is no error here, and the error_code overload reports failure
    // without throwing.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s: cannot create the folder (%s)\n", kProgram, dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    for (int c = 0; c < sim.cameraCount(); ++c) {
        // The scene parser refuses a camera name used twice, so two cameras of one scene don't
        // share a file name.
        const std::string path = (std::filesystem::path(dir) / (sim.camera(c).name + ".txt")).string();
        std::string error;
        if (!sim.writeIntrinsics(c, path, &error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

// The camera named by an index or by its name in the scene (also as "sim:NAME"); -1 if none.
int findCamera(const sim::Simulator& sim, std::string what) {
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    if (what.rfind("sim:", 0) == 0) what = what.substr(4);
    // A word made only of digits is taken as an index and never looked up as a name: with three
    // cameras, 2 picks the last and 3 gives -1. strtol clamps a number too large for long to the
    // largest long, which then fails the range check as well.
    if (!what.empty() && what.find_first_not_of("0123456789") == std::string::npos) {
        const long index = std::strtol(what.c_str(), nullptr, 10);
        return index < sim.cameraCount() ? static_cast<int>(index) : -1;
    }
    for (int c = 0; c < sim.cameraCount(); ++c)
        if (sim.camera(c).name == what) return c;
    return -1;
}

// Joins the names for the message about an unknown camera, as in 'left, right'.
std::string cameraNames(const sim::Simulator& sim) {
    std::string names;
    for (int c = 0; c < sim.cameraCount(); ++c) names += (c ? ", " : "") + sim.camera(c).name;
    return names.empty() ? "none" : names;
}

// Writes top-down R,G,B rows, replacing any file at path as a whole. Returns 0 or an errno.
int writeImage(const std::string& path, simrender::Format format, int width, int height,
               const std::vector<unsigned char>& rgb) {
    if (format == simrender::Format::Png)
        return tarsel::writePng(path, width, height, rgb.data(), std::size_t(width) * 3);
    // The binary PPM header is text: the magic number, the size and the largest sample value. One
    // newline ends it and the raw samples follow directly.
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // The length is passed because pixel data may contain zero bytes, at which a C string would
    // end.
    bytes.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    com::removeStaleTemporaries(path);
    return com::writeFileAtomically(path, bytes, 0644);
}

}  // namespace

// Each step returns as soon as it fails, with the reason on stderr. When rendering, the ground
// truth is printed last, after the image and any requested intrinsics file have been written.
int main(int argc, char** argv) {
    // A status of 0 or more means the call has settled the run and is the exit status; a negative
    // one lets the program go on.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, kProgram, usage); status >= 0)
        return status;
    simrender::RenderCommand command;
    std::string message;
    switch (
        simrender::parseRenderCommand(std::vector<std::string>(argv + 1, argv + argc), &command, &message)) {
        case simrender::Usage::UnknownOption:
            return quensa::cli::unknownOption(kProgram, message.c_str());
        case simrender::Usage::Bad:
            return quensa::cli::badUsage(kProgram, message.c_str());
        case simrender::Usage::Ok:
            break;
    }
    std::string error;
    auto sim = sim::Simulator::load(command.scene, &error);
    if (!sim) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    // Must come before the camera lookup, because the folder form leaves camera, time and output
    // at their defaults.
    if (command.allCameras) return writeAllIntrinsics(*sim, command.intrinsics);
    const int cam = findCamera(*sim, command.camera);
    if (cam < 0) {
        std::fprintf(stderr, "%s: %s has no camera %s (its cameras: %s, or an index from 0 to %d)\n",
                     kProgram, command.scene.c_str(), command.camera.c_str(), cameraNames(*sim).c_str(),
                     sim->cameraCount() - 1);
        return 1;
    }
    const double t = command.time;
    const simrender::Format format = command.format;
    const sim::CameraDesc& c = sim->camera(cam);
    // Three bytes per pixel with no padding between rows, matching the stride of width * 3 given
    // to render. The cast makes the whole product a size_t; a 640 by 480 image takes 921600 bytes.
    std::vector<unsigned char> rgb(static_cast<size_t>(c.width) * c.height * 3);
    sim->render(cam, t, rgb.data(), c.width * 3, false);
    for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);  // B,G,R to R,G,B
    if (const int err = writeImage(command.output, format, c.width, c.height, rgb); err != 0) {
        std::fprintf(stderr, "%s: cannot write %s (%s)\n", kProgram, command.output.c_str(),
                     com::fileErrorText(err).c_str());
        return 1;
    }
    // The image is already on disk at this point, so a failure here exits with 1 but leaves the
    // picture behind.
    if (command.haveIntrinsics && !sim->writeIntrinsics(cam, command.intrinsics, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    // Uses the same camera and time as the render call, so the printed positions describe the
    // picture just written.
    sim::FrameTruth truth = sim->truth(cam, t);
    for (const auto& b : truth.balls)
        std::printf("ball %d: world %.4f %.4f %.4f pixel %.2f %.2f%s\n", b.id, b.world.x, b.world.y,
                    b.world.z, b.x, b.y, b.inImage ? "" : " (outside)");
    // The corners are stored flat as x, y, x, y, hence the division by two: 30 numbers are 15
    // corners, and the first two are the first corner. Nothing is printed for the board when it
    // isn't shown at this time.
    if (truth.boardShown)
        std::printf("board: %zu corners%s, first %.2f %.2f\n", truth.corners.size() / 2,
                    truth.boardInImage ? "" : " (not all inside)", truth.corners[0], truth.corners[1]);
    return 0;
}
