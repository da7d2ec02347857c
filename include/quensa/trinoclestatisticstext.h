// The 3D tracker's live statistics and calibration figures as three short lines of text, for the
// filter's property page and the demo program's dialog.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "quensa/trinocleaccuracy.h"

struct TrinocleStatisticsText {
    std::string sets;         // "30.0 sets/s; frame spread 8.0 ms median, 8.0 p95, 8.0 max"
    std::string dropped;      // "Frames dropped: 1/91 0/90" (dropped / received, camera order); beyond four
                              // cameras the sum and the worst: "Frames dropped: 3/728 in 8 cameras, most
                              // 2/91 (camera 5)"
    std::string calibration;  // "Calibration accepted (1 attempt): 0.02 0.02 px" ('!' refused, '-' no board),
                              // or where the infos came from: "Calibration: from a rig file"
};

inline TrinocleStatisticsText trinocleStatisticsText(const TrinocleStatistics& s,
                                                     const TrinocleCalibrationReport& r) {
    TrinocleStatisticsText text;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.1f sets/s; frame spread %.1f ms median, %.1f p95, %.1f max",
                  s.setsPerSecond, s.spreadMedianMs, s.spreadP95Ms, s.spreadMaxMs);
    text.sets = buffer;
    text.dropped = "Frames dropped:";
    if (s.cameras.size() > 4) {
        // A rig of many cameras: the sum and the worst camera, so that the line stays one line.
        long dropped = 0, received = 0;
        size_t worst = 0;
        for (size_t i = 0; i < s.cameras.size(); ++i) {
            dropped += s.cameras[i].framesDropped;
            received += s.cameras[i].framesReceived;
            if (s.cameras[i].framesDropped > s.cameras[worst].framesDropped) worst = i;
        }
        std::snprintf(buffer, sizeof buffer, " %ld/%ld in %zu cameras, most %ld/%ld (camera %zu)", dropped,
                      received, s.cameras.size(), s.cameras[worst].framesDropped,
                      s.cameras[worst].framesReceived, worst);
        text.dropped += buffer;
    }
    for (size_t i = 0; i < s.cameras.size() && s.cameras.size() <= 4; ++i) {
        std::snprintf(buffer, sizeof buffer, " %ld/%ld", s.cameras[i].framesDropped,
                      s.cameras[i].framesReceived);
        text.dropped += buffer;
    }
    if (s.cameras.empty()) text.dropped += " no cameras";
    if (r.attempts == 0) {
        text.calibration = r.source == kCalibrationStored    ? "Calibration: stored results"
                           : r.source == kCalibrationFile    ? "Calibration: from a calibration file"
                           : r.source == kCalibrationRigFile ? "Calibration: from a rig file"
                                                             : "Calibration: no attempt";
        // A rig file carries its cameras' figures: the worst reprojection RMS.
        float worst = -1;
        for (const TrinocleCameraFit& fit : r.cameras) worst = std::max(worst, fit.rmsError);
        if (r.source == kCalibrationRigFile && worst >= 0) {
            std::snprintf(buffer, sizeof buffer, ", RMS %.2f px at most", double(worst));
            text.calibration += buffer;
        }
        return text;
    }
    bool refused = false, boardMissing = false;
    for (const TrinocleCameraFit& fit : r.cameras) {
        refused = refused || fit.refused;
        boardMissing = boardMissing || !fit.boardFound;
    }
    const char* verdict = r.accepted     ? "accepted"
                          : refused      ? "refused"
                          : boardMissing ? "without board"
                                         : "tried";
    std::snprintf(buffer, sizeof buffer, "Calibration %s (%ld attempt%s):", verdict, r.attempts,
                  r.attempts == 1 ? "" : "s");
    text.calibration = buffer;
    for (const TrinocleCameraFit& fit : r.cameras) {
        if (!fit.boardFound) {
            text.calibration += " -";
            continue;
        }
        std::snprintf(buffer, sizeof buffer, " %.2f%s", double(fit.rmsError), fit.refused ? "!" : "");
        text.calibration += buffer;
    }
    text.calibration += " px";
    return text;
}

// The lines for the filter's current figures; false when it has none to give.
inline bool currentStatisticsText(ITrinocleAccuracy* accuracy, TrinocleStatisticsText* text) {
    TrinocleStatistics statistics;
    TrinocleCalibrationReport report;
    if (!accuracy || FAILED(accuracy->GetStatistics(&statistics)) ||
        FAILED(accuracy->GetCalibrationReport(&report)))
        return false;
    *text = trinocleStatisticsText(statistics, report);
    return true;
}
