// Brings one camera's 2D positions to another instant: constant-velocity extrapolation from the
// tracker's previous report of the same object (docs/trinocle.md, "Positions at one instant").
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
    void clear();

  private:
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
