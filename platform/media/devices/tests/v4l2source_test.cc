// The V4L2 camera source over a fake device layer: format listing, the buffer cycle with the count the
// driver grants, frames that do not decode, and a camera that disappears while streaming.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <time.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "com/utf.h"
#include "devtest.h"

using namespace devtest;

namespace {

// One YUYV camera at /dev/video0 offering 640x480, 320x240 and 160x120. Frames exist only when the
// test makes them (produce); a bad frame is delivered short, as a driver that lost part of it does.
class FakeCamera final : public tarsel::V4l2DeviceLayer {
  public:
    static constexpr int kFd = 7;
    int granted = 3;  // buffers the driver grants, whatever is asked

    void produce(int good, bool bad = false) {
        {
            std::lock_guard lock(m_mutex);
            for (int i = 0; i < good; i++) m_frames.push_back(false);
            if (bad) m_frames.push_back(true);
        }
        m_cv.notify_all();
    }
    void unplug() {
        {
            std::lock_guard lock(m_mutex);
            m_gone = true;
        }
        m_cv.notify_all();
    }
    // What the source did to the device.
    struct Log {
        int reqbufsAsked = 0, mapped = 0, unmapped = 0, streamOn = 0, streamOff = 0, released = 0;
        int width = 0, height = 0;
        bool open = false;
    };
    Log log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    std::vector<std::string> devicePaths() override { return {"/dev/video0"}; }
    int open(const char* path, int) override {
        std::lock_guard lock(m_mutex);
        if (m_gone || std::string(path) != "/dev/video0") return fail(ENOENT);
        m_log.open = true;
        return kFd;
    }
    int close(int) override {
        std::lock_guard lock(m_mutex);
        m_log.open = false;
        return 0;
    }
    int ioctl(int, unsigned long request, void* arg) override {
        std::unique_lock lock(m_mutex);
        if (m_gone) return fail(ENODEV);
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::memset(cap, 0, sizeof *cap);
                std::strcpy(reinterpret_cast<char*>(cap->driver), "fakecam");
                std::strcpy(reinterpret_cast<char*>(cap->card), "Fake Camera");
                std::strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-1");
                cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                if (d->index != 0) return fail(EINVAL);
                d->pixelformat = V4L2_PIX_FMT_YUYV;
                std::strcpy(reinterpret_cast<char*>(d->description), "YUYV 4:2:2");
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(arg);
                static const int sizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
                if (s->pixel_format != V4L2_PIX_FMT_YUYV || s->index >= 3) return fail(EINVAL);
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete.width = sizes[s->index][0];
                s->discrete.height = sizes[s->index][1];
                return 0;
            }
            case VIDIOC_G_FMT:
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                if (request == VIDIOC_S_FMT) {
                    m_width = int(f->fmt.pix.width);
                    m_height = int(f->fmt.pix.height);
                }
                f->fmt.pix.width = std::uint32_t(m_width);
                f->fmt.pix.height = std::uint32_t(m_height);
                f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;  // no conversion in this driver
                f->fmt.pix.bytesperline = std::uint32_t(m_width * 2);
                f->fmt.pix.sizeimage = std::uint32_t(m_width * m_height * 2);
                m_log.width = m_width;
                m_log.height = m_height;
                return 0;
            }
            case VIDIOC_G_PARM:
            case VIDIOC_S_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                p->parm.capture.timeperframe = {1, 30};
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                if (r->count == 0) {
                    ++m_log.released;
                    m_buffers.clear();
                    return 0;
                }
                m_log.reqbufsAsked = int(r->count);
                r->count = std::uint32_t(granted);
                m_buffers.assign(std::size_t(granted), Buffer{});
                for (Buffer& b : m_buffers) b.data.resize(std::size_t(m_width) * m_height * 2);
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= m_buffers.size()) return fail(EINVAL);
                b->length = std::uint32_t(m_buffers[b->index].data.size());
                b->m.offset = b->index * 0x100000;
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= m_buffers.size()) return fail(EINVAL);
                m_queue.push_back(b->index);
                return 0;
            }
            case VIDIOC_DQBUF: {
                if (m_frames.empty() || m_queue.empty() || !m_streaming) return fail(EAGAIN);
                auto* b = static_cast<v4l2_buffer*>(arg);
                bool bad = m_frames.front();
                m_frames.pop_front();
                std::uint32_t index = m_queue.front();
                m_queue.pop_front();
                std::vector<std::uint8_t>& data = m_buffers[index].data;
                for (std::size_t i = 0; i < data.size(); i += 4)
                    data[i] = 81, data[i + 1] = 90, data[i + 2] = 81, data[i + 3] = 240;
                b->index = index;
                b->bytesused = bad ? 100 : std::uint32_t(data.size());
                b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                b->timestamp.tv_sec = now.tv_sec;
                b->timestamp.tv_usec = now.tv_nsec / 1000;
                return 0;
            }
            case VIDIOC_STREAMON:
                ++m_log.streamOn;
                m_streaming = true;
                return 0;
            case VIDIOC_STREAMOFF:
                ++m_log.streamOff;
                m_streaming = false;
                m_queue.clear();
                return 0;
            default:
                return fail(EINVAL);
        }
    }
    void* mmap(std::size_t, int, int, int, std::int64_t offset) override {
        std::lock_guard lock(m_mutex);
        std::size_t index = std::size_t(offset / 0x100000);
        if (m_gone || index >= m_buffers.size()) return MAP_FAILED;
        ++m_log.mapped;
        return m_buffers[index].data.data();
    }
    int munmap(void*, std::size_t) override {
        std::lock_guard lock(m_mutex);
        ++m_log.unmapped;
        return 0;
    }
    long read(int, void*, std::size_t) override { return fail(EINVAL); }
    // Ready when a frame waits and a buffer is queued; an unplugged device reports an error at once.
    int poll(int, int timeoutMs) override {
        std::unique_lock lock(m_mutex);
        bool ready = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_gone || (!m_frames.empty() && !m_queue.empty()); });
        if (m_gone) return fail(ENODEV);
        return ready ? 1 : 0;
    }

  private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    struct Buffer {
        std::vector<std::uint8_t> data;
    };
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    std::deque<bool> m_frames;  // frames waiting to be dequeued; true: a bad one
    std::deque<std::uint32_t> m_queue;
    std::vector<Buffer> m_buffers;
    bool m_streaming = false;
    bool m_gone = false;
    int m_width = 320, m_height = 240;
    Log m_log;
};

