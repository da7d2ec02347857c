// Capture stamps of network cameras and the clocks they are read against.
//
// A network camera stamps each frame with its capture instant on the sending host's wall clock
// (CLOCK_REALTIME, carried as a 64-bit NTP time). The graph clock is this host's CLOCK_MONOTONIC, so a
// stamp reaches the graph through this host's wall clock: with the hosts' wall clocks synchronised,
// monotonic(capture) = wall(capture) - (wall(now) - monotonic(now)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace netcam {

// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
inline constexpr std::int64_t kNtpToUnixSeconds = 2208988800LL;

// Unix time in ns of an NTP time in ns since 1900 (as GStreamer's timestamp/x-ntp meta carries it).
std::int64_t unixNsFromNtpNs(std::uint64_t ntpNs);
// NTP time in ns since 1900 of a Unix time in ns.
std::uint64_t ntpNsFromUnixNs(std::int64_t unixNs);

// This host's wall clock minus its monotonic clock, in ns, read now (the two reads bracket each other
// so the error is a fraction of a microsecond).
std::int64_t wallMinusMonotonicNs();
// This host's clocks, in ns.
std::int64_t monotonicNs();
std::int64_t wallNs();

// Stream time (100 ns) of a capture instant: the graph clock (monotonic, 100 ns) reading of the capture
// minus the run's start `runStart100ns`. wallMinusMonotonic is wallMinusMonotonicNs() of this host.
std::int64_t streamTimeOfCapture(std::int64_t captureUnixNs, std::int64_t wallMinusMonotonic,
                                 std::int64_t runStart100ns);

// What the stamps of one stream say about the clocks, from each frame's capture stamp and its arrival
// on this host's wall clock. Not thread-safe: one owner (the streaming thread), copied out for reports.
class ClockWatch {
  public:
    struct Options {
        std::int64_t lateNs = 100'000'000;      // a frame arriving later than this after capture is late
        std::int64_t windowNs = 5'000'000'000;  // minima are taken per window of stream time
        std::int64_t jumpNs = 10'000'000;       // a window minimum this far from the last one is a jump
        double driftPpm = 50;                   // a steady trend beyond this is named drift
        std::size_t spreadFrames = 300;         // delays kept for the median and the 95th percentile
    };
    ClockWatch() : ClockWatch(Options{}) {}
    explicit ClockWatch(Options options) : m_options(options) {}

    // One stamped frame: its capture and arrival instants on the wall clocks (ns).
    void add(std::int64_t captureUnixNs, std::int64_t arrivalUnixNs);
    void reset() { *this = ClockWatch(m_options); }

    std::int64_t frames() const { return m_frames; }
    std::int64_t late() const { return m_late; }
    // Median and 95th percentile of arrival minus capture over the last frames (ns); 0 without any.
    std::int64_t medianDelayNs() const;
    std::int64_t p95DelayNs() const;
    // The smallest arrival minus capture of the last full window (or of the current one before that):
    // the network's least latency plus the offset between the two hosts' clocks. Negative means the
    // sender's clock is ahead of this host's by at least that much.
    std::int64_t offsetNs() const;
    // Empty while the stamps look sound; otherwise what is wrong, e.g. "stamps drift by +0.42 ms/min
    // against this host's clock" or "stamps jumped by -25.0 ms".
    std::string note() const;

  private:
    Options m_options;
    std::int64_t m_frames = 0;
    std::int64_t m_late = 0;
    std::deque<std::int64_t> m_delays;
    std::int64_t m_windowStart = 0;
    std::int64_t m_windowMin = 0;
    bool m_windowOpen = false;
    struct WindowMin {
        std::int64_t atNs;   // capture instant of the window's start
        std::int64_t minNs;  // the window's smallest delay
    };
    std::vector<WindowMin> m_windows;  // the last few full windows
    std::int64_t m_jumpNs = 0;         // the last jump seen (0: none)
};

}  // namespace netcam
