// Robust location on hand-made rigs (pinhole cameras with distortion, tables made by projection) and
// the calibration figures on rendered boards.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "camera_model.h"
#include "fixture.h"
#include "tarsel/calib.h"

namespace {

// cameraFromWorld, centre and lens feed project(), which makes the observations in double
// precision, while info holds the same camera in the packed form that the location functions take.
// handCamera fills both from one set of numbers, so a change to one field alone would make the
// observations disagree with the calibration.
struct HandCamera {
    Eigen::Matrix3d cameraFromWorld;
    Eigen::Vector3d centre;
    tarsel::Lens lens;
    CameraInfo info;
};

// A 640 x 480 camera at centre looking at target (world z up), with the given focal length and k1.
HandCamera handCamera(Eigen::Vector3d centre, Eigen::Vector3d target, double focal, double k1 = 0) {
    const Eigen::Vector3d forward = (target - centre).normalized();
    // The view direction must not be parallel to world z, because the cross product would then be
    // zero and give no right axis.
    const Eigen::Vector3d right = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
    // Looking along +y gives right = +x and down = -z, so image y grows downwards. Both factors
    // are perpendicular unit vectors, so the result needs no normalising.
    const Eigen::Vector3d down = forward.cross(right);
    HandCamera c;
    // The rows are the camera's axes in world coordinates, so the matrix turns an offset from the
    // centre into right, down and depth.
    c.cameraFromWorld.row(0) = right;
    c.cameraFromWorld.row(1) = down;
    c.cameraFromWorld.row(2) = forward;
    c.centre = centre;
    // The principal point is the middle of the pixel grid with pixel centres on whole numbers:
    // (640 - 1) / 2 = 319.5 and (480 - 1) / 2 = 239.5.
    c.lens = {focal, focal, 319.5, 239.5, k1, 0, 0, 0};
    // The translation is -R * centre, so that R * x + t equals R * (x - centre), the form
    // project() uses.
    c.info = tarsel::packCameraInfo(c.cameraFromWorld, -c.cameraFromWorld * centre, c.lens);
    return c;
}

// Makes the report a tracker would give for world point x. The offset (dx, dy) is added in pixels
// after the lens distortion, and the sum is then rounded to whole pixels, so even a report with no
// offset misses by up to half a pixel per axis. The point must lie in front of the camera, since
// its depth is divided by unchecked.
TrackedObject2d project(const HandCamera& c, int id, const Eigen::Vector3d& x, double dx = 0, double dy = 0) {
    const Eigen::Vector3d p = c.cameraFromWorld * (x - c.centre);
    const Eigen::Vector2d px = c.lens.pixelFromNormalized(p.head<2>() / p.z());
    return {id, static_cast<int>(std::lround(px.x() + dx)), static_cast<int>(std::lround(px.y() + dy))};
}

// Four cameras about 2 m from the origin, two of them with a strongly distorting lens.
std::vector<HandCamera> fourCameras() {
    // The order matters: the tests address cameras by index, and infosOf takes them from the
    // front, so a case with three cameras leaves out the one on the +y side.
    return {handCamera({-1.2, -1.5, 1.0}, {0, 0, 0.3}, 560, -0.12),
            handCamera({0.1, -1.9, 0.9}, {0, 0, 0.3}, 540),
            handCamera({1.4, -1.3, 1.1}, {0, 0, 0.3}, 580, -0.08),
            handCamera({0.2, 1.8, 1.2}, {0, 0, 0.3}, 500)};
}

// Copies the infos of the first count cameras; count must not exceed the size of cams.
std::vector<CameraInfo> infosOf(const std::vector<HandCamera>& cams, int count) {
    std::vector<CameraInfo> infos;
    for (int c = 0; c < count; ++c) infos.push_back(cams[c].info);
    return infos;
}

double distance(const TrackedObject3d& o, const Eigen::Vector3d& x) {
    return (Eigen::Vector3d(o.x, o.y, o.z) - x).norm();
}

struct Case {
    const char* what;
    int cameras;
    // Needs at least as many entries as there are cameras, since the test indexes it by camera.
    std::vector<Eigen::Vector2d> offsets;  // per camera, added to the projected position (px)
    bool located;
    // The expected camerasLeftOut. It is 0 for a refused object too: with only two rays that miss
    // each other, nothing tells which one is wrong.
    int leftOut;
};

TEST(LocateObjectsRobust, LeavesOutTheInconsistentRayAndRefusesTwoRaysThatMiss) {
    // An object survives as long as two rays agree. With cameras 1 and 3 off in different
    // directions, 0 and 2 still meet and two cameras are left out. The offsets of one pixel in the
    // last case stay below the limit of 6 used in the call, while the 40 pixels in the case before
    // it do not.
    const std::vector<Case> cases = {
        {"three consistent cameras", 3, {{0, 0}, {0, 0}, {0, 0}}, true, 0},
        {"three cameras, one following a decoy", 3, {{0, 0}, {60, -35}, {0, 0}}, true, 1},
        {"four cameras, the distorting one off", 4, {{-45, 30}, {0, 0}, {0, 0}, {0, 0}}, true, 1},
        {"four cameras, two off in different ways", 4, {{0, 0}, {70, 0}, {0, 0}, {0, -55}}, true, 2},
        {"two consistent cameras", 2, {{0, 0}, {0, 0}}, true, 0},
        {"two cameras whose rays miss", 2, {{0, 0}, {0, 40}}, false, 0},
        {"two cameras within the limit", 2, {{1, 0}, {0, -1}}, true, 0},
    };
    const std::vector<HandCamera> cams = fourCameras();
    const Eigen::Vector3d truth(0.12, -0.05, 0.41);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int m = 2;
        // Each camera owns m consecutive slots, and id -1 marks an empty one. Only the first slot
        // of each camera is filled, so the second checks that empty slots are passed over.
        std::vector<TrackedObject2d> table(c.cameras * m, TrackedObject2d{-1, 0, 0});
        for (int k = 0; k < c.cameras; ++k)
            table[k * m] = project(cams[k], 4, truth, c.offsets[k].x(), c.offsets[k].y());
        const std::vector<CameraInfo> infos = infosOf(cams, c.cameras);
        std::vector<TrackedObject3d> out(m);
        // Starting from -1 makes a count that the call never writes fail the comparisons below.
        TsLocateCounts counts{-1, -1};
        const int n = ts3dTrackerLocateObjectsRobust(c.cameras, m, infos.data(), table.data(), out.data(),
                                                     6.0f, &counts);
        EXPECT_EQ(counts.camerasLeftOut, c.leftOut);
        if (c.located) {
            ASSERT_EQ(n, 1);
            EXPECT_EQ(out[0].id, 4);
            // One centimetre leaves room for the rounding in project(): half a pixel at 2 m with a
            // focal length of 540 is about 2 mm.
            EXPECT_LT(distance(out[0], truth), 0.01) << "off by " << distance(out[0], truth) << " m";
            EXPECT_EQ(counts.objectsRefused, 0);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(counts.objectsRefused, 1);
        }
    }
}

