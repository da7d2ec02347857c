// The three statistics lines the property page and the demo program show.
#include <gtest/gtest.h>

#include "quensa/trinoclestatisticstext.h"

namespace {

// A calibration report of that many attempts, boards missing and refusals, with the last attempt's fits.
TrinocleCalibrationReport attempts(long tried, long missing, long refused, bool accepted,
                                   std::vector<TrinocleCameraFit> fits) {
    TrinocleCalibrationReport r;
    r.attempts = tried;
    r.boardMissing = missing;
    r.refused = refused;
    // Kept apart from the fits: an earlier attempt may have been accepted while the last one,
    // whose fits these are, found no board.
    r.accepted = accepted;
    r.cameras = std::move(fits);
    return r;
}

// The figures are chosen so that rounding shows: 29.96 becomes 30.0 and 16.66 becomes 16.7.
TrinocleStatistics twoCameras() {
    TrinocleStatistics s;
    s.setsPerSecond = 29.96;
    s.spreadMedianMs = 8.0;
    s.spreadP95Ms = 8.1;
    s.spreadMaxMs = 16.66;
    // The first two figures of a camera are its frames and those dropped, printed the other way
    // round as 1/91. Camera 0 has zeros for the rest, so it has no residual to show.
    s.cameras = {{91, 1, 0, 0, 0, 0}, {120, 30, 88, 40, 0.314, 0.00421}};
    return s;
}

TEST(TrinocleStatisticsText, SaysRateSpreadAndFramesDroppedPerCamera) {
    const TrinocleStatisticsText text = trinocleStatisticsText(twoCameras(), {});
    EXPECT_EQ(text.sets, "30.0 sets/s; frame spread 8.0 ms median, 8.1 p95, 16.7 max");
    EXPECT_EQ(text.dropped, "Frames dropped: 1/91 30/120");
    EXPECT_EQ(text.calibration, "Calibration: no attempt");
    // Statistics without cameras still give a readable line instead of an empty list.
    EXPECT_EQ(trinocleStatisticsText({}, {}).dropped, "Frames dropped: no cameras");
    // Camera 0 prints a dash for its missing residual; for camera 1, 0.314 px is cut to two
    // decimals while 0.00421 keeps all its digits.
    EXPECT_EQ(text.residuals, "Ray residual: -, 0.31 px 0.00421");
}

// A calibration in use that no attempt of this run made says where it came from and how the board
// agrees with it now.
TEST(TrinocleStatisticsText, SaysWhereTheCalibrationCameFromAndWhichCameraMoved) {
    using Src = TrinocleCalibrationSource;
    struct Case {
        Src source;
        const char* detail;
        // Each check holds whether the board was seen, the error in pixels and whether the camera
        // moved. A camera without a board prints a dash. One that moved replaces the whole list
        // with a warning that names it, counted from 0, and gives 23.14 as 23.1.
        std::vector<TrinocleCameraCheck> checks;
        const char* line;
    };
    const Case cases[] = {
        {Src::None, "", {}, "Calibration: no attempt"},
        {Src::Stored, "2027-01-03 20:10 UTC", {}, "Calibration stored on 2027-01-03 20:10 UTC"},
        {Src::Stored,
         "2027-01-03 20:10 UTC",
         {{true, 0.41f, false}, {false, 0, false}},
         "Calibration stored on 2027-01-03 20:10 UTC; board check 0.41 - px"},
        {Src::File,
         "rig.cal",
         {{true, 0.4f, false}, {true, 23.14f, true}},
         "Calibration file rig.cal: camera 1 moved (23.1 px): calibrate again"},
    };
    for (const Case& c : cases) {
        // Only the source, its detail and the checks are set, so the line cannot draw on figures
        // of an attempt.
        TrinocleCalibrationReport r;
        r.source = c.source;
        r.sourceDetail = c.detail;
        r.checks = c.checks;
        EXPECT_EQ(trinocleStatisticsText({}, r).calibration, c.line);
    }
}

TEST(TrinocleStatisticsText, SaysWhatEachTrackerSeesPerCameraAndPerObject) {
    using S = TrackingState;
    EXPECT_EQ(trinocleViewsText({}), "Trackers: nothing reported");
    TrinocleSetQuality one;
    // With a single object each camera has one state, so the line groups the cameras by state.
    one.views = {{0, 0, S::Seen}, {1, 0, S::Lost}, {2, 0, S::NoColour}};
    EXPECT_EQ(trinocleViewsText(one), "Trackers: 0 seen, 1 lost, 2 no colour in the picture");
    TrinocleSetQuality two;
    // Views are camera, object, state. With several objects the line counts per camera instead:
    // camera 0 sees objects 0 and 2 and has lost object 1, giving "2 seen, 1 lost".
    two.views = {{0, 0, S::Seen}, {0, 1, S::Lost}, {0, 2, S::Seen}, {1, 0, S::Seen}, {1, 1, S::Seen}};
    EXPECT_EQ(trinocleViewsText(two), "Trackers: 0: 2 seen, 1 lost; 1: 2 seen");
}

TEST(TrinocleStatisticsText, SaysWhereTheCalibrationInUseCameFrom) {
    using Source = TrinocleCalibrationSource;
    const struct {
        Source source;
        const char* detail;
        const char* line;
    } cases[] = {{Source::Stored, "2027-01-03 20:10 UTC", "Calibration stored on 2027-01-03 20:10 UTC"},
                 {Source::File, "rig.cal", "Calibration file rig.cal"},
                 {Source::RigFile, "ring.rig", "Calibration rig file ring.rig"},
                 {Source::None, "", "Calibration: no attempt"}};
    for (const auto& c : cases) {
        TrinocleCalibrationReport r;
        r.source = c.source;
        r.sourceDetail = c.detail;
        EXPECT_EQ(trinocleStatisticsText({}, r).calibration, c.line);
    }
    TrinocleCalibrationReport rig;
    rig.source = Source::RigFile;
    rig.sourceDetail = "ring.rig";
    // Three cameras, of which only camera 1 is given an error: the line quotes the largest one,
    // 0.174 rounded to 0.17, and not a figure per camera.
    rig.cameras.resize(3);
    rig.cameras[1].rmsError = 0.174f;
    EXPECT_EQ(trinocleStatisticsText({}, rig).calibration,
              "Calibration rig file ring.rig, RMS 0.17 px at most");
}

TEST(TrinocleStatisticsText, GivesTheLastAttemptsFiguresPerCamera) {
    struct Case {
        const char* what;
        TrinocleCalibrationReport report;
        const char* line;
    };
    // The first field says whether a board was found, the second is the RMS error that gets
    // printed, and the last marks a camera that was refused, shown by an exclamation mark.
    const TrinocleCameraFit good{true, 0.021f, 0.05f, 1.0f, 0.02f, false};
    const TrinocleCameraFit wrong{true, 1.456f, 3.0f, 0.91f, 0.03f, true};
    const TrinocleCameraFit noBoard{false, 0, 0, 0, 0, false};
    // The heading follows the state of the whole calibration and the list follows the last
    // attempt: once accepted, it stays "accepted" although the last attempt missed a board in
    // camera 0.
    const Case cases[] = {
        {"accepted at once", attempts(1, 0, 0, true, {good, good}),
         "Calibration accepted (1 attempt): 0.02 0.02 px"},
        {"a camera refused", attempts(5, 0, 5, false, {good, wrong}),
         "Calibration refused (5 attempts): 0.02 1.46! px"},
        {"a board not seen", attempts(3, 3, 0, false, {noBoard, good}),
         "Calibration without board (3 attempts): - 0.02 px"},
        {"accepted earlier, trying on", attempts(9, 2, 0, true, {noBoard, good}),
         "Calibration accepted (9 attempts): - 0.02 px"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trinocleStatisticsText(twoCameras(), c.report).calibration, c.line) << c.what;
    // No camera ever found a board of the size asked for.
    TrinocleCalibrationReport never = attempts(30, 30, 0, false, {noBoard, noBoard});
    // All 30 attempts missed the board and neither camera has a fit, so the line names the size
    // asked for, the likely mistake, instead of listing dashes.
    never.boardWidth = 7;
    never.boardHeight = 5;
    EXPECT_EQ(trinocleStatisticsText(twoCameras(), never).calibration,
              "Calibration: no 7 x 5 board found (30 attempts): check the board size");
}

// Eight cameras (and up to the filter's 63) keep every line short enough for one line of the page and
// the dialog: the cameras are summed up where a list would not fit.
TEST(TrinocleStatisticsText, ManyCamerasAreSummedUpOnOneLine) {
    TrinocleStatistics s = twoCameras();
    s.cameras.assign(8, {123456, 12, 0});
    // One camera stands out and is named besides the sums: 7 * 12 + 7000 = 7084 dropped of 8 *
    // 123456 = 987648 frames.
    s.cameras[3] = {123456, 7000, 0};
    TrinocleCalibrationReport r = attempts(2, 0, 2, false, {});
    r.cameras.assign(8, TrinocleCameraFit{true, 0.021f, 0.05f, 1.0f, 0.02f, false});
    // Cameras 5 and 6 are the exceptions in the summary: the range 0.02-1.46 spans the cameras
    // with a board, followed by one refused and one without a board.
    r.cameras[5] = {true, 1.456f, 3.0f, 0.91f, 0.03f, true};
    r.cameras[6] = {false, 0, 0, 0, 0, false};
    TrinocleStatisticsText text = trinocleStatisticsText(s, r);
    EXPECT_EQ(text.dropped, "Frames dropped: 7084/987648; camera 3: 7000/123456");
    EXPECT_EQ(text.calibration, "Calibration refused (2 attempts): 0.02-1.46 px, 1 !, 1 -");
    // Four cameras still listed while they fit.
    s.cameras.assign(4, {900, 1, 0});
    // This cuts off cameras 5 and 6, the refused one and the one without a board. The report still
    // counts two refused attempts, but no fit left is bad, so the heading becomes "tried".
    r.cameras.resize(4);
    text = trinocleStatisticsText(s, r);
    EXPECT_EQ(text.dropped, "Frames dropped: 1/900 1/900 1/900 1/900");
    EXPECT_EQ(text.calibration, "Calibration tried (2 attempts): 0.02 0.02 0.02 0.02 px");
    // All cameras drop the same number of frames, and the sums grow to 777735 of 54432000; the
    // line must keep to the limit even so.
    s.cameras.assign(63, {864000, 12345, 0});
    r.cameras.assign(63, TrinocleCameraFit{false, 0, 0, 0, 0, false});
    text = trinocleStatisticsText(s, r);
    EXPECT_LE(text.dropped.size(), kTrinocleStatisticsLineLength) << text.dropped;
    EXPECT_EQ(text.calibration, "Calibration without board (2 attempts): 63 -");
}

}  // namespace
