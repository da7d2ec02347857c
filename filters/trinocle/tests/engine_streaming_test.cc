// Four streaming threads push frames while the application thread adds and removes callbacks and
// replaces trackers. Run under ThreadSanitizer in CI (label "streaming").
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "trinocle/testing/doubles.h"

namespace trinocle::test {
namespace {

std::atomic<int> g_violations{0};

int locateAll(int, int maxObjects, const CameraInfo*, const TrackedPosition2d* table,
              TrackedObject3d* results) {
    for (int i = 0; i < maxObjects; ++i)
        results[i] = {table[i].id, float(table[i].x), float(table[i].y), 0.0f};
    return maxObjects;
}

// Draws x + 1 into the frame's first byte and reports one object at (n, x), n being the frame number the
// test wrote into bytes 1 and 2; counts calls in flight so its destruction during a call is noticed.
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
        image->imageData[0] = static_cast<unsigned char>(m_x + 1);
        m_frame = image->imageData[1] | image->imageData[2] << 8;
        std::this_thread::yield();
        --m_inCall;
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        ++m_inCall;
        objects->assign(1, TrackedObject2d{0, m_frame, m_x});
        --m_inCall;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }

  private:
    std::atomic<int> m_inCall{0};
    const int m_x;
    int m_frame = 0;  // the camera's streaming thread only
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
    // Each call gets the objects of its own set: camera 0's object at the frame number of the reference
    // frame it is given (row 0 of a bottom-up image of height 4 is row 3 from the top), unchanged while
    // other sets complete during the call.
    auto steady = makeObject<FunctionCallback>(
        [&](const std::vector<TrackedObject3d>& objects, BYTE* data, IMediaSample*) {
            const int frame = data[1] | data[2] << 8;
            auto matches = [&] {
                return objects.size() == 1 && objects[0].x == float(frame) && objects[0].y == 3.0f &&
                       data[0] == 1;
            };
            if (!matches()) ++g_violations;
            std::this_thread::yield();
            if (!matches()) ++g_violations;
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
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                data[1] = static_cast<BYTE>(k);
                data[2] = static_cast<BYTE>(k >> 8);
                engine.receive(c, sample.get());
            }
            --running;
        });
    }

    start.arrive_and_wait();
    int churns = 0;
    // At least once, also when the streams are through before this thread gets to run.
    do {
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
    } while (running.load() > 0);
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

// deactivate() returns only once no other thread is still inside the engine, so nothing follows it. The
// callback is released only once deactivate() is known to have begun.
TEST(EngineStreaming, DeactivateWaitsForACallbackInFlight) {
    RecordingOutputs outputs;
    Engine engine(&outputs);
    engine.setCameraCount(2, {});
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
        auto first = TestSample::make(0), second = TestSample::make(0);
        engine.receive(0, first.get());
        engine.receive(1, second.get());  // completes the set: the callback holds this thread
    });
    {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return entered; });
    }
    std::atomic<bool> deactivated{false};
    bool finishedWhenDeactivated = false;
    std::thread stopper([&] {
        engine.deactivate();
        deactivated = true;
        std::lock_guard l(lock);
        finishedWhenDeactivated = finished;
    });
    // Once deactivate() has begun the engine drops new frames; until then a frame on camera 1 waits in
    // its queue and holds a reference.
    auto probe = TestSample::make(10'000'000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool begun = false;
    while (!begun && std::chrono::steady_clock::now() < deadline) {
        engine.receive(1, probe.get());
        begun = TestSample::refs(probe.get()) == 1;
        engine.clearQueue(1);
        std::this_thread::yield();
    }
    EXPECT_TRUE(begun);
    EXPECT_FALSE(deactivated.load());  // still waiting for the callback
    {
        std::lock_guard l(lock);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    stream.join();
    EXPECT_TRUE(finishedWhenDeactivated);
}

}  // namespace
}  // namespace trinocle::test
