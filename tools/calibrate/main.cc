// quensa-calibrate: estimates a camera's intrinsics from checkerboard views and writes the intrinsics
// file the 3D tracker reads.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calibrate_tool.h"
#include "window.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onInterrupt(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    calibrate::Options options;
    std::string error;
    if (!calibrate::parseArgs(argc, argv, &options, &error)) {
        std::fprintf(stderr, "quensa-calibrate: %s\n%s", error.c_str(), calibrate::usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(calibrate::usage().c_str(), stdout);
        return 0;
    }
    const char* display = std::getenv("DISPLAY");
    if (!options.headless && (!display || !*display)) {
        std::fprintf(stderr, "quensa-calibrate: no display; running headless\n");
        options.headless = true;
    }
    if (!options.headless) return calibrate::runWindow(options);
    // Ctrl-C ends the collection; the views kept so far are calibrated.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    return calibrate::runHeadless(options, stdout, stderr, &g_stop);
}
