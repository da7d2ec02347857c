// Rendering and ground truth: the picture agrees with the truth, origins and channel counts, noise,
// trajectories, the sample scene's ball, and the intrinsics file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/board_poses.h"
#include "sim/scene.h"

namespace {

constexpr char kSample[] = QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene";

sim::SceneDesc sample() {
    sim::SceneDesc s;
    std::string error;
    EXPECT_TRUE(sim::loadScene(kSample, &s, &error)) << error;
    return s;
}

struct Picture {
    int w, h, ch;
    std::vector<std::uint8_t> px;
    const std::uint8_t* at(double x, double y) const {
        int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
        return &px[(static_cast<size_t>(iy) * w + ix) * ch];
    }
};

Picture render(const sim::Simulator& s, int cam, double t, bool bottomUp = false, int channels = 3) {
    const sim::CameraDesc& c = s.camera(cam);
    Picture p{c.width, c.height, channels,
              std::vector<std::uint8_t>(static_cast<size_t>(c.width) * c.height * channels)};
    EXPECT_TRUE(s.render(cam, t, p.px.data(), c.width * channels, bottomUp, channels));
    return p;
}

TEST(Render, BoardSquaresAndBallLieWhereTheTruthSays) {
    sim::SceneDesc scene = sample();
    for (auto& c : scene.cameras) c.noise = 0;
    sim::Simulator s(scene);
    const int w = scene.board.squaresX - 1;
    for (int cam = 0; cam < s.cameraCount(); ++cam) {
        sim::FrameTruth truth = s.truth(cam, 1.0);
        ASSERT_TRUE(truth.boardInImage);
        Picture p = render(s, cam, 1.0);
        // Square (a, b) between inner corners: dark when a + b is even.
        for (int j = 0; j + 1 < scene.board.squaresY - 1; ++j)
            for (int i = 0; i + 1 < w; ++i) {
                double x = 0, y = 0;
                for (int k : {j * w + i, j * w + i + 1, (j + 1) * w + i, (j + 1) * w + i + 1}) {
                    x += truth.corners[2 * k] / 4;
                    y += truth.corners[2 * k + 1] / 4;
                }
                bool dark = ((i + 1 + j + 1) & 1) == 0;
                EXPECT_EQ(p.at(x, y)[1] < 60, dark)
                    << "camera " << cam << " square " << i + 1 << "," << j + 1;
            }
        ASSERT_TRUE(truth.balls[0].inImage);
        const std::uint8_t* ball = p.at(truth.balls[0].x, truth.balls[0].y);
        EXPECT_GT(ball[2], 100);
        EXPECT_LT(ball[1], 60);
        EXPECT_LT(ball[0], 60);
    }
}

// The board is a plane: a ball on the camera's side of it shows whole over it, one on the far side is
// hidden where the board covers it, wherever the centres lie (this ball's centre is farther from the
// camera than the board's). And the board drawn once per camera gives the very pixels of drawing it
// into each frame.
TEST(Render, BallsInFrontOfTheBoardShowWholeAndBallsBehindItAreHidden) {
    sim::SceneDesc scene;
    std::string error;
    ASSERT_TRUE(
        sim::parseScene("board\n  squares 6 4\n  square 0.1\n  position -0.3 0 0.2\n  rotation 90 0 0\nend\n"
                        "camera c\n  size 160 120\n  focal 150 150\n  position 0.4 -2 0.35\n"
                        "  lookat 0 0 0.35\n  up 0 0 1\nend\n"
                        "ball front\n  color 0x20d020\n  radius 0.05\n  fixed -0.3 -0.06 0.3\nend\n"
                        "ball behind\n  color 0x2020d0\n  radius 0.05\n  fixed -0.2 0.3 0.3\nend\n",
                        "planes.scene", &scene, &error))
        << error;
    sim::Simulator s(scene);
    const Picture p = render(s, 0, 0.5);
    const sim::FrameTruth truth = s.truth(0, 0.5);
    const std::uint8_t* front = p.at(truth.balls[0].x, truth.balls[0].y);
    EXPECT_GT(front[1], front[0] + 60) << "the green ball in front of the board shows";
    EXPECT_GT(front[1], front[2] + 60);
    const std::uint8_t* behind = p.at(truth.balls[1].x, truth.balls[1].y);
    EXPECT_LT(behind[0], behind[2] + 30) << "the blue ball behind the board is hidden";

    // Without the hidden ball the frame takes the board from the per-camera layer: same pixels.
    sim::SceneDesc frontOnly = scene;
    frontOnly.balls.pop_back();
    sim::Simulator layered(frontOnly);
    sim::SceneDesc drawn = frontOnly;
    drawn.balls.push_back(scene.balls[1]);
    drawn.balls.back().path.a = {-40, 40, 0.3};  // behind the board and outside the view
    sim::Simulator fallback(drawn);
    for (double t : {0.1, 0.9}) EXPECT_EQ(render(layered, 0, t).px, render(fallback, 0, t).px) << t;
}

TEST(Render, BoardDrawnOnceStillHidesABallBehindItButNotOneInFront) {
    // The ball moves from halfway between camera 0 and the board's origin (t = 0) to just behind the
    // board on the same line of sight (t = 2): the first frame draws the board once for reuse, the
    // second must still draw the board over the ball.
    sim::SceneDesc scene = sample();
    for (auto& c : scene.cameras) c.noise = 0;
    const sim::Vec3 cam = scene.cameras[0].position, origin = scene.board.position;
    const sim::Vec3 toBoard{origin.x - cam.x, origin.y - cam.y, origin.z - cam.z};
    auto along = [&](double f) {
        return sim::Vec3{cam.x + f * toBoard.x, cam.y + f * toBoard.y, cam.z + f * toBoard.z};
    };
    scene.balls.resize(1);
    scene.balls[0].radius = 0.03;
    scene.balls[0].path.kind = sim::Trajectory::Kind::Line;
    scene.balls[0].path.a = along(0.5);
    scene.balls[0].path.b = along(1.3);
    scene.balls[0].path.period = 4;
    sim::Simulator s(scene);
    auto red = [](const std::uint8_t* p) { return p[2] > 100 && p[1] < 60 && p[0] < 60; };
    for (const double t : {0.0, 2.0, 0.0}) {
        const sim::FrameTruth truth = s.truth(0, t);
        ASSERT_TRUE(truth.balls[0].inImage);
        Picture p = render(s, 0, t);
        EXPECT_EQ(red(p.at(truth.balls[0].x, truth.balls[0].y)), t == 0.0) << "t = " << t;
    }
}

TEST(Render, BottomUpAndFourChannelFramesHoldTheSamePicture) {
    sim::Simulator s(sample());
    Picture top = render(s, 1, 0.5), bottom = render(s, 1, 0.5, true), four = render(s, 1, 0.5, false, 4);
    for (int y = 0; y < top.h; y += 7)
        for (int x = 0; x < top.w; x += 5) {
            const std::uint8_t* a = top.at(x, y);
            const std::uint8_t* b = bottom.at(x, top.h - 1 - y);
            const std::uint8_t* c = four.at(x, y);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(a[k], b[k]) << x << "," << y;
                ASSERT_EQ(a[k], c[k]) << x << "," << y;
            }
            ASSERT_EQ(c[3], 255);
        }
}

