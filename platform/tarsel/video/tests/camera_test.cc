// The camera reader against a fake V4L2 device behind the device layer (no camera is attached here).
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace {

using tarsel::test::FakeFrame;
using tarsel::test::FakeNodeKind;
using tarsel::test::FakeV4l2Config;
using tarsel::test::FakeV4l2Device;

// A YUYV camera at /dev/video1 offering 320x240, 640x480 and 1280x720 (current: 1280x720) at 30 or 15
// frames a second; /dev/video0 is a metadata node (no capture), /dev/video2 does not open. Frames come
// without end, frame k with luma FakeV4l2Device::lumaOf(k) and a driver timestamp of 1 s + k * 33 ms.
FakeV4l2Config threeNodes() {
    FakeV4l2Config c;
    c.nodes = {{"/dev/video0", FakeNodeKind::Metadata},
               {"/dev/video1", FakeNodeKind::Camera},
               {"/dev/video2", FakeNodeKind::Busy}};
    c.deviceCaps = true;
    c.sizes = {{320, 240}, {640, 480}, {1280, 720}};
    c.current = {1280, 720};
    c.snapToListed = true;
    c.frameRates = {30, 15};
    c.endless = true;
    c.timestamps = tarsel::test::FakeTimestamps::Counted;
    return c;
}

// Limited-range luma to full-range grey, as the B,G,R conversion gives it.
int greyOf(int luma) { return (luma - 16) * 255 / 219; }

TEST(V4l2Camera, EnumeratesOnlyCaptureDevicesWithTheirIdentity) {
    FakeV4l2Device layer(threeNodes());
    const auto devices = tarsel::V4l2Camera::enumerate(layer);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "/dev/video1");
    EXPECT_EQ(devices[0].driver, "fakecam");
    EXPECT_EQ(devices[0].card, "Fake Camera");
    EXPECT_EQ(devices[0].busInfo, "usb-0000:00:14.0-1");
    EXPECT_EQ(layer.log().openFds, 0) << "enumeration leaves devices open";
}

TEST(V4l2Camera, ListsFormatsAndPrefersVgaAsDefaultSize) {
    FakeV4l2Device layer(threeNodes());
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video1"));
    const auto formats = camera.formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].fourcc, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(camera.frameSizes(V4L2_PIX_FMT_YUYV).size(), 3u);
    EXPECT_EQ(camera.defaultSize(), (tarsel::V4l2FrameSize{640, 480})) << "current size is 1280x720";
    EXPECT_FALSE(camera.open("/dev/video0")) << "a metadata node is no camera";
    EXPECT_FALSE(camera.isOpen());
}

TEST(V4l2Camera, StreamsConvertedFramesWithDriverTimestampsAndUndoesEverythingAtStop) {
    FakeV4l2Device layer(threeNodes());
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video1"));
    ASSERT_TRUE(camera.start(640, 480, 4));
    EXPECT_EQ(camera.bufferCount(), 4);
    EXPECT_EQ(layer.log().liveMappings, 4);
    ASSERT_EQ(camera.width(), 640);
    ASSERT_EQ(camera.height(), 480);
    std::vector<std::uint8_t> bgr(640 * 480 * 3);
    for (int k = 0; k < 6; ++k) {  // more frames than buffers: each buffer goes back to the driver
        tarsel::FrameInfo info;
        ASSERT_TRUE(camera.readFrame(bgr.data(), 640 * 3, &info)) << "frame " << k;
        EXPECT_EQ(info.index, k);
        EXPECT_EQ(info.time100ns, 10000000LL + k * 330000LL);
        const int expected = greyOf(FakeV4l2Device::lumaOf(k));
        for (std::size_t i : {std::size_t{0}, bgr.size() / 2, bgr.size() - 1})
            EXPECT_NEAR(bgr[i], expected, 2) << "frame " << k << " byte " << i;
    }
    camera.stop();
    EXPECT_FALSE(layer.log().streaming);
    EXPECT_EQ(layer.log().liveMappings, 0);
    camera.stop();
    camera.close();
    EXPECT_EQ(layer.log().openFds, 0);
}

TEST(V4l2Camera, FailedStartUndoesItsStepsAndCanBeRetried) {
    FakeV4l2Device layer(threeNodes());
    layer.failMmapCall(2);
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video1"));
    EXPECT_FALSE(camera.start(640, 480, 4));
    EXPECT_FALSE(camera.isStreaming());
    EXPECT_EQ(layer.log().liveMappings, 0);
    EXPECT_EQ(layer.log().streamOn, 0);
    camera.stop();
    layer.failMmapCall(-1);
    ASSERT_TRUE(camera.start(320, 240, 4));
    std::vector<std::uint8_t> bgr(320 * 240 * 3);
    EXPECT_TRUE(camera.readFrame(bgr.data(), 320 * 3));
    EXPECT_FALSE(camera.readFrame(nullptr, 0));
}

