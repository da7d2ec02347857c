// The camera effects, each against its formula, on pictures of odd sizes: vignetting, exposure and
// white-balance drift, motion blur over the exposure time, the rolling shutter, Motion-JPEG coding,
// and the share of a ball that a nearer one hides.
#include "sim/camera_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/occlusion.h"
#include "sim/scene.h"

namespace {

// A camera at the origin looking along +y at a grey sky, of an odd size.
sim::SceneDesc plainScene(int width = 641, int height = 361) {
    sim::SceneDesc s;
    sim::CameraDesc c;
    c.name = "cam";
    c.width = width;
    c.height = height;
    c.fx = c.fy = 400;
    c.position = {0, 0, 0};
    c.lookAt = {0, 1, 0};
    c.up = {0, 0, 1};
    s.cameras.push_back(c);
    s.sky = 0x808080;
    return s;
}

// A red ball crossing the view from left to right at `speed` metres a second, 2 m away.
sim::SceneDesc movingBall(double speed) {
    sim::SceneDesc s = plainScene();
    s.sky = 0x000000;
    sim::BallDesc b;
    b.color = 0xff0000;
    b.radius = 0.05;
    b.path.kind = sim::Trajectory::Kind::Line;
    b.path.a = {-speed * 10, 2, 0};
    b.path.b = {speed * 10, 2, 0};
    b.path.period = 40;  // out and back: speed on the way out
    s.balls.push_back(b);
    s.light = {0, -1, 0};
    return s;
}

std::vector<std::uint8_t> render(const sim::Simulator& s, double t) {
    const sim::CameraDesc& c = s.camera(0);
    std::vector<std::uint8_t> px(static_cast<size_t>(c.width) * c.height * 3);
    EXPECT_TRUE(s.render(0, t, px.data(), c.width * 3, false));
    return px;
}

TEST(CameraEffects, VignettingFollowsItsRadialGain) {
    sim::SceneDesc scene = plainScene();
    scene.cameras[0].effects.vignetting = 0.4;
    sim::Simulator s(scene);
    const auto px = render(s, 0);
    const sim::CameraDesc& c = s.camera(0);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{640, 360}, std::pair{320, 180}, std::pair{100, 300},
                               std::pair{640, 0}, std::pair{500, 90}}) {
        const double want = 128 * sim::vignettingGain(c, x, y);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(px[(static_cast<size_t>(y) * c.width + x) * 3 + k], want, 1) << x << "," << y;
    }
    EXPECT_NEAR(sim::vignettingGain(c, 0, 0), 0.6, 1e-9);
    EXPECT_NEAR(sim::vignettingGain(c, c.cx, c.cy), 1, 1e-12);
}

TEST(CameraEffects, ExposureAndWhiteBalanceDriftWithTheirPeriod) {
    sim::SceneDesc scene = plainScene(65, 33);
    scene.cameras[0].effects.exposureDrift = 0.2;
    scene.cameras[0].effects.whiteBalanceDrift = 0.1;
    scene.cameras[0].effects.driftPeriod = 4;
    sim::Simulator s(scene);
    for (const double t : {0.0, 0.7, 1.0, 2.5, 3.3, 4.7}) {
        double g[3];
        sim::channelGains(s.camera(0), t, g);
        const auto px = render(s, t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(px[3 * 500 + k], 128 * g[k], 1) << "t " << t << " channel " << k;
    }
    double g[3], later[3];
    sim::channelGains(s.camera(0), 1, g);  // a quarter period: the exposure swing at its top
    EXPECT_NEAR(g[1], 1.2, 1e-12);
    sim::channelGains(s.camera(0), 5, later);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], later[k], 1e-12);
}

// Red in a row of the picture, per column: 0 .. 1 of the ball's full red.
std::vector<double> redAlong(const std::vector<std::uint8_t>& px, int width, int row, double full) {
    std::vector<double> out(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        out[static_cast<size_t>(x)] = px[(static_cast<size_t>(row) * width + x) * 3 + 2] / full;
    return out;
}

double centroid(const std::vector<double>& w) {
    double sum = 0, moment = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        sum += w[i];
        moment += w[i] * static_cast<double>(i);
    }
    return moment / sum;
}

