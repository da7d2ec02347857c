// The pairing rule with plain sample objects: hold slots, drops, media times from the module's
// counters, refused samples and the callback's image headers.
#include "pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "tarsel/core.h"

namespace pairlock {
namespace {

// A sample that only knows its buffer, its times and its references.
class PlainSample final : public IMediaSample {
  public:
    // An untimed sample fails GetTime, which is how the tests provoke a drop. The default of 64
    // bytes is enough for a 4 by 4 frame of 24 bits, 48 bytes.
    explicit PlainSample(bool timed = true, LONG size = 64) : m_buffer(size), m_timed(timed) {}
    ~PlainSample() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMediaSample) return E_NOINTERFACE;
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the test's stack
    STDMETHODIMP GetPointer(BYTE** pp) override {
        *pp = m_buffer.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return LONG(m_buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (!m_timed) return VFW_E_SAMPLE_TIME_NOT_SET;
        *s = 100, *e = 200;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return GetSize(); }
    STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
        *pp = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override {
        if (!m_media) return VFW_E_MEDIA_TIME_NOT_SET;
        *s = m_media->first, *e = m_media->second;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override {
        // Fails before anything is stored, so a refusing sample keeps no media time.
        if (refuseMediaTime) return E_FAIL;
        m_media = std::pair{*s, *e};
        return S_OK;
    }

    ULONG refs() const { return m_refs; }
    std::optional<std::pair<LONGLONG, LONGLONG>> mediaTime() const { return m_media; }
    bool refuseMediaTime = false;

  private:
    std::vector<BYTE> m_buffer;
    bool m_timed;
    // The one reference is the test's own. A count of 1 therefore means that the rule has given
    // back everything it took.
    ULONG m_refs = 1;
    std::optional<std::pair<LONGLONG, LONGLONG>> m_media;
};

// Records deliveries in order (output, sample) and serves the inputs' formats.
class RecordingOutputs final : public PairOutputs {
  public:
    HRESULT deliver(int output, IMediaSample* sample) override {
        // Recorded before the failure is returned, so a failed delivery still appears in the list.
        // The pointers carry no reference and are valid only as long as the test's samples.
        delivered.push_back({output, sample});
        return failOutput == output ? E_FAIL : S_OK;
    }
    const BITMAPINFOHEADER* inputFormat(int input) override { return &formats[input]; }

    std::vector<std::pair<int, IMediaSample*>> delivered;
    BITMAPINFOHEADER formats[2]{};
    // -1 matches neither output, so by default no delivery fails.
    int failOutput = -1;
};

// A positive height describes a bottom-up frame and a negative one a top-down frame. The default
// depth is the one for which the callback runs.
BITMAPINFOHEADER format(LONG width, LONG height, WORD bits = 24) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    return h;
}

// What the callback saw, for the test that registers it.
struct Seen {
    int calls = 0;
    PxlImage first{}, second{};
};
// Global because the callback is a plain function pointer with no context argument. A test must
// reset it before each use, or calls from an earlier case are counted too.
Seen g_seen;
void recordCallback(PxlImage* a, PxlImage* b) {
    ++g_seen.calls;
    // Copies the headers, but imageData still points into the sample's buffer, so it can be
    // compared only while the sample lives.
    g_seen.first = *a;
    g_seen.second = *b;
}

// One stream of events into the rule: which input receives which sample.
struct Arrival {
    int input;
    int sample;  // index into the case's samples
};

// One row of the table. expectSteps runs parallel to arrivals, and expectDelivered is compared in
// order, so Output1's sample stands before Output2's within a pair.
struct PairingCase {
    const char* name;
    std::vector<bool> timed;                           // per sample: carries time stamps
    std::vector<Arrival> arrivals;                     // hold, then the pairing step, like the pins
    std::vector<std::pair<int, int>> expectDelivered;  // (output, sample)
    std::vector<int> expectHeld;                       // per input: sample index or -1
    std::vector<HRESULT> expectSteps;                  // the pairing step's result per arrival
};

TEST(PairlockPairing, HoldsDropsAndPairsByTheTable) {
    const HRESULT noTime = VFW_E_SAMPLE_TIME_NOT_SET;
    // In the first row sample 0 takes Input1's slot, samples 1 and 2 find it full and are dropped,
    // and sample 3 on Input2 completes the pair, giving (0, 0) and (1, 3). In the second row
    // sample 1 has no time stamps: the step returns that error, Input2's slot is emptied and
    // sample 0 keeps waiting.
    const std::vector<PairingCase> cases = {
        {"ThreeOnInput1BeforeOneOnInput2: first held, two dropped, pair on Input2's arrival",
         {true, true, true, true},
         {{0, 0}, {0, 1}, {0, 2}, {1, 3}},
         {{0, 0}, {1, 3}},
         {-1, -1},
         {S_OK, S_OK, S_OK, S_OK}},
        {"UntimedSampleOnInput2IsDroppedAndInput1KeepsWaiting",
         {true, false},
         {{0, 0}, {1, 1}},
         {},
         {0, -1},
         {S_OK, noTime}},
        {"UntimedSampleOnInput1IsDroppedAndTheNextOnePairs",
         {false, true, true},
         {{1, 1}, {0, 0}, {0, 2}},
         {{0, 2}, {1, 1}},
         {-1, -1},
         {S_OK, noTime, S_OK}},
        {"AlternatingArrivalsPairEachTime",
         {true, true, true, true},
         {{1, 0}, {0, 1}, {0, 2}, {1, 3}},
         {{0, 1}, {1, 0}, {0, 2}, {1, 3}},
         {-1, -1},
         {S_OK, S_OK, S_OK, S_OK}},
    };
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<PlainSample>> samples;
        // Allocated one by one so that the addresses stay fixed; the rule and the recorded
        // deliveries are compared by pointer.
        for (bool timed : c.timed) samples.push_back(std::make_unique<PlainSample>(timed));
        RecordingOutputs outputs;
        {
            // The inner scope destroys the rule before the references are counted. In the row that
            // ends with sample 0 still held, only that destruction gives its reference back.
            Pairing rule(outputs);
            for (std::size_t a = 0; a < c.arrivals.size(); ++a) {
                // The result of hold is ignored: a refusal by a full slot is part of what the rows
                // test, and it shows up in what is delivered and held.
                rule.hold(c.arrivals[a].input, samples[c.arrivals[a].sample].get());
                EXPECT_EQ(rule.tryDeliverPair(), c.expectSteps[a]) << "arrival " << a;
            }
            std::vector<std::pair<int, IMediaSample*>> expected;
            for (auto [output, sample] : c.expectDelivered)
                expected.push_back({output, samples[sample].get()});
            EXPECT_EQ(outputs.delivered, expected);
            for (int input = 0; input < 2; ++input) {
                // -1 stands for an empty slot and is compared as null.
                IMediaSample* want = c.expectHeld[input] < 0 ? nullptr : samples[c.expectHeld[input]].get();
                EXPECT_EQ(rule.held(input), want) << "input " << input;
            }
        }
        // Every reference the rule took is back once it is gone.
        for (auto& s : samples) EXPECT_EQ(s->refs(), 1u);
    }
}

TEST(PairlockPairing, MediaTimesCountPairsAcrossInstancesOfTheModule) {
    RecordingOutputs outputs;
    // The counters belong to the module and are never reset, so other tests may have moved them
    // already. Everything here is measured from this starting value.
    const PairCount before = pairCounters();
    EXPECT_EQ(before.stop, before.start + 1);
    std::vector<std::pair<LONGLONG, LONGLONG>> seen;
    // Two rules in turn deliver two pairs each. If before.start is 4, the pairs get (4, 5), (5,
    // 6), (6, 7) and (7, 8) and the counter ends at 8; a count kept per instance would start over
    // with the second rule.
    for (int instance = 0; instance < 2; ++instance) {
        Pairing rule(outputs);
        for (int pair = 0; pair < 2; ++pair) {
            // These samples go out of scope before the rule does, which works because a delivered
            // pair leaves both slots empty.
            PlainSample a, b;
            rule.hold(0, &a);
            rule.hold(1, &b);
            ASSERT_EQ(rule.tryDeliverPair(), S_OK);
            ASSERT_EQ(a.mediaTime(), b.mediaTime());
            seen.push_back(*a.mediaTime());
        }
    }
    const LONGLONG n = before.start;
    EXPECT_EQ(seen, (std::vector<std::pair<LONGLONG, LONGLONG>>{
                        {n, n + 1}, {n + 1, n + 2}, {n + 2, n + 3}, {n + 3, n + 4}}));
    EXPECT_EQ(pairCounters().start, n + 4);
}

TEST(PairlockPairing, RefusedMediaTimeDropsThatSampleAndFailedDeliveryStillCountsThePair) {
    RecordingOutputs outputs;
    Pairing rule(outputs);
    PlainSample a, b;
    // Only the sample on Input2 refuses. The step must drop that one, keep a waiting, deliver
    // nothing and leave the counter at n.
    b.refuseMediaTime = true;
    const LONGLONG n = pairCounters().start;
    rule.hold(0, &a);
    rule.hold(1, &b);
    EXPECT_EQ(rule.tryDeliverPair(), E_FAIL);
    EXPECT_EQ(rule.held(0), &a);
    EXPECT_EQ(rule.held(1), nullptr);
    EXPECT_TRUE(outputs.delivered.empty());
    EXPECT_EQ(pairCounters().start, n);

    // A failure on one output does not keep the other from delivering, and the pair is counted.
    outputs.failOutput = 0;
    PlainSample c;
    // The sample still waiting on Input1 pairs with c. Output 0 reports E_FAIL, yet the step
    // returns S_OK, both deliveries are recorded and the counter moves to n + 1.
    rule.hold(1, &c);
    EXPECT_EQ(rule.tryDeliverPair(), S_OK);
    EXPECT_EQ(outputs.delivered.size(), 2u);
    EXPECT_EQ(pairCounters().start, n + 1);
    // The rule is still alive here, so these counts show that completing the pair, and not the
    // rule's destructor, gave the references back.
    EXPECT_EQ(a.refs(), 1u);
    EXPECT_EQ(c.refs(), 1u);
}

TEST(PairlockPairing, CallbackSeesBothFramesBottomLeftWithRowsRoundedToFourBytes) {
    struct Case {
        const char* name;
        BITMAPINFOHEADER first, second;
        bool called;
        int width1, height1, step1, width2, height2, step2;
    };
    // Each row step is the width times 3 bytes, rounded up to a multiple of 4: width 5 gives 15
    // and so 16, 8 gives 24 as it is, 6 gives 18 and so 20, 7 gives 21 and so 24. The height of -4
    // must arrive as 4. In the last row one input has 32 bits, which is enough to skip the
    // callback for the whole pair.
    const std::vector<Case> cases = {
        {"BottomUpSources", format(5, 3), format(8, 2), true, 5, 3, 16, 8, 2, 24},
        {"TopDownSourceGivesTheAbsoluteHeight", format(6, -4), format(7, 1), true, 6, 4, 20, 7, 1, 24},
        {"NotTwentyFourBitsSkipsTheCallback", format(4, 4), format(4, 4, 32), false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOutputs outputs;
        outputs.formats[0] = c.first;
        outputs.formats[1] = c.second;
        Pairing rule(outputs);
        // 128 bytes cover the largest frame in the table, 4 rows of 20 bytes or 80 in all.
        PlainSample a(true, 128), b(true, 128);
        g_seen = {};
        rule.setCallback(recordCallback);
        rule.hold(0, &a);
        rule.hold(1, &b);
        ASSERT_EQ(rule.tryDeliverPair(), S_OK);
        EXPECT_EQ(outputs.delivered.size(), 2u);  // delivered with or without the callback
        ASSERT_EQ(g_seen.calls, c.called ? 1 : 0);
        // Without a call the image headers were never filled in, so there is nothing to compare.
        if (!c.called) continue;
        BYTE *bufA = nullptr, *bufB = nullptr;
        a.GetPointer(&bufA);
        b.GetPointer(&bufB);
        EXPECT_EQ(g_seen.first.imageData, bufA);  // Input1's frame first, laid over the buffer
        EXPECT_EQ(g_seen.second.imageData, bufB);
        EXPECT_EQ(g_seen.first.origin, TS_ORIGIN_BL);
        EXPECT_EQ(g_seen.second.origin, TS_ORIGIN_BL);
        EXPECT_EQ(g_seen.first.nChannels, 3);
        EXPECT_EQ(g_seen.first.width, c.width1);
        EXPECT_EQ(g_seen.first.height, c.height1);
        EXPECT_EQ(g_seen.first.widthStep, c.step1);
        EXPECT_EQ(g_seen.second.width, c.width2);
        EXPECT_EQ(g_seen.second.height, c.height2);
        EXPECT_EQ(g_seen.second.widthStep, c.step2);
    }

    // Cleared again: pairs pass without it.
    RecordingOutputs outputs;
    // Both formats are ones the callback would accept, so a count of zero can only come from the
    // cleared pointer.
    outputs.formats[0] = outputs.formats[1] = format(4, 4);
    Pairing rule(outputs);
    rule.setCallback(recordCallback);
    rule.setCallback(nullptr);
    PlainSample a, b;
    g_seen = {};
    rule.hold(0, &a);
    rule.hold(1, &b);
    ASSERT_EQ(rule.tryDeliverPair(), S_OK);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(outputs.delivered.size(), 2u);
}

}  // namespace
}  // namespace pairlock
