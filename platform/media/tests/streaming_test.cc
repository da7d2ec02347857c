// Streaming: allocators under contention, output queue threads, whole graphs running, stopping,
// flushing and completing. Run under ThreadSanitizer by CI (label "streaming").
#include <thread>

#include "kitfilters.h"
#include "testenv.h"

namespace {

// --- allocator ---

TEST(MediaAllocatorStreamingTest, GetBufferWaitsForAReleasedBufferAndDecommitWakesWaiters) {
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CreateMemoryAllocator(a.put()), S_OK);
    // The pool has a single 32-byte buffer, so once held has it every further GetBuffer must wait
    // or fail.
    ALLOCATOR_PROPERTIES req{1, 32, 1, 0}, act{};
    ASSERT_EQ(a->SetProperties(&req, &act), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
    BYTE* heldPtr = nullptr;
    held->GetPointer(&heldPtr);

    // A waiter gets the buffer once it comes back.
    HRESULT got = E_FAIL;
    BYTE* gotPtr = nullptr;
    // The result does not depend on timing: if the thread starts only after the release below,
    // GetBuffer succeeds at once. The join orders its writes to got and gotPtr before the reads,
    // so neither needs a lock.
    std::thread waiter([&] {
        ComPtr<IMediaSample> s;
        got = a->GetBuffer(s.put(), nullptr, nullptr, 0);
        // s lets go at the end of the lambda and so returns the only buffer, which the next
        // GetBuffer of the test needs.
        if (s) s->GetPointer(&gotPtr);
    });
    held.reset();
    waiter.join();
    EXPECT_EQ(got, S_OK);
    EXPECT_EQ(gotPtr, heldPtr);

    // A waiter is released by Decommit.
    ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
    // held keeps the only buffer here, so nothing but Decommit can end this wait. If the thread
    // comes late and calls GetBuffer after Decommit, the expected error is the same.
    std::thread blocked([&] {
        ComPtr<IMediaSample> s;
        got = a->GetBuffer(s.put(), nullptr, nullptr, 0);
    });
    a->Decommit();
    blocked.join();
    EXPECT_EQ(got, VFW_E_NOT_COMMITTED);
    held.reset();  // the last buffer back completes the decommit
    ComPtr<IMediaSample> after;
    EXPECT_EQ(a->GetBuffer(after.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(MediaAllocatorStreamingTest, ManyHandOversBetweenThreadsLoseNoWakeUp) {
    // One buffer passed back and forth: each GetBuffer must wake when the other thread releases it.
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CreateMemoryAllocator(a.put()), S_OK);
    ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, act{};
    ASSERT_EQ(a->SetProperties(&req, &act), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    std::mutex m;
    std::condition_variable cv;
    IMediaSample* slot = nullptr;
    bool done = false;
    // The consumer takes the sample out of the slot under the lock and releases it outside, so the
    // release that wakes the producer never happens with m held.
    std::thread consumer([&] {
        for (;;) {
            IMediaSample* s;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return slot || done; });
                // The slot is tested rather than done: when both are set, the last sample is still
                // taken and released, and the next pass ends the thread.
                if (!slot) return;
                s = std::exchange(slot, nullptr);
            }
            s->Release();
        }
    });
    // The slot is always empty when it is filled. With one buffer, GetBuffer can return only after
    // the consumer has taken the previous sample out and released it. A lost wake-up would show as
    // a hang, not as a failed check.
    for (int i = 0; i < 5000; i++) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        {
            std::lock_guard lock(m);
            slot = s;
        }
        cv.notify_one();
    }
    {
        // Setting done under the lock keeps it from falling between the consumer's test of the
        // condition and its sleep, where the notification would be missed.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    consumer.join();
    EXPECT_EQ(a->Decommit(), S_OK);
}

// --- output queue ---

class MediaQueueTest : public ::testing::Test {
  protected:
    // A 4 by 4 RGB24 frame takes 48 bytes, but these tests look at media times and never at
    // pixels, so buffers of 16 bytes are enough.
    void SetUp() override {
        src->proposals = {media::makeVideoType(MEDIASUBTYPE_RGB24, 4, 4, 24)};
        src->accepts = src->proposals;
        ASSERT_EQ(src->pin.Connect(&sink->pin, nullptr), S_OK);
        ASSERT_EQ(CreateMemoryAllocator(alloc.put()), S_OK);
        ALLOCATOR_PROPERTIES req{8, 16, 1, 0}, act{};
        alloc->SetProperties(&req, &act);
        alloc->Commit();
        ASSERT_EQ(sink->Pause(), S_OK);
    }
    void TearDown() override {
        // The order matters. The gate opens first, because destroying the queue joins a worker
        // that may be blocked in the sink. Only when the queue is gone has it given back its
        // samples, so the count is read after that and before the allocator is decommitted.
        sink->openGate();
        queue.reset();
        sink->Stop();
        src->pin.Disconnect();
        sink->pin.Disconnect();
        EXPECT_EQ(static_cast<CMemAllocator*>(static_cast<IMemAllocator*>(alloc.get()))->OutstandingBuffers(),
                  0);
        alloc->Decommit();
        src->Release();
        sink->Release();
    }
    // In automatic mode the queue chooses by itself whether it needs a worker thread and bQueue
    // has no effect; otherwise bQueue decides. The batch size and exact apply only to a queue with
    // a thread.
    void makeQueue(BOOL bAuto, BOOL bQueue, LONG batch = 1, BOOL exact = FALSE) {
        HRESULT hr = S_OK;
        queue = std::make_unique<COutputQueue>(&sink->pin, &hr, bAuto, bQueue, batch, exact);
        ASSERT_EQ(hr, S_OK);
    }
    void send(LONGLONG mediaTime) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        // The media time serves as the sample's identity in the sink's log: send(2) stamps the
        // range 2 to 3, and the log shows mediaStart 2.
        LONGLONG e = mediaTime + 1;
        s->SetMediaTime(&mediaTime, &e);
        queue->Receive(s);  // takes our reference
    }