// The ball's smear along its path spans its diameter plus the distance it moves while the shutter is
// open, centred on where it is at the frame time.
TEST(CameraEffects, MotionBlurSpansTheMotionDuringTheExposure) {
    sim::SceneDesc scene = movingBall(2.0);
    sim::Simulator sharp(scene);
    scene.cameras[0].effects.exposureTime = 0.02;
    sim::Simulator blurred(scene);
    const double t = 10;  // the ball near the optical axis
    double x0, y0, xa, ya, xb, yb;
    ASSERT_TRUE(blurred.project(0, blurred.ballPosition(0, t), &x0, &y0));
    ASSERT_TRUE(blurred.project(0, blurred.ballPosition(0, t - 0.01), &xa, &ya));
    ASSERT_TRUE(blurred.project(0, blurred.ballPosition(0, t + 0.01), &xb, &yb));
    const int row = static_cast<int>(std::lround(y0));
    const auto still = redAlong(render(sharp, t), 641, row, 255);
    const double full = *std::max_element(still.begin(), still.end());
    const auto smear = redAlong(render(blurred, t), 641, row, 255 * full);
    double sharpWidth = 0, smearWidth = 0;
    for (size_t i = 0; i < still.size(); ++i) {
        sharpWidth += still[i] / full;
        smearWidth += smear[i];
    }
    // The area under the profile is the ball's chord whatever the blur; its extent grows by the motion.
    EXPECT_NEAR(smearWidth, sharpWidth, 1.0);
    int first = -1, last = -1;
    for (int i = 0; i < 641; ++i)
        if (smear[static_cast<size_t>(i)] > 0.02) {
            if (first < 0) first = i;
            last = i;
        }
    EXPECT_NEAR(last - first + 1, sharpWidth + (xb - xa), 3.0);
    EXPECT_NEAR(centroid(smear), x0, 0.5);
    // The ends of the smear ramp: the ball covers them for part of the exposure only.
    int ramp = 0;
    for (const double v : smear) ramp += v > 0.2 && v < 0.8;
    EXPECT_GE(ramp, 4);
}

// Rows are exposed one after another: a ball moving sideways is sheared by its speed times the time
// between its top and bottom rows.
TEST(CameraEffects, RollingShutterShearsAMovingBallByTheRowTimes) {
    sim::SceneDesc scene = movingBall(3.0);
    scene.cameras[0].effects.rollingShutter = 0.03;
    sim::Simulator s(scene);
    const double t = 10;
    const auto px = render(s, t);
    double x0, y0;
    ASSERT_TRUE(s.project(0, s.ballPosition(0, t), &x0, &y0));
    const int rows[] = {static_cast<int>(y0) - 7, static_cast<int>(y0) + 7};
    for (const int row : rows) {
        const double rowT = sim::rowTime(s.camera(0), t, row);
        double x, y;
        ASSERT_TRUE(s.project(0, s.ballPosition(0, rowT), &x, &y));
        EXPECT_NEAR(centroid(redAlong(px, 641, row, 255)), x, 1.0) << "row " << row;
    }
    EXPECT_NEAR(sim::rowTime(s.camera(0), t, 0), t - 0.015, 1e-12);
    EXPECT_NEAR(sim::rowTime(s.camera(0), t, 360), t + 0.015, 1e-12);
}

TEST(CameraEffects, MotionJpegKeepsFlatAreasAndLosesMoreDetailAtLowerQuality) {
    // Flat: stays flat, moved only by the rounding of the blocks' mean to its quantisation step.
    std::vector<std::uint8_t> flat(37 * 21 * 3, 0);
    for (size_t i = 0; i < flat.size(); i += 3) {
        flat[i] = 40;
        flat[i + 1] = 120;
        flat[i + 2] = 200;
    }
    std::vector<std::uint8_t> coded = flat;
    sim::jpegRoundTrip(20, coded.data(), 37, 21, 37 * 3, 3);
    for (size_t i = 0; i < flat.size(); ++i) {
        ASSERT_NEAR(coded[i], flat[i], 4) << i;
        ASSERT_EQ(coded[i], coded[i % 3]) << i;
    }
    // A textured grey picture: error rises as the quality falls; at 100 the steps are 1 and only rounding
    // remains.
    std::vector<std::uint8_t> texture(67 * 45 * 3);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 67; ++x)
            for (int k = 0; k < 3; ++k)
                texture[(static_cast<size_t>(y) * 67 + x) * 3 + k] =
                    static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.7) * std::cos(y * 0.45));
    double previous = -1;
    for (const int q : {100, 90, 50, 10}) {
        std::vector<std::uint8_t> c = texture;
        sim::jpegRoundTrip(q, c.data(), 67, 45, 67 * 3, 3);
        double err = 0;
        for (size_t i = 0; i < c.size(); ++i) err += std::abs(c[i] - texture[i]);
        err /= static_cast<double>(c.size());
        if (q == 100) {
            EXPECT_LT(err, 1.0);
        }
        EXPECT_GT(err, previous) << "quality " << q;
        previous = err;
    }
    // Through the renderer: a scene key codes every frame.
    sim::SceneDesc scene = movingBall(1.0);
    scene.cameras[0].effects.jpegQuality = 30;
    sim::Simulator s(scene);
    scene.cameras[0].effects.jpegQuality = 0;
    sim::Simulator plain(scene);
    std::vector<std::uint8_t> want = render(plain, 10);
    sim::jpegRoundTrip(30, want.data(), 641, 361, 641 * 3, 3);
    EXPECT_EQ(render(s, 10), want);
}

