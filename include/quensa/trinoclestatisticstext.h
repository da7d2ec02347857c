// The 3D tracker's live statistics and calibration figures as three short lines of text, for the
// filter's property page and the demo program's dialog.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "quensa/trinocleaccuracy.h"

struct TrinocleStatisticsText {
    std::string sets;         // "30.0 sets/s; frame spread 8.0 ms median, 8.0 p95, 8.0 max"
    std::string dropped;      // "Frames dropped: 1/91 0/90" (dropped / received, camera order)
    std::string calibration;  // "Calibration accepted (1 attempt): 0.02 0.02 px" ('!' refused, '-' no board),
                              // or where the infos came from: "Calibration: from a rig file"
};

// A line that lists a figure per camera and is longer than this (what one line of the page and the
// dialog holds, digits being the widest characters) sums the cameras up instead, so that eight
// cameras and more never wrap into the next line: "Frames dropped: 9/7404; camera 3: 7/925",
// "Calibration refused (2 attempts): 0.02-1.46 px, 1 !, 1 -" (the range of the cameras' errors, how
// many were refused and how many saw no board).
constexpr std::size_t kTrinocleStatisticsLineLength = 58;

inline TrinocleStatisticsText trinocleStatisticsText(const TrinocleStatistics& s,
                                                     const TrinocleCalibrationReport& r) {
    TrinocleStatisticsText text;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.1f sets/s; frame spread %.1f ms median, %.1f p95, %.1f max",
                  s.setsPerSecond, s.spreadMedianMs, s.spreadP95Ms, s.spreadMaxMs);
    text.sets = buffer;
    text.dropped = "Frames dropped:";
    for (const TrinocleCameraStatistics& c : s.cameras) {
        std::snprintf(buffer, sizeof buffer, " %ld/%ld", c.framesDropped, c.framesReceived);
        text.dropped += buffer;
    }
    if (text.dropped.size() > kTrinocleStatisticsLineLength && s.cameras.size() > 1) {
        long dropped = 0, received = 0;
        std::size_t most = 0;
        for (std::size_t i = 0; i < s.cameras.size(); ++i) {
            dropped += s.cameras[i].framesDropped;
            received += s.cameras[i].framesReceived;
            if (s.cameras[i].framesDropped > s.cameras[most].framesDropped) most = i;
        }
        std::snprintf(buffer, sizeof buffer, "Frames dropped: %ld/%ld; camera %zu: %ld/%ld", dropped,
                      received, most, s.cameras[most].framesDropped, s.cameras[most].framesReceived);
        text.dropped = buffer;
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
    const std::string head = buffer;
    text.calibration = head;
    for (const TrinocleCameraFit& fit : r.cameras) {
        if (!fit.boardFound) {
            text.calibration += " -";
            continue;
        }
        std::snprintf(buffer, sizeof buffer, " %.2f%s", double(fit.rmsError), fit.refused ? "!" : "");
        text.calibration += buffer;
    }
    text.calibration += " px";
    if (text.calibration.size() <= kTrinocleStatisticsLineLength || r.cameras.size() < 2) return text;
    double least = INFINITY, largest = -INFINITY;
    int refusedCameras = 0, withoutBoard = 0;
    for (const TrinocleCameraFit& fit : r.cameras) {
        if (!fit.boardFound) {
            ++withoutBoard;
            continue;
        }
        least = std::min(least, double(fit.rmsError));
        largest = std::max(largest, double(fit.rmsError));
        refusedCameras += fit.refused ? 1 : 0;
    }
    text.calibration = head;
    std::string sum;
    if (largest >= least) {
        std::snprintf(buffer, sizeof buffer, " %.2f-%.2f px", least, largest);
        sum = buffer;
    }
    if (refusedCameras > 0) sum += (sum.empty() ? " " : ", ") + std::to_string(refusedCameras) + " !";
    if (withoutBoard > 0) sum += (sum.empty() ? " " : ", ") + std::to_string(withoutBoard) + " -";
    text.calibration += sum;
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
