// The rig calibration on simulated rings of cameras that never share one board view: from the wand, from
// a chain of board views between neighbours, from both; with noise and distortion; and its refusals.
#include "tarsel/rig_calibration.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "tarsel/testing/rig_fixture.h"

namespace {

using rigtest::Rig;
using rigtest::RigLayout;
using tarsel::RigStatus;

// Describes the wand and board as the simulation made them and leaves all other options at their
// defaults. Tests spoil or extend the result afterwards.
tarsel::RigCalibrationOptions optionsFor(const Rig& rig, const RigLayout& layout) {
    tarsel::RigCalibrationOptions o;
    o.wandLength = layout.wandLength;
    o.boardInnerCorners = rig.boardInnerCorners;
    o.squareSize = rig.squareSize;
    return o;
}

// Takes the vector by value because it sorts it. The index is rounded down, without interpolation:
// for 400 values and q = 0.95 it is 379. The vector must not be empty, since size() - 1 would wrap
// around.
double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// Both lists are indexed by camera, in the order of rig.cameras.
struct Truth {
    std::vector<Eigen::Matrix3d> r;  // cameraFromWorld
    std::vector<Eigen::Vector3d> centre;
};

Truth truthOf(const Rig& rig) {
    Truth t;
    for (int i = 0; i < static_cast<int>(rig.cameras.size()); ++i) {
        double r[9], tr[3];
        rigtest::truthPose(rig, i, r, tr);
        Eigen::Matrix3d m;
        for (int k = 0; k < 9; ++k) m(k / 3, k % 3) = r[k];
        t.r.push_back(m);
        // Inverts translation = -R · centre; the inverse of a rotation is its transpose.
        t.centre.push_back(-m.transpose() * Eigen::Vector3d(tr[0], tr[1], tr[2]));
    }
    return t;
}

// The rigid motion that maps the estimated frame onto the true one best (centres, least squares): the
// rig's figures do not depend on the world frame chosen.
struct Alignment {
    Eigen::Matrix3d r;
    Eigen::Vector3d t;  // true = r · estimated + t
};
// Least-squares rotation from the singular value decomposition of the covariance of the centred
// points (the Kabsch method). The two lists must be equally long, not empty and in the same camera
// order, because points are paired by index. No scale is fitted, so an error in the rig's scale
// stays visible in the figures.
Alignment align(const std::vector<Eigen::Vector3d>& est, const std::vector<Eigen::Vector3d>& truth) {
    Eigen::Vector3d me = Eigen::Vector3d::Zero(), mt = Eigen::Vector3d::Zero();
    for (size_t k = 0; k < est.size(); ++k) {
        me += est[k];
        mt += truth[k];
    }
    me /= static_cast<double>(est.size());
    mt /= static_cast<double>(est.size());
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (size_t k = 0; k < est.size(); ++k) h += (est[k] - me) * (truth[k] - mt).transpose();
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    // Without this sign the best orthogonal matrix could be a reflection, which would hide a
    // mirrored rig; flipping the last axis gives the best proper rotation instead.
    d(2, 2) = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1 : 1;
    Alignment a;
    a.r = svd.matrixV() * d * svd.matrixU().transpose();
    // Makes the two centroids coincide once the rotation is applied.
    a.t = mt - a.r * me;
    return a;
}

struct RigCase {
    const char* name;
    RigLayout layout;
    bool refineIntrinsics = false;
    double intrinsicsError = 0;  // relative error put into the focal lengths given
    double slack = 1;            // on the figures, for rigs beyond the ones the figures are for
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const RigCase& c, std::ostream* os) { *os << c.name; }

class RigCalibration : public ::testing::TestWithParam<RigCase> {};

// Ring of cameras at 3 m: centres within 2 mm and 0.05° of the truth, the wand's length within 0.1 %
// (median), and a ball located from the stored records within 0.1 % (median) and 0.3 % (95th
// percentile) of the camera distance.
TEST_P(RigCalibration, ReachesTheTruthOnARing) {
    const RigCase& c = GetParam();
    Rig rig = rigtest::makeRig(c.layout);
    const Truth truth = truthOf(rig);
    // Only this copy gets the focal length error; the rig keeps the true cameras for projection
    // and for the truth. An error of 0.01 scales each focal length by 1.01.
    std::vector<tarsel::RigCamera> given = rig.cameras;
    for (auto& g : given)
        for (float& f : g.intrinsics.focalLength) f *= static_cast<float>(1 + c.intrinsicsError);
    tarsel::RigCalibrationOptions opt = optionsFor(rig, c.layout);
    opt.refineIntrinsics = c.refineIntrinsics;
    const tarsel::RigCalibrationResult res = tarsel::calibrateRig(given, rig.observations, opt);
    ASSERT_EQ(res.status, RigStatus::Ok) << res.message;
    ASSERT_EQ(res.poses.size(), given.size());
    EXPECT_TRUE(res.unconnected.empty());

    std::vector<Eigen::Vector3d> est;
    for (const auto& p : res.poses) est.emplace_back(p.centre[0], p.centre[1], p.centre[2]);
    // The calibration's world frame is its own choice, so estimated centres and rotations are
    // brought into the true frame before they are compared.
    const Alignment a = align(est, truth.centre);
    double worstMm = 0, worstDeg = 0;
    for (size_t i = 0; i < est.size(); ++i) {
        worstMm = std::max(worstMm, (a.r * est[i] + a.t - truth.centre[i]).norm());
        Eigen::Matrix3d r;
        for (int k = 0; k < 9; ++k) r(k / 3, k % 3) = res.poses[i].rotation[k];
        // Estimated cameraFromTrue = r · aᵀ against the truth.
        const Eigen::AngleAxisd diff(r * a.r.transpose() * truth.r[i].transpose());
        worstDeg = std::max(worstDeg, diff.angle() * 180 / M_PI);
    }
    EXPECT_LT(worstMm, 2.0 * c.slack);
    EXPECT_LT(worstDeg, 0.05 * c.slack);
    for (const tarsel::RigCameraReport& r : res.cameras) {
        // Above zero even without simulated noise, because the observations are rounded to float.
        // The upper limit is 0.65 px at a noise of 0.2 px, and the constant 0.05 leaves room for
        // the noiseless case.
        EXPECT_GT(r.rmsPx, 0);
        EXPECT_LT(r.rmsPx, 3 * c.layout.noisePx + 0.05);
        EXPECT_GT(r.coverage, 0.1);
    }
    // With boards seen by two cameras the squares set the scale and the wand is measured against them.
    if (c.layout.wandSamples > 0 && c.layout.boardsPerPair == 0) {
        EXPECT_LT(res.wandErrorMedian, 0.001 * c.layout.wandLength);
        EXPECT_LT(std::abs(res.wandLengthMeasured / c.layout.wandLength - 1), 0.001);
    }

    // The 3D tracker's location on the stored records: a ball moving through the volume.
    std::vector<CameraInfo> infos;
    // Records are in camera order, which is also the order of the observations passed to the
    // tracker below.
    for (size_t i = 0; i < given.size(); ++i) infos.push_back(res.cameraInfo(static_cast<int>(i)));
    std::mt19937 rng(99);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<double> rel;
    const int n = static_cast<int>(given.size());
    for (int k = 0; k < 400; ++k) {
        const double t = k / 400.0 * 2 * M_PI;
        // A closed curve that stays within 700 and 500 of the axis and between 500 and 1500 high.
        const sim::Vec3 ball{700 * std::cos(t), 500 * std::sin(2 * t), 1000 + 500 * std::sin(3 * t)};
        // Every camera starts with -1 in the first field, meaning no sighting; those that see the
        // ball get 0 there and a noisy position.
        std::vector<TrackedPosition2d> obs(n, TrackedPosition2d{-1, 0, 0});
        for (int i = 0; i < n; ++i) {
            TsBoardPoint p;
            if (!rigtest::projectInside(rig, i, ball, &p)) continue;
            obs[i] = {0, static_cast<float>(p.x + c.layout.noisePx * gauss(rng)),
                      static_cast<float>(p.y + c.layout.noisePx * gauss(rng))};
        }
        TrackedObject3d out[1];
        // Moments without exactly one located ball are skipped. The check on the count after the
        // loop keeps this from hiding failures: more than 300 of the 400 must remain.
        if (ts3dTrackerLocateObjects(n, 1, infos.data(), obs.data(), out) != 1) continue;
        // The tracker answers in the estimated frame, so the same alignment as for the cameras
        // takes the point to the true frame.
        const Eigen::Vector3d located = a.r * Eigen::Vector3d(out[0].x, out[0].y, out[0].z) + a.t;
        const Eigen::Vector3d b(ball.x, ball.y, ball.z);
        double distance = 0;
        // The error is relative to the mean distance to all cameras, including those that do not
        // see the ball. At a mean distance of 3000, an error of 3 counts as 0.001, the limit for
        // the median.
        for (const auto& ctr : truth.centre) distance += (ctr - b).norm();
        rel.push_back((located - b).norm() / (distance / n));
    }
    ASSERT_GT(rel.size(), 300u);
    std::printf(
        "%s: centres %.2f mm, %.4f deg at worst; wand %.3f mm median; location %.4f %% median, %.4f %% p95\n",
        c.name, worstMm, worstDeg, res.wandErrorMedian, 100 * percentile(rel, 0.5),
        100 * percentile(rel, 0.95));
    EXPECT_LE(percentile(rel, 0.5), 0.001 * c.slack);
    EXPECT_LE(percentile(rel, 0.95), 0.003 * c.slack);
}

RigLayout wandRing(int cameras, double noise, double k1) {
    RigLayout s;
    s.cameras = cameras;
    s.noisePx = noise;
    s.k1 = k1;
    s.wandSamples = 2000;
    return s;
}
RigLayout boardChain(int cameras, double noise, double k1) {
    RigLayout s;
    s.cameras = cameras;
    s.noisePx = noise;
    s.k1 = k1;
    s.boardsPerPair = 16;
    return s;
}
// Starts from the wand ring and replaces its 2000 wand samples by 800, so that the boards carry
// part of the work.
RigLayout both(int cameras, double noise, double k1) {
    RigLayout s = wandRing(cameras, noise, k1);
    s.wandSamples = 800;
    s.boardsPerPair = 4;
    return s;
}

// The last case starts with focal lengths 1 % off and lets the calibration refine them. Its slack
// of 2 doubles the limits, to 4 mm and 0.1° for the cameras. The names also become test names, so
// they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Rigs, RigCalibration,
                         ::testing::Values(RigCase{"WandRingOf8", wandRing(8, 0.2, -0.12)},
                                           RigCase{"WandRingOf6NoNoise", wandRing(6, 0, 0)},
                                           RigCase{"BoardChainOf8", boardChain(8, 0.2, -0.12)},
                                           RigCase{"WandAndBoardsOf7", both(7, 0.2, -0.12)},
                                           RigCase{"WandRingOf8IntrinsicsOff", wandRing(8, 0.2, -0.12), true,
                                                   0.01, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// The world frame: a board sample's (its first inner corner, its axes), or the floor step's (z up).
TEST(RigCalibrationWorld, BoardAndFloorSetTheWorldFrame) {
    // The board run also has wand samples but no floor points; the floor run uses a wand ring with
    // the floor points switched on.
    for (bool floor : {false, true}) {
        SCOPED_TRACE(floor ? "floor" : "board");
        RigLayout layout = floor ? wandRing(8, 0.2, 0) : both(8, 0.2, 0);
        layout.floorPoints = floor;
        Rig rig = rigtest::makeRig(layout);
        const Truth truth = truthOf(rig);
        const tarsel::RigCalibrationResult res =
            tarsel::calibrateRig(rig.cameras, rig.observations, optionsFor(rig, layout));
        ASSERT_EQ(res.status, RigStatus::Ok) << res.message;
        EXPECT_EQ(res.world, floor ? tarsel::RigWorld::Floor : tarsel::RigWorld::Board);
        // The truth in the chosen frame: the world itself, or board 0's frame.
        Eigen::Matrix3d wr = Eigen::Matrix3d::Identity();
        Eigen::Vector3d wt = Eigen::Vector3d::Zero();
        if (!floor) {
            // Board 0's truth maps board coordinates to world coordinates.
            for (int k = 0; k < 9; ++k) wr(k / 3, k % 3) = rig.boards[0].r[k];
            wt = {rig.boards[0].t[0], rig.boards[0].t[1], rig.boards[0].t[2]};
        }
        for (size_t i = 0; i < rig.cameras.size(); ++i) {
            // The inverse of the board's motion takes a true centre into the chosen frame; for the
            // floor run it is the identity and changes nothing.
            const Eigen::Vector3d expected = wr.transpose() * (truth.centre[i] - wt);
            const Eigen::Vector3d got(res.poses[i].centre[0], res.poses[i].centre[1], res.poses[i].centre[2]);
            // No alignment is made here, because it would remove exactly the frame error under
            // test. The limit is therefore wider than for the aligned rig: it also has to take in
            // the error of a frame set by one board or three floor points.
            EXPECT_LT((got - expected).norm(), 10.0) << "camera " << i;
        }
    }
}

// One input the calibration must turn down. The change, if there is one, runs after the simulation
// and may alter the observations or the options; nullptr leaves both as made.
struct Refusal {
    const char* name;
    RigLayout layout;
    RigStatus status;
    const char* says;  // a word the advice must contain
    void (*change)(Rig*, tarsel::RigCalibrationOptions*);
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RigCalibrationRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(RigCalibrationRefuses, WithAdviceAndNoPoses) {
    const Refusal& c = GetParam();
    Rig rig = rigtest::makeRig(c.layout);
    tarsel::RigCalibrationOptions opt = optionsFor(rig, c.layout);
    // Must come after both the rig and its options are built, since it edits them in place.
    if (c.change) c.change(&rig, &opt);
    const tarsel::RigCalibrationResult res = tarsel::calibrateRig(rig.cameras, rig.observations, opt);
    EXPECT_EQ(res.status, c.status) << res.message;
    // A refusal must not leave partial poses that a caller could take for a result.
    EXPECT_TRUE(res.poses.empty());
    EXPECT_NE(res.message.find(c.says), std::string::npos) << res.message;
}

RigLayout smallWand(int samples) {
    RigLayout s = wandRing(6, 0.2, 0);
    s.wandSamples = samples;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Data, RigCalibrationRefuses,
    ::testing::Values(
        // Camera 5's wand sightings moved to moments of their own: it shares nothing.
        Refusal{"CameraSharingNothing", smallWand(600), RigStatus::Disconnected, "camera 5 (sim:ring5)",
                [](Rig* rig, tarsel::RigCalibrationOptions*) {
                    // Gathered apart and appended after the loops, because growing the wand list
                    // while iterating over it would invalidate the iterators. A sample seen by
                    // cameras 4, 5 and 0 keeps 4 and 0, and camera 5's sighting becomes a new
                    // sample with nothing to link it to the others.
                    std::vector<tarsel::WandSample> alone;
                    for (auto& s : rig->observations.wand)
                        for (auto it = s.sightings.begin(); it != s.sightings.end();)
                            if (it->camera == 5) {
                                // Copied before the erase, which destroys the element and returns
                                // the iterator to the next one; that is why only the other branch
                                // advances it.
                                alone.push_back({{*it}});
                                it = s.sightings.erase(it);
                            } else {
                                ++it;
                            }
                    for (auto& s : alone) rig->observations.wand.push_back(s);
                }},
        Refusal{"TooFewSamples", smallWand(12), RigStatus::TooFewSamples, "wave the wand longer", nullptr},
        Refusal{"SamplesInOnePlane",
                [] {
                    RigLayout s = smallWand(600);
                    // Enough samples, but both ends of each lie at one height, so the refusal is
                    // due to the plane and not to the count.
                    s.wandInPlane = true;
                    return s;
                }(),
                RigStatus::PlanarSamples, "one plane", nullptr},
        Refusal{"WandNotRigid",
                [] {
                    RigLayout s = smallWand(600);
                    // The simulated length varies with a standard deviation of 15 %, while the
                    // options still state the nominal length.
                    s.wandLengthJitter = 0.15;
                    return s;
                }(),
                RigStatus::WandLengthMismatch, "varies", nullptr},
        Refusal{"WandLengthNotFittingTheBoard", both(6, 0.2, 0), RigStatus::WandLengthMismatch, "not 525",
                [](Rig*, tarsel::RigCalibrationOptions* o) { o->wandLength = 525; }},
        Refusal{"NoWandLength", smallWand(100), RigStatus::BadArgument, "wand length",
                [](Rig*, tarsel::RigCalibrationOptions* o) { o->wandLength = 0; }},
        Refusal{"SightingOfUnknownCamera", smallWand(100), RigStatus::BadArgument, "camera 9",
                [](Rig* rig, tarsel::RigCalibrationOptions*) {
                    // The ring has cameras 0 to 5, so 9 is out of range. Sample 3 must have at
                    // least one sighting for this line to be valid, which matters if the layout or
                    // its seed is changed.
                    rig->observations.wand[3].sightings[0].camera = 9;
                }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
