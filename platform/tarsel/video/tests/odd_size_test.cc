// Pictures of every width residue mod 16 and odd heights through the file reader, the camera reader,
// the writer and the picture converter: each writes exactly its destination's pixels, whatever the
// destination's size, orientation and padding, and the pixels match a conversion into roomy buffers.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarsel/picture.h"
#include "tarsel/picture_converter.h"
#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 256;

// A buffer of `bytes` between guard bands that a test checks afterwards.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t bytes) : m_bytes(bytes), m_data(bytes + 2 * kGuardBytes, kGuard) {}
    std::uint8_t* data() { return m_data.data() + kGuardBytes; }
    const std::uint8_t* data() const { return m_data.data() + kGuardBytes; }
    std::size_t size() const { return m_bytes; }
    // The first guard byte written, counted from the buffer's start (negative: before it); 0 when none.
    std::ptrdiff_t overrun() const {
        for (std::size_t i = 0; i < kGuardBytes; ++i)
            if (m_data[i] != kGuard)
                return static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuardBytes);
        for (std::size_t i = kGuardBytes + m_bytes; i < m_data.size(); ++i)
            if (m_data[i] != kGuard) return static_cast<std::ptrdiff_t>(i - kGuardBytes);
        return 0;
    }

  private:
    std::size_t m_bytes;
    std::vector<std::uint8_t> m_data;
};

// Widths 320..592 in steps of 17 meet every residue mod 16; 1080 is the widest real case.
std::vector<int> residueWidths(bool evenOnly) {
    std::vector<int> widths;
    for (int w = 320; w <= 592; w += 17) widths.push_back(evenOnly ? w & ~1 : w);
    if (evenOnly) widths.push_back(344);  // 8 mod 16 and even
    widths.push_back(1080);
    return widths;
}

std::uint8_t patternAt(int x, int y, int c) {
    return static_cast<std::uint8_t>(60 + 60 * std::sin(0.05 * x + 0.9 * c) + 50 * std::cos(0.07 * y));
}

std::vector<std::uint8_t> patternFrame(int width, int height) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] = patternAt(x, y, c);
    return bgr;
}

fs::path scratchFile(const std::string& name) {
    return fs::temp_directory_path() / ("quensa-oddsize-" + std::to_string(getpid()) + "-" + name);
}

// A single colour JPEG (FFmpeg's Motion-JPEG encoder writes whole JPEG pictures) in yuvj420p or yuvj444p.
bool writeJpeg(const fs::path& path, int width, int height, AVPixelFormat format) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!encoder) return false;
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = format;
    codec->time_base = {1, 25};
    codec->color_range = AVCOL_RANGE_JPEG;
    bool ok = avcodec_open2(codec, encoder, nullptr) >= 0;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    if (ok) {
        const int chromaW = format == AV_PIX_FMT_YUVJ444P ? width : (width + 1) / 2;
        const int chromaH = format == AV_PIX_FMT_YUVJ444P ? height : (height + 1) / 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = patternAt(x, y, 1);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < chromaH; ++y)
                for (int x = 0; x < chromaW; ++x)
                    frame->data[p][y * frame->linesize[p] + x] =
                        static_cast<std::uint8_t>(100 + 30 * p + x % 40);
        ok = avcodec_send_frame(codec, frame) >= 0 && avcodec_send_frame(codec, nullptr) >= 0 &&
             avcodec_receive_packet(codec, packet) >= 0;
    }
    if (ok) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packet->data), packet->size);
        ok = static_cast<bool>(out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return ok;
}

struct ClipCase {
    const char* name;
    int fourcc;  // 0: a JPEG picture instead of a clip
    AVPixelFormat jpegFormat;
    bool evenSizes;  // the encoder takes even sizes only
};

class FileReaderOddSizes : public testing::TestWithParam<ClipCase> {};

