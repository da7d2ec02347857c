// The outline centre against the simulator's exact outline of a shaded ball, beside the CamShift
// centroid it refines: light from above, below and the side, the ball at the picture's centre and near
// its edge (through a distorting lens), small and large, noise-free and with noise and blur. The tracker
// is set up as the colour tracker plug-in sets it up (20 hue bins over 1..180, saturation from 20, value
// 40..240).
#include "tarsel/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "sim/scene.h"
#include "tarsel/hueward.h"

namespace {

struct ImageDeleter {
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

// Mean and standard deviation of the x and y errors of one estimator over a case's frames.
struct Errors {
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    int n = 0;
    void add(double ex, double ey) { sx += ex, sy += ey, sxx += ex * ex, syy += ey * ey, ++n; }
    double bias() const { return std::hypot(sx / n, sy / n); }
    double spread() const {
        const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
        return std::sqrt(std::max(0.0, vx) + std::max(0.0, vy));
    }
};

struct Case {
    const char* what;
    sim::Vec3 light;
    double across;  // where the ball is: 0 at the picture's centre, 1 at its right edge
    double radius;  // metres, 2 m from the camera
    double noise, blur;
    double limit;  // for the outline's bias and spread, pixels
};

// A 643 x 479 camera with a barrel lens 2 m from a textured backdrop's ball; the ball drifts by a
// fraction of a pixel between frames, so sub-pixel phases are sampled.
sim::SceneDesc sceneFor(const Case& c) {
    sim::SceneDesc s;
    sim::CameraDesc cam;
    cam.name = "c";
    cam.width = 643;
    cam.height = 479;
    cam.fx = cam.fy = 600;
    cam.k1 = -0.12;
    cam.k2 = 0.03;
    cam.position = {0, -2, 0.5};
    cam.lookAt = {0, 0, 0.5};
    cam.noise = c.noise;
    cam.blur = c.blur;
    s.cameras.push_back(cam);
    s.backdrop.present = true;
    s.light = c.light;
    sim::BallDesc ball;
    ball.name = "ball";
    ball.color = 0xe01040;
    ball.radius = c.radius;
    const double x = c.across * 0.5 * 643 / 600 * 2 * 0.85;
    ball.path.kind = sim::Trajectory::Kind::Keys;
    ball.path.keys = {{0, {x, 0, 0.5}}, {1, {x + 0.004, 0, 0.5 + 0.003}}};
    s.balls.push_back(ball);
    return s;
}

class OutlineCentre : public testing::TestWithParam<Case> {};

TEST_P(OutlineCentre, FollowsTheOutlineNotTheLight) {
    const Case& c = GetParam();
    sim::Simulator s(sceneFor(c));
    const sim::CameraDesc& cam = s.camera(0);
    ImagePtr image(tsCreateImage(tsSize(cam.width, cam.height), 8, 3));
    TsHueward tracker;
    ASSERT_TRUE(tracker.set_hist_dims(1, {20}));
    ASSERT_TRUE(tracker.set_hist_bin_range(0, 1, 180));
    tracker.m_lowerLimit[1] = 20;
    tracker.m_lowerLimit[2] = 40;
    tracker.m_upperLimit[2] = 240;

    Errors camshift, outline;
    constexpr int kFrames = 12;
    for (int k = 0; k < kFrames; ++k) {
        const double t = double(k) / kFrames;
        ASSERT_TRUE(s.render(0, t, image->imageData, image->widthStep, false));
        const sim::BallTruth truth = s.truth(0, t).balls[0];
        if (k == 0) {
            const int half = std::max(2, int(600 * c.radius / 2 / 2));
            tracker.m_window = {int(truth.x) - half, int(truth.y) - half, 2 * half, 2 * half};
            ASSERT_TRUE(tracker.update_histogram(image.get()));
            ASSERT_TRUE(tracker.track_object(image.get()));
        }
        ASSERT_TRUE(tracker.track_object(image.get())) << "frame " << k;
        const TsBox2D box = tracker.get_box();
        TsOutline o{};
        ASSERT_TRUE(tsOutlineCentre(image.get(), box, &o)) << "frame " << k;
        camshift.add(box.cx - truth.outlineX, box.cy - truth.outlineY);
        outline.add(o.cx - truth.outlineX, o.cy - truth.outlineY);
        if (k == 0 && c.across == 0) {
            EXPECT_NEAR(o.radius, 600 * c.radius / 2, 0.3);
        }
    }
    std::printf("%-34s CamShift bias %.3f spread %.3f px; outline bias %.3f spread %.3f px\n", c.what,
                camshift.bias(), camshift.spread(), outline.bias(), outline.spread());
    EXPECT_LT(outline.bias(), c.limit);
    EXPECT_LT(outline.spread(), c.limit);
}

constexpr sim::Vec3 kAbove{0, 0, 1}, kBelow{0, 0, -1}, kSide{1, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    LightPositionSize, OutlineCentre,
    testing::Values(Case{"above, centre, large", kAbove, 0, 0.1, 0, 0, 0.05},
                    Case{"above, centre, small", kAbove, 0, 0.025, 0, 0, 0.05},
                    Case{"above, edge, large", kAbove, 0.85, 0.1, 0, 0, 0.05},
                    Case{"above, edge, small", kAbove, 0.85, 0.025, 0, 0, 0.05},
                    Case{"below, centre, large", kBelow, 0, 0.1, 0, 0, 0.05},
                    Case{"below, edge, large", kBelow, 0.85, 0.1, 0, 0, 0.05},
                    Case{"side, centre, large", kSide, 0, 0.1, 0, 0, 0.05},
                    Case{"side, edge, large", kSide, 0.85, 0.1, 0, 0, 0.05},
                    Case{"above, centre, large, noise 3 blur 0.8", kAbove, 0, 0.1, 3, 0.8, 0.1},
                    Case{"side, edge, small, noise 3 blur 0.8", kSide, 0.85, 0.025, 3, 0.8, 0.1}));

TEST(OutlineCentreArguments, RefusesWhatItCannotMeasure) {
    ImagePtr image(tsCreateImage(tsSize(64, 48), 8, 3));
    TsOutline o{1, 2, 3};
    EXPECT_FALSE(tsOutlineCentre(nullptr, TsBox2D{32, 24, 10, 10, 0}, &o));
    EXPECT_FALSE(tsOutlineCentre(image.get(), TsBox2D{32, 24, 10, 10, 0}, nullptr));
    EXPECT_FALSE(tsOutlineCentre(image.get(), TsBox2D{4, 24, 10, 10, 0}, &o)) << "leaves the frame";
    EXPECT_FALSE(tsOutlineCentre(image.get(), TsBox2D{32, 24, 2, 2, 0}, &o)) << "too small";
    // A plain grey frame: nothing there to tell from its background.
    std::fill(image->imageData, image->imageData + image->imageSize, 128);
    EXPECT_FALSE(tsOutlineCentre(image.get(), TsBox2D{32, 24, 16, 16, 0}, &o));
    EXPECT_EQ(o.cx, 1);
    EXPECT_EQ(o.radius, 3);
}

}  // namespace
