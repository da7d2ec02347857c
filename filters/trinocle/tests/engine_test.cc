// The engine through its own interface: frames in, sets out, results to callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "trinocle/testing/doubles.h"

namespace trinocle::test {
namespace {

// The location step as the tests see it: the table it was given and the camera count.
struct LocateRecord {
    // Only recordingLocate writes these fields. They describe its latest call, except calls, which
    // adds up until the record is reset.
    int calls = 0;
    int cameras = 0;
    int maxObjects = 0;
    std::vector<TrackedPosition2d> table;
};
// Global because the engine takes the location step as a plain function, which has no object to
// write to. It outlives a test, so SetUp and the per-case loop reset it.
LocateRecord g_locate;

// Records its input and "locates" each object of camera 0's row at (x, y, 0).
int recordingLocate(int cameras, int maxObjects, const CameraInfo*, const TrackedPosition2d* table,
                    TrackedObject3d* results) {
    ++g_locate.calls;
    g_locate.cameras = cameras;
    g_locate.maxObjects = maxObjects;
    // The table belongs to the caller, so its cameras * maxObjects records are copied for the test
    // to read after push has returned.
    g_locate.table.assign(table, table + cameras * maxObjects);
    // Results are packed without gaps, and n is both the next free slot and the returned count. A
    // camera 0 row with ids 4, -1, -1 writes one result and returns 1.
    int n = 0;
    for (int i = 0; i < maxObjects; ++i)
        if (table[i].id >= 0) results[n++] = {table[i].id, float(table[i].x), float(table[i].y), 0.0f};
    return n;
}

// Frames go in through push on the test's own thread. The tests check outputs, callbacks and
// results as soon as push returns, so the frame that completes a set must also carry the set
// through to delivery within that call.
class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        g_locate = {};
        engine.activate();
    }
    // The raw pointers are wrapped in ComPtrs, so the engine gets references of its own beside the
    // test's. The list may be shorter than count, and a null entry means a camera without a
    // tracker.
    void cameras(int count, std::vector<ITracker*> trackers = {}) {
        std::vector<ComPtr<ITracker>> held(trackers.begin(), trackers.end());
        engine.setCameraCount(count, std::move(held));
    }
    // The returned pointer keeps the test's own reference. A count of 1 afterwards therefore means
    // the engine has let go of the frame, and 2 means it is still queued.
    ComPtr<IMediaSample> push(int camera, REFERENCE_TIME start, long size = 64) {
        auto sample = TestSample::make(start, size);
        engine.receive(camera, sample.get());
        return sample;
    }
    int callbacksRun(const ComPtr<FunctionCallback>&) { return callbackCalls; }
    // The lambda writes into the fixture, so all callbacks made here share one counter and one
    // lastObjects. The objects are copied because the vector is only lent for the call.
    ComPtr<FunctionCallback> countingCallback() {
        return makeObject<FunctionCallback>(
            [this](const std::vector<TrackedObject3d>& objects, BYTE*, IMediaSample*) {
                ++callbackCalls;
                lastObjects = objects;
            });
    }

    // Declared before engine, which holds a pointer to it. Members are destroyed in reverse order,
    // so the outputs are still there while the engine shuts down.
    RecordingOutputs outputs;
    Engine engine{&outputs, recordingLocate};
    int callbackCalls = 0;
    std::vector<TrackedObject3d> lastObjects;
};

