/*
 * Encodes an RGB image to PNG in memory through libpng and hands the finished bytes on in one
 * atomic file write. The encoder's output callback appends to a string, so an error part way
 * through encoding returns before the target path is touched. Results are errno-style codes, with
 * bad arguments rejected before libpng is called.
 */
#include "tarsel/png.h"

#include <png.h>

#include <cerrno>

#include "com/files.h"

namespace tarsel {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng's default flush would treat the I/O pointer as a FILE*, but here it is a std::string, so
// an empty function has to be supplied.
void flushNothing(png_structp) {}

// Encodes into bytes; false when libpng reports an error (it longjmps here, so no C++ object may be
// created between setjmp and the end of the encoding).
bool encode(std::string* bytes, int width, int height, const std::uint8_t* rgb, std::size_t rowStep) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, bytes, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + std::size_t(y) * rowStep);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int writePng(const std::string& path, int width, int height, const std::uint8_t* rgb, std::size_t rowStep) {
    // rowStep may exceed width * 3 when rows are padded, but a smaller one would make neighbouring
    // rows overlap.
    if (!rgb || width < 1 || height < 1 || width > 65535 || height > 65535 ||
        rowStep < std::size_t(width) * 3)
        return EINVAL;
    std::string bytes;
    if (!encode(&bytes, width, height, rgb, rowStep)) return ENOMEM;
    com::removeStaleTemporaries(path);
    return com::writeFileAtomically(path, bytes, 0644);
}

}  // namespace tarsel