    // Both are held by plain pointers and given up with Release at the end of TearDown, once the
    // pins are disconnected.
    ProposingSource* src = new ProposingSource;
    RecordingSink* sink = new RecordingSink;
    ComPtr<IMemAllocator> alloc;
    std::unique_ptr<COutputQueue> queue;
};

using Kind = RecordingSink::Entry::Kind;

TEST_F(MediaQueueTest, AutomaticModeDeliversOnTheCallerWhenDownstreamCannotBlock) {
    // This has to be set before the queue is made, because the queue settles on its mode while it
    // is constructed. bQueue is TRUE below to show that automatic mode ignores it.
    sink->canBlock = false;
    makeQueue(TRUE, TRUE);
    EXPECT_FALSE(queue->IsQueued());
    send(0);
    // No wait is needed: without a worker, the sample has been delivered by the time Receive
    // returns.
    auto log = sink->entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
}

TEST_F(MediaQueueTest, WorkerThreadKeepsSamplesSegmentsAndEndOfStreamInOrder) {
    // bQueue is FALSE here and a thread is still expected, since the sink may block and the mode
    // is automatic.
    makeQueue(TRUE, FALSE);
    ASSERT_TRUE(queue->IsQueued());
    send(0);
    send(1);
    queue->NewSegment(0, 100, 1.0);
    send(2);
    queue->EOS();
    // Five entries are three samples, one segment and one end of stream. The worker logs them
    // later than the calls above, so the test has to wait before it reads the log.
    ASSERT_TRUE(sink->waitForEntries(5));
    auto log = sink->entries();
    std::vector<Kind> kinds;
    for (auto& e : log) kinds.push_back(e.kind);
    std::vector<Kind> expected = {Kind::Sample, Kind::Sample, Kind::NewSegment, Kind::Sample,
                                  Kind::EndOfStream};
    EXPECT_EQ(kinds, expected);
    // Entry 3 is the sample sent after the new segment, which shows that the segment did not
    // overtake or fall behind its neighbours.
    EXPECT_EQ(log[3].mediaStart, 2);
    for (auto& e : log) EXPECT_NE(e.thread, std::this_thread::get_id());
}

