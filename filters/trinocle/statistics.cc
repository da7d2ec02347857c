/*
 * Collects counts during a run and computes rates, averages and quantiles from them only when
 * snapshot() is called. reset() sizes the per-camera lists and must come first, because calls for
 * a camera outside them are ignored. The first completed set stores a copy of the camera counts,
 * and drop warnings look only at what was added after it. The figures in snapshot() still cover
 * everything since reset().
 */
#include "statistics.h"

#include <algorithm>

namespace trinocle {

void SetStatistics::reset(int cameraCount) {
    m_cameras.assign(std::max(cameraCount, 0), TrinocleCameraStatistics{});
    m_warned.assign(m_cameras.size(), false);
    m_atFirstSet.clear();
    m_sets = 0;
    m_firstReference = m_lastReference = 0;
    m_maxSpread = 0;
    m_raysLeftOut = 0;
    m_objectsRefused = 0;
    m_spreadBins.fill(0);
}

void SetStatistics::frameReceived(int camera) {
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    ++m_cameras[camera].framesReceived;
    warnIfDropping(camera);
}

void SetStatistics::frameDropped(int camera) {
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    ++m_cameras[camera].framesDropped;
    warnIfDropping(camera);
}

void SetStatistics::warnIfDropping(int camera) {
    // m_atFirstSet is empty until the first set completes, so this test also guards the indexing
    // below.
    if (m_warned[camera] || m_atFirstSet.empty()) return;
    const TrinocleCameraStatistics& c = m_cameras[camera];
    const long received = c.framesReceived - m_atFirstSet[camera].framesReceived;
    const long dropped = c.framesDropped - m_atFirstSet[camera].framesDropped;
    // With 100 frames received since the first set, 10 dropped stay silent and 11 trigger the
    // warning.
    if (received < kDropWarningMinimum || dropped <= kDropWarningFraction * received) return;
    // Marked before the stream is checked, so the camera is settled for the run even when warnings
    // are turned off.
    m_warned[camera] = true;
    if (!m_warnings) return;
    const TrinocleStatistics s = snapshot();
    std::fprintf(m_warnings,
                 "trinocle: camera %d lost %ld of its %ld frames to the frame-set rule (frames of one set "
                 "must lie within 16.67 ms; spread in sets so far up to %.1f ms, %.1f sets per second)\n",
                 camera, dropped, received, s.spreadMaxMs, s.setsPerSecond);
    std::fflush(m_warnings);
}

void SetStatistics::setCompleted(const std::vector<REFERENCE_TIME>& frontTimes,
                                 REFERENCE_TIME referenceTime) {
    // Without this, the iterators from minmax_element would be the end iterator and could not be
    // dereferenced.
    if (frontTimes.empty()) return;
    const auto [lo, hi] = std::minmax_element(frontTimes.begin(), frontTimes.end());
    const REFERENCE_TIME spread = *hi - *lo;
    m_maxSpread = std::max(m_maxSpread, spread);
    // 1000 units of 100 ns make one 0.1 ms bin: a spread of 52300 units (5.23 ms) lands in bin 52.
    // The clamp puts long spreads in bin 1000.
    ++m_spreadBins[std::clamp<REFERENCE_TIME>(spread / 1000, 0, kBins - 1)];
    if (m_sets == 0) {
        m_firstReference = referenceTime;
        m_atFirstSet = m_cameras;
    }
    m_lastReference = referenceTime;
    ++m_sets;
}

void SetStatistics::extrapolated(int camera, long count) {
    if (camera >= 0 && camera < static_cast<int>(m_cameras.size())) m_cameras[camera].extrapolated += count;
}

void SetStatistics::located(long raysLeftOut, long objectsRefused) {
    m_raysLeftOut += raysLeftOut;
    m_objectsRefused += objectsRefused;
}

void SetStatistics::rayUsed(int camera, double pixels, double distance) {
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    TrinocleCameraStatistics& c = m_cameras[camera];
    // A running mean for the first rays, then a moving average over about the last 30.
    const double weight = 1.0 / static_cast<double>(std::min<long>(++c.raysUsed, 30));
    // The count is raised before the division, so the first ray has weight 1 and replaces the
    // initial value. Residuals of 2 and then 4 give 2, then 2 + 0.5 * 2 = 3; from the 30th ray on
    // the weight stays 1/30.
    c.residualPixels += weight * (pixels - c.residualPixels);
    c.residual += weight * (distance - c.residual);
}

TrinocleStatistics SetStatistics::snapshot() const {
    TrinocleStatistics s;
    s.sets = m_sets;
    s.seconds = static_cast<double>(m_lastReference - m_firstReference) / 1e7;
    // Sets are counted at both ends of the time span, so the rate uses the intervals between them:
    // 31 sets over one second are 30 per second. A single set or a zero span gives 0.
    s.setsPerSecond = m_sets > 1 && s.seconds > 0 ? static_cast<double>(m_sets - 1) / s.seconds : 0;
    s.spreadMaxMs = static_cast<double>(m_maxSpread) / 1e4;
    // Quantiles from the bins, each bin read at its middle (the maximum is exact).
    const auto quantile = [&](double q) {
        // A zero-based rank, rounded down: for five sets the median has rank 2, the third smallest
        // spread.
        const long rank = static_cast<long>(q * static_cast<double>(m_sets - 1));
        long seen = 0;
        for (int b = 0; b < kBins; ++b) {
            seen += m_spreadBins[b];
            // A bin's middle can lie above the largest spread seen. If all spreads are 0, bin 0
            // would read as 0.05 ms, and the minimum brings it back to 0.
            if (seen > rank) return std::min((b + 0.5) / 10.0, s.spreadMaxMs);
        }
        return s.spreadMaxMs;
    };
    if (m_sets > 0) {
        s.spreadMedianMs = quantile(0.5);
        s.spreadP95Ms = quantile(0.95);
    }
    s.raysLeftOut = m_raysLeftOut;
    s.objectsRefused = m_objectsRefused;
    s.cameras = m_cameras;
    return s;
}

}  // namespace trinocle
