// The camera reader against a fake V4L2 device behind the device layer (no camera is attached here).
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace {

// A YUYV camera at /dev/video1 offering 320x240, 640x480 and 1280x720 (current: 1280x720); /dev/video0
// is a metadata node (no capture), /dev/video2 does not open. Each frame has luma 16 + 10 * k and
// neutral chroma, and a driver timestamp of k * 33 ms + 1 s.
class FakeLayer final : public tarsel::V4l2DeviceLayer {
  public:
    int failMmapAt = -1;      // mmap call number that fails
    int grantedBuffers = -1;  // REQBUFS answer; -1: as asked
    bool streaming = false;
    int streamOnCount = 0;
    std::map<void*, std::size_t> mapped;
    std::set<int> openFds;

    std::vector<std::string> devicePaths() override { return {"/dev/video0", "/dev/video1", "/dev/video2"}; }

    int open(const char* path, int) override {
        const std::string p = path;
        if (p == "/dev/video2") {
            errno = EBUSY;
            return -1;
        }
        const int fd = p == "/dev/video0" ? 10 + m_next++ * 2 : 11 + m_next++ * 2;
        openFds.insert(fd);
        return fd;
    }
    int close(int fd) override { return openFds.erase(fd) ? 0 : -1; }

    int ioctl(int fd, unsigned long request, void* arg) override {
        const bool camera = fd % 2 == 1;
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::memset(cap, 0, sizeof *cap);
                std::strcpy(reinterpret_cast<char*>(cap->driver), "fakecam");
                std::strcpy(reinterpret_cast<char*>(cap->card), camera ? "Fake Camera" : "Fake Metadata");
                std::strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-1");
                cap->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                                    V4L2_CAP_STREAMING;
                cap->device_caps = camera ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                          : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* desc = static_cast<v4l2_fmtdesc*>(arg);
                if (desc->index > 0) return fail(EINVAL);
                desc->pixelformat = V4L2_PIX_FMT_YUYV;
                std::strcpy(reinterpret_cast<char*>(desc->description), "YUYV 4:2:2");
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(arg);
                static const std::uint32_t sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};
                if (size->pixel_format != V4L2_PIX_FMT_YUYV || size->index >= 3) return fail(EINVAL);
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete.width = sizes[size->index][0];
                size->discrete.height = sizes[size->index][1];
                return 0;
            }
            case VIDIOC_G_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                setFormat(f, m_width, m_height);
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                // No conversion here: the device keeps YUYV, as a driver without libv4l2 does.
                m_width = f->fmt.pix.width >= 1280 ? 1280 : f->fmt.pix.width >= 640 ? 640 : 320;
                m_height = m_width * 3 / 4 == 960 ? 720 : m_width * 3 / 4;
                setFormat(f, m_width, m_height);
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                if (r->count == 0) {
                    m_buffers.clear();
                    return 0;
                }
                if (grantedBuffers >= 0) r->count = static_cast<std::uint32_t>(grantedBuffers);
                m_buffers.assign(r->count, Buffer{});
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= m_buffers.size()) return fail(EINVAL);
                b->length = frameBytes();
                b->m.offset = b->index * 0x100000;
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= m_buffers.size() || m_buffers[b->index].queued) return fail(EINVAL);
                m_buffers[b->index].queued = true;
                m_queue.push_back(b->index);
                return 0;
            }
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (!streaming || m_queue.empty()) return fail(EAGAIN);
                const std::uint32_t index = m_queue.front();
                m_queue.erase(m_queue.begin());
                m_buffers[index].queued = false;
                fill(static_cast<std::uint8_t*>(m_buffers[index].address), m_frame);
                b->index = index;
                b->bytesused = frameBytes();
                b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                b->timestamp.tv_sec = 1 + (m_frame * 33) / 1000;
                b->timestamp.tv_usec = ((m_frame * 33) % 1000) * 1000;
                ++m_frame;
                return 0;
            }
            case VIDIOC_G_PARM: {
                auto* parm = static_cast<v4l2_streamparm*>(arg);
                parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                parm->parm.capture.timeperframe = m_interval;
                return 0;
            }
            case VIDIOC_S_PARM: {
                // Offers 15 and 30 frames per second; anything else gets the nearer of the two.
                const v4l2_fract asked = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
                const double fps = static_cast<double>(asked.denominator) / asked.numerator;
                m_interval = {1, fps > 22.5 ? 30u : 15u};
                static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = m_interval;
                return 0;
            }
            case VIDIOC_STREAMON:
                streaming = true;
                ++streamOnCount;
                return 0;
            case VIDIOC_STREAMOFF:
                streaming = false;
                return 0;
            default:
                return fail(ENOTTY);
        }
    }

    void* mmap(std::size_t length, int, int, int, std::int64_t offset) override {
        if (m_mmapCalls++ == failMmapAt) return MAP_FAILED;
        void* p = std::malloc(length);
        mapped[p] = length;
        m_buffers[static_cast<std::size_t>(offset / 0x100000)].address = p;
        return p;
    }
    int munmap(void* address, std::size_t length) override {
        auto it = mapped.find(address);
        if (it == mapped.end() || it->second != length) return -1;
        std::free(address);
        mapped.erase(it);
        return 0;
    }
    long read(int, void*, std::size_t) override { return fail(EINVAL); }
    int poll(int, int) override { return streaming && !m_queue.empty() ? 1 : 0; }

    static std::uint8_t lumaOf(int frame) { return static_cast<std::uint8_t>(16 + 10 * frame); }

  private:
    struct Buffer {
        void* address = nullptr;
        bool queued = false;
    };
    static int fail(int error) {
        errno = error;
        return -1;
    }
    std::uint32_t frameBytes() const { return m_width * m_height * 2; }
    void setFormat(v4l2_format* f, std::uint32_t w, std::uint32_t h) const {
        f->fmt.pix.width = w;
        f->fmt.pix.height = h;
        f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        f->fmt.pix.bytesperline = w * 2;
        f->fmt.pix.sizeimage = w * h * 2;
        f->fmt.pix.field = V4L2_FIELD_NONE;
    }
    void fill(std::uint8_t* p, int frame) const {
        for (std::uint32_t i = 0; i < frameBytes(); i += 2) {
            p[i] = lumaOf(frame);
            p[i + 1] = 128;
        }
    }

    int m_next = 0;
    int m_mmapCalls = 0;
    int m_frame = 0;
    std::uint32_t m_width = 1280;
    std::uint32_t m_height = 720;
    v4l2_fract m_interval{1, 30};
    std::vector<Buffer> m_buffers;
    std::vector<std::uint32_t> m_queue;
};

