// The camera reader's own formats over the fake driver: which format a camera streams in, Motion-JPEG
// frames that arrive damaged, and what a frame's time marks.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "kernels.h"
#include "tarsel/picture_converter.h"
#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video_reader.h"

namespace {

using tarsel::test::FakeFrame;
using tarsel::test::FakeTimestamps;
using tarsel::test::FakeV4l2Config;
using tarsel::test::FakeV4l2Device;

// These tests run the camera reader over a fake V4L2 device, and the picture converter over
// pictures built by hand. Where a camera is used, the path is the same: a config describes the
// camera, a fake device is built from it, and the reader is built over that device and opened.
// Format and rate wishes go in before start, and frames are read after it. The device is declared
// before the camera in each test, so it is destroyed after the camera that refers to it. No state
// passes from one test to another.
constexpr std::uint32_t kH264 = V4L2_PIX_FMT_H264;

// A USB 2 camera: 640x480 and 1280x720 at 30 or 10 frames a second, YUYV held to 10 at 1280x720.
FakeV4l2Config usbCamera(std::vector<std::uint32_t> formats) {
    FakeV4l2Config c;
    c.formats = std::move(formats);
    c.pixelFormat = V4L2_PIX_FMT_BGR24;  // what a format the camera does not list is answered with
    c.sizes = {{640, 480}, {1280, 720}};
    c.frameRates = {30, 10};
    // This cap is what makes the two formats differ: at 1280x720 YUYV tops out at 10 frames a
    // second while Motion-JPEG still reaches 30. At 640x480 both reach 30.
    c.largeSizeRateLimit[V4L2_PIX_FMT_YUYV] = 10;
    // Frames come without the test queueing them. A test that needs exact control over what
    // arrives turns this off and calls produce.
    c.endless = true;
    return c;
}

// Each row states what the camera offers, the size and the wished format, then the format that
// must stream. The size always holds and the rate gives way: YUYV alone at 1280x720 still streams,
// at 10 instead of 30.
TEST(CameraFormats, NegotiationKeepsTheSizeAtTheRateAndFallsBackToConversion) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> offered;
        tarsel::V4l2FrameSize size;
        // 0 leaves the choice to the reader. Any other value is a wish, not a demand: a format the
        // camera does not list must not make start fail.
        std::uint32_t preferred;
        std::uint32_t streamed;  // 0: libv4l2's conversion
    } cases[] = {
        {"native YUYV", {V4L2_PIX_FMT_YUYV}, {640, 480}, 0, V4L2_PIX_FMT_YUYV},
        {"native YUYV, slow at 720p", {V4L2_PIX_FMT_YUYV}, {1280, 720}, 0, V4L2_PIX_FMT_YUYV},
        {"native Motion-JPEG", {V4L2_PIX_FMT_MJPEG}, {1280, 720}, 0, V4L2_PIX_FMT_MJPEG},
        {"both at VGA: YUYV costs less",
         {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV},
         {640, 480},
         0,
         V4L2_PIX_FMT_YUYV},
        {"both at 720p: only Motion-JPEG keeps 30 fps",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         {1280, 720},
         0,
         V4L2_PIX_FMT_MJPEG},
        {"both, Motion-JPEG chosen",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         {640, 480},
         V4L2_PIX_FMT_MJPEG,
         V4L2_PIX_FMT_MJPEG},
        {"a choice the camera does not offer",
         {V4L2_PIX_FMT_YUYV},
         {640, 480},
         V4L2_PIX_FMT_MJPEG,
         V4L2_PIX_FMT_YUYV},
        {"neither", {kH264}, {640, 480}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeV4l2Device layer(usbCamera(c.offered));
        tarsel::V4l2Camera camera(layer);
        ASSERT_TRUE(camera.open("/dev/video0"));
        // The wish and the rate come before start because the format is settled there. In the 720p
        // row with both formats, it is the request for 30 that rules out YUYV.
        camera.setPixelFormat(c.preferred);
        ASSERT_TRUE(camera.setFrameRate(30));
        ASSERT_TRUE(camera.start(c.size.width, c.size.height));
        EXPECT_EQ(camera.isConverting(), c.streamed == 0);
        // While converting, the reader reports the B,G,R format it receives, not the camera's
        // H.264.
        EXPECT_EQ(camera.pixelFormat(), c.streamed ? c.streamed : std::uint32_t{V4L2_PIX_FMT_BGR24});
        // Comparing two booleans checks both directions: the path names libv4l2 when it converts
        // and must not name it otherwise.
        EXPECT_EQ(camera.decodePath().find("libv4l2") != std::string::npos, c.streamed == 0)
            << camera.decodePath();
        std::vector<std::uint8_t> bgr(std::size_t(c.size.width) * c.size.height * 3);
        EXPECT_TRUE(camera.readFrame(bgr.data(), c.size.width * 3, nullptr, 0));
        // The rate is asked for again after the format is set, as drivers reset it there.
        EXPECT_EQ(camera.frameRate(), c.streamed == V4L2_PIX_FMT_YUYV && c.size.width > 640 ? 10 : 30);
    }
}