TEST_F(MediaQueueTest, ExactBatchesWaitUntilFullOrSentAnyway) {
    // With exact batches of 3, samples 0 and 1 alone would stay in the queue. SendAnyway pushes
    // the part batch out, and samples 2, 3 and 4 then fill a batch and leave without help.
    makeQueue(FALSE, TRUE, 3, TRUE);
    send(0);
    send(1);
    queue->SendAnyway();
    // Waiting here makes sure that the first two have left before more are sent; otherwise sample
    // 2 could complete their batch and hide a SendAnyway that does nothing.
    ASSERT_TRUE(sink->waitForEntries(2));
    send(2);
    send(3);
    send(4);
    ASSERT_TRUE(sink->waitForEntries(5));
    auto log = sink->entries();
    for (std::size_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i].mediaStart, LONGLONG(i));
}

TEST_F(MediaQueueTest, FlushDropsWaitingSamplesAndReleasesABlockedDelivery) {
    makeQueue(FALSE, TRUE);
    sink->closeGate();
    send(0);
    ASSERT_TRUE(sink->waitUntilBlocked());  // the worker is stuck downstream with sample 0
    // The only worker is stuck with sample 0, so these two stay in the queue, where the flush has
    // to find them.
    send(1);
    send(2);
    queue->BeginFlush();  // passes at once and opens the gate
    IMediaSample* dropped = nullptr;
    // The pool has eight buffers and samples 0 to 2 use at most three, so this call does not
    // block. It bypasses send because the result of Receive is checked.
    ASSERT_EQ(alloc->GetBuffer(&dropped, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(queue->Receive(dropped), S_FALSE);  // dropped while flushing
    queue->EndFlush();
    send(3);
    queue->EOS();
    // The log is complete at five entries. The checks below pin down its two ends and the samples
    // in it, but not where EndFlush stands between them.
    ASSERT_TRUE(sink->waitForEntries(5));
    auto log = sink->entries();
    // BeginFlush, then sample 0 that was already downstream, EndFlush, sample 3, end of stream.
    std::vector<Kind> kinds;
    std::vector<LONGLONG> media;
    for (auto& e : log) {
        kinds.push_back(e.kind);
        if (e.kind == Kind::Sample) media.push_back(e.mediaStart);
    }
    EXPECT_EQ(kinds.front(), Kind::BeginFlush);
    // Samples 1 and 2 are missing because they were still waiting when the flush began; sample 0
    // had already left the queue.
    EXPECT_EQ(media, (std::vector<LONGLONG>{0, 3}));
    EXPECT_EQ(kinds.back(), Kind::EndOfStream);
}

TEST_F(MediaQueueTest, DestroyingTheQueueReleasesWhatWaits) {
    makeQueue(FALSE, TRUE);
    sink->closeGate();
    send(0);
    ASSERT_TRUE(sink->waitUntilBlocked());
    send(1);
    send(2);
    sink->openGate();
    queue.reset();  // joins the worker; samples 1 and 2 are released, not delivered later
    // The open gate lets the worker go on before the queue is destroyed, so how far it gets
    // depends on timing. Sample 0 was already downstream, which gives at least one entry, and only
    // three samples were sent.
    auto n = sink->entries().size();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 3u);
}

// --- graphs ---

class MediaStreamingGraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerTestFilters();
        graph = create<IGraphBuilder>(CLSID_FilterGraph);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
    }
    void TearDown() override {
        // control is null if SetUp could not create the graph. Stopping here ends the streaming
        // threads before the members release the filters; some tests leave an endless source
        // running.
        if (control) control->Stop();
    }
    // Without a reference clock the renderer does not wait for a sample's start time, so frames
    // pass as fast as the buffers come back.
    void noClock() { graph.as<IMediaFilter>()->SetSyncSource(nullptr); }

    // source -> pass-through -> renderer
    void buildChain(const TestSourceSettings& s) {
        source = create<IBaseFilter>(CLSID_QTestSource);
        pass = create<IBaseFilter>(CLSID_QTestPassThrough);
        renderer = create<IBaseFilter>(CLSID_QTestNullRenderer);
        // The settings go in before the pins connect, because the source reads them for its media
        // type and its buffer count while it connects.
        ASSERT_EQ(source.as<ITestSource>()->SetSettings(&s), S_OK);
        ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(pass.get(), u"pass"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.get(), u"renderer"), S_OK);
        // ConnectDirect puts no other filter between the two pins, so the chain is exactly these
        // three filters.
        ASSERT_EQ(graph->ConnectDirect(pinOf(source.get(), u"Out").get(), pinOf(pass.get(), u"Input").get(),
                                       nullptr),
                  S_OK);
        ASSERT_EQ(graph->ConnectDirect(pinOf(pass.get(), u"Output").get(), pinOf(renderer.get(), u"In").get(),
                                       nullptr),
                  S_OK);
    }
    std::vector<RenderedSample> record() {
        std::vector<RenderedSample> r;
        renderer.as<ITestRenderer>()->GetRecord(&r);
        return r;
    }
    LONG waitForCompletion() {
        LONG code = 0;
        // The limit of 10 seconds turns a stalled graph into a failed check instead of a hang.
        EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
        return code;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> source, pass, renderer;
};

