#include "snapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>

namespace glimmet {

namespace {
int shiftOf(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }
}  // namespace

bool grabScreen(const char* displayName, ScreenGrab* grab) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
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
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* p = &grab->rgb[(static_cast<std::size_t>(y) * grab->width + x) * 3];
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> r);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> g);
            p[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> b);
        }
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

bool savePng(const ScreenGrab& grab, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, grab.width, grab.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < grab.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&grab.rgb[static_cast<std::size_t>(y) * grab.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace glimmet
