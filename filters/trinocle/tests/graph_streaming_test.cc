// Three sources push frames on their own threads through a running graph while callbacks come and go;
// Stop in the middle: once it returns, no frame reaches a sink and no callback runs.
// Run under ThreadSanitizer in CI (label "streaming").
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "../trinocle_filter.h"
#include "graph_support.h"
#include "test_support.h"

namespace trinocle::test {
namespace {

TEST(GraphStreaming, NothingFollowsStopWhileThreeCamerasStream) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        HRESULT hr = S_OK;
        auto* object = static_cast<TrinocleFilter*>(TrinocleFilter::CreateInstance(nullptr, &hr));
        ComPtr<IBaseFilter> filter = hold<IBaseFilter>(object);
        ComPtr<ITrinocleFilter> trinocle = hold<ITrinocleFilter>(object);
        ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(filter.get(), u"3d Tracker"), S_OK);

        std::vector<ComPtr<IBaseFilter>> held;
        TestSource* sources[3];
        TestSink* sinks[3];
        for (int i = 0; i < 3; ++i) {
            sources[i] = new TestSource({media::makeVideoType(MEDIASUBTYPE_RGB24, 64, 48, 24)});
            sinks[i] = new TestSink;
            held.push_back(hold<IBaseFilter>(sources[i]));
            held.push_back(hold<IBaseFilter>(sinks[i]));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(held[held.size() - 2].get(), nullptr)));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(held.back().get(), nullptr)));
            ASSERT_EQ(graph->ConnectDirect(&sources[i]->pin(), object->GetPin(2 * i), nullptr), S_OK);
            ASSERT_EQ(graph->ConnectDirect(object->GetPin(2 * i + 1), &sinks[i]->pin(), nullptr), S_OK);
        }

        std::atomic<bool> stopped{false};
        std::atomic<int> late{0}, calls{0};
        auto steady = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) {
            if (stopped.load()) ++late;
            ++calls;
        });
        ASSERT_EQ(trinocle->AddCallback(steady.get()), S_OK);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(control->Run(), S_OK);

        std::latch start(4);
        std::atomic<bool> finish{false};
        std::vector<std::thread> streams;
        for (int i = 0; i < 3; ++i)
            streams.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int k = 0; !finish.load(); ++k) sources[i]->push(REFERENCE_TIME(k) * 333333);
            });
        start.arrive_and_wait();
        // Callbacks come and go while the sets flow, until enough sets went through.
        while (calls.load() < 200) {
            auto transient = makeObject<FunctionCallback>([](const auto&, BYTE*, IMediaSample*) {});
            trinocle->AddCallback(transient.get());
            std::this_thread::yield();
            trinocle->RemoveCallback(transient.get());
            std::vector<TrackedObject3d> objects;
            trinocle->GetTrackedObjects(&objects);
        }
        ASSERT_EQ(control->Stop(), S_OK);
        stopped = true;
        std::size_t received[3];
        for (int i = 0; i < 3; ++i) {
            std::lock_guard l(sinks[i]->lock);
            received[i] = sinks[i]->received.size();
        }
        // The sources keep trying for a while; nothing may get through.
        for (int n = 0; n < 50; ++n) std::this_thread::yield();
        finish = true;
        for (auto& t : streams) t.join();

        EXPECT_EQ(late.load(), 0);
        for (int i = 0; i < 3; ++i) {
            std::lock_guard l(sinks[i]->lock);
            EXPECT_EQ(sinks[i]->received.size(), received[i]);
            EXPECT_GE(received[i], 200u);
        }
        for (int i = 0; i < 3; ++i) graph->RemoveFilter(held[2 * i].get());
    }
    CoUninitialize();
}

// The camera count shrinks while all three cameras stream: the removed camera's pins stay connected but
// drop what arrives, and the two remaining cameras go on forming sets.
TEST(GraphStreaming, CameraCountShrinksWhileStreaming) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.putVoid()),
                  S_OK);
        HRESULT hr = S_OK;
        auto* object = static_cast<TrinocleFilter*>(TrinocleFilter::CreateInstance(nullptr, &hr));
        ComPtr<IBaseFilter> filter = hold<IBaseFilter>(object);
        ComPtr<ITrinocleFilter> trinocle = hold<ITrinocleFilter>(object);
        ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
        ASSERT_EQ(trinocle->SetReferenceCamera(2), S_OK);
        ASSERT_EQ(graph->AddFilter(filter.get(), u"3d Tracker"), S_OK);
        std::vector<ComPtr<IBaseFilter>> held;
        TestSource* sources[3];
        for (int i = 0; i < 3; ++i) {
            sources[i] = new TestSource({media::makeVideoType(MEDIASUBTYPE_RGB24, 64, 48, 24)});
            auto* sink = new TestSink;
            held.push_back(hold<IBaseFilter>(sources[i]));
            held.push_back(hold<IBaseFilter>(sink));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(held[held.size() - 2].get(), nullptr)));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(held.back().get(), nullptr)));
            ASSERT_EQ(graph->ConnectDirect(&sources[i]->pin(), object->GetPin(2 * i), nullptr), S_OK);
            ASSERT_EQ(graph->ConnectDirect(object->GetPin(2 * i + 1), &sink->pin(), nullptr), S_OK);
        }
        std::atomic<int> calls{0};
        auto counting = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) { ++calls; });
        ASSERT_EQ(trinocle->AddCallback(counting.get()), S_OK);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(control->Run(), S_OK);

        std::latch start(4);
        std::atomic<bool> finish{false};
        std::vector<std::thread> streams;
        for (int i = 0; i < 3; ++i)
            streams.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int k = 0; !finish.load(); ++k) sources[i]->push(REFERENCE_TIME(k) * 333333);
            });
        start.arrive_and_wait();
        while (calls.load() < 50) std::this_thread::yield();
        ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
        int reference = -1;
        trinocle->GetReferenceCamera(&reference);
        EXPECT_EQ(reference, 0);
        const int before = calls.load();
        while (calls.load() < before + 50) std::this_thread::yield();
        ASSERT_EQ(control->Stop(), S_OK);
        finish = true;
        for (auto& t : streams) t.join();
        EXPECT_EQ(object->GetPinCount(), 4);
        for (auto& f : held) graph->RemoveFilter(f.get());
    }
    CoUninitialize();
}

}  // namespace
}  // namespace trinocle::test
