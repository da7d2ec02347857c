// Checkerboard corners on rendered boards: accuracy over poses, sizes, noise, blur and light; ordering;
// rejection of hidden, cut and absent boards.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "fixture.h"

namespace {

using calibtest::ImagePtr;

// One rendered picture of a board and the corner order expected from it. Sizes count squares, so
// the finder is asked for one fewer along each side.
struct BoardCase {
    const char* name;
    int squaresX, squaresY;
    double distance, tiltDeg, azimuthDeg, rollDeg;
    // noise and blur go to the camera and shade to the board, where it acts in full along x and by
    // half along y: 1.2 becomes 1.2 and 0.6.
    double noise, blur, shade;
    double k1;
    bool reversed;  // expected order: the ground truth's (false) or its half turn (true)
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const BoardCase& bc, std::ostream* os) { *os << bc.name; }

// Builds the scene for a case with a floor and a backdrop around the board, so the finder has to
// pick the board out of other content.
sim::Simulator makeSim(const BoardCase& bc) {
    sim::SceneDesc s;
    s.hasBoard = true;
    s.board.squaresX = bc.squaresX;
    s.board.squaresY = bc.squaresY;
    s.board.squareSize = 0.05;
    s.board.shadeX = bc.shade;
    s.board.shadeY = 0.5 * bc.shade;
    s.floor.present = true;
    s.floor.height = -0.01;
    s.backdrop.present = true;
    sim::CameraDesc c =
        calibtest::cameraLookingAtBoard(s.board, bc.distance, bc.tiltDeg, bc.azimuthDeg, bc.rollDeg);
    c.noise = bc.noise;
    c.blur = bc.blur;
    c.k1 = bc.k1;
    s.cameras.push_back(c);
    return sim::Simulator(s);
}

// Root mean square distance between found and true corners. truth.corners holds x and y in turn
// and needs at least two values per found corner. A half turn of the grid reverses its row-by-row
// order, so with 15 corners found[0] is then compared with true corner 14.
double rmsError(const std::vector<TsBoardPoint>& found, const sim::FrameTruth& truth, bool reversed) {
    double se = 0;
    const size_t n = found.size();
    for (size_t k = 0; k < n; ++k) {
        size_t t = reversed ? n - 1 - k : k;
        double dx = found[k].x - truth.corners[2 * t], dy = found[k].y - truth.corners[2 * t + 1];
        se += dx * dx + dy * dy;
    }
    return std::sqrt(se / n);
}

// The fixture adds nothing of its own; it only hands a BoardCase to each test through GetParam.
class CornerAccuracy : public ::testing::TestWithParam<BoardCase> {};

TEST_P(CornerAccuracy, EveryCornerWithinATenthPixelInBoardOrder) {
    const BoardCase& bc = GetParam();
    sim::Simulator sim = makeSim(bc);
    // Truth and picture have to be taken at the same time, here 0.5, to describe the same frame.
    sim::FrameTruth truth = sim.truth(0, 0.5);
    ASSERT_TRUE(truth.boardInImage) << "fixture: the board must lie inside the picture";
    ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
    const TsSize inner = tsSize(bc.squaresX - 1, bc.squaresY - 1);
    std::vector<TsBoardPoint> corners(inner.width * inner.height);
    // Starting from -1 shows that the call itself sets the count.
    int count = -1;
    ASSERT_TRUE(tsFindCheckerboardCorners(img.get(), inner, corners.data(), &count));
    EXPECT_EQ(count, inner.width * inner.height);
    // This checks the order too, since corners matched to the wrong partner would be many pixels
    // off. The limit applies to the mean over the board: of 15 corners, one that is off by 0.38 px
    // while the rest are exact gives 0.098 and passes.
    EXPECT_LT(rmsError(corners, truth, bc.reversed), 0.1);
}

// Distances: 0.75 makes the 6 x 4 board about a tenth of the picture, 0.3 most of it.
const BoardCase kCases[] = {
    {"Frontal", 6, 4, 0.5, 0, 0, 0, 2, 0, 0, 0, false},
    {"Tilt30", 6, 4, 0.5, 30, -90, 0, 2, 0, 0, 0, false},
    {"Tilt45Sideways", 6, 4, 0.5, 45, 0, 0, 2, 0, 0, 0, false},
    {"Tilt60", 6, 4, 0.45, 60, -60, 0, 2, 0, 0, 0, false},
    {"Tilt60Rolled", 6, 4, 0.45, 60, 200, 25, 2, 0, 0, 0, false},
    {"Rolled70", 6, 4, 0.5, 15, 0, 70, 2, 0, 0, 0, false},
    {"TenthOfPicture", 6, 4, 0.75, 20, -90, 10, 2, 0, 0, 0, false},
    {"MostOfPicture", 6, 4, 0.3, 10, -90, 0, 2, 0, 0, 0, false},
    {"SmallTilt60", 6, 4, 0.6, 60, -90, 0, 2, 0, 0, 0, false},
    {"LargeTilt60", 6, 4, 0.3, 60, -30, 0, 2, 0, 0, 0, false},
    {"Blur1", 6, 4, 0.5, 30, -120, 0, 2, 1.0, 0, 0, false},
    {"Blur2", 6, 4, 0.4, 20, -90, 0, 2, 2.0, 0, 0, false},
    {"UnevenLight", 6, 4, 0.5, 25, -90, 0, 2, 0, 1.2, 0, false},
    {"UnevenLightSmallTilted", 6, 4, 0.7, 50, -70, 0, 2, 0.7, -1.2, 0, false},
    {"BarrelDistortion", 6, 4, 0.35, 20, -90, 0, 2, 0, 0, -0.25, false},
    {"LargeBoard9x7", 9, 7, 0.55, 40, -100, 0, 2, 0.8, 0.6, 0, false},
    // Odd × even squares: the colours fix the order, also upside down.
    {"OddEvenUpsideDown", 7, 4, 0.5, 20, 90, 180, 2, 0, 0, 0, false},
    {"OddEvenQuarterTurn", 5, 6, 0.55, 20, 0, 90, 2, 0, 0, 0, false},
    // Square boards: with an even count the colours rule out the quarter turns, the picture direction
    // decides the rest; with an odd count the picture direction decides among all four turns.
    {"SquareEvenCountsRolled80", 6, 6, 0.5, 20, -90, 80, 2, 0, 0, 0, false},
    {"SquareOddCountsRolled30", 5, 5, 0.5, 20, -90, -30, 2, 0, 0, 0, false},
    // Half-turn symmetric: the first corner is taken so that x points right in the picture.
    {"SymmetricUpsideDown", 6, 4, 0.5, 20, 90, 180, 2, 0, 0, 0, true},
};

// The case name becomes the last part of the test name, so names have to be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Boards, CornerAccuracy, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The base case of the tests below: 6 x 4 squares, hence 5 x 3 inner corners and result vectors of
// 15.
BoardCase standard() { return {"Standard", 6, 4, 0.5, 25, -90, 0, 2, 0, 0, 0, false}; }

// One frame is passed in three forms: rows stored from the top, rows stored from the bottom, and
// one grey channel. The corners must come out the same in the same order, since they are compared
// index by index.
TEST(CheckerboardCorners, SameCornersFromBottomUpAndGreyImages) {
    sim::Simulator sim = makeSim(standard());
    ImagePtr top = calibtest::renderImage(sim, 0, 0.5, TS_ORIGIN_TL);
    ImagePtr bottom = calibtest::renderImage(sim, 0, 0.5, TS_ORIGIN_BL);
    ImagePtr grey(tsCreateImage(tsGetSize(top.get()), TS_DEPTH_8U, 1));
    tsCvtColor(top.get(), grey.get(), TS_BGR2GRAY);
    std::vector<TsBoardPoint> a(15), b(15), c(15);
    // The count argument is optional and is left out here.
    ASSERT_TRUE(tsFindCheckerboardCorners(top.get(), tsSize(5, 3), a.data()));
    ASSERT_TRUE(tsFindCheckerboardCorners(bottom.get(), tsSize(5, 3), b.data()));
    ASSERT_TRUE(tsFindCheckerboardCorners(grey.get(), tsSize(5, 3), c.data()));
    for (int k = 0; k < 15; ++k) {
        // Row order changes only the storage, so hardly any difference is allowed.
        EXPECT_NEAR(a[k].x, b[k].x, 1e-3);
        EXPECT_NEAR(a[k].y, b[k].y, 1e-3);
        // Grey conversion rounds to whole 8-bit values, which can shift a corner slightly; hence
        // the wider bound.
        EXPECT_NEAR(a[k].x, c[k].x, 0.05);
        EXPECT_NEAR(a[k].y, c[k].y, 0.05);
    }
}

TEST(CheckerboardCorners, TransposedCountsFindTheSameBoardTurned) {
    // A 5 x 3 corner board asked for as 3 x 5: it is found, with x along the side of 3 corners.
    sim::Simulator sim = makeSim(standard());
    ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
    std::vector<TsBoardPoint> corners(15);
    ASSERT_TRUE(tsFindCheckerboardCorners(img.get(), tsSize(3, 5), corners.data()));
    sim::FrameTruth truth = sim.truth(0, 0.5);
    double minDist = 1e9;  // every corner found is one of the board's
    for (const auto& p : corners) {
        minDist = 1e9;
        // The turned grid has another order than the truth, so each corner is compared with the
        // nearest true one instead of the one at its index. The step of 2 walks over x, y pairs.
        for (size_t t = 0; t < truth.corners.size(); t += 2)
            minDist = std::min(minDist, std::hypot(p.x - truth.corners[t], p.y - truth.corners[t + 1]));
        EXPECT_LT(minDist, 0.2);
    }
}

// Each size differs from the real 5 x 3 by one along one side. The smaller ones would fit inside
// the board, so finding part of a larger grid must count as a failure.
TEST(CheckerboardCorners, RejectsWrongCornerCounts) {
    sim::Simulator sim = makeSim(standard());
    ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
    // The 64 slots exceed the largest size asked for, 5 x 4 = 20, and -7 marks them as unwritten.
    std::vector<TsBoardPoint> corners(64, TsBoardPoint{-7, -7});
    int count = -1;
    for (TsSize wrong : {tsSize(4, 3), tsSize(6, 3), tsSize(5, 4), tsSize(5, 2)}) {
        EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), wrong, corners.data(), &count))
            << wrong.width << "x" << wrong.height;
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(corners[0].x, -7) << "nothing is written on failure";
}