// Offers can be asked for on an open camera that has not been started. They follow the order in
// which the camera lists its formats, so index 0 is YUYV and index 1 Motion-JPEG.
TEST(CameraFormats, OffersListEveryFormatWithItsRatesAtTheSize) {
    FakeV4l2Device layer(usbCamera({V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}));
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video0"));
    const auto offers = camera.formatOffers({1280, 720});
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].maxFps, 10);
    EXPECT_EQ(offers[1].maxFps, 30);
    // A size the camera lacks still yields an entry per format, marked as not having the size,
    // which is why indexing the result is valid here.
    EXPECT_FALSE(camera.formatOffers({800, 600})[0].hasSize);
    EXPECT_EQ(camera.frameRates(V4L2_PIX_FMT_MJPEG, {640, 480}), (std::vector<double>{30, 10}));
    EXPECT_EQ(tarsel::fourccText(V4L2_PIX_FMT_MJPEG), "MJPG");
}

// Motion-JPEG cut short on the bus, with its headers destroyed, or flagged by the driver is skipped and
// counted, never shown; the next whole frame decodes.
TEST(CameraFormats, DamagedMotionJpegFramesAreSkippedAndCounted) {
    FakeV4l2Config config = usbCamera({V4L2_PIX_FMT_MJPEG});
    // Only queued frames arrive, so each read below meets one known frame.
    config.endless = false;
    FakeV4l2Device layer(config);
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video0"));
    ASSERT_TRUE(camera.start(640, 480));
    const std::vector<std::uint8_t> whole = FakeV4l2Device::encodeFrame(640, 480, 200);
    // The damage below needs room: the overwritten range ends at byte 600, and half the picture
    // must still be a sizeable piece.
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
    std::vector<std::uint8_t> headless = whole;
    // The first two bytes, the JPEG start marker, stay intact, so a check of that marker alone
    // would let this frame through.
    std::fill(headless.begin() + 2, headless.begin() + 600, 0x5A);
    std::vector<std::uint8_t> padded = whole;
    padded.resize(whole.size() + 3000, 0);  // drivers pad the buffer after the end-of-image marker
    layer.produce(FakeFrame{truncated, -1, false});
    layer.produce(FakeFrame{headless, -1, false});
    // The data is whole and only the driver's error flag is set, so the flag by itself must cause
    // the refusal.
    layer.produce(FakeFrame{whole, -1, true});
    layer.produce(FakeFrame{{0xFF, 0xD8}, -1, false});
    layer.produce(FakeFrame{padded, -1, false});
    // The fill value 7 is far from the picture's 200, so a write by a refused frame shows up in
    // the check of the first byte.
    std::vector<std::uint8_t> bgr(640 * 480 * 3, 7);
    // Each damaged frame costs one failed read; the reader does not move on to the next frame
    // within the same call.
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(camera.readFrame(bgr.data(), 640 * 3, nullptr, 0)) << k;
    EXPECT_EQ(bgr[0], 7) << "a damaged frame was shown";
    EXPECT_EQ(camera.damagedFrames(), 4);
    ASSERT_TRUE(camera.readFrame(bgr.data(), 640 * 3, nullptr, 0));
    // JPEG luma is full range, so the encoded grey 200 comes back as 200 without scaling; the
    // tolerance covers the loss in coding.
    for (std::size_t i : {std::size_t{0}, bgr.size() / 2, bgr.size() - 1}) EXPECT_NEAR(bgr[i], 200, 2);
}

// Times are the driver's, and say what they mark from the buffer flags.
TEST(CameraFormats, FrameTimesComeFromTheDriverWithWhatTheyMark) {
    const struct {
        FakeTimestamps stamps;
        bool startOfExposure;
        tarsel::CameraTime marks;
    } cases[] = {{FakeTimestamps::Counted, false, tarsel::CameraTime::EndOfFrame},
                 {FakeTimestamps::Counted, true, tarsel::CameraTime::StartOfExposure},
                 {FakeTimestamps::None, false, tarsel::CameraTime::Dequeue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.marks));
        // A raw and a compressed format are both tried, as the time and its meaning must not
        // depend on how the picture is decoded.
        for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
            FakeV4l2Config config = usbCamera({format});
            config.timestamps = c.stamps;
            config.startOfExposure = c.startOfExposure;
            FakeV4l2Device layer(config);
            tarsel::V4l2Camera camera(layer);
            ASSERT_TRUE(camera.open("/dev/video0"));
            ASSERT_TRUE(camera.start(640, 480));
            std::vector<std::uint8_t> bgr(640 * 480 * 3);
            tarsel::FrameInfo first, second;
            ASSERT_TRUE(camera.readFrame(bgr.data(), 640 * 3, &first, 0));
            ASSERT_TRUE(camera.readFrame(bgr.data(), 640 * 3, &second, 0));
            EXPECT_EQ(first.timeMarks, c.marks);
            // The fake's counted stamps start at 1 s and step by 33 ms, which is 10000000 and
            // 330000 in units of 100 ns. Without driver stamps there is no fixed value to expect,
            // so only the mark is checked.
            if (c.stamps == FakeTimestamps::Counted) {
                EXPECT_EQ(first.time100ns, 10000000);
                EXPECT_EQ(second.time100ns - first.time100ns, 330000);
            }
        }
    }
}

