// ITrinocleAccuracy: the 3D tracker filter's accuracy settings, live statistics and calibration figures
// (on the filter object, beside ITrinocleFilter). docs/trinocle.md describes what each setting does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/unknown.h"

// {D81F6355-41C4-438C-A147-A6B06D43DFD3}
QUENSA_GUID(IID_ITrinocleAccuracy, 0xD81F6355, 0x41C4, 0x438C, 0xA1, 0x47, 0xA6, 0xB0, 0x6D, 0x43, 0xDF,
            0xD3);

struct TrinocleAccuracySettings {
    // Bring every camera's 2D positions to the time of the reference camera's frame before location.
    bool extrapolate = true;
    // ... and where an object's path turned between a camera's two last frames, also read it as having
    // gone on straight until the reference frame's time; of the readings, the one whose rays meet best
    // is located. False: the straight line through the two last frames only.
    bool turningMotion = true;
    // Robust location: a camera whose ray misses the located point by more than this many pixels of its
    // picture is left out (three or more cameras), or the object is not reported (two). 0: every ray.
    float residualLimitPixels = 8.0f;
    // Balls: the trackers report the centres of their outlines, which perspective and the lens move off
    // the projection of the ball's centre; location moves them back with the ball's radius (world units;
    // 0: each ball's from its apparent size in the pictures and its distance).
    bool sphereOutlines = true;
    float ballRadius = 0;
    // A calibration attempt is refused when a camera's board corners reproject with a larger RMS error
    // (pixels) with the intrinsics given. 0: no check.
    float calibrationErrorLimitPixels = 1.0f;
    // ... or when the board suggests a focal length off by more than this fraction of the one given and
    // explains the corners at least twice as well with it. 0: no check.
    float focalTolerance = 0.05f;
};

struct TrinocleCameraStatistics {
    long framesReceived = 0;
    long framesDropped = 0;  // discarded by the frame-set rule
    long extrapolated = 0;   // 2D positions moved to the reference frame's time
    // The camera's rays that placed objects: how many, and their recent residual (a moving average over
    // about the last 30 rays) in pixels and in scene units (see TrinocleObjectQuality).
    long raysUsed = 0;
    double residualPixels = 0;
    double residual = 0;
};

// Since the graph last started running.
struct TrinocleStatistics {
    long sets = 0;             // complete sets processed
    double seconds = 0;        // stream time from the first to the last set's reference frame
    double setsPerSecond = 0;  // of stream time; 0 before two sets
    // Spread of the frame start times within processed sets (newest - oldest), milliseconds.
    double spreadMedianMs = 0;
    double spreadP95Ms = 0;
    double spreadMaxMs = 0;
    long raysLeftOut = 0;     // rays that robust location left out
    long objectsRefused = 0;  // objects seen by two or more cameras that robust location did not report
    std::vector<TrinocleCameraStatistics> cameras;
};

struct TrinocleCameraFit {
    bool boardFound = false;
    float rmsError = 0;  // reprojection error of the board corners, pixels
    float maxError = 0;
    float focalRatio = 0;         // focal length the board suggests / the one given; 0: not told
    float rmsWithFocalRatio = 0;  // RMS error with that focal length
    bool refused = false;         // this camera's figures refused the attempt
};

// Where the camera calibration in use came from; one list, so other sources join here.
enum class TrinocleCalibrationSource : std::int32_t {
    None = 0,     // no calibration in use
    Board = 1,    // a calibration from the board during this run
    Stored = 2,   // results stored in the registry by an earlier calibration
    File = 3,     // a calibration file (LoadCalibration)
    RigFile = 4,  // a rig file (LoadCalibration of what quensa-calibrate-rig wrote)
};

// "board now", "stored on 2027-01-03 20:10 UTC", "file rig.cal"; detail is the date or file.
inline std::string trinocleCalibrationSourceText(TrinocleCalibrationSource source,
                                                 const std::string& detail) {
    switch (source) {
        case TrinocleCalibrationSource::None:
            return "none";
        case TrinocleCalibrationSource::Board:
            return "board now";
        case TrinocleCalibrationSource::Stored:
            return detail.empty() ? "stored" : "stored on " + detail;
        case TrinocleCalibrationSource::File:
            return "file " + detail;
        case TrinocleCalibrationSource::RigFile:
            return "rig file " + detail;
    }
    return "unknown";
}

// A stored or loaded calibration checked against the board while tracking.
struct TrinocleCameraCheck {
    bool checked = false;  // the board was found in this camera's view at least once
    float rmsError = 0;    // its corners against the calibration, pixels, at the last look
    bool moved = false;    // off by more than the limit: the camera moved; its rays are left out
};

// Since the last CalibrateCameras.

struct TrinocleCalibrationReport {
    long attempts = 0;                       // complete sets tried
    long boardMissing = 0;                   // attempts in which some camera did not find the board
    long refused = 0;                        // attempts refused by the figures
    bool accepted = false;                   // an attempt was accepted (mode 1 then ends)
    std::vector<TrinocleCameraFit> cameras;  // of the last attempt
    // The calibration in use: where from, the date or file name, and (stored or file) each camera's check
    // against the board.
    TrinocleCalibrationSource source = TrinocleCalibrationSource::None;
    std::string sourceDetail;
    std::vector<TrinocleCameraCheck> checks;
    // The board the attempts look for, in squares (0 x 0 before any CalibrateCameras).
    int boardWidth = 0, boardHeight = 0;
    // Why the last CalibrateCameras failed ("camera 1: /x/right.txt: cannot open the file (No such file
    // or directory)"); empty after one that started.
    std::string startError;
};

// Any thread.
struct ITrinocleAccuracy : IUnknown {
    // Slot 3. S_OK (E_POINTER for null).
    STDMETHOD(GetAccuracySettings)(TrinocleAccuracySettings* settings) PURE;
    // Slot 4. E_INVALIDARG for a negative or non-finite figure; otherwise applies from the next set.
    STDMETHOD(SetAccuracySettings)(const TrinocleAccuracySettings* settings) PURE;
    // Slot 5. S_OK; a snapshot.
    STDMETHOD(GetStatistics)(TrinocleStatistics* statistics) PURE;
    // Slot 6. S_OK; a snapshot.
    STDMETHOD(GetCalibrationReport)(TrinocleCalibrationReport* report) PURE;

  protected:
    ~ITrinocleAccuracy() = default;
};

QUENSA_INTERFACE_ID(ITrinocleAccuracy, IID_ITrinocleAccuracy);