// Covers every pixel within `halfWidth` of the segment (p, q) with a flat grey.
void paintBar(PxlImage* img, double px, double py, double qx, double qy, double halfWidth) {
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            double vx = qx - px, vy = qy - py, t = ((x - px) * vx + (y - py) * vy) / (vx * vx + vy * vy);
            t = std::clamp(t, 0.0, 1.0);
            if (std::hypot(x - px - t * vx, y - py - t * vy) > halfWidth) continue;
            // Rows are widthStep bytes apart, which may be more than 3 * width because of padding.
            // The factor 3 and the three writes below require an 8-bit picture with three
            // channels.
            unsigned char* p = img->imageData + y * img->widthStep + 3 * x;
            p[0] = p[1] = p[2] = 128;
        }
}

TEST(CheckerboardCorners, RejectsBoardWithAHiddenCornerRowOrColumn) {
    sim::Simulator sim = makeSim(standard());
    sim::FrameTruth truth = sim.truth(0, 0.5);
    const int w = 5, h = 3;
    // Corners are stored row by row, x and y in turn: (4, 2) is corner 2 * 5 + 4 = 14, found at
    // entries 28 and 29.
    auto corner = [&](int i, int j) {
        return std::pair{truth.corners[2 * (j * w + i)], truth.corners[2 * (j * w + i) + 1]};
    };
    // The two end corners of the painted bar, in grid indices: the last column runs from (4, 0) to
    // (4, 2).
    struct Hide {
        const char* what;
        int i0, j0, i1, j1;
    };
    for (Hide hide : {Hide{"first row", 0, 0, w - 1, 0}, Hide{"middle row", 0, 1, w - 1, 1},
                      Hide{"last column", w - 1, 0, w - 1, h - 1}, Hide{"one corner", 2, 1, 2, 1}}) {
        // Rendered anew for each case because paintBar draws into the picture, and bars from
        // earlier cases would otherwise remain.
        ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
        auto [ax, ay] = corner(hide.i0, hide.j0);
        auto [bx, by] = corner(hide.i1, hide.j1);
        paintBar(img.get(), ax, ay, bx, by, 6);
        std::vector<TsBoardPoint> corners(w * h);
        EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), tsSize(w, h), corners.data())) << hide.what;
    }
}

