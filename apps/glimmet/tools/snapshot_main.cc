// glimmet-snapshot OUT.png: saves the screen of $DISPLAY as a PNG file (for the headless demo).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quensa/version.h"
#include "snapshot.h"

namespace {

void usage(std::FILE* out) {
    std::fputs(
        "usage: glimmet-snapshot OUT.png\n"
        "  Saves the screen of $DISPLAY as a PNG file.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Options are recognised only as the sole argument; other argument counts fall through to the
    // usage message and status 2.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("glimmet-snapshot (Quensa) %s\n", QUENSA_VERSION);
        return 0;
    }
    // A lone "-" is not taken as an option but passes on as the output name.
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        std::fprintf(stderr, "glimmet-snapshot: unknown option %s (try --help)\n", argv[1]);
        return 2;
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    // From here failures return 1, which keeps them apart from the 2 used for bad usage.
    glimmet::ScreenGrab grab;
    if (!glimmet::grabScreen(nullptr, &grab)) {
        // DISPLAY is read here just to choose the message, and an empty value counts as unset. The
        // grab itself was given null and left the lookup to Xlib.
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            std::fprintf(stderr, "glimmet-snapshot: cannot open the display %s\n", display);
        else
            std::fprintf(stderr, "glimmet-snapshot: cannot open a display: DISPLAY is not set\n");
        return 1;
    }
    if (!glimmet::savePng(grab, argv[1])) {
        std::fprintf(stderr, "glimmet-snapshot: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
