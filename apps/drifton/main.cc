// drifton: shows a camera, the Bouncing Ball or a movie through the CamShift filter; drag over the
// video to choose the object to follow.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "ui/app.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "usage: drifton\n"
                "Choose a source on the toolbar (Camera, Bouncing Ball, Movie), then drag a rectangle over\n"
                "the object to follow. The bar below tunes the CamShift filter. camshift.so and\n"
                "bouncingball.so must be registered (make register).\n");
            return 0;
        }
    }
    drifton::CDriftonApp app;
    if (!app.InitInstance()) return 1;
    const int code = ui::runMessageLoop();
    app.ExitInstance();
    ui::shutdown();
    return code;
}
