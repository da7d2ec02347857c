// The tracker object through its interfaces, on images made here.
#include "hueward_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "com/comptr.h"
#include "quensa/hueward.h"
#include "quensa/subpixeltracker.h"
#include "quensa/teachabletracker.h"
#include "quensa/trackervalidity.h"
#include "quensa/trinocle.h"

namespace {

using hueward::HuewardTracker;

// The query takes the reference that the returned ComPtr later releases, so the caller has nothing
// more to free. It is the non-delegating query because, with an outer object, the ordinary one
// would be sent there.
ComPtr<ITracker> newTracker(IUnknown* outer = nullptr) {
    HRESULT hr = S_OK;
    CUnknown* object = HuewardTracker::CreateInstance(outer, &hr);
    EXPECT_NE(object, nullptr);
    ComPtr<ITracker> tracker;
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_ITracker, tracker.putVoid()), S_OK);
    return tracker;
}

// Describes a picture without pixels, which is enough for CheckFormat and SetFormat; Process needs
// a Frame.
PxlImage header(int width, int height, int channels, int origin = TS_ORIGIN_TL) {
    PxlImage h{};
    tsInitImageHeader(&h, tsSize(width, height), TS_DEPTH_8U, channels, origin);
    return h;
}

// A B,G,R frame with pixels owned by the test.
struct Frame {
    // image is declared before pixels and so is built first, and its widthStep then sizes the
    // buffer. The header keeps a pointer into pixels, so a copied Frame would still point at the
    // original's buffer.
    Frame(int width, int height, int origin = TS_ORIGIN_TL) : image(header(width, height, 3, origin)) {
        pixels.assign(static_cast<std::size_t>(image.widthStep) * height, 0);
        tsSetData(&image, pixels.data(), image.widthStep);
    }
    // Picture coordinates (y down from the top of the picture).
    const unsigned char* at(int x, int y) const {
        // In a bottom-up image of 240 rows, picture row 0 is buffer row 239; a top-down image
        // needs no flip.
        const int row = image.origin == TS_ORIGIN_BL ? image.height - 1 - y : y;
        return pixels.data() + row * image.widthStep + x * 3;
    }
    bool white(int x, int y) const { return at(x, y)[0] == 255 && at(x, y)[1] == 255 && at(x, y)[2] == 255; }
    void fill(unsigned char b, unsigned char g, unsigned char r) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) paint(x, y, b, g, r);
    }
    // A pixel belongs to the disc if its own position lies within the radius, with no blending at
    // the rim. Moving the centre by a fraction of a pixel therefore changes which rim pixels are
    // painted, and with them the centroid.
    void disc(double cx, double cy, double radius, unsigned char b, unsigned char g, unsigned char r) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (std::hypot(x - cx, y - cy) <= radius) paint(x, y, b, g, r);
    }
    // The const_cast lets paint share the row arithmetic of at(); the buffer itself is not const.
    void paint(int x, int y, unsigned char b, unsigned char g, unsigned char r) {
        auto* p = const_cast<unsigned char*>(at(x, y));
        p[0] = b, p[1] = g, p[2] = r;
    }
    PxlImage image;
    std::vector<unsigned char> pixels;
};

// If the list is empty, the id of -1 keeps the caller's own checks from reading past its end.
TrackedObject2d onlyObject(ITracker* tracker) {
    std::vector<TrackedObject2d> objects;
    EXPECT_EQ(tracker->GetTrackedObjects(&objects), S_OK);
    EXPECT_EQ(objects.size(), 1u);
    return objects.empty() ? TrackedObject2d{-1, 0, 0} : objects[0];
}

// For 320 x 240 the products are 150.4, 112.8, 19.2 and 16.8. Rounding would give 113 and 17 where
// 112 and 16 are expected, so the case tells truncation from rounding.
TEST(HuewardGeometry, LearningRectangleTruncatesEachProduct) {
    const TsRect r = hueward::learningRect(320, 240);
    EXPECT_EQ(r.x, 150);
    EXPECT_EQ(r.y, 112);
    EXPECT_EQ(r.width, 19);
    EXPECT_EQ(r.height, 16);
    const TsRect big = hueward::learningRect(640, 480);  // 300.8, 225.6, 38.4, 33.6
    EXPECT_EQ(big.x, 300);
    EXPECT_EQ(big.y, 225);
    EXPECT_EQ(big.width, 38);
    EXPECT_EQ(big.height, 33);
}

