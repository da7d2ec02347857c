// Three sources push frames on their own threads through a running graph while callbacks come and go;
// Stop in the middle: once it returns, no frame reaches a sink and no callback runs.
// Run under ThreadSanitizer in CI (label "streaming").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "trinocle/testing/doubles.h"
#include "trinocle/testing/filter_graph.h"

namespace trinocle::test {
namespace {

// Waits until done() holds, for at most 30 s; false on time-out.
template <class Done>
bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// One streaming thread per source, pushing frames until finish(); joined at the latest on destruction,
// so a failed assertion never leaves a thread running. pushesAfter(i) counts the pushes source i made
// after markStopped().
class Streams {
  public:
    explicit Streams(PushSource* const* sources, int count) : m_start(count + 1) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, source = sources[i], i] {
                m_start.arrive_and_wait();
                for (int k = 0; !m_finish.load(); ++k) {
                    const bool stopped = m_stopped.load();
                    source->push(REFERENCE_TIME(k) * 333333);
                    if (stopped) ++m_pushesAfterStop[i];
                }
            });
        m_start.arrive_and_wait();
    }
    ~Streams() { finish(); }
    void markStopped() { m_stopped = true; }
    int pushesAfterStop(int i) const { return m_pushesAfterStop[i].load(); }
    void finish() {
        m_finish = true;
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
    }

  private:
    std::latch m_start;
    std::atomic<bool> m_finish{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_pushesAfterStop[3] = {};
    std::vector<std::thread> m_threads;
};

// A graph of three test sources into the 3D tracker and on to three test sinks.
class StreamingGraph : public TrinocleGraphTest {
  protected:
    StreamingGraph() : TrinocleGraphTest("trinocle_graph_streaming") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TrinocleGraphTest::SetUp());
        ASSERT_EQ(trinocle->SetTrackers(3, nullptr), S_OK);
        for (int i = 0; i < 3; ++i) {
            sources[i] = addSource({rgb(64, 48)});
            sinks[i] = addSink();
            ASSERT_EQ(graph->ConnectDirect(&sources[i]->pin(), object->GetPin(2 * i), nullptr), S_OK);
            ASSERT_EQ(graph->ConnectDirect(object->GetPin(2 * i + 1), &sinks[i]->pin(), nullptr), S_OK);
        }
        ASSERT_EQ(graph.as(control), S_OK);
    }
    void TearDown() override {
        if (control) control->Stop();
        if (graph)
            for (auto& f : added) graph->RemoveFilter(f.get());
        control = nullptr;
        TrinocleGraphTest::TearDown();
    }
    std::size_t receivedBy(int i) {
        std::lock_guard l(sinks[i]->lock);
        return sinks[i]->received.size();
    }

    ComPtr<IMediaControl> control;
    PushSource* sources[3] = {};   // borrowed from added
    RecordingSink* sinks[3] = {};  // borrowed from added
};

TEST_F(StreamingGraph, NothingFollowsStopWhileThreeCamerasStream) {
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0}, calls{0};
    auto steady = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) {
        if (stopped.load()) ++late;
        ++calls;
    });
    ASSERT_EQ(trinocle->AddCallback(steady.get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);

    Streams streams(sources, 3);
    // Callbacks come and go while the sets flow, until enough sets went through (30 s at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls.load() < 200) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << calls.load() << " sets";
        auto transient = makeObject<FunctionCallback>([](const auto&, BYTE*, IMediaSample*) {});
        trinocle->AddCallback(transient.get());
        std::this_thread::yield();
        trinocle->RemoveCallback(transient.get());
        std::vector<TrackedObject3d> objects;
        trinocle->GetTrackedObjects(&objects);
    }
    ASSERT_EQ(control->Stop(), S_OK);
    stopped = true;
    streams.markStopped();
    std::size_t received[3];
    for (int i = 0; i < 3; ++i) received[i] = receivedBy(i);
    // Every source tries again after Stop returned; nothing may get through.
    ASSERT_TRUE(waitUntil([&] {
        return streams.pushesAfterStop(0) >= 20 && streams.pushesAfterStop(1) >= 20 &&
               streams.pushesAfterStop(2) >= 20;
    }));
    streams.finish();

    EXPECT_EQ(late.load(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(receivedBy(i), received[i]);
        EXPECT_GE(received[i], 200u);
    }
}

// The camera count shrinks while all three cameras stream: the removed camera's pins stay connected but
// drop what arrives, and the two remaining cameras go on forming sets.
TEST_F(StreamingGraph, CameraCountShrinksWhileStreaming) {
    ASSERT_EQ(trinocle->SetReferenceCamera(2), S_OK);
    std::atomic<int> calls{0};
    auto counting = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) { ++calls; });
    ASSERT_EQ(trinocle->AddCallback(counting.get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);

    Streams streams(sources, 3);
    ASSERT_TRUE(waitUntil([&] { return calls.load() >= 50; }));
    ASSERT_EQ(trinocle->SetTrackers(2, nullptr), S_OK);
    int reference = -1;
    trinocle->GetReferenceCamera(&reference);
    EXPECT_EQ(reference, 0);
    const int before = calls.load();
    ASSERT_TRUE(waitUntil([&] { return calls.load() >= before + 50; }));
    ASSERT_EQ(control->Stop(), S_OK);
    streams.finish();
    EXPECT_EQ(object->GetPinCount(), 4);
}

}  // namespace
}  // namespace trinocle::test
