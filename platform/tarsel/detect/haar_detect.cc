// The Haar cascade engine: integral images, the detection form, the window scan, grouping.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "haar_internal.h"
#include "tarsel/internal/core.h"

namespace tarsel::haar {
namespace {

// Windows whose edge sum is below kEdgeMinPerSide * (width + height) are skipped by the pruning
// flag: less edge than one step of 16 grey levels across the whole window.
constexpr std::uint32_t kEdgeMinPerSide = 64;

// Halves round away from zero, so 2.5 becomes 3. Window sizes, rectangles and scan steps share
// this rounding.
int roundPos(double v) { return static_cast<int>(std::lround(v)); }

// A rectangle of the cascade window scaled to a window of ww x wh, kept inside it.
TsRect scaleRect(const TsRect& r, bool tilted, double s, int ww, int wh) {
    // Position and size are rounded separately, so their sum can pass the rounded window. With x
    // 12, width 12 in a 24-wide window at scale 1.3, the window is 31 wide but x and width both
    // become 16; the clamp below cuts the width to 15. The minimum side of 1 keeps the area that
    // scaleWeaks divides by above zero.
    TsRect q{roundPos(r.x * s), roundPos(r.y * s), std::max(1, roundPos(r.width * s)),
             std::max(1, roundPos(r.height * s))};
    if (!tilted) {
        q.x = std::min(q.x, ww - 1), q.y = std::min(q.y, wh - 1);
        q.width = std::min(q.width, ww - q.x), q.height = std::min(q.height, wh - q.y);
    } else {
        // A tilted rectangle reaches left of x by its height and right by its width, and its depth
        // is the sum of both. The loop trims the longer side, width on a tie, until that depth
        // fits or both sides are 1: y 10, 8 by 6 in a height of 22 goes to 7 by 6, then 6 by 6.
        q.height = std::max(1, std::min(q.height, q.x + 1));
        q.width = std::max(1, std::min(q.width, ww - q.x));
        while (q.y + q.width + q.height > wh && (q.width > 1 || q.height > 1)) {
            if (q.width >= q.height)
                --q.width;
            else
                --q.height;
        }
    }
    return q;
}

// Turns each rectangle into four table offsets relative to the window's corner, so that the scan
// only adds them to a base pointer. The offsets hold for one image width and one scale.
std::vector<ScaledWeak> scaleWeaks(const TsHidHaarClassifierCascade& c, double s, int ww, int wh,
                                   int imageWidth) {
    // These strides must match the layouts that computeIntegrals writes: one extra column for the
    // upright sums, two for the tilted ones.
    const long sumStride = imageWidth + 1, tiltStride = imageWidth + 2;
    std::vector<ScaledWeak> out(c.weaks.size());
    for (std::size_t i = 0; i < c.weaks.size(); ++i) {
        const Weak& w = c.weaks[i];
        ScaledWeak& o = out[i];
        o.tilted = w.tilted;
        o.rectCount = w.rectCount;
        // The leaves are stored right first because the scan indexes them with the result of value
        // < threshold: 0 picks right, 1 picks left.
        o.threshold = w.threshold, o.leaf[0] = w.right, o.leaf[1] = w.left;
        for (int k = 0; k < w.rectCount; ++k) {
            const TsRect q = scaleRect(w.rect[k], w.tilted, s, ww, wh);
            ScaledRect& r = o.rect[k];
            if (!w.tilted) {
                r.p0 = q.y * sumStride + q.x;
                r.p1 = q.y * sumStride + q.x + q.width;
                r.p2 = (q.y + q.height) * sumStride + q.x;
                r.p3 = (q.y + q.height) * sumStride + q.x + q.width;
                // The stored weight was multiplied by the unscaled area at creation; dividing by
                // the rounded, clamped area keeps the response comparable between scales. A 12x12
                // rectangle of weight -1 is stored as -144 and becomes -0.25 at 24x24.
                r.weight = w.weight[k] / static_cast<float>(q.width * q.height);
            } else {
                // T(x, y-1) - T(x+w, y+w-1) - T(x-h, y+h-1) + T(x+w-h, y+w+h-1)
                auto at = [&](int X, int Y) { return static_cast<long>(Y) * tiltStride + X; };
                // The row can be -1 here, and so can the column of p2. Both are stored in the
                // tilted table, and the scan's tilted base pointer is moved by one row and one
                // column to allow for them.
                r.p0 = at(q.x, q.y - 1);
                r.p1 = at(q.x + q.width, q.y + q.width - 1);
                r.p2 = at(q.x - q.height, q.y + q.height - 1);
                r.p3 = at(q.x + q.width - q.height, q.y + q.width + q.height - 1);
                // A tilted rectangle of w by h covers 2 * w * h pixels, the same count that
                // creation multiplied by.
                r.weight = w.weight[k] / static_cast<float>(2 * q.width * q.height);
            }
        }
    }
    return out;
}

template <typename T>
inline T rectSum(const T* base, long p0, long p1, long p2, long p3) {
    // With unsigned T the table entries may have wrapped round; the differences are modular, so
    // the result is still exact as long as the rectangle's own sum fits in T.
    return static_cast<T>(base[p0] - base[p1] - base[p2] + base[p3]);
}

}  // namespace

// Fills the tables that one scan reads, from a packed grey copy of the view. The view's rows may
// run backwards in memory, which is why rows are fetched through v.row. Tables not asked for are
// emptied.
void computeIntegrals(const View& v, bool tilted, bool edges, Integrals* out) {
    const int W = v.width, H = v.height;
    out->width = W, out->height = H;
    std::vector<unsigned char> g(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        const unsigned char* p = v.row(y);
        unsigned char* o = g.data() + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) o[x] = static_cast<unsigned char>(grey(p + x * v.channels, v.channels));
    }
    const std::size_t S = W + 1;
    // Row 0 and column 0 stay zero, so windows touching the top or left edge need no special case.
    // The 32-bit sums can wrap beyond about 16.8 million white pixels, which the differences in
    // the scan tolerate; the squares get 64 bits.
    out->sum.assign(S * (H + 1), 0);
    out->sqsum.assign(S * (H + 1), 0);
    for (int y = 0; y < H; ++y) {
        std::uint32_t rs = 0;
        std::uint64_t rq = 0;
        const unsigned char* p = g.data() + static_cast<std::size_t>(y) * W;
        std::uint32_t* s1 = out->sum.data() + (y + 1) * S + 1;
        const std::uint32_t* s0 = s1 - S;
        std::uint64_t* q1 = out->sqsum.data() + (y + 1) * S + 1;
        const std::uint64_t* q0 = q1 - S;
        for (int x = 0; x < W; ++x) {
            rs += p[x];
            rq += static_cast<std::uint64_t>(p[x]) * p[x];
            // The row's running sum plus the entry above gives the sum of all pixels above and to
            // the left, this one included.
            s1[x] = s0[x] + rs;
            q1[x] = q0[x] + rq;
        }
    }
    if (tilted) {
        // T(X, Y) = T(X-1, Y-1) + T(X+1, Y-1) - T(X, Y-2) + I(X, Y) + I(X, Y-1); beyond the columns
        // stored, T(-2, Y) = T(-1, Y-1) and T(W+1, Y) = T(W, Y-1) (the cones hold the same pixels).
        const long TS = W + 2;
        // The table holds rows -1 to H-1 and columns -1 to W, each shifted by one. T(X, Y) sums
        // the pixels of an upward-opening cone with its tip at (X, Y). In an image of ones, 3
        // wide, T(1, 1) = 1 + 1 - 0 + 1 + 1 = 4: the pixel itself and the three above it.
        out->tilted.assign(static_cast<std::size_t>(TS) * (H + 1), 0);
        std::uint32_t* t = out->tilted.data();
        auto T = [&](int X, int Y) -> std::uint32_t {
            if (Y < 0) return 0;
            // Reads outside the stored columns fall back on the edge column one row up. For Y = 0
            // that row lies above the picture, so the result is 0.
            if (X < -1) return Y >= 1 ? t[(Y - 1 + 1) * TS + 0] : 0;
            if (X > W) return Y >= 1 ? t[(Y - 1 + 1) * TS + (W + 1)] : 0;
            return t[(Y + 1) * TS + (X + 1)];
        };
        auto I = [&](int X, int Y) -> std::uint32_t {
            return X < 0 || X >= W || Y < 0 ? 0 : g[static_cast<std::size_t>(Y) * W + X];
        };
        // Rows must be filled from the top down, since each entry reads the two rows above it; the
        // order within a row does not matter.
        for (int Y = 0; Y < H; ++Y)
            for (int X = -1; X <= W; ++X)
                t[(Y + 1) * TS + (X + 1)] =
                    T(X - 1, Y - 1) + T(X + 1, Y - 1) - T(X, Y - 2) + I(X, Y) + I(X, Y - 1);
    } else {
        out->tilted.clear();
    }
    if (edges) {
        out->edges.assign(S * (H + 1), 0);
        for (int y = 0; y < H; ++y) {
            std::uint64_t rs = 0;
            std::uint64_t* e1 = out->edges.data() + (y + 1) * S + 1;
            const std::uint64_t* e0 = e1 - S;
            for (int x = 0; x < W; ++x) {
                int m = 0;
                // The gradient needs all eight neighbours, so border pixels count as no edge, and
                // an image under 3 pixels wide or high has no edges at all.
                if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
                    const unsigned char* a = g.data() + static_cast<std::size_t>(y - 1) * W + x;
                    const unsigned char* b = a + W;
                    const unsigned char* c = b + W;
                    const int gx = (a[1] + 2 * b[1] + c[1]) - (a[-1] + 2 * b[-1] + c[-1]);
                    const int gy = (c[-1] + 2 * c[0] + c[1]) - (a[-1] + 2 * a[0] + a[1]);
                    m = std::abs(gx) + std::abs(gy);
                    // Weak gradients are dropped before summing, so that faint noise spread over a
                    // large window does not add up to an edge.
                    if (m < kEdgeFloor) m = 0;
                }
                rs += static_cast<std::uint64_t>(m);
                e1[x] = e0[x] + rs;
            }
        }
    } else {
        out->edges.clear();
    }
}