// Each camera's residual: the pixels its report is off the projected point, and the point's distance
// from its ray; cameras without the id or without a valid info give no record.
TEST(RayResiduals, GiveEachReportingCamerasPixelAndWorldMiss) {
    const std::vector<HandCamera> cams = fourCameras();
    std::vector<CameraInfo> infos = infosOf(cams, 4);
    // Camera 3 still reports the id further down, so it can only be missing from the result
    // because its info is invalid.
    infos[3].valid = 0;
    const Eigen::Vector3d truth(0.12, -0.05, 0.41);
    const int m = 2;
    std::vector<TrackedPosition2d> table(4 * m, TrackedPosition2d{-1, 0, 0});
    const double offsets[4] = {0, 7, 0, 0};  // camera 1 reports 7 px to the right
    for (int k : {0, 1, 3}) {
        const TrackedObject2d p = project(cams[k], 4, truth);
        // The reports go into the second slot, so the search has to get past the empty first one.
        table[k * m + 1] = {4, float(p.x + offsets[k]), float(p.y)};
    }
    table[2 * m] = {9, 100, 100};  // camera 2 sees another id only
    TsRayResidual out[4];
    const TrackedObject3d point{4, float(truth.x()), float(truth.y()), float(truth.z())};
    // The records are packed: the return value counts the ones written, and each carries its
    // camera index. Cameras 2 and 3 give none, which leaves two.
    ASSERT_EQ(ts3dTrackerRayResiduals(4, m, infos.data(), table.data(), point, out), 2);
    EXPECT_EQ(out[0].camera, 0);
    // Rounding moves each axis by at most 0.5 px, so the miss is at most sqrt(0.5), about 0.71 px.
    EXPECT_LT(out[0].pixels, 0.8f);  // rounding to whole pixels
    EXPECT_EQ(out[1].camera, 1);
    EXPECT_NEAR(out[1].pixels, 7.0f, 0.8f);
    // 7 px at about 2 m with a 540 px focal length: about 2.6 cm from the ray.
    const double range = (truth - cams[1].centre).norm();
    // The range is about 1.91 m here, which gives an expected distance of about 0.025 m.
    EXPECT_NEAR(out[1].distance, 7.0 * range / 540, 0.005);
    EXPECT_LT(out[0].distance, 0.003f);
}

