// The Bouncing Ball source: its sizes through IAMStreamConfig, settings that it refuses, a new size
// that reconnects the graph, and frames whose ball is where the source says it is.
#include <gtest/gtest.h>

#include <cmath>

#include "ball_filter.h"
#include "probe.h"

namespace {

using bouncingball::BouncingBallFilter;

// A new object has no references yet. The one taken by the query belongs to the ComPtr, so
// releasing that destroys the filter.
ComPtr<IBaseFilter> makeBall() {
    HRESULT hr = S_OK;
    CUnknown* object = BouncingBallFilter::CreateInstance(nullptr, &hr);
    ComPtr<IBaseFilter> f;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, f.putVoid());
    return f;
}

// Checks the first and last capability and the end of the list, then that refused formats and
// settings leave the stored settings untouched.
TEST(BouncingBall, OffersFiveRgb24SizesAndRefusesOthers) {
    ComPtr<IBaseFilter> ball = makeBall();
    auto config = media::firstPin(ball.get(), PINDIR_OUTPUT).as<IAMStreamConfig>();
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    VIDEO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(caps.InputSize.cx, 160);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    DeleteMediaType(mt);
    ASSERT_EQ(config->GetStreamCaps(4, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(caps.InputSize.cx, 640);
    EXPECT_EQ(caps.InputSize.cy, 480);
    DeleteMediaType(mt);
    EXPECT_EQ(config->GetStreamCaps(5, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

    // The first type has the right format but a size not on the list; the second has a listed size
    // but the wrong pixel format. Each must fail for its own reason.
    CMediaType odd = media::makeVideoType(MEDIASUBTYPE_RGB24, 300, 200, 24);
    EXPECT_EQ(config->SetFormat(&odd), VFW_E_INVALIDMEDIATYPE);
    CMediaType rgb32 = media::makeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 32);
    EXPECT_EQ(config->SetFormat(&rgb32), VFW_E_INVALIDMEDIATYPE);

    auto control = ball.as<IBouncingBall>();
    BouncingBallSettings s{};
    control->GetSettings(&s);
    struct Bad {
        const char* what;
        void (*spoil)(BouncingBallSettings&);
    };
    // Each case spoils one field of an otherwise valid set, so a refusal can be traced to that
    // field. The radii 1 and 201 lie just outside the limits 2 and 200.
    for (const Bad& b :
         {Bad{"radius 1", [](BouncingBallSettings& x) { x.radius = 1; }},
          Bad{"radius 201", [](BouncingBallSettings& x) { x.radius = 201; }},
          Bad{"negative speed", [](BouncingBallSettings& x) { x.speed = -1; }},
          Bad{"colour beyond 24 bits", [](BouncingBallSettings& x) { x.ballColour = 0x1000000; }},
          Bad{"size not offered", [](BouncingBallSettings& x) { x.imageWidth = 641; }}}) {
        BouncingBallSettings t = s;
        b.spoil(t);
        EXPECT_EQ(control->SetSettings(&t), E_INVALIDARG) << b.what;
    }
    BouncingBallSettings after{};
    control->GetSettings(&after);
    EXPECT_EQ(std::memcmp(&after, &s, sizeof s), 0);  // nothing changed
}

// Connects at the default size, switches to 640 x 480 through SetSettings, then compares the drawn
// ball with GetBallPosition in each delivered frame.
TEST(BouncingBall, ANewSizeReconnectsAndTheBallIsWhereTheSourceSays) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ComPtr<IBaseFilter> ball = makeBall();
    HRESULT hr = S_OK;
    auto* probe = new ProbeRenderer(&hr);
    // The ComPtr keeps the probe alive; the raw pointer is kept beside it to reach onSample and
    // waitFor.
    ComPtr<IBaseFilter> probeFilter(probe);
    graph->AddFilter(ball.get(), u"Ball");
    graph->AddFilter(probeFilter.get(), u"Probe");
    ComPtr<IPin> in;
    probeFilter->FindPin(u"In", in.put());
    ASSERT_EQ(graph->Connect(media::firstPin(ball.get(), PINDIR_OUTPUT).get(), in.get()), S_OK);
    // Without a clock the samples don't wait for their start times, so 60 frames need not take two
    // seconds.
    graph.as<IMediaFilter>()->SetSyncSource(nullptr);

    auto control = ball.as<IBouncingBall>();
    BouncingBallSettings s{};
    control->GetSettings(&s);
    s.imageWidth = 640;
    s.imageHeight = 480;
    // A mostly green ball on black makes the green channel a weight that is zero outside the ball,
    // so its centroid is the ball's centre.
    s.ballColour = 0x10E010;
    s.backgroundColour = 0x000000;
    s.speed = 500;
    ASSERT_EQ(control->SetSettings(&s), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(in->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, 640);
    FreeMediaType(connected);

    // The green channel's centroid in each frame against the source's position.
    double worst = 0;
    std::vector<REFERENCE_TIME> times;
    probe->onSample = [&](IMediaSample* sample, const VIDEOINFOHEADER& vih) {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        times.push_back(start);
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const int w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight,
                  step = int(DIBWIDTHBYTES(vih.bmiHeader));
        double sum = 0, sx = 0, sy = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                // Pixels are stored as B,G,R, so offset 1 is green.
                const double g = p[row * step + 3 * x + 1];
                // The connected type is bottom-up: buffer row 0 is picture row 479 at height 480,
                // and h - 1 - row converts to the downward y that the source reports.
                sum += g, sx += g * x, sy += g * (h - 1 - row);
            }
        float bx = 0, by = 0;
        control->GetBallPosition(start, &bx, &by);
        worst = std::max(worst, std::hypot(sx / sum - bx, sy / sum - by));
    };
    // The size is unchanged this time, so the call succeeds without another reconnect.
    ASSERT_EQ(control->SetSettings(&s), S_OK);
    graph.as<IMediaControl>()->Run();
    // Even identical settings are refused once the graph has left the stopped state.
    EXPECT_EQ(control->SetSettings(&s), VFW_E_NOT_STOPPED);
    ASSERT_TRUE(probe->waitFor(60));
    graph.as<IMediaControl>()->Stop();
    // A twentieth of a pixel is within reach because the blended rim shifts the centroid by
    // fractions of a pixel.
    EXPECT_LT(worst, 0.05);
    ASSERT_GE(times.size(), 60u);
    // Times must match exactly, with no rounding drift: the last one checked is 59 x 333333 =
    // 19666647.
    for (std::size_t i = 0; i < 60; ++i)
        EXPECT_EQ(times[i], REFERENCE_TIME(i) * bouncingball::kFramePeriod100ns);
}

}  // namespace
