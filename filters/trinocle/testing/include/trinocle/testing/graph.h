// Graphs around the 3D tracker for tests: a scratch folder with a private registry per test case, the
// modules registered into it, a graph clock that runs faster than real time, and the simulated cameras
// of a scene connected through the filter to null renderers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/cunknown.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "media/testing/modules.h"
#include "media/testing/pushfilters.h"
#include "media/testing/registry_test.h"
#include "quensa/hueward.h"
#include "quensa/trinocle.h"
#include "trinocle/testing/doubles.h"

namespace trinocle::test {

using namespace media::test;

// Sanitizers slow the cameras' rendering and the trackers down several times: real-time tests run
// their graphs slower or longer there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// An RGB24 (or RGB32) video type of that size.
inline CMediaType rgb(LONG width, LONG height, WORD bits = 24) {
    return media::makeVideoType(bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32, width, height, bits);
}

// A reference clock running speed times faster than the system clock, from the moment it is made.
class FastClock final : public CUnknown, public IReferenceClock {
  public:
    explicit FastClock(double speed) : CUnknown("FastClock", nullptr), m_speed(speed) {
        media::createSystemClock(m_inner.put());
        m_inner->GetTime(&m_origin);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        REFERENCE_TIME real = 0;
        m_inner->GetTime(&real);
        *time = m_origin + static_cast<REFERENCE_TIME>((real - m_origin) * m_speed);
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                            DWORD_PTR* cookie) override {
        return m_inner->AdviseTime(real(base + stream), 0, event, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) override {
        return m_inner->AdvisePeriodic(real(start), std::max<REFERENCE_TIME>(1, period / m_speed), semaphore,
                                       cookie);
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_inner->Unadvise(cookie); }

  private:
    REFERENCE_TIME real(REFERENCE_TIME virtualTime) const {
        return m_origin + static_cast<REFERENCE_TIME>((virtualTime - m_origin) / m_speed);
    }
    const double m_speed;
    ComPtr<IReferenceClock> m_inner;
    REFERENCE_TIME m_origin = 0;
};

// Makes graph run on a new FastClock.
inline HRESULT useFastClock(IGraphBuilder* graph, double speed) {
    ComPtr<IMediaFilter> mediaFilter;
    if (HRESULT hr = graph->QueryInterface(IID_IMediaFilter, mediaFilter.putVoid()); FAILED(hr)) return hr;
    ComPtr<IReferenceClock> clock = hold<IReferenceClock>(new FastClock(speed));
    return mediaFilter->SetSyncSource(clock.get());
}

// filter's pin of that name, borrowed: the filter keeps it.
inline IPin* findPin(IBaseFilter* filter, const std::u16string& name) {
    ComPtr<IPin> pin = media::pinById(filter, name.c_str());
    EXPECT_TRUE(pin) << "no pin";
    return pin.get();
}

// A push source offering types, added to graph unconnected and kept in held; savedState is what it
// persists (a device name).
inline PushSource* addPushSource(IGraphBuilder* graph, std::vector<ComPtr<IBaseFilter>>& held,
                                 std::vector<CMediaType> types, std::u16string savedState = u"") {
    auto* source = new PushSource(std::move(types), true, std::move(savedState));
    held.push_back(hold<IBaseFilter>(source));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(held.back().get(), nullptr)));
    return source;
}

// A recording sink, added to graph unconnected and kept in held.
inline RecordingSink* addRecordingSink(IGraphBuilder* graph, std::vector<ComPtr<IBaseFilter>>& held) {
    auto* sink = new RecordingSink;
    held.push_back(hold<IBaseFilter>(sink));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(held.back().get(), nullptr)));
    return sink;
}

