/*
 * Works out how a picture lies in memory from its pixel format, size and line step. One table
 * gives each format's bytes per pixel, chroma subsampling and plane count; the line, row and
 * validity rules read it, and plane offsets and the total size are summed from those. Nothing is
 * cached, so a changed field takes effect at the next call.
 */
#include "tarsel/picture.h"

namespace tarsel {

namespace {

struct Layout {
    int bytesPerPixel;     // of plane 0
    int chromaX, chromaY;  // subsampling of the chroma planes; 0 when there are none
    int planes;
    bool rgb;
};

Layout layoutOf(PixelFormat p) {
    switch (p) {
        case PixelFormat::Bgr24:
        case PixelFormat::Rgb24:
            return {3, 0, 0, 1, true};
        case PixelFormat::Bgr32:
            return {4, 0, 0, 1, true};
        case PixelFormat::Gray8:
            return {1, 0, 0, 1, true};
        case PixelFormat::Yuyv:
        case PixelFormat::Uyvy:
            return {2, 2, 1, 1, false};
        case PixelFormat::I420:
        case PixelFormat::Yv12:
            return {1, 2, 2, 3, false};
        case PixelFormat::Nv12:
            return {1, 2, 2, 2, false};
        case PixelFormat::Yvu9:
            return {1, 4, 4, 3, false};
    }
    return {3, 0, 0, 1, true};
}

// RGB and grey lines are padded to a multiple of 4 bytes, the others are not: 5 pixels of Bgr24
// take 15 bytes and step 16.
std::size_t packedLine(const PictureFormat& f) {
    const Layout l = layoutOf(f.pixel);
    const std::size_t bytes = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(l.bytesPerPixel);
    return l.rgb ? (bytes + 3) & ~std::size_t{3} : bytes;
}

}  // namespace

int bytesPerPixel(PixelFormat pixel) { return layoutOf(pixel).bytesPerPixel; }

bool PictureFormat::valid() const {
    const Layout l = layoutOf(pixel);
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    // Testing chromaX first keeps the zeros of the RGB entries out of the modulo. Yuyv (2, 1)
    // needs an even width but takes any height.
    if (l.chromaX && (width % l.chromaX || height % l.chromaY)) return false;
    if (bottomUp && !l.rgb) return false;
    return lineStep == 0 || lineStep >= lineBytes(0);
}

bool PictureFormat::isPlanar() const { return layoutOf(pixel).planes > 1; }
bool PictureFormat::isRgb() const { return layoutOf(pixel).rgb; }
int PictureFormat::planeCount() const { return layoutOf(pixel).planes; }

int PictureFormat::verticalSubsampling() const {
    const Layout l = layoutOf(pixel);
    return l.planes > 1 ? l.chromaY : 1;
}

std::size_t PictureFormat::lineBytes(int plane) const {
    const Layout l = layoutOf(pixel);
    if (plane == 0) return static_cast<std::size_t>(width) * static_cast<std::size_t>(l.bytesPerPixel);
    // Also keeps single-plane formats, whose chromaX may be 0, from reaching the division.
    if (plane >= l.planes) return 0;
    const std::size_t chroma = static_cast<std::size_t>(width / l.chromaX);
    return pixel == PixelFormat::Nv12 ? 2 * chroma : chroma;
}

std::size_t PictureFormat::planeStep(int plane) const {
    // lineStep pads plane 0 only; chroma planes stay tightly packed.
    if (plane == 0) return lineStep ? lineStep : packedLine(*this);
    return lineBytes(plane);
}

int PictureFormat::planeRows(int plane) const {
    const Layout l = layoutOf(pixel);
    if (plane == 0) return height;
    return plane < l.planes ? height / l.chromaY : 0;
}

std::size_t PictureFormat::planeOffset(int plane) const {
    std::size_t offset = 0;
    // Passing planeCount() sums every plane: I420 at 640 x 480 gives 307200 + 76800 + 76800 =
    // 460800.
    for (int p = 0; p < plane && p < planeCount(); ++p)
        offset += planeStep(p) * static_cast<std::size_t>(planeRows(p));
    return offset;
}

std::size_t PictureFormat::imageBytes() const {
    // A negative side would turn into a huge unsigned size.
    if (width <= 0 || height <= 0) return 0;
    return planeOffset(planeCount());
}

}  // namespace tarsel