TEST(Render, NoiseHasItsDeviationAndDependsOnlyOnCameraAndTime) {
    sim::SceneDesc scene = sample();
    scene.cameras[0].noise = 2;
    sim::SceneDesc clean = scene;
    clean.cameras[0].noise = 0;
    sim::Simulator noisy(scene), flat(clean);
    Picture a = render(noisy, 0, 0.5), b = render(noisy, 0, 0.5), c = render(noisy, 0, 0.6),
            ref = render(flat, 0, 0.5);
    EXPECT_EQ(a.px, b.px);
    EXPECT_NE(a.px, c.px);
    double sum = 0, sum2 = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (ref.px[i] < 10 || ref.px[i] > 245) continue;  // clipped values
        double d = double(a.px[i]) - ref.px[i];
        sum += d;
        sum2 += d * d;
        ++n;
    }
    double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    EXPECT_NEAR(mean, 0, 0.05);
    EXPECT_NEAR(sd, std::sqrt(4 + 1.0 / 12), 0.15);  // σ plus the rounding to whole grey levels
}

TEST(Render, CamerasRenderConcurrentlyAsTheyDoAlone) {
    // Each simulated camera device renders on its own streaming thread, first frames included.
    sim::SceneDesc scene = sample();
    sim::Simulator shared(scene), alone(scene);
    std::vector<Picture> parallel(6);
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k)
        threads.emplace_back([&, k] { parallel[k] = render(shared, k % 3, 0.25 * k); });
    for (auto& t : threads) t.join();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(parallel[k].px, render(alone, k % 3, 0.25 * k).px) << "frame " << k;
}

