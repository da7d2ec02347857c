// The 3D tracker's live statistics and calibration figures as three short lines of text, for the
// filter's property page and the demo program's dialog.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"

struct TrinocleStatisticsText {
    std::string sets;         // "30.0 sets/s; frame spread 8.0 ms median, 8.0 p95, 8.0 max"
    std::string dropped;      // "Frames dropped: 1/91 0/90" (dropped / received, camera order)
    std::string calibration;  // "Calibration accepted (1 attempt): 0.02 0.02 px" ('!' refused, '-' no board)
    // "Ray residual: 0.31 px 0.004, 0.28 px 0.003, - " (pixels and scene units per camera, '-' for a
    // camera whose rays placed nothing yet)
    std::string residuals;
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
    text.residuals = "Ray residual:";
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        const TrinocleCameraStatistics& c = s.cameras[i];
        if (c.raysUsed == 0)
            std::snprintf(buffer, sizeof buffer, "%s -", i ? "," : "");
        else
            std::snprintf(buffer, sizeof buffer, "%s %.2f px %.3g", i ? "," : "", c.residualPixels,
                          c.residual);
        text.residuals += buffer;
    }
    if (s.cameras.empty()) text.residuals += " no cameras";
    if (text.residuals.size() > kTrinocleStatisticsLineLength && s.cameras.size() > 1) {
        // Many cameras: the range, and the camera that misses most.
        double least = INFINITY, largest = -INFINITY;
        std::size_t worst = s.cameras.size();
        for (std::size_t i = 0; i < s.cameras.size(); ++i) {
            const TrinocleCameraStatistics& c = s.cameras[i];
            if (c.raysUsed == 0) continue;
            least = std::min(least, c.residualPixels);
            if (c.residualPixels > largest) largest = c.residualPixels, worst = i;
        }
        if (worst < s.cameras.size())
            std::snprintf(buffer, sizeof buffer, "Ray residual: %.2f-%.2f px; camera %zu: %.2f px %.3g",
                          least, largest, worst, s.cameras[worst].residualPixels, s.cameras[worst].residual);
        else
            std::snprintf(buffer, sizeof buffer, "Ray residual: no rays yet");
        text.residuals = buffer;
    }
    if (r.attempts == 0 && r.source != TrinocleCalibrationSource::None) {
        // A stored or loaded calibration, and how its cameras agree with the board now.
        text.calibration = "Calibration " + trinocleCalibrationSourceText(r.source, r.sourceDetail);
        // A rig file carries its cameras' figures: the worst reprojection RMS.
        float worst = -1;
        for (const TrinocleCameraFit& fit : r.cameras) worst = std::max(worst, fit.rmsError);
        if (r.source == TrinocleCalibrationSource::RigFile && worst >= 0) {
            std::snprintf(buffer, sizeof buffer, ", RMS %.2f px at most", double(worst));
            text.calibration += buffer;
        }
        std::string moved, checked;
        for (std::size_t i = 0; i < r.checks.size(); ++i) {
            const TrinocleCameraCheck& c = r.checks[i];
            if (c.moved) {
                std::snprintf(buffer, sizeof buffer, "%s camera %zu moved (%.1f px)",
                              moved.empty() ? "" : ",", i, double(c.rmsError));
                moved += buffer;
            }
            if (c.checked)
                std::snprintf(buffer, sizeof buffer, " %.2f", double(c.rmsError));
            else
                std::snprintf(buffer, sizeof buffer, " -");
            checked += buffer;
        }
        if (!moved.empty())
            text.calibration += ":" + moved + ": calibrate again";
        else if (checked.find_first_not_of(" -") != std::string::npos)
            text.calibration += "; board check" + checked + " px";
        return text;
    }
    if (r.attempts == 0) {
        text.calibration = "Calibration: no attempt";
        return text;
    }
    bool refused = false, boardMissing = false, noneFound = !r.cameras.empty();
    for (const TrinocleCameraFit& fit : r.cameras) {
        refused = refused || fit.refused;
        boardMissing = boardMissing || !fit.boardFound;
        noneFound = noneFound && !fit.boardFound;
    }
    if (!r.accepted && noneFound && r.boardMissing == r.attempts && r.boardWidth > 0) {
        // No camera has ever seen a board of that size: most often the size given is not the board's.
        std::snprintf(buffer, sizeof buffer,
                      "Calibration: no %d x %d board found (%ld attempt%s): check the board size",
                      r.boardWidth, r.boardHeight, r.attempts, r.attempts == 1 ? "" : "s");
        text.calibration = buffer;
        return text;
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

// What each camera's tracker says of its objects in one set, for the lines under the results:
// "Trackers: 0 seen, 1 lost, 2 no colour in the picture" (one object per camera), or with several,
// how many objects of each camera are in each state: "Trackers: 0: 3 seen; 1: 2 seen, 1 lost".
// "Trackers: nothing reported" when no tracker reported an object.
inline std::string trinocleViewsText(const TrinocleSetQuality& quality) {
    if (quality.views.empty()) return "Trackers: nothing reported";
    std::vector<int> cameras;
    for (const TrinocleCameraView& v : quality.views)
        if (std::find(cameras.begin(), cameras.end(), v.camera) == cameras.end()) cameras.push_back(v.camera);
    const bool single = cameras.size() == quality.views.size();
    std::string text = "Trackers:";
    char buffer[96];
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const int camera = cameras[k];
        if (single) {
            for (const TrinocleCameraView& v : quality.views)
                if (v.camera == camera) {
                    std::snprintf(buffer, sizeof buffer, "%s %d %s", k ? "," : "", camera,
                                  trackingStateText(v.state));
                    text += buffer;
                }
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%s %d:", k ? ";" : "", camera);
        text += buffer;
        bool first = true;
        for (int state = 0; state <= static_cast<int>(TrackingState::NoColour); ++state) {
            const auto n =
                std::count_if(quality.views.begin(), quality.views.end(), [&](const TrinocleCameraView& v) {
                    return v.camera == camera && static_cast<int>(v.state) == state;
                });
            if (n == 0) continue;
            std::snprintf(buffer, sizeof buffer, "%s %ld %s", first ? "" : ",", static_cast<long>(n),
                          trackingStateText(static_cast<TrackingState>(state)));
            text += buffer;
            first = false;
        }
    }
    return text;
}