// Packed 4:2:2 colours to B,G,R: BT.601 primaries in both byte orders and ranges, top-down and
// bottom-up, 22 pixels wide so that a line has whole vector blocks and a tail.
TEST(CameraFormats, PackedYuvColoursComeOutRightInEveryLayout) {
    struct Colour {
        std::uint8_t y, u, v;
        int b, g, r;
    };
    // For red, limited range gives R = 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254, within
    // the tolerance of 2 around 255.
    const Colour limited[] = {{81, 90, 240, 0, 0, 255},
                              {145, 54, 34, 0, 255, 0},
                              {41, 240, 110, 255, 0, 0},
                              {235, 128, 128, 255, 255, 255},
                              {16, 128, 128, 0, 0, 0}};
    // In full range luma is not stretched: red gives R = 76 + 1.402 * (255 - 128), about 254.
    const Colour full[] = {{76, 85, 255, 0, 0, 254},
                           {150, 44, 21, 0, 255, 1},
                           {29, 255, 107, 255, 0, 0},
                           {255, 128, 128, 255, 255, 255},
                           {0, 128, 128, 0, 0, 0}};
    constexpr int kWidth = 22, kHeight = 5;  // row k: colour k
    // The whole check repeats for each kernel set, since the vector and plain versions must agree
    // on the colours. A failed ASSERT returns from this lambda, not from the test body.
    forEachKernelSet([&] {
        for (const bool fullRange : {false, true})
            for (const tarsel::PixelFormat pixel : {tarsel::PixelFormat::Yuyv, tarsel::PixelFormat::Uyvy})
                for (const bool bottomUp : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "full " << fullRange << " uyvy " << (pixel == tarsel::PixelFormat::Uyvy)
                                 << " bottom-up " << bottomUp);
                    const Colour* colours = fullRange ? full : limited;
                    std::vector<std::uint8_t> yuv;
                    // Two neighbouring pixels share one U and one V, so each step of two pixels
                    // adds four bytes: 44 bytes a row and 220 for the picture.
                    for (int row = 0; row < kHeight; ++row)
                        for (int x = 0; x < kWidth; x += 2) {
                            const Colour& c = colours[row];
                            if (pixel == tarsel::PixelFormat::Yuyv)
                                yuv.insert(yuv.end(), {c.y, c.u, c.y, c.v});
                            else
                                yuv.insert(yuv.end(), {c.u, c.y, c.v, c.y});
                        }
                    tarsel::PictureFormat from{pixel, kWidth, kHeight, false, fullRange, 0};
                    tarsel::PictureFormat to{tarsel::PixelFormat::Bgr24, kWidth, kHeight, bottomUp, false, 0};
                    std::vector<std::uint8_t> bgr(to.imageBytes(), 7);
                    tarsel::PictureConverter converter;
                    ASSERT_TRUE(converter.convert(from, yuv.data(), yuv.size(), to, bgr.data(), bgr.size()));
                    for (int row = 0; row < kHeight; ++row) {
                        // The source is top-down in every case. For a bottom-up destination colour
                        // row 0 is therefore expected in the last stored line, 5 - 1 - 0 = 4.
                        const std::uint8_t* line =
                            bgr.data() + to.planeStep(0) * std::size_t(bottomUp ? kHeight - 1 - row : row);
                        for (int x = 0; x < kWidth; ++x) {
                            const Colour& c = colours[row];
                            ASSERT_NEAR(line[3 * x + 0], c.b, 2) << row << "," << x;
                            ASSERT_NEAR(line[3 * x + 1], c.g, 2) << row << "," << x;
                            ASSERT_NEAR(line[3 * x + 2], c.r, 2) << row << "," << x;
                        }
                        // The pixels of a line end at byte 66; bytes from there to the line step
                        // must keep the fill value, so a vector store that runs over the tail is
                        // caught.
                        for (std::size_t i = kWidth * 3; i < to.planeStep(0); ++i)
                            EXPECT_EQ(line[i], 7) << "line padding";
                    }
                }
    });
}

}  // namespace
