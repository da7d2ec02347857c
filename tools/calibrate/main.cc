// quensa-calibrate: estimates a camera's intrinsics from checkerboard views and writes the intrinsics
// file the 3D tracker reads.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calibrate_tool.h"
#include "quensa/cli.h"
#include "window.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onInterrupt(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    const auto usage = [](std::FILE* out) { std::fputs(calibrate::usage().c_str(), out); };
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "quensa-calibrate", usage);
        status >= 0)
        return status;
    calibrate::Options options;
    std::string error;
    if (!calibrate::parseArgs(argc, argv, &options, &error))
        return quensa::cli::badUsage("quensa-calibrate", error.c_str());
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