TEST(LocateObjectsRobust, WithoutALimitItIsThePlainLocation) {
    const std::vector<HandCamera> cams = fourCameras();
    const std::vector<CameraInfo> infos = infosOf(cams, 4);
    const int m = 3;
    // Ids in different slots per camera, one camera off for id 2, id 7 in one camera only.
    const Eigen::Vector3d a(0.1, 0.1, 0.2), b(-0.2, 0.05, 0.5);
    // Three slots per camera, in camera order. Id 7 is seen by camera 1 alone, so it has no second
    // ray to meet and is not among the two objects expected at the end.
    std::vector<TrackedObject2d> table = {
        project(cams[0], 1, a),
        project(cams[0], 2, b),
        {-1, 0, 0},
        project(cams[1], 2, b, 50, 0),
        project(cams[1], 1, a),
        project(cams[1], 7, a),
        project(cams[2], 1, a),
        {-1, 0, 0},
        project(cams[2], 2, b),
        project(cams[3], 2, b),
        project(cams[3], 1, a),
        {-1, 0, 0},
    };
    std::vector<TrackedObject3d> plain(m), robust(m);
    const int n = ts3dTrackerLocateObjects(4, m, infos.data(), table.data(), plain.data());
    // Zero, negative and NaN limits must all mean no limit. NaN has its own entry because ordinary
    // comparisons with it are false, so a check written as limit <= 0 would miss it.
    for (float limit : {0.0f, -1.0f, NAN}) {
        ASSERT_EQ(ts3dTrackerLocateObjectsRobust(4, m, infos.data(), table.data(), robust.data(), limit), n);
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(robust[k].id, plain[k].id);
            // Compared exactly rather than within a tolerance, so without a limit the robust call
            // has to give the very same number as the plain one.
            EXPECT_EQ(robust[k].x, plain[k].x);
        }
    }
    // With the limit, id 2 loses camera 1 and comes out right; id 1 is untouched.
    TsLocateCounts counts{};
    ASSERT_EQ(ts3dTrackerLocateObjectsRobust(4, m, infos.data(), table.data(), robust.data(), 6.0f, &counts),
              2);
    // The indices rely on id 1 coming out before id 2, in the plain results as well as here.
    EXPECT_EQ(robust[0].id, 1);
    EXPECT_LT(distance(robust[0], a), 0.005);
    EXPECT_EQ(robust[1].id, 2);
    EXPECT_LT(distance(robust[1], b), 0.005);
    // Guards the test itself: if the report that is 50 px off did not disturb the plain result,
    // the robust result would prove nothing.
    EXPECT_GT(distance(plain[1], b), 0.02) << "the plain location should be pulled off by the bad ray";
    EXPECT_EQ(counts.camerasLeftOut, 1);
}

