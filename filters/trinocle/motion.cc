/*
 * Keeps the last few reports of one camera in a ring and uses them to estimate an object's
 * velocity. Recording overwrites the oldest slot once the ring is full; extrapolation walks back
 * from the newest.
 */
#include "motion.h"

#include <cmath>

namespace trinocle {

void MotionHistory::record(REFERENCE_TIME time, const std::vector<TrackedPosition2d>& objects) {
    // An equal time clears too, so stored times strictly increase and the first earlier report
    // found below is the latest one.
    if (m_count > 0 && time <= m_reports[(m_next + kReports - 1) % kReports].time) clear();
    Report& report = m_reports[m_next];
    report.time = time;
    report.objects.assign(objects.begin(), objects.end());
    m_next = (m_next + 1) % kReports;
    if (m_count < kReports) ++m_count;
}

bool MotionHistory::extrapolate(TrackedPosition2d& object, REFERENCE_TIME time, REFERENCE_TIME target) const {
    const REFERENCE_TIME shift = target - time;
    if (shift == 0 || object.id == -1 || shift > kMaxShift || shift < -kMaxShift) return false;
    for (std::size_t k = 1; k <= m_count; ++k) {
        const Report& report = m_reports[(m_next + kReports - k) % kReports];
        // Reports for this frame or later ones may already be recorded; they are passed over.
        if (report.time >= time) continue;
        if (time - report.time > kMaxReportGap) return false;
        for (const TrackedPosition2d& earlier : report.objects) {
            if (earlier.id != object.id) continue;
            // Times are in 100 ns units: 10 pixels over 333333 units is about 300 pixels per
            // second, so a shift of 100000 moves the object about 3 pixels.
            const double seconds = static_cast<double>(time - report.time) / 1e7;
            const double vx = (object.x - earlier.x) / seconds, vy = (object.y - earlier.y) / seconds;
            if (std::hypot(vx, vy) > kMaxSpeedPixelsPerSecond) return false;
            const double by = static_cast<double>(shift) / 1e7;
            object.x = static_cast<float>(object.x + vx * by);
            object.y = static_cast<float>(object.y + vy * by);
            return true;
        }
        // The latest earlier report does not know the id: it has just appeared.
        return false;
    }
    return false;
}

void MotionHistory::clear() {
    m_count = 0;
    m_next = 0;
}

}  // namespace trinocle
