// Rendering and ground truth: the picture agrees with the truth, origins and channel counts, noise,
// trajectories, the sample scene's ball, and the intrinsics file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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
    Picture p{c.width, c.height, channels, std::vector<std::uint8_t>(static_cast<size_t>(c.width) * c.height * channels)};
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
                EXPECT_EQ(p.at(x, y)[1] < 60, dark) << "camera " << cam << " square " << i + 1 << "," << j + 1;
            }
        ASSERT_TRUE(truth.balls[0].inImage);
        const std::uint8_t* ball = p.at(truth.balls[0].x, truth.balls[0].y);
        EXPECT_GT(ball[2], 100);
        EXPECT_LT(ball[1], 60);
        EXPECT_LT(ball[0], 60);
    }
}

TEST(Render, BoardDrawnOnceStillHidesABallBehindItButNotOneInFront) {
    // The ball moves from halfway between camera 0 and the board's origin (t = 0) to just behind the
    // board on the same line of sight (t = 2): the first frame draws the board once for reuse, the
    // second must still draw the board over the ball.
    sim::SceneDesc scene = sample();
    for (auto& c : scene.cameras) c.noise = 0;
    const sim::Vec3 cam = scene.cameras[0].position, origin = scene.board.position;
    const sim::Vec3 toBoard{origin.x - cam.x, origin.y - cam.y, origin.z - cam.z};
    auto along = [&](double f) { return sim::Vec3{cam.x + f * toBoard.x, cam.y + f * toBoard.y, cam.z + f * toBoard.z}; };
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
    Picture a = render(noisy, 0, 0.5), b = render(noisy, 0, 0.5), c = render(noisy, 0, 0.6), ref = render(flat, 0, 0.5);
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
    ASSERT_TRUE(sim::parseScene("camera a\nend\n"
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
    for (Expect e : {Expect{0, 5, 1, 2, 3}, Expect{1, 1, 1, 0, 0}, Expect{1, 2, 2, 0, 0}, Expect{1, 3, 1, 0, 0},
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
    EXPECT_EQ(error, "/nonexistent/dir/x.txt: cannot write the file");
}

}  // namespace
