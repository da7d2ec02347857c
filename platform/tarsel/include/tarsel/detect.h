// Tarsel object detection: boosted Haar-feature cascades (text format in docs/formats/cascade.md)
// and the built-in convolutional face detector "<default_face_cascade>" (docs/face-detector.md).
//
// Errors follow the core's rule: a failing call changes nothing, sets the thread's error status
// (tsGetErrStatus) and prints one line naming the function and the fault on standard error.
// Threads: a loaded cascade is read-only and may be shared; a detection form holds work buffers, so
// one detection form is used by one thread at a time (make one per thread).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tarsel/core.h"

// tsHaarDetectObjects flag: skip windows with too few edges (integral image of edge magnitudes).
constexpr int TS_HAAR_DO_CANNY_PRUNING = 1;

// The name that selects the built-in face detector.
constexpr const char* TS_DEFAULT_FACE_CASCADE = "<default_face_cascade>";

// ---- Loaded cascade ---------------------------------------------------------------------------
// One weighted rectangle of a feature, in window pixels. Upright: the pixels x..x+width-1,
// y..y+height-1. Tilted (45 degrees): the pixels (px, py) with
// x+y <= px+py <= x+y+2*width-1 and y-x <= py-px <= y-x+2*height-1 (top corner at (x, y)).
struct TsHaarRect {
    TsRect r;
    float weight;
};

struct TsHaarFeature {
    bool tilted;
    int rectCount;  // 2 or 3
    TsHaarRect rect[3];
};

// A weak classifier (a stump): the feature value is the weighted sum of its rectangle sums (in units
// of the unscaled window); value < threshold * (the window's standard deviation of grey values, at
// least 1) gives leftValue, otherwise rightValue. docs/formats/cascade.md has the exact rule.
struct TsHaarClassifier {
    TsHaarFeature feature;
    float threshold;
    float leftValue;
    float rightValue;
};

// A stage passes a window when the sum of its classifiers' values is >= threshold.
struct TsHaarStageClassifier {
    float threshold;
    std::vector<TsHaarClassifier> classifiers;
};

struct TsHaarClassifierCascade {
    TsSize origWindowSize;  // the window the features are defined in
    std::vector<TsHaarStageClassifier> stages;
    bool builtInFace;  // the built-in face detector: no stages, window 24x24
    bool hasTilted;    // some feature is tilted
};

// Loads a cascade file, or the built-in face detector for TS_DEFAULT_FACE_CASCADE. The file's own
// window size is used; origWindowSize is accepted for callers that pass one and otherwise ignored.
// Returns null when the file cannot be read or is malformed; the message names the line and fault.
TsHaarClassifierCascade* tsLoadHaarClassifierCascade(const char* path, TsSize origWindowSize = {24, 24});

// Parses cascade text (the file format) held in memory; sourceName appears in messages. On failure
// returns null and, when error is not null, stores the message there instead of printing it.
TsHaarClassifierCascade* tsParseHaarClassifierCascade(const char* text, std::size_t length,
                                                      const char* sourceName, std::string* error = nullptr);

// Frees a loaded cascade and nulls *cascade; null and *cascade == null are allowed.
void tsReleaseHaarClassifierCascade(TsHaarClassifierCascade** cascade);

// ---- Detection form ------------------------------------------------------------------------------
// What detection runs on: the features flattened with precomputed offsets (or the face network with
// its work buffers). It owns copies of everything it needs, so the loaded cascade may be released.
struct TsHidHaarClassifierCascade;

// Builds the detection form. sumImage is reserved and must be null (offsets are bound to the
// integral images that each detection makes). scale > 0 multiplies the smallest window: detection
// starts at windows of scale * the cascade's window. Null on a bad argument.
TsHidHaarClassifierCascade* tsCreateHidHaarClassifierCascade(const TsHaarClassifierCascade* cascade,
                                                             const PxlImage* sumImage = nullptr,
                                                             double scale = 1.0);
void tsReleaseHidHaarClassifierCascade(TsHidHaarClassifierCascade** cascade);

// Threads used by detection: 0 = one per processor the process may run on, at most 16 (the default);
// 1 = the calling thread only.
// Results do not depend on the count.
void tsSetHaarThreadCount(TsHidHaarClassifierCascade* cascade, int threads);

// Finds objects in an 8-bit image of 1, 3 (B,G,R) or 4 channels (its region of interest when set).
// Returns a sequence of TsRect made in storage (picture coordinates of the image or region, x right,
// y down from the top of the picture), read with tsGetSeqElem; an empty sequence when nothing is
// found; null on a bad argument (null pointers, scaleFactor <= 1, minNeighbors < 0, unknown flags).
// Haar cascades: windows grow by scaleFactor from the smallest window up to the image size; raw
// detections are grouped and groups of more than minNeighbors members are kept (0 keeps every raw
// window). The built-in face detector maps the arguments as docs/face-detector.md says.
TsSeq* tsHaarDetectObjects(const PxlImage* image, TsHidHaarClassifierCascade* cascade, TsMemStorage* storage,
                           double scaleFactor = 1.1, int minNeighbors = 3, int flags = 0);
