// The one description of an uncompressed picture in memory and the one rule for the size of its
// buffer, used by every reader, converter, camera path and sample pool of the tree.
//
// A picture's bytes are its planes one after another: packed formats have one plane, planar YUV a
// luma plane and two (or, for NV12, one interleaved) chroma planes of the subsampled size. RGB and
// grey lines are padded to 4 bytes (the bitmap rule); YUV lines are not padded. A driver or caller may
// give plane 0 a longer line (`lineStep`). RGB rows may be stored bottom-up (`bottomUp`).
//
// Converters (swscale's vector code) read and write whole vector blocks: up to kPictureSlack bytes past
// the end of a line. A buffer allocated by bufferBytes() has that slack after its last line, so a
// conversion runs in place; tarsel::PictureConverter keeps inside any smaller buffer too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarsel {

// What a converter may read or write past the end of a line (FFmpeg's input padding).
inline constexpr std::size_t kPictureSlack = 64;

// The largest side the tree accepts for an uncompressed picture.
inline constexpr int kMaxPictureSide = 16384;

enum class PixelFormat {
    Bgr24,  // B, G, R
    Rgb24,  // R, G, B (cameras)
    Bgr32,  // B, G, R, X
    Gray8,  // one byte a pixel
    Yuyv,   // 4:2:2 packed Y0 U Y1 V
    Uyvy,   // 4:2:2 packed U Y0 V Y1
    I420,   // 4:2:0 planar Y, U, V
    Yv12,   // 4:2:0 planar Y, V, U
    Nv12,   // 4:2:0 Y, then interleaved U V
    Yvu9,   // 4:1:0 planar Y, V, U (chroma a quarter each way)
};

struct PictureFormat {
    PixelFormat pixel = PixelFormat::Bgr24;
    int width = 0;
    int height = 0;
    bool bottomUp = false;      // rows stored bottom-up (RGB and grey only)
    bool fullRangeYuv = false;  // YUV samples span 0..255 (JPEG) rather than 16..235
    std::size_t lineStep = 0;   // bytes from one line of plane 0 to the next; 0: the packing rule

    // Size within 1..kMaxPictureSide, a multiple of the format's subsampling, bottomUp only for RGB
    // or grey, and lineStep (when set) no shorter than a line.
    bool valid() const;
    bool isPlanar() const;
    bool isRgb() const;  // an RGB or grey format: lines padded to 4 bytes, may be bottom-up
    int planeCount() const;
    // Bytes of pixels in one line of a plane, and the step to the next line.
    std::size_t lineBytes(int plane) const;
    std::size_t planeStep(int plane) const;
    int planeRows(int plane) const;
    // Offset of a plane from the start of the buffer (plane 0 at 0).
    std::size_t planeOffset(int plane) const;
    // Rows of luma per chroma row: slices of a conversion start at multiples of it.
    int verticalSubsampling() const;

    // The picture's bytes as a media type states them (biSizeImage): every plane's rows at their step.
    std::size_t imageBytes() const;
    // What to allocate for a picture: imageBytes() and the converter slack after it.
    std::size_t bufferBytes() const { return imageBytes() + kPictureSlack; }
};

// Bytes per pixel of a packed format (1 for the luma plane of planar ones).
int bytesPerPixel(PixelFormat pixel);

}  // namespace tarsel