// A ball passing behind a nearer one: the truth's visible share follows the discs' overlap, and the
// pixels of the far ball's colour follow the truth.
TEST(CameraEffects, ABallBehindAnotherIsSeenByTheShareItsDiscShows) {
    EXPECT_NEAR(sim::discOverlap(1, 1, 0), M_PI, 1e-12);
    EXPECT_NEAR(sim::discOverlap(1, 1, 2), 0, 1e-12);
    EXPECT_NEAR(sim::discOverlap(1, 1, 1), 2 * M_PI / 3 - std::sqrt(3) / 2, 1e-12);
    EXPECT_NEAR(sim::discOverlap(2, 1, 0.5), M_PI, 1e-12);
    sim::SceneDesc scene = movingBall(0.1);
    scene.sky = 0x202020;
    sim::BallDesc front;
    front.color = 0x0000ff;
    front.radius = 0.08;
    front.path.kind = sim::Trajectory::Kind::Fixed;
    front.path.a = {0, 1.6, 0};
    scene.balls.push_back(front);
    sim::Simulator s(scene);
    int hiddenAt = 0;
    for (const double t : {7.0, 8.5, 9.2, 9.6, 10.0}) {
        SCOPED_TRACE(t);
        const sim::FrameTruth truth = s.truth(0, t);
        const auto px = render(s, t);
        int red = 0;
        for (size_t i = 0; i < px.size(); i += 3) red += px[i + 2] > 100 && px[i] < 60;
        const double disc = 400 * 0.05 / std::sqrt(std::pow(s.ballPosition(0, t).x, 2) + 4);
        EXPECT_NEAR(red, truth.balls[0].visible * M_PI * disc * disc, 0.06 * M_PI * disc * disc + 4);
        if (truth.balls[0].visible < 0.01) ++hiddenAt;
        EXPECT_EQ(truth.balls[1].visible, 1);
    }
    EXPECT_GE(hiddenAt, 1);
}

// The sample webcam scene: every camera sees the whole board at the start, and the red ball passes
// wholly behind the blue one for the centre camera on its lap.
TEST(CameraEffects, TheWebcamSampleSceneShowsTheBoardAndHidesTheBallOnItsLap) {
    std::string error;
    const auto s = sim::Simulator::load(QUENSA_SOURCE_DIR "/data/scenes/webcams.scene", &error);
    ASSERT_TRUE(s) << error;
    for (int c = 0; c < s->cameraCount(); ++c) {
        EXPECT_TRUE(s->truth(c, 0).boardInImage) << c;
        EXPECT_TRUE(s->camera(c).effects.any()) << c;
        EXPECT_NE(s->camera(c).width % 16, 0) << c;
    }
    double least = 1;
    for (double t = 2; t < 10; t += 0.02) least = std::min(least, s->truth(1, t).balls[0].visible);
    EXPECT_LT(least, 0.05);
}

TEST(CameraEffects, SceneKeysSetTheEffectsAndRefuseValuesOutOfRange) {
    const std::string base = "camera c\nsize 321 241\n";
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(sim::parseScene(
        base + "vignetting 0.3\ndrift 0.1 0.05 6\nexposure 0.01\nrolling-shutter 0.025\njpeg 60\nend\n", "t",
        &s, &error))
        << error;
    const sim::CameraEffects& e = s.cameras[0].effects;
    EXPECT_EQ(e.vignetting, 0.3);
    EXPECT_EQ(e.exposureDrift, 0.1);
    EXPECT_EQ(e.whiteBalanceDrift, 0.05);
    EXPECT_EQ(e.driftPeriod, 6);
    EXPECT_EQ(e.exposureTime, 0.01);
    EXPECT_EQ(e.rollingShutter, 0.025);
    EXPECT_EQ(e.jpegQuality, 60);
    for (const char* bad : {"vignetting 1.5", "drift 0.1 0.6 4", "drift 0.1 0.1 0", "exposure -1",
                            "rolling-shutter 2", "jpeg 0", "jpeg 101", "jpeg 7.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(sim::parseScene(base + bad + "\nend\n", "t", &s, &error));
        EXPECT_NE(error.find("t:3:"), std::string::npos) << error;
    }
}

}  // namespace