// Frame 0 read into a roomy top-down buffer, an exact one and an exact bottom-up one (a media
// sample's layout): every byte of the exact buffers is written, none past them, and all three agree.
TEST_P(FileReaderOddSizes, WritesExactlyItsDestinationAtEveryWidthResidue) {
    const ClipCase& c = GetParam();
    if (c.fourcc && !avcodec_find_encoder(c.fourcc == tarsel::fourcc('H', '2', '6', '4') ? AV_CODEC_ID_H264
                                                                                         : AV_CODEC_ID_MJPEG))
        GTEST_SKIP() << "no encoder here";
    const fs::path path = scratchFile(std::string(c.name) + (c.fourcc ? ".avi" : ".jpg"));
    for (const int width : residueWidths(c.evenSizes)) {
        const int height = c.evenSizes ? 240 : 241 + 2 * (width % 3);
        SCOPED_TRACE(testing::Message() << width << "x" << height << " (" << width % 16 << " mod 16)");
        if (c.fourcc) {
            tarsel::VideoWriter writer;
            std::string error;
            ASSERT_TRUE(writer.open(path, c.fourcc, 25, width, height, &error)) << error;
            const std::vector<std::uint8_t> frame = patternFrame(width, height);
            ASSERT_TRUE(writer.write(frame.data(), width * 3, width, height));
            ASSERT_TRUE(writer.write(frame.data(), width * 3, width, height));
            ASSERT_TRUE(writer.close());
        } else {
            ASSERT_TRUE(writeJpeg(path, width, height, c.jpegFormat));
        }
        tarsel::FileReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, &error)) << error;
        ASSERT_EQ(reader.width(), width);
        ASSERT_EQ(reader.height(), height);

        const std::size_t line = static_cast<std::size_t>(width) * 3;
        const std::size_t roomyStep = line + 200;
        std::vector<std::uint8_t> roomy(roomyStep * height + 256);
        ASSERT_TRUE(reader.readFrame(roomy.data(), static_cast<std::ptrdiff_t>(roomyStep)));

        GuardedBuffer topDown(line * height);
        ASSERT_TRUE(reader.seekToFrame(0));
        ASSERT_TRUE(reader.readFrame(topDown.data(), static_cast<std::ptrdiff_t>(line)));
        EXPECT_EQ(topDown.overrun(), 0);

        const std::size_t padded = (line + 3) & ~std::size_t{3};
        GuardedBuffer bottomUp(padded * height);
        ASSERT_TRUE(reader.seekToFrame(0));
        ASSERT_TRUE(
            reader.readFrame(bottomUp.data() + padded * (height - 1), -static_cast<std::ptrdiff_t>(padded)));
        EXPECT_EQ(bottomUp.overrun(), 0);

        for (int y = 0; y < height; ++y) {
            const std::uint8_t* want = roomy.data() + roomyStep * y;
            ASSERT_EQ(0, std::memcmp(topDown.data() + line * y, want, line)) << "row " << y;
            ASSERT_EQ(0, std::memcmp(bottomUp.data() + padded * (height - 1 - y), want, line)) << "row " << y;
        }
    }
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FileReaderOddSizes,
    testing::Values(ClipCase{"H264", tarsel::fourcc('H', '2', '6', '4'), AV_PIX_FMT_NONE, true},
                    ClipCase{"MotionJpeg", -1, AV_PIX_FMT_NONE, false},
                    ClipCase{"Jpeg420", 0, AV_PIX_FMT_YUVJ420P, false},
                    ClipCase{"Jpeg444", 0, AV_PIX_FMT_YUVJ444P, false}),
    [](const testing::TestParamInfo<ClipCase>& clip) { return std::string(clip.param.name); });

