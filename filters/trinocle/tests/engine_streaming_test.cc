// Four streaming threads push frames while the application thread adds and removes callbacks and
// replaces trackers. Run under ThreadSanitizer in CI (label "streaming").
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "test_support.h"

namespace trinocle::test {
namespace {

std::atomic<int> g_violations{0};

int locateAll(int, int maxObjects, const CameraInfo*, const TrackedObject2d* table, TrackedObject3d* results) {
    for (int i = 0; i < maxObjects; ++i) results[i] = {table[i].id, float(table[i].x), float(table[i].y), 0.0f};
    return maxObjects;
}

// Reports one object; counts calls in flight so its destruction during a call is noticed.
class GuardedTracker final : public TestObject<ITracker> {
public:
    explicit GuardedTracker(int x) : m_x(x) {}
    ~GuardedTracker() override {
        if (m_inCall.load() != 0) ++g_violations;
    }
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage* image) override {
        ++m_inCall;
        image->imageData[0] = static_cast<unsigned char>(m_x);  // draws into the frame
        std::this_thread::yield();
        --m_inCall;
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        ++m_inCall;
        objects->assign(1, TrackedObject2d{0, m_x, 1});
        --m_inCall;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }

private:
    std::atomic<int> m_inCall{0};
    const int m_x;
};

TEST(EngineStreaming, CallbacksAndTrackersChangeSafelyWhileFourCamerasStream) {
    constexpr int kCameras = 4;
    constexpr int kFrames = 400;
    RecordingOutputs outputs;
    Engine engine(&outputs, locateAll);
    engine.setCameraCount(kCameras, {});
    const PxlImage format = rgbHeader(16, 4, TS_ORIGIN_BL);
    for (int c = 0; c < kCameras; ++c) {
        engine.setFormat(c, format);
        engine.setTracker(c, asTracker(makeObject<GuardedTracker>(c)));
    }
    engine.activate();

    std::atomic<int> steadyCalls{0};
    auto steady = makeObject<FunctionCallback>([&](const std::vector<TrackedObject3d>& objects, BYTE*, IMediaSample*) {
        const auto before = objects;
        std::this_thread::yield();
        if (objects.size() != before.size()) ++g_violations;  // the list must not change during the call
        ++steadyCalls;
    });
    engine.addCallback(steady.get());

    std::latch start(kCameras + 1);
    std::atomic<int> running{kCameras};
    std::vector<std::thread> streams;
    for (int c = 0; c < kCameras; ++c) {
        streams.emplace_back([&, c] {
            start.arrive_and_wait();
            for (int k = 0; k < kFrames; ++k) {
                auto sample = TestSample::make(k * 333333, format.imageSize);
                engine.receive(c, sample.get());
            }
            --running;
        });
    }

    start.arrive_and_wait();
    int churns = 0;
    while (running.load() > 0) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto transient = makeObject<FunctionCallback>([removed](const auto&, BYTE*, IMediaSample*) {
            if (removed->load()) ++g_violations;  // called after RemoveCallback returned
        });
        engine.addCallback(transient.get());
        std::this_thread::yield();
        engine.removeCallback(transient.get());
        removed->store(true);
        if (transient->refs() != 1) ++g_violations;  // the engine let go of it
        engine.setTracker(churns % kCameras, asTracker(makeObject<GuardedTracker>(churns % kCameras)));
        engine.results();
        engine.cameraInfos();
        ++churns;
    }
    for (auto& t : streams) t.join();
    engine.deactivate();

    EXPECT_EQ(g_violations.load(), 0);
    std::size_t setsDelivered = 0;
    for (auto [camera, startTime] : outputs.frames)
        if (camera == 0) ++setsDelivered;
    EXPECT_GT(setsDelivered, 0u);
    EXPECT_EQ(static_cast<std::size_t>(steadyCalls.load()), setsDelivered);
    EXPECT_EQ(outputs.frames.size(), setsDelivered * kCameras);
    EXPECT_GT(churns, 0);
}

// deactivate() returns only once no other thread is still inside the engine, so nothing follows it.
TEST(EngineStreaming, DeactivateWaitsForACallbackInFlight) {
    RecordingOutputs outputs;
    Engine engine(&outputs);
    engine.setCameraCount(1, {});
    engine.activate();
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, release = false, finished = false;
    auto blocking = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) {
        std::unique_lock l(lock);
        entered = true;
        changed.notify_all();
        changed.wait(l, [&] { return release; });
        finished = true;
    });
    engine.addCallback(blocking.get());
    std::thread stream([&] {
        auto sample = TestSample::make(0);
        engine.receive(0, sample.get());
    });
    {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return entered; });
    }
    std::thread stopper([&] {
        engine.deactivate();
        std::lock_guard l(lock);
        EXPECT_TRUE(finished);
    });
    {
        std::lock_guard l(lock);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    stream.join();
}

}  // namespace
}  // namespace trinocle::test
