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

// Eight cameras (and up to the filter's 63) keep every line short enough for one line of the page and
// the dialog: the cameras are summed up where a list would not fit.
TEST(TrinocleStatisticsText, ManyCamerasAreSummedUpOnOneLine) {
    TrinocleStatistics s = twoCameras();
    s.cameras.assign(8, {123456, 12, 0});
    s.cameras[3] = {123456, 7000, 0};
    TrinocleCalibrationReport r{2, 0, 2, false, {}};
    r.cameras.assign(8, TrinocleCameraFit{true, 0.021f, 0.05f, 1.0f, 0.02f, false});
    r.cameras[5] = {true, 1.456f, 3.0f, 0.91f, 0.03f, true};
    r.cameras[6] = {false, 0, 0, 0, 0, false};
    TrinocleStatisticsText text = trinocleStatisticsText(s, r);
    EXPECT_EQ(text.dropped, "Frames dropped: 7084/987648; camera 3: 7000/123456");
    EXPECT_EQ(text.calibration, "Calibration refused (2 attempts): 0.02-1.46 px, 1 !, 1 -");
    // Four cameras still listed while they fit.
    s.cameras.assign(4, {900, 1, 0});
    r.cameras.resize(4);
    text = trinocleStatisticsText(s, r);
    EXPECT_EQ(text.dropped, "Frames dropped: 1/900 1/900 1/900 1/900");
    EXPECT_EQ(text.calibration, "Calibration tried (2 attempts): 0.02 0.02 0.02 0.02 px");
    s.cameras.assign(63, {864000, 12345, 0});
    r.cameras.assign(63, TrinocleCameraFit{false, 0, 0, 0, 0, false});
    text = trinocleStatisticsText(s, r);
    EXPECT_LE(text.dropped.size(), kTrinocleStatisticsLineLength) << text.dropped;
    EXPECT_EQ(text.calibration, "Calibration without board (2 attempts): 63 -");
}

}  // namespace
