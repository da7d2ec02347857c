// The CamShift filter in real graphs behind the Bouncing Ball source: it follows the ball that the
// source says it drew, shows the back projection and the histogram, and takes bad parameters calmly.
#include "camshift_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ball_filter.h"
#include "probe.h"

namespace {

// Runs a factory without an outer object and queries the result for I. The pointer comes back
// empty when creation fails or the interface is missing, so callers can test it.
template <class I>
ComPtr<I> make(CUnknown* (*create)(IUnknown*, HRESULT*)) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    ComPtr<I> p;
    if (object && SUCCEEDED(hr)) object->NonDelegatingQueryInterface(InterfaceId<I>::value, p.putVoid());
    return p;
}

// Ball source -> CamShift -> probe, in a graph without a clock.
struct BallGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> ball, camShift;
    ComPtr<IBaseFilter> probeFilter;
    // Points at the same object as probeFilter, which holds the reference; it is kept to reach
    // onSample and waitFor.
    ProbeRenderer* probe = nullptr;
    ComPtr<ICamShift> control;
    ComPtr<ICamShiftStatus> status;
    ComPtr<IBouncingBall> source;

    explicit BallGraph(const BouncingBallSettings& settings, bool topDown = false) {
        EXPECT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
        ball = make<IBaseFilter>(bouncingball::BouncingBallFilter::CreateInstance);
        camShift = make<IBaseFilter>(camshift::CamShiftFilter::CreateInstance);
        HRESULT hr = S_OK;
        probe = new ProbeRenderer(&hr);
        probeFilter = probe;
        ball.as(source);
        camShift.as(control);
        camShift.as(status);
        // The settings go in before any pin connects, so the format is agreed with the frame size
        // under test.
        EXPECT_EQ(source->SetSettings(&settings), S_OK);
        EXPECT_EQ(graph->AddFilter(ball.get(), u"Ball"), S_OK);
        EXPECT_EQ(graph->AddFilter(camShift.get(), u"CamShift"), S_OK);
        EXPECT_EQ(graph->AddFilter(probeFilter.get(), u"Probe"), S_OK);
        if (topDown) {
            CMediaType mt =
                media::makeVideoType(MEDIASUBTYPE_RGB24, settings.imageWidth, settings.imageHeight, 24, true,
                                     bouncingball::kFramePeriod100ns);
            // Top-down rows are forced by passing an explicit media type; the other branch leaves
            // the format to negotiation.
            EXPECT_EQ(graph->ConnectDirect(media::firstPin(ball.get(), PINDIR_OUTPUT).get(),
                                           media::firstPin(camShift.get(), PINDIR_INPUT).get(), &mt),
                      S_OK);
        } else {
            EXPECT_EQ(graph->Connect(media::firstPin(ball.get(), PINDIR_OUTPUT).get(),
                                     media::firstPin(camShift.get(), PINDIR_INPUT).get()),
                      S_OK);
        }
        // The input side is connected first because an in-place filter passes its input's format
        // on to its output.
        EXPECT_EQ(graph->Connect(media::firstPin(camShift.get(), PINDIR_OUTPUT).get(),
                                 media::firstPin(probeFilter.get(), PINDIR_INPUT).get()),
                  S_OK);
        // Without a clock the renderer does not wait for time stamps, so frames pass as fast as
        // they are processed.
        graph.as<IMediaFilter>()->SetSyncSource(nullptr);
    }
    ~BallGraph() {
        // Covers a failed ASSERT that leaves the test before its own stop(); streaming ends before
        // the filters are released.
        if (graph) graph.as<IMediaControl>()->Stop();
    }
    void run() { EXPECT_TRUE(SUCCEEDED(graph.as<IMediaControl>()->Run())); }
    void stop() { graph.as<IMediaControl>()->Stop(); }

    // Selects the ball as it is drawn at time 0 (a square around it, y upward from the bottom).
    void selectBallAtStart(const BouncingBallSettings& s) {
        float x = 0, y = 0;
        source->GetBallPosition(0, &x, &y);
        const float r = float(bouncingball::drawnRadius(s)), w = float(s.imageWidth),
                    h = float(s.imageHeight);
        // Starts from the current record, so bins, limits and view keep their values and only the
        // rectangle changes.
        CamShiftParams p{};
        control->GetParams(&p);
        p.x = (x - r) / w;
        // The ball's y counts down from the top row while the parameters count up from the bottom,
        // hence the flip. With h = 240, y = 100 and r = 20 the lower edge is (239 - 100 - 20) /
        // 240 = 119 / 240, which learn() multiplies back to about row 119.
        p.y = (h - 1 - y - r) / h;
        p.width = 2 * r / w;
        p.height = 2 * r / h;
        EXPECT_EQ(control->SetParams(&p), S_OK);
        EXPECT_EQ(control->StartTracking(), S_OK);
    }
};

