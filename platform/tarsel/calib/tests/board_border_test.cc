// A board close enough to the camera that its outer squares are cut by the picture border: found as
// long as every inner corner is inside the picture, with the corners and pose of the uncut board.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fixture.h"
#include "tarsel/calib.h"

namespace {

struct BorderCase {
    const char* what;
    double tiltDeg;
    double shiftX;  // moves the camera and its view along the board's x, metres
    bool found;
};

TEST(CheckerboardAtTheBorder, OuterSquaresMayBeCutButNotInnerCorners) {
    const std::vector<BorderCase> cases = {
        {"outer squares cut on every side, face on", 0, 0, true},
        {"outer squares cut, seen at 20 degrees", 20, 0, true},
        {"the first column of inner corners outside", 0, -0.05, false},
    };
    for (const BorderCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SceneDesc scene;
        scene.hasBoard = true;
        scene.board.squaresX = 7;
        scene.board.squaresY = 5;
        scene.board.squareSize = 0.06;
        sim::CameraDesc cam = calibtest::cameraLookingAtBoard(scene.board, 0.29, c.tiltDeg, 0, 0);
        cam.position.x += c.shiftX;
        cam.lookAt.x += c.shiftX;
        cam.fx = cam.fy = 500;
        cam.k1 = -0.04;
        cam.noise = 1.0;
        scene.cameras = {cam};
        sim::Simulator s(scene);
        const sim::FrameTruth truth = s.truth(0, 0);
        ASSERT_EQ(truth.boardInImage, c.found) << "the case does not show what it says";
        // The outer squares are cut: a corner one square beyond the inner grid leaves the picture.
        double x0, y0, x1, y1;
        ASSERT_TRUE(s.project(0, {-0.06, -0.06, 0}, &x0, &y0));
        ASSERT_TRUE(s.project(0, {6 * 0.06, 4 * 0.06, 0}, &x1, &y1));
        const auto outside = [](double x, double y) { return x < 0 || y < 0 || x > 639 || y > 479; };
        EXPECT_TRUE(outside(x0, y0) || outside(x1, y1));

        auto image = calibtest::renderImage(s, 0, 0);
        std::vector<TsBoardPoint> corners(24);
        int count = -1;
        const bool found = tsFindCheckerboardCorners(image.get(), tsSize(6, 4), corners.data(), &count);
        EXPECT_EQ(found, c.found);
        if (!c.found) {
            EXPECT_EQ(count, 0);
            continue;
        }
        double worst = 0;
        for (int k = 0; k < 24; ++k)
            worst = std::max(worst, std::hypot(corners[k].x - truth.corners[2 * k],
                                               corners[k].y - truth.corners[2 * k + 1]));
        EXPECT_LT(worst, 0.2) << "px";

        // And the pose from it: the camera centre within a millimetre.
        CameraIntrinsics in = calibtest::intrinsicsOf(s.camera(0));
        PxlImage* images[] = {image.get()};
        CameraInfo info{};
        ASSERT_TRUE(ts3dTrackerCalibrateCameras(1, &in, tsSize(6, 4), 0.06f, images, &info));
        const sim::Vec3 p = s.camera(0).position;
        EXPECT_LT(std::hypot(info.matrix[0][3] - p.x, info.matrix[1][3] - p.y, info.matrix[2][3] - p.z),
                  0.001);
    }
}

}  // namespace
