/*
 * Turns each camera's fit figures into a verdict on the whole attempt, then into one line of text.
 * judgeAttempt has to run before attemptLine, which reads the refused flags it sets. No state is
 * kept between calls.
 */
#include "calibration_check.h"

#include <cmath>
#include <cstdio>

namespace trinocle {

namespace {

// Patterns may use at most three conversions, all for doubles; printf ignores surplus arguments,
// and text beyond 159 characters is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

bool focalRefuses(const TrinocleCameraFit& fit, const TrinocleAccuracySettings& limits) {
    return limits.focalTolerance > 0 && fit.focalRatio > 0 &&
           std::abs(fit.focalRatio - 1) > limits.focalTolerance && fit.rmsWithFocalRatio * 2 <= fit.rmsError;
}

}  // namespace

bool fitRefuses(const TrinocleCameraFit& fit, const TrinocleAccuracySettings& limits) {
    // A missing board is not a refusal; judgeAttempt rejects it separately.
    if (!fit.boardFound) return false;
    if (limits.calibrationErrorLimitPixels > 0 && fit.rmsError > limits.calibrationErrorLimitPixels)
        return true;
    return focalRefuses(fit, limits);
}

bool judgeAttempt(std::vector<TrinocleCameraFit>& fits, const TrinocleAccuracySettings& limits) {
    bool accepted = !fits.empty();
    for (TrinocleCameraFit& fit : fits) {
        // No early exit, so every flag is fresh even after one camera fails.
        fit.refused = fitRefuses(fit, limits);
        accepted = accepted && fit.boardFound && !fit.refused;
    }
    return accepted;
}

std::string attemptLine(const std::vector<TrinocleCameraFit>& fits, bool accepted) {
    std::string missing;
    for (std::size_t c = 0; c < fits.size(); ++c)
        if (!fits[c].boardFound) missing += (missing.empty() ? "" : ", ") + std::to_string(c);
    // One missing board hides all figures.
    if (!missing.empty()) return "trinocle: calibration attempt: board not found in camera " + missing;

    std::string line = accepted ? "trinocle: calibration accepted: reprojection error"
                                : "trinocle: calibration attempt refused:";
    // Refusing cameras first, with their reasons; then the others' figures.
    std::string others;
    for (std::size_t c = 0; c < fits.size(); ++c) {
        const TrinocleCameraFit& fit = fits[c];
        const std::string camera = " camera " + std::to_string(c) + ":";
        if (!fit.refused) {
            others += (others.empty() ? "" : ";") + camera + format(" %.2f px", fit.rmsError);
            continue;
        }
        line += camera + format(" corners off by %.2f px RMS (%.2f px at most) with its intrinsics",
                                fit.rmsError, fit.maxError);
        if (fit.focalRatio > 0)
            line += format(", the board suggests a focal length %.3f times the one given (%.2f px with it)",
                           fit.focalRatio, fit.rmsWithFocalRatio);
        line += ";";
    }
    if (!accepted && !others.empty()) others = " others:" + others;
    return line + others;
}

}  // namespace trinocle
