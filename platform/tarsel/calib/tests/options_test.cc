// Options structs check themselves: each bad value is refused with its name, and the functions that
// take the options refuse them rather than run on them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "sim/board_poses.h"
#include "tarsel/intrinsics.h"

namespace {

// Each table entry spoils one field of otherwise default options. The first two checks matter for
// the rest: if the defaults were refused, a refusal below would not be due to the spoiled field.
TEST(Options, EachBadValueIsNamedAndTheDefaultsCheck) {
    EXPECT_TRUE(tarsel::IntrinsicsOptions().check());
    EXPECT_TRUE(sim::BoardPoseOptions().check());
    const struct {
        std::function<void(tarsel::IntrinsicsOptions&)> spoil;
        const char* named;
    } intrinsics[] = {
        {[](auto& o) { o.minViews = 0; }, "minViews"},
        {[](auto& o) { o.minCoverage = 1.5; }, "minCoverage"},
        {[](auto& o) { o.maxFocalUncertainty = NAN; }, "maxFocalUncertainty"},
        {[](auto& o) { o.maxIterations = 0; }, "maxIterations"},
    };
    for (const auto& c : intrinsics) {
        // Fresh options on every round, so bad values do not pile up.
        tarsel::IntrinsicsOptions o;
        c.spoil(o);
        std::string why;
        EXPECT_FALSE(o.check(&why)) << c.named;
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
        // The view list is empty too, so the status alone would not show what was refused; the
        // search for the name in the message ties it to the option.
        const tarsel::IntrinsicsResult r =
            tarsel::calibrateIntrinsics({}, tsSize(9, 6), 1.0, tsSize(640, 480), o);
        EXPECT_EQ(r.status, tarsel::IntrinsicsStatus::BadArgument) << c.named;
        EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
    }
    // Here the word looked for need not be the field's name: a minTiltDeg of 50 is to be reported
    // as a problem with the tilts.
    const struct {
        std::function<void(sim::BoardPoseOptions&)> spoil;
        const char* named;
    } poses[] = {
        {[](auto& o) { o.count = -1; }, "count"},
        {[](auto& o) { o.minTiltDeg = 50; }, "tilts"},
        {[](auto& o) { o.spread = 2; }, "spread"},
        {[](auto& o) { o.distance = 0; }, "distance"},
    };
    sim::CameraDesc camera;
    sim::BoardDesc board;
    for (const auto& c : poses) {
        sim::BoardPoseOptions o;
        c.spoil(o);
        std::string why;
        EXPECT_FALSE(o.check(&why)) << c.named;
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
        // The generator has no status to return, so an empty list is its refusal.
        EXPECT_TRUE(sim::generateBoardPoses(camera, board, o).empty()) << c.named;
    }
}

}  // namespace
