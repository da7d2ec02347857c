// The device enumerator and the simulated camera source in real graphs.
#include <gtest/gtest.h>

#include <cmath>

#include "com/utf.h"
#include "devtest.h"
#include "sim/scene.h"

using namespace devtest;

namespace {

// Runs simulated cameras through real filter graphs without touching the machine's own hardware.
// Before each test the fixture installs an empty device layer and points QUENSA_SIM_SCENE at a
// freshly written scene, so device indexes count that scene's cameras alone. Graph tests connect a
// camera to a null renderer, wait for a number of samples, stop, and judge the recorded time
// stamps. Both the device layer and the environment variable are process-wide state, so TearDown
// has to undo them.
class DevicesSim : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        media::setVideoDeviceLayer(&m_noDevices);
        // simScene caches scenes by path for the life of the process, so a file rewritten under a
        // path already loaded would still give the old scene. The per-test folder behind useScene
        // keeps the paths distinct.
        m_scene = useScene(sceneText());
    }
    void TearDown() override {
        // The layer was registered by address and is a member of this fixture, so it is
        // unregistered before the fixture is destroyed.
        media::setVideoDeviceLayer(nullptr);
        unsetenv("QUENSA_SIM_SCENE");
        CoUninitialize();
    }

    ComPtr<IBaseFilter> camera(int index) {
        ComPtr<IBaseFilter> f;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one. After a failure the caller goes on with whatever
        // pointer it got.
        EXPECT_EQ(media::createVideoInputDevice(index, f.put()), S_OK);
        return f;
    }

    // Three cameras, each into a null renderer of its own.
    ComPtr<IGraphBuilder> threeCameraGraph() {
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
        for (int i = 0; i < 3; i++) {
            ComPtr<IBaseFilter> cam = camera(i);
            ComPtr<IBaseFilter> ren;
            EXPECT_EQ(com::createInstance(CLSID_NullRenderer, ren), S_OK);
            std::u16string n = u"Camera " + std::u16string(1, char16_t(u'0' + i));
            EXPECT_EQ(graph->AddFilter(cam.get(), n.c_str()), S_OK);
            n = u"Null " + std::u16string(1, char16_t(u'0' + i));
            EXPECT_EQ(graph->AddFilter(ren.get(), n.c_str()), S_OK);
            EXPECT_EQ(graph->Connect(media::firstPin(cam.get(), PINDIR_OUTPUT).get(),
                                     media::firstPin(ren.get(), PINDIR_INPUT).get()),
                      S_OK);
        }
        return graph;
    }

    // Runs the graph until every null renderer has rendered `frames` samples; checks that every
    // camera's time stamps are its scene frame times (offset + k / fps) in increasing order.
    void runAndCheckTimes(IGraphBuilder* graph, LONG frames) {
        auto control = query<IMediaControl>(graph);
        // A fatal assertion here leaves only this helper; the calling test carries on after it.
        ASSERT_EQ(control->Run(), S_OK);
        std::vector<std::pair<std::string, std::vector<REFERENCE_TIME>>> seen;
        for (auto& f : filtersOf(graph)) {
            auto stats = query<IRenderedSamples>(f.get());
            // Only filters that expose IRenderedSamples are of interest, which passes over the
            // camera sources.
            if (!stats) continue;
            EXPECT_EQ(stats->WaitForRendered(frames, 10000), S_OK);
        }
        // Stopping before the times are read keeps the lists from growing while they are checked.
        ASSERT_EQ(control->Stop(), S_OK);
        // The expected times come from a second simulator loaded from the same file, not from the
        // instance the cameras share.
        auto sim = sim::Simulator::load(m_scene, nullptr);
        ASSERT_TRUE(sim);
        for (auto& f : filtersOf(graph)) {
            auto stats = query<IRenderedSamples>(f.get());
            if (!stats) continue;
            // Which camera feeds this renderer: its upstream filter's device name.
            ComPtr<IPin> up;
            ASSERT_EQ(media::firstPin(f.get(), PINDIR_INPUT)->ConnectedTo(up.put()), S_OK);
            PIN_INFO info{};
            up->QueryPinInfo(&info);
            // QueryPinInfo hands out a counted reference in pFilter; adopt takes that reference
            // over, so it is released with the ComPtr.
            ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::adopt(info.pFilter);
            std::string name = savedDeviceName(source.get());
            // savedDeviceName has already removed the "@device:" prefix. An unbound source yields
            // an empty name, which ends up as -1 and fails below.
            int cam = name == "sim:left" ? 0 : name == "sim:centre" ? 1 : name == "sim:right" ? 2 : -1;
            ASSERT_GE(cam, 0) << name;
            std::vector<REFERENCE_TIME> times;
            stats->GetSampleTimes(&times);
            ASSERT_GE(times.size(), std::size_t(frames));
            for (std::size_t i = 0; i < times.size(); i++) {
                // The frame number is recovered from the stamp, so dropped frames are tolerated
                // but a stamp off the frame grid is not. For the centre camera, 1040000 is 0.104
                // s; less the offset 0.004 that is 0.1 s, times 30 gives k = 3. Rounding absorbs
                // the 100 ns resolution, and the exact comparison then uses the scene's own time
                // for that k.
                std::int64_t k = std::llround((double(times[i]) / 1e7 - kOffsets[cam]) * 30);
                EXPECT_EQ(times[i], sim->frameTime100ns(cam, k)) << name << " sample " << i;
                if (i > 0) {
                    // Strictly greater, so a frame delivered twice fails even though its stamp is
                    // a valid frame time.
                    EXPECT_GT(times[i], times[i - 1]);
                }
            }
        }
    }

    NoDevices m_noDevices;
    std::string m_scene;
};

