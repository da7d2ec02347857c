// CamShift tracking on synthetic frames with known ground truth, set up the way the colour tracker
// plug-in uses the class: 20 hue bins over 1..180, saturation 20..255, value 40..240, threshold 0,
// 30 frames learnt from a rectangle in the middle of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "kernels.h"
#include "scene.h"
#include "tarsel/hueward.h"

namespace {

using hueward_scene::Scene;

constexpr int kW = 320, kH = 240;

struct ImageDeleter {
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

ImagePtr frame(int origin) {
    ImagePtr img(tsCreateImage(tsSize(kW, kH), 8, 3));
    img->origin = origin;
    return img;
}

void configure(TsHueward& t, bool saturationLimit = true) {
    ASSERT_TRUE(t.set_hist_dims(1, {20}));
    ASSERT_TRUE(t.set_hist_bin_range(0, 1, 180));
    t.m_lowerLimit[1] = saturationLimit ? 20 : 0;
    t.m_upperLimit[1] = 255;
    t.m_lowerLimit[2] = 40;
    t.m_upperLimit[2] = 240;
    t.m_threshold = 0;
}

// What the plug-in draws after each step: a white cross at the window's centre and its outline.
void drawLikeThePlugin(const TsHueward& t, PxlImage* img) {
    const TsRect w = t.m_window;
    const int cx = w.x + w.width / 2, cy = w.y + w.height / 2;
    tsLine(img, tsPoint(cx, std::max(cy - 20, 0)), tsPoint(cx, std::min(cy + 20, kH - 1)), 16777215.0, 1, 8);
    tsLine(img, tsPoint(std::max(cx - 20, 0), cy), tsPoint(std::min(cx + 20, kW - 1), cy), 16777215.0, 1, 8);
    tsRectangle(img, tsPoint(w.x, w.y), tsPoint(w.x + w.width, w.y + w.height), 16777215.0, 1);
}

// The learning phase: the middle rectangle, outlined in white in the frame, is the window before
// each of 30 frames.
void learn(TsHueward& t, Scene& scene, PxlImage* img) {
    for (int i = 0; i < 30; ++i) {
        scene.render(img, kW / 2.0, kH / 2.0, 18);
        t.m_window = tsRect(int(0.47 * kW), int(0.47 * kH), int(0.06 * kW), int(0.07 * kH));
        const TsRect r = t.m_window;
        tsRectangle(img, tsPoint(r.x, r.y), tsPoint(r.x + r.width, r.y + r.height), 16777215.0, 1);
        t.update_histogram(img);
        t.track_object(img);
        drawLikeThePlugin(t, img);
    }
}

// The reported centre as the plug-in computes it, in the buffer's rows.
double centreError(const TsHueward& t, double cx, double cy, int origin) {
    const double row = origin == TS_ORIGIN_BL ? kH - 1 - cy : cy;
    const int x = t.m_window.x + t.m_window.width / 2, y = t.m_window.y + t.m_window.height / 2;
    return std::hypot(x - cx, y - row);
}

bool insideFrame(const TsRect& r) {
    return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && r.x + r.width <= kW &&
           r.y + r.height <= kH;
}

class TarselHuewardOrigin : public testing::TestWithParam<int> {};

TEST_P(TarselHuewardOrigin, FollowsMovingDiscOverTexturedBackgroundWithinTwoPixels) {
    const int origin = GetParam();
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(origin);
    learn(t, scene, img.get());
    double worst = 0;
    for (int i = 0; i < 200; ++i) {
        // A Lissajous path, up to about 4 px per frame.
        const double s = 2 * M_PI * i / 200;
        const double cx = kW / 2.0 + 110 * std::sin(1.3 * s), cy = kH / 2.0 + 75 * std::sin(2 * s);
        scene.render(img.get(), cx, cy, 18);
        ASSERT_TRUE(t.track_object(img.get())) << "frame " << i;
        ASSERT_TRUE(insideFrame(t.m_window));
        drawLikeThePlugin(t, img.get());
        worst = std::max(worst, centreError(t, cx, cy, origin));
        ASSERT_LE(centreError(t, cx, cy, origin), 2.0) << "frame " << i;
    }
    // The window hugs the disc rather than spreading over the frame.
    EXPECT_LT(t.m_window.width, 4 * 36);
    EXPECT_GT(t.m_window.width, 36);
    RecordProperty("worst_error_px", std::to_string(worst));
}

TEST_P(TarselHuewardOrigin, TakesDiscUpAgainAfterItLeftTheFrame) {
    const int origin = GetParam();
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(origin);
    learn(t, scene, img.get());
    // Out to the right at 4 px a frame, 40 frames wholly outside, back in from the left at 60 px up.
    double cx = kW / 2.0, cy = kH / 2.0;
    int framesOut = 0;
    for (int i = 0; i < 60; ++i) {
        cx += 4;
        scene.render(img.get(), cx, cy, 18);
        t.track_object(img.get());
        ASSERT_TRUE(insideFrame(t.m_window)) << "frame " << i;
        if (cx - 18 > kW) ++framesOut;
    }
    ASSERT_GT(framesOut, 10);
    EXPECT_TRUE(t.is_lost());
    for (int i = 0; i < 40; ++i) {
        scene.render(img.get(), -100, -100, 18);  // nothing in view
        EXPECT_FALSE(t.track_object(img.get()));
        ASSERT_TRUE(insideFrame(t.m_window));
        ASSERT_GE(t.m_window.width, 8);  // never collapses
    }
    EXPECT_EQ(t.m_window.width, kW);  // searching everywhere
    EXPECT_EQ(t.m_window.height, kH);
    cx = -30;
    cy = kH / 2.0 - 60;
    int firstGood = -1;
    for (int i = 0; i < 60; ++i) {
        cx += 4;
        scene.render(img.get(), cx, cy, 18);
        t.track_object(img.get());
        ASSERT_TRUE(insideFrame(t.m_window));
        if (cx - 18 >= 0 && firstGood < 0 && centreError(t, cx, cy, origin) <= 2.0) firstGood = i;
        if (cx - 18 >= 8) {  // wholly back in view for a couple of frames
            ASSERT_FALSE(t.is_lost()) << "frame " << i;
            ASSERT_LE(centreError(t, cx, cy, origin), 2.0) << "frame " << i;
        }
    }
    EXPECT_GE(firstGood, 0);
}

// After a short loss (the search still grows around the last place) or a long one (it covers the
// frame), a disc that shows up again anywhere is taken up within a few frames.
TEST_P(TarselHuewardOrigin, FindsDiscAgainWhereverItReappears) {
    const int origin = GetParam();
    struct Case {
        int framesOut;
        double x, y;      // where it reappears
        int framesGiven;  // to be tracked again within 2 px
    };
    const Case cases[] = {
        {2, kW / 2.0, kH / 2.0, 1},  // back where it was lost
        {2, 50, 50, 3},
        {2, kW - 50.0, kH - 45.0, 3},
        {40, 50, kH - 45.0, 2},
        {40, kW - 50.0, 45, 2},
        {40, kW / 2.0 + 70, kH / 2.0 - 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesOut << " frames out, back at " << c.x << "," << c.y);
        TsHueward t;
        configure(t);
        Scene scene(kW, kH, Scene::Backdrop::Textured);
        ImagePtr img = frame(origin);
        learn(t, scene, img.get());
        for (int i = 0; i < c.framesOut; ++i) {
            scene.render(img.get(), -100, -100, 18);
            EXPECT_FALSE(t.track_object(img.get()));
        }
        int framesTaken = 0;
        for (bool tracked = false; !tracked && framesTaken < 20; ++framesTaken) {
            scene.render(img.get(), c.x, c.y, 18);
            tracked = t.track_object(img.get()) && centreError(t, c.x, c.y, origin) <= 2.0;
        }
        EXPECT_LE(framesTaken, c.framesGiven);
        for (int i = 0; i < 5; ++i) {  // and kept
            scene.render(img.get(), c.x, c.y, 18);
            ASSERT_TRUE(t.track_object(img.get()));
            EXPECT_LE(centreError(t, c.x, c.y, origin), 2.0);
        }
    }
}

TEST_P(TarselHuewardOrigin, PaleBackgroundOfTheSameHueDoesNotAttractTheWindow) {
    const int origin = GetParam();
    for (const bool limit : {true, false}) {
        SCOPED_TRACE(limit ? "saturation limit 20" : "no saturation limit");
        TsHueward t;
        configure(t, limit);
        Scene scene(kW, kH, Scene::Backdrop::PaleOrange);
        ImagePtr img = frame(origin);
        learn(t, scene, img.get());
        double worst = 0;
        for (int i = 0; i < 100; ++i) {
            const double cx = kW / 2.0 + 90 * std::sin(2 * M_PI * i / 100),
                         cy = kH / 2.0 + 50 * std::sin(4 * M_PI * i / 100);
            scene.render(img.get(), cx, cy, 18);
            t.track_object(img.get());
            worst = std::max(worst, centreError(t, cx, cy, origin));
        }
        if (limit) {
            EXPECT_LE(worst, 2.0);
            // With the disc gone the greys are no object: the window searches instead of settling.
            for (int i = 0; i < 10; ++i) {
                scene.render(img.get(), -100, -100, 18);
                EXPECT_FALSE(t.track_object(img.get()));
            }
        } else {
            EXPECT_GT(worst, 10.0);  // the check above has teeth: without the limit the greys win
        }
    }
}

// Paints the pixels of a picture rectangle (x right, y down) for which keep(x, y) holds.
template <class Keep>
void paint(PxlImage* img, int x0, int y0, int w, int h, hueward_scene::Bgr c, Keep keep) {
    for (int y = std::max(0, y0); y < std::min(kH, y0 + h); ++y) {
        unsigned char* row = img->imageData + (img->origin == TS_ORIGIN_BL ? kH - 1 - y : y) * img->widthStep;
        for (int x = std::max(0, x0); x < std::min(kW, x0 + w); ++x)
            if (keep(x, y)) row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
    }
}

// A grey card covers the disc next to a wall speckled with the disc's colour: the window must not
// spread over the wall and call that the object; once the card goes, the disc is taken up again.
TEST_P(TarselHuewardOrigin, OccludedDiscIsLostRatherThanSpreadOverAWallOfItsColourAndFoundAgain) {
    const int origin = GetParam();
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(origin);
    learn(t, scene, img.get());
    const double cx = 200, cy = kH / 2.0;
    const auto draw = [&](bool covered) {
        scene.render(img.get(), cx, cy, 18);
        // The wall: a fifth of its pixels in the disc's colour, from just right of the disc.
        paint(img.get(), 236, 0, kW - 236, kH, hueward_scene::kDisc,
              [](int x, int y) { return (x + 2 * y) % 5 == 0; });
        if (covered)
            paint(img.get(), int(cx) - 24, int(cy) - 24, 48, 48, {128, 128, 128},
                  [](int, int) { return true; });
    };
    // Over to the disc's place beside the wall, 4 px a frame.
    for (double at = kW / 2.0; at <= cx; at += 4) {
        scene.render(img.get(), at, cy, 18);
        paint(img.get(), 236, 0, kW - 236, kH, hueward_scene::kDisc,
              [](int x, int y) { return (x + 2 * y) % 5 == 0; });
        t.track_object(img.get());
    }
    for (int i = 0; i < 5; ++i) {
        draw(false);
        ASSERT_TRUE(t.track_object(img.get())) << "frame " << i;
        ASSERT_LE(centreError(t, cx, cy, origin), 3.0);
    }
    for (int i = 0; i < 40; ++i) {
        draw(true);
        const bool found = t.track_object(img.get());
        if (i >= 2) {
            ASSERT_FALSE(found) << "covered frame " << i << ": window " << t.m_window.width << "x"
                                << t.m_window.height;
        }
    }
    int framesTaken = 0;
    for (bool tracked = false; !tracked && framesTaken < 20; ++framesTaken) {
        draw(false);
        tracked = t.track_object(img.get()) && centreError(t, cx, cy, origin) <= 3.0;
    }
    EXPECT_LE(framesTaken, 4);
    for (int i = 0; i < 10; ++i) {
        draw(false);
        ASSERT_TRUE(t.track_object(img.get())) << "frame " << i;
        EXPECT_LE(centreError(t, cx, cy, origin), 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(TarselHueward, TarselHuewardOrigin, testing::Values(TS_ORIGIN_TL, TS_ORIGIN_BL),
                         [](const testing::TestParamInfo<int>& tested) {
                             return tested.param == TS_ORIGIN_TL ? std::string("TopLeft")
                                                                 : std::string("BottomLeft");
                         });

TEST(TarselHueward, BoxTakesSizeAndOrientationFromTheMoments) {
    for (const int origin : {TS_ORIGIN_TL, TS_ORIGIN_BL}) {
        for (const double angle : {0.0, 30.0, -60.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << "origin " << origin << " angle " << angle);
            TsHueward t;
            configure(t);
            Scene scene(kW, kH, Scene::Backdrop::Textured);
            ImagePtr img = frame(origin);
            learn(t, scene, img.get());
            for (int i = 0; i < 8; ++i) {
                scene.render(img.get(), 150, 110, 40, 15, angle);
                ASSERT_TRUE(t.track_object(img.get()));
            }
            const TsBox2D box = t.get_box();
            // A uniform ellipse has 4 standard deviations = its axes (80 x 30).
            EXPECT_NEAR(box.length, 80, 3);
            EXPECT_NEAR(box.width, 30, 3);
            EXPECT_NEAR(box.cx, 150, 1);
            EXPECT_NEAR(box.cy, origin == TS_ORIGIN_BL ? kH - 1 - 110 : 110, 1);
            // In the buffer's rows a bottom-left image is mirrored, so its angle turns the other way.
            const double want = origin == TS_ORIGIN_BL ? -angle : angle;
            double diff = std::fmod(box.angle - want + 270.0, 180.0) - 90.0;
            EXPECT_NEAR(diff, 0, 3);
        }
    }
}

TEST(TarselHueward, WithNothingLearntTheWindowStaysAndWindowsOutsideTheFrameSearchEverywhere) {
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(TS_ORIGIN_TL);
    scene.render(img.get(), 100, 80, 18);
    t.m_window = tsRect(10, 10, 30, 30);
    EXPECT_FALSE(t.track_object(img.get()));
    EXPECT_EQ(t.m_window.x, 10);
    EXPECT_EQ(t.m_window.width, 30);

    t.m_window = tsRect(90, 70, 20, 20);
    ASSERT_TRUE(t.update_histogram(img.get()));
    t.m_window = tsRect(5000, -400, 10, 10);  // nowhere near the frame
    EXPECT_TRUE(t.track_object(img.get()));
    EXPECT_LE(
        std::hypot(t.m_window.x + t.m_window.width / 2 - 100, t.m_window.y + t.m_window.height / 2 - 80),
        2.0);

    t.reset_histogram();
    EXPECT_FALSE(t.track_object(img.get()));
    t.m_window = tsRect(5000, 0, 10, 10);
    EXPECT_FALSE(t.update_histogram(img.get()));
}

// Exposes the colour transform of a region as three planes.
struct Planes {
    std::vector<unsigned char> data;
    PxlImage headers[3];
    PxlImage* ptrs[3];
    Planes(int w, int h) : data(static_cast<std::size_t>(w) * h * 3) {
        for (int c = 0; c < 3; ++c) {
            tsInitImageHeader(&headers[c], tsSize(w, h), 8, 1, TS_ORIGIN_TL, 1);
            tsSetData(&headers[c], data.data() + c * w * h, w);
            ptrs[c] = &headers[c];
        }
    }
    int at(int c, int x, int y) const { return headers[c].imageData[y * headers[c].widthStep + x]; }
};

TEST(TarselHueward, ColourTransformGivesHueSaturationValueAlikeInEveryPath) {
    forEachKernelSet([] {
        // 53 pixels a row: a block of 32 (AVX2), one of 16 and a remainder; 1x1 regions take the
        // per-pixel path only.
        const int w = 53, h = 9;
        ImagePtr img(tsCreateImage(tsSize(w, h), 8, 3));
        std::mt19937 rng(4);
        for (int i = 0; i < img->imageSize; ++i) img->imageData[i] = static_cast<unsigned char>(rng());
        // Some greys, pure colours and black, where the formula has its special cases.
        const unsigned char special[][3] = {{0, 0, 0},     {77, 77, 77},  {0, 0, 255},
                                            {0, 255, 0},   {255, 0, 0},   {255, 0, 255},
                                            {0, 255, 255}, {255, 255, 0}, {10, 10, 11}};
        for (int i = 0; i < 9; ++i) std::memcpy(img->imageData + 3 * i, special[i], 3);
        TsHueward t;
        Planes all(w, h);
        t.color_transform(img.get(), tsRect(0, 0, w, h), all.ptrs);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Planes one(1, 1);
                t.color_transform(img.get(), tsRect(x, y, 1, 1), one.ptrs);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(all.at(c, x, y), one.at(c, 0, 0)) << x << "," << y << " c" << c;
                const unsigned char* p = img->imageData + y * img->widthStep + 3 * x;
                const double b = p[0], g = p[1], r = p[2];
                const double mx = std::max({b, g, r}), d = mx - std::min({b, g, r});
                double hue = 0;
                if (d > 0)
                    hue = mx == r   ? 30 * (g - b) / d
                          : mx == g ? 60 + 30 * (b - r) / d
                                    : 120 + 30 * (r - g) / d;
                if (hue < 0) hue += 180;
                const double dh = std::fabs(all.at(0, x, y) - hue);
                EXPECT_LE(std::min(dh, 180 - dh), 0.5 + 1e-4) << x << "," << y;
                EXPECT_NEAR(all.at(1, x, y), mx > 0 ? 255 * d / mx : 0, 0.5 + 1e-4);
                EXPECT_EQ(all.at(2, x, y), mx);
            }
    });
}

// Tracks brightness instead of hue: the transform is the one thing a subclass changes.
class BrightnessTracker : public TsHueward {
  public:
    void color_transform(const PxlImage* image, TsRect region, PxlImage* const planes[kChannels]) override {
        for (int y = 0; y < region.height; ++y)
            for (int x = 0; x < region.width; ++x) {
                const unsigned char* p =
                    image->imageData + (region.y + y) * image->widthStep + 3 * (region.x + x);
                const int grey = (p[0] + p[1] + p[2]) / 3;
                for (int c = 0; c < kChannels; ++c)
                    planes[c]->imageData[y * planes[c]->widthStep + x] =
                        static_cast<unsigned char>(c == 0 ? grey : 128);
            }
    }
};

TEST(TarselHueward, SubclassTransformDrivesLearningAndTracking) {
    BrightnessTracker t;
    ASSERT_TRUE(t.set_hist_dims(1, {16}));
    ASSERT_TRUE(t.set_hist_bin_range(0, 0, 256));
    ImagePtr img = frame(TS_ORIGIN_TL);
    auto render = [&](int cx, int cy) {
        tsSet(img.get(), 30);
        tsRectangle(img.get(), tsPoint(cx - 10, cy - 10), tsPoint(cx + 10, cy + 10), tsRGB(220, 220, 220),
                    -1);
    };
    render(160, 120);
    t.m_window = tsRect(155, 115, 10, 10);
    ASSERT_TRUE(t.update_histogram(img.get()));
    for (int i = 0; i < 20; ++i) {
        render(160 + 3 * i, 120 - 2 * i);
        ASSERT_TRUE(t.track_object(img.get()));
    }
    EXPECT_LE(centreError(t, 160 + 57, 120 - 38, TS_ORIGIN_TL), 1.5);
}

TEST(TarselHueward, BadArgumentsAreRefusedWithStatusAndMessage) {
    TsHueward t;
    const int tooMany[] = {300};
    tsSetErrStatus(TS_OK);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.set_hist_dims(0, tooMany));
    EXPECT_FALSE(t.set_hist_dims(1, tooMany));
    EXPECT_FALSE(t.set_hist_dims(2, {20}));
    EXPECT_FALSE(t.set_hist_dims(1, nullptr));
    EXPECT_FALSE(t.set_hist_bin_range(1, 0, 10));  // one dimension only
    EXPECT_FALSE(t.set_hist_bin_range(0, 10, 10));
    EXPECT_FALSE(t.set_hist_bin_range(0, 0, 257));
    EXPECT_FALSE(t.track_object(nullptr));
    EXPECT_FALSE(t.update_histogram(nullptr));
    ImagePtr gray(tsCreateImage(tsSize(8, 8), 8, 1));
    EXPECT_FALSE(t.track_object(gray.get()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tsGetErrStatus(), TS_ERR_FORMAT);
    EXPECT_NE(err.find("TsHueward::set_hist_dims"), std::string::npos);
    EXPECT_NE(err.find("TsHueward::track_object"), std::string::npos);
    tsSetErrStatus(TS_OK);
    // The layout in force is the default one, untouched by the refused calls.
    EXPECT_TRUE(t.set_hist_bin_range(0, 1, 180));
}

TEST(TarselHueward, HistogramResetFromAnotherThreadWhileTracking) {
    // The plug-in's page restarts learning from the user-interface thread while frames are tracked.
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(TS_ORIGIN_TL);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        while (!stop.load()) t.reset_histogram();
    });
    for (int i = 0; i < 100; ++i) {
        scene.render(img.get(), kW / 2.0, kH / 2.0, 18);
        t.m_window = tsRect(150, 112, 19, 16);
        t.update_histogram(img.get());
        t.track_object(img.get());
        ASSERT_TRUE(insideFrame(t.m_window));
    }
    stop = true;
    ui.join();
}

}  // namespace

// Layouts, bin ranges, limits and thresholds that the AVX2 back projection takes (at most 32 bins,
// several steps per 16 values) and some it leaves to the table lookup; every kernel set gives the bytes
// of the baseline one. 77-pixel rows: whole 32-pixel blocks and a remainder.
TEST(TarselHueward, BackProjectionGivesTheSameBytesInEveryKernelSet) {
    struct Case {
        const char* name;
        int dims;
        int sizes[3];
        int lower0, upper0;  // bin range of dimension 0
        int lowerLimit[3], upperLimit[3];
        int threshold;
    };
    const Case cases[] = {
        {"the plug-in's", 1, {20}, 1, 180, {0, 20, 40}, {255, 255, 240}, 0},
        {"16 bins, threshold", 1, {16}, 0, 180, {0, 0, 0}, {255, 255, 255}, 240},
        {"32 bins over all values", 1, {32}, 0, 256, {0, 0, 0}, {255, 255, 200}, 0},
        {"30 bins, three steps in 16 values", 1, {30}, 10, 170, {3, 0, 0}, {250, 200, 255}, 0},
        {"hue limits inside one bin", 1, {20}, 0, 180, {37, 0, 0}, {39, 255, 255}, 0},
        {"2-D 4x8", 2, {4, 8}, 0, 180, {0, 30, 0}, {255, 255, 250}, 10},
        {"3-D 2x2x8", 3, {2, 2, 8}, 0, 180, {0, 0, 5}, {255, 255, 250}, 20},
        {"33 bins", 1, {33}, 0, 180, {0, 20, 40}, {255, 255, 240}, 0},
        {"180 bins", 1, {180}, 0, 180, {0, 20, 40}, {255, 255, 240}, 0},
    };
    const int w = 77, h = 9;
    ImagePtr img(tsCreateImage(tsSize(w, h), 8, 3));
    std::mt19937 rng(11);
    for (int i = 0; i < img->imageSize; ++i) img->imageData[i] = static_cast<unsigned char>(rng());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsHueward t;
        ASSERT_TRUE(t.set_hist_dims(c.dims, c.sizes));
        ASSERT_TRUE(t.set_hist_bin_range(0, c.lower0, c.upper0));
        for (int k = 0; k < 3; ++k) {
            t.m_lowerLimit[k] = c.lowerLimit[k];
            t.m_upperLimit[k] = c.upperLimit[k];
        }
        t.m_threshold = c.threshold;
        t.m_window = tsRect(0, 0, w, h);
        ASSERT_TRUE(t.update_histogram(img.get()));
        ImagePtr expected(tsCreateImage(tsSize(w, h), 8, 1)), got(tsCreateImage(tsSize(w, h), 8, 1));
        tarsel::CpuFeatures& features = tarsel::cpuFeatures();
        const tarsel::CpuFeatures detected = features;
        features = tarsel::CpuFeatures{false, false};
        ASSERT_TRUE(t.back_project(img.get(), expected.get()));
        features = detected;
        int lit = 0;
        for (int i = 0; i < expected->imageSize; ++i) lit += expected->imageData[i] != 0;
        ASSERT_GT(lit, 0);      // the case shows something
        ASSERT_LT(lit, w * h);  // and leaves something out
        forEachKernelSet([&] {
            tsSet(got.get(), 1);
            ASSERT_TRUE(t.back_project(img.get(), got.get()));
            EXPECT_EQ(0, std::memcmp(expected->imageData, got->imageData, expected->imageSize));
        });
    }
}

