/*
 * Captures the root window through Xlib, unpacks its pixels into tightly packed RGB rows using the
 * colour masks the image reports, and hands such a grab to the PNG writer.
 */
#include "snapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tarsel/png.h"

namespace glimmet {

namespace {
// Gives the position of the lowest set bit: 0xFF00 gives 8. Zero is handled apart because
// __builtin_ctzl is undefined for it.
int shiftOf(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }
}  // namespace

bool grabScreen(const char* displayName, ScreenGrab* grab) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    // ZPixmap delivers whole pixel values, which the channel masks can then be applied to.
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(display);
        return false;
    }
    grab->width = attributes.width;
    grab->height = attributes.height;
    grab->rgb.resize(static_cast<std::size_t>(grab->width) * grab->height * 3);
    const int r = shiftOf(image->red_mask), g = shiftOf(image->green_mask), b = shiftOf(image->blue_mask);
    for (int y = 0; y < grab->height; ++y)
        for (int x = 0; x < grab->width; ++x) {
            // XGetPixel deals with the image's byte order and pixel size, so the loop need not.
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* p = &grab->rgb[(static_cast<std::size_t>(y) * grab->width + x) * 3];
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> r);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> g);
            p[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> b);
        }
    // Frees the pixel data together with the XImage structure.
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

bool savePng(const ScreenGrab& grab, const std::string& path) {
    // writePng reports success as 0, turned into true here.
    return tarsel::writePng(path, grab.width, grab.height, grab.rgb.data(), std::size_t(grab.width) * 3) == 0;
}

}  // namespace glimmet