// Each case pushes its frames in the listed order and checks three fates: delivered, still queued,
// or discarded. A discarded frame shows up in neither list, like the 100 ms frame of the fourth
// case, which gives way to the one at 133 ms because that is nearer to camera 1's 120 ms.
TEST_F(EngineTest, FrameSetRuleTable) {
    struct Push {
        int camera;
        REFERENCE_TIME ms;
    };
    struct Case {
        const char* name;
        int cameras;
        std::vector<Push> pushes;
        std::vector<std::pair<int, REFERENCE_TIME>> delivered;  // (camera, ms) in delivery order
        std::vector<std::size_t> leftQueued;                    // frames still queued per camera (by release)
    } cases[] = {
        {"one camera: every frame is a set", 1, {{0, 0}, {0, 33}}, {{0, 0}, {0, 33}}, {0}},
        {"10 ms apart: a set without discards", 2, {{0, 100}, {1, 110}}, {{0, 100}, {1, 110}}, {0, 0}},
        {"20 ms apart, one frame on the older camera: incomplete", 2, {{0, 100}, {1, 120}}, {}, {1, 1}},
        {"20 ms apart, then the older camera's next frame",
         2,
         {{0, 100}, {1, 120}, {0, 133}},
         {{0, 133}, {1, 120}},
         {0, 0}},
        {"-30/+5 ms: the -30 ms frame goes", 2, {{0, 70}, {0, 105}, {1, 100}}, {{0, 105}, {1, 100}}, {0, 0}},
        {"-40/+60 ms: the -40 ms frame stays with more than one queued",
         2,
         {{0, 60}, {0, 160}, {1, 100}},
         {{0, 60}, {1, 100}},
         {1, 0}},
        {"a front time of 0 never stays the minimum", 2, {{0, 0}, {1, 50}}, {{0, 0}, {1, 50}}, {0, 0}},
        {"three cameras, the first camera's 40 ms lag trimmed",
         3,
         {{0, 60}, {0, 95}, {1, 100}, {2, 101}},
         {{0, 95}, {1, 100}, {2, 101}},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOutputs out;
        // A fresh engine and fresh outputs per case, so no frame left queued by one case can
        // complete a set in the next.
        Engine e(&out, recordingLocate);
        e.activate();
        e.setCameraCount(c.cameras, {});
        // Keeps each sample alive to the end of the case, in push order, so that held[i] belongs
        // to pushes[i] when the references are counted.
        std::vector<ComPtr<IMediaSample>> held;
        for (const Push& p : c.pushes) {
            held.push_back(TestSample::make(p.ms * kMs));
            e.receive(p.camera, held.back().get());
        }
        std::vector<std::pair<int, REFERENCE_TIME>> delivered;
        for (auto [camera, start] : out.frames) delivered.push_back({camera, start / kMs});
        EXPECT_EQ(delivered, c.delivered);
        // Queued frames hold one reference beside the test's own.
        std::vector<std::size_t> queued(c.cameras, 0);
        // Delivered and discarded frames are both back at one reference, so this counts queued
        // frames only. In the -40/+60 ms case the 160 ms frame is the one left, giving {1, 0}.
        for (std::size_t i = 0; i < held.size(); ++i)
            if (TestSample::refs(held[i].get()) > 1) ++queued[c.pushes[i].camera];
        EXPECT_EQ(queued, c.leftQueued);
    }
}

TEST_F(EngineTest, TimesCompareOnTheirLow32Bits) {
    // 2^32 x 100 ns apart, equal low words: the trimming pass sees no distance at all.
    cameras(2);
    // The full times lie about 429 seconds apart. Compared in 64 bits, camera 0's single frame
    // would be far too old and the set would stay incomplete, as in the 20 ms case of the table
    // above.
    const REFERENCE_TIME far = (REFERENCE_TIME{1} << 32) + 100 * kMs;
    push(0, 100 * kMs);
    push(1, far);
    ASSERT_EQ(outputs.frames.size(), 2u);
    // Only the comparison is cut to 32 bits; the frame goes downstream with its full start time.
    EXPECT_EQ(outputs.frames[1].second, far);
}

TEST_F(EngineTest, WithoutObjectsResultsAreEmptyLocationIsSkippedAndEverythingFlows) {
    auto silent = makeObject<FixedTracker>();
    // Covers both ways of having no objects: camera 0 has no tracker at all, and camera 1 has one
    // that runs but reports nothing.
    cameras(2, {nullptr, silent.get()});
    engine.setFormat(1, rgbHeader(8, 2, TS_ORIGIN_TL));
    auto callback = countingCallback();
    engine.addCallback(callback.get());
    // Seeded with an object so that finding the list empty later proves the callback was handed an
    // empty vector, and not merely that nothing was written.
    lastObjects = {{7, 1, 2, 3}};

    auto a = push(0, 0, 64);
    auto b = push(1, 5 * kMs, 64);
    EXPECT_EQ(silent->processed.load(), 1);
    EXPECT_EQ(g_locate.calls, 0);
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_TRUE(lastObjects.empty());
    EXPECT_TRUE(engine.results().empty());
    // The same sample objects went downstream, and no reference stayed behind.
    ASSERT_EQ(outputs.samples.size(), 2u);
    EXPECT_EQ(outputs.samples[0], a.get());
    EXPECT_EQ(outputs.samples[1], b.get());
    EXPECT_EQ(TestSample::refs(a.get()), 1);
    EXPECT_EQ(TestSample::refs(b.get()), 1);
}

TEST_F(EngineTest, LocationTableIsCameraMajorWithEmptyRecordsAndTopDownRows) {
    // The cameras report different numbers of objects, one and three. The larger number sets the
    // row length, so the table has 2 * 3 = 6 records and camera 0's row is filled up with two
    // empty ones of id -1.
    auto one = makeObject<FixedTracker>(std::vector<TrackedObject2d>{{4, 10, 0}});
    auto three = makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, 1, 2}, {1, 3, 4}, {2, 5, 6}});
    cameras(2, {one.get(), three.get()});
    const PxlImage bottomUp = rgbHeader(320, 240, TS_ORIGIN_BL);
    const PxlImage topDown = rgbHeader(320, 240, TS_ORIGIN_TL);
    engine.setFormat(0, bottomUp);
    engine.setFormat(1, topDown);

    push(0, 0, bottomUp.imageSize);
    push(1, 0, topDown.imageSize);
    ASSERT_EQ(g_locate.calls, 1);
    EXPECT_EQ(g_locate.cameras, 2);
    ASSERT_EQ(g_locate.maxObjects, 3);
    // Camera c's object i is at c * maxObjects + i, so t[0] to t[2] are camera 0 and t[3] to t[5]
    // are camera 1.
    const auto& t = g_locate.table;
    EXPECT_EQ(t[0].id, 4);
    EXPECT_EQ(t[0].x, 10);
    EXPECT_EQ(t[0].y, 239);  // bottom-up frame of height 240: row 0 is the picture's last
    EXPECT_EQ(t[1].id, -1);
    EXPECT_EQ(t[2].id, -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t[3 + i].id, i);
        EXPECT_EQ(t[3 + i].y, 2 * i + 2);  // top-down frame: unchanged
    }
    // The results are what the location step wrote, cut to its count.
    const auto results = engine.results();
    // Three records per camera were offered, but recordingLocate skips the two with id -1 and
    // returns 1.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, 4);
}