TEST_F(MediaStreamingGraphTest, FramesReachTheRendererInOrderInTheSourcesOwnBuffers) {
    noClock();
    TestSourceSettings s;
    s.frameCount = 12;
    buildChain(s);
    // Marking adds 1 to the first byte of each frame, which proves that the frame went through the
    // filter although its buffer stays the same.
    pass.as<ITestPassThrough>()->SetMarking(TRUE);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(), EC_COMPLETE);

    auto rec = record();
    std::vector<BYTE*> filled;
    source.as<ITestSource>()->GetFilled(&filled);
    ASSERT_EQ(rec.size(), 12u);
    ASSERT_EQ(filled.size(), 12u);
    // Entry i of both lists is frame i, since the source notes a buffer as it fills it and one
    // thread carries it to the renderer. With a period of p, frame 3 must run from 3p to 4p.
    for (std::size_t i = 0; i < rec.size(); i++) {
        EXPECT_EQ(rec[i].pointer, filled[i]) << "frame " << i << " was copied";
        EXPECT_EQ(rec[i].firstByte, BYTE(testPatternByte(LONG(i), 0) + 1)) << i;
        EXPECT_EQ(rec[i].start, REFERENCE_TIME(i) * s.period);
        EXPECT_EQ(rec[i].stop, REFERENCE_TIME(i + 1) * s.period);
        EXPECT_EQ(rec[i].mediaStart, LONGLONG(i));
        EXPECT_TRUE(rec[i].syncPoint);
        EXPECT_EQ(rec[i].discontinuity, i == 0);
    }
    // One allocator for the whole chain: the source's buffers are the renderer's.
    EXPECT_LE(std::set<BYTE*>(filled.begin(), filled.end()).size(), std::size_t(s.buffers));

    LONG code;
    LONG_PTR p1, p2;
    int completes = 0;
    // The completion is still expected in the queue after WaitForCompletion, and exactly once. A
    // time-out of 0 ends the loop as soon as the queue is empty.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) completes++;
    }
    EXPECT_EQ(completes, 1);
}