// A board seen at an angle: the corners' reprojection error stays well under a pixel with the true
// intrinsics and grows to pixels with a focal length 10 % off.
TEST(CalibrateCamerasFit, ReprojectionErrorExposesAWrongFocalLength) {
    sim::SceneDesc scene;
    scene.hasBoard = true;
    // A board of 7 x 5 squares has 6 x 4 inner corners, the size passed to the calibration below.
    scene.board.squaresX = 7;
    scene.board.squaresY = 5;
    scene.board.squareSize = 0.06;
    // The board has to be tilted, because in a frontal view a wrong focal length can be made up
    // for by a different distance and would hardly show in the error.
    for (double tilt : {35.0, 50.0}) {
        sim::CameraDesc cam = calibtest::cameraLookingAtBoard(scene.board, 1.1, tilt, 20, 0);
        cam.width = 640;
        cam.height = 480;
        cam.fx = cam.fy = 560;
        cam.cx = 321;
        cam.cy = 238;
        cam.k1 = -0.05;
        cam.noise = 1.5;
        scene.cameras = {cam};
        auto s = std::make_unique<sim::Simulator>(scene);
        auto image = calibtest::renderImage(*s, 0, 0);
        PxlImage* images[] = {image.get()};
        for (double scale : {1.0, 1.1, 0.9}) {
            CameraIntrinsics in = calibtest::intrinsicsOf(cam);
            // Both axes are scaled alike, so that a single ratio can undo the mistake.
            in.focalLength[0] *= scale;
            in.focalLength[1] *= scale;
            CameraInfo info{};
            TsCameraFit fit{};
            ASSERT_TRUE(ts3dTrackerCalibrateCamerasFit(1, &in, tsSize(6, 4), 0.06f, images, &info, &fit));
            EXPECT_EQ(fit.boardFound, 1);
            std::printf(
                "tilt %.0f deg, focal x %.1f: %.3f px rms, %.3f px max; suggested ratio %.3f, %.3f px rms\n",
                tilt, scale, fit.rmsError, fit.maxError, fit.focalRatio, fit.rmsWithFocalRatio);
            // The suggested ratio should bring the scaled focal length back to the true one: with
            // a scale of 1.1 it is expected near 1 / 1.1 = 0.909.
            EXPECT_NEAR(fit.focalRatio * scale, 1.0, 0.03);
            if (scale == 1.0) {
                EXPECT_LT(fit.rmsError, 0.1);
            } else {
                EXPECT_GT(fit.rmsError, 0.15);
                // Applying the suggested ratio must explain most of the error, cutting it to less
                // than a third.
                EXPECT_LT(fit.rmsWithFocalRatio * 3, fit.rmsError);
            }
            EXPECT_GE(fit.maxError, fit.rmsError);
        }
    }
}

TEST(CalibrateCamerasFit, ReportsEveryCameraWhenOneMissesTheBoard) {
    sim::SceneDesc scene;
    scene.hasBoard = true;
    scene.board.squaresX = 7;
    scene.board.squaresY = 5;
    scene.board.squareSize = 0.06;
    sim::CameraDesc seeing = calibtest::cameraLookingAtBoard(scene.board, 1.0, 30, 0, 0);
    sim::CameraDesc away = seeing;
    away.lookAt = {5, 5, 0};  // looks past the board
    // The camera that misses the board comes first, so the test also shows that its failure does
    // not keep the second one from being calibrated.
    scene.cameras = {away, seeing};
    scene.cameras[1].name = "seeing";
    auto s = std::make_unique<sim::Simulator>(scene);
    auto a = calibtest::renderImage(*s, 0, 0), b = calibtest::renderImage(*s, 1, 0);
    PxlImage* images[] = {a.get(), b.get()};
    CameraIntrinsics in[] = {calibtest::intrinsicsOf(s->camera(0)), calibtest::intrinsicsOf(s->camera(1))};
    CameraInfo infos[2] = {};
    infos[0].valid = 7;  // left as it was
    // Filled with fives so that the zeros expected for the failing camera must have been written
    // by the call.
    TsCameraFit fits[2] = {{5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}};
    // One failing camera makes the whole call return false, so a caller has to look at boardFound
    // to learn which cameras succeeded.
    EXPECT_FALSE(ts3dTrackerCalibrateCamerasFit(2, in, tsSize(6, 4), 0.06f, images, infos, fits));
    EXPECT_EQ(infos[0].valid, 7);
    EXPECT_EQ(fits[0].boardFound, 0);
    EXPECT_EQ(fits[0].rmsError, 0);
    EXPECT_EQ(fits[1].boardFound, 1);
    EXPECT_LT(fits[1].rmsError, 0.5);
}

}  // namespace