constexpr const char16_t* kName = u"v4l2:fakecam:Fake Camera:usb-0000:00:14.0-1";

class DevicesV4l2 : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        media::setVideoDeviceLayer(&m_camera);
        unsetenv("QUENSA_SIM_SCENE");
    }
    void TearDown() override {
        m_graph = nullptr;
        media::setVideoDeviceLayer(nullptr);
        unsetenv("QUENSA_SIM_SCENE");
        CoUninitialize();
    }

    // Camera into a null renderer; no clock, so that frames made after Run are never early.
    void buildGraph() {
        ASSERT_EQ(com::createInstance(CLSID_FilterGraph, m_graph), S_OK);
        ASSERT_EQ(media::createVideoInputDevice(0, m_source.put()), S_OK);
        ASSERT_EQ(com::createInstance(CLSID_NullRenderer, m_renderer), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_source.get(), u"Camera"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_renderer.get(), u"Null"), S_OK);
        ASSERT_EQ(m_graph->Connect(firstPin(m_source.get(), PINDIR_OUTPUT).get(),
                                   firstPin(m_renderer.get(), PINDIR_INPUT).get()),
                  S_OK);
        ASSERT_EQ(query<IMediaFilter>(m_graph.get())->SetSyncSource(nullptr), S_OK);
        m_stats = query<IRenderedSamples>(m_renderer.get());
    }
    // Events up to the first of the codes asked for (or a time-out).
    LONG waitForEvent(std::initializer_list<LONG> codes, LONG_PTR* param1) {
        auto events = query<IMediaEventEx>(m_graph.get());
        for (;;) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, 5000) != S_OK) return 0;
            events->FreeEventParams(code, p1, p2);
            for (LONG c : codes)
                if (c == code) {
                    if (param1) *param1 = p1;
                    return code;
                }
        }
    }

    FakeCamera m_camera;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_source, m_renderer;
    ComPtr<IRenderedSamples> m_stats;
};

TEST_F(DevicesV4l2, ListedBeforeSimulatedCamerasUnderItsPhysicalName) {
    useScene(sceneText());
    std::vector<media::VideoInputDevice> devices = media::listVideoInputDevices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, kName);
    EXPECT_EQ(devices[0].friendlyName, u"Fake Camera");
    EXPECT_EQ(devices[0].path, "/dev/video0");
    EXPECT_EQ(devices[0].clsid, CLSID_QuensaCameraSource);
    EXPECT_EQ(devices[1].name, u"sim:left");

    ComPtr<IBaseFilter> f;
    ASSERT_EQ(media::createVideoInputDeviceByName(kName, f.put()), S_OK);
    EXPECT_EQ(savedDeviceName(f.get()), com::utf16ToUtf8(kName));
    // A sim name does not bind a V4L2 source.
    ComPtr<IStream> s;
    com::createMemoryStream(s.put());
    std::u16string text = u"@device:sim:left";
    text.push_back(0);
    ULONG w = 0;
    s->Write(text.data(), ULONG(text.size() * 2), &w);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(query<IPersistStream>(f.get())->Load(s.get()), VFW_E_INVALID_FILE_FORMAT);
}