TEST(Render, RejectsBadArguments) {
    sim::Simulator s(sample());
    std::vector<std::uint8_t> buf(640 * 480 * 4);
    EXPECT_FALSE(s.render(3, 0, buf.data(), 640 * 3, false));
    EXPECT_FALSE(s.render(-1, 0, buf.data(), 640 * 3, false));
    EXPECT_FALSE(s.render(0, 0, nullptr, 640 * 3, false));
    EXPECT_FALSE(s.render(0, 0, buf.data(), 640 * 3 - 1, false));
    EXPECT_FALSE(s.render(0, 0, buf.data(), 640 * 3, false, 2));
}

// Lens values of any finite size (a scene built in code is not bounded by the parser) project the
// board far outside the picture or nowhere: the frame still renders, inside its buffer.
TEST(Render, AnyFiniteLensRendersInsideTheFrame) {
    struct Lens {
        const char* name;
        double fx, cx, k1;
    };
    const Lens lenses[] = {
        {"principal far right", 560, 1e10, 0}, {"principal far left", 560, -1e10, 0},
        {"focal huge", 1e15, -1, 0},           {"focal tiny", 1e-300, -1, 0},
        {"distortion huge", 560, -1, 1e12},    {"distortion huge negative", 560, -1, -1e12},
    };
    for (const Lens& l : lenses) {
        SCOPED_TRACE(l.name);
        sim::SceneDesc scene = sample();
        sim::CameraDesc& c = scene.cameras[0];
        c.fx = c.fy = l.fx;
        c.cx = l.cx;
        c.k1 = l.k1;
        sim::Simulator s(scene);
        std::vector<std::uint8_t> buf(std::size_t(c.width) * c.height * 3);
        EXPECT_TRUE(s.render(0, 1.0, buf.data(), c.width * 3, false));
        s.truth(0, 1.0);
    }
}

TEST(Truth, BoardShownOnlyInItsInterval) {
    sim::SceneDesc scene = sample();
    scene.board.shownFrom = 1;
    scene.board.shownUntil = 2;
    for (auto& c : scene.cameras) c.noise = 0;
    sim::Simulator s(scene);
    EXPECT_FALSE(s.truth(0, 0.5).boardShown);
    EXPECT_TRUE(s.truth(0, 1.5).boardInImage);
    EXPECT_FALSE(s.truth(0, 2.5).boardShown);
    sim::FrameTruth t = s.truth(0, 1.5);
    Picture hidden = render(s, 0, 2.5);
    // The centre of the first dark square is dark only while the board is shown.
    double x = (t.corners[0] + t.corners[12]) / 2, y = (t.corners[1] + t.corners[13]) / 2;  // corners 0 and 6
    EXPECT_GT(hidden.at(x, y)[1], 60);
}

