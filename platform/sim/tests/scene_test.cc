// Scene file parsing: the sample scene, defaults, and errors that name their line.
#include "sim/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

// The macro must expand to a string literal, since the compiler joins it to the path that follows.
constexpr char kSample[] = QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene";

TEST(SceneFile, LoadsTheSampleScene) {
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(sim::loadScene(kSample, &s, &error)) << error;
    // The count is asserted, not just expected, because indexing cameras[2] in a shorter vector
    // would be undefined behaviour; balls gets the same guard below.
    ASSERT_EQ(s.cameras.size(), 3u);
    EXPECT_EQ(s.cameras[0].name, "left");
    EXPECT_EQ(s.cameras[2].width, 640);
    EXPECT_DOUBLE_EQ(s.cameras[1].timeOffset, 0.004);
    EXPECT_DOUBLE_EQ(s.cameras[2].k1, -0.1);
    ASSERT_TRUE(s.hasBoard);
    EXPECT_EQ(s.board.squaresX, 6);
    EXPECT_EQ(s.board.squaresY, 4);
    ASSERT_EQ(s.balls.size(), 1u);
    EXPECT_EQ(s.balls[0].color, 0xe01040u);
    EXPECT_EQ(s.balls[0].path.kind, sim::Trajectory::Kind::Keys);
    EXPECT_TRUE(s.floor.present);
    EXPECT_TRUE(s.backdrop.present);
}

TEST(SceneFile, FillsDefaults) {
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(sim::parseScene("camera a\n  size 320 240\nend\n", "t", &s, &error)) << error;
    // The default principal point is the middle of the image with pixel centres at whole numbers:
    // (320 - 1) / 2 = 159.5 and (240 - 1) / 2 = 119.5.
    EXPECT_DOUBLE_EQ(s.cameras[0].cx, 159.5);
    EXPECT_DOUBLE_EQ(s.cameras[0].cy, 119.5);
    EXPECT_DOUBLE_EQ(s.cameras[0].fps, 30);
    EXPECT_FALSE(s.hasBoard);
    // Comments, blank lines, a last line without newline, inf in an interval.
    ASSERT_TRUE(sim::parseScene("# c\n\ncamera a # trailing\nend\nboard\n shown 1 inf\nend", "t", &s, &error))
        << error;
    // An interval may stay open at its end, whereas the table below expects 'fps inf' to be
    // refused. The scene passed in still holds camera a from the first parse, yet a new camera a
    // must be accepted: names are compared within one text only.
    EXPECT_TRUE(std::isinf(s.board.shownUntil));
}

