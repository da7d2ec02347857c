// drifton: shows a camera, the Bouncing Ball or a movie through the CamShift filter; drag over the
// video to choose the object to follow.
#include <cstdio>
#include <string>

#include "app.h"
#include "quensa/cli.h"
#include "ui/app.h"

namespace {

void usage(std::FILE* out) {
    std::fputs(
        "usage: drifton\n"
        "Choose a source on the toolbar (Camera, Bouncing Ball, Movie), then drag a rectangle over\n"
        "the object to follow. The bar below tunes the CamShift filter. camshift.so and\n"
        "bouncingball.so must be registered (make register). Simulated cameras come from the\n"
        "scene named by $QUENSA_SIM_SCENE.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "drifton", usage); status >= 0)
        return status;
    if (argc > 1) {
        if (argv[1][0] == '-') return quensa::cli::unknownOption("drifton", argv[1]);
        return quensa::cli::badUsage("drifton",
                                     ("takes no arguments, not '" + std::string(argv[1]) + "'").c_str());
    }
    drifton::CDriftonApp app;
    if (!app.InitInstance()) return 1;
    const int code = ui::runMessageLoop();
    app.ExitInstance();
    ui::shutdown();
    return code;
}