TEST(V4l2Camera, FrameRateGoesToTheDriverAsAnInterval) {
    FakeV4l2Device layer(threeNodes());
    tarsel::V4l2Camera camera(layer);
    EXPECT_FALSE(camera.setFrameRate(15)) << "not open";
    ASSERT_TRUE(camera.open("/dev/video1"));
    EXPECT_DOUBLE_EQ(camera.frameRate(), 30.0);
    EXPECT_TRUE(camera.setFrameRate(15));
    EXPECT_DOUBLE_EQ(camera.frameRate(), 15.0);
    EXPECT_TRUE(camera.setFrameRate(29.97));
    EXPECT_DOUBLE_EQ(camera.frameRate(), 30.0) << "the driver's nearest";
    EXPECT_FALSE(camera.setFrameRate(0));
}

TEST(V4l2Camera, ReadFrameWithoutStreamingFails) {
    FakeV4l2Device layer(threeNodes());
    tarsel::V4l2Camera camera(layer);
    std::uint8_t pixel[3];
    EXPECT_FALSE(camera.readFrame(pixel, 3));
    ASSERT_TRUE(camera.open("/dev/video1"));
    EXPECT_FALSE(camera.readFrame(pixel, 3));
}

TEST(CaptureFromCam, OpensTheFirstCameraAtItsDefaultSizeAndTheNthByIndex) {
    FakeV4l2Device layer(threeNodes());
    tarsel::setCaptureDeviceLayer(&layer);
    TsCapture* capture = tsCaptureFromCAM(TS_CAP_ANY);
    ASSERT_NE(capture, nullptr);
    PxlImage* frame = tsQueryFrame(capture);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    EXPECT_EQ(frame->nChannels, 3);
    EXPECT_EQ(frame->origin, TS_ORIGIN_TL);
    EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES), 1);
    EXPECT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO, 0.0), 0) << "a camera cannot seek";
    tsReleaseCapture(&capture);
    EXPECT_EQ(layer.log().liveMappings, 0);
    EXPECT_EQ(layer.log().openFds, 0);

    capture = tsCaptureFromCAM(0);  // the only capture device
    EXPECT_NE(capture, nullptr);
    tsReleaseCapture(&capture);
    if (!std::getenv("QUENSA_SIM_SCENE")) {
        EXPECT_EQ(tsCaptureFromCAM(1), nullptr);
    }
    EXPECT_EQ(tsCaptureFromCAM(-2), nullptr);
    tarsel::setCaptureDeviceLayer(nullptr);
}

// Formats a driver may hand over unconverted: each becomes the same grey B,G,R, also when the frame
// ends where the driver's buffer does (the fake's buffers end at an inaccessible page, so reading past
// the frame faults) or 64 bytes before; a compressed one is refused at start (libv4l2 decodes it on a
// real system), leaving nothing started.
TEST(V4l2Camera, DecodesEveryFormatItKnows) {
    const struct {
        std::uint32_t fourcc;
        std::uint32_t bytesPerPixel;  // 0: compressed
    } cases[] = {{V4L2_PIX_FMT_YUYV, 2},  {V4L2_PIX_FMT_UYVY, 2}, {V4L2_PIX_FMT_RGB24, 3},
                 {V4L2_PIX_FMT_BGR24, 3}, {V4L2_PIX_FMT_GREY, 1}, {V4L2_PIX_FMT_MJPEG, 0}};
    for (const auto& c : cases)
        for (const std::uint32_t slack : {0u, 64u}) {
            SCOPED_TRACE(testing::Message() << c.fourcc << " slack " << slack);
            FakeV4l2Config config;
            config.formats = {c.fourcc};
            config.pixelFormat = c.fourcc;
            config.sizeImage = c.bytesPerPixel ? 160 * 120 * c.bytesPerPixel + slack : 0;
            config.endless = true;
            FakeV4l2Device layer(config);
            tarsel::V4l2Camera camera(layer);
            ASSERT_TRUE(camera.open("/dev/video0"));
            ASSERT_TRUE(camera.start(160, 120));
            EXPECT_EQ(camera.pixelFormat(), c.fourcc);
            EXPECT_FALSE(camera.isConverting());
            std::vector<std::uint8_t> bgr(160 * 120 * 3);
            ASSERT_TRUE(camera.readFrame(bgr.data(), 160 * 3));
            // Packed YUV is limited range, JPEG full range.
            const int expected =
                c.bytesPerPixel == 2 ? greyOf(FakeV4l2Device::lumaOf(0)) : FakeV4l2Device::lumaOf(0);
            for (std::size_t i : {std::size_t{0}, bgr.size() / 2, bgr.size() - 1})
                EXPECT_NEAR(bgr[i], expected, 2);
        }
}