TEST(TarselHueward, WholeFrameBackProjectionAndScaledHistogramShowWhatWasLearnt) {
    TsHueward t;
    configure(t);
    Scene scene(kW, kH, Scene::Backdrop::Textured);
    ImagePtr img = frame(TS_ORIGIN_TL);
    ImagePtr plane(tsCreateImage(tsSize(kW, kH), 8, 1));
    tsSet(plane.get(), 77);
    scene.render(img.get(), 100, 80, 25);
    // Nothing learnt: nothing to show, the plane untouched.
    EXPECT_TRUE(t.histogram_values().empty());
    EXPECT_FALSE(t.back_project(img.get(), plane.get()));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(plane->imageData)[0], 77);

    t.m_window = tsRect(90, 70, 20, 20);
    ASSERT_TRUE(t.update_histogram(img.get()));
    const std::vector<unsigned char> bins = t.histogram_values();
    ASSERT_EQ(bins.size(), 20u);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 255);
    EXPECT_EQ(bins[13 * 20 / 180], 255);  // the disc's hue, about 13 of 180

    ASSERT_TRUE(t.back_project(img.get(), plane.get()));
    auto at = [&](int x, int y) {
        return reinterpret_cast<unsigned char*>(plane->imageData)[y * plane->widthStep + x];
    };
    EXPECT_EQ(at(100, 80), 255);  // on the disc, far from where the window was
    EXPECT_EQ(at(120, 95), 255);
    EXPECT_EQ(at(250, 200), 0);  // the backdrop has other hues
    // The whole frame, not only the window: the same disc elsewhere lights up too.
    scene.render(img.get(), 260, 190, 25);
    ASSERT_TRUE(t.back_project(img.get(), plane.get()));
    EXPECT_EQ(at(260, 190), 255);
    EXPECT_EQ(at(100, 80), 0);

    tsSetErrStatus(TS_OK);
    ImagePtr small(tsCreateImage(tsSize(kW / 2, kH), 8, 1));
    EXPECT_FALSE(t.back_project(img.get(), small.get()));
    EXPECT_EQ(tsGetErrStatus(), TS_ERR_SIZE);
    tsSetErrStatus(TS_OK);
}
