// Two simulated cameras with different frame rates and time offsets stream through Pairlock into
// sinks that block in Receive (so each output delivers from its queue's worker thread), while another
// thread sets and clears the callback. Run under ThreadSanitizer by CI (label "streaming").
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "com/registry.h"
#include "media/devices.h"
#include "media/testing/modules.h"
#include "media/testing/pushfilters.h"
#include "media/testing/registry_test.h"
#include "quensa/pairlock.h"
#include "tarsel/core.h"

namespace pairlock::test {
namespace {

using namespace media::test;

namespace fs = std::filesystem;

// At 30 and 24 frames per second, five fast frames last as long as four slow ones (1/6 s). The gap
// between neighbouring frames of the two cameras therefore keeps changing, and pairing cannot rely
// on a fixed pattern.
constexpr char kScene[] = R"(sky 0x9aa4ae
light 0.3 -0.6 1
camera fast
  size 160 120
  focal 140 140
  principal 80 60
  position 0 -1.2 0.5
  lookat 0 0 0.2
  fps 30
  offset 0
end
camera slow
  size 176 144
  focal 150 150
  principal 88 72
  position 0.4 -1.1 0.5
  lookat 0 0 0.2
  fps 24
  offset 0.013
end
ball red
  color 0xe01040
  radius 0.1
  key 0 -0.3 0 0.2
  key 2 0.3 0 0.2
  loop 0
end
)";

// Atomic because the callback counts on a streaming thread while the test body runs on its own.
// Relaxed order is enough, as no other data is published through the count.
std::atomic<int> g_callbacks{0};
void markBothFrames(PxlImage* a, PxlImage* b) {
    a->imageData[0] = 0xFF;  // the frames are the samples' own buffers, writable in place
    b->imageData[0] = 0xFF;
    g_callbacks.fetch_add(1, std::memory_order_relaxed);
}

class PairlockStreaming : public RegistryTest {
  protected:
    PairlockStreaming() : RegistryTest("pairlock_streaming_tests") {}
    void SetUp() override {
        // A fatal failure inside a helper only returns from that helper. The wrapper makes SetUp
        // stop as well, so no module is registered after the base set-up failed.
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(registerModules({PAIRLOCK_MODULE_PATH}));
    }
};

TEST_F(PairlockStreaming, EveryPairCarriesOneMediaTimeOnBothOutputsWhileTheCallbackChanges) {
    const fs::path scene = folder / "two-rates.scene";
    // The temporary stream is closed at the end of this statement, so the scene is complete on
    // disk before the variable names it and the devices are listed.
    std::ofstream(scene) << kScene;
    setenv("QUENSA_SIM_SCENE", scene.c_str(), 1);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.putVoid()),
              S_OK);
    ComPtr<IBaseFilter> pairlock;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Pairlock, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, pairlock.putVoid()),
        S_OK);
    ASSERT_EQ(graph->AddFilter(pairlock.get(), u"Pairlock"), S_OK);

    std::vector<int> simCameras;
    const auto devices = media::listVideoInputDevices();
    // Keeps positions in the full device list, because createVideoInputDevice is given such a
    // position below. Devices of other classes on the machine are passed over.
    for (int i = 0; i < static_cast<int>(devices.size()); ++i)
        if (devices[i].clsid == CLSID_SimCameraSource) simCameras.push_back(i);
    ASSERT_EQ(simCameras.size(), 2u);

    RecordingSink* sinks[2];
    ComPtr<IBaseFilter> cameras[2], sinkFilters[2];
    const char16_t* inputs[] = {u"Input1", u"Input2"};
    const char16_t* outputs[] = {u"Output1", u"Output2"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(media::createVideoInputDevice(simCameras[i], cameras[i].put()), S_OK);
        ASSERT_EQ(graph->AddFilter(cameras[i].get(), i == 0 ? u"fast" : u"slow"), S_OK);
        sinks[i] = new RecordingSink();
        sinks[i]->pin().canBlock = true;
        // The sinks work at different paces, 1 ms and 2 ms, so the two outputs do not finish a
        // pair together.
        sinks[i]->workMs = 1 + i;
        sinkFilters[i] = hold<IBaseFilter>(sinks[i]);
        ASSERT_EQ(graph->AddFilter(sinkFilters[i].get(), i == 0 ? u"Sink1" : u"Sink2"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(media::pinById(cameras[i].get(), u"Capture").get(),
                                       media::pinById(pairlock.get(), inputs[i]).get(), nullptr),
                  S_OK);
        ASSERT_EQ(
            graph->ConnectDirect(media::pinById(pairlock.get(), outputs[i]).get(), &sinks[i]->pin(), nullptr),
            S_OK);
    }

    ComPtr<IPairlockFilter> control;
    ASSERT_EQ(pairlock.as(control), S_OK);
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        // Even rounds install the callback and odd rounds clear it. The loop starts before Run and
        // ends after Stop, so changes also fall on the graph's start and stop.
        for (int k = 0; !stop.load(); ++k) control->SetCallback(k % 2 ? nullptr : markBothFrames);
    });

    ComPtr<IMediaControl> media;
    ASSERT_EQ(graph.as(media), S_OK);
    ASSERT_EQ(media->Run(), S_OK);
    const long kPairs = 40;
    // At 24 frames per second 40 frames take about 1.7 s; the 30 s only bound a stalled stream.
    const bool enough = sinks[0]->waitFor(kPairs, std::chrono::seconds(30)) &&
                        sinks[1]->waitFor(kPairs, std::chrono::seconds(30));
    ASSERT_EQ(media->Stop(), S_OK);
    stop = true;
    toggler.join();
    // Asserted only after the join: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    ASSERT_TRUE(enough);

    // Both outputs saw the same pairs in the same order. The sinks stop one after the other, so the
    // last pair in flight may reach only one of them.
    const auto got1 = sinks[0]->snapshot(), got2 = sinks[1]->snapshot();
    // The sizes are unsigned, so the smaller is taken from the larger to keep the difference from
    // wrapping.
    EXPECT_LE(std::max(got1.size(), got2.size()) - std::min(got1.size(), got2.size()), 1u);
    for (std::size_t k = 0; k < std::min(got1.size(), got2.size()); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got1[k].mediaStart, got2[k].mediaStart);
        EXPECT_EQ(got1[k].mediaStop, got1[k].mediaStart + 1);
        EXPECT_EQ(got2[k].mediaStop, got2[k].mediaStart + 1);
        if (k > 0) {
            // Consecutive start times show that no pair was dropped or delivered twice within the
            // run.
            EXPECT_EQ(got1[k].mediaStart, got1[k - 1].mediaStart + 1);
        }
    }
    EXPECT_GT(g_callbacks.load(), 0);
}

}  // namespace
}  // namespace pairlock::test