// An object a tracker says it does not see is no ray: it is left out of location, and the set's quality
// says who saw what, which objects were located and by how many cameras; inside a callback the quality
// is that set's.
TEST_F(EngineTest, ObjectsTheirTrackersDoNotSeeAreLeftOutAndTheQualitySaysWhy) {
    using S = TrackingState;
    struct Case {
        const char* what;
        std::vector<S> states0, states1, states2;  // objects 0 and 1 of each camera
        std::vector<int> located;                  // ids the location step got from camera 0's row
        int tableIds;                              // records with an id in the whole table
    };
    // With three cameras of two objects each the table can hold six ids. One lost view leaves
    // five, and with no object seen none remain.
    const Case cases[] = {
        {"every object seen", {S::Seen, S::Seen}, {S::Seen, S::Seen}, {S::Seen, S::Seen}, {0, 1}, 6},
        {"object 1 lost in camera 0", {S::Seen, S::Lost}, {S::Seen, S::Seen}, {S::Seen, S::Seen}, {0}, 5},
        {"no camera has learnt",
         {S::Learning, S::Learning},
         {S::NoColour, S::NoColour},
         {S::NoDistinctColour, S::NoDistinctColour},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be cleared per case: if the location step is not run because no object is seen, the
        // table would otherwise still show the previous case's ids.
        g_locate = {};
        // Cameras that survive a change of count keep their state, so going to zero first makes
        // all three start anew for this case.
        engine.setCameraCount(0, {});
        const std::vector<TrackedObject2d> objects{{0, 10, 20}, {1, 30, 40}};
        // adopt takes over the reference the new object starts with; wrapping it the usual way
        // would add a second one that nobody releases.
        auto a = ComPtr<ITracker>::adopt(new JudgingTracker(objects, c.states0));
        auto b = ComPtr<ITracker>::adopt(new JudgingTracker(objects, c.states1));
        auto d = ComPtr<ITracker>::adopt(new JudgingTracker(objects, c.states2));
        cameras(3, {a.get(), b.get(), d.get()});
        const PxlImage topDown = rgbHeader(32, 24, TS_ORIGIN_TL);
        for (int i = 0; i < 3; ++i) engine.setFormat(i, topDown);
        TrinocleSetQuality inCallback;
        auto callback =
            makeObject<FunctionCallback>([&](const std::vector<TrackedObject3d>&, BYTE*, IMediaSample*) {
                // Asks the engine from within its own callback, so the query has to work while a
                // set is being delivered.
                inCallback = engine.setQuality();
            });
        ASSERT_EQ(engine.addCallback(callback.get()), S_OK);
        for (int i = 0; i < 3; ++i) push(i, 0, topDown.imageSize);
        // The lambda refers to inCallback, which ends with this loop pass. Left registered, the
        // callback would write to a dead variable in the next case.
        engine.removeCallback(callback.get());

        int ids = 0;
        for (const auto& r : g_locate.table) ids += r.id >= 0;
        EXPECT_EQ(ids, c.tableIds);
        std::vector<int> located;
        for (const TrackedObject3d& o : engine.results()) located.push_back(o.id);
        EXPECT_EQ(located, c.located);

        const TrinocleSetQuality q = engine.setQuality();
        // One view per camera and object, 3 * 2 = 6, camera by camera: index 1 is camera 0's
        // object 1 and index 5 is camera 2's object 1. Unseen objects are listed too, with their
        // state.
        ASSERT_EQ(q.views.size(), 6u);
        EXPECT_EQ(q.views[1].camera, 0);
        EXPECT_EQ(q.views[1].id, 1);
        EXPECT_EQ(q.views[1].state, c.states0[1]);
        EXPECT_EQ(q.views[5].state, c.states2[1]);
        ASSERT_EQ(q.objects.size(), 2u);
        for (const TrinocleObjectQuality& o : q.objects) {
            const bool wasLocated = std::count(located.begin(), located.end(), o.id) > 0;
            EXPECT_EQ(bool(o.valid), wasLocated) << "object " << o.id;
        }
        // Not located: the cameras that saw it.
        if (located.size() == 1) {
            // Only the case with object 1 lost in camera 0 gets here. Cameras 1 and 2 still saw
            // the object, so it counts two cameras although it was not located.
            EXPECT_EQ(q.objects[1].cameras, 2);
        }
        EXPECT_EQ(inCallback.views.size(), q.views.size());
        EXPECT_EQ(inCallback.objects.size(), q.objects.size());
    }
}

TEST_F(EngineTest, TrackerSeesTheFrameBufferAndItsFormatOnly) {
    auto tracker = makeObject<FixedTracker>();
    cameras(1, {tracker.get()});
    const PxlImage format = rgbHeader(8, 2, TS_ORIGIN_BL);
    engine.setFormat(0, format);
    EXPECT_EQ(tracker->formats, 1);
    // SetFormat passes the header alone; there is no frame yet whose pixels it could point to.
    EXPECT_EQ(tracker->lastFormat.imageData, nullptr);
    auto sample = push(0, 0, format.imageSize);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // The tracker works on the sample's own buffer and not on a copy, so what it draws is visible
    // downstream.
    EXPECT_EQ(tracker->lastImageData, buffer);
    // A buffer smaller than the format is not handed to the tracker, but still flows.
    push(0, 33 * kMs, format.imageSize - 1);
    EXPECT_EQ(tracker->processed.load(), 1);
    EXPECT_EQ(outputs.frames.size(), 2u);

    // A replacing tracker learns the camera's format before its first frame.
    auto next = makeObject<FixedTracker>();
    engine.setTracker(0, asTracker(next));
    EXPECT_EQ(next->formats, 1);
    // Only the test's reference is left, so the engine released the old tracker when it was
    // replaced.
    EXPECT_EQ(tracker->refs(), 1u);
}

// Lines of text that contain needle.
int linesWith(const std::string& text, const std::string& needle) {
    int n = 0;
    // Counts occurrences that do not overlap, which equals the number of lines while needle
    // appears at most once in each. Needle must not be empty, because the search moves on by its
    // length.
    for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
    return n;
}

TEST_F(EngineTest, FailingTrackersAndCallbacksAreReportedOnceAndTheStreamGoesOn) {
    auto inProcess = makeObject<FixedTracker>();
    inProcess->throwInProcess = true;
    auto inObjects = makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, 1, 1}});
    inObjects->throwInGetObjects = true;
    // This tracker does hold an object, so a location call would reveal that the engine had asked
    // for objects after Process failed.
    auto failing = makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, 2, 2}});
    failing->processResult = E_FAIL;
    cameras(3, {inProcess.get(), inObjects.get(), failing.get()});
    for (int c = 0; c < 3; ++c) engine.setFormat(c, rgbHeader(8, 2, TS_ORIGIN_TL));
    auto callback = countingCallback();
    auto throwing = makeObject<FunctionCallback>([](const std::vector<TrackedObject3d>&, BYTE*,
                                                    IMediaSample*) { throw std::runtime_error("host bug"); });
    auto refusing =
        makeObject<FunctionCallback>([](const std::vector<TrackedObject3d>&, BYTE*, IMediaSample*) {});
    refusing->result = E_UNEXPECTED;
    // The two failing callbacks are registered ahead of the counting one, which therefore runs
    // only if the engine carries on past both.
    engine.addCallback(throwing.get());
    engine.addCallback(refusing.get());
    engine.addCallback(callback.get());

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) push(c, i * 33 * kMs);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outputs.frames.size(), 9u);
    EXPECT_EQ(callbackCalls, 3);  // the callbacks before it failed; it still ran every time
    // A failed tracker's frame has no objects, so nothing is located.
    EXPECT_EQ(g_locate.calls, 0);
    // Three trackers and two callbacks fail in each of three sets, which makes 15 failures but
    // only one line for each culprit.
    EXPECT_EQ(linesWith(log, "\n"), 5) << log;
    EXPECT_EQ(linesWith(log, "camera 0's tracker threw \"tracker failed\""), 1) << log;
    EXPECT_EQ(linesWith(log, "camera 1's tracker threw \"tracker failed\""), 1) << log;
    EXPECT_EQ(linesWith(log, "camera 2's tracker Process returned 0x80004005"), 1) << log;
    EXPECT_EQ(linesWith(log, "threw \"host bug\""), 1) << log;
    EXPECT_EQ(linesWith(log, "Callback returned 0x8000FFFF"), 1) << log;

    // A new tracker on a camera is reported afresh.
    auto next = makeObject<FixedTracker>();
    next->throwInProcess = true;
    // Replacing the tracker resets what was already reported for camera 0, so the same kind of
    // failure is logged once more.
    engine.setTracker(0, asTracker(next));
    testing::internal::CaptureStderr();
    for (int c = 0; c < 3; ++c) push(c, 3 * 33 * kMs);
    EXPECT_EQ(linesWith(testing::internal::GetCapturedStderr(), "camera 0's tracker threw"), 1);
    engine.removeCallback(throwing.get());
    engine.removeCallback(refusing.get());
}