TEST_F(MediaStreamingGraphTest, CompletionWaitsForEveryRenderer) {
    noClock();
    TestSourceSettings shortRun, longRun;
    shortRun.frameCount = 2;
    longRun.frameCount = 40;
    buildChain(longRun);
    auto src2 = create<IBaseFilter>(CLSID_QTestSource);
    auto ren2 = create<IBaseFilter>(CLSID_QTestNullRenderer);
    // The second chain has its own source and renderer and ends after 2 frames, long before the
    // first with 40. Its end alone must not complete the graph.
    src2.as<ITestSource>()->SetSettings(&shortRun);
    graph->AddFilter(src2.get(), u"source 2");
    graph->AddFilter(ren2.get(), u"renderer 2");
    ASSERT_EQ(graph->ConnectDirect(pinOf(src2.get(), u"Out").get(), pinOf(ren2.get(), u"In").get(), nullptr),
              S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    LONG code;
    LONG_PTR p1, p2;
    // The first event to arrive must be the completion, and by then both renderers must have their
    // whole streams: 40 frames and 2.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(record().size(), 40u);
    std::vector<RenderedSample> rec2;
    ren2.as<ITestRenderer>()->GetRecord(&rec2);
    EXPECT_EQ(rec2.size(), 2u);
    // E_ABORT means that the queue is empty, so the two renderers together raised a single
    // completion.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(MediaStreamingGraphTest, StopReturnsWhileTheSourceWaitsOnAFullAllocator) {
    noClock();
    TestSourceSettings s;
    // A negative count makes the source endless, so only Stop can end this run.
    s.frameCount = -1;
    s.buffers = 3;
    buildChain(s);
    renderer.as<ITestRenderer>()->SetHoldCount(3);  // keeps every buffer: the source blocks in GetBuffer
    ASSERT_EQ(control->Run(), S_OK);
    // After three samples the renderer holds all three buffers, so the source has none left for a
    // fourth frame when Stop is called.
    ASSERT_EQ(renderer.as<ITestRenderer>()->WaitForSamples(3, 5000), S_OK);

    ASSERT_EQ(control->Stop(), S_OK);
    // Both counts are taken right after Stop and compared again below. A streaming thread that was
    // still running could change them in between.
    LONG transformed = pass.as<ITestPassThrough>()->TransformCount();
    std::size_t rendered = record().size();
    // Stopping must also give back the samples that the renderer held, or their buffers would be
    // missing in the next run.
    EXPECT_EQ(renderer.as<ITestRenderer>()->HeldCount(), 0);
    OAFilterState fs;
    EXPECT_EQ(control->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
    // Nothing moved after Stop returned.
    EXPECT_EQ(pass.as<ITestPassThrough>()->TransformCount(), transformed);
    EXPECT_EQ(record().size(), rendered);
    EXPECT_EQ(rendered, 3u);

    // And the graph runs again from the start.
    renderer.as<ITestRenderer>()->SetHoldCount(0);
    ASSERT_EQ(control->Run(), S_OK);
    // Five samples are more than the three buffers, so this run succeeds only if the buffers
    // circulate again. The record is emptied at the start of a run, so its first entry belongs to
    // this one.
    ASSERT_EQ(renderer.as<ITestRenderer>()->WaitForSamples(5, 5000), S_OK);
    EXPECT_EQ(record()[0].mediaStart, 0);
}

TEST_F(MediaStreamingGraphTest, StopAndRunRepeatedlyWhileStreaming) {
    noClock();
    TestSourceSettings s;
    s.frameCount = -1;
    buildChain(s);
    // Each run starts the stream from frame 0 and renders it in order without a gap; a sample of an
    // earlier run that arrives late, or a frame lost or repeated across a pause, breaks the sequence.
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(control->Run(), S_OK);
        ASSERT_EQ(renderer.as<ITestRenderer>()->WaitForSamples(2, 5000), S_OK);
        // Odd rounds stop from the paused state and even rounds straight from running, so both
        // ways down are tried ten times.
        if (i % 2) {
            ASSERT_EQ(control->Pause(), S_OK);
        }
        ASSERT_EQ(control->Stop(), S_OK);
        // The record can be read after Stop because the renderer clears it when streaming starts,
        // not when it ends.
        const auto rendered = record();
        ASSERT_GE(rendered.size(), 2u);
        for (std::size_t k = 0; k < rendered.size(); k++) ASSERT_EQ(rendered[k].mediaStart, LONGLONG(k));
        EXPECT_EQ(renderer.as<ITestRenderer>()->HeldCount(), 0);
    }
}

TEST_F(MediaStreamingGraphTest, PauseHoldsTheFirstFrameUntilRun) {
    noClock();
    TestSourceSettings s;
    s.frameCount = 3;
    buildChain(s);
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState fs;
    ASSERT_EQ(control->GetState(5000, &fs), S_OK);  // complete once the renderer holds a frame
    EXPECT_EQ(fs, State_Paused);
    // The renderer has frame 0 but must not count it as rendered while the graph is paused.
    EXPECT_TRUE(record().empty());
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(), EC_COMPLETE);
    EXPECT_EQ(record().size(), 3u);
}

