// The built-in face detector behind tsHaarDetectObjects: image pyramid, network passes, score
// threshold and overlap suppression (docs/face-detector.md).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "haar_internal.h"

namespace tarsel::face {
namespace {

// The smallest face asked for (24 pixels times the detection form's scale) is enlarged to
// kReliableFaceAtInput for the first pass; the later passes are spaced from kCoarseFaceAtInput.
constexpr double kReliableFaceAtInput = 40.0;
constexpr double kCoarseFaceAtInput = 32.0;
// The pyramid's levels are scaleFactor^6 apart (2.99 for 1.2), kept within 2..4: six steps of a
// cascade scan, about what one pass of the network covers.
constexpr int kSmallestInput = 48;
// The pyramid goes on until the picture's shorter side is at most this at a pass's input, so that a face
// filling the frame is looked for at a size one pass finds well; passes that small see the picture
// inside a border of the network's mean colour (zero input) a quarter of that side wide, the context
// around a face that the network expects. On crops of the marked photographs in which the face fills
// 85 % of the frame's height, 10 of 11 faces are boxed (7 with the pyramid ending at 240 and no border).
constexpr double kFrameFillingSide = 160.0;
constexpr double kContextBorder = 0.25;
// The first level's input is at most this many pixels (about 2048 x 2048): in larger images the
// smallest face found grows rather than the memory (the network's buffers take ~60 bytes a pixel).
constexpr double kLargestInputPixels = 4194304.0;
// Threads that pay: each takes at least this many pixels of the picture (a 320 x 240 one keeps four
// busy); with more, the layers' task sets are too short and the waiting and cache traffic cost more
// than the extra threads save.
constexpr int kPixelsPerThread = 19200;
// Suppression: a box goes when its intersection over union with a stronger box exceeds kOverlapLimit,
// or when their intersection covers more than kNestedLimit of the smaller one (a coarse pass's loose
// box around a face a finer pass found, or a fragment inside a face).
constexpr float kOverlapLimit = 0.4f;
constexpr float kNestedLimit = 0.6f;
// Face boxes are 0.86 to 1.32 times as wide as high (1st and 99th percentile over the marked photos,
// all sizes); boxes outside these limits are not faces.
constexpr float kMinAspect = 0.7f;
constexpr float kMaxAspect = 1.6f;
constexpr float kRawScore = 0.3f;  // score floor of the raw boxes (minNeighbors 0)
// The first pass's shifted grid runs only around first-grid cells with an anchor scoring at least
// this. Over the marked photographs at 24 to 40 pixels recall is the same as with the shifted grid
// everywhere up to a gate of 0.2 (0.3 loses a face); at 0.1 the shifted grid looks at about a third
// of the cells of those busy group photographs, and at none of a picture without faces.
constexpr float kShiftedGridGate = 0.1f;

const float kMeanRgb[3] = {117.001f, 114.697f, 97.404f};

typedef float v4f __attribute__((vector_size(16)));
inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void prepareInput(const haar::View& v, double f, int nw, int nh, facenet::Network* net, ThreadPool* pool,
                  int border) {
    const long stride = net->inputRowStride();
    float* base = net->input() + border * stride + 3L * border;
    const int ch = v.channels;
    const int ri = ch >= 3 ? 2 : 0, gi = ch >= 3 ? 1 : 0;
    auto put = [&](float* o, float r, float g, float b) {
        o[0] = (r - kMeanRgb[0]) * (1.0f / 255.0f);
        o[1] = (g - kMeanRgb[1]) * (1.0f / 255.0f);
        o[2] = (b - kMeanRgb[2]) * (1.0f / 255.0f);
    };
    if (f >= 1.0) {
        // Separable: each source row is converted (normalised R, G, B and a spare float per pixel,
        // so that a pixel is one 4-float vector) and resampled across once, then each output row
        // blends two of those rows. Explicit vectors: -O2 leaves both loops scalar.
        std::vector<int> x0(nw);
        std::vector<float> fx(nw);
        for (int x = 0; x < nw; ++x) {
            const double sx = std::clamp((x + 0.5) / f - 0.5, 0.0, v.width - 1.0);
            x0[x] = std::max(0, std::min(static_cast<int>(sx), v.width - 2));
            fx[x] = static_cast<float>(sx - x0[x]);
        }
        const long rowFloats = 3L * nw, acrossStride = rowFloats + 4;  // + 4: the last pixel's store
        std::vector<float>& scratch = net->inputScratch();
        scratch.resize(static_cast<std::size_t>(v.height * acrossStride));
        float* across = scratch.data();
        const v4f mean = {kMeanRgb[0], kMeanRgb[1], kMeanRgb[2], 0.0f};
        auto acrossRow = [&](int y) {
            const unsigned char* p = v.row(y);
            std::vector<float> source(4 * (static_cast<std::size_t>(v.width) + 1));  // one row, in L1
            float* s = source.data();
            for (int x = 0; x < v.width; ++x, p += ch) {
                const v4f rgb = {static_cast<float>(p[ri]), static_cast<float>(p[gi]),
                                 static_cast<float>(p[0]), 0.0f};
                store4(s + 4 * x, (rgb - mean) * (1.0f / 255.0f));
            }
            // The pixel past the last: a one-pixel-wide image blends with itself.
            store4(s + 4 * v.width, load4(s + 4 * (v.width - 1)));
            float* o = across + y * acrossStride;
            for (int x = 0; x < nw; ++x, o += 3) {
                const v4f a = load4(s + 4 * x0[x]), b = load4(s + 4 * x0[x] + 4);
                store4(o, a + (b - a) * fx[x]);  // the spare float lands on the next pixel's R
            }
        };
        auto blendRow = [&](int y) {
            const double sy = std::clamp((y + 0.5) / f - 0.5, 0.0, v.height - 1.0);
            const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, v.height - 1);
            const float fy = static_cast<float>(sy - y0);
            const float* a = across + y0 * acrossStride;
            const float* b = across + y1 * acrossStride;
            float* o = base + y * stride;
            long i = 0;
            for (; i + 4 <= rowFloats; i += 4) {
                const v4f va = load4(a + i);
                store4(o + i, va + (load4(b + i) - va) * fy);
            }
            for (; i < rowFloats; ++i) o[i] = a[i] + (b[i] - a[i]) * fy;  // not past the row: its border
        };
        if (pool && static_cast<double>(nw) * nh > 20000) {
            pool->run(v.height, acrossRow);
            pool->run(nh, blendRow);
        } else {
            for (int y = 0; y < v.height; ++y) acrossRow(y);
            for (int y = 0; y < nh; ++y) blendRow(y);
        }
        return;
    }
    auto reduceRow = [&](int y) {
        const int ya = std::min(v.height - 1, static_cast<int>(y / f)),
                  yb = std::max(ya + 1, std::min(v.height, static_cast<int>((y + 1) / f)));
        float* o = base + y * stride;
        for (int x = 0; x < nw; ++x, o += 3) {
            const int xa = std::min(v.width - 1, static_cast<int>(x / f)),
                      xb = std::max(xa + 1, std::min(v.width, static_cast<int>((x + 1) / f)));
            float s[3] = {0, 0, 0};
            for (int yy = ya; yy < yb; ++yy) {
                const unsigned char* p = v.row(yy) + xa * ch;
                for (int xx = xa; xx < xb; ++xx, p += ch) s[0] += p[ri], s[1] += p[gi], s[2] += p[0];
            }
            const float n = static_cast<float>((yb - ya) * (xb - xa));
            put(o, s[0] / n, s[1] / n, s[2] / n);
        }
    };
    if (pool && static_cast<double>(nw) * nh > 20000)
        pool->run(nh, reduceRow);
    else
        for (int y = 0; y < nh; ++y) reduceRow(y);
}

float scoreThreshold(int minNeighbors) {
    return minNeighbors <= 0 ? kRawScore : std::min(0.9f, 0.3f + 0.1f * static_cast<float>(minNeighbors));
}

double levelRatio(double scaleFactor) { return std::clamp(std::pow(scaleFactor, 6.0), 2.0, 4.0); }

std::vector<Pass> passSchedule(int width, int height, double smallestFace, double scaleFactor) {
    const double ratio = levelRatio(scaleFactor);
    const double cap = std::sqrt(kLargestInputPixels / (static_cast<double>(width) * height));
    // The first pass brings the smallest face to the size the network finds reliably; the others
    // start from the older 32-pixel level, so the larger faces are looked for as before.
    const double first = std::min(kReliableFaceAtInput / smallestFace, cap);
    const double base = std::min(kCoarseFaceAtInput / smallestFace, cap);
    std::vector<Pass> passes;
    for (int level = 0;; ++level) {
        const double f = level == 0 ? first : base / std::pow(ratio, level);
        const Pass p{f, static_cast<int>(std::lround(width * f)), static_cast<int>(std::lround(height * f))};
        if (std::min(p.width, p.height) < kSmallestInput) break;
        passes.push_back(p);
        if (std::min(width, height) * f <= kFrameFillingSide) break;
    }
    return passes;
}

std::vector<FaceBox> detectBoxes(TsHidHaarClassifierCascade* c, const haar::View& v, double scaleFactor,
                                 float minScore) {
    std::vector<FaceBox> boxes;
    ThreadPool* pool = c->threadPool();
    if (pool)
        pool->setLimit(std::max(2, static_cast<int>(std::int64_t(v.width) * v.height / kPixelsPerThread)));
    const std::vector<Pass> passes =
        passSchedule(v.width, v.height, c->window.width * c->startScale, scaleFactor);
    for (std::size_t level = 0; level < passes.size(); ++level) {
        const Pass& p = passes[level];
        if (c->networks.size() <= level) c->networks.push_back(std::make_unique<facenet::Network>());
        facenet::Network* net = c->networks[level].get();
        const int side = std::min(p.width, p.height);
        const int border =
            side <= kFrameFillingSide ? static_cast<int>(std::lround(kContextBorder * side)) : 0;
        net->prepare(p.width + 2 * border, p.height + 2 * border);
        if (border > 0)
            for (int y = 0; y < p.height + 2 * border; ++y)
                std::fill_n(net->input() + y * net->inputRowStride(), 3L * (p.width + 2 * border), 0.0f);
        prepareInput(v, p.factor, p.width, p.height, net, pool, border);
        const float inv = static_cast<float>(1.0 / p.factor);
        const float shift = static_cast<float>(border);
        for (const facenet::Box& b : net->run(minScore, pool, level == 0, kShiftedGridGate))
            boxes.push_back({{(b.x0 - shift) * inv, (b.y0 - shift) * inv, (b.x1 - shift) * inv,
                              (b.y1 - shift) * inv, b.score},
                             static_cast<int>(level),
                             (b.x1 - b.x0)});
    }
    return boxes;
}

std::vector<FaceBox> mergeBoxes(std::vector<FaceBox> boxes) {
    std::erase_if(boxes, [](const FaceBox& f) {
        const float w = f.box.x1 - f.box.x0, h = f.box.y1 - f.box.y0;
        return !(w >= kMinAspect * h && w <= kMaxAspect * h);
    });
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const FaceBox& a, const FaceBox& b) { return a.box.score > b.box.score; });
    std::vector<FaceBox> kept;
    for (const FaceBox& f : boxes) {
        const facenet::Box& b = f.box;
        const float area = (b.x1 - b.x0) * (b.y1 - b.y0);
        bool overlaps = false;
        for (const FaceBox& kf : kept) {
            const facenet::Box& k = kf.box;
            const float iw = std::min(b.x1, k.x1) - std::max(b.x0, k.x0);
            const float ih = std::min(b.y1, k.y1) - std::max(b.y0, k.y0);
            if (iw <= 0 || ih <= 0) continue;
            const float inter = iw * ih, keptArea = (k.x1 - k.x0) * (k.y1 - k.y0);
            if (inter > kOverlapLimit * (area + keptArea - inter) ||
                inter > kNestedLimit * std::min(area, keptArea)) {
                overlaps = true;
                break;
            }
        }
        if (!overlaps) kept.push_back(f);
    }
    return kept;
}