// The first centre is too close to the top-left corner and the second to the bottom-right: 318 +
// 20 = 338 is cut to column 319, and 238 + 20 = 258 to row 239. The third has room on all sides
// and keeps its full strokes.
TEST(HuewardGeometry, CrossIsClippedToTheImage) {
    struct Case {
        int cx, cy;
        TsPoint v0, v1, h0, h1;
    } cases[] = {
        {5, 5, {5, 0}, {5, 25}, {0, 5}, {25, 5}},
        {318, 238, {318, 218}, {318, 239}, {298, 238}, {319, 238}},
        {160, 120, {160, 100}, {160, 140}, {140, 120}, {180, 120}},
    };
    for (const Case& c : cases) {
        const hueward::Cross cross = hueward::centreCross(c.cx, c.cy, 320, 240);
        SCOPED_TRACE(testing::Message() << "centre " << c.cx << "," << c.cy);
        EXPECT_EQ(cross.verticalFrom.x, c.v0.x);
        EXPECT_EQ(cross.verticalFrom.y, c.v0.y);
        EXPECT_EQ(cross.verticalTo.x, c.v1.x);
        EXPECT_EQ(cross.verticalTo.y, c.v1.y);
        EXPECT_EQ(cross.horizontalFrom.x, c.h0.x);
        EXPECT_EQ(cross.horizontalFrom.y, c.h0.y);
        EXPECT_EQ(cross.horizontalTo.x, c.h1.x);
        EXPECT_EQ(cross.horizontalTo.y, c.h1.y);
    }
}

TEST(HuewardTracker, CheckFormatAcceptsOnly24BitRgbWithWidthMultipleOf4) {
    auto tracker = newTracker();
    struct Case {
        const char* what;
        PxlImage format;
        HRESULT expected;
    } cases[] = {
        {"RGB24 320x240 bottom-up", header(320, 240, 3, TS_ORIGIN_BL), S_OK},
        {"RGB24 640x480", header(640, 480, 3), S_OK},
        {"RGB32 (4 channels)", header(320, 240, 4, TS_ORIGIN_BL), E_FAIL},
        {"planar YUV (1 channel)", header(320, 240, 1), E_FAIL},
        {"RGB24 width 322", header(322, 240, 3), E_FAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(tracker->CheckFormat(&c.format), c.expected) << c.what;
    // Size, depth and channel count are those of an accepted format, so only the colour model's
    // name can cause the refusal.
    PxlImage wrongModel = header(320, 240, 3);
    std::strcpy(wrongModel.colorModel, "YUV");
    EXPECT_EQ(tracker->CheckFormat(&wrongModel), E_FAIL);
    EXPECT_EQ(tracker->CheckFormat(nullptr), E_POINTER);
}

// The window covers the whole image after SetFormat, so its centre is known before a frame
// arrives. A refused format must not touch it.
TEST(HuewardTracker, ReportsTheImageCentreBeforeAnyFrameAndKeepsFormatOnRefusal) {
    auto tracker = newTracker();
    const PxlImage format = header(320, 240, 3, TS_ORIGIN_BL);
    ASSERT_EQ(tracker->SetFormat(&format), S_OK);
    TrackedObject2d object = onlyObject(tracker.get());
    EXPECT_EQ(object.id, 0);
    EXPECT_EQ(object.x, 160);
    EXPECT_EQ(object.y, 120);

    // Had this format been stored, the centre would have moved to (320, 240).
    const PxlImage refused = header(640, 480, 4);
    EXPECT_EQ(tracker->SetFormat(&refused), E_FAIL);
    object = onlyObject(tracker.get());
    EXPECT_EQ(object.x, 160);
    EXPECT_EQ(object.y, 120);
}

// The frame starts out black, so any white pixel was drawn by Process. The outline includes its
// far corner: 150 + 19 = 169 and 112 + 16 = 128.
TEST(HuewardTracker, CalibrationFrameShowsTheLearningRectangle) {
    auto tracker = newTracker();
    Frame frame(320, 240);
    ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
    ASSERT_EQ(tracker->Process(&frame.image), S_OK);
    // Corners of the outline (150, 112)-(169, 128).
    EXPECT_TRUE(frame.white(150, 112));
    EXPECT_TRUE(frame.white(169, 112));
    EXPECT_TRUE(frame.white(150, 128));
    EXPECT_TRUE(frame.white(169, 128));
    EXPECT_TRUE(frame.white(155, 112));
    // The diagonal neighbours just outside two opposite corners must stay black, so the outline
    // may not spread outwards there.
    EXPECT_FALSE(frame.white(149, 111));
    EXPECT_FALSE(frame.white(170, 129));
}

TEST(HuewardTracker, AggregatedTrackerDelegatesToItsOuterObject) {
    // A minimal outer object that counts its references and hands out the inner interfaces.
    struct Outer final : IUnknown {
        // The first reference stands for the test itself, so each interface handed out shows up as
        // one more.
        ULONG refs = 1;
        INonDelegatingUnknown* inner = nullptr;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            // COM identity: a query for IUnknown must give the outer object, whichever interface
            // of the aggregate it is made on. All other queries go to the inner object.
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        // Only counts and never deletes, because the object lives on the stack.
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
    } outer;
    HRESULT hr = S_OK;
    CUnknown* object = HuewardTracker::CreateInstance(&outer, &hr);
    ASSERT_NE(object, nullptr);
    // The test's own hold on the inner object. It has to be the non-delegating call, since an
    // ordinary AddRef would count on the outer object and leave the inner one without an owner.
    object->NonDelegatingAddRef();
    outer.inner = object;

    ITracker* tracker = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ITracker, reinterpret_cast<void**>(&tracker)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference went to the outer object
    IHuewardTracker* hueward = nullptr;
    // The tracker passes this query to the outer object, which asks the inner one in turn, so the
    // new reference is again counted outside: 3.
    ASSERT_EQ(tracker->QueryInterface(IID_IHuewardTracker, reinterpret_cast<void**>(&hueward)), S_OK);
    EXPECT_EQ(outer.refs, 3u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(hueward->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));
    void* other = nullptr;
    // Asked on the inner object directly, so the refusal comes from the tracker and not from
    // Outer.
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_ITrinocleFilter, &other), E_NOINTERFACE);
    // The three interfaces brought the count to 4, so three releases must leave just the test's
    // own reference.
    unknown->Release();
    hueward->Release();
    tracker->Release();
    EXPECT_EQ(outer.refs, 1u);
    // Gives back the hold taken above, while the outer object still exists.
    object->NonDelegatingRelease();
}