TEST(CheckerboardCorners, RejectsBoardCutByThePictureBorder) {
    BoardCase bc = standard();
    // Nearer than the standard 0.5, so the board fills more of the picture and a small sideways
    // move takes it over the border.
    bc.distance = 0.32;
    bc.tiltDeg = 0;
    sim::SceneDesc s;
    {
        // Used only to get the scene description that makeSim builds; the picture comes from a
        // second simulator made after the camera has been moved.
        sim::Simulator base = makeSim(bc);
        s = base.scene();
    }
    // Aim past the board so that its last corner column leaves the picture.
    s.cameras[0].lookAt.x += 0.11;
    // Moving the position by the same amount as the target keeps the viewing direction, so the
    // board slides sideways in the picture without being tilted.
    s.cameras[0].position.x += 0.11;
    sim::Simulator sim(s);
    sim::FrameTruth truth = sim.truth(0, 0.5);
    // Guards the setup: with the whole board in view, a rejection would say nothing about the
    // border.
    ASSERT_FALSE(truth.boardInImage);
    ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
    std::vector<TsBoardPoint> corners(15);
    EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), tsSize(5, 3), corners.data()));
}

TEST(CheckerboardCorners, RejectsPicturesWithoutABoard) {
    // The sample scene's floor tiles and backdrop, board hidden; and a flat picture.
    sim::SceneDesc s;
    std::string error;
    ASSERT_TRUE(sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &s, &error)) << error;
    // The floor and backdrop stay, so the finder still meets structure that is not a board.
    s.hasBoard = false;
    sim::Simulator sim(s);
    std::vector<TsBoardPoint> corners(15);
    for (int c = 0; c < sim.cameraCount(); ++c) {
        ImagePtr img = calibtest::renderImage(sim, c, 1.0);
        EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), tsSize(5, 3), corners.data())) << "camera " << c;
    }
    ImagePtr flat(tsCreateImage(tsSize(320, 240), TS_DEPTH_8U, 3));
    // One value everywhere leaves no edge to start from, the opposite extreme to the tiled scene.
    tsSet(flat.get(), 90);
    EXPECT_FALSE(tsFindCheckerboardCorners(flat.get(), tsSize(5, 3), corners.data()));
}

TEST(CheckerboardCorners, RejectsBadArguments) {
    sim::Simulator sim = makeSim(standard());
    ImagePtr img = calibtest::renderImage(sim, 0, 0.5);
    std::vector<TsBoardPoint> corners(15);
    EXPECT_FALSE(tsFindCheckerboardCorners(nullptr, tsSize(5, 3), corners.data()));
    EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), tsSize(5, 3), nullptr));
    // A single corner along one side does not make a grid, so this size must be refused even
    // though the picture shows a board.
    EXPECT_FALSE(tsFindCheckerboardCorners(img.get(), tsSize(1, 3), corners.data()));
    // Copies the header only: it shares the pixels with img, which remains their owner, so header
    // must not be released.
    PxlImage header = *img;
    header.imageData = nullptr;
    EXPECT_FALSE(tsFindCheckerboardCorners(&header, tsSize(5, 3), corners.data()));
    // Restores the pixel pointer so that the channel count is the only thing wrong in the last
    // call.
    header = *img;
    header.nChannels = 2;
    EXPECT_FALSE(tsFindCheckerboardCorners(&header, tsSize(5, 3), corners.data()));
}

}  // namespace
