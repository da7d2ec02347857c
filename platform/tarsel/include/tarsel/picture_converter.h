// The one picture converter: swscale behind the bounds of tarsel/picture.h. Every reader, the camera
// path, the writer and the media platform's colour converter convert through it.
//
// Threads: an object is used by one thread at a time. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarsel/picture.h"

namespace tarsel {

namespace detail {
class Converter;
}

class PictureConverter {
  public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Converts the picture `from` at src into the picture `to` at dst, of the same size (src and dst
    // point at the buffers' first bytes; a bottom-up picture's first bytes are its bottom row). Reads
    // nothing outside [src, src + srcCapacity) and writes nothing outside the pixels of `to`'s lines
    // within [dst, dst + dstCapacity): buffers of bufferBytes() convert in place, smaller ones have
    // their last lines converted through padded copies. False when a format is not valid, the sizes
    // differ, a capacity is below the picture's bytes, or swscale fails.
    bool convert(const PictureFormat& from, const std::uint8_t* src, std::size_t srcCapacity,
                 const PictureFormat& to, std::uint8_t* dst, std::size_t dstCapacity);

    // The picture a reader's destination describes: B,G,R rows of `step` bytes from the top row at
    // `top`, bottom-up when step is negative. Sets *start to the buffer's first byte and returns the
    // bytes the rows span; 0 when the size or step cannot hold the picture.
    static std::size_t bgrDestination(int width, int height, std::uint8_t* top, std::ptrdiff_t step,
                                      PictureFormat* format, std::uint8_t** start);

  private:
    std::unique_ptr<detail::Converter> m_converter;
};

}  // namespace tarsel
