// The two-view estimator on synthetic correspondences with outliers (fixed seed).
#include "../essential.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <random>

namespace {

// Points lie 3 to 5 in front of the first view. Every third correspondence, 100 of 300, has its
// second point replaced by a random one, and the others carry a little noise on normalised
// coordinates.
TEST(EssentialMatrix, RecoversThePoseDespiteAThirdOfOutliers) {
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss(0, 1);
    std::uniform_real_distribution<double> uni(-1, 1);
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.6, Eigen::Vector3d(0.2, 1, 0.1).normalized()).toRotationMatrix();
    // Two views fix only the direction of the translation, not its length, so the truth is a unit
    // vector and the check below compares directions.
    const Eigen::Vector3d t = Eigen::Vector3d(-1, 0.1, 0.3).normalized();
    std::vector<Eigen::Vector2d> x1, x2;
    for (int k = 0; k < 300; ++k) {
        const Eigen::Vector3d p(uni(rng), uni(rng), 4 + uni(rng));
        const Eigen::Vector3d q = r * p + t;
        x1.push_back(p.hnormalized() + Eigen::Vector2d(gauss(rng), gauss(rng)) * 0.0005);
        x2.push_back(
            k % 3 == 0 ? Eigen::Vector2d(uni(rng) * 0.3, uni(rng) * 0.3)
                       : Eigen::Vector2d(q.hnormalized() + Eigen::Vector2d(gauss(rng), gauss(rng)) * 0.0005));
    }
    tarsel::RelativePose pose;
    std::vector<bool> inliers;
    ASSERT_TRUE(tarsel::estimateRelativePose(x1, x2, {0.003, 400, 1}, &pose, &inliers));
    EXPECT_LT(Eigen::AngleAxisd(pose.r * r.transpose()).angle(), 0.01);
    EXPECT_GT(pose.t.dot(t), 0.999);
    int wrong = 0;
    // Counts mistakes of both kinds: an outlier kept (k = 0 marked true) and a good point rejected
    // (k = 1 marked false).
    for (int k = 0; k < 300; ++k) wrong += inliers[k] == (k % 3 == 0);
    EXPECT_LT(wrong, 15);
}

TEST(EssentialMatrix, RefusesTooFewOrInconsistentCorrespondences) {
    // Seven copies of a single point, so the set is both small and without any spread.
    std::vector<Eigen::Vector2d> few(7, Eigen::Vector2d(0.1, 0.2));
    tarsel::RelativePose pose;
    EXPECT_FALSE(tarsel::estimateRelativePose(few, few, {}, &pose));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uni(-0.5, 0.5);
    std::vector<Eigen::Vector2d> a, b;
    for (int k = 0; k < 100; ++k) {
        a.emplace_back(uni(rng), uni(rng));
        b.emplace_back(uni(rng), uni(rng));
    }
    // The two lists are drawn independently, so no single pose should explain enough pairs within
    // the threshold.
    EXPECT_FALSE(tarsel::estimateRelativePose(a, b, {0.001, 200, 1}, &pose));
}

}  // namespace
