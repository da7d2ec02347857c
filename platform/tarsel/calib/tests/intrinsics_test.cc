// Intrinsics calibration on rendered cameras with known lenses, and its refusals.
#include "tarsel/intrinsics.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <string>

#include "fixture.h"
#include "sim/board_poses.h"

namespace {

using calibtest::ImagePtr;

// Board pose sets for makeRig: Varied leaves the generator's tilt, spread and distance options at
// their defaults, while the other two each spoil one of the conditions that a calibration needs.
enum class Poses { Varied, FrontoParallel, CentreOnly };

// Stands at the world origin and looks along +y with z up. The pose itself does not matter to the
// tests, because makeRig places the boards relative to whatever camera it is given. The last eight
// arguments follow the order fx, fy, cx, cy, k1, k2, p1, p2.
sim::CameraDesc cameraAtOrigin(int w, int h, double fx, double fy, double cx, double cy, double k1, double k2,
                               double p1, double p2) {
    sim::CameraDesc c;
    c.name = "cam";
    c.width = w;
    c.height = h;
    c.fx = fx;
    c.fy = fy;
    c.cx = cx;
    c.cy = cy;
    c.k1 = k1;
    c.k2 = k2;
    c.p1 = p1;
    c.p2 = p2;
    c.position = {0, 0, 0};
    c.lookAt = {0, 1, 0};
    c.up = {0, 0, 1};
    c.noise = 1;
    return c;
}

// Takes the camera by value and returns the changed copy, so it can wrap cameraAtOrigin inside the
// parameter list below.
sim::CameraDesc blurred(sim::CameraDesc c, double sigma) {
    c.blur = sigma;
    return c;
}

// A 9 × 6-square board held up in front of the camera in `count` poses (pose i shown at time i).
struct Rig {
    sim::SceneDesc scene;
    int views = 0;
};

// Builds the scene for one camera. The same seed and style give the same request to the pose
// generator, so tests that pass 20, Varied and 11 work on equal board poses.
Rig makeRig(const sim::CameraDesc& camera, int count, Poses style, unsigned seed) {
    Rig rig;
    rig.scene.cameras.push_back(camera);
    rig.scene.hasBoard = true;
    rig.scene.backdrop.present = true;
    sim::BoardDesc& b = rig.scene.board;
    b.squaresX = 9;
    b.squaresY = 6;
    b.squareSize = 0.04;
    sim::BoardPoseOptions o;
    o.count = count;
    o.seed = seed;
    // Equal limits of zero leave no tilt at all, so all boards are parallel to the image plane and
    // differ only in position, distance and roll at most.
    if (style == Poses::FrontoParallel) o.minTiltDeg = o.maxTiltDeg = 0;
    if (style == Poses::CentreOnly) {
        // Small sideways spread and a far board keep the corners near the middle of the picture.
        o.spread = 0.05;
        o.distance = 2.2;
        o.distanceVariation = 0.1;
    }
    b.poses = sim::generateBoardPoses(camera, b, o);
    // The pose list holds two entries per view, so 20 views come from 40 entries; using its full
    // length would render times beyond the last view.
    rig.views = static_cast<int>(b.poses.size()) / 2;
    return rig;
}

// Both lists grow together, so views[v] and truth[v] belong to the same picture. The index is not
// the time: if the board at time 3 is missed, entry 3 holds the picture of time 4.
struct Detected {
    std::vector<tarsel::BoardView> views;
    std::vector<std::vector<double>> truth;  // noise-free corner projections per view
};

Detected detect(const Rig& rig) {
    sim::Simulator sim(rig.scene);
    Detected out;
    // Corners are counted where four squares meet, one fewer than the squares each way: 9 × 6
    // squares give 8 × 5 = 40 corners.
    const TsSize inner = tsSize(rig.scene.board.squaresX - 1, rig.scene.board.squaresY - 1);
    for (int i = 0; i < rig.views; ++i) {
        ImagePtr img = calibtest::renderImage(sim, 0, static_cast<double>(i));
        // Must have its full size before the call, since the detector writes through the bare
        // pointer.
        tarsel::BoardView v(static_cast<size_t>(inner.width) * inner.height);
        // Skipping before either push keeps the two lists aligned.
        if (!tsFindCheckerboardCorners(img.get(), inner, v.data())) continue;
        out.views.push_back(v);
        out.truth.push_back(sim.truth(0, static_cast<double>(i)).corners);
    }
    return out;
}

struct LensCase {
    const char* name;
    sim::CameraDesc camera;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LensCase; failures then show the name instead of raw bytes.
void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

class IntrinsicsOfRenderedCamera : public ::testing::TestWithParam<LensCase> {};

TEST_P(IntrinsicsOfRenderedCamera, RecoversTheLensWithinTolerance) {
    const sim::CameraDesc& cam = GetParam().camera;
    Rig rig = makeRig(cam, 20, Poses::Varied, 11);
    ASSERT_EQ(rig.views, 20);
    Detected d = detect(rig);
    // Up to two of the twenty boards may be missed without failing the test.
    ASSERT_GE(d.views.size(), 18u) << "the detector missed too many rendered boards";
    const TsSize inner = tsSize(8, 5);
    tarsel::IntrinsicsResult r =
        tarsel::calibrateIntrinsics(d.views, inner, 0.04, tsSize(cam.width, cam.height));
    ASSERT_EQ(r.status, tarsel::IntrinsicsStatus::Ok) << r.message;
    // The focal tolerance is relative: 0.5 % of 430 allows about 2.2 px, of 1000 allows 5 px.
    EXPECT_NEAR(r.params[0], cam.fx, 0.005 * cam.fx);
    EXPECT_NEAR(r.params[1], cam.fy, 0.005 * cam.fy);
    EXPECT_NEAR(r.params[2], cam.cx, 2.0);
    EXPECT_NEAR(r.params[3], cam.cy, 2.0);
    // Noise of σ = 1 grey level on a sharp board: sub-pixel corner error.
    EXPECT_LT(r.rmsError, 0.3);
    EXPECT_GT(r.coverage, 0.4);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(r.sigma[i]) && r.sigma[i] > 0) << "parameter " << i;
    // The estimated lens and poses put the board where the noise-free truth has it.
    const CameraIntrinsics in = r.intrinsics();
    double sum2 = 0;
    int n = 0;
    for (size_t v = 0; v < d.views.size(); ++v) {
        const tarsel::ViewFit& f = r.views[v];
        // The rotation is a vector whose direction is the axis and whose length is the angle in
        // radians, hence the split into norm and normalized.
        Eigen::Vector3d rv(f.rotation[0], f.rotation[1], f.rotation[2]);
        Eigen::Matrix3d rot = Eigen::AngleAxisd(rv.norm(), rv.normalized()).toRotationMatrix();
        for (int j = 0; j < inner.height; ++j)
            for (int i = 0; i < inner.width; ++i) {
                // Board corner in camera coordinates. Corners run row by row, so i = 7, j = 4 is
                // the point (0.28, 0.16, 0) and has index k = 4 * 8 + 7 = 39 in the truth list.
                Eigen::Vector3d c = rot * Eigen::Vector3d(i * 0.04, j * 0.04, 0) +
                                    Eigen::Vector3d(f.translation[0], f.translation[1], f.translation[2]);
                double x = c.x() / c.z(), y = c.y() / c.z(), r2 = x * x + y * y;
                // The projection is written out here, radial terms first and then tangential ones,
                // so the check does not lean on the library's own projection code.
                double rad = 1 + r2 * (in.distortion[0] + r2 * in.distortion[1]);
                double xd = x * rad + 2 * in.distortion[2] * x * y + in.distortion[3] * (r2 + 2 * x * x);
                double yd = y * rad + in.distortion[2] * (r2 + 2 * y * y) + 2 * in.distortion[3] * x * y;
                double u = in.focalLength[0] * xd + in.principalPoint[0];
                double w = in.focalLength[1] * yd + in.principalPoint[1];
                size_t k = static_cast<size_t>(j * inner.width + i);
                // Truth is stored as x, y pairs, so corner k sits at 2k and 2k + 1.
                sum2 += std::pow(u - d.truth[v][2 * k], 2) + std::pow(w - d.truth[v][2 * k + 1], 2);
                ++n;
            }
    }
    // n counts corners, not coordinates, so this is the root mean square of the distance in the
    // picture.
    EXPECT_LT(std::sqrt(sum2 / n), 0.2);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lenses, IntrinsicsOfRenderedCamera,
    ::testing::Values(LensCase{"StrongBarrel",
                               cameraAtOrigin(640, 480, 430, 428, 334.5, 227, -0.30, 0.09, 0.0008, -0.0005)},
                      LensCase{"OffCentreBlurred",
                               blurred(cameraAtOrigin(640, 480, 600, 606, 362, 205, -0.05, 0.01, 0, 0), 0.8)},
                      LensCase{"WidePincushionTangential",
                               cameraAtOrigin(1280, 720, 1000, 995, 652, 351, 0.08, -0.05, -0.001, 0.0007)}),
    [](const ::testing::TestParamInfo<LensCase>& test) { return test.param.name; });

// A view whose corners are off by a couple of pixels (a smeared or misdetected board) is left out,
// and the others give the lens as if it had not been there.
TEST(Intrinsics, LeavesOutAViewThatDisagreesWithTheOthers) {
    const sim::CameraDesc cam = cameraAtOrigin(640, 480, 430, 428, 334.5, 227, -0.30, 0.09, 0.0008, -0.0005);
    Detected d = detect(makeRig(cam, 20, Poses::Varied, 11));
    ASSERT_GE(d.views.size(), 18u);
    // Shifts each corner by about 3.2 px in a direction that changes from one to the next: k = 0
    // moves by (-2.5, 2), k = 1 by (2.5, -2), k = 2 by (-2.5, -2). No board pose can explain such
    // a pattern, so it has to show up as residual error.
    for (size_t k = 0; k < d.views[7].size(); ++k) {
        d.views[7][k].x += (k % 2 ? 2.5f : -2.5f);
        d.views[7][k].y += (k % 3 ? -2.0f : 2.0f);
    }
    tarsel::IntrinsicsResult r = tarsel::calibrateIntrinsics(d.views, tsSize(8, 5), 0.04, tsSize(640, 480));
    ASSERT_EQ(r.status, tarsel::IntrinsicsStatus::Ok) << r.message;
    EXPECT_EQ(r.rejectedViews, 1);
    // A rejected view keeps its slot in the result, so the indices still match the input.
    ASSERT_EQ(r.views.size(), d.views.size());
    EXPECT_TRUE(r.views[7].rejected);
    EXPECT_FALSE(r.views[6].rejected);
    // Leaves no room for the shifted view in the error: its offsets alone would add roughly 0.7 px
    // over twenty views.
    EXPECT_LT(r.rmsError, 0.1);
    EXPECT_NEAR(r.params[0], cam.fx, 0.001 * cam.fx);
    EXPECT_NEAR(r.params[2], cam.cx, 0.5);
}

// One set of poses that must be refused, with the status and a piece of the message that tells the
// user how to do better.
struct RefusalCase {
    const char* name;
    int views;
    Poses poses;
    tarsel::IntrinsicsStatus expected;
    const char* advice;  // part of the message
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class IntrinsicsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IntrinsicsRefusal, SaysWhatToDo) {
    const RefusalCase& c = GetParam();
    // The lens is the same mild one for all cases, so only the number and style of the poses
    // differ.
    const sim::CameraDesc cam = cameraAtOrigin(640, 480, 500, 500, 319.5, 239.5, -0.1, 0.02, 0, 0);
    Rig rig = makeRig(cam, c.views, c.poses, 5);
    ASSERT_EQ(rig.views, c.views);
    Detected d = detect(rig);
    // Every board must be detected, so that the refusal comes from the chosen poses and not from
    // lost views.
    ASSERT_EQ(static_cast<int>(d.views.size()), c.views);
    tarsel::IntrinsicsResult r = tarsel::calibrateIntrinsics(d.views, tsSize(8, 5), 0.04, tsSize(640, 480));
    EXPECT_EQ(r.status, c.expected) << r.message;
    EXPECT_NE(r.message.find(c.advice), std::string::npos) << r.message;
}

// The last two cases use 12 views, so an answer of TooFewViews would fail them.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntrinsicsRefusal,
    ::testing::Values(RefusalCase{"TwoViews", 2, Poses::Varied, tarsel::IntrinsicsStatus::TooFewViews,
                                  "more poses"},
                      RefusalCase{"AllFrontoParallel", 12, Poses::FrontoParallel,
                                  tarsel::IntrinsicsStatus::ParallelViews, "tilt the board"},
                      RefusalCase{"BoardOnlyInTheMiddle", 12, Poses::CentreOnly,
                                  tarsel::IntrinsicsStatus::PoorCoverage, "corners and edges"}),
    [](const ::testing::TestParamInfo<RefusalCase>& test) { return test.param.name; });