// Merges overlapping hits by union-find and returns one averaged rectangle per group that is large
// enough. With minNeighbors at 0 or below, the raw hits come back ungrouped and in scan order.
std::vector<TsRect> groupRectangles(const std::vector<TsRect>& rects, int minNeighbors) {
    if (minNeighbors <= 0) return rects;
    const int n = static_cast<int>(rects.size());
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    auto similar = [](const TsRect& a, const TsRect& b) {
        // All four sides must agree within a tenth of the summed smaller width and height: for two
        // 24x24 squares d is 4.8, so an offset of 4 pixels matches and 5 does not.
        const double d = 0.2 * 0.5 * (std::min(a.width, b.width) + std::min(a.height, b.height));
        return std::abs(a.x - b.x) <= d && std::abs(a.y - b.y) <= d &&
               std::abs(a.x + a.width - b.x - b.width) <= d && std::abs(a.y + a.height - b.y - b.height) <= d;
    };
    // Similarity is passed on through chains: if A matches B and B matches C, all three share a
    // group even when A and C are too far apart to match. The time grows with the square of the
    // number of hits.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (similar(rects[i], rects[j])) parent[find(i)] = find(j);

    struct Group {
        long x = 0, y = 0, w = 0, h = 0;
        int count = 0;
        TsRect mean() const {
            // Integer division rounded to nearest, halves up, for sums that are not negative: a
            // sum of 7 over 2 members gives (14 + 2) / 4 = 4.
            auto avg = [&](long v) { return static_cast<int>((2 * v + count) / (2 * count)); };
            return {avg(x), avg(y), avg(w), avg(h)};
        }
    };
    std::vector<Group> groups(n);
    for (int i = 0; i < n; ++i) {
        // Groups are indexed by root, so entries that are not roots keep a count of 0 and fall out
        // at the next filter.
        Group& g = groups[find(i)];
        g.x += rects[i].x, g.y += rects[i].y, g.w += rects[i].width, g.h += rects[i].height;
        ++g.count;
    }
    std::vector<std::pair<TsRect, int>> kept;
    for (const Group& g : groups)
        if (g.count > minNeighbors) kept.push_back({g.mean(), g.count});

    // A group lying inside a stronger one is a part of the same object found at a smaller scale.
    std::vector<TsRect> out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const TsRect& r = kept[i].first;
        bool inside = false;
        for (std::size_t j = 0; j < kept.size() && !inside; ++j) {
            // Only a strictly larger group can absorb another, so two groups of equal count both
            // survive. The test runs against kept, not out, so a group that is itself dropped
            // still absorbs smaller ones and the order of the groups has no effect.
            if (i == j || kept[j].second <= kept[i].second) continue;
            const TsRect& b = kept[j].first;
            const int dx = roundPos(b.width * 0.2), dy = roundPos(b.height * 0.2);
            inside = r.x >= b.x - dx && r.y >= b.y - dy && r.x + r.width <= b.x + b.width + dx &&
                     r.y + r.height <= b.y + b.height + dy;
        }
        if (!inside) out.push_back(r);
    }
    // The group order so far follows from which hit became the root; sorting gives callers
    // top-to-bottom, left-to-right results.
    std::sort(out.begin(), out.end(), [](const TsRect& a, const TsRect& b) {
        return a.y != b.y ? a.y < b.y : a.x != b.x ? a.x < b.x : a.width < b.width;
    });
    return out;
}