TEST_F(EngineTest, EndOfStreamWaitsForEveryCameraThenDropsQueuesAndNotifiesAllOutputs) {
    cameras(3);
    // Cameras 1 and 2 have no frame, so the set cannot complete and this one stays queued until
    // the streams end.
    auto queued = push(0, 0);
    engine.endOfStream(0);
    engine.endOfStream(1);
    engine.endOfStream(1);  // a repeated notice counts once
    EXPECT_TRUE(outputs.endOfStream.empty());
    EXPECT_EQ(TestSample::refs(queued.get()), 2);
    engine.endOfStream(2);
    EXPECT_EQ(outputs.endOfStream, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(TestSample::refs(queued.get()), 1);  // dropped unprocessed
    EXPECT_TRUE(outputs.frames.empty());
}

TEST_F(EngineTest, ClearingAQueueForgetsItsFramesAndItsEndOfStream) {
    cameras(2);
    auto queued = push(0, 0);
    engine.endOfStream(0);
    // Without resetting the end-of-stream mark here, camera 1's notice below would complete the
    // count and end the outputs while camera 0 is streaming again.
    engine.clearQueue(0);
    EXPECT_EQ(TestSample::refs(queued.get()), 1);
    engine.endOfStream(1);
    EXPECT_TRUE(outputs.endOfStream.empty());  // camera 0 streams again after its flush
    engine.endOfStream(0);
    EXPECT_EQ(outputs.endOfStream.size(), 2u);
}

TEST_F(EngineTest, InactiveEngineDropsFramesAndStaleCameraIndexesAreIgnored) {
    cameras(1);
    engine.deactivate();
    auto dropped = push(0, 0);
    EXPECT_TRUE(outputs.frames.empty());
    EXPECT_EQ(TestSample::refs(dropped.get()), 1);
    engine.activate();
    // With one camera only index 0 exists. Both pushes must be dropped without touching any queue,
    // and the valid push after them shows that the engine still works.
    push(5, 0);
    push(-1, 0);
    EXPECT_TRUE(outputs.frames.empty());
    push(0, 0);
    EXPECT_EQ(outputs.frames.size(), 1u);
}

TEST_F(EngineTest, CameraCountChangeKeepsSurvivorsAndBringsTheReferenceCameraBack) {
    auto kept = makeObject<FixedTracker>();
    auto dropped = makeObject<FixedTracker>();
    cameras(3, {kept.get(), nullptr, dropped.get()});
    EXPECT_EQ(engine.setReferenceCamera(3), E_INVALIDARG);
    EXPECT_EQ(engine.setReferenceCamera(2), S_OK);
    // Queued on the camera about to be removed, and also the reference camera, so a single change
    // of count tests both the release of its frames and the fallback to camera 0.
    auto queued = push(2, 0);
    // The empty tracker list does not clear the remaining cameras: camera 0 still has its tracker
    // afterwards.
    engine.setCameraCount(2, {});
    EXPECT_EQ(engine.referenceCamera(), 0);
    EXPECT_EQ(engine.tracker(0).get(), kept.get());
    EXPECT_EQ(dropped->refs(), 1u);
    EXPECT_EQ(TestSample::refs(queued.get()), 1);
    EXPECT_EQ(engine.cameraInfos().size(), 2u);
    EXPECT_EQ(engine.setReferenceCamera(2), E_INVALIDARG);
}

TEST_F(EngineTest, CallbacksRunInOrderOncePerSetWithTheReferenceFrame) {
    cameras(2);
    ASSERT_EQ(engine.setReferenceCamera(1), S_OK);
    // Stores plain pointers so that the record adds no reference, which would spoil the count of 1
    // expected for the sample below.
    std::vector<std::pair<int, IMediaSample*>> calls;
    std::vector<BYTE*> buffers;
    auto first = makeObject<FunctionCallback>([&](const auto&, BYTE* data, IMediaSample* sample) {
        calls.push_back({1, sample});
        buffers.push_back(data);
    });
    auto second = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample* sample) {
        calls.push_back({2, sample});
    });
    EXPECT_EQ(engine.addCallback(nullptr), E_INVALIDARG);
    engine.addCallback(first.get());
    engine.addCallback(second.get());
    engine.addCallback(first.get());  // twice: called twice
    // One reference is the test's own, and each of the two registrations holds another.
    EXPECT_EQ(first->refs(), 3u);

    push(0, 0);
    auto reference = push(1, 0);
    BYTE* referenceBuffer = nullptr;
    reference->GetPointer(&referenceBuffer);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(1, reference.get()));
    EXPECT_EQ(calls[1], std::make_pair(2, reference.get()));
    EXPECT_EQ(calls[2], std::make_pair(1, reference.get()));
    EXPECT_EQ(buffers[0], referenceBuffer);
    EXPECT_EQ(TestSample::refs(reference.get()), 1);

    EXPECT_EQ(engine.removeCallback(nullptr), E_INVALIDARG);
    auto stranger = countingCallback();
    // Removing a callback that was never registered succeeds and changes nothing, while null is an
    // error.
    EXPECT_EQ(engine.removeCallback(stranger.get()), S_OK);
    EXPECT_EQ(engine.removeCallback(first.get()), S_OK);  // the first registration only
    EXPECT_EQ(first->refs(), 2u);
    calls.clear();
    push(0, 33 * kMs);
    push(1, 33 * kMs);
    ASSERT_EQ(calls.size(), 2u);
    // The order was first, second, first. With second now leading, it was the earlier registration
    // of first that went.
    EXPECT_EQ(calls[0].first, 2);
    EXPECT_EQ(calls[1].first, 1);
}

TEST_F(EngineTest, CallbackMayRemoveItselfAndIsReleasedAfterItsCall) {
    cameras(1);
    // Filled in once the callback exists, because the lambda cannot name the object it is about to
    // become part of. It has to be set before the first push.
    ITrinocleCallback* self = nullptr;
    int calls = 0;
    auto callback = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) {
        ++calls;
        // Changes the callback list while the engine is going through it and drops the engine's
        // reference to the very object that is running, so that object must stay alive until its
        // call returns.
        EXPECT_EQ(engine.removeCallback(self), S_OK);
    });
    self = callback.get();
    engine.addCallback(self);
    push(0, 0);
    // A second set, which would raise calls to 2 if the removal had not taken effect.
    push(0, 33 * kMs);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(callback->refs(), 1u);
}

}  // namespace
}  // namespace trinocle::test
