// The V4L2 camera source over a fake device layer: format listing, the buffer cycle with the count the
// driver grants, frames that do not decode, and a camera that disappears while streaming.
#include <gtest/gtest.h>

#include "com/utf.h"
#include "devtest.h"
#include "tarsel/testing/fake_v4l2.h"

using namespace devtest;

namespace {

// One YUYV camera at /dev/video0 offering 640x480, 320x240 and 160x120, granting three buffers whatever
// is asked. Frames exist only when the test makes them (produce); a bad frame is delivered short, as a
// driver that lost part of it does.
tarsel::test::FakeV4l2Config oneCamera() {
    tarsel::test::FakeV4l2Config c;
    c.grantedBuffers = 3;
    return c;
}
constexpr int kGranted = 3;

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
        ASSERT_EQ(m_graph->Connect(media::firstPin(m_source.get(), PINDIR_OUTPUT).get(),
                                   media::firstPin(m_renderer.get(), PINDIR_INPUT).get()),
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

    tarsel::test::FakeV4l2Device m_camera{oneCamera()};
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
    auto config = query<IAMStreamConfig>(media::firstPin(f.get(), PINDIR_OUTPUT).get());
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
    auto config = query<IAMStreamConfig>(media::firstPin(m_source.get(), PINDIR_OUTPUT).get());
    CMediaType qvga = media::makeVideoType(MEDIASUBTYPE_RGB24, 320, 240, 24);
    ASSERT_EQ(config->SetFormat(&qvga), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(media::firstPin(m_renderer.get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 320);
    FreeMediaType(mt);

    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Run(), S_OK);
    tarsel::test::FakeV4l2Device::Log log = m_camera.log();
    EXPECT_EQ(log.size, (tarsel::V4l2FrameSize{320, 240}));
    EXPECT_EQ(log.mapped, kGranted);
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
    EXPECT_EQ(log.unmapped, kGranted);
    EXPECT_EQ(log.released, 1);
}

TEST_F(DevicesV4l2, AFrameThatDoesNotDecodeIsSkipped) {
    buildGraph();
    ASSERT_EQ(query<IMediaControl>(m_graph.get())->Run(), S_OK);
    m_camera.produce(2);
    m_camera.produce(tarsel::test::FakeFrame{{}, 100, false});
    m_camera.produce(2);
    // Once the source waits for a sixth frame, the five were handled (delivery is synchronous).
    EXPECT_TRUE(m_camera.waitUntilReaderWaits(5, 5000));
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