TEST_F(DevicesSim, EnumeratorListsSceneCamerasWithNamesAndBinds) {
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(com::createInstance(CLSID_SystemDeviceEnum, devEnum), S_OK);
    ComPtr<IEnumMoniker> e;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.put(), 0), S_OK);
    // The order matters: it is the order of the cameras in the scene text.
    const char16_t* expected[] = {u"@device:sim:left", u"@device:sim:centre", u"@device:sim:right"};
    for (const char16_t* want : expected) {
        ComPtr<IMoniker> m;
        ULONG n = 0;
        ASSERT_EQ(e->Next(1, m.put(), &n), S_OK);
        LPOLESTR display = nullptr;
        ASSERT_EQ(m->GetDisplayName(nullptr, nullptr, &display), S_OK);
        EXPECT_EQ(std::u16string(display), want);
        CoTaskMemFree(display);
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
        EXPECT_EQ(v.vt, VT_BSTR);
        // The 12 characters skipped are "@device:sim:", leaving for example "left". A substring
        // search lets the friendly name carry other text around it.
        EXPECT_NE(std::u16string(v.bstrVal).find(std::u16string(want).substr(12)), std::u16string::npos);
        VariantClear(&v);
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
        EXPECT_EQ(classOf(f.get()), CLSID_SimCameraSource);
        EXPECT_EQ("@device:" + savedDeviceName(f.get()), com::utf16ToUtf8(want));
    }
    ComPtr<IMoniker> none;
    ULONG n = 0;
    EXPECT_EQ(e->Next(1, none.put(), &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    // Skip as Drifton uses it: the n-th camera.
    ComPtr<IEnumMoniker> again;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, again.put(), 0), S_OK);
    EXPECT_EQ(again->Skip(2), S_OK);
    // Three cameras less the two skipped leave one, so a second skip of two cannot be completed
    // and reports S_FALSE.
    EXPECT_EQ(again->Skip(2), S_FALSE);
}

TEST_F(DevicesSim, NoDevicesGivesSFalseAndNoEnumerator) {
    // simScene reads the variable on each call and returns before its cache when the path is
    // empty, so clearing it here takes effect even after SetUp has set a scene.
    unsetenv("QUENSA_SIM_SCENE");
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(com::createInstance(CLSID_SystemDeviceEnum, devEnum), S_OK);
    // A non-null start value, so that the null check below proves the call itself cleared the
    // pointer.
    IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0), S_FALSE);
    EXPECT_EQ(e, nullptr);
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(media::createVideoInputDevice(0, f.put()), VFW_E_NOT_FOUND);
}

