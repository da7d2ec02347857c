// The camera reader's frame decoder: a camera's own pixel format into B,G,R. Motion-JPEG is decoded by
// libavcodec; every picture then goes through the tree's one converter (tarsel/picture_converter.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter.h"
#include "tarsel/picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tarsel::detail {

class CameraDecoder {
  public:
    CameraDecoder() = default;
    ~CameraDecoder();
    CameraDecoder(const CameraDecoder&) = delete;
    CameraDecoder& operator=(const CameraDecoder&) = delete;

    // True for the V4L2 pixel formats decoded here.
    static bool knows(std::uint32_t fourcc);
    static bool isCompressed(std::uint32_t fourcc);
    static int bytesPerPixel(std::uint32_t fourcc);  // of a line of the format; 0 for compressed ones

    // Sets the format and size of the frames to come; false when the format is not one of ours, the
    // picture is not valid or the Motion-JPEG decoder does not open.
    bool configure(std::uint32_t fourcc, int width, int height, int bytesPerLine);
    // Bytes a whole uncompressed frame spans in the driver's buffer (0 for compressed formats).
    std::size_t frameBytes() const;
    // What to allocate for a frame read() hands over (uncompressed formats).
    std::size_t bufferBytes() const;

    // Decodes a frame of `used` bytes in a driver buffer of `capacity` bytes into a width x height B,G,R
    // destination (rows `step` bytes apart from the top row, bottom-up when negative). False for a
    // short, damaged or undecodable frame; nothing is written outside the destination's pixels.
    bool decode(const std::uint8_t* source, std::size_t used, std::size_t capacity, std::uint8_t* bgr,
                std::ptrdiff_t step);

  private:
    bool decodeJpeg(const std::uint8_t* source, std::size_t used, const PictureFormat& to, std::uint8_t* dst,
                    std::size_t dstBytes);
    void freeCodec();

    std::uint32_t m_fourcc = 0;
    PictureFormat m_format;  // an uncompressed frame in the driver's buffer
    Converter m_converter;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

}  // namespace tarsel::detail
