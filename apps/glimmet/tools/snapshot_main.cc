// glimmet-snapshot OUT.png: saves the screen of $DISPLAY as a PNG file (for the headless demo).
#include <cstdio>

#include "snapshot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: glimmet-snapshot OUT.png   (grabs the screen of $DISPLAY)\n");
        return 2;
    }
    glimmet::ScreenGrab grab;
    if (!glimmet::grabScreen(nullptr, &grab)) {
        std::fprintf(stderr, "glimmet-snapshot: cannot open the display\n");
        return 1;
    }
    if (!glimmet::savePng(grab, argv[1])) {
        std::fprintf(stderr, "glimmet-snapshot: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