// The ball sits at the centre while the colour model is learnt, then moves along a line; the reported
// centre follows it.
TEST(HuewardTracker, FollowsARenderedBallThatStartsAtTheCentre) {
    auto tracker = newTracker();
    Frame frame(640, 480, TS_ORIGIN_BL);
    ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
    double cx = 320, cy = 240;
    int worst = 0;
    // 30 frames with the ball at rest, then 60 moves that take it from (320, 240) to (500, 150),
    // still well inside the picture.
    for (int n = 0; n < 90; ++n) {
        if (n >= hueward::kCalibrationFrames) {
            cx += 3.0;
            cy -= 1.5;
        }
        // Process draws into the frame, so the picture is made afresh each time; otherwise the
        // last frame's marks would be part of the next input.
        frame.fill(90, 90, 90);
        frame.disc(cx, cy, 24, 30, 40, 220);  // a red ball on grey
        ASSERT_EQ(tracker->Process(&frame.image), S_OK);
        const TrackedObject2d object = onlyObject(tracker.get());
        // Reported rows count from the start of the buffer: bottom-up frames flip them.
        const int reportedY = frame.image.height - 1 - object.y;
        // The first five frames after learning are left out, so that the window can settle on the
        // ball; measuring starts at n = 35.
        if (n >= hueward::kCalibrationFrames + 5)
            worst = std::max({worst, std::abs(object.x - static_cast<int>(cx)),
                              std::abs(reportedY - static_cast<int>(cy))});
    }
    EXPECT_LE(worst, 3);
}