TEST(V4l2Camera, EnumeratesOnlyCaptureDevicesWithTheirIdentity) {
    FakeLayer layer;
    const auto devices = tarsel::V4l2Camera::enumerate(layer);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "/dev/video1");
    EXPECT_EQ(devices[0].driver, "fakecam");
    EXPECT_EQ(devices[0].card, "Fake Camera");
    EXPECT_EQ(devices[0].busInfo, "usb-0000:00:14.0-1");
    EXPECT_TRUE(layer.openFds.empty()) << "enumeration leaves devices open";
}

TEST(V4l2Camera, ListsFormatsAndPrefersVgaAsDefaultSize) {
    FakeLayer layer;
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
    FakeLayer layer;
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video1"));
    ASSERT_TRUE(camera.start(640, 480, 4));
    EXPECT_EQ(camera.bufferCount(), 4);
    EXPECT_EQ(layer.mapped.size(), 4u);
    ASSERT_EQ(camera.width(), 640);
    ASSERT_EQ(camera.height(), 480);
    std::vector<std::uint8_t> bgr(640 * 480 * 3);
    for (int k = 0; k < 6; ++k) {  // more frames than buffers: each buffer goes back to the driver
        tarsel::FrameInfo info;
        ASSERT_TRUE(camera.readFrame(bgr.data(), 640 * 3, &info)) << "frame " << k;
        EXPECT_EQ(info.index, k);
        EXPECT_EQ(info.time100ns, 10000000LL + k * 330000LL);
        // Limited-range luma to full-range grey.
        const int expected = (FakeLayer::lumaOf(k) - 16) * 255 / 219;
        for (std::size_t i : {std::size_t{0}, bgr.size() / 2, bgr.size() - 1})
            EXPECT_NEAR(bgr[i], expected, 2) << "frame " << k << " byte " << i;
    }
    camera.stop();
    EXPECT_FALSE(layer.streaming);
    EXPECT_TRUE(layer.mapped.empty());
    camera.stop();
    camera.close();
    EXPECT_TRUE(layer.openFds.empty());
}

TEST(V4l2Camera, FailedStartUndoesItsStepsAndCanBeRetried) {
    FakeLayer layer;
    layer.failMmapAt = 2;
    tarsel::V4l2Camera camera(layer);
    ASSERT_TRUE(camera.open("/dev/video1"));
    EXPECT_FALSE(camera.start(640, 480, 4));
    EXPECT_FALSE(camera.isStreaming());
    EXPECT_TRUE(layer.mapped.empty());
    EXPECT_EQ(layer.streamOnCount, 0);
    camera.stop();
    layer.failMmapAt = -1;
    ASSERT_TRUE(camera.start(320, 240, 4));
    std::vector<std::uint8_t> bgr(320 * 240 * 3);
    EXPECT_TRUE(camera.readFrame(bgr.data(), 320 * 3));
    EXPECT_FALSE(camera.readFrame(nullptr, 0));
}

TEST(V4l2Camera, FrameRateGoesToTheDriverAsAnInterval) {
    FakeLayer layer;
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
    FakeLayer layer;
    tarsel::V4l2Camera camera(layer);
    std::uint8_t pixel[3];
    EXPECT_FALSE(camera.readFrame(pixel, 3));
    ASSERT_TRUE(camera.open("/dev/video1"));
    EXPECT_FALSE(camera.readFrame(pixel, 3));
}

TEST(CaptureFromCam, OpensTheFirstCameraAtItsDefaultSizeAndTheNthByIndex) {
    FakeLayer layer;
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
    EXPECT_TRUE(layer.mapped.empty());
    EXPECT_TRUE(layer.openFds.empty());

    capture = tsCaptureFromCAM(0);  // the only capture device
    EXPECT_NE(capture, nullptr);
    tsReleaseCapture(&capture);
    if (!std::getenv("QUENSA_SIM_SCENE")) {
        EXPECT_EQ(tsCaptureFromCAM(1), nullptr);
    }
    EXPECT_EQ(tsCaptureFromCAM(-2), nullptr);
    tarsel::setCaptureDeviceLayer(nullptr);
}

}  // namespace
