// The detection form of a cascade and the pieces of detection shared by the Haar engine, the face
// detector and the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facenet.h"
#include "tarsel/detect.h"
#include "thread_pool.h"

namespace tarsel::haar {

// The pixels detection reads: a region of an 8-bit image seen in picture order (row 0 = top).
struct View {
    const unsigned char* data;  // first pixel of picture row 0
    long step;                  // bytes from one picture row to the next (negative for bottom-up)
    int width, height, channels;
    const unsigned char* row(int y) const { return data + y * step; }
};

// Grey value of a pixel (0.299 R + 0.587 G + 0.114 B, rounded, like the core's colour conversion).
inline int grey(const unsigned char* p, int channels) {
    if (channels == 1) return p[0];
    return (114 * p[0] + 587 * p[1] + 299 * p[2] + 500) / 1000;
}

// Integral images of one picture: sum(x, y) = sum of grey over [0, x) x [0, y), (w+1) x (h+1)
// entries. Sums wrap modulo 2^32 (2^64 for squares): differences of rectangle corners are exact.
struct Integrals {
    int width = 0, height = 0;
    std::vector<std::uint32_t> sum;
    std::vector<std::uint64_t> sqsum;
    // Tilted: T(X, Y) = sum of grey over the pixels (px, py) with py <= Y and |px - X| <= Y - py,
    // for X in [-1, w] and Y in [-1, h-1]; index (Y + 1) * (w + 2) + (X + 1).
    std::vector<std::uint32_t> tilted;
    // Edge magnitudes (Sobel |gx| + |gy| where at least kEdgeFloor, else 0), integrated like sum.
    std::vector<std::uint64_t> edges;
};
constexpr int kEdgeFloor = 64;

void computeIntegrals(const View& v, bool tilted, bool edges, Integrals* out);

// A flattened weak classifier.
struct Weak {
    bool tilted;
    int rectCount;
    TsRect rect[3];
    float weight[3];  // weight * area of the rectangle in the cascade window
    float threshold, left, right;
};
struct Stage {
    float threshold;
    int first, count;  // range in weaks
};

// A weak classifier bound to one scale and one image width: corner offsets into the integral images.
struct ScaledRect {
    long p0, p1, p2, p3;  // offsets from the window's corner entry; sum = p0 - p1 - p2 + p3 (see eval)
    float weight;         // per unit of rectangle sum
};
struct ScaledWeak {
    bool tilted;
    int rectCount;
    ScaledRect rect[3];
    float threshold;
    float leaf[2];  // right value, left value (taken when the feature is below the threshold)
};

// Groups similar rectangles, keeps groups of more than minNeighbors members (their average), drops
// groups inside a stronger group, and sorts by (y, x, width). minNeighbors 0 returns rects unchanged.
std::vector<TsRect> groupRectangles(const std::vector<TsRect>& rects, int minNeighbors);

}  // namespace tarsel::haar

struct TsHidHaarClassifierCascade {
    bool builtInFace = false;
    TsSize window{0, 0};
    double startScale = 1.0;
    bool hasTilted = false;
    std::vector<tarsel::haar::Stage> stages;
    std::vector<tarsel::haar::Weak> weaks;
    int threads = 0;  // 0 = all hardware threads

    // Work state, reused between calls.
    std::vector<std::vector<tarsel::haar::ScaledWeak>> scaled;  // per scale, for scaledWidth/scaledFactor
    int scaledWidth = -1;
    double scaledFactor = 0.0;
    tarsel::haar::Integrals integrals;
    std::unique_ptr<tarsel::ThreadPool> pool;
    std::vector<std::unique_ptr<tarsel::facenet::Network>> networks;  // one per pyramid level

    tarsel::ThreadPool* threadPool();  // null when one thread
};

namespace tarsel::face {
// The built-in face detector behind tsHaarDetectObjects (docs/face-detector.md).
// Score a box needs for a minimum neighbour count.
float scoreThreshold(int minNeighbors);
// Ratio between the pyramid levels the network runs on, for a scale factor.
double levelRatio(double scaleFactor);

// One network pass: the image resampled by factor to width x height.
struct Pass {
    double factor;
    int width, height;
};
// The passes for an image of width x height whose smallest face asked for is smallestFace pixels.
std::vector<Pass> passSchedule(int width, int height, double smallestFace, double scaleFactor);

// Writes the view resampled by factor f into the network input (R, G, B; mean removed, / 255):
// bilinear when enlarging, averaging over each output pixel's footprint when reducing.
void prepareInput(const haar::View& v, double f, int nw, int nh, facenet::Network* net, ThreadPool* pool,
                  int border = 0);

struct FaceBox {
    facenet::Box box;  // image pixels
    int pass;          // index in the pass schedule
    float inputWidth;  // width at that pass's input
};
// Every anchor box of every pass with a score of at least minScore.
std::vector<FaceBox> detectBoxes(TsHidHaarClassifierCascade* cascade, const haar::View& view,
                                 double scaleFactor, float minScore);

// One suppression over the boxes of all passes: drops boxes of a shape no face has, then keeps boxes by
// falling score, dropping any that overlaps a kept one (intersection over union above 0.4) or that
// nests with one (their intersection above 0.6 of the smaller box). Ties keep the earlier box.
std::vector<FaceBox> mergeBoxes(std::vector<FaceBox> boxes);
// The boxes detect reports, before they are clipped to the image.
std::vector<FaceBox> detectFaces(TsHidHaarClassifierCascade* cascade, const haar::View& view,
                                 double scaleFactor, int minNeighbors);
std::vector<TsRect> detect(TsHidHaarClassifierCascade* cascade, const haar::View& view, double scaleFactor,
                           int minNeighbors);
}  // namespace tarsel::face
