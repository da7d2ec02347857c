// The accuracy units on hand-made tables: extrapolation of 2D reports, the calibration verdicts, the
// live statistics, and the engine's use of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_check.h"
#include "motion.h"
#include "statistics.h"
#include "trinocle/testing/doubles.h"

namespace trinocle::test {
namespace {

// Checks pure calculations first, then the same behaviour through a running engine. MotionHistory,
// the calibration verdict functions and SetStatistics are called directly and compared with
// figures worked out by hand. The engine tests push timed samples into receive for each camera;
// where trackers are installed they supply the 2D positions, and recordTable, acting as the
// location function, copies the table it is handed into g_seen for the test to read. g_seen is
// shared by these tests and not cleared between runs, so it shows the last set located.
struct Report {
    REFERENCE_TIME ms;
    std::vector<TrackedPosition2d> objects;
};

// One row of the table below. moved is the expected return value of extrapolate, and x, y the
// expected position afterwards; when moved is false they equal the object's own position, because
// a refused extrapolation must leave it untouched.
struct ExtrapolationCase {
    const char* what;
    std::vector<Report> history;  // reports before the current one, oldest first
    REFERENCE_TIME ms;            // the current report's frame time
    TrackedPosition2d object;
    REFERENCE_TIME targetMs;
    bool moved;
    float x, y;
};

TEST(MotionHistory, ExtrapolatesAtConstantVelocityAndOnlyThen) {
    // Most rows use a 33 ms gap, so 33 px of travel is 1 px/ms. For the row with times that went
    // back, the report at 500 lies after the current time and is ignored: 50 to 80 over 33 ms is
    // 0.909 px/ms, and 10 ms more gives 89.0909. The held object returns true although it does not
    // move, since a velocity of zero is still a valid estimate.
    const std::vector<ExtrapolationCase> cases = {
        {"no history", {}, 100, {0, 50, 60}, 110, false, 50, 60},
        {"forward by 10 ms at 1 px/ms", {{67, {{0, 17, 60}}}}, 100, {0, 50, 60}, 110, true, 60, 60},
        {"backward by 16 ms", {{67, {{0, 50, 27}}}}, 100, {0, 50, 60}, 84, true, 50, 44},
        {"the latest earlier report counts",
         {{34, {{0, 0, 0}}}, {67, {{0, 34, 60}}}},
         100,
         {0, 50, 60},
         133,
         true,
         66,
         60},
        {"reports of other ids and empty slots",
         {{67, {{-1, 0, 0}, {3, 9, 9}, {0, 17, 60}}}},
         100,
         {0, 50, 60},
         110,
         true,
         60,
         60},
        {"the same time: unchanged", {{67, {{0, 17, 60}}}}, 100, {0, 50, 60}, 100, false, 50, 60},
        {"id not in the previous report", {{67, {{1, 17, 60}}}}, 100, {0, 50, 60}, 110, false, 50, 60},
        {"id missing from the latest earlier report",
         {{34, {{0, 17, 60}}}, {67, {}}},
         100,
         {0, 50, 60},
         110,
         false,
         50,
         60},
        {"previous report too old", {{0, {{0, 17, 60}}}}, 101, {0, 50, 60}, 110, false, 50, 60},
        {"a jump: lost and found elsewhere", {{67, {{0, 250, 60}}}}, 100, {0, 50, 60}, 110, false, 50, 60},
        {"target too far away", {{67, {{0, 17, 60}}}}, 100, {0, 50, 60}, 140, false, 50, 60},
        {"a lost object held in place", {{67, {{0, 50, 60}}}}, 100, {0, 50, 60}, 110, true, 50, 60},
        {"times that went back are forgotten",
         {{500, {{0, 17, 60}}}, {67, {{0, 50, 60}}}},
         100,
         {0, 80, 60},
         110,
         true,
         89.0909f,
         60},
        {"fractions kept", {{67, {{0, 17.25f, 60.5f}}}}, 100, {0, 50.25f, 60.5f}, 105, true, 55.25f, 60.5f},
    };
    for (const ExtrapolationCase& c : cases) {
        SCOPED_TRACE(c.what);
        MotionHistory history;
        // The rows are in milliseconds; kMs turns them into REFERENCE_TIME units.
        for (const Report& r : c.history) history.record(r.ms * kMs, r.objects);
        history.record(c.ms * kMs, {c.object});  // the engine records every frame as it is queued
        TrackedPosition2d object = c.object;
        // The current report is already in the history, so extrapolate has to look past it to a
        // strictly earlier one; taking the newest entry would give a time difference of zero. The
        // object is changed in place.
        EXPECT_EQ(history.extrapolate(object, c.ms * kMs, c.targetMs * kMs), c.moved);
        EXPECT_NEAR(object.x, c.x, 1e-3);
        EXPECT_NEAR(object.y, c.y, 1e-3);
        EXPECT_EQ(object.id, c.object.id);
    }
}

TEST(CalibrationCheck, RefusesCamerasWhoseFiguresDoNotFitTheirIntrinsics) {
    const TrinocleAccuracySettings limits;  // 1 px, 5 %
    struct Case {
        const char* what;
        // Order of the figures, as the refusal text below prints them: board found, RMS error,
        // largest error, suggested focal length as a multiple of the given one, and RMS error with
        // that suggestion.
        TrinocleCameraFit fit;
        bool refuses;
    };
    // The checks further down pick rows 0, 2 and 5 by index, so new rows belong at the end. A
    // focal suggestion refuses a camera when it is outside the tolerance and also lowers the error
    // clearly: 0.91 is 9 % off and takes 0.27 px to 0.02, while 0.8 leaves 0.05 px as it was and
    // is let through.
    const std::vector<Case> cases = {
        {"good intrinsics", {true, 0.03f, 0.06f, 1.004f, 0.03f}, false},
        {"large error", {true, 1.6f, 3.0f, 0, 0}, true},
        {"focal 10 % off, corners fit far better with the suggestion",
         {true, 0.27f, 0.5f, 0.91f, 0.02f},
         true},
        {"focal suggestion off but explains nothing better (board face on)",
         {true, 0.05f, 0.1f, 0.8f, 0.05f},
         false},
        {"focal suggestion within the tolerance", {true, 0.3f, 0.5f, 0.97f, 0.02f}, false},
        {"no board: not this check's business", {false, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(fitRefuses(c.fit, limits), c.refuses) << c.what;
    TrinocleAccuracySettings off = limits;
    // A limit of zero switches its check off instead of tolerating nothing, so even the 1.6 px row
    // passes.
    off.calibrationErrorLimitPixels = 0;
    off.focalTolerance = 0;
    for (const Case& c : cases) EXPECT_FALSE(fitRefuses(c.fit, off)) << c.what;

    std::vector<TrinocleCameraFit> fits = {cases[0].fit, cases[2].fit, cases[0].fit};
    // One refused camera fails the whole attempt. judgeAttempt marks the culprit in the vector
    // itself, and attemptLine reads that mark to put camera 1 first and list the rest as others,
    // so it has to run after the judgement.
    EXPECT_FALSE(judgeAttempt(fits, limits));
    EXPECT_TRUE(fits[1].refused);
    const std::string line = attemptLine(fits, false);
    EXPECT_EQ(
        line,
        "trinocle: calibration attempt refused: camera 1: corners off by 0.27 px RMS (0.50 px at most) with "
        "its "
        "intrinsics, the board suggests a focal length 0.910 times the one given (0.02 px with it); others: "
        "camera 0: 0.03 px; camera 2: 0.03 px");
    // Assigning the whole fit also clears the refused mark left by the previous judgement.
    fits[1] = cases[5].fit;
    // A camera without a board is not refused by fitRefuses, yet the attempt still fails, and the
    // line names the missing board instead of an error figure.
    EXPECT_FALSE(judgeAttempt(fits, limits));
    EXPECT_EQ(attemptLine(fits, false), "trinocle: calibration attempt: board not found in camera 1");
    fits[1] = cases[0].fit;
    EXPECT_TRUE(judgeAttempt(fits, limits));
    EXPECT_EQ(attemptLine(fits, true),
              "trinocle: calibration accepted: reprojection error camera 0: 0.03 px; camera 1: 0.03 px; "
              "camera 2: 0.03 px");
}

TEST(SetStatistics, CountsRatesSpreadsAndWarnsOnceWhenACameraLosesFrames) {
    // The warnings go to a temporary file so that the test can read them back.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    SetStatistics stats(log);
    stats.reset(2);
    // Before the first set, camera 0 waits for camera 1 and loses frames: not worth a warning.
    for (int k = 0; k < 20; ++k) {
        stats.frameReceived(0);
        // These 20 drops still count in the totals checked below; what they must not cause is a
        // log line.
        stats.frameDropped(0);
    }
    // 31 sets 1/30 s apart, spreads 0, 1, 2, 3 ms in turn; camera 1 loses every third of its frames.
    for (int k = 0; k <= 30; ++k) {
        const REFERENCE_TIME t = k * 333333;
        stats.frameReceived(0);
        stats.frameReceived(1);
        // True for k = 2, 5, ... 29, which is 10 times: camera 1 receives 31 + 10 = 41 frames and
        // drops 10.
        if (k % 3 == 2) {
            stats.frameReceived(1);
            stats.frameDropped(1);
        }
        // The first argument holds one frame time per camera, and the spread is the distance
        // between them. Over 31 sets the spreads 0, 1 and 2 ms occur 8 times each and 3 ms 7
        // times, so the 16th in order, the median, is 1 ms and the 95th percentile falls among the
        // threes.
        stats.setCompleted({t, t + (k % 4) * kMs}, t);
    }
    const TrinocleStatistics s = stats.snapshot();
    EXPECT_EQ(s.sets, 31);
    EXPECT_NEAR(s.seconds, 1.0, 1e-3);
    EXPECT_NEAR(s.setsPerSecond, 30.0, 1e-3);  // 30 intervals over 1 s
    EXPECT_NEAR(s.spreadMedianMs, 1.0, 0.1);
    EXPECT_NEAR(s.spreadP95Ms, 3.0, 0.1);
    EXPECT_DOUBLE_EQ(s.spreadMaxMs, 3.0);
    ASSERT_EQ(s.cameras.size(), 2u);
    EXPECT_EQ(s.cameras[0].framesDropped, 20);
    EXPECT_EQ(s.cameras[1].framesReceived, 41);
    EXPECT_EQ(s.cameras[1].framesDropped, 10);

    // A stream that was just written to has to be repositioned before it is read.
    std::rewind(log);
    char text[512] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    const std::string said(text, length);
    // Position 0 means nothing was logged before camera 1's warning, which also shows that camera
    // 0's early losses stayed silent.
    EXPECT_EQ(said.find("trinocle: camera 1 lost"), 0u) << said;
    // The first newline being the last character proves there is a single line. An empty log would
    // satisfy this comparison too, as both sides become npos; the check above rules that out.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, once: " << said;

    // A reset drops the counts and takes the new number of cameras.
    stats.reset(3);
    EXPECT_EQ(stats.snapshot().sets, 0);
    EXPECT_EQ(stats.snapshot().cameras.size(), 3u);
}

// The engine brings camera 1's report, taken 12 ms after the reference frame, back to the reference
// frame's time; with the setting off the table holds the raw report.
TrackedPosition2d g_seen[2];
// With one object per camera, table[c] is camera c's entry. Each call overwrites g_seen. Returning
// 1 reports one located object, whose position is a dummy because the tests look at the 2D input.
int recordTable(int, int, const CameraInfo*, const TrackedPosition2d* table, TrackedObject3d* results) {
    g_seen[0] = table[0];
    g_seen[1] = table[1];
    results[0] = {table[0].id, 0, 0, 0};
    return 1;
}

// Offers whole-pixel positions through ITracker. x grows in Process, not in GetTrackedObjects, so
// asking twice about one frame gives the same answer; after three frames x is 60.
class MovingTracker final : public TestObject<ITracker> {
  public:
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override {
        x += 20;  // 20 px per frame of 33.3 ms: 0.6 px per ms
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        objects->assign(1, TrackedObject2d{0, x, 100});
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
    int x = 0;
};

// A tracker that reports the next of a list of sub-pixel positions for each frame, id 0.
class ScriptedTracker final : public ITracker, public ISubpixelTracker {
  public:
    explicit ScriptedTracker(std::vector<TrackedPosition2d> script) : m_script(std::move(script)) {}
    // Both bases derive from IUnknown, so a plain conversion to it would be ambiguous. IUnknown is
    // answered through the ITracker base each time, which keeps the object's COM identity the same
    // for whichever interface the caller starts from.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ITracker) {
            *ppv = static_cast<ITracker*>(this);
        } else if (riid == IID_ISubpixelTracker) {
            *ppv = static_cast<ISubpixelTracker*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first because m_refs no longer exists after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP CheckFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage*) override {
        // Past its end the script repeats the last position. It needs at least one entry, since
        // size() - 1 would wrap around on an empty one.
        m_current = m_script[std::min(m_next++, m_script.size() - 1)];
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        // The cast cuts off the fraction; GetTrackedPositions hands out the unrounded position.
        objects->assign(1, TrackedObject2d{0, int(m_current.x), int(m_current.y)});
        return S_OK;
    }
    STDMETHODIMP GetTrackedPositions(std::vector<TrackedPosition2d>* positions) override {
        positions->assign(1, m_current);
        return S_OK;
    }
    STDMETHODIMP GetTrackedRadii(std::vector<float>*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }

  private:
    // Private, so that the object can end only through Release and cannot be placed on the stack.
    ~ScriptedTracker() = default;
    std::vector<TrackedPosition2d> m_script;
    std::size_t m_next = 0;
    TrackedPosition2d m_current{0, 0, 0};
    // Starts at 1 for the creator's own reference, which is why the test wraps new trackers with
    // adopt rather than with a constructor that adds another.
    std::atomic<ULONG> m_refs{1};
};

// Two cameras 1 m apart, 2 m from a ball that rises at 1 m/s and falls back at 108 ms, between the
// reference camera's frame at 100 ms and camera 1's at 116 ms: camera 1's straight line through its
// frames at 83 and 116 ms puts the ball 2 px low at 100 ms; read as having gone on straight from its
// frames at 49 and 83 ms it is where it was, and the rays then meet, so location takes that reading.
TEST(EngineAccuracy, BallReversingBetweenStaggeredFramesIsTakenFromTheStraightPathBeforeTheTurn) {
    constexpr double f = 500, cx = 320, cy = 240;
    const double centres[2] = {-0.5, 0.5};  // x of each camera at (x, -2, 0), looking along +y
    std::vector<CameraInfo> infos(2);
    for (int c = 0; c < 2; ++c) {
        CameraInfo& info = infos[c];
        info.valid = 1;
        // Maps a pixel offset (u, v, 1) from the principal point to the world point (u/f + centre,
        // -1, -v/f), one metre in front of the camera. The third row is negated because pixel rows
        // count downwards while z points up.
        const float m[4][4] = {
            {float(1 / f), 0, 0, float(centres[c])}, {0, 0, 1, -2}, {0, float(-1 / f), 0, 0}, {0, 0, 0, 1}};
        std::memcpy(info.matrix, m, sizeof m);
        info.principalPoint[0] = float(cx);
        info.principalPoint[1] = float(cy);
    }
    // Without a turn the height is 0.2 + t. With one it peaks at 0.308 m and mirrors the rise: at
    // 116 ms it is back at 0.300 m, the height it had at 100 ms.
    const auto height = [](double t, bool turns) {
        const double turn = 0.108;
        return turns && t > turn ? 0.2 + turn - (t - turn) : 0.2 + t;
    };
    // The inverse of the matrix above for a ball at x = 0, y = 0 and so 2 m deep. One metre of
    // height is 250 px: z = 0.3 gives row 240 - 75 = 165.
    const auto pixel = [&](int c, double z) {
        return TrackedPosition2d{0, float(f * (0 - centres[c]) / 2 + cx), float(-f * z / 2 + cy)};
    };
    struct Case {
        const char* what;
        bool turns, turningMotion;
        double expectedZ;  // where camera 1's position at the reference frame's time puts the ball
    };
    // The straight line between camera 1's last two frames, read 17.3 ms into their 33.3 ms gap:
    // 0.2827 + 0.0173 * 0.52 = 0.2917 m, about 8 mm below the true 0.300.
    const double interpolated =
        height(0.0827, true) + (height(0.116, true) - height(0.0827, true)) * 0.0173 / 0.0333;
    const Case cases[] = {{"reversal, second reading on", true, true, height(0.100, true)},
                          {"reversal, straight line only", true, false, interpolated},
                          {"no reversal", false, true, height(0.100, false)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<TrackedPosition2d> script[2];
        const double offsets[2] = {0, 0.016};
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 4; ++n) script[c].push_back(pixel(c, height(n / 30.0 + offsets[c], k.turns)));
        RecordingOutputs outputs;
        // The last argument supplies the function that chooses between alternative readings.
        Engine engine(&outputs, recordTable, nullptr, nullptr, defaultChooseAlternatives());
        engine.setCameraCount(2, {ComPtr<ITracker>::adopt(new ScriptedTracker(script[0])),
                                  ComPtr<ITracker>::adopt(new ScriptedTracker(script[1]))});
        // The choice depends on how well the rays meet, so the cameras need valid calibration
        // here, unlike in the other engine tests.
        engine.setCameraInfos(infos);
        PxlImage header{};
        header.width = 640;
        header.height = 480;
        header.nChannels = 3;
        // Top-left origin, to agree with rows counting downwards in pixel().
        header.origin = TS_ORIGIN_TL;
        engine.setFormat(0, header);
        engine.setFormat(1, header);
        TrinocleAccuracySettings settings;
        settings.turningMotion = k.turningMotion;
        engine.setAccuracySettings(settings);
        engine.activate();
        for (int n = 0; n < 4; ++n) {
            engine.receive(0, TestSample::make(REFERENCE_TIME(std::llround(n / 30.0 * 1e7))).get());
            engine.receive(1, TestSample::make(REFERENCE_TIME(std::llround((n / 30.0 + 0.016) * 1e7))).get());
        }
        engine.deactivate();
        // Camera 0 sets the reference time, so its position must arrive unchanged. Camera 1 gets a
        // wider tolerance because the times 0.0827 and 0.0333 above are rounded.
        EXPECT_NEAR(g_seen[0].y, pixel(0, height(0.100, k.turns)).y, 1e-3);
        EXPECT_NEAR(g_seen[1].y, pixel(1, k.expectedZ).y, 0.02);
    }
    // Guards the test itself: the two readings lie about 2.1 px apart, so a tolerance of 0.02 px
    // can tell them apart.
    EXPECT_GT(std::abs(pixel(1, interpolated).y - pixel(1, height(0.100, true)).y), 1.5);
}

TEST(EngineAccuracy, BringsEachCameraToTheReferenceFramesTimeUnlessSwitchedOff) {
    for (bool extrapolate : {true, false}) {
        SCOPED_TRACE(extrapolate ? "extrapolation on" : "off");
        RecordingOutputs outputs;
        Engine engine(&outputs, recordTable);
        // Does not move, so any change in camera 0's position would have to come from the engine.
        auto still = makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, 10, 10}});
        auto moving = makeObject<MovingTracker>();
        engine.setCameraCount(2, {ComPtr<ITracker>(still.get()), ComPtr<ITracker>(moving.get())});
        PxlImage header{};
        header.width = 8;
        header.height = 240;
        header.nChannels = 3;
        header.origin = TS_ORIGIN_TL;
        header.imageSize = 0;
        engine.setFormat(0, header);
        engine.setFormat(1, header);
        TrinocleAccuracySettings settings;
        settings.extrapolate = extrapolate;
        engine.setAccuracySettings(settings);
        engine.activate();
        for (int k = 0; k < 3; ++k) {
            const REFERENCE_TIME t = k * 333333;
            engine.receive(0, TestSample::make(t).get());
            // Camera 1 is 12 ms late in each set, which fixes the spread checked below.
            engine.receive(1, TestSample::make(t + 12 * kMs).get());
        }
        engine.deactivate();
        EXPECT_EQ(g_seen[0].x, 10);
        // Brought back by 12 ms at 0.6 px/ms, the raw 60 becomes 52.8.
        EXPECT_FLOAT_EQ(g_seen[1].x, extrapolate ? 60 - 7.2f : 60);  // 60 at +12 ms, moving 0.6 px/ms
        const TrinocleStatistics s = engine.statistics();
        EXPECT_EQ(s.sets, 3);
        // The spread comes from the frame times themselves, so it is 12 ms with the setting on or
        // off.
        EXPECT_NEAR(s.spreadMaxMs, 12.0, 1e-9);
        ASSERT_EQ(s.cameras.size(), 2u);
        EXPECT_EQ(s.cameras[1].framesReceived, 3);
        // Two of three: the first frame has no earlier report to take a velocity from.
        EXPECT_EQ(s.cameras[1].extrapolated, extrapolate ? 2 : 0);
        EXPECT_EQ(s.cameras[0].extrapolated, 0) << "the reference camera stays where it is";
    }
}

}  // namespace
}  // namespace trinocle::test

