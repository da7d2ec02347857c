#include "camera_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "ffmpeg_util.h"

namespace tarsel::detail {

namespace {

// What swscale may read past the end of a source line or write past the end of an output line
// (FFmpeg's input padding, 64 bytes).
constexpr std::size_t kSlack = 64;

AVPixelFormat packedFormat(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_BGR24:
            return AV_PIX_FMT_BGR24;
        case V4L2_PIX_FMT_RGB24:
            return AV_PIX_FMT_RGB24;
        case V4L2_PIX_FMT_YUYV:
            return AV_PIX_FMT_YUYV422;
        case V4L2_PIX_FMT_UYVY:
            return AV_PIX_FMT_UYVY422;
        case V4L2_PIX_FMT_GREY:
            return AV_PIX_FMT_GRAY8;
        default:
            return AV_PIX_FMT_NONE;
    }
}

std::size_t alignedLine(std::size_t bytes) { return (bytes + kSlack + 63) / 64 * 64; }

}  // namespace

CameraDecoder::~CameraDecoder() {
    sws_freeContext(m_unpack);
    sws_freeContext(m_toBgr);
    freeCodec();
}

void CameraDecoder::freeCodec() {
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_avPacket);
}

bool CameraDecoder::knows(std::uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_MJPEG || packedFormat(fourcc) != AV_PIX_FMT_NONE;
}

bool CameraDecoder::isCompressed(std::uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG; }

int CameraDecoder::bytesPerPixel(std::uint32_t fourcc) {
    switch (packedFormat(fourcc)) {
        case AV_PIX_FMT_GRAY8:
            return 1;
        case AV_PIX_FMT_BGR24:
        case AV_PIX_FMT_RGB24:
            return 3;
        case AV_PIX_FMT_NONE:
            return 0;
        default:
            return 2;
    }
}

bool CameraDecoder::configure(std::uint32_t fourcc, int width, int height, int bytesPerLine) {
    if (!knows(fourcc) || width <= 0 || height <= 0) return false;
    m_fourcc = fourcc;
    m_width = width;
    m_height = height;
    m_bytesPerLine = bytesPerLine;
    freeCodec();
    if (!isCompressed(fourcc)) return true;
    initFfmpegLogging();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_avPacket = av_packet_alloc();
    if (!m_codec || !m_frame || !m_avPacket) {
        freeCodec();
        return false;
    }
    // One thread per camera: each camera's reader decodes on its own streaming thread already, and the
    // decoder's frame threads would hold every frame back by a frame period per thread.
    m_codec->thread_count = 1;
    if (avcodec_open2(m_codec, codec, nullptr) < 0) {
        freeCodec();
        return false;
    }
    return true;
}

std::size_t CameraDecoder::frameBytes() const {
    const int pixel = bytesPerPixel(m_fourcc);
    if (!pixel) return 0;
    const int line = m_bytesPerLine > 0 ? m_bytesPerLine : m_width * pixel;
    return static_cast<std::size_t>(line) * static_cast<std::size_t>(m_height - 1) +
           static_cast<std::size_t>(m_width) * static_cast<std::size_t>(pixel);
}

bool CameraDecoder::decode(const std::uint8_t* source, std::size_t used, std::size_t capacity,
                           std::uint8_t* bgr, std::ptrdiff_t step) {
    if (m_fourcc == 0) return false;
    if (isCompressed(m_fourcc)) return decodeJpeg(source, used, bgr, step);
    if (used < frameBytes()) return false;  // a short frame: the driver dropped part of it
    if (m_fourcc == V4L2_PIX_FMT_YUYV || m_fourcc == V4L2_PIX_FMT_UYVY)
        return decodeYuv422(source, used, capacity, bgr, step);
    return decodePacked(source, used, capacity, bgr, step);
}