struct FollowCase {
    const char* name;
    BouncingBallSettings settings;
    bool topDown;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure messages
// instead of its raw bytes.
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class CamShiftFollows : public ::testing::TestWithParam<FollowCase> {};

TEST_P(CamShiftFollows, TheTrackedCentreStaysOnTheBallForTenSeconds) {
    const FollowCase& c = GetParam();
    BallGraph g(c.settings, c.topDown);
    const int h = c.settings.imageHeight;
    double worst = 0;
    long lostFrames = 0, frames = 0;
    // Runs once per delivered sample. Position and status are both read in here, so they describe
    // the same frame; the sample's own start time selects the ball position.
    g.probe->onSample = [&](IMediaSample* sample, const VIDEOINFOHEADER&) {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        float x = 0, y = 0;
        g.source->GetBallPosition(start, &x, &y);
        CamShiftStatus s{};
        g.status->GetStatus(&s);
        ++frames;
        if (!s.found) {
            ++lostFrames;
            return;
        }
        // The status has y upward, so the ball's row is flipped first: in a frame of 240 rows, y =
        // 100 becomes 139.
        const double error = std::hypot(s.cx - x, s.cy - (h - 1 - y));
        worst = std::max(worst, error);
    };
    // Selected before the graph runs, because the rectangle fits the ball at time 0 and has to
    // meet the frame that shows it there.
    g.selectBallAtStart(c.settings);
    g.run();
    ASSERT_TRUE(g.probe->waitFor(300));  // 10 s of video at 30 frames a second
    // Stopping ends the callbacks, so the plain counters can then be read without a lock.
    g.stop();
    EXPECT_EQ(lostFrames, 0);
    EXPECT_LE(worst, 2.0) << "over " << frames << " frames";
    CamShiftStatus s{};
    g.status->GetStatus(&s);
    EXPECT_EQ(s.frameWidth, c.settings.imageWidth);
    EXPECT_EQ(s.frameHeight, h);
}

// Every background has equal red, green and blue, so its saturation is zero and the ball alone has
// a hue to learn. The last case has top-down rows and so exercises the y flips in learn() and
// fillStatus().
INSTANTIATE_TEST_SUITE_P(
    Balls, CamShiftFollows,
    ::testing::Values(FollowCase{"RedOnGrey320", {0xE02020, 0x505050, 20, 120, 320, 240}, false},
                      FollowCase{"FastBlueOnDark640", {0x2040E0, 0x303030, 30, 300, 640, 480}, false},
                      FollowCase{"SmallGreenOnLightGrey160", {0x20C040, 0x808080, 8, 60, 160, 120}, false},
                      FollowCase{"YellowTopDownRows352", {0xE0C020, 0x202020, 15, 400, 352, 288}, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Reads one frame of the given view after the ball has been learnt.
std::vector<std::uint8_t> frameOfView(int view, const BouncingBallSettings& s, BallGraph& g,
                                      VIDEOINFOHEADER* vih) {
    std::vector<std::uint8_t> bytes;
    // The callback writes bytes and the format on the streaming thread while this function waits,
    // so both sides take the lock.
    std::mutex m;
    long seen = 0;
    g.probe->onSample = [&](IMediaSample* sample, const VIDEOINFOHEADER& format) {
        std::lock_guard lock(m);
        // Copies the fifth sample only, the one that starts four frame periods after time 0.
        if (++seen != 5) return;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        bytes.assign(p, p + sample->GetActualDataLength());
        *vih = format;
    };
    g.selectBallAtStart(s);
    CamShiftParams p{};
    // Reads the record back so that the rectangle just selected survives the change of view.
    g.control->GetParams(&p);
    p.view = view;
    g.control->SetParams(&p);
    g.run();
    // Waits for one sample beyond the fifth, so the copy has been made before the graph stops.
    EXPECT_TRUE(g.probe->waitFor(6));
    g.stop();
    std::lock_guard lock(m);
    return bytes;
}

TEST(CamShiftViews, BackProjectionIsBrightOnTheBallAndDarkElsewhere) {
    const BouncingBallSettings s{0xE02020, 0x505050, 20, 120, 320, 240};
    BallGraph g(s);
    VIDEOINFOHEADER vih{};
    const std::vector<std::uint8_t> frame = frameOfView(1, s, g, &vih);
    ASSERT_FALSE(frame.empty());
    float x = 0, y = 0;
    // Four periods is the start of the fifth frame, the one frameOfView copies.
    g.source->GetBallPosition(4 * bouncingball::kFramePeriod100ns, &x, &y);
    const int stride = int(DIBWIDTHBYTES(vih.bmiHeader));
    // Rows are stored bottom-up, so a row counted from the top is flipped. A row of 320 pixels
    // takes 960 bytes, so pixel (10, 230) lies in stored row 9, at 9 * 960 + 30 = 8670.
    auto at = [&](int px, int pyDown) { return &frame[std::size_t((239 - pyDown) * stride + 3 * px)]; };
    const std::uint8_t* centre = at(int(x), int(y));
    EXPECT_EQ(centre[0], centre[1]);  // grey levels
    EXPECT_EQ(centre[1], centre[2]);
    EXPECT_GE(centre[0], 200);
    // Picks a point in the opposite half both ways, at least 140 columns and 110 rows from the
    // ball's centre, so it shows plain background.
    const int farX = x < 160 ? 300 : 10, farY = y < 120 ? 230 : 10;
    EXPECT_EQ(at(farX, farY)[0], 0);
}

TEST(CamShiftViews, HistogramShowsABarInTheBallsHueBin) {
    // Hue 0 (red) falls into the first bin; with 20 bins the bar is the leftmost sixteen columns.
    const BouncingBallSettings s{0xE02020, 0x505050, 20, 120, 320, 240};
    BallGraph g(s);
    VIDEOINFOHEADER vih{};
    const std::vector<std::uint8_t> frame = frameOfView(2, s, g, &vih);
    ASSERT_FALSE(frame.empty());
    const int stride = int(DIBWIDTHBYTES(vih.bmiHeader));
    auto at = [&](int px, int rowFromBottom) { return &frame[std::size_t(rowFromBottom * stride + 3 * px)]; };
    // Bin 0 spans columns 0 to 15 and is painted up to 14, so column 5 is well inside. To reach
    // row 230 the bar must be at least 231 rows high, which takes a bin value of 246 or more: 246
    // * 240 / 255 = 231.
    EXPECT_GE(at(5, 0)[2], 200);  // red bar at the bottom left, full height
    EXPECT_GE(at(5, 230)[2], 200);
    // For bin 0 of 20 drawHistogram asks for hue 90 / 20 = 4 half degrees, that is 8 degrees.
    // hueColour turns this into red 255, green 8 / 60 * 255 = 34 and blue 0.
    EXPECT_LT(at(5, 0)[1], 80);  // the bin's middle hue: red with a little green
    EXPECT_EQ(at(5, 0)[0], 0);
    // Column 200 belongs to bin 12, which holds hues from 216 to 234 degrees; neither the red ball
    // nor the grey background adds to it.
    EXPECT_EQ(at(200, 0)[2], 0);  // other hues were never seen
    EXPECT_EQ(at(200, 100)[0], 0);
}

TEST(CamShiftParameters, DefaultsComeFirstAndBadValuesAreClampedOrRefused) {
    ComPtr<ICamShift> c = make<ICamShift>(camshift::CamShiftFilter::CreateInstance);
    ASSERT_TRUE(c);
    CamShiftParams p{};
    ASSERT_EQ(c->GetParams(&p), S_OK);
    EXPECT_EQ(p.bins, kCamShiftDefaults.bins);
    EXPECT_EQ(p.threshold, kCamShiftDefaults.threshold);
    EXPECT_EQ(p.view, 0);
    EXPECT_EQ(c->GetParams(nullptr), E_POINTER);
    EXPECT_EQ(c->SetParams(nullptr), E_POINTER);

    struct Case {
        std::int32_t bins, threshold, view;
        std::int32_t wantBins, wantThreshold, wantView;
    };
    // Bins and threshold move to the nearest limit, 0 bins becoming 2 and 300 becoming 255. An
    // unknown view falls back to 0 instead: 7 gives 0, not 2. In each case SetParams still
    // succeeds.
    for (const Case& k :
         {Case{0, -5, 7, 2, 0, 0}, Case{300, 999, -1, 255, 255, 0}, Case{1, 128, 2, 2, 128, 2}}) {
        CamShiftParams q = p;
        q.bins = k.bins;
        q.threshold = k.threshold;
        q.view = k.view;
        EXPECT_EQ(c->SetParams(&q), S_OK);
        CamShiftParams r{};
        c->GetParams(&r);
        EXPECT_EQ(r.bins, k.wantBins);
        EXPECT_EQ(r.threshold, k.wantThreshold);
        EXPECT_EQ(r.view, k.wantView);
    }
    CamShiftParams before{};
    c->GetParams(&before);
    CamShiftParams bad = before;
    bad.width = std::nanf("");
    // A valid bin count beside the NaN width shows that the record is refused whole: taking over
    // the good fields alone would change bins.
    bad.bins = 50;
    EXPECT_EQ(c->SetParams(&bad), E_INVALIDARG);
    CamShiftParams after{};
    c->GetParams(&after);
    EXPECT_EQ(after.bins, before.bins);  // nothing changed
}

TEST(CamShiftParameters, ARectangleOutsideTheFrameLearnsNothingAndPassesThePictureThrough) {
    const BouncingBallSettings s{0xE02020, 0x505050, 20, 120, 320, 240};
    BallGraph g(s);
    CamShiftParams p{};
    g.control->GetParams(&p);
    // In a 320 by 240 frame this is a box of about 64 by 48 pixels starting near (480, -720). It
    // is not empty, so it passes the size test in learn(), and the refusal has to come from the
    // tracker finding no pixels in it.
    p.x = 1.5f;
    p.y = -3.0f;
    p.width = 0.2f;
    p.height = 0.2f;
    g.control->SetParams(&p);
    g.control->StartTracking();
    g.run();
    ASSERT_TRUE(g.probe->waitFor(10));
    g.stop();
    CamShiftStatus st{};
    g.status->GetStatus(&st);
    EXPECT_EQ(st.tracking, 0);
    // Frames are still counted while nothing is tracked, so the stream did flow.
    EXPECT_GE(st.frames, 10);
}

TEST(CamShiftParameters, StopTrackingLeavesTheFrameUnmarked) {
    const BouncingBallSettings s{0xE02020, 0x505050, 20, 120, 320, 240};
    BallGraph g(s);
    g.selectBallAtStart(s);
    long marked = 0, afterStop = 0;
    std::atomic<long> n{0};
    g.probe->onSample = [&](IMediaSample* sample, const VIDEOINFOHEADER&) {
        BYTE* b = nullptr;
        sample->GetPointer(&b);
        long green = 0;
        // Counts pixels of exactly the ellipse's colour, 0x00FF00; the rectangle around it has red
        // at 255 as well and does not match. Rows of 960 bytes have no padding, so steps of three
        // stay on pixel boundaries.
        for (long i = 0; i + 2 < sample->GetActualDataLength(); i += 3)
            if (b[i] == 0 && b[i + 1] == 255 && b[i + 2] == 0) ++green;
        const long k = ++n;
        // The third frame is already drawn when the stop is requested, so the request can act on a
        // later frame at the earliest; looking at the sixth leaves room for that.
        if (k == 3) {
            marked = green;
            g.control->StopTracking();
        }
        if (k == 6) afterStop = green;
    };
    g.run();
    ASSERT_TRUE(g.probe->waitFor(7));
    g.stop();
    EXPECT_GT(marked, 50);  // the box outline
    EXPECT_EQ(afterStop, 0);
}

// A grey ball on grey, or a pale one below the least saturation: the status says the picture has no
// colour for hue, and a coloured ball gives no such word.
TEST(CamShiftStatusReport, PictureWithoutColourIsReported) {
    struct Case {
        const char* what;
        BouncingBallSettings settings;
        int colourless;
    };
    // Saturation is (max - min) / max * 255. The pink gives (240 - 216) / 240 * 255, about 25 and
    // under the limit of 60; the red gives (224 - 32) / 224 * 255, about 219.
    const Case cases[] = {
        {"grey ball on grey", {0xB0B0B0, 0x505050, 20, 120, 320, 240}, 1},
        {"pale pink ball on grey (saturation 25 of 60)", {0xF0D8D8, 0x505050, 20, 120, 320, 240}, 1},
        {"red ball on grey", {0xE02020, 0x505050, 20, 120, 320, 240}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BallGraph g(c.settings);
        g.selectBallAtStart(c.settings);
        g.run();
        // Five frames are enough although the colour is looked at once in 15: a frame that carries
        // a start request is checked too.
        ASSERT_TRUE(g.probe->waitFor(5));
        g.stop();
        CamShiftStatus st{};
        ASSERT_EQ(g.status->GetStatus(&st), S_OK);
        EXPECT_EQ(st.colourless, c.colourless);
        // Without usable colour learn() gets an empty histogram, so tracking never begins and
        // nothing can be found.
        if (c.colourless) {
            EXPECT_EQ(st.found, 0);
        }
    }
}

}  // namespace