TEST(Intrinsics, RefusesViewsThatAreNotWholeBoards) {
    // 40 points are what an 8 × 5 board needs. View 3 is then changed step by step: one point
    // short, back to 40 with a NaN coordinate, and finally complete and finite.
    tarsel::BoardView v(40, TsBoardPoint{1, 1});
    std::vector<tarsel::BoardView> views(5, v);
    views[3].pop_back();
    EXPECT_EQ(tarsel::calibrateIntrinsics(views, tsSize(8, 5), 0.04, tsSize(640, 480)).status,
              tarsel::IntrinsicsStatus::BadArgument);
    views[3].push_back({NAN, 2});
    EXPECT_EQ(tarsel::calibrateIntrinsics(views, tsSize(8, 5), 0.04, tsSize(640, 480)).status,
              tarsel::IntrinsicsStatus::BadArgument);
    views[3].back() = {1, 1};
    // Every corner in one spot: no homography.
    EXPECT_EQ(tarsel::calibrateIntrinsics(views, tsSize(8, 5), 0.04, tsSize(640, 480)).status,
              tarsel::IntrinsicsStatus::BadArgument);
}

TEST(Intrinsics, CoverageMapMarksTheCellsInsideTheBoard) {
    // A board outline covering the left half of a 100 × 100 picture, on a 4 × 4 grid.
    tarsel::BoardView v(6);
    // Three points across and two down, some of them outside the picture. Cells are 25 px wide, so
    // their centres lie at x = 12.5, 37.5, 62.5 and 87.5, and the outline, which ends at 49, takes
    // in the first two columns.
    const TsBoardPoint pts[6] = {{-1, -1}, {25, -1}, {49, -1}, {-1, 100}, {25, 100}, {49, 100}};
    std::copy(pts, pts + 6, v.begin());
    std::vector<unsigned char> map = tarsel::coverageMap({v}, tsSize(3, 2), tsSize(100, 100), 4, 4);
    ASSERT_EQ(map.size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(map[y * 4 + x], x < 2 ? 1 : 0) << x << "," << y;
}

}  // namespace
