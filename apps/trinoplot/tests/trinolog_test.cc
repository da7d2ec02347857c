// The log reader: sections in pieces of any size, trails, a truncated file, lines it does not know.
#include "trinolog.h"

#include <gtest/gtest.h>

#include <cmath>

#include "overlay.h"

namespace trinoplot {
namespace {

const char* kLog =
    "Frame 1\n"
    "0: not valid\n"
    "1: not valid\n"
    "Frame 4\n"
    "0: valid\n"
    "[       1.00       2.00       3.00       4.00 ]\n"
    "[       5.00       6.00       7.00       8.00 ]\n"
    "[       9.00       10.0       11.0       12.0 ]\n"
    "[        0.0        0.0        0.0       1.00 ]\n"
    "1: not valid\n"
    "0: (   1.2   -2.0    3.0)\n"
    "2: (  10.0    0.0  123.5)\n"
    "Frame 5\n"
    "0: (   1.5   -2.0    3.0)\n"
    "# frame 5: lost 2 (seen by 1 camera)\n"
    "Frame 6\n"
    "no objects\n"
    "# frame 6: lost 0 (seen by 0 cameras), 2 (seen by 1 camera)\n";

TEST(TrinoplotLog, ReadsSectionsWhateverThePieces) {
    // Pieces of 1 break every line at every character, pieces of 7 cut lines at shifting places,
    // and the last size feeds the whole text in one call; the results must agree.
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::string(kLog).size()}) {
        LogReader r;
        const std::string text = kLog;
        for (std::size_t i = 0; i < text.size(); i += piece) r.feed(std::string_view(text).substr(i, piece));
        EXPECT_EQ(r.frame(), 6);
        ASSERT_EQ(r.cameras().size(), 2u) << piece;
        EXPECT_TRUE(r.cameras()[0].valid);
        EXPECT_FALSE(r.cameras()[1].valid);
        // The centre is the matrix's fourth column (4, 8, 12) and the direction its third (3, 7,
        // 11).
        EXPECT_DOUBLE_EQ(r.cameras()[0].centre().x, 4);
        EXPECT_DOUBLE_EQ(r.cameras()[0].centre().z, 12);
        EXPECT_DOUBLE_EQ(r.cameras()[0].direction().y, 7);
        // Frame 6 reports no objects, which empties the current list but leaves the trails: two
        // points for object 0, from frames 4 and 5, and one for object 2.
        EXPECT_TRUE(r.objects().empty());
        ASSERT_EQ(r.trails().size(), 2u);
        ASSERT_EQ(r.trails().at(0).size(), 2u);
        EXPECT_DOUBLE_EQ(r.trails().at(0)[1].x, 1.5);
        EXPECT_DOUBLE_EQ(r.trails().at(2)[0].z, 123.5);
        EXPECT_EQ(r.badLines(), 0);
    }
}

// Numbers the plot could not scale to (NaN, infinities, 1e308) make their lines bad ones, counted,
// and leave the objects and cameras as they were.
TEST(TrinoplotLog, NumbersBeyondAnyPositionAreBadLines) {
    LogReader r;
    r.feed(kLog);
    const double before = r.cameras()[0].centre().x;
    r.feed("Frame 7\n0: (   nan    2.0    3.0)\n1: (  1e308    2.0    3.0)\n2: (   1.0   -inf    3.0)\n");
    EXPECT_EQ(r.badLines(), 3);
    EXPECT_TRUE(r.objects().empty());
    r.feed("Frame 8\n0: valid\n[ 1e308 0 0 1 ]\n");
    EXPECT_EQ(r.badLines(), 4);
    EXPECT_DOUBLE_EQ(r.cameras()[0].centre().x, before);
    r.feed("Frame 9\n0: (   1.0    2.0    3.0)\n");
    ASSERT_EQ(r.objects().size(), 1u);
    for (const auto& [id, trail] : r.trails())
        for (const Point3& p : trail) EXPECT_LE(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 3e9) << id;
}

// The cut falls inside a number, so "3." must not be taken as complete. Once the newline arrives
// the object shows, without waiting for the next Frame line.
TEST(TrinoplotLog, PartialLineWaitsAndObjectsShowAtOnce) {
    LogReader r;
    r.feed("Frame 1\n0: (   1.0    2.0    3.");
    EXPECT_TRUE(r.objects().empty());
    r.feed("0)\n");
    ASSERT_EQ(r.objects().size(), 1u);
    EXPECT_DOUBLE_EQ(r.objects()[0].position.z, 3.0);
}

TEST(TrinoplotLog, TrailKeepsTheNewestAndResetForgets) {
    LogReader r(3);
    for (int i = 1; i <= 5; ++i)
        r.feed("Frame " + std::to_string(i) + "\n0: (" + std::to_string(i) + " 0 0)\n");
    ASSERT_EQ(r.trails().at(0).size(), 3u);
    // Five positions with room for three leave x = 3, 4, 5, oldest first.
    EXPECT_DOUBLE_EQ(r.trails().at(0)[0].x, 3);
    r.feed("rubbish\n");
    // A line of unknown form is counted and does not stop the reading.
    EXPECT_EQ(r.badLines(), 1);
    r.reset();
    EXPECT_TRUE(r.trails().empty());
    // Frame 0 is the state before any Frame line.
    EXPECT_EQ(r.frame(), 0);
}

TEST(TrinoplotOverlay, SampleSceneInBoardSquares) {
    SceneOverlay o;
    std::string error;
    ASSERT_TRUE(loadOverlay(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &o, &error)) << error;
    ASSERT_EQ(o.boardOutline.size(), 4u);
    EXPECT_DOUBLE_EQ(o.boardOutline[2].x, 5);  // 6 x 4 squares from (-1, -1)
    EXPECT_DOUBLE_EQ(o.boardOutline[2].y, 3);
    ASSERT_EQ(o.ballPaths.size(), 1u);
    // The ball starts at (0, 0.15, 0.1) m; the board's first inner corner is at (-0.16, -0.16, 0.002),
    // squares of 0.08 m.
    EXPECT_NEAR(o.ballPaths[0][0].x, 2.0, 1e-9);
    EXPECT_NEAR(o.ballPaths[0][0].y, 3.875, 1e-9);
    EXPECT_NEAR(o.ballPaths[0][0].z, 1.225, 1e-9);
    ASSERT_EQ(o.cameraCentres.size(), 3u);
    EXPECT_GT(o.cameraCentres[1].z, 10);
    ASSERT_EQ(o.ballColours.size(), 1u);
    EXPECT_EQ(o.ballColours[0], 0xe01040u);
}

// Each logged object is matched to the ball whose true path it follows (its colour in the plot) and
// its distance from that path is the live error.
TEST(TrinoplotOverlay, ObjectsAreMatchedToTheNearestTruePath) {
    SceneOverlay o;
    std::string error;
    ASSERT_TRUE(loadOverlay(QUENSA_SOURCE_DIR "/data/scenes/three-balls.scene", &o, &error)) << error;
    ASSERT_EQ(o.ballPaths.size(), 3u);
    for (int b = 0; b < 3; ++b) {
        Point3 p = o.ballPaths[b][100];
        p.z += 0.3;  // 0.3 squares above the path
        double off = 0;
        EXPECT_EQ(nearestBall(o, p, &off), b);
        EXPECT_LE(off, 0.3 + 1e-9);
    }
    EXPECT_EQ(nearestBall(SceneOverlay{}, Point3{}, nullptr), -1);
}

}  // namespace
}  // namespace trinoplot
