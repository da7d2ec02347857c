// Brings one camera's 2D positions to another instant: constant-velocity extrapolation from the
// tracker's previous report of the same object, and where the path turned between the two reports, the
// other reading: the earlier straight path carried on (docs/trinocle.md, "Which time a result stands
// for").
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "media/interfaces.h"
#include "tarsel/tracker3d.h"

namespace trinocle {

class MotionHistory {
  public:
    // A report older than this gives no velocity (100 ms: three frames at 30 per second).
    static constexpr REFERENCE_TIME kMaxReportGap = 1000000;
    // A faster move between two reports is a jump (an object lost and found again), not motion.
    static constexpr double kMaxSpeedPixelsPerSecond = 3000;
    // Positions are moved by at most this much time (two frame-set tolerances, 33.3 ms).
    static constexpr REFERENCE_TIME kMaxShift = 333333;

    // The objects a tracker reported for the camera's frame taken at time (frames in time order; a time
    // that goes back forgets what came before it).
    void record(REFERENCE_TIME time, const std::vector<TrackedPosition2d>& objects);
    // Moves object, as reported for the frame taken at time, to target with the velocity from the latest
    // earlier report of the same id. Leaves it unchanged and returns false when there is no such report
    // within kMaxReportGap, the move was a jump, or target lies further than kMaxShift from time.
    bool extrapolate(TrackedPosition2d& object, REFERENCE_TIME time, REFERENCE_TIME target) const;
    // For an object reported at time after target (the camera's frame later than the reference frame),
    // whose path turned between its previous report and this one (the previous two reports' straight
    // line misses this report by more than kTurnPixels): the previous two reports' line carried on to
    // target, which is where the object was if it turned after target. False, object untouched, when
    // there is no such turn or not two earlier reports within kMaxReportGap of each other and of time.
    static constexpr double kTurnPixels = 0.5;
    bool beforeTurn(const TrackedPosition2d& reported, REFERENCE_TIME time, REFERENCE_TIME target,
                    TrackedPosition2d* object) const;
    void clear();

  private:
    // The latest report before `before` holding id, its time in *when; null when none within kMaxReportGap.
    const TrackedPosition2d* earlier(std::int32_t id, REFERENCE_TIME before, REFERENCE_TIME* when) const;

    struct Report {
        REFERENCE_TIME time = 0;
        std::vector<TrackedPosition2d> objects;  // capacity kept for reuse
    };
    static constexpr std::size_t kReports = 8;  // more than a camera's queue can hold (5 buffers)

    std::array<Report, kReports> m_reports;
    std::size_t m_count = 0;  // reports held, the newest at m_next - 1
    std::size_t m_next = 0;
};

}  // namespace trinocle
