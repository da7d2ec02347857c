// Calibration of rendered cameras against the scene's ground truth, and 3D location of rendered balls.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>

#include "fixture.h"

namespace {

using calibtest::ImagePtr;

// Adjacent literals are joined at compile time, so QUENSA_SOURCE_DIR has to be defined as a string
// literal.
constexpr char kSampleScene[] = QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene";

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failed load the test is marked failed but still runs on with s.
sim::SceneDesc sampleScene() {
    sim::SceneDesc s;
    std::string error;
    EXPECT_TRUE(sim::loadScene(kSampleScene, &s, &error)) << error;
    return s;
}

// Camera pose from a CameraInfo: worldFromCamera rotation and centre.
void poseOf(const CameraInfo& info, Eigen::Matrix3d* worldFromCamera, Eigen::Vector3d* centre) {
    // The left 3 x 3 block is the rotation with its first two columns scaled, by 1/400 in
    // twoPinholes below. Dividing those columns by their lengths gives back unit axes; the third
    // is taken as it stands.
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) a(r, c) = info.matrix[r][c];
        (*centre)(r) = info.matrix[r][3];
    }
    *worldFromCamera = a * Eigen::Vector3d(1 / a.col(0).norm(), 1 / a.col(1).norm(), 1).asDiagonal();
}

// Ground truth of a sample-scene camera in the board's frame (the board lies unrotated in the scene).
void truePose(const sim::SceneDesc& s, int cam, Eigen::Matrix3d* worldFromCamera, Eigen::Vector3d* centre) {
    const sim::CameraDesc& c = s.cameras[cam];
    Eigen::Vector3d pos(c.position.x, c.position.y, c.position.z), at(c.lookAt.x, c.lookAt.y, c.lookAt.z),
        up(c.up.x, c.up.y, c.up.z);
    // Camera axes in the scene: z along the view, x to the right, y down in the picture. With z =
    // (0, 1, 0) and up = (0, 0, 1), x is (1, 0, 0) and y is (0, 0, -1). The up vector must not be
    // parallel to the view, or x has no direction; y needs no normalising, being the product of
    // two perpendicular unit vectors.
    Eigen::Vector3d z = (at - pos).normalized(), x = z.cross(up).normalized(), y = z.cross(x);
    worldFromCamera->col(0) = x;
    worldFromCamera->col(1) = y;
    worldFromCamera->col(2) = z;
    *centre = pos - Eigen::Vector3d(s.board.position.x, s.board.position.y, s.board.position.z);
}

struct Calibrated {
    bool ok;
    std::vector<CameraInfo> infos;
};

// Renders every camera at time t and calibrates all of them in one call. ptrs only borrows from
// images, so images has to stay alive until the call has returned.
Calibrated calibrate(const sim::Simulator& sim, double t, int origin = TS_ORIGIN_TL) {
    const int n = sim.cameraCount();
    std::vector<ImagePtr> images;
    std::vector<PxlImage*> ptrs;
    std::vector<CameraIntrinsics> intr;
    for (int c = 0; c < n; ++c) {
        images.push_back(calibtest::renderImage(sim, c, t, origin));
        ptrs.push_back(images.back().get());
        intr.push_back(calibtest::intrinsicsOf(sim.camera(c)));
    }
    Calibrated out;
    // The call writes through a bare pointer, so the vector needs its n entries beforehand.
    out.infos.assign(n, CameraInfo{});
    const sim::BoardDesc& b = sim.scene().board;
    // The grid is given in inner corners, one fewer than the squares along each side: 6 x 4
    // squares make 5 x 3 corners.
    out.ok = ts3dTrackerCalibrateCameras(n, intr.data(), tsSize(b.squaresX - 1, b.squaresY - 1),
                                         static_cast<float>(b.squareSize), ptrs.data(), out.infos.data());
    return out;
}