// A ball moving by fractions of a pixel: the sub-pixel report follows it to a small fraction of a pixel,
// in the same rows as the whole-pixel report; before anything is found it is the whole-pixel one.
TEST(HuewardTracker, ReportsTheBallsCentroidToAFractionOfAPixel) {
    auto tracker = newTracker();
    ComPtr<ISubpixelTracker> subpixel;
    ASSERT_EQ(tracker.as(subpixel), S_OK);
    Frame frame(640, 480, TS_ORIGIN_BL);
    ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
    std::vector<TrackedPosition2d> positions;
    ASSERT_EQ(subpixel->GetTrackedPositions(&positions), S_OK);
    ASSERT_EQ(positions.size(), 1u);
    // Nothing has been found yet, so this is the window's centre. Half of 640 has an exact float
    // value, so plain equality will do.
    EXPECT_EQ(positions[0].x, 320.0f);  // the whole image's centre, as GetTrackedObjects says
    EXPECT_EQ(subpixel->GetTrackedPositions(nullptr), E_POINTER);

    double cx = 320, cy = 240, worst = 0, worstWhole = 0;
    for (int n = 0; n < 70; ++n) {
        // Forty moves bring the ball to (334, 234), mostly through positions between whole pixels.
        if (n >= hueward::kCalibrationFrames) {
            cx += 0.35;
            cy -= 0.15;
        }
        frame.fill(90, 90, 90);
        frame.disc(cx, cy, 24, 30, 40, 220);
        ASSERT_EQ(tracker->Process(&frame.image), S_OK);
        const TrackedObject2d whole = onlyObject(tracker.get());
        positions.clear();
        ASSERT_EQ(subpixel->GetTrackedPositions(&positions), S_OK);
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0].id, whole.id);
        // Rows count from the start of the buffer, so 479 - y turns them back into picture rows.
        const double y = frame.image.height - 1 - positions[0].y;  // bottom-up: buffer rows
        if (n >= hueward::kCalibrationFrames + 5) {
            worst = std::max({worst, std::abs(positions[0].x - cx), std::abs(y - cy)});
            worstWhole = std::max(
                {worstWhole, std::abs(whole.x - cx), std::abs(frame.image.height - 1 - whole.y - cy)});
        }
    }
    EXPECT_LE(worst, 0.2);
    // Guards the test itself: after ten moves cx is 323.5, half a pixel from the nearest whole
    // number, so whole-pixel reports must miss by more than 0.4 somewhere. If they did not, the
    // bound above would prove nothing about sub-pixel accuracy.
    EXPECT_GT(worstWhole, 0.4) << "whole pixels cannot follow a fractional motion";
}

// Learning must come back to the fixed rectangle in the middle, even though the ball and the
// search window are far away by then.
TEST(HuewardTracker, CalibrateRestartsLearningAtTheCentre) {
    auto tracker = newTracker();
    ComPtr<IHuewardTracker> hueward;
    ASSERT_EQ(tracker.as(hueward), S_OK);
    Frame frame(640, 480);
    ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
    // Repaints the whole picture before each Process, so a white mark found afterwards was drawn
    // in the latest step.
    auto step = [&](double cx, double cy) {
        frame.fill(90, 90, 90);
        frame.disc(cx, cy, 24, 30, 40, 220);
        tracker->Process(&frame.image);
    };
    for (int n = 0; n < hueward::kCalibrationFrames; ++n) step(320, 240);
    // The first of these steps still has the ball at 320; the last has it at 320 + 5 * 39 = 515.
    for (int n = 0; n < 40; ++n) step(320 + 5 * n, 240);  // the ball leaves the centre
    EXPECT_FALSE(frame.white(300, 225));                  // no learning rectangle any more
    EXPECT_GT(onlyObject(tracker.get()).x, 450);

    ASSERT_EQ(hueward->Calibrate(), S_OK);
    // The ball stays at 515, so a rectangle in the middle can only come from the restarted
    // learning, not from following the ball.
    step(515, 240);
    // The learning rectangle (300, 225)-(338, 258) is back at the centre.
    EXPECT_TRUE(frame.white(300, 225));
    EXPECT_TRUE(frame.white(338, 258));
}