bool CameraDecoder::scalePackedSource(SwsContext* scaler, const std::uint8_t* source, std::size_t capacity,
                                      std::uint8_t* const out[4], const int outSteps[4]) {
    const std::size_t pixelBytes = static_cast<std::size_t>(m_width) * bytesPerPixel(m_fourcc);
    const int line = m_bytesPerLine > 0 ? m_bytesPerLine : static_cast<int>(pixelBytes);
    const std::size_t bytes = frameBytes();
    // Row r is read in place when r * line + pixelBytes + kSlack <= capacity (a mapping ends there).
    int readInPlace = 0;
    if (capacity >= pixelBytes + kSlack)
        readInPlace = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(m_height),
                                  (capacity - pixelBytes - kSlack) / static_cast<std::size_t>(line) + 1));
    const int steps[4] = {line, 0, 0, 0};
    if (readInPlace > 0) {
        const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
        if (sws_scale(scaler, planes, steps, 0, readInPlace, out, outSteps) <= 0) return false;
    }
    if (readInPlace < m_height) {
        const std::size_t from = static_cast<std::size_t>(readInPlace) * static_cast<std::size_t>(line);
        m_tail.assign(bytes - from + kSlack, 0);
        std::memcpy(m_tail.data(), source + from, bytes - from);
        const std::uint8_t* planes[4] = {m_tail.data(), nullptr, nullptr, nullptr};
        if (sws_scale(scaler, planes, steps, readInPlace, m_height - readInPlace, out, outSteps) <= 0)
            return false;
    }
    return true;
}

bool CameraDecoder::toBgr(const std::uint8_t* const planes[4], const int steps[4], AVPixelFormat format,
                          bool fullRange, std::uint8_t* bgr, std::ptrdiff_t step) {
    m_toBgr = cachedScaler(m_toBgr, m_width, m_height, format, fullRange, m_width, m_height, AV_PIX_FMT_BGR24,
                           true);
    if (!m_toBgr) return false;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const int chromaShift = descriptor ? descriptor->log2_chroma_h : 0;
    const int planeCount = descriptor ? av_pix_fmt_count_planes(format) : 1;
    // Row r is written in place when r * step + kSlack <= (height - 1) * step (the rows after it are
    // written later); slices start on a chroma row.
    const std::size_t outBytes = static_cast<std::size_t>(m_width) * 3;
    int writeInPlace = 0;
    if (step >= static_cast<std::ptrdiff_t>(outBytes) && step > 0)
        writeInPlace = std::max(0, m_height - static_cast<int>((kSlack + static_cast<std::size_t>(step) - 1) /
                                                               static_cast<std::size_t>(step)));
    // swscale's vector YUV -> RGB code converts whole groups of 8 pixels, and where the destination line
    // holds no whole last group it leaves that group out: such lines go through padded ones.
    const bool planar = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR);
    if (planar && step < static_cast<std::ptrdiff_t>((static_cast<std::size_t>(m_width) + 7) / 8 * 8 * 3))
        writeInPlace = 0;
    writeInPlace &= ~((1 << chromaShift) - 1);
    if (writeInPlace > 0) {
        std::uint8_t* out[4] = {bgr, nullptr, nullptr, nullptr};
        const int outSteps[4] = {static_cast<int>(step), 0, 0, 0};
        if (sws_scale(m_toBgr, planes, steps, 0, writeInPlace, out, outSteps) <= 0) return false;
    }
    if (writeInPlace == m_height) return true;
    const std::size_t outLine = alignedLine(outBytes);
    m_output.resize(outLine * static_cast<std::size_t>(m_height) + kSlack);
    const std::uint8_t* rest[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < planeCount && i < 4; ++i) {
        const int rows = (i == 1 || i == 2) ? writeInPlace >> chromaShift : writeInPlace;
        rest[i] = planes[i] + static_cast<std::ptrdiff_t>(rows) * steps[i];
    }
    // swscale places a slice's rows at their row of the whole destination.
    std::uint8_t* out[4] = {m_output.data(), nullptr, nullptr, nullptr};
    const int outSteps[4] = {static_cast<int>(outLine), 0, 0, 0};
    if (sws_scale(m_toBgr, rest, steps, writeInPlace, m_height - writeInPlace, out, outSteps) <= 0)
        return false;
    for (int y = writeInPlace; y < m_height; ++y)
        std::memcpy(bgr + static_cast<std::ptrdiff_t>(y) * step,
                    m_output.data() + static_cast<std::size_t>(y) * outLine, outBytes);
    return true;
}