// Runs the whole path from rendered picture to pose for both row orders. The bounds on pose and
// lens are the same for each, so the result may not depend on how the rows are stored.
TEST(CalibrateCameras, RecoversThreeRenderedCamerasRelativeToTheBoard) {
    sim::SceneDesc scene = sampleScene();
    sim::Simulator sim(scene);
    for (int origin : {TS_ORIGIN_TL, TS_ORIGIN_BL}) {
        Calibrated cal = calibrate(sim, 1.0, origin);
        ASSERT_TRUE(cal.ok);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("camera " + std::to_string(c) + " origin " + std::to_string(origin));
            const CameraInfo& info = cal.infos[c];
            EXPECT_EQ(info.valid, 1);
            Eigen::Matrix3d r, rTrue;
            Eigen::Vector3d centre, cTrue;
            poseOf(info, &r, &centre);
            truePose(scene, c, &rTrue, &cTrue);
            // Distance to the board's centre.
            Eigen::Vector3d boardCentre(2 * scene.board.squareSize, scene.board.squareSize, 0);
            // The pose has its origin at the first inner corner. Five by three corners span four
            // by two squares, which puts the centre 2 and 1 squares away. The position bound below
            // scales with this distance: 0.01 at a distance of 2.
            double distance = (cTrue - boardCentre).norm();
            EXPECT_LT((centre - cTrue).norm(), 0.005 * distance)
                << centre.transpose() << " vs " << cTrue.transpose();
            // rᵀ rTrue is the rotation left between the two poses, and its angle is zero when they
            // agree.
            double angle = Eigen::AngleAxisd(r.transpose() * rTrue).angle() * 180 / M_PI;
            EXPECT_LT(angle, 0.2);
            // The lens travels with the pose: focal lengths, principal point, distortion row.
            const sim::CameraDesc& cd = scene.cameras[c];
            EXPECT_NEAR(info.principalPoint[0], cd.cx, 1e-4);
            EXPECT_NEAR(info.principalPoint[1], cd.cy, 1e-4);
            EXPECT_NEAR(info.matrix[3][0], cd.k1, 1e-6);
            EXPECT_NEAR(info.matrix[3][1], cd.k2, 1e-6);
            EXPECT_NEAR(info.matrix[3][2], cd.p1, 1e-6);
            // The last row stores 1 + p2 in its final place, so a lens without distortion has the
            // row 0 0 0 1, as in twoPinholes.
            EXPECT_NEAR(info.matrix[3][3], 1 + cd.p2, 1e-6);
        }
    }
}

// Calibration is all or nothing: cameras 0 and 2 still look at the board, yet their entries must
// stay untouched as well when camera 1 fails.
TEST(CalibrateCameras, FailsAndKeepsTheInfosWhenOneCameraMissesTheBoard) {
    sim::SceneDesc scene = sampleScene();
    scene.cameras[1].lookAt = {0, 2.5, 1.2};  // the backdrop only
    sim::Simulator sim(scene);
    std::vector<ImagePtr> images;
    std::vector<PxlImage*> ptrs;
    std::vector<CameraIntrinsics> intr;
    for (int c = 0; c < 3; ++c) {
        images.push_back(calibtest::renderImage(sim, c, 1.0));
        ptrs.push_back(images.back().get());
        intr.push_back(calibtest::intrinsicsOf(sim.camera(c)));
    }
    std::vector<CameraInfo> infos(3);
    for (auto& i : infos) {
        i = CameraInfo{};
        // A marker that shows any write: it must still be 42 after the failed call.
        i.matrix[0][0] = 42;
    }
    EXPECT_FALSE(ts3dTrackerCalibrateCameras(3, intr.data(), tsSize(5, 3), 0.08f, ptrs.data(), infos.data()));
    for (const auto& i : infos) {
        EXPECT_EQ(i.valid, 0);
        EXPECT_EQ(i.matrix[0][0], 42);
    }
    // Bad arguments fail the same way.
    EXPECT_FALSE(ts3dTrackerCalibrateCameras(0, intr.data(), tsSize(5, 3), 0.08f, ptrs.data(), infos.data()));
    EXPECT_FALSE(ts3dTrackerCalibrateCameras(3, intr.data(), tsSize(5, 3), 0.0f, ptrs.data(), infos.data()));
    // With a count of 1 only camera 0 is passed, and that one sees the board, so the zero focal
    // length is the sole reason left to fail.
    intr[0].focalLength[0] = 0;
    EXPECT_FALSE(ts3dTrackerCalibrateCameras(1, intr.data(), tsSize(5, 3), 0.08f, ptrs.data(), infos.data()));
}