// Every pair of picture formats at sizes of every width residue that the formats allow (odd heights
// where they allow them), into buffers of exactly the picture's bytes, top-down and bottom-up: no byte
// outside the picture is written, and the result is the conversion into a buffer with the rule's slack.
TEST(PictureConverterBounds, StaysInsideExactBuffersForEveryFormatPair) {
    using tarsel::PixelFormat;
    const PixelFormat formats[] = {
        PixelFormat::Bgr24, PixelFormat::Rgb24, PixelFormat::Bgr32, PixelFormat::Gray8, PixelFormat::Yuyv,
        PixelFormat::Uyvy,  PixelFormat::I420,  PixelFormat::Yv12,  PixelFormat::Nv12,  PixelFormat::Yvu9};
    tarsel::PictureConverter converter;
    tarsel::PictureConverter reference;
    for (int width = 320; width < 336; ++width)
        for (const int height : {7, 8})
            for (const PixelFormat fromPixel : formats)
                for (const PixelFormat toPixel : formats)
                    for (const bool bottomUp : {false, true}) {
                        tarsel::PictureFormat from{fromPixel, width, height};
                        tarsel::PictureFormat to{toPixel, width, height,
                                                 bottomUp && tarsel::PictureFormat{toPixel, 1, 1}.isRgb()};
                        if (!from.valid() || !to.valid()) continue;
                        SCOPED_TRACE(testing::Message()
                                     << width << "x" << height << " " << int(fromPixel) << " -> "
                                     << int(toPixel) << (to.bottomUp ? " bottom-up" : ""));
                        GuardedBuffer source(from.imageBytes());
                        for (std::size_t i = 0; i < source.size(); ++i)
                            source.data()[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
                        std::vector<std::uint8_t> roomySource(from.bufferBytes());
                        std::copy(source.data(), source.data() + source.size(), roomySource.begin());

                        // The reference has lines with room to spare.
                        tarsel::PictureFormat roomy = to;
                        if (!to.isPlanar()) roomy.lineStep = to.lineBytes(0) + 256;
                        std::vector<std::uint8_t> want(roomy.bufferBytes());
                        ASSERT_TRUE(reference.convert(from, roomySource.data(), roomySource.size(), roomy,
                                                      want.data(), want.size()));
                        GuardedBuffer exact(to.imageBytes());
                        ASSERT_TRUE(converter.convert(from, source.data(), source.size(), to, exact.data(),
                                                      exact.size()));
                        ASSERT_EQ(exact.overrun(), 0);
                        ASSERT_EQ(source.overrun(), 0);
                        // Line padding is not picture: compare the lines' pixels.
                        for (int p = 0; p < to.planeCount(); ++p)
                            for (int y = 0; y < to.planeRows(p); ++y) {
                                const std::size_t at = to.planeOffset(p) + y * to.planeStep(p);
                                const std::size_t wantAt = roomy.planeOffset(p) + y * roomy.planeStep(p);
                                ASSERT_EQ(
                                    0, std::memcmp(exact.data() + at, want.data() + wantAt, to.lineBytes(p)))
                                    << "plane " << p << " row " << y;
                            }
                    }
}

// The camera reader over a driver that hands over unconverted frames at odd sizes: exact top-down and
// bottom-up destinations get the same pixels and nothing past them.
TEST(V4l2CameraOddSizes, WritesExactlyItsDestination) {
    for (const std::uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_BGR24})
        for (const int width : residueWidths(fourcc == V4L2_PIX_FMT_YUYV)) {
            const int height = fourcc == V4L2_PIX_FMT_YUYV ? 240 : 243;
            SCOPED_TRACE(testing::Message() << fourcc << " " << width << "x" << height);
            tarsel::test::FakeV4l2Config config;
            config.formats = {fourcc};
            config.pixelFormat = fourcc;
            config.sizes = {{width, height}};
            config.snapToListed = true;
            config.endless = true;
            config.samePattern = true;
            tarsel::test::FakeV4l2Device layer(config);
            tarsel::V4l2Camera camera(layer);
            ASSERT_TRUE(camera.open("/dev/video0"));
            ASSERT_TRUE(camera.start(width, height));
            const std::size_t line = static_cast<std::size_t>(width) * 3;
            GuardedBuffer topDown(line * height);
            ASSERT_TRUE(camera.readFrame(topDown.data(), static_cast<std::ptrdiff_t>(line)));
            EXPECT_EQ(topDown.overrun(), 0);
            GuardedBuffer bottomUp(line * height);
            ASSERT_TRUE(
                camera.readFrame(bottomUp.data() + line * (height - 1), -static_cast<std::ptrdiff_t>(line)));
            EXPECT_EQ(bottomUp.overrun(), 0);
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(0, std::memcmp(topDown.data() + line * y, bottomUp.data() + line * (height - 1 - y),
                                         line))
                    << "row " << y;
        }
}

}  // namespace