// The 3D tracker's and Hueward's modules registered in the test's registry; every graph made with
// newGraph is stopped at the end.
class ModuleGraphTest : public RegistryTest {
  protected:
    using RegistryTest::RegistryTest;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RegistryTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(registerModules({TRINOCLE_MODULE_PATH, HUEWARD_MODULE_PATH}));
    }
    void TearDown() override {
        for (auto& graph : graphs) {
            ComPtr<IMediaControl> control;
            if (SUCCEEDED(graph.as(control))) control->Stop();
        }
        graphs.clear();
        RegistryTest::TearDown();
    }
    ComPtr<IGraphBuilder> newGraph() {
        ComPtr<IGraphBuilder> graph;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        graphs.push_back(graph);
        return graph;
    }
    // The filter from its module, by class id, with the first `cameras` simulated cameras of the scene
    // ($QUENSA_SIM_SCENE) connected through it to a null renderer each. With a tracker class the filter
    // makes its trackers by that class id (and so does a graph loaded from its saved file); with none
    // the tracker class stays empty and the test installs its own trackers. The filter goes in first,
    // as a person building the graph might: its output pins connect only once their inputs have, so
    // loading the saved graph must not depend on the order of its filters.
    static ComPtr<ITrinocleFilter> buildSimulatedRig(IGraphBuilder* graph, int cameras,
                                                     const CLSID* trackerClass) {
        ComPtr<ITrinocleFilter> filter;
        EXPECT_EQ(CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                                   filter.putVoid()),
                  S_OK);
        if (trackerClass) {
            EXPECT_EQ(filter->SetTrackerClsid(trackerClass), S_OK);
        }
        EXPECT_EQ(filter->SetTrackers(cameras, nullptr), S_OK);
        ComPtr<IBaseFilter> tracker;
        filter.as(tracker);
        EXPECT_EQ(graph->AddFilter(tracker.get(), u"3d Tracker"), S_OK);
        const auto devices = media::listVideoInputDevices();
        int camera = 0;
        for (std::size_t i = 0; i < devices.size() && camera < cameras; ++i) {
            if (devices[i].clsid != CLSID_SimCameraSource) continue;
            ComPtr<IBaseFilter> source, renderer;
            EXPECT_EQ(media::createVideoInputDevice(static_cast<int>(i), source.put()), S_OK);
            EXPECT_EQ(graph->AddFilter(source.get(), devices[i].friendlyName.c_str()), S_OK);
            EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       renderer.putVoid()),
                      S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), nullptr)));
            const std::u16string index(1, char16_t(u'0' + camera));
            EXPECT_EQ(graph->ConnectDirect(findPin(source.get(), u"Capture"),
                                           findPin(tracker.get(), u"Input " + index), nullptr),
                      S_OK);
            EXPECT_EQ(graph->ConnectDirect(findPin(tracker.get(), u"Output " + index),
                                           findPin(renderer.get(), u"In"), nullptr),
                      S_OK);
            ++camera;
        }
        EXPECT_EQ(camera, cameras) << "the scene's simulated cameras are not listed";
        return filter;
    }

    std::vector<ComPtr<IGraphBuilder>> graphs;
};

// What a callback saw: each set's reference time, whether every camera info was valid, the objects.
struct Observed {
    std::mutex lock;
    std::condition_variable changed;
    int sets = 0;
    int firstValidSet = 0;  // 1-based index of the first set with every info valid; 0: none yet
    REFERENCE_TIME lastTime = 0;
    struct Located {
        double t;  // seconds
        std::int32_t id;
        float x, y, z;
    };
    std::vector<Located> located;
};

// A callback registered on the filter that records every set into `observed`; waits are on its
// condition variable. The filter must outlive the registration.
inline ComPtr<FunctionCallback> observeSets(const ComPtr<ITrinocleFilter>& filter, Observed& observed) {
    ComPtr<ITrinocleCameraInfo> infos;
    filter.as(infos);
    ITrinocleCameraInfo* borrowed = infos.get();
    auto callback = makeObject<FunctionCallback>(
        [&observed, borrowed](const std::vector<TrackedObject3d>& objects, BYTE*, IMediaSample* sample) {
            std::vector<CameraInfo> cameras;
            borrowed->GetCameraInfo(&cameras);
            const bool allValid =
                std::all_of(cameras.begin(), cameras.end(), [](auto& c) { return c.valid; });
            REFERENCE_TIME start = 0, stop = 0;
            sample->GetTime(&start, &stop);
            std::lock_guard lock(observed.lock);
            ++observed.sets;
            if (allValid && observed.firstValidSet == 0) observed.firstValidSet = observed.sets;
            observed.lastTime = start;
            for (const TrackedObject3d& o : objects)
                observed.located.push_back({start / 1e7, o.id, o.x, o.y, o.z});
            observed.changed.notify_all();
        });
    EXPECT_EQ(filter->AddCallback(callback.get()), S_OK);
    return callback;
}

}  // namespace trinocle::test
