// Live figures of the 3D tracker's streaming path: frames per camera, frames the frame-set rule
// dropped, sets processed, the spread of frame times within sets, robust location's decisions. Not
// locked: the engine calls it with its receive lock held.
#pragma once

#include <array>
#include <cstdio>
#include <vector>

#include "media/interfaces.h"
#include "quensa/trinocleaccuracy.h"

namespace trinocle {

class SetStatistics {
  public:
    // A camera losing more than this fraction of its frames to the rule is reported once per run...
    static constexpr double kDropWarningFraction = 0.1;
    // ... once it has received at least this many frames since the first set (frames dropped while the
    // cameras start one after another do not count).
    static constexpr long kDropWarningMinimum = 30;

    // warnings receives the one-line reports (standard error by default; null: none).
    explicit SetStatistics(std::FILE* warnings = stderr) : m_warnings(warnings) {}

    // Forgets everything; counts for cameraCount cameras.
    void reset(int cameraCount);
    void frameReceived(int camera);
    void frameDropped(int camera);
    // A complete set: its front frames' start times, and the reference frame's.
    void setCompleted(const std::vector<REFERENCE_TIME>& frontTimes, REFERENCE_TIME referenceTime);
    void extrapolated(int camera, long count);
    void located(long raysLeftOut, long objectsRefused);
    // One of camera's rays placed an object with these residuals.
    void rayUsed(int camera, double pixels, double distance);

    TrinocleStatistics snapshot() const;

  private:
    // Spreads in 0.1 ms bins; the last bin holds everything from 100 ms on.
    static constexpr int kBins = 1001;
    void warnIfDropping(int camera);

    std::FILE* m_warnings;
    std::vector<TrinocleCameraStatistics> m_cameras;
    std::vector<bool> m_warned;
    std::vector<TrinocleCameraStatistics> m_atFirstSet;  // counts when the first set completed
    long m_sets = 0;
    REFERENCE_TIME m_firstReference = 0;
    REFERENCE_TIME m_lastReference = 0;
    REFERENCE_TIME m_maxSpread = 0;
    long m_raysLeftOut = 0;
    long m_objectsRefused = 0;
    std::array<long, kBins> m_spreadBins{};
};

}  // namespace trinocle