TEST_F(DevicesV4l2, OffersEverySizeTheDriverListsPreferredFirst) {
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(media::createVideoInputDevice(0, f.put()), S_OK);
    auto config = query<IAMStreamConfig>(firstPin(f.get(), PINDIR_OUTPUT).get());
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, 3);
    const int want[3][2] = {{640, 480}, {320, 240}, {160, 120}};
    for (int i = 0; i < 3; i++) {
        AM_MEDIA_TYPE* pmt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, &pmt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_EQ(caps.InputSize.cx, want[i][0]);
        EXPECT_EQ(caps.InputSize.cy, want[i][1]);
        EXPECT_EQ(caps.MinFrameInterval, 333333);
        EXPECT_EQ(pmt->subtype, MEDIASUBTYPE_RGB24);
        DeleteMediaType(pmt);
    }
}

TEST_F(DevicesV4l2, StreamsWithTheGrantedBuffersAndGivesThemBack) {
    buildGraph();
    // The format chosen through IAMStreamConfig reconnects the pin and is what the driver is set to.
    auto config = query<IAMStreamConfig>(firstPin(m_source.get(), PINDIR_OUTPUT).get());
    CMediaType qvga = media::makeVideoType(MEDIASUBTYPE_RGB24, 320, 240, 24);
    ASSERT_EQ(config->SetFormat(&qvga), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(firstPin(m_renderer.get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 320);
    FreeMediaType(mt);

    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Run(), S_OK);
    FakeCamera::Log log = m_camera.log();
    EXPECT_EQ(log.width, 320);
    EXPECT_EQ(log.height, 240);
    EXPECT_EQ(log.mapped, m_camera.granted);
    EXPECT_EQ(log.streamOn, 1);
    m_camera.produce(7);  // more frames than buffers: each buffer goes back to the driver
    EXPECT_EQ(m_stats->WaitForRendered(7, 5000), S_OK);
    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Stop(), S_OK);
    std::vector<REFERENCE_TIME> times;
    m_stats->GetSampleTimes(&times);
    ASSERT_EQ(times.size(), 7u);
    for (std::size_t i = 0; i < times.size(); i++) {
        EXPECT_GE(times[i], 0);
        if (i) {
            EXPECT_GE(times[i], times[i - 1]);
        }
    }
    log = m_camera.log();
    EXPECT_EQ(log.streamOff, 1);
    EXPECT_EQ(log.unmapped, m_camera.granted);
    EXPECT_EQ(log.released, 1);
}

TEST_F(DevicesV4l2, AFrameThatDoesNotDecodeIsSkipped) {
    buildGraph();
    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Run(), S_OK);
    m_camera.produce(2, true);
    m_camera.produce(2);
    // The fourth good frame is the fifth one dequeued: once it is rendered, all were handled.
    EXPECT_EQ(m_stats->WaitForRendered(4, 5000), S_OK);
    auto events = query<IMediaEventEx>(m_graph.get());
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // no error, no end of stream
    EXPECT_EQ(query<IMediaControl>(m_graph.get())->Stop(), S_OK);
    LONG count = 0;
    m_stats->GetRenderedCount(&count);  // final once Stop has returned
    EXPECT_EQ(count, 4);
}

TEST_F(DevicesV4l2, UnpluggingEndsTheStreamWithAnErrorEvent) {
    buildGraph();
    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Run(), S_OK);
    m_camera.produce(2);
    EXPECT_EQ(m_stats->WaitForRendered(2, 5000), S_OK);
    m_camera.unplug();
    LONG_PTR hr = 0;
    EXPECT_EQ(waitForEvent({EC_ERRORABORT}, &hr), EC_ERRORABORT);
    EXPECT_EQ(HRESULT(hr), VFW_E_NO_CAPTURE_HARDWARE);
    EXPECT_EQ(m_stats->WaitForRendered(3, 5000), S_FALSE);  // the renderer saw end of stream
    EXPECT_EQ(query<IMediaControl>(m_graph.get())->Stop(), S_OK);
    // Gone from the list; a saved graph naming it does not bind.
    EXPECT_TRUE(media::listVideoInputDevices().empty());
    ComPtr<IBaseFilter> again;
    EXPECT_EQ(media::createVideoInputDeviceByName(kName, again.put()), VFW_E_NO_CAPTURE_HARDWARE);
}

}  // namespace