// swscale writes past the end of a narrow output line: frames a few pixels wide still write only
// their width x height destination, and every pixel of it.
TEST(V4l2Camera, NarrowFramesWriteOnlyTheirDestination) {
    for (const int width : {2, 6, 10, 18}) {
        SCOPED_TRACE(width);
        FakeV4l2Config config;
        config.sizes = {{width, 8}};
        config.snapToListed = true;
        config.endless = true;
        FakeV4l2Device layer(config);
        tarsel::V4l2Camera camera(layer);
        ASSERT_TRUE(camera.open("/dev/video0"));
        ASSERT_TRUE(camera.start(width, 8));
        const std::size_t bytes = std::size_t(width) * 3 * 8;
        std::vector<std::uint8_t> bgr(bytes + 64, 0xA5);
        ASSERT_TRUE(camera.readFrame(bgr.data(), width * 3));
        for (std::size_t i = 0; i < bytes; ++i)
            ASSERT_NEAR(bgr[i], greyOf(FakeV4l2Device::lumaOf(0)), 2) << "byte " << i;
        for (std::size_t i = bytes; i < bgr.size(); ++i)
            ASSERT_EQ(bgr[i], 0xA5) << "written past the end: " << i;
    }
}

// A frame that is short, flagged as damaged or claims more bytes than its buffer holds is refused, its
// buffer goes back to the driver and the next good frame is read; with memory-mapped and read() I/O.
TEST(V4l2Camera, RefusesDamagedFramesAndReadsOn) {
    for (const bool streamingIo : {true, false}) {
        SCOPED_TRACE(streamingIo ? "mmap" : "read");
        FakeV4l2Config config;
        config.streamingIo = streamingIo;
        config.grantedBuffers = 2;
        FakeV4l2Device layer(config);
        tarsel::V4l2Camera camera(layer);
        ASSERT_TRUE(camera.open("/dev/video0"));
        ASSERT_TRUE(camera.start(320, 240));
        const std::size_t full = 320 * 240 * 2;
        layer.produce(FakeFrame{std::vector<std::uint8_t>(full - 1, 128), -1, false});  // one byte short
        layer.produce(FakeFrame{{}, 100, false});
        if (streamingIo) {
            layer.produce(FakeFrame{{}, -1, true});
            layer.produce(FakeFrame{{}, static_cast<std::int64_t>(full) * 4, false});
        }
        layer.produce(1);
        std::vector<std::uint8_t> bgr(320 * 240 * 3);
        tarsel::FrameInfo info;
        const int damaged = streamingIo ? 4 : 2;
        for (int k = 0; k < damaged; ++k) EXPECT_FALSE(camera.readFrame(bgr.data(), 320 * 3, &info, 0)) << k;
        ASSERT_TRUE(camera.readFrame(bgr.data(), 320 * 3, &info, 0));
        EXPECT_EQ(info.index, damaged) << "damaged frames still count";
        EXPECT_NEAR(bgr[0], greyOf(FakeV4l2Device::lumaOf(damaged)), 2);
        EXPECT_FALSE(camera.readFrame(bgr.data(), 320 * 3, &info, 0)) << "no frame waits";
        EXPECT_EQ(layer.log().dequeued, damaged + 1);
    }
}

// Driver answers no camera could mean are refused at start, leaving nothing started: a side beyond
// any sensor (the reader would allocate for it), lines shorter than their pixels.
TEST(V4l2Camera, RefusesFormatsNoDriverCouldMean) {
    const struct {
        tarsel::V4l2FrameSize size;
        std::uint32_t bytesPerLine;
    } cases[] = {{{8, 63748}, 0}, {{20000, 2}, 0}, {{320, 240}, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.height);
        FakeV4l2Config config;
        config.sizes = {c.size};
        config.snapToListed = true;
        config.bytesPerLine = c.bytesPerLine;
        config.sizeImage = 4096;
        FakeV4l2Device layer(config);
        tarsel::V4l2Camera camera(layer);
        ASSERT_TRUE(camera.open("/dev/video0"));
        EXPECT_FALSE(camera.start(c.size.width, c.size.height));
        EXPECT_EQ(layer.log().liveMappings, 0);
        EXPECT_EQ(layer.log().streamOn, 0);
    }
}

// A broken driver that answers every index of its format and size lists: the lists end, so opening
// a camera (which asks for the default size) never hangs.
TEST(V4l2Camera, ListsOfADriverThatNeverSaysEnoughEnd) {
    FakeV4l2Config config;
    config.endlessLists = true;
    config.sizes = {{320, 240}};
    FakeV4l2Device layer(config);
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video0"));
    EXPECT_GE(camera.formats().size(), 1u);
    EXPECT_LE(camera.formats().size(), 256u);
    EXPECT_LE(camera.frameSizes(V4L2_PIX_FMT_YUYV).size(), 256u);
    EXPECT_EQ(camera.defaultSize(), (tarsel::V4l2FrameSize{320, 240}));
}

// A device that goes away while streaming fails the read at once, and close still undoes everything.
TEST(V4l2Camera, UnpluggedDeviceFailsReadsAndStillCloses) {
    FakeV4l2Device layer;
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video0"));
    ASSERT_TRUE(camera.start(320, 240));
    layer.unplug();
    std::vector<std::uint8_t> bgr(320 * 240 * 3);
    EXPECT_FALSE(camera.readFrame(bgr.data(), 320 * 3, nullptr, 5000));
    camera.close();
    EXPECT_EQ(layer.log().liveMappings, 0);
    EXPECT_EQ(layer.log().openFds, 0);
    EXPECT_TRUE(tarsel::V4l2Camera::enumerate(layer).empty());
}

}  // namespace
