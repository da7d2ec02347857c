/*
 * Keeps the last eight reports of one camera in a ring and derives straight-line motion of single
 * objects from them. record() fills the ring in strictly rising time order, and the searches
 * depend on that order: walking back from the newest entry, the first report older than the given
 * time is also the latest such report. extrapolate() needs one earlier report, beforeTurn() two,
 * and neither changes the history.
 */
#include "motion.h"

#include <cmath>

namespace trinocle {

void MotionHistory::record(REFERENCE_TIME time, const std::vector<TrackedPosition2d>& objects) {
    // Adding kReports before subtracting keeps the unsigned index from wrapping: with m_next 0 the
    // newest slot is (0 + 8 - 1) % 8 = 7. An equal time clears too, so no two held reports share a
    // time.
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
        // The report for this very frame may already be recorded; it and later ones are passed
        // over, which also keeps the time difference below positive.
        if (report.time >= time) continue;
        if (time - report.time > kMaxReportGap) return false;
        for (const TrackedPosition2d& earlier : report.objects) {
            if (earlier.id != object.id) continue;
            const double seconds = static_cast<double>(time - report.time) / 1e7;
            // For example, x going from 100 to 104 in 333333 units is about 120 pixels per second,
            // so a shift of 166667 units moves x on to about 106.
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

const TrackedPosition2d* MotionHistory::earlier(std::int32_t id, REFERENCE_TIME before,
                                                REFERENCE_TIME* when) const {
    for (std::size_t k = 1; k <= m_count; ++k) {
        const Report& report = m_reports[(m_next + kReports - k) % kReports];
        if (report.time >= before) continue;
        if (before - report.time > kMaxReportGap) return nullptr;
        for (const TrackedPosition2d& o : report.objects)
            if (o.id == id) {
                *when = report.time;
                // Points into the ring, so the result holds only until record() reuses that slot.
                return &o;
            }
        return nullptr;
    }
    return nullptr;
}

bool MotionHistory::beforeTurn(const TrackedPosition2d& reported, REFERENCE_TIME time, REFERENCE_TIME target,
                               TrackedPosition2d* object) const {
    if (reported.id == -1 || target >= time || time - target > kMaxShift) return false;
    REFERENCE_TIME t1 = 0, t2 = 0;
    const TrackedPosition2d* p1 = earlier(reported.id, time, &t1);
    // A missing report or one at or after target gives no line to carry forward.
    if (!p1 || t1 >= target) return false;  // the turn must lie between the previous report and this one
    const TrackedPosition2d* p2 = earlier(reported.id, t1, &t2);
    if (!p2) return false;
    const double span = static_cast<double>(t1 - t2);
    // Velocity is per 100 ns unit here, hence the factor 1e7 in the speed test. span is positive
    // because t2 is strictly before t1.
    const double vx = (p1->x - p2->x) / span, vy = (p1->y - p2->y) / span;
    if (std::hypot(vx, vy) * 1e7 > kMaxSpeedPixelsPerSecond) return false;
    const double ahead = static_cast<double>(time - t1);
    // With x at 0, then 10, at equal intervals, the line predicts 20; a report of 14 misses by 6
    // and counts as a turn. A target halfway through the last interval then gives 15.
    if (std::hypot(p1->x + vx * ahead - reported.x, p1->y + vy * ahead - reported.y) <= kTurnPixels)
        return false;
    const double to = static_cast<double>(target - t1);
    *object = {reported.id, static_cast<float>(p1->x + vx * to), static_cast<float>(p1->y + vy * to)};
    return true;
}

// Old objects stay in their slots, but with m_count at 0 no search reaches them.
void MotionHistory::clear() {
    m_count = 0;
    m_next = 0;
}

}  // namespace trinocle