struct BadScene {
    const char* text;
    const char* error;  // the whole message, with source and line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadScene. Without it a failing case would be shown as the raw bytes of two pointers.
void PrintTo(const BadScene& b, std::ostream* os) { *os << b.error; }

class SceneErrors : public ::testing::TestWithParam<BadScene> {};

// Runs once for each row of kBad. The sky colour is set beforehand as a marker, so a parser that
// reset or filled the caller's scene before failing would be noticed. Many rows close a valid
// camera block ahead of the bad line, which makes the check for empty cameras count.
TEST_P(SceneErrors, NameTheLineAndLeaveTheSceneUnchanged) {
    sim::SceneDesc s;
    s.sky = 0x123456;
    std::string error;
    EXPECT_FALSE(sim::parseScene(GetParam().text, "bad.scene", &s, &error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(s.sky, 0x123456u);
    EXPECT_TRUE(s.cameras.empty());
}

const BadScene kBad[] = {
    {"", "bad.scene:1: the scene has no camera"},
    {"camera a\n  focl 1 2\nend\n", "bad.scene:2: unknown key 'focl' in camera block"},
    {"camera a\n  size 640\nend\n", "bad.scene:2: 'size' takes 2 values, got 1"},
    {"camera a\n  size 640 x\nend\n", "bad.scene:2: 'size': expected an integer, got 'x'"},
    {"camera a\n  size 4 4\nend\n", "bad.scene:2: image size must be 8 to 4096 pixels per side"},
    {"camera a\n  focal 0 500\nend\n", "bad.scene:2: 'focal': expected a positive number, got '0'"},
    {"camera a\n  focal 1e15 1e15\nend\n", "bad.scene:2: 'focal': 1e15 is outside 0.01 to 1e+06"},
    {"camera a\n  principal 1e10 0\nend\n", "bad.scene:2: 'principal': 1e10 is outside -100000 to 100000"},
    {"camera a\n  distortion 0 0 0 -1e12\nend\n",
     "bad.scene:2: 'distortion': -1e12 is outside -1000 to 1000"},
    {"camera a\n  fps inf\nend\n", "bad.scene:2: 'fps': expected a finite number, got 'inf'"},
    {"camera a\n  fps 1e-300\nend\n", "bad.scene:2: 'fps': 1e-300 is outside 0.1 to 240"},
    {"camera a\n  fps 1000\nend\n", "bad.scene:2: 'fps': 1000 is outside 0.1 to 240"},
    {"camera a\n  blur 10000\nend\n", "bad.scene:2: 'blur': 10000 is outside 0 to 5"},
    {"camera a\n  noise -1\nend\n", "bad.scene:2: 'noise': -1 is outside 0 to 100"},
    {"camera a\nend\ncamera a\nend\n", "bad.scene:3: camera name 'a' used twice"},
    {"camera a\n  position 0 0 1\n  lookat 0 0 1\nend\n",
     "bad.scene:1: camera 'a': position and look-at point coincide"},
    {"camera a\n  position 0 0 1\n  lookat 0 0 0\n  up 0 0 1\nend\n",
     "bad.scene:1: camera 'a': the up direction is parallel to the viewing direction"},
    {"camera a\nend\nball\n  radius 1\nend\n", "bad.scene:3: ball 'ball0' has no trajectory"},
    {"camera a\nend\nball b\n  fixed 0 0 0\n  line 0 0 0 1 1 1 2\nend\n",
     "bad.scene:5: ball 'b' has more than one trajectory"},
    {"camera a\nend\nball b\n  key 1 0 0 0\n  key 1 1 1 1\nend\n", "bad.scene:5: 'key': times must increase"},
    {"camera a\nend\nball b\n  key 0 0 0 0\n  key 1 1 1 1\n  loop 5\nend\n",
     "bad.scene:3: ball 'b': 'loop' must lie between the first and the last key"},
    {"camera a\nend\nball b\n  color red\n  fixed 0 0 0\nend\n",
     "bad.scene:4: 'color': expected a colour 0xRRGGBB, got 'red'"},
    {"camera a\nend\nboard\n  squares 2 4\nend\n", "bad.scene:4: square counts must be 3 to 64"},
    {"camera a\nend\nboard\n  shown 3 1\nend\n", "bad.scene:4: 'shown': the end lies before the start"},
    {"camera a\nend\nboard\nend\nboard\nend\n", "bad.scene:5: a second board"},
    {"camera a\nend\nboard\n  pose 1 0 0 0 0 0 0\n  pose 1 1 0 0 0 0 0\nend\n",
     "bad.scene:5: 'pose': times must increase"},
    {"camera a\nend\nboard\n  pose 1 0 0 0 0 0\nend\n", "bad.scene:4: 'pose' takes 7 values, got 6"},
    {"camera a\n", "bad.scene:1: block not closed with 'end'"},
    {"end\n", "bad.scene:1: 'end' outside a block"},
    {"lamp\n", "bad.scene:1: unknown block 'lamp'"},
    {"camera a\nend\nbackdrop\n  normal 0 0 0\nend\n", "bad.scene:4: 'normal' must not be zero"},
};

// Cases are numbered by their place in the table, so a row inserted in the middle shifts the test
// names after it.
INSTANTIATE_TEST_SUITE_P(Cases, SceneErrors, ::testing::ValuesIn(kBad));

TEST(SceneFile, NulByteIsAnErrorOnItsLine) {
    sim::SceneDesc s;
    std::string error;
    // The length is explicit because a string_view made from a plain pointer would stop at the
    // NUL. The 14 bytes are 9 for the first line, 2 for the NUL and its newline, and 3 for 'end'.
    EXPECT_FALSE(sim::parseScene(std::string_view("camera a\n\0\nend\n", 14), "bad.scene", &s, &error));
    EXPECT_EQ(error, "bad.scene:2: NUL byte in the text");
}

TEST(SceneFile, EnvironmentNamesTheDevicesScene) {
    std::string error;
    // The environment belongs to the whole process, so a value inherited from the shell must go
    // before the unset case can be tested.
    unsetenv(sim::Simulator::kSceneVariable);
    EXPECT_EQ(sim::Simulator::fromEnvironment(&error), nullptr);
    EXPECT_EQ(error, "$QUENSA_SIM_SCENE names no scene file");
    setenv(sim::Simulator::kSceneVariable, kSample, 1);
    auto s = sim::Simulator::fromEnvironment(&error);
    // A null result must end the test here, since the next line dereferences it.
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(s->cameraCount(), 3);
    setenv(sim::Simulator::kSceneVariable, "/nonexistent/y.scene", 1);
    EXPECT_EQ(sim::Simulator::fromEnvironment(&error), nullptr);
    EXPECT_EQ(error, "/nonexistent/y.scene: cannot open the file");
    // Leaves the variable unset for tests that run later in the same process.
    unsetenv(sim::Simulator::kSceneVariable);
}

TEST(SceneFile, MissingFileNamesThePath) {
    sim::SceneDesc s;
    std::string error;
    EXPECT_FALSE(sim::loadScene("/nonexistent/x.scene", &s, &error));
    EXPECT_EQ(error, "/nonexistent/x.scene: cannot open the file");
    // The same failure reaches callers of load as a null pointer rather than false.
    EXPECT_EQ(sim::Simulator::load("/nonexistent/x.scene", &error), nullptr);
}

}  // namespace