// The moving board of the intrinsics sample: held between its keys, interpolated while it moves, and
// drawn where the truth puts its corners at every stage.
TEST(Truth, BoardFollowsItsKeyPoses) {
    sim::SceneDesc scene;
    std::string error;
    ASSERT_TRUE(sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/board-poses.scene", &scene, &error)) << error;
    ASSERT_GE(scene.board.poses.size(), 40u);
    scene.cameras[0].noise = 0;
    sim::Simulator s(scene);
    const auto& k = scene.board.poses;
    EXPECT_EQ(s.boardAt(-1).position.x, k[0].position.x);
    EXPECT_EQ(s.boardAt(k[0].t + 0.25).rotationDeg.z, k[0].rotationDeg.z);
    EXPECT_EQ(s.boardAt(1e9).position.y, k.back().position.y);
    const double mid = (k[1].t + k[2].t) / 2;
    EXPECT_NEAR(s.boardAt(mid).position.z, (k[1].position.z + k[2].position.z) / 2, 1e-12);
    EXPECT_NEAR(s.boardAt(mid).rotationDeg.x, (k[1].rotationDeg.x + k[2].rotationDeg.x) / 2, 1e-12);
    int inImage = 0;
    double lastCorner = -1;
    for (double t : {k[0].t, mid, k[10].t, k.back().t}) {
        sim::FrameTruth truth = s.truth(0, t);
        inImage += truth.boardInImage;
        EXPECT_NE(truth.corners[0], lastCorner) << "the board did not move at t = " << t;
        lastCorner = truth.corners[0];
        // The square beyond corner 0 is dark, the one beyond corner 1 on the same side light.
        Picture p = render(s, 0, t);
        const double* c = truth.corners.data();
        const int w = scene.board.squaresX - 1;
        double dx = (c[0] - c[2 * (w + 1)]) / 2, dy = (c[1] - c[2 * (w + 1) + 1]) / 2;
        EXPECT_LT(p.at(c[0] + dx, c[1] + dy)[1], 80) << "t = " << t;
        EXPECT_GT(p.at(c[2] + dx, c[3] + dy)[1], 160) << "t = " << t;
    }
    EXPECT_EQ(inImage, 4);
}

// Generated poses for a camera that looks down at an angle from somewhere off the axes: every pose
// keeps the board whole in the picture, tilted within the bounds asked for.
TEST(Truth, GeneratedBoardPosesStayInThePictureAtTheirTilt) {
    sim::SceneDesc scene;
    sim::CameraDesc cam;
    cam.name = "c";
    cam.position = {1.2, -0.7, 1.5};
    cam.lookAt = {0.1, 0.4, 0.2};
    cam.fx = 700;
    cam.fy = 690;
    cam.cx = 300;
    cam.cy = 260;
    cam.k1 = -0.2;
    scene.cameras.push_back(cam);
    scene.hasBoard = true;
    scene.board.squaresX = 7;
    scene.board.squaresY = 5;
    sim::BoardPoseOptions o;
    o.count = 12;
    o.minTiltDeg = 20;
    o.maxTiltDeg = 40;
    scene.board.poses = sim::generateBoardPoses(cam, scene.board, o);
    ASSERT_EQ(scene.board.poses.size(), 24u);
    sim::Simulator s(scene);
    const sim::CameraDesc& c = s.camera(0);
    for (int i = 0; i < o.count; ++i) {
        sim::FrameTruth t = s.truth(0, i);
        ASSERT_TRUE(t.boardInImage) << "pose " << i;
        for (size_t k = 0; k < t.corners.size(); k += 2) {
            EXPECT_GE(t.corners[k], o.marginPx);
            EXPECT_LE(t.corners[k + 1], c.height - 1 - o.marginPx);
        }
        EXPECT_EQ(s.boardAt(i + 0.4).position.x, s.boardAt(i).position.x) << "held for half a second";
        // Tilt: angle between the board's normal and the optical axis.
        sim::BoardDesc b = s.boardAt(i);
        const double ax = b.rotationDeg.x * M_PI / 180, ay = b.rotationDeg.y * M_PI / 180,
                     az = b.rotationDeg.z * M_PI / 180;
        const sim::Vec3 n{std::cos(az) * std::sin(ay) * std::cos(ax) + std::sin(az) * std::sin(ax),
                          std::sin(az) * std::sin(ay) * std::cos(ax) - std::cos(az) * std::sin(ax),
                          std::cos(ay) * std::cos(ax)};
        sim::Vec3 v{c.lookAt.x - c.position.x, c.lookAt.y - c.position.y, c.lookAt.z - c.position.z};
        const double vn = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        const double tilt = std::acos(std::abs(n.x * v.x + n.y * v.y + n.z * v.z) / vn) * 180 / M_PI;
        EXPECT_GE(tilt, o.minTiltDeg - 1e-6) << "pose " << i;
        EXPECT_LE(tilt, o.maxTiltDeg + 1e-6) << "pose " << i;
    }
}

// A session scene's text parses back to the camera and the generated poses.
TEST(Truth, BoardSessionSceneTextReadsBack) {
    sim::CameraDesc cam;
    cam.name = "lens";
    cam.fx = 812.5;
    cam.cx = 301.25;
    cam.k1 = -0.123456789;
    cam.noise = 1;
    sim::BoardDesc board;
    board.squaresX = 9;
    board.squaresY = 6;
    board.squareSize = 0.025;
    board.dark = 0x202020;
    sim::BoardPoseOptions o;
    o.count = 5;
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(sim::parseScene(sim::boardSessionSceneText(cam, board, o), "session", &s, &error)) << error;
    ASSERT_EQ(s.cameras.size(), 1u);
    EXPECT_EQ(s.cameras[0].name, "lens");
    EXPECT_EQ(s.cameras[0].fx, 812.5);
    EXPECT_EQ(s.cameras[0].cx, 301.25);
    EXPECT_EQ(s.cameras[0].cy, 239.5);
    EXPECT_EQ(s.cameras[0].k1, -0.123456789);
    EXPECT_EQ(s.board.squaresX, 9);
    EXPECT_EQ(s.board.dark, 0x202020u);
    const auto poses = sim::generateBoardPoses(cam, board, o);
    ASSERT_EQ(s.board.poses.size(), poses.size());
    for (size_t i = 0; i < poses.size(); ++i) {
        EXPECT_NEAR(s.board.poses[i].position.y, poses[i].position.y, 1e-9);
        EXPECT_NEAR(s.board.poses[i].rotationDeg.z, poses[i].rotationDeg.z, 1e-7);
    }
}

TEST(Truth, SampleBallStaysAtTheMiddleOfEveryViewForTwoSecondsThenMoves) {
    sim::Simulator s(sample());
    for (int cam = 0; cam < s.cameraCount(); ++cam) {
        const sim::CameraDesc& c = s.camera(cam);
        for (double t = 0; t <= 2.0; t += 0.1) {
            sim::BallTruth b = s.truth(cam, t).balls[0];
            EXPECT_NEAR(b.x, (c.width - 1) / 2.0, 3) << "camera " << cam << " t " << t;
            EXPECT_NEAR(b.y, (c.height - 1) / 2.0, 3) << "camera " << cam << " t " << t;
        }
        double far = 0;
        for (double t = 2.1; t < 10; t += 0.1) {
            sim::BallTruth b = s.truth(cam, t).balls[0];
            EXPECT_TRUE(b.inImage) << "camera " << cam << " t " << t;
            far = std::max(far, std::hypot(b.x - (c.width - 1) / 2.0, b.y - (c.height - 1) / 2.0));
        }
        EXPECT_GT(far, 60) << "camera " << cam;
    }
}

TEST(Truth, TrajectoriesFollowTheirDescription) {
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(
        sim::parseScene("camera a\nend\n"
                        "ball\n fixed 1 2 3\nend\n"
                        "ball\n line 0 0 0 2 0 0 4\nend\n"
                        "ball\n circle 0 0 1 2 8\nend\n"
                        "ball\n key 0 0 0 0\n key 1 1 0 0\n key 3 1 2 0\n loop 1\nend\n",
                        "t", &s, &error))
        << error;
    sim::Simulator sim(s);
    struct Expect {
        int ball;
        double t, x, y, z;
    };
    for (Expect e :
         {Expect{0, 5, 1, 2, 3}, Expect{1, 1, 1, 0, 0}, Expect{1, 2, 2, 0, 0}, Expect{1, 3, 1, 0, 0},
          Expect{1, 4, 0, 0, 0}, Expect{2, 0, 2, 0, 1}, Expect{2, 2, 0, 2, 1}, Expect{2, 4, -2, 0, 1},
          Expect{3, -1, 0, 0, 0}, Expect{3, 0.5, 0.5, 0, 0}, Expect{3, 2, 1, 1, 0}, Expect{3, 3, 1, 2, 0},
          Expect{3, 4, 1, 1, 0}}) {
        sim::Vec3 p = sim.ballPosition(e.ball, e.t);
        EXPECT_NEAR(p.x, e.x, 1e-9) << "ball " << e.ball << " t " << e.t;
        EXPECT_NEAR(p.y, e.y, 1e-9) << "ball " << e.ball << " t " << e.t;
        EXPECT_NEAR(p.z, e.z, 1e-9) << "ball " << e.ball << " t " << e.t;
    }
}

TEST(Truth, FramesFollowFrameRateAndOffset) {
    sim::Simulator s(sample());
    EXPECT_DOUBLE_EQ(s.frameTime(1, 0), 0.004);
    EXPECT_NEAR(s.frameTime(1, 30), 1.004, 1e-12);
    EXPECT_EQ(s.frameTime100ns(2, 3), 1000000 + 90000);
}

// Reads an intrinsics text the way the 3D tracker does: "M[r.c]" (or "M[r,c]") then "=" and a number,
// nine entries in order, then "D[k]" = number for k = 0..3, within the first 500 bytes.
bool readIntrinsics(const std::string& file, double m[9], double d[4]) {
    std::string text = file.substr(0, 500);
    const char* p = text.c_str();
    for (int k = 0; k < 9; ++k) {
        const char* q = std::strstr(p, "M[");
        if (!q) return false;
        int r = -1, c = -1, n = 0;
        if (std::sscanf(q + 2, "%d%*[.,]%d%n", &r, &c, &n) != 2 || r != k / 3 || c != k % 3) return false;
        q = std::strchr(q + 2 + n, '=');
        float v;
        if (!q || std::sscanf(q + 1, "%f%n", &v, &n) != 1) return false;
        m[k] = v;
        p = q + 1 + n;
    }
    for (int k = 0; k < 4; ++k) {
        const char* q = std::strstr(p, "D[");
        int i = -1, n = 0;
        if (!q || std::sscanf(q + 2, "%d%n", &i, &n) != 1 || i != k) return false;
        q = std::strchr(q + 2 + n, '=');
        float v;
        if (!q || std::sscanf(q + 1, "%f%n", &v, &n) != 1) return false;
        d[k] = v;
        p = q + 1 + n;
    }
    return true;
}

TEST(Intrinsics, FileFollowsTheTrackersGrammar) {
    sim::SceneDesc scene = sample();
    scene.cameras[0].name = "M[0.0]=9";  // a name that looks like an entry must not confuse the reader
    sim::Simulator s(scene);
    const std::string path = std::string(QUENSA_BINARY_DIR) + "/sim-intrinsics-test.txt";
    for (int cam = 0; cam < s.cameraCount(); ++cam) {
        std::string error;
        ASSERT_TRUE(s.writeIntrinsics(cam, path, &error)) << error;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_LT(text.str().size(), 500u);
        double m[9], d[4];
        ASSERT_TRUE(readIntrinsics(text.str(), m, d)) << text.str();
        const sim::CameraDesc& c = s.camera(cam);
        EXPECT_NEAR(m[0], c.fx, 1e-3);
        EXPECT_NEAR(m[2], c.cx, 1e-3);
        EXPECT_NEAR(m[4], c.fy, 1e-3);
        EXPECT_NEAR(m[5], c.cy, 1e-3);
        EXPECT_EQ(m[8], 1);
        EXPECT_NEAR(d[0], c.k1, 1e-7);
        EXPECT_NEAR(d[1], c.k2, 1e-7);
        EXPECT_NEAR(d[2], c.p1, 1e-7);
        EXPECT_NEAR(d[3], c.p2, 1e-7);
    }
    std::remove(path.c_str());
    std::string error;
    EXPECT_FALSE(s.writeIntrinsics(0, "/nonexistent/dir/x.txt", &error));
    EXPECT_EQ(error, "/nonexistent/dir/x.txt: cannot write the file (No such file or directory)");
}

// The file is replaced whole: a link planted at a temporary's name is never written through, and what
// a killed writer left beside the file goes.
TEST(Intrinsics, FileIsReplacedWholeWithoutFollowingLinksOrKeepingDeadWritersTemporaries) {
    sim::Simulator s(sample());
    const std::filesystem::path dir =
        std::filesystem::path(QUENSA_BINARY_DIR) / "test-scratch" / "sim-intrinsics";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "left.txt").string();
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "victim";
    for (const std::string& planted : {path + ".tmp", path + ".tmp.999999.0"})
        std::filesystem::create_symlink(victim, planted);
    const auto contents = [](const std::string& file) {
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    };
    std::string error;
    ASSERT_TRUE(s.writeIntrinsics(0, path, &error)) << error;
    EXPECT_EQ(contents(path), s.intrinsicsText(0));
    EXPECT_EQ(contents(victim), "victim");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp.999999.0")));
    std::filesystem::remove_all(dir);
}

}  // namespace