namespace trinocle::test {
namespace {

// Eight cameras whose frame times spread over 21 ms: the rule pairs only every other frame, and the
// statistics and one line per camera say so.
TEST(EngineAccuracy, SaysWhenTheRigCannotKeepUpWithTheFrameSetRule) {
    RecordingOutputs outputs;
    Engine engine(&outputs, recordTable);
    // No trackers are given; this test is about pairing frames by time.
    engine.setCameraCount(8, {});
    engine.activate();
    // This engine gets no log of its own, so its warnings are picked up from stderr.
    testing::internal::CaptureStderr();
    // Cameras follow each other by 3 ms, putting the eighth 21 ms after the first, which is more
    // than half of the 33.3 ms frame period.
    for (int k = 0; k < 90; ++k)
        for (int c = 0; c < 8; ++c) engine.receive(c, TestSample::make(k * 333333 + c * 30000).get());
    const std::string said = testing::internal::GetCapturedStderr();
    engine.deactivate();
    const TrinocleStatistics s = engine.statistics();
    std::printf("%ld sets, %.1f sets/s, spread median %.1f ms, camera 0 lost %ld of %ld\n", s.sets,
                s.setsPerSecond, s.spreadMedianMs, s.cameras[0].framesDropped, s.cameras[0].framesReceived);
    // Half of the 30 frames per second, as one frame time in two yields a set.
    EXPECT_NEAR(s.setsPerSecond, 15.0, 1.0);
    // The rule keeps a front frame however far it lies when more frames wait behind it: such sets show.
    EXPECT_GT(s.spreadMaxMs, 16.67);
    EXPECT_NE(said.find("lost"), std::string::npos) << said;
    int lines = 0;
    // Counts newlines; each comparison adds 0 or 1.
    for (char ch : said) lines += ch == '\n';
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 8) << "at most one line per camera: " << said;
}

}  // namespace
}  // namespace trinocle::test
