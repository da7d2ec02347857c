// The kit on its own: media types, samples and allocator properties, pin negotiation and the
// input pin's receive checks.
#include <gtest/gtest.h>

#include "kitfilters.h"

namespace {

// Any depth other than 24 gets the RGB32 subtype while bits itself is passed on unchanged, so 24
// and 32 are the values for which subtype and depth agree.
CMediaType rgb(LONG w, LONG h, WORD bits = 24) {
    return media::makeVideoType(bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32, w, h, bits);
}

TEST(MediaTypeTest, CopiesAreDeepAndComparisonCoversTheFormatBlock) {
    CMediaType a = rgb(320, 240);
    CMediaType b(a);  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    // The write through b below must not reach a, so a shared format block stops the test here.
    ASSERT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    // The edit touches one field inside b's block and leaves the outer structure alone, so the
    // inequality can come only from comparing the block's contents.
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 321;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.VideoInfo()->bmiHeader.biWidth, 320);
    EXPECT_EQ(a.GetSampleSize(), 320u * 240 * 3);

    CMediaType c = rgb(320, 240);
    // The format block still describes 24 bits; the subtype GUID alone has to make the types
    // differ.
    c.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_FALSE(a == c);
    CMediaType d = rgb(320, 240);
    d.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_FALSE(a == d);
    // Sample size and flags are not part of the identity.
    CMediaType e = rgb(320, 240);
    e.SetSampleSize(7);
    EXPECT_TRUE(a == e);
}

TEST(MediaTypeTest, FreeFunctionsRoundTrip) {
    CMediaType a = rgb(16, 8);
    // The copy is a heap structure with its own format block. DeleteMediaType releases both, and
    // the null call after it must simply return.
    AM_MEDIA_TYPE* p = CreateMediaType(&a);
    ASSERT_TRUE(p);
    EXPECT_TRUE(MediaTypesEqual(*p, a));
    DeleteMediaType(p);
    DeleteMediaType(nullptr);
}

TEST(MediaTypeTest, PartialTypesMatchAsWildcards) {
    CMediaType full = rgb(8, 8);
    CMediaType anyVideo(&MEDIATYPE_Video);
    CMediaType rgb32(&MEDIATYPE_Video);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    CMediaType audio(&MEDIATYPE_Audio);
    // anyVideo sets only the major type, so its empty subtype and format match anything. rgb32
    // also names a subtype, which full, being RGB24, does not have.
    EXPECT_TRUE(full.MatchesPartial(&anyVideo));
    EXPECT_FALSE(full.MatchesPartial(&rgb32));
    EXPECT_FALSE(full.MatchesPartial(&audio));
    EXPECT_TRUE(anyVideo.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(MediaTypeTest, VideoTypesFollowTheRowPaddingRule) {
    // 5 pixels of RGB24 take 15 bytes, padded to 16 per row.
    CMediaType t = rgb(5, 3);
    EXPECT_EQ(t.GetSampleSize(), 48u);
    EXPECT_EQ(t.VideoInfo()->bmiHeader.biSizeImage, 48u);
    // 12 bits per pixel over all planes: 8 * 4 * 12 / 8 = 48 bytes. For this non-RGB subtype
    // biCompression holds the FOURCC.
    CMediaType y = media::makeVideoType(MEDIASUBTYPE_YV12, 8, 4, 12);
    EXPECT_EQ(y.VideoInfo()->bmiHeader.biCompression, MAKEFOURCC('Y', 'V', '1', '2'));
    EXPECT_EQ(y.GetSampleSize(), 48u);
}

TEST(MediaSampleTest, TimesFlagsAndMediaTimes) {
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CreateMemoryAllocator(a.put()), S_OK);
    // One buffer of 64 bytes, alignment 1, no prefix. With a single buffer, the second GetBuffer
    // below has to hand out the one used before, which is what makes the check for cleared
    // properties meaningful.
    ALLOCATOR_PROPERTIES req{1, 64, 1, 0}, act{};
    ASSERT_EQ(a->SetProperties(&req, &act), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 100, stop = 200;
    s->SetTime(&start, nullptr);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    // Without a stop time GetTime reports start + 1, here 100 + 1, and signals it through the
    // success code VFW_S_NO_STOP_TIME.
    EXPECT_EQ(t1, 101);
    s->SetTime(&start, &stop);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 200);
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0, m1;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG a0 = 3, a1 = 4;
    s->SetMediaTime(&a0, &a1);
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
    EXPECT_EQ(m0, 3);

    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
    EXPECT_EQ(s->IsDiscontinuity(), S_OK);
    // One byte more than the 64-byte buffer is refused; the length must fit the buffer's capacity.
    EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(10), S_OK);

    // Back in the allocator the properties are cleared for the next user.
    s.reset();
    ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    s.reset();
    a->Decommit();
}