TEST_F(DevicesSim, StreamConfigListsTheCameraSizeAndRefusesOthers) {
    ComPtr<IBaseFilter> cam = camera(1);
    auto config = query<IAMStreamConfig>(media::firstPin(cam.get(), PINDIR_OUTPUT).get());
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    AM_MEDIA_TYPE* pmt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(0, &pmt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(caps.InputSize.cx, 160);
    EXPECT_EQ(caps.InputSize.cy, 120);
    // One frame at 30 a second in 100 ns units: 10000000 / 30 + 0.5 = 333333.83, truncated to
    // 333333.
    EXPECT_EQ(caps.MinFrameInterval, 333333);
    EXPECT_EQ(pmt->subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(config->SetFormat(pmt), S_OK);
    DeleteMediaType(pmt);
    EXPECT_EQ(config->GetStreamCaps(1, &pmt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

    CMediaType other = media::makeVideoType(MEDIASUBTYPE_RGB24, 320, 240, 24);
    EXPECT_EQ(config->SetFormat(&other), VFW_E_INVALIDMEDIATYPE);
    // The right size with the wrong pixel format, where the case before has the right format and
    // the wrong size.
    CMediaType rgb32 = media::makeVideoType(MEDIASUBTYPE_RGB32, 160, 120, 32);
    EXPECT_EQ(config->SetFormat(&rgb32), VFW_E_INVALIDMEDIATYPE);
    // The two refusals must leave the format accepted earlier in place, hence a width of 160 and
    // not 320.
    ASSERT_EQ(config->GetFormat(&pmt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader.biWidth, 160);
    DeleteMediaType(pmt);
}

TEST_F(DevicesSim, LoadRefusesForeignMissingAndBrokenNames) {
    ComPtr<IBaseFilter> f;
    // Created by class ID rather than through the device list, so no camera is bound yet.
    ASSERT_EQ(com::createInstance(CLSID_SimCameraSource, f), S_OK);
    auto persist = query<IPersistStream>(f.get());
    ComPtr<IStream> empty;
    com::createMemoryStream(empty.put());
    EXPECT_EQ(persist->Save(empty.get(), FALSE), E_UNEXPECTED);  // unbound: nothing to save
    // One filter goes through the cases in turn, so the name that binds comes last and is the one
    // found in the saved state afterwards. The first case has a valid prefix but matches no
    // camera; the next two fail on their prefixes, and the fourth is a good name without its
    // closing zero.
    struct Case {
        std::u16string text;
        bool terminated;
        HRESULT expected;
    } cases[] = {
        {u"@device:sim:nosuch", true, VFW_E_NO_CAPTURE_HARDWARE},
        {u"@device:v4l2:uvcvideo:cam:usb-1", true, VFW_E_INVALID_FILE_FORMAT},
        {u"device:sim:left", true, VFW_E_INVALID_FILE_FORMAT},
        {u"@device:sim:left", false, VFW_E_INVALID_FILE_FORMAT},
        {u"@device:sim:left", true, S_OK},
    };
    for (const Case& c : cases) {
        ComPtr<IStream> s;
        com::createMemoryStream(s.put());
        std::u16string text = c.text;
        if (c.terminated) text.push_back(0);
        ULONG w = 0;
        s->Write(text.data(), ULONG(text.size() * 2), &w);
        LARGE_INTEGER zero{};
        // Load reads from the current position, which the write has left at the end.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(persist->Load(s.get()), c.expected) << com::utf16ToUtf8(c.text);
    }
    EXPECT_EQ(savedDeviceName(f.get()), "sim:left");
}

TEST_F(DevicesSim, ThreeCamerasRunSaveLoadRunKeepingOffsetsAndNames) {
    ComPtr<IGraphBuilder> graph = threeCameraGraph();
    runAndCheckTimes(graph.get(), 8);

    std::string file = (scratchDir() / "three.grf").string();
    std::u16string wfile = com::utf8ToUtf16(file);
    ASSERT_EQ(media::saveGraphFile(graph.get(), wfile.c_str()), S_OK);
    // The first graph is let go before loading, so the names and times checked below come from
    // filters rebuilt from the file.
    graph = nullptr;

    ComPtr<IGraphBuilder> loaded;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, loaded), S_OK);
    std::string error;
    ASSERT_EQ(media::loadGraphFile(loaded.get(), wfile.c_str(), &error), S_OK) << error;
    std::vector<std::string> names;
    for (auto& f : filtersOf(loaded.get()))
        if (classOf(f.get()) == CLSID_SimCameraSource) names.push_back(savedDeviceName(f.get()));
    EXPECT_EQ(names, (std::vector<std::string>{"sim:left", "sim:centre", "sim:right"}));
    runAndCheckTimes(loaded.get(), 8);
}

TEST_F(DevicesSim, PauseHoldsFramesAndRunResumesWithLaterTimes) {
    ComPtr<IGraphBuilder> graph = threeCameraGraph();
    auto control = query<IMediaControl>(graph.get());
    ASSERT_EQ(control->Pause(), S_OK);
    FILTER_STATE state;
    for (auto& f : filtersOf(graph.get()))
        if (classOf(f.get()) == CLSID_SimCameraSource) {
            // A live source delivers nothing while paused, and GetState says so with this success
            // code instead of S_OK.
            EXPECT_EQ(f->GetState(0, &state), VFW_S_CANT_CUE);
        }
    ASSERT_EQ(control->Run(), S_OK);
    std::vector<ComPtr<IRenderedSamples>> renderers;
    for (auto& f : filtersOf(graph.get()))
        if (auto r = query<IRenderedSamples>(f.get())) renderers.push_back(r);
    ASSERT_EQ(renderers.size(), 3u);
    for (auto& r : renderers) EXPECT_EQ(r->WaitForRendered(3, 10000), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    std::vector<REFERENCE_TIME> before;
    renderers[0]->GetSampleTimes(&before);
    ASSERT_EQ(control->Run(), S_OK);
    // The rendered count runs on across the pause, so the target is the old total plus three: with
    // 5 samples before, it waits for 8.
    EXPECT_EQ(renderers[0]->WaitForRendered(LONG(before.size()) + 3, 10000), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    std::vector<REFERENCE_TIME> after;
    renderers[0]->GetSampleTimes(&after);
    ASSERT_GT(after.size(), before.size());
    // The loop spans the samples on both sides of the pause, so a stream time that started again
    // from zero would show up as a decrease.
    for (std::size_t i = 1; i < after.size(); i++) {
        EXPECT_GT(after[i], after[i - 1]);
    }
}

// A camera whose tables take far longer to build than a frame period (1280 x 960) delivers its first
// frames one after another: the tables are built while the graph pauses, not in the first frame.
TEST_F(DevicesSim, ALargeCameraLosesNoFramesAtTheStart) {
    // A different file name gives simScene a new path to load; m_scene still names the
    // three-camera file and is not used in this test.
    useScene(
        "floor\n  height 0\nend\ncamera big\n  size 1280 960\n  focal 600 600\n  distortion -0.1 0.01 0 0\n"
        "  position 0 -1.5 1\n  lookat 0 0 0\n  fps 30\nend\n",
        "big.scene");
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ComPtr<IBaseFilter> cam = camera(0), ren;
    ASSERT_EQ(com::createInstance(CLSID_NullRenderer, ren), S_OK);
    ASSERT_EQ(graph->AddFilter(cam.get(), u"Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(ren.get(), u"Null"), S_OK);
    ASSERT_EQ(graph->Connect(media::firstPin(cam.get(), PINDIR_OUTPUT).get(),
                             media::firstPin(ren.get(), PINDIR_INPUT).get()),
              S_OK);
    auto control = query<IMediaControl>(graph.get());
    auto stats = query<IRenderedSamples>(ren.get());
    ASSERT_TRUE(stats);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(stats->WaitForRendered(4, 30000), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    std::vector<REFERENCE_TIME> times;
    stats->GetSampleTimes(&times);
    ASSERT_GE(times.size(), 4u);
    // Building the tables in the first frame took about 20 frame periods here; a busy machine may still
    // lose a frame or two.
    EXPECT_EQ(times[0], 0);
    // With nothing lost, the fourth sample is frame 3, at about 1000000. The limit of 2666664
    // falls just short of frame 8, so up to four lost frames pass. A first frame held up by 20
    // periods would put the fourth sample near frame 22, far beyond it.
    EXPECT_LE(times[3], 8 * 333333) << "frames were lost after the first";
}

}  // namespace
