// The checks beside the intrinsics fit: uncertainties that carry model error (leave one view out) and
// views of more than one camera, on board sessions of simulated lenses with ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sim/board_poses.h"
#include "sim/scene.h"
#include "tarsel/intrinsics.h"

namespace {

const TsSize kInner = tsSize(8, 5);
constexpr double kSquare = 0.04;

sim::CameraDesc lens(double fx, double k1) {
    sim::CameraDesc c;
    c.name = "cam";
    c.width = 640;
    c.height = 480;
    c.fx = fx;
    c.fy = fx * 1.002;
    c.cx = 326;
    c.cy = 236;
    c.k1 = k1;
    c.k2 = 0.05;
    c.position = {0, 0, 0};
    c.lookAt = {0, 1, 0};
    c.up = {0, 0, 1};
    return c;
}

// The board's inner corners as the camera sees them in `count` generated poses, with distortion the
// library's model lacks (a thin-prism term s·r² added to x, on normalised coordinates) and Gaussian
// corner noise.
std::vector<tarsel::BoardView> session(const sim::CameraDesc& camera, int count, unsigned seed, double prism,
                                       double noisePx) {
    sim::SceneDesc scene;
    scene.cameras.push_back(camera);
    scene.hasBoard = true;
    scene.board.squaresX = 9;
    scene.board.squaresY = 6;
    scene.board.squareSize = kSquare;
    sim::BoardPoseOptions o;
    o.count = count;
    o.seed = seed;
    scene.board.poses = sim::generateBoardPoses(camera, scene.board, o);
    sim::Simulator s(scene);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noisePx);
    std::vector<tarsel::BoardView> views;
    for (int i = 0; i < count; ++i) {
        const std::vector<double> c = s.truth(0, i).corners;
        tarsel::BoardView v;
        for (size_t k = 0; k + 1 < c.size(); k += 2) {
            const double x = (c[k] - camera.cx) / camera.fx, y = (c[k + 1] - camera.cy) / camera.fy;
            const double r2 = x * x + y * y;
            v.push_back({static_cast<float>(camera.cx + camera.fx * (x + prism * r2) + noise(random)),
                         static_cast<float>(camera.cy + camera.fy * y + noise(random))});
        }
        views.push_back(v);
    }
    return views;
}

// A lens with distortion the model lacks, on several board sessions: the Jacobian's standard deviation
// (corner noise only) is far smaller than the real error of the focal length in some sessions; with the
// leave-one-out spread the error stays within 3 standard deviations in every one.
TEST(IntrinsicsUncertainty, LeaveOneOutSpreadCoversModelError) {
    const sim::CameraDesc camera = lens(430, -0.3);
    tarsel::IntrinsicsOptions options;
    options.leaveOneOut = true;
    options.maxFocalUncertainty = 0.05;
    double worstFormal = 0, worstHonest = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const auto views = session(camera, 16, seed, 0.01, 0.1);
        const tarsel::IntrinsicsResult r =
            tarsel::calibrateIntrinsics(views, kInner, kSquare, tsSize(640, 480), options);
        ASSERT_EQ(r.status, tarsel::IntrinsicsStatus::Ok) << r.message;
        for (int p = 0; p < 4; ++p) {
            EXPECT_GE(r.sigma[p], r.formalSigma[p]);
            EXPECT_GT(r.leaveOneOutSigma[p], 0);
        }
        const double error = std::abs(r.params[0] - camera.fx);
        worstFormal = std::max(worstFormal, error / r.formalSigma[0]);
        worstHonest = std::max(worstHonest, error / r.sigma[0]);
    }
    EXPECT_GT(worstFormal, 5) << "the sessions show no model error; the test proves nothing";
    EXPECT_LT(worstHonest, 3);
}

// Without model error the leave-one-out spread agrees with the Jacobian's figure (both measure noise).
TEST(IntrinsicsUncertainty, LeaveOneOutSpreadMatchesTheFormalOneForAPerfectModel) {
    tarsel::IntrinsicsOptions options;
    options.leaveOneOut = true;
    const tarsel::IntrinsicsResult r = tarsel::calibrateIntrinsics(
        session(lens(430, -0.3), 20, 3, 0, 0.2), kInner, kSquare, tsSize(640, 480), options);
    ASSERT_EQ(r.status, tarsel::IntrinsicsStatus::Ok) << r.message;
    for (int p = 0; p < 4; ++p) {
        EXPECT_LT(r.leaveOneOutSigma[p], 3 * r.formalSigma[p]) << "parameter " << p;
        EXPECT_GT(r.leaveOneOutSigma[p], r.formalSigma[p] / 3) << "parameter " << p;
    }
}

// Two cameras' views in one set: those of the second camera are found, named by index, and fit a
// camera of their own; the first camera's views give its lens as if alone.
TEST(IntrinsicsViews, FindsTheViewsOfAnotherCamera) {
    const sim::CameraDesc first = lens(430, -0.3), second = lens(520, -0.1);
    std::vector<tarsel::BoardView> views = session(first, 14, 5, 0, 0.1);
    const std::vector<tarsel::BoardView> others = session(second, 6, 9, 0, 0.1);
    const std::vector<int> otherIndex = {2, 5, 8, 11, 14, 17};
    for (size_t i = 0; i < otherIndex.size(); ++i) views.insert(views.begin() + otherIndex[i], others[i]);
    const tarsel::IntrinsicsResult fit =
        tarsel::calibrateIntrinsics(views, kInner, kSquare, tsSize(640, 480));
    ASSERT_TRUE(fit.status == tarsel::IntrinsicsStatus::Ok ||
                fit.status == tarsel::IntrinsicsStatus::Undetermined);
    const tarsel::ViewAgreement a = tarsel::checkViewsAgree(views, kInner, kSquare, tsSize(640, 480), fit);
    EXPECT_EQ(a.misfits, otherIndex);
    EXPECT_TRUE(a.otherCamera);
    ASSERT_EQ(a.agreed.status, tarsel::IntrinsicsStatus::Ok) << a.agreed.message;
    EXPECT_NEAR(a.agreed.params[0], first.fx, 0.005 * first.fx);
    EXPECT_NEAR(a.others.params[0], second.fx, 0.02 * second.fx);
}

// One camera, even with distortion the model lacks and more noise: no view is called another camera's.
TEST(IntrinsicsViews, OneCameraWithModelErrorHasNoMisfits) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const auto views = session(lens(430, -0.3), 20, seed, 0.01, 0.3);
        const tarsel::IntrinsicsResult fit =
            tarsel::calibrateIntrinsics(views, kInner, kSquare, tsSize(640, 480));
        ASSERT_EQ(fit.status, tarsel::IntrinsicsStatus::Ok) << fit.message;
        const tarsel::ViewAgreement a =
            tarsel::checkViewsAgree(views, kInner, kSquare, tsSize(640, 480), fit);
        EXPECT_TRUE(a.misfits.empty()) << a.misfits.size() << " views called misfits, first " << a.misfits[0];
        EXPECT_FALSE(a.otherCamera);
    }
}

}  // namespace
