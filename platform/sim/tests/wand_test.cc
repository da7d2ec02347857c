// The rigid wand (key poses, waved poses, its two balls) and the board printed on one side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/scene.h"

namespace {

double distance(const sim::Vec3& a, const sim::Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

sim::SceneDesc parse(const std::string& text) {
    sim::SceneDesc s;
    std::string error;
    EXPECT_TRUE(sim::parseScene(text, "t.scene", &s, &error)) << error;
    return s;
}

constexpr char kWand[] = R"(camera c
  position 0 -3 1
  lookat 0 0 1
end
ball first
  fixed 0 0 0
end
wand w
  colors 0xff0000 0x0000ff
  radius 0.03
  length 0.5
  pose 0 0 0 1 1 0 0
  pose 1 0.2 0 1 -1 0.01 0
  wave 9 0.5 4 0 0 1 0.5 0.5 0.4
end
)";

TEST(SimWand, BallsStayTheLengthApartWhileTheWandMovesAndTurns) {
    sim::Simulator sim(parse(kWand));
    const sim::SceneDesc& s = sim.scene();
    ASSERT_EQ(s.balls.size(), 3u);  // the file's ball, then the wand's two
    EXPECT_EQ(s.balls[1].name, "w.a");
    EXPECT_EQ(s.balls[1].color, 0xff0000u);
    EXPECT_EQ(s.balls[2].color, 0x0000ffu);
    ASSERT_EQ(s.wands[0].poses.size(), 2u + 6u);  // two keys, then waved poses at 1.5, 2, ... 4
    for (double t = -1; t < 5; t += 0.013) {
        const sim::Vec3 a = sim.ballPosition(1, t), b = sim.ballPosition(2, t);
        ASSERT_NEAR(distance(a, b), 0.5, 1e-9) << "t = " << t;
        const sim::Vec3 centre{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        ASSERT_LE(std::abs(centre.z - 1), 0.4 + 1e-9);
    }
    // At a key: centre and direction as given (ball a at centre - length/2 · direction).
    EXPECT_NEAR(sim.ballPosition(1, 0).x, -0.25, 1e-12);
    // Half-way through a near half turn the direction is perpendicular to both keys.
    const sim::Vec3 a = sim.ballPosition(1, 0.5), b = sim.ballPosition(2, 0.5);
    EXPECT_NEAR(std::abs(b.x - a.x), 0, 0.02);
    // The same seed gives the same poses.
    EXPECT_EQ(parse(kWand).wands[0].poses.back().centre.x, s.wands[0].poses.back().centre.x);
}

TEST(SimWand, RefusesWandsThatCannotBe) {
    const struct {
        const char* body;
        const char* says;
    } cases[] = {
        {"wand\n  length 0.5\nend\n", "has no pose"},
        {"wand\n  length 0.1\n  radius 0.06\n  pose 0 0 0 0 1 0 0\nend\n", "overlap"},
        {"wand\n  pose 0 0 0 0 0 0 0\nend\n", "direction must not be zero"},
        {"wand\n  pose 1 0 0 0 1 0 0\n  pose 1 0 0 0 1 0 0\nend\n", "times must increase"},
        {"wand\n  wave 1 0.0001 100 0 0 0 1 1 1\nend\n", "more than 100000"},
    };
    for (const auto& c : cases) {
        sim::SceneDesc s;
        std::string error;
        EXPECT_FALSE(sim::parseScene(std::string("camera c\nend\n") + c.body, "t.scene", &s, &error))
            << c.body;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A board on the floor printed on its upper side: a camera above sees squares and finds every corner in
// the truth; one below sees only the backing.
TEST(SimBoard, OneSidedBoardShowsItsBackingFromBehind) {
    const std::string text = R"(camera above
  position 0.2 0.15 1
  lookat 0.2 0.15 0
  up 0 1 0
end
camera below
  position 0.2 0.15 -1
  lookat 0.2 0.15 0
  up 0 1 0
end
board
  squares 6 4
  square 0.08
  backing 0x336699
end
)";
    sim::Simulator sim(parse(text));
    EXPECT_TRUE(sim.truth(0, 0).boardInImage);
    EXPECT_FALSE(sim.truth(1, 0).boardInImage);
    for (int cam = 0; cam < 2; ++cam) {
        const sim::CameraDesc& c = sim.camera(cam);
        std::vector<std::uint8_t> px(static_cast<size_t>(c.width) * c.height * 3);
        ASSERT_TRUE(sim.render(cam, 0, px.data(), c.width * 3, false));
        // Count the pixels of the backing colour (B,G,R = 99 66 33) around the centre.
        int backing = 0, total = 0;
        for (int y = c.height / 2 - 40; y < c.height / 2 + 40; ++y)
            for (int x = c.width / 2 - 40; x < c.width / 2 + 40; ++x, ++total) {
                const std::uint8_t* p = &px[(static_cast<size_t>(y) * c.width + x) * 3];
                backing += p[0] == 0x99 && p[1] == 0x66 && p[2] == 0x33;
            }
        if (cam == 0)
            EXPECT_EQ(backing, 0);
        else
            EXPECT_EQ(backing, total);
    }
}

}  // namespace

namespace {

// The sample rigs: no board pose is seen by every camera of the ring, yet each two neighbours share
// views of it; and the wand stays in every camera's picture while it is waved.
TEST(SimRingScenes, NoBoardPoseSpansTheRingButNeighboursShareViews) {
    std::string error;
    auto boards = sim::Simulator::load(QUENSA_SOURCE_DIR "/data/scenes/ring-boards.scene", &error);
    ASSERT_TRUE(boards) << error;
    const int n = boards->cameraCount();
    ASSERT_GE(n, 6);
    std::vector<int> shared(n, 0);
    int most = 0;
    for (double t = 0; t < boards->scene().board.poses.back().t; t += 0.25) {
        std::vector<bool> sees(n);
        int count = 0;
        for (int c = 0; c < n; ++c) count += (sees[c] = boards->truth(c, t).boardInImage);
        most = std::max(most, count);
        for (int c = 0; c < n; ++c) shared[c] += sees[c] && sees[(c + 1) % n];
    }
    EXPECT_LT(most, n);
    for (int c = 0; c < n; ++c) EXPECT_GT(shared[c], 0) << "cameras " << c << " and " << (c + 1) % n;

    auto wand = sim::Simulator::load(QUENSA_SOURCE_DIR "/data/scenes/ring-wand.scene", &error);
    ASSERT_TRUE(wand) << error;
    ASSERT_EQ(wand->scene().balls.size(), 2u);
    int inAll = 0, sets = 0;
    for (double t = 0; t < 40; t += 0.5, ++sets) {
        bool all = true;
        for (int c = 0; c < wand->cameraCount(); ++c) {
            const sim::FrameTruth truth = wand->truth(c, t);
            all = all && truth.balls[0].inImage && truth.balls[1].inImage;
        }
        inAll += all;
    }
    EXPECT_GT(inAll, sets * 9 / 10);
}

}  // namespace
