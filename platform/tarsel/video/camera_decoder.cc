#include "camera_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <linux/videodev2.h>

#include "ffmpeg_util.h"
#include "tarsel/picture_converter.h"

namespace tarsel::detail {

namespace {

bool pixelFormatOf(std::uint32_t fourcc, PixelFormat* pixel) {
    switch (fourcc) {
        case V4L2_PIX_FMT_BGR24:
            *pixel = PixelFormat::Bgr24;
            return true;
        case V4L2_PIX_FMT_RGB24:
            *pixel = PixelFormat::Rgb24;
            return true;
        case V4L2_PIX_FMT_YUYV:
            *pixel = PixelFormat::Yuyv;
            return true;
        case V4L2_PIX_FMT_UYVY:
            *pixel = PixelFormat::Uyvy;
            return true;
        case V4L2_PIX_FMT_GREY:
            *pixel = PixelFormat::Gray8;
            return true;
        default:
            return false;
    }
}

}  // namespace

CameraDecoder::~CameraDecoder() { freeCodec(); }

void CameraDecoder::freeCodec() {
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool CameraDecoder::knows(std::uint32_t fourcc) {
    PixelFormat pixel;
    return fourcc == V4L2_PIX_FMT_MJPEG || pixelFormatOf(fourcc, &pixel);
}

bool CameraDecoder::isCompressed(std::uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG; }

int CameraDecoder::bytesPerPixel(std::uint32_t fourcc) {
    PixelFormat pixel;
    return pixelFormatOf(fourcc, &pixel) ? tarsel::bytesPerPixel(pixel) : 0;
}

bool CameraDecoder::configure(std::uint32_t fourcc, int width, int height, int bytesPerLine) {
    if (!knows(fourcc) || width <= 0 || height <= 0) return false;
    m_fourcc = fourcc;
    freeCodec();
    m_format = PictureFormat{};
    m_format.width = width;
    m_format.height = height;
    if (!isCompressed(fourcc)) {
        pixelFormatOf(fourcc, &m_format.pixel);
        // The driver's lines: bytesPerLine, or the packed line when it gives 0.
        m_format.lineStep = bytesPerLine > 0 ? static_cast<std::size_t>(bytesPerLine) : m_format.lineBytes(0);
        return m_format.valid();
    }
    initFfmpegLogging();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet) {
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
    if (isCompressed(m_fourcc) || !m_format.width) return 0;
    return m_format.planeStep(0) * static_cast<std::size_t>(m_format.height - 1) + m_format.lineBytes(0);
}

std::size_t CameraDecoder::bufferBytes() const { return isCompressed(m_fourcc) ? 0 : m_format.bufferBytes(); }

bool CameraDecoder::decode(const std::uint8_t* source, std::size_t used, std::size_t capacity,
                           std::uint8_t* bgr, std::ptrdiff_t step) {
    if (m_fourcc == 0 || !source) return false;
    PictureFormat to;
    std::uint8_t* start = nullptr;
    const std::size_t bytes =
        PictureConverter::bgrDestination(m_format.width, m_format.height, bgr, step, &to, &start);
    if (!bytes) return false;
    if (isCompressed(m_fourcc)) return decodeJpeg(source, used, to, start, bytes);
    if (used < frameBytes()) return false;  // a short frame: the driver dropped part of it
    return m_converter.convert(m_converter.planesOf(m_format, source, capacity), to, start, bytes);
}

bool CameraDecoder::decodeJpeg(const std::uint8_t* source, std::size_t used, const PictureFormat& to,
                               std::uint8_t* dst, std::size_t dstBytes) {
    if (!m_codec) return false;
    // A whole frame starts with a start-of-image marker and ends with an end-of-image marker (drivers
    // may pad the buffer with zeros after it); anything else was cut short on the bus.
    std::size_t end = used;
    while (end > 4 && source[end - 1] == 0) --end;
    if (end < 4 || source[0] != 0xFF || source[1] != 0xD8 || source[end - 2] != 0xFF ||
        source[end - 1] != 0xD9)
        return false;
    // The packet has no buffer of its own, so the decoder copies it into one with its input padding.
    m_packet->data = const_cast<std::uint8_t*>(source);
    m_packet->size = static_cast<int>(end);
    const int sent = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 || avcodec_receive_frame(m_codec, m_frame) < 0) return false;
    bool ok = m_frame->width == m_format.width && m_frame->height == m_format.height &&
              m_frame->decode_error_flags == 0 && !(m_frame->flags & AV_FRAME_FLAG_CORRUPT);
    if (ok) {
        SourcePlanes planes;
        planes.format = plainPixelFormat(static_cast<AVPixelFormat>(m_frame->format), &planes.fullRange);
        planes.fullRange = planes.fullRange || m_frame->color_range == AVCOL_RANGE_JPEG;
        planes.width = m_frame->width;
        planes.height = m_frame->height;
        for (int p = 0; p < 4; ++p) {
            planes.data[p] = m_frame->data[p];
            planes.linesize[p] = m_frame->linesize[p];
        }
        ok = m_converter.convert(planes, to, dst, dstBytes);
    }
    av_frame_unref(m_frame);
    return ok;
}

}  // namespace tarsel::detail
