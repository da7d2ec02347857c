// The three statistics lines the property page and the demo program show.
#include <gtest/gtest.h>

#include "quensa/trinoclestatisticstext.h"

namespace {

TrinocleStatistics twoCameras() {
    TrinocleStatistics s;
    s.setsPerSecond = 29.96;
    s.spreadMedianMs = 8.0;
    s.spreadP95Ms = 8.1;
    s.spreadMaxMs = 16.66;
    s.cameras = {{91, 1, 0}, {120, 30, 88}};
    return s;
}

TEST(TrinocleStatisticsText, SaysRateSpreadAndFramesDroppedPerCamera) {
    const TrinocleStatisticsText text = trinocleStatisticsText(twoCameras(), {});
    EXPECT_EQ(text.sets, "30.0 sets/s; frame spread 8.0 ms median, 8.1 p95, 16.7 max");
    EXPECT_EQ(text.dropped, "Frames dropped: 1/91 30/120");
    EXPECT_EQ(text.calibration, "Calibration: no attempt");
    EXPECT_EQ(trinocleStatisticsText({}, {}).dropped, "Frames dropped: no cameras");
    TrinocleStatistics ring;
    ring.cameras.assign(8, {91, 0, 0});
    ring.cameras[5].framesDropped = 2;
    ring.cameras[2].framesDropped = 1;
    EXPECT_EQ(trinocleStatisticsText(ring, {}).dropped,
              "Frames dropped: 3/728 in 8 cameras, most 2/91 (camera 5)");
}

TEST(TrinocleStatisticsText, SaysWhereTheCalibrationInUseCameFrom) {
    const struct {
        int source;
        const char* line;
    } cases[] = {{kCalibrationStored, "Calibration: stored results"},
                 {kCalibrationFile, "Calibration: from a calibration file"},
                 {kCalibrationRigFile, "Calibration: from a rig file"}};
    for (const auto& c : cases) {
        TrinocleCalibrationReport r;
        r.source = c.source;
        EXPECT_EQ(trinocleStatisticsText({}, r).calibration, c.line);
    }
    TrinocleCalibrationReport rig;
    rig.source = kCalibrationRigFile;
    rig.cameras.resize(3);
    rig.cameras[1].rmsError = 0.174f;
    EXPECT_EQ(trinocleStatisticsText({}, rig).calibration,
              "Calibration: from a rig file, RMS 0.17 px at most");
}

TEST(TrinocleStatisticsText, GivesTheLastAttemptsFiguresPerCamera) {
    struct Case {
        const char* what;
        TrinocleCalibrationReport report;
        const char* line;
    };
    const TrinocleCameraFit good{true, 0.021f, 0.05f, 1.0f, 0.02f, false};
    const TrinocleCameraFit wrong{true, 1.456f, 3.0f, 0.91f, 0.03f, true};
    const TrinocleCameraFit noBoard{false, 0, 0, 0, 0, false};
    const Case cases[] = {
        {"accepted at once", {1, 0, 0, true, {good, good}}, "Calibration accepted (1 attempt): 0.02 0.02 px"},
        {"a camera refused",
         {5, 0, 5, false, {good, wrong}},
         "Calibration refused (5 attempts): 0.02 1.46! px"},
        {"a board not seen",
         {3, 3, 0, false, {noBoard, good}},
         "Calibration without board (3 attempts): - 0.02 px"},
        {"accepted earlier, trying on",
         {9, 2, 0, true, {noBoard, good}},
         "Calibration accepted (9 attempts): - 0.02 px"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trinocleStatisticsText(twoCameras(), c.report).calibration, c.line) << c.what;
}

}  // namespace
