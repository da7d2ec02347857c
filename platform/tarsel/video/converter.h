// The converter behind tarsel::PictureConverter, for the readers that hold FFmpeg frames.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarsel/picture.h"

namespace tarsel::detail {

// A source picture as swscale takes it: planes at the top row (a negative line size reads rows
// bottom-up).
struct SourcePlanes {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool fullRange = false;  // YUV samples span 0..255
    int width = 0;
    int height = 0;
    const std::uint8_t* data[4] = {};
    int linesize[4] = {};
    // First byte that may not be read, for a packed source in a buffer of its own; null when every line
    // may be over-read by kPictureSlack (FFmpeg's frames are padded so).
    const std::uint8_t* end = nullptr;
};

AVPixelFormat avPixelFormat(PixelFormat pixel);

class Converter {
  public:
    Converter() = default;
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts (and scales, when the sizes differ) into the picture `to` at dst, writing nothing
    // outside the pixels of its lines within dstCapacity bytes. extraFlags go to swscale.
    bool convert(SourcePlanes source, const PictureFormat& to, std::uint8_t* dst, std::size_t dstCapacity,
                 int extraFlags = 0);

    // A planar source of `format` at src, readable for `capacity` bytes, as swscale planes; copied
    // into padded lines first when its last lines could be over-read past capacity.
    SourcePlanes planesOf(const PictureFormat& format, const std::uint8_t* src, std::size_t capacity);

    // The source itself when `end` is null, else a copy in padded lines (held until the next call).
    SourcePlanes readable(const SourcePlanes& source);

  private:
    // A packed 4:2:2 source as planar 4:2:2 in m_planar: swscale has vector code for that step and for
    // planar to RGB, but none for packed 4:2:2 to RGB, so the two steps take a third of the time.
    bool unpack422(const SourcePlanes& source, SourcePlanes* planar);
    bool convertThroughCopy(const SourcePlanes& source, const PictureFormat& to, std::uint8_t* dst);

    SwsContext* m_scaler = nullptr;
    SwsContext* m_unpack = nullptr;          // packed 4:2:2 -> planar 4:2:2
    std::vector<std::uint8_t> m_planar;      // unpack422's planes
    std::vector<std::uint8_t> m_sourceCopy;  // padded lines of a source that could be over-read
    std::vector<std::uint8_t> m_output;      // padded lines of output that could not go in place
};

}  // namespace tarsel::detail