// Ground-truth ball pixels with Gaussian noise, rounded as trackers report them.
TrackedObject2d observe(const sim::FrameTruth& truth, int ball, std::mt19937& rng, double sigma) {
    // Rounding adds up to half a pixel per axis to the noise. The generator comes by reference so
    // that each call continues the sequence; a copy would repeat the same noise. The braced list
    // is evaluated left to right, so x draws before y.
    std::normal_distribution<double> noise(0, sigma);
    const auto& b = truth.balls[ball];
    return {b.id, static_cast<std::int32_t>(std::lround(b.x + noise(rng))),
            static_cast<std::int32_t>(std::lround(b.y + noise(rng)))};
}

// Calibrates once, then locates the moving ball at a series of times from noisy pixels. The error
// therefore holds both that of the calibration and that of the observation.
TEST(LocateObjects, RenderedBallCentresWithinHalfAPercentOfTheCameraDistance) {
    sim::SceneDesc scene = sampleScene();
    sim::Simulator sim(scene);
    Calibrated cal = calibrate(sim, 1.0);
    ASSERT_TRUE(cal.ok);
    // The fixed seed makes the noise the same in every run.
    std::mt19937 rng(7);
    const Eigen::Vector3d board(scene.board.position.x, scene.board.position.y, scene.board.position.z);
    // Steps of 0.37 give 28 times, from 0 to 9.99.
    for (double t = 0; t < 10; t += 0.37) {
        std::vector<TrackedObject2d> table;
        // One slot per camera (m = 1), so entry c of the table is the row of camera c.
        for (int c = 0; c < 3; ++c) table.push_back(observe(sim.truth(c, t), 0, rng, 0.5));
        TrackedObject3d out{};
        ASSERT_EQ(ts3dTrackerLocateObjects(3, 1, cal.infos.data(), table.data(), &out), 1) << "t " << t;
        // Located points are relative to the board's origin. The board is not rotated in the
        // scene, so adding its position is enough to reach scene coordinates.
        Eigen::Vector3d world = Eigen::Vector3d(out.x, out.y, out.z) + board;
        sim::Vec3 truthPos = sim.ballPosition(0, t);
        Eigen::Vector3d expected(truthPos.x, truthPos.y, truthPos.z);
        double distance = 0;  // mean distance of the cameras
        for (const auto& cam : scene.cameras)
            distance +=
                (expected - Eigen::Vector3d(cam.position.x, cam.position.y, cam.position.z)).norm() / 3;
        EXPECT_LT((world - expected).norm(), 0.005 * distance) << "t " << t;
    }
}

// Two ideal cameras (matrix as the convention's example, last row 0 0 0 1) looking along +z.
std::vector<CameraInfo> twoPinholes() {
    std::vector<CameraInfo> infos(2, CameraInfo{});
    for (int c = 0; c < 2; ++c) {
        CameraInfo& i = infos[c];
        i.valid = 1;
        // Multiplying by 1/400 turns a pixel offset from the principal point into a slope. Pixel x
        // 470 is 150 off the centre, and 150 / 400 = 0.375 across per unit of depth.
        i.matrix[0][0] = 1 / 400.0f;
        i.matrix[1][1] = 1 / 400.0f;
        i.matrix[2][2] = 1;
        i.matrix[3][3] = 1;
        i.matrix[0][3] = c == 0 ? -1.0f : 1.0f;  // centres at x = -1 and x = +1
        i.principalPoint[0] = 320;
        i.principalPoint[1] = 240;
    }
    return infos;
}

