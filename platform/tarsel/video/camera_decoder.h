// The camera reader's frame decoder: a camera's own pixel format into B,G,R. Packed YUV goes by way of
// planar 4:2:2 (swscale's vector paths for both steps), Motion-JPEG through libavcodec, packed RGB and
// grey straight through swscale.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // Sets the format and size of the frames to come; false when the format is not one of ours or the
    // Motion-JPEG decoder does not open.
    bool configure(std::uint32_t fourcc, int width, int height, int bytesPerLine);
    // Bytes a whole uncompressed frame spans in the driver's buffer (0 for compressed formats).
    std::size_t frameBytes() const;

    // Decodes a frame of `used` bytes in a driver buffer of `capacity` bytes into a width x height B,G,R
    // destination. False for a short, damaged or undecodable frame; nothing is written past the
    // destination's pixels.
    bool decode(const std::uint8_t* source, std::size_t used, std::size_t capacity, std::uint8_t* bgr,
                std::ptrdiff_t step);

  private:
    bool decodePacked(const std::uint8_t* source, std::size_t used, std::size_t capacity, std::uint8_t* bgr,
                      std::ptrdiff_t step);
    bool decodeYuv422(const std::uint8_t* source, std::size_t used, std::size_t capacity, std::uint8_t* bgr,
                      std::ptrdiff_t step);
    bool decodeJpeg(const std::uint8_t* source, std::size_t used, std::uint8_t* bgr, std::ptrdiff_t step);
    // Scales the rows of a packed source frame through `scaler` into one output plane set, reading the
    // rows whose over-read would leave the buffer from a padded copy.
    bool scalePackedSource(SwsContext* scaler, const std::uint8_t* source, std::size_t capacity,
                           std::uint8_t* const out[4], const int outSteps[4]);
    // Planar (or packed) pixels into the B,G,R destination; rows whose over-write would leave the
    // destination, and every row of a bottom-up one, go through padded lines and are copied.
    bool toBgr(const std::uint8_t* const planes[4], const int steps[4], AVPixelFormat format, bool fullRange,
               std::uint8_t* bgr, std::ptrdiff_t step);
    void freeCodec();

    std::uint32_t m_fourcc = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerLine = 0;
    SwsContext* m_unpack = nullptr;      // packed YUV -> planar 4:2:2
    SwsContext* m_toBgr = nullptr;       // -> B,G,R
    std::vector<std::uint8_t> m_tail;    // padded copy of a source frame's last lines
    std::vector<std::uint8_t> m_output;  // B,G,R in padded lines
    std::vector<std::uint8_t> m_planar;  // planar 4:2:2 of a packed YUV frame
    std::vector<std::uint8_t> m_packet;  // a compressed frame with the decoder's input padding
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_avPacket = nullptr;
};

}  // namespace tarsel::detail