namespace {

// Slides the window over the image at each scale and returns the raw hits, ordered by scale, row
// and column. It works in the cascade's own tables, offset cache and pool, so one cascade must not
// serve two detections at once.
std::vector<TsRect> scanCascade(TsHidHaarClassifierCascade* c, const View& v, double scaleFactor,
                                bool prune) {
    Integrals& ig = c->integrals;
    computeIntegrals(v, c->hasTilted, prune, &ig);
    const int W = v.width, H = v.height;
    const long S = W + 1, TSt = W + 2;
    std::vector<TsRect> raw;
    ThreadPool* pool = c->threadPool();
    // Offsets depend on the image width and the scales only: kept from call to call.
    if (c->scaledWidth != W || c->scaledFactor != scaleFactor) {
        // The image height is not part of the key: it only limits how many levels are reached, and
        // a taller image appends the further ones.
        c->scaled.clear();
        c->scaledWidth = W;
        c->scaledFactor = scaleFactor;
    }
    std::size_t level = 0;
    for (double s = c->startScale;; s *= scaleFactor, ++level) {
        const int ww = roundPos(c->window.width * s), wh = roundPos(c->window.height * s);
        if (ww > W || wh > H) break;
        if (ww < 1 || wh < 1) {
            // An empty entry keeps the cache index equal to the level even when the window rounds
            // to nothing.
            if (c->scaled.size() <= level) c->scaled.emplace_back();
            continue;
        }
        if (c->scaled.size() <= level) c->scaled.push_back(scaleWeaks(*c, s, ww, wh, W));
        const std::vector<ScaledWeak>& weaks = c->scaled[level];
        const int step = std::max(1, roundPos(s));
        // The last position still fits: with H 100, wh 48 and step 2 there are 27 rows, the last
        // at y 52, ending exactly at 100.
        const int rows = (H - wh) / step + 1, cols = (W - ww) / step + 1;
        const double area = static_cast<double>(ww) * wh;
        // For a 24x24 window this is 64 * 48 = 3072. A vertical step of 16 grey levels gives a
        // gradient of 64 in the two columns beside it, so 24 rows * 128 = 3072 just reaches it, if
        // kEdgeFloor lets 64 through.
        const std::uint64_t edgeMin = kEdgeMinPerSide * static_cast<std::uint64_t>(ww + wh);
        const long cw = ww, chS = wh * S;
        // Each row task writes only its own list, so no lock is needed, and joining the lists in
        // row order gives the same result for any number of threads.
        std::vector<std::vector<TsRect>> found(rows);
        auto scanRow = [&](int r) {
            // Locals rather than captures in the window loop: the compiler keeps them in registers.
            const std::uint32_t* sumBase = ig.sum.data();
            const std::uint64_t* sqBase = ig.sqsum.data();
            const std::uint64_t* edgeBase = prune ? ig.edges.data() : nullptr;
            const std::uint32_t* tiltBase = c->hasTilted ? ig.tilted.data() : nullptr;
            const Stage* stBegin = c->stages.data();
            const Stage* stEnd = stBegin + c->stages.size();
            const ScaledWeak* wk = weaks.data();
            const double invArea = 1.0 / area;
            const int y = r * step;
            std::vector<TsRect>& hits = found[r];
            for (int k = 0, x = 0; k < cols; ++k, x += step) {
                const long corner = y * S + x;
                const long p1 = corner + cw, p2 = corner + chS, p3 = corner + chS + cw;
                if (edgeBase && rectSum(edgeBase, corner, p1, p2, p3) < edgeMin) continue;
                const double sum = rectSum(sumBase, corner, p1, p2, p3);
                const double sq = static_cast<double>(rectSum(sqBase, corner, p1, p2, p3));
                // The variance is mean square minus squared mean, over a common denominator.
                // Pixels 10, 10, 20, 20 have sum 60 and squares 1000: (4 * 1000 - 3600) / 16 = 25,
                // a deviation of 5. Thresholds are multiplied by the deviation, which evens out
                // contrast; its floor of 1 keeps nearly flat windows from passing on tiny
                // differences.
                const float var = static_cast<float>((area * sq - sum * sum) * (invArea * invArea));
                const float fs = var > 1.0f ? __builtin_sqrtf(var) : 1.0f;  // standard deviation, at least 1
                const std::uint32_t* su = sumBase + corner;
                const std::uint32_t* ti = tiltBase ? tiltBase + (y + 1) * TSt + (x + 1) : nullptr;
                bool pass = true;
                for (const Stage* st = stBegin; st != stEnd; ++st) {
                    float acc = 0.0f;
                    for (const ScaledWeak *w = wk + st->first, *we = w + st->count; w != we; ++w) {
                        const std::uint32_t* base = w->tilted ? ti : su;
                        // Two rectangles are read without a check because creation refuses
                        // features with fewer than two; only the third is optional.
                        const ScaledRect& r0 = w->rect[0];
                        const ScaledRect& r1 = w->rect[1];
                        float value =
                            r0.weight *
                                static_cast<float>(base[r0.p0] - base[r0.p1] - base[r0.p2] + base[r0.p3]) +
                            r1.weight *
                                static_cast<float>(base[r1.p0] - base[r1.p1] - base[r1.p2] + base[r1.p3]);
                        if (w->rectCount == 3) {
                            const ScaledRect& r2 = w->rect[2];
                            value += r2.weight * static_cast<float>(base[r2.p0] - base[r2.p1] - base[r2.p2] +
                                                                    base[r2.p3]);
                        }
                        // Indexed, not branched: the comparison goes either way from window to window.
                        acc += w->leaf[value < w->threshold * fs];
                    }
                    // The first failed stage ends the window, so later stages cost time only where
                    // the earlier ones passed.
                    if (acc < st->threshold) {
                        pass = false;
                        break;
                    }
                }
                if (pass) hits.push_back({x, y, ww, wh});
            }
        };
        if (pool && rows > 1)
            pool->run(rows, scanRow);
        else
            for (int r = 0; r < rows; ++r) scanRow(r);
        for (const auto& f : found) raw.insert(raw.end(), f.begin(), f.end());
        // Without growth the window would not come to exceed the image, which is the loop's normal
        // exit, so one scanned level is enough.
        if (scaleFactor <= 1.0) break;
    }
    return raw;
}

}  // namespace
}  // namespace tarsel::haar