TEST_F(MediaStreamingGraphTest, FlushDropsTheHeldFrameAndStreamingGoesOn) {
    noClock();
    TestSourceSettings s;
    s.frameCount = 6;
    buildChain(s);
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState fs;
    ASSERT_EQ(control->GetState(5000, &fs), S_OK);  // the renderer holds frame 0
    // What a source does on a seek: flush downstream of itself. The held frame is dropped, not shown.
    auto passIn = pinOf(pass.get(), u"Input");
    // The flush enters at the pass-through's input and travels down to the renderer. The source's
    // own thread is not told to start over.
    ASSERT_EQ(passIn->BeginFlush(), S_OK);
    ASSERT_EQ(passIn->EndFlush(), S_OK);
    // The source may have sent another frame after the flush, which the renderer then holds in the
    // same way. Stopping drops that one too, so the record must be empty.
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_TRUE(record().empty());
    // After the flush the graph streams again from the start.
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(), EC_COMPLETE);
    auto rec = record();
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_EQ(rec[0].mediaStart, 0);
}

TEST_F(MediaStreamingGraphTest, WithAClockFramesAreRenderedAtTheirTimes) {
    TestSourceSettings s;
    s.frameCount = 5;
    // Times count units of 100 ns, so this is 200,000 units. Frame 4, the last, starts at 800,000
    // units or 80 ms.
    s.period = 20 * 10000;  // 20 ms
    buildChain(s);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(), EC_COMPLETE);
    auto rec = record();
    ASSERT_EQ(rec.size(), 5u);
    // Only rendering too early is an error. A late frame is accepted, so a slow machine does not
    // fail the test.
    for (auto& r : rec) EXPECT_GE(r.streamTimeAtRender, r.start) << "rendered early";
    EXPECT_GE(rec.back().streamTimeAtRender, 4 * s.period);
}

// The hook is a plain function without a context argument, so what it records lives in globals.
// The mutex guards them because posts can come from a streaming thread.
std::mutex g_postedMutex;
std::condition_variable g_postedCv;
std::vector<std::pair<UINT, LPARAM>> g_posted;

BOOL recordPost(HWND, UINT msg, WPARAM, LPARAM lParam) {
    {
        std::lock_guard lock(g_postedMutex);
        g_posted.emplace_back(msg, lParam);
    }
    // The waiting test is woken after the lock is released, so it can take the mutex at once.
    g_postedCv.notify_all();
    return TRUE;
}

TEST_F(MediaStreamingGraphTest, NotifyWindowGetsAMessageWhileEventsWait) {
    {
        // Clearing the list keeps posts of an earlier pass in the same process out of the checks
        // below.
        std::lock_guard lock(g_postedMutex);
        g_posted.clear();
    }
    com::setPostMessageHook(recordPost);
    noClock();
    TestSourceSettings s;
    s.frameCount = 2;
    buildChain(s);
    // Any non-zero handle will do, because the hook receives the message and ignores the window.
    OAHWND window = 0x1234;
    ASSERT_EQ(events->SetNotifyWindow(window, LONG(WM_APP), 42), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    {
        std::unique_lock lock(g_postedMutex);
        // The condition is tested before the first sleep, so a post that came before this wait is
        // not missed.
        ASSERT_TRUE(g_postedCv.wait_for(lock, std::chrono::seconds(10), [] { return !g_posted.empty(); }));
        EXPECT_EQ(g_posted[0].first, UINT(WM_APP));
        EXPECT_EQ(g_posted[0].second, 42);
    }
    // The handler drains the queue with a time-out of 0.
    LONG code;
    LONG_PTR p1, p2;
    bool complete = false;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        complete |= code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    EXPECT_TRUE(complete);

    // Setting the window while an event waits posts at once.
    events->SetNotifyWindow(0, 0, 0);
    ComPtr<IMediaEventSink> sink = graph.as<IMediaEventSink>();
    sink->Notify(EC_USER, 1, 2);
    std::size_t before;
    {
        std::lock_guard lock(g_postedMutex);
        before = g_posted.size();
    }
    events->SetNotifyWindow(window, LONG(WM_APP), 7);
    {
        std::lock_guard lock(g_postedMutex);
        // Exactly one more entry, read without waiting, shows that the post is made inside
        // SetNotifyWindow.
        ASSERT_EQ(g_posted.size(), before + 1);
        EXPECT_EQ(g_posted.back().second, 7);
    }
    // The hook is shared by the whole process, so it is removed before other tests run.
    com::setPostMessageHook(nullptr);
}

}  // namespace