bool CameraDecoder::decodePacked(const std::uint8_t* source, std::size_t, std::size_t capacity,
                                 std::uint8_t* bgr, std::ptrdiff_t step) {
    const std::size_t pixelBytes = static_cast<std::size_t>(m_width) * bytesPerPixel(m_fourcc);
    const int line = m_bytesPerLine > 0 ? m_bytesPerLine : static_cast<int>(pixelBytes);
    // In place when no row's over-read leaves the buffer; else the frame's lines go through padded copies.
    if (capacity >= frameBytes() + kSlack) {
        const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
        const int steps[4] = {line, 0, 0, 0};
        return toBgr(planes, steps, packedFormat(m_fourcc), false, bgr, step);
    }
    m_tail.assign(frameBytes() + kSlack, 0);
    std::memcpy(m_tail.data(), source, frameBytes());
    const std::uint8_t* planes[4] = {m_tail.data(), nullptr, nullptr, nullptr};
    const int steps[4] = {line, 0, 0, 0};
    return toBgr(planes, steps, packedFormat(m_fourcc), false, bgr, step);
}

bool CameraDecoder::decodeYuv422(const std::uint8_t* source, std::size_t, std::size_t capacity,
                                 std::uint8_t* bgr, std::ptrdiff_t step) {
    // swscale has vector code for packed 4:2:2 -> planar and for planar -> B,G,R, but none for the
    // direct path; the planar frame stays in the cache.
    m_unpack = sws_getCachedContext(m_unpack, m_width, m_height, packedFormat(m_fourcc), m_width, m_height,
                                    AV_PIX_FMT_YUV422P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_unpack) return false;
    const std::size_t lumaLine = alignedLine(static_cast<std::size_t>(m_width));
    const std::size_t chromaLine = alignedLine(static_cast<std::size_t>(m_width + 1) / 2);
    const std::size_t rows = static_cast<std::size_t>(m_height);
    m_planar.resize(lumaLine * rows + 2 * chromaLine * rows + kSlack);
    std::uint8_t* planes[4] = {m_planar.data(), m_planar.data() + lumaLine * rows,
                               m_planar.data() + lumaLine * rows + chromaLine * rows, nullptr};
    const int steps[4] = {static_cast<int>(lumaLine), static_cast<int>(chromaLine),
                          static_cast<int>(chromaLine), 0};
    if (!scalePackedSource(m_unpack, source, capacity, planes, steps)) return false;
    const std::uint8_t* const planar[4] = {planes[0], planes[1], planes[2], nullptr};
    return toBgr(planar, steps, AV_PIX_FMT_YUV422P, false, bgr, step);
}

bool CameraDecoder::decodeJpeg(const std::uint8_t* source, std::size_t used, std::uint8_t* bgr,
                               std::ptrdiff_t step) {
    if (!m_codec) return false;
    // A whole frame starts with a start-of-image marker and ends with an end-of-image marker (drivers
    // may pad the buffer with zeros after it); anything else was cut short on the bus.
    std::size_t end = used;
    while (end > 4 && source[end - 1] == 0) --end;
    if (end < 4 || source[0] != 0xFF || source[1] != 0xD8 || source[end - 2] != 0xFF ||
        source[end - 1] != 0xD9)
        return false;
    // The packet has no buffer of its own, so the decoder copies it into one with its input padding.
    m_avPacket->data = const_cast<std::uint8_t*>(source);
    m_avPacket->size = static_cast<int>(end);
    const int sent = avcodec_send_packet(m_codec, m_avPacket);
    av_packet_unref(m_avPacket);
    if (sent < 0) return false;
    if (avcodec_receive_frame(m_codec, m_frame) < 0) return false;
    bool ok = m_frame->width == m_width && m_frame->height == m_height && m_frame->decode_error_flags == 0 &&
              !(m_frame->flags & AV_FRAME_FLAG_CORRUPT);
    if (ok) {
        bool fullRange = false;
        const AVPixelFormat format =
            plainPixelFormat(static_cast<AVPixelFormat>(m_frame->format), &fullRange);
        fullRange = fullRange || m_frame->color_range == AVCOL_RANGE_JPEG;
        const std::uint8_t* const planes[4] = {m_frame->data[0], m_frame->data[1], m_frame->data[2],
                                               m_frame->data[3]};
        ok = toBgr(planes, m_frame->linesize, format, fullRange, bgr, step);
    }
    av_frame_unref(m_frame);
    return ok;
}

}  // namespace tarsel::detail
