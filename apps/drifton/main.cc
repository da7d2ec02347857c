// drifton: shows a camera, the Bouncing Ball or a movie through the CamShift filter; drag over the
// video to choose the object to follow.
#include <cstdio>
#include <string>

#include "app.h"
#include "quensa/cli.h"
#include "ui/app.h"

namespace {

// Handed to answerStandardOptions as a callback, so the caller picks the stream.
void usage(std::FILE* out) {
    std::fputs(
        "usage: drifton [--camera DEVICE]\n"
        "Choose a source on the toolbar (Camera, Bouncing Ball, Movie), then drag a rectangle over\n"
        "the object to follow. The bar below tunes the CamShift filter. camshift.so and\n"
        "bouncingball.so must be registered (make register). Simulated cameras come from the\n"
        "scene named by $QUENSA_SIM_SCENE.\n"
        "  --camera DEVICE  the camera the Cam button opens: an index or a name as\n"
        "                   'quensa-graph list devices' shows them (default: the first that connects)\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // A status of zero or more is the exit code of an option already answered; a negative one lets
    // start-up continue.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "drifton", usage); status >= 0)
        return status;
    std::string camera;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--camera" || a.rfind("--camera=", 0) == 0) {
            if (a == "--camera" && i + 1 >= argc)
                return quensa::cli::badUsage("drifton", "--camera needs a device");
            // The two-word form takes the next argument and moves i past it, so the loop does not
            // read the device as an option. The other form cuts off the nine characters of the
            // prefix: "--camera=2" gives "2".
            camera = a == "--camera" ? argv[++i] : a.substr(9);
            // An empty name means "first camera that connects" to the frame, so an explicitly
            // empty device is refused here.
            if (camera.empty()) return quensa::cli::badUsage("drifton", "--camera needs a device");
        } else if (a[0] == '-') {
            return quensa::cli::unknownOption("drifton", argv[i]);
        } else {
            return quensa::cli::badUsage("drifton", ("takes no arguments, not '" + a + "'").c_str());
        }
    }
    if (!ui::displayAvailable()) {
        std::fprintf(stderr, "drifton: no display ($DISPLAY is not set or its X server does not answer)\n");
        return 1;
    }
    drifton::CDriftonApp app;
    if (!app.InitInstance()) return 1;
    // The frame exists once InitInstance has succeeded; the name is not looked up until the Cam
    // button is used.
    app.mainFrame()->setCamera(camera);
    const int code = ui::runMessageLoop();
    // The frame lets go of its graph and window before the UI layer is shut down.
    app.ExitInstance();
    ui::shutdown();
    return code;
}
