// quensa-calibrate-rig: calibrates a rig of cameras from a wand, a chain of board views or both, and
// writes the rig file and the 3D tracker's stored calibrations.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quensa/cli.h"
#include "rig_tool.h"
#include "window.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onInterrupt(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    const auto usage = [](std::FILE* out) { std::fputs(calibrig::usage().c_str(), out); };
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "quensa-calibrate-rig", usage);
        status >= 0)
        return status;
    calibrig::Options options;
    std::string error;
    if (!calibrig::parseArgs(argc, argv, &options, &error))
        return quensa::cli::badUsage("quensa-calibrate-rig", error.c_str());
    if (options.help) {
        std::fputs(calibrig::usage().c_str(), stdout);
        return 0;
    }
    const char* display = std::getenv("DISPLAY");
    if (!options.headless && (!display || !*display)) {
        std::fprintf(stderr, "quensa-calibrate-rig: no display; running headless\n");
        options.headless = true;
    }
    if (!options.headless) return calibrig::runWindow(options);
    // Ctrl-C ends the collection; the samples so far are calibrated.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return calibrig::runHeadless(options, stdout, stderr, &g_stop);
}