std::vector<FaceBox> detectFaces(TsHidHaarClassifierCascade* c, const haar::View& v, double scaleFactor,
                                 int minNeighbors) {
    std::vector<FaceBox> found = detectBoxes(c, v, scaleFactor, scoreThreshold(minNeighbors));
    return minNeighbors > 0 ? mergeBoxes(std::move(found)) : found;
}

std::vector<TsRect> detect(TsHidHaarClassifierCascade* c, const haar::View& v, double scaleFactor,
                           int minNeighbors) {
    std::vector<TsRect> out;
    for (const FaceBox& fb : detectFaces(c, v, scaleFactor, minNeighbors)) {
        const facenet::Box& b = fb.box;
        const float x0 = std::max(0.0f, b.x0), y0 = std::max(0.0f, b.y0);
        const float x1 = std::min(static_cast<float>(v.width), b.x1),
                    y1 = std::min(static_cast<float>(v.height), b.y1);
        const int x = static_cast<int>(std::lround(x0)), y = static_cast<int>(std::lround(y0));
        const int w = static_cast<int>(std::lround(x1)) - x, h = static_cast<int>(std::lround(y1)) - y;
        if (w >= 1 && h >= 1) out.push_back({x, y, w, h});
    }
    return out;
}

}  // namespace tarsel::face