// Pixel of world point (x, y, z) in twoPinholes' camera c.
TrackedObject2d pixel(int id, int c, double x, double y, double z) {
    // Point (0.5, 0.25, 4) lands at x = 320 + 400 * 1.5 / 4 = 470 in camera 0 and at x = 270 in
    // camera 1, with y = 265 in both.
    double cx = c == 0 ? -1 : 1;
    return {id, static_cast<std::int32_t>(std::lround(320 + 400 * (x - cx) / z)),
            static_cast<std::int32_t>(std::lround(240 + 400 * y / z))};
}

TEST(LocateObjects, LocatesOnlyIdsSeenByTwoValidCameras) {
    std::vector<CameraInfo> infos = twoPinholes();
    infos.push_back(infos[0]);
    // The geometry is a good copy of camera 0, so the flag alone must keep it out. Were it
    // ignored, id 7 would have a second ray and be located too.
    infos[2].valid = 0;  // a third camera without calibration
    const int m = 3;
    // Camera-major rows; ids in different orders per camera, -1 for empty slots.
    std::vector<TrackedObject2d> table = {
        pixel(5, 0, 0.5, 0.25, 4), pixel(9, 0, 0, 0, 5),      {-1, 0, 0},  // camera 0
        pixel(7, 1, 0, 0, 3),      pixel(5, 1, 0.5, 0.25, 4), {-1, 0, 0},  // camera 1: 7 only here
        pixel(9, 0, 0, 0, 5),      pixel(7, 0, 0, 0, 3),      {-1, 0, 0},  // camera 2: not valid
    };
    // Id -5 occurs nowhere in the table, so it shows whether an entry was written.
    std::vector<TrackedObject3d> out(m, TrackedObject3d{-5, 0, 0, 0});
    ASSERT_EQ(ts3dTrackerLocateObjects(3, m, infos.data(), table.data(), out.data()), 1);
    EXPECT_EQ(out[0].id, 5);
    EXPECT_NEAR(out[0].x, 0.5, 0.01);
    EXPECT_NEAR(out[0].y, 0.25, 0.01);
    // Depth gets a wider bound because it follows from the shift between the two pictures: 200
    // pixels at z = 4, where one pixel changes z by about 0.02.
    EXPECT_NEAR(out[0].z, 4, 0.05);
    EXPECT_EQ(out[1].id, -5) << "nothing written beyond the count";
}

TEST(LocateObjects, ReturnsZeroForEmptyTablesAndBadArguments) {
    std::vector<CameraInfo> infos = twoPinholes();
    // Two cameras with two slots each, all marked empty by id -1.
    std::vector<TrackedObject2d> empty(4, TrackedObject2d{-1, 0, 0});
    std::vector<TrackedObject3d> out(2);
    EXPECT_EQ(ts3dTrackerLocateObjects(2, 2, infos.data(), empty.data(), out.data()), 0);
    EXPECT_EQ(ts3dTrackerLocateObjects(2, 2, nullptr, empty.data(), out.data()), 0);
    EXPECT_EQ(ts3dTrackerLocateObjects(0, 2, infos.data(), empty.data(), out.data()), 0);
    // Both cameras at the same centre see the object along one line: no point.
    infos[1] = infos[0];
    // The id is seen by two valid cameras, so only the coincident lines of sight can make the
    // count 0.
    std::vector<TrackedObject2d> same = {pixel(1, 0, 0, 0, 2), {-1, 0, 0}, pixel(1, 0, 0, 0, 2), {-1, 0, 0}};
    EXPECT_EQ(ts3dTrackerLocateObjects(2, 2, infos.data(), same.data(), out.data()), 0);
}

}  // namespace