// What the tracker says of object 0 frame by frame: seen only once it has learnt a colour that stands
// out and found it; while the ball is away from the centre at learning, or the picture has no colour,
// it says why and learns again, so a ball that comes to the centre later is learnt then.
TEST(HuewardTracker, SaysWhetherItSeesTheObjectAndWhyNot) {
    struct Step {
        int frames;
        double cx, cy;           // the ball's centre; negative: no ball
        bool grey;               // a grey ball on a grey picture
        TrackingState expected;  // of the last of those frames
    };
    const TrackingState seen = TrackingState::Seen, lost = TrackingState::Lost;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ball at the centre",
         {{29, 320, 240, false, TrackingState::Learning},
          {5, 320, 240, false, seen},
          {20, 400, 240, false, seen},
          {3, -1, -1, false, lost},
          {5, 420, 260, false, seen}}},
        {"ball away at learning",
         {{30, 100, 100, false, TrackingState::NoDistinctColour},
          {60, 100, 100, false, TrackingState::NoDistinctColour},
          {40, 320, 240, false, seen}}},
        {"greyscale picture",
         {{30, 320, 240, true, TrackingState::NoColour}, {40, 320, 240, true, TrackingState::NoColour}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tracker = newTracker();
        ComPtr<ITrackerValidity> validity;
        ASSERT_EQ(tracker.as(validity), S_OK);
        EXPECT_EQ(validity->GetTrackedValidity(nullptr), E_POINTER);
        Frame frame(640, 480, TS_ORIGIN_BL);
        ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
        for (const Step& step : c.steps) {
            std::vector<TrackedValidity2d> states;
            for (int n = 0; n < step.frames; ++n) {
                // A floor of one colour under a wall of another: learnt from the centre without the ball,
                // either covers far more of the picture than a ball does.
                for (int y = 0; y < 480; ++y)
                    for (int x = 0; x < 640; ++x) {
                        if (step.grey)
                            frame.paint(x, y, 100, 100, 100);
                        else if (y < 250)
                            frame.paint(x, y, 150, 120, 95);
                        else
                            frame.paint(x, y, 100, 122, 138);
                    }
                if (step.cx >= 0) {
                    if (step.grey)
                        frame.disc(step.cx, step.cy, 24, 180, 180, 180);
                    else
                        frame.disc(step.cx, step.cy, 24, 30, 40, 220);
                }
                ASSERT_EQ(tracker->Process(&frame.image), S_OK);
                states.clear();
                ASSERT_EQ(validity->GetTrackedValidity(&states), S_OK);
                ASSERT_EQ(states.size(), 1u);
                EXPECT_EQ(states[0].id, 0);
            }
            EXPECT_EQ(states[0].state, step.expected)
                << "after " << step.frames << " frames with the ball at " << step.cx << "," << step.cy << ": "
                << trackingStateText(states[0].state);
        }
    }
}

// Shown where the ball is (a rectangle in picture coordinates over a bottom-up frame), the tracker
// learns it there and follows it; shown background, it says that nothing stands out.
TEST(HuewardTracker, LearnsFromTheRectangleItIsShown) {
    auto tracker = newTracker();
    ComPtr<ITeachableTracker> teach;
    ComPtr<ITrackerValidity> validity;
    ASSERT_EQ(tracker.as(teach), S_OK);
    ASSERT_EQ(tracker.as(validity), S_OK);
    const TsRect empty{10, 10, 0, 5};
    EXPECT_EQ(teach->LearnFrom(&empty), E_INVALIDARG);
    Frame frame(640, 480, TS_ORIGIN_BL);
    ASSERT_EQ(tracker->SetFormat(&frame.image), S_OK);
    const double bx = 120, by = 90;  // picture coordinates, far from the centre
    auto step = [&] {
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                frame.paint(x, y, y < 250 ? 150 : 100, y < 250 ? 120 : 122, y < 250 ? 95 : 138);
        frame.disc(bx, by, 24, 30, 40, 220);
        EXPECT_EQ(tracker->Process(&frame.image), S_OK);
        std::vector<TrackedValidity2d> states;
        validity->GetTrackedValidity(&states);
        return states.at(0).state;
    };
    for (int n = 0; n < hueward::kCalibrationFrames; ++n) step();
    EXPECT_EQ(step(), TrackingState::NoDistinctColour);  // learnt at the centre: the wall

    const TsRect ball{int(bx) - 14, int(by) - 14, 28, 28};
    ASSERT_EQ(teach->LearnFrom(&ball), S_OK);
    EXPECT_EQ(step(), TrackingState::Seen);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(step(), TrackingState::Seen);
    const TrackedObject2d object = onlyObject(tracker.get());
    EXPECT_NEAR(object.x, bx, 2);
    EXPECT_NEAR(479 - object.y, by, 2);        // buffer rows of the bottom-up frame
    EXPECT_FALSE(frame.white(320, 240 - 20));  // no learning rectangle at the centre any more

    const TsRect wall{400, 50, 60, 60};
    ASSERT_EQ(teach->LearnFrom(&wall), S_OK);
    EXPECT_EQ(step(), TrackingState::NoDistinctColour);
    EXPECT_EQ(step(), TrackingState::NoDistinctColour);
    ASSERT_EQ(teach->LearnFrom(nullptr), S_OK);  // from the window where it is: nothing learnt there
    EXPECT_NE(step(), TrackingState::Seen);
    ASSERT_EQ(teach->LearnFrom(&ball), S_OK);
    EXPECT_EQ(step(), TrackingState::Seen);
    ASSERT_EQ(teach->LearnFrom(nullptr), S_OK);  // from the window over the ball
    EXPECT_EQ(step(), TrackingState::Seen);
}

}  // namespace