TEST(MediaAllocatorTest, BuffersHonourPrefixAndAlignment) {
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CreateMemoryAllocator(a.put()), S_OK);
    // An alignment of 3 is not a power of two, so the request is rejected before the other values
    // matter.
    ALLOCATOR_PROPERTIES bad{2, 100, 3, 0}, act{};
    EXPECT_EQ(a->SetProperties(&bad, &act), VFW_E_BADALIGN);
    ALLOCATOR_PROPERTIES req{3, 100, 64, 16};
    ASSERT_EQ(a->SetProperties(&req, &act), S_OK);
    // The allocator rounds prefix plus buffer up to the alignment: 16 + 100 = 116 becomes at least
    // 128, which leaves 112 usable bytes or more. Callers must therefore read the actual size from
    // act and not assume the 100 they asked for.
    EXPECT_EQ((act.cbBuffer + act.cbPrefix) % 64, 0);
    EXPECT_GE(act.cbBuffer, 100);
    ComPtr<IMediaSample> none;
    EXPECT_EQ(a->GetBuffer(none.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->SetProperties(&req, &act), VFW_E_ALREADY_COMMITTED);

    // The vector keeps all three samples alive at once, so the pool is empty when the extra one is
    // requested.
    std::vector<ComPtr<IMediaSample>> samples(3);
    for (auto& s : samples) {
        ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // The start of the prefix is what lies on the 64-byte boundary. The pointer from
        // GetPointer is 16 bytes past it and is not itself aligned to 64.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p - 16) % 64, 0u);
        EXPECT_EQ(s->GetSize(), act.cbBuffer);
        std::memset(p - 16, 0xAB, std::size_t(act.cbBuffer + 16));  // prefix and buffer are ours to write
    }
    ComPtr<IMediaSample> extra;
    // This thread holds every sample, so without AM_GBF_NOWAIT the call would wait for a release
    // that cannot come.
    EXPECT_EQ(a->GetBuffer(extra.put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    samples.clear();
    EXPECT_EQ(a->Decommit(), S_OK);
}

// --- pins ---

class MediaPinTest : public ::testing::Test {
  protected:
    // Disconnect clears one side only, so both pins are disconnected; on an unconnected pin it
    // just returns S_FALSE. It fails while the pin's filter is not stopped, so a test that pauses
    // a filter must stop it before it ends. Release then drops the reference that the filter's
    // constructor took with AddRef.
    void TearDown() override {
        src->pin.Disconnect();
        sink->pin.Disconnect();
        src->Release();
        sink->Release();
    }
    HRESULT connect(const AM_MEDIA_TYPE* pmt = nullptr) { return src->pin.Connect(&sink->pin, pmt); }
    // ConnectionMediaType fills mt with a format block the caller owns. The CMediaType takes its
    // own deep copy, so that block is freed here.
    CMediaType agreed() {
        AM_MEDIA_TYPE mt{};
        EXPECT_EQ(src->pin.ConnectionMediaType(&mt), S_OK);
        CMediaType r(mt);
        FreeMediaType(mt);
        return r;
    }
    ProposingSource* src = new ProposingSource;
    RecordingSink* sink = new RecordingSink;
};

TEST_F(MediaPinTest, NegotiationTriesTheReceiversTypesFirstThenItsOwn) {
    CMediaType a = rgb(8, 8), b = rgb(16, 16), c = rgb(32, 32);
    src->proposals = {a};
    src->accepts = {a, b};
    // The sink's accepts list stays empty, which makes it agree to any type; the source's
    // CheckMediaType alone decides between c and b.
    sink->proposals = {c, b};
    ASSERT_EQ(connect(), S_OK);
    EXPECT_TRUE(agreed() == b);  // c refused by the source, b taken before the source's own a
    EXPECT_TRUE(src->pin.CurrentMediaType() == sink->pin.CurrentMediaType());
}

TEST_F(MediaPinTest, NegotiationFallsBackToTheConnectorsTypesOrPrefersThemWhenAsked) {
    CMediaType a = rgb(8, 8), b = rgb(16, 16);
    src->proposals = {a, b};
    src->accepts = {a, b};
    // The sink now refuses a, so the source's list is walked on to b.
    sink->accepts = {b};
    ASSERT_EQ(connect(), S_OK);  // the sink proposes nothing
    EXPECT_TRUE(agreed() == b);
    src->pin.Disconnect();
    sink->pin.Disconnect();

    // With accepts empty again the sink takes anything, so the order of the attempts decides. By
    // default its proposal b would win; preferMine puts the source's list first, and a heads that
    // list.
    sink->accepts.clear();
    sink->proposals = {b};
    src->pin.preferMine();
    ASSERT_EQ(connect(), S_OK);
    EXPECT_TRUE(agreed() == a);
}

TEST_F(MediaPinTest, PartialAndCompleteTypesRestrictTheChoice) {
    CMediaType a = rgb(8, 8), b = rgb(16, 16, 32);
    src->proposals = {a, b};
    src->accepts = {a, b};
    CMediaType rgb32(&MEDIATYPE_Video);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    // The partial type acts as a filter on the candidates: a is RGB24 and drops out, b is 32 bits
    // and passes.
    ASSERT_EQ(connect(&rgb32), S_OK);
    EXPECT_TRUE(agreed() == b);
    src->pin.Disconnect();
    sink->pin.Disconnect();

    // A complete type is tried as it stands with no fallback to the proposals. The sink would take
    // 64x64, but it is not in the source's accepts list.
    CMediaType other = rgb(64, 64);
    EXPECT_EQ(connect(&other), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(src->pin.IsConnected());
    EXPECT_FALSE(sink->pin.IsConnected());
    // No type is requested here, so the candidates are exhausted one after another and the error
    // differs from the one for a refused explicit type.
    sink->accepts = {rgb(99, 99)};
    EXPECT_EQ(connect(), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST_F(MediaPinTest, ConnectionChecksDirectionAndState) {
    src->proposals = {rgb(8, 8)};
    src->accepts = src->proposals;
    // A connection is started from the output pin; the same pair joined from the input side is
    // refused.
    EXPECT_EQ(sink->pin.Connect(&src->pin, nullptr), VFW_E_INVALID_DIRECTION);
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(connect(), VFW_E_ALREADY_CONNECTED);
    // Pausing the source is enough to block its own pin's Disconnect, though the sink stays
    // stopped.
    ASSERT_EQ(src->Pause(), S_OK);
    EXPECT_EQ(src->pin.Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(src->Stop(), S_OK);
    EXPECT_EQ(src->pin.Disconnect(), S_OK);
    EXPECT_EQ(src->pin.Disconnect(), S_FALSE);
}

TEST_F(MediaPinTest, OutputPinTakesTheInputAllocatorSizedToItsRequirements) {
    src->proposals = {rgb(8, 8)};
    src->accepts = src->proposals;
    // Four buffers of 200 bytes, alignment 32, prefix 8. The sink reports them because cbAlign is
    // nonzero. DecideBufferSize raises counts below 2 and sizes below 100 and passes the rest
    // through, so the alignment of 32 must survive.
    sink->requirements = {4, 200, 32, 8};
    ASSERT_EQ(connect(), S_OK);
    ComPtr<IMemAllocator> theirs;
    ASSERT_EQ(sink->pin.GetAllocator(theirs.put()), S_OK);
    EXPECT_EQ(src->pin.Allocator(), theirs.get());
    ALLOCATOR_PROPERTIES p{};
    theirs->GetProperties(&p);
    EXPECT_GE(p.cBuffers, 2);
    EXPECT_GE(p.cbBuffer, 100);
    EXPECT_EQ(p.cbAlign, 32);
}

TEST_F(MediaPinTest, EnumeratorsListPinsAndProposals) {
    src->proposals = {rgb(8, 8), rgb(16, 16)};
    ComPtr<IEnumMediaTypes> e;
    ASSERT_EQ(src->pin.EnumMediaTypes(e.put()), S_OK);
    AM_MEDIA_TYPE* types[3] = {};
    ULONG n = 0;
    // Three are asked for and two exist: Next returns S_FALSE but still delivers two, and the
    // caller must delete both.
    EXPECT_EQ(e->Next(3, types, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(MediaTypesEqual(*types[1], src->proposals[1]));
    DeleteMediaType(types[0]);
    DeleteMediaType(types[1]);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(src->EnumPins(pins.put()), S_OK);
    ComPtr<IPin> p;
    EXPECT_EQ(pins->Next(1, p.put(), nullptr), S_OK);
    EXPECT_EQ(p.get(), static_cast<IPin*>(&src->pin));
    EXPECT_EQ(pins->Next(1, p.put(), nullptr), S_FALSE);
    // A new pin version makes the existing enumerator stale. Next fails until Reset brings it up
    // to date and back to the first pin.
    src->IncrementPinVersion();
    EXPECT_EQ(pins->Next(1, p.put(), nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(1, p.put(), nullptr), S_OK);
}

TEST_F(MediaPinTest, ReceiveChecksStateFlushingAndRefusedTypeChanges) {
    CMediaType a = rgb(8, 8);
    src->proposals = {a};
    src->accepts = {a};
    // The sink is limited to a so that the 16x16 type attached to the sample later is refused.
    sink->accepts = {a};
    ComPtr<IMemAllocator> alloc;
    // The sample comes from a separate allocator and is handed straight to the input pin, so the
    // source's state plays no part in the results.
    ASSERT_EQ(CreateMemoryAllocator(alloc.put()), S_OK);
    ALLOCATOR_PROPERTIES req{2, 16, 1, 0}, act{};
    alloc->SetProperties(&req, &act);
    alloc->Commit();
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);

    EXPECT_EQ(sink->pin.Receive(s.get()), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(sink->pin.Receive(s.get()), VFW_E_WRONG_STATE);
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(sink->pin.Receive(s.get()), S_OK);
    sink->pin.BeginFlush();
    EXPECT_EQ(sink->pin.Receive(s.get()), S_FALSE);
    sink->pin.EndFlush();

    CMediaType changed = rgb(16, 16);
    // A media type attached to a sample announces a format change from that sample on. The refusal
    // sticks: the next sample fails too, although its type has been removed, until a flush resets
    // the pin.
    s->SetMediaType(&changed);
    EXPECT_EQ(sink->pin.Receive(s.get()), VFW_E_INVALIDMEDIATYPE);
    s->SetMediaType(nullptr);
    EXPECT_EQ(sink->pin.Receive(s.get()), VFW_E_RUNTIME_ERROR);  // until the next flush or stop
    sink->pin.BeginFlush();
    sink->pin.EndFlush();
    EXPECT_EQ(sink->pin.Receive(s.get()), S_OK);
    auto log = sink->entries();
    ASSERT_FALSE(log.empty());
    // TearDown can disconnect the sink's pin only once the filter is stopped.
    sink->Stop();
    s.reset();
    alloc->Decommit();
}

// A failed start undoes itself: no pin is left active or running and the filter is stopped, whichever
// step failed; a start after the fault is gone works as usual.
TEST(MediaFilterStateTest, FailedPauseOrRunOfTheSecondPinLeavesNoPinActiveAndTheFilterStopped) {
    // The member pointer picks which switch to set, so one loop body covers a failing Active and a
    // failing Run.
    struct Case {
        const char* name;
        HRESULT PinSwitches::*fault;
        bool pausedFirst;
    };
    const Case cases[] = {
        {"pause from stopped", &PinSwitches::activeResult, false},
        {"run from stopped", &PinSwitches::runResult, false},
        {"run from paused", &PinSwitches::runResult, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* a = new ProposingSource;
        auto* b = new ProposingSource;
        auto* sink = new PairSink;
        for (ProposingSource* src : {a, b}) src->proposals = src->accepts = {rgb(8, 8)};
        ASSERT_EQ(a->pin.Connect(&sink->first, nullptr), S_OK);
        ASSERT_EQ(b->pin.Connect(&sink->second, nullptr), S_OK);

        if (c.pausedFirst) {
            ASSERT_EQ(sink->Pause(), S_OK);
        }
        // The fault sits on the second pin, so the first has already succeeded when the step fails
        // and there is something to undo. It is set after the optional Pause, which has to
        // succeed.
        sink->second.switches.*c.fault = E_FAIL;
        // Run from stopped passes through the paused state, so with the run fault both pins are
        // already active when the second one fails.
        const HRESULT hr = c.fault == &PinSwitches::activeResult ? sink->Pause() : sink->Run(0);
        EXPECT_EQ(hr, E_FAIL);
        // Starts at a value other than the expected one, so a GetState that leaves it untouched is
        // noticed.
        FILTER_STATE state = State_Running;
        EXPECT_EQ(sink->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        for (PairSink::Pin* pin : {&sink->first, &sink->second}) {
            // Only Inactive clears these flags after a success, so false on the first pin shows
            // that the rollback reached it.
            EXPECT_FALSE(pin->switches.active);
            EXPECT_FALSE(pin->switches.running);
        }

        // Stop after the failed start is harmless; then the filter starts.
        EXPECT_EQ(sink->Stop(), S_OK);
        sink->second.switches.*c.fault = S_OK;
        EXPECT_EQ(sink->Run(0), S_OK);
        EXPECT_TRUE(sink->first.switches.running && sink->second.switches.running);
        EXPECT_EQ(sink->Stop(), S_OK);
        EXPECT_FALSE(sink->first.switches.active || sink->second.switches.active);

        a->pin.Disconnect();
        b->pin.Disconnect();
        sink->first.Disconnect();
        sink->second.Disconnect();
        for (CBaseFilter* f :
             {static_cast<CBaseFilter*>(a), static_cast<CBaseFilter*>(b), static_cast<CBaseFilter*>(sink)})
            f->Release();
    }
}

// A push source whose streaming thread fails to start (OnThreadCreate) until told otherwise.
class StartFailingSource final : public CSource {
  public:
    class Stream final : public CSourceStream {
      public:
        Stream(HRESULT* phr, StartFailingSource* f)
            : CSourceStream("failing stream", phr, f, u"Out"), m_f(f) {}
        HRESULT GetMediaType(CMediaType* mt) override {
            *mt = rgb(8, 8);
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
            ALLOCATOR_PROPERTIES want = *props, got{};
            want.cBuffers = 2;
            // 8 pixels of 3 bytes make 24 per row, already a multiple of 4, so a frame needs 192
            // bytes without padding.
            want.cbBuffer = 8 * 8 * 3;
            want.cbAlign = 1;
            return alloc->SetProperties(&want, &got);
        }
        // Read through the filter at each thread start, so the test can lift the fault between two
        // pauses.
        HRESULT OnThreadCreate() override { return m_f->threadCreateResult; }
        // S_FALSE ends the stream at once, so a successful start delivers no samples and the sink
        // can stay stopped.
        HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

      private:
        StartFailingSource* m_f;
    };
    StartFailingSource() : CSource("StartFailingSource", nullptr, GUID_NULL, &hr) {
        // The pointer is not kept because the base constructor registers the stream with the
        // filter, where GetPin(0) finds it.
        new Stream(&hr, this);
        AddRef();
    }
    HRESULT hr = S_OK;
    HRESULT threadCreateResult = E_FAIL;
};

// A stream whose thread cannot start fails the pause (and does not wait for the thread that already
// gave up); once the fault is gone the same filter starts and stops.
TEST(MediaSourceStreamTest, ThreadThatFailsToStartFailsThePauseAndALaterPauseWorks) {
    auto* src = new StartFailingSource;
    auto* sink = new RecordingSink;
    ASSERT_EQ(src->hr, S_OK);
    ASSERT_EQ(src->GetPin(0)->Connect(&sink->pin, nullptr), S_OK);
    EXPECT_EQ(src->Pause(), E_FAIL);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(src->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // The failed pause left the filter stopped with no streaming thread, so the value can be
    // changed without a lock.
    src->threadCreateResult = S_OK;
    EXPECT_EQ(src->Pause(), S_OK);
    EXPECT_EQ(src->Stop(), S_OK);
    src->GetPin(0)->Disconnect();
    sink->pin.Disconnect();
    src->Release();
    sink->Release();
}

}  // namespace
