/*
 * Converts capture stamps between the NTP and Unix epochs, maps them onto stream time, and watches
 * how the sender's clock behaves against this host's. ClockWatch::add turns each frame into a
 * delay (arrival minus capture) and feeds two stores: a bounded list of recent delays for the
 * quantiles, and the least delay of each time window for offset, jump and drift. The least delay
 * is used because queueing can only lengthen a delay. Nothing here locks, so add must not overlap
 * the readers.
 */
#include "netcam/clockmap.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace netcam {

namespace {
std::int64_t readNs(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
}  // namespace

// The subtraction wraps as unsigned, so an instant before 1970 comes out negative after the cast.
std::int64_t unixNsFromNtpNs(std::uint64_t ntpNs) {
    return std::int64_t(ntpNs - std::uint64_t(kNtpToUnixSeconds) * 1'000'000'000ULL);
}

std::uint64_t ntpNsFromUnixNs(std::int64_t unixNs) {
    return std::uint64_t(unixNs) + std::uint64_t(kNtpToUnixSeconds) * 1'000'000'000ULL;
}

std::int64_t monotonicNs() { return readNs(CLOCK_MONOTONIC); }
std::int64_t wallNs() { return readNs(CLOCK_REALTIME); }

std::int64_t wallMinusMonotonicNs() {
    // The tightest of a few bracketing reads.
    std::int64_t best = 0, bestWidth = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t m0 = readNs(CLOCK_MONOTONIC);
        const std::int64_t w = readNs(CLOCK_REALTIME);
        const std::int64_t m1 = readNs(CLOCK_MONOTONIC);
        if (m1 - m0 < bestWidth) {
            bestWidth = m1 - m0;
            // Pairs the wall reading with the midpoint of its bracket: m0 = 100, w = 1105, m1 =
            // 110 gives 1105 - 105 = 1000, wrong by at most half the width.
            best = w - (m0 + (m1 - m0) / 2);
        }
    }
    return best;
}

std::int64_t streamTimeOfCapture(std::int64_t captureUnixNs, std::int64_t wallMinusMonotonic,
                                 std::int64_t runStart100ns) {
    // Division truncates towards zero, so negative values are rounded by magnitude: -149 gives
    // -(199 / 100) = -1, where (-149 + 50) / 100 would give 0.
    const std::int64_t monotonic = captureUnixNs - wallMinusMonotonic;
    // Round to the nearest 100 ns, also for instants before the monotonic epoch.
    const std::int64_t ticks = monotonic >= 0 ? (monotonic + 50) / 100 : -((-monotonic + 50) / 100);
    return ticks - runStart100ns;
}

void ClockWatch::add(std::int64_t captureUnixNs, std::int64_t arrivalUnixNs) {
    const std::int64_t delay = arrivalUnixNs - captureUnixNs;
    ++m_frames;
    if (delay > m_options.lateNs) ++m_late;
    m_delays.push_back(delay);
    while (m_delays.size() > m_options.spreadFrames) m_delays.pop_front();

    if (!m_windowOpen) {
        m_windowOpen = true;
        m_windowStart = captureUnixNs;
        m_windowMin = delay;
        return;
    }
    // Windows are measured in capture time, so a stamp older than the window's start also lands in
    // the open window.
    if (captureUnixNs - m_windowStart < m_options.windowNs) {
        m_windowMin = std::min(m_windowMin, delay);
        return;
    }
    // The window is full: compare its least delay with the last window's.
    if (!m_windows.empty()) {
        const std::int64_t step = m_windowMin - m_windows.back().minNs;
        if (std::llabs(step) > m_options.jumpNs) {
            m_jumpNs = step;
            m_windows.clear();  // a new level: the trend starts again
        }
    }
    m_windows.push_back({m_windowStart, m_windowMin});
    if (m_windows.size() > 12) m_windows.erase(m_windows.begin());
    // The frame that closed the window is the first of the next one and did not count towards the
    // closed minimum.
    m_windowStart = captureUnixNs;
    m_windowMin = delay;
}

namespace {
std::int64_t quantile(const std::deque<std::int64_t>& values, double q) {
    if (values.empty()) return 0;
    std::vector<std::int64_t> v(values.begin(), values.end());
    // Four values at q = 0.5 give index 2, the upper of the middle pair; the clamp keeps q = 1
    // inside the array.
    const std::size_t k = std::min(v.size() - 1, std::size_t(double(v.size()) * q));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}
}  // namespace

std::int64_t ClockWatch::medianDelayNs() const { return quantile(m_delays, 0.5); }
std::int64_t ClockWatch::p95DelayNs() const { return quantile(m_delays, 0.95); }

std::int64_t ClockWatch::offsetNs() const {
    if (!m_windows.empty()) return m_windows.back().minNs;
    return m_windowOpen ? m_windowMin : 0;
}

std::string ClockWatch::note() const {
    char text[160];
    if (offsetNs() < -1'000'000) {
        std::snprintf(text, sizeof text, "stamps are %.1f ms ahead of this host's clock: the clocks disagree",
                      double(-offsetNs()) / 1e6);
        return text;
    }
    // The sign flips because a later stamp shortens the delay: minima going from 40 ms to 10 ms
    // store -30 ms and print +30.0.
    if (m_jumpNs != 0) {
        std::snprintf(text, sizeof text, "stamps jumped by %+.1f ms against this host's clock",
                      double(-m_jumpNs) / 1e6);
        return text;
    }
    // Least-squares slope of the window minima over at least three windows.
    if (m_windows.size() >= 3) {
        double st = 0, sd = 0, stt = 0, std_ = 0;
        const double t0 = double(m_windows.front().atNs);
        for (const WindowMin& w : m_windows) {
            const double t = (double(w.atNs) - t0) / 1e9, d = double(w.minNs) / 1e6;
            st += t;
            sd += d;
            stt += t * t;
            std_ += t * d;
        }
        const double n = double(m_windows.size());
        const double den = n * stt - st * st;
        // Zero when all windows start at the same instant, which leaves no slope to compute.
        if (den > 0) {
            const double msPerSecond = (n * std_ - st * sd) / den;  // ms of delay per s = 1000 ppm
            if (std::fabs(msPerSecond) * 1000 > m_options.driftPpm) {
                std::snprintf(text, sizeof text, "stamps drift by %+.2f ms/min against this host's clock",
                              -msPerSecond * 60);
                return text;
            }
        }
    }
    return {};
}

}  // namespace netcam