tarsel::ThreadPool* TsHidHaarClassifierCascade::threadPool() {
    // A count of 0 means one thread per hardware thread, at most 16; an explicit count is not
    // capped here. A null result tells the caller to work on its own thread. The pool stays with
    // the cascade and is replaced only when the count changes.
    const int n = threads > 0 ? threads : std::min(tarsel::ThreadPool::hardwareThreads(), 16);
    if (n <= 1) return nullptr;
    if (!pool || pool->threads() != n) pool = std::make_unique<tarsel::ThreadPool>(n);
    return pool.get();
}

// Checks the whole cascade once and flattens it, so that the scan can run without checks. The
// caller owns the result and frees it with tsReleaseHidHaarClassifierCascade; on a failure the
// partly built object is freed here.
TsHidHaarClassifierCascade* tsCreateHidHaarClassifierCascade(const TsHaarClassifierCascade* cascade,
                                                             const PxlImage* sumImage, double scale) {
    const char* fn = "tsCreateHidHaarClassifierCascade";
    if (!cascade) return tarsel::fail(TS_ERR_NULL, fn, "cascade is null"), nullptr;
    if (sumImage)
        return tarsel::fail(TS_ERR_ARG, fn, "images must be null (integral images are made per detection)"),
               nullptr;
    // Written as a negated range so that NaN is refused too.
    if (!(scale > 0.0 && scale <= 1000.0))
        return tarsel::fail(TS_ERR_ARG, fn, "scale %g is not in (0, 1000]", scale), nullptr;
    auto hid = std::make_unique<TsHidHaarClassifierCascade>();
    hid->startScale = scale;
    hid->window = cascade->origWindowSize;
    if (cascade->builtInFace) {
        // The built-in face detector has no stages to convert, so the checks below are skipped;
        // tsHaarDetectObjects branches on this flag before any scan.
        hid->builtInFace = true;
        hid->window = {24, 24};
        return hid.release();
    }
    const TsSize win = cascade->origWindowSize;
    if (win.width < 1 || win.height < 1)
        return tarsel::fail(TS_ERR_ARG, fn, "window %dx%d", win.width, win.height), nullptr;
    if (cascade->stages.empty()) return tarsel::fail(TS_ERR_ARG, fn, "cascade has no stages"), nullptr;
    for (const TsHaarStageClassifier& st : cascade->stages) {
        if (st.classifiers.empty() || !std::isfinite(st.threshold))
            return tarsel::fail(TS_ERR_ARG, fn, "a stage without weak classifiers or with a bad threshold"),
                   nullptr;
        // The stage must be added before its weak classifiers, as the current size of weaks is its
        // first index. Stages of 3 and 5 classifiers get (0, 3) and (3, 5).
        hid->stages.push_back(
            {st.threshold, static_cast<int>(hid->weaks.size()), static_cast<int>(st.classifiers.size())});
        for (const TsHaarClassifier& c : st.classifiers) {
            const TsHaarFeature& f = c.feature;
            if (f.rectCount < 2 || f.rectCount > 3 || !std::isfinite(c.threshold) ||
                !std::isfinite(c.leftValue) || !std::isfinite(c.rightValue))
                return tarsel::fail(TS_ERR_ARG, fn, "weak classifier with %d rectangles or a bad number",
                                    f.rectCount),
                       nullptr;
            tarsel::haar::Weak w{};
            w.tilted = f.tilted;
            w.rectCount = f.rectCount;
            w.threshold = c.threshold, w.left = c.leftValue, w.right = c.rightValue;
            for (int k = 0; k < f.rectCount; ++k) {
                const TsRect& q = f.rect[k].r;
                // For a tilted rectangle x, y is the top corner, so the height extends to the
                // left: x 5 with height 6 just fits, as 5 - 6 + 1 = 0.
                const bool inside =
                    q.width >= 1 && q.height >= 1 && q.y >= 0 &&
                    (f.tilted ? q.x - q.height + 1 >= 0 && q.x + q.width <= win.width &&
                                    q.y + q.width + q.height <= win.height
                              : q.x >= 0 && q.x + q.width <= win.width && q.y + q.height <= win.height);
                if (!inside || !std::isfinite(f.rect[k].weight))
                    return tarsel::fail(TS_ERR_ARG, fn,
                                        "rectangle %d %d %d %d leaves the %dx%d window or has a bad weight",
                                        q.x, q.y, q.width, q.height, win.width, win.height),
                           nullptr;
                w.rect[k] = q;
                const double area = (f.tilted ? 2.0 : 1.0) * q.width * q.height;
                w.weight[k] = static_cast<float>(f.rect[k].weight * area);
            }
            hid->hasTilted = hid->hasTilted || f.tilted;
            hid->weaks.push_back(w);
        }
    }
    return hid.release();
}

void tsReleaseHidHaarClassifierCascade(TsHidHaarClassifierCascade** cascade) {
    if (!cascade) return;
    delete *cascade;
    *cascade = nullptr;
}

void tsSetHaarThreadCount(TsHidHaarClassifierCascade* cascade, int threads) {
    if (!cascade) return void(tarsel::fail(TS_ERR_NULL, "tsSetHaarThreadCount", "cascade is null"));
    if (threads < 0 || threads > 256)
        return void(tarsel::fail(TS_ERR_ARG, "tsSetHaarThreadCount", "thread count %d", threads));
    // Takes effect at the next detection, when threadPool compares the count with the existing
    // pool.
    cascade->threads = threads;
}

TsSeq* tsHaarDetectObjects(const PxlImage* image, TsHidHaarClassifierCascade* cascade, TsMemStorage* storage,
                           double scaleFactor, int minNeighbors, int flags) {
    const char* fn = "tsHaarDetectObjects";
    if (!tarsel::checkImage(image, fn)) return nullptr;
    if (!cascade) return tarsel::fail(TS_ERR_NULL, fn, "cascade is null"), nullptr;
    if (!storage) return tarsel::fail(TS_ERR_NULL, fn, "storage is null"), nullptr;
    if (!(scaleFactor > 1.0 && scaleFactor <= 100.0))
        return tarsel::fail(TS_ERR_ARG, fn, "scale factor %g is not in (1, 100]", scaleFactor), nullptr;
    if (minNeighbors < 0)
        return tarsel::fail(TS_ERR_ARG, fn, "minimum neighbours %d is negative", minNeighbors), nullptr;
    if (flags & ~TS_HAAR_DO_CANNY_PRUNING)
        return tarsel::fail(TS_ERR_ARG, fn, "unknown flags 0x%x", flags), nullptr;

    const tarsel::Region reg = tarsel::regionOf(image);
    tarsel::haar::View view{reg.data, reg.step, reg.width, reg.height, reg.channels};
    // For a bottom-left origin the view starts at the last stored row and steps backwards, so y 0
    // is the top of the picture and the returned rectangles count down from there.
    if (image->origin == TS_ORIGIN_BL) {
        view.data = reg.data + static_cast<long>(reg.height - 1) * reg.step;
        view.step = -static_cast<long>(reg.step);
    }
    TsSeq* seq = tsCreateSeq(sizeof(TsRect), storage);
    if (!seq) return nullptr;
    std::vector<TsRect> rects;
    if (cascade->builtInFace) {
        // The pruning flag is accepted but has no effect on this path.
        rects = tarsel::face::detect(cascade, view, scaleFactor, minNeighbors);
    } else {
        rects = tarsel::haar::groupRectangles(
            tarsel::haar::scanCascade(cascade, view, scaleFactor, (flags & TS_HAAR_DO_CANNY_PRUNING) != 0),
            minNeighbors);
    }
    // When nothing is found the caller gets an empty sequence; null is kept for errors.
    for (const TsRect& r : rects) tsSeqPush(seq, &r);
    return seq;
}
