// Rectangles and lines, clipped to the image, in the image's own row order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tarsel/internal/core.h"

using tarsel::checkImage;
using tarsel::fail;

namespace {

__extension__ typedef __int128 Wide;

constexpr int kMaxThickness = 1000;

// Writes one colour into an image; every write is clipped to the image.
struct Painter {
    unsigned char* data;
    int step;
    int width;
    int height;
    int channels;
    unsigned char color[4];

    // Pixels x0..x1 (included) of row y; out-of-image parts are dropped.
    void span(std::int64_t y, std::int64_t x0, std::int64_t x1) const {
        if (y < 0 || y >= height) return;
        x0 = std::max<std::int64_t>(x0, 0);
        x1 = std::min<std::int64_t>(x1, width - 1);
        if (x0 > x1) return;
        unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * step;
        if (channels == 1) {
            std::memset(p + x0, color[0], static_cast<std::size_t>(x1 - x0 + 1));
            return;
        }
        const int n = std::min(channels, 3);
        for (std::int64_t x = x0; x <= x1; ++x)
            for (int c = 0; c < n; ++c) p[x * channels + c] = color[c];
    }

    void pixel(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * step + x * channels;
        const int n = std::min(channels, 3);
        for (int c = 0; c < n; ++c) p[c] = color[c];
    }

    void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const {
        y0 = std::max<std::int64_t>(y0, 0);
        y1 = std::min<std::int64_t>(y1, height - 1);
        for (std::int64_t y = y0; y <= y1; ++y) span(y, x0, x1);
    }
};

bool makePainter(PxlImage* image, double color, const char* fn, Painter* p) {
    if (!checkImage(image, fn)) return false;
    *p = Painter{image->imageData, image->widthStep, image->width, image->height, image->nChannels, {}};
    return tarsel::colorToChannels(color, image->nChannels, p->color, fn);
}

// floor(a / b) for b > 0.
inline std::int64_t floorDiv(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return static_cast<std::int64_t>(q);
}

// One-pixel line. Along the major axis every step k sets one pixel whose minor coordinate is the
// ideal line's, rounded half up; 4-connectivity adds, where the minor coordinate steps, the one of
// the two corner pixels nearer the ideal line.
void thinLine(const Painter& p, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
              bool four) {
    const bool xMajor = std::llabs(x1 - x0) >= std::llabs(y1 - y0);
    // Work in (major, minor) coordinates.
    const std::int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
    const std::int64_t a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
    const std::int64_t majorSize = xMajor ? p.width : p.height;
    const std::int64_t n = std::llabs(a1 - a0);
    const std::int64_t sa = a1 >= a0 ? 1 : -1;
    const std::int64_t db = b1 - b0;
    auto minorAt = [&](std::int64_t k) -> std::int64_t {
        if (n == 0) return b0;
        return b0 + floorDiv(Wide(2) * k * db + n, Wide(2) * n);
    };
    auto put = [&](std::int64_t a, std::int64_t b) {
        if (xMajor)
            p.pixel(a, b);
        else
            p.pixel(b, a);
    };
    // Steps whose major coordinate lies inside the image.
    std::int64_t kLo = sa > 0 ? -a0 : a0 - (majorSize - 1);
    std::int64_t kHi = sa > 0 ? majorSize - 1 - a0 : a0;
    kLo = std::max<std::int64_t>(kLo, 0);
    kHi = std::min<std::int64_t>(kHi, n);
    for (std::int64_t k = kLo; k <= kHi; ++k) {
        const std::int64_t a = a0 + sa * k, b = minorAt(k);
        put(a, b);
        if (four && k > 0) {
            const std::int64_t prev = minorAt(k - 1);
            if (prev != b) {
                // The corner nearer the ideal line: (a, prev) or (a - sa, b).
                auto off = [&](std::int64_t ma, std::int64_t mb) {
                    const Wide c = Wide(ma - a0) * db - Wide(mb - b0) * (a1 - a0);
                    return c < 0 ? -c : c;
                };
                if (off(a, prev) <= off(a - sa, b))
                    put(a, prev);
                else
                    put(a - sa, b);
            }
        }
    }
}

// Every pixel within r of the segment: each row meets the stroke in one interval, the union of its
// meetings with the two end discs and with the band between them.
void thickLine(const Painter& p, double ax, double ay, double bx, double by, double r) {
    const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    const double ux = len > 0 ? dx / len : 1.0, uy = len > 0 ? dy / len : 0.0;
    const double eps = 1e-9;
    const double rr = r + eps;
    const auto yLo = static_cast<std::int64_t>(std::max(std::ceil(std::min(ay, by) - rr), 0.0));
    const auto yHi =
        static_cast<std::int64_t>(std::min(std::floor(std::max(ay, by) + rr), double(p.height - 1)));
    for (std::int64_t y = yLo; y <= yHi; ++y) {
        double lo = INFINITY, hi = -INFINITY;
        auto disc = [&](double cx, double cy) {
            const double h = rr * rr - (y - cy) * (y - cy);
            if (h < 0) return;
            const double w = std::sqrt(h);
            lo = std::min(lo, cx - w);
            hi = std::max(hi, cx + w);
        };
        disc(ax, ay);
        disc(bx, by);
        if (len > 0) {
            // Band: 0 <= (x-ax)ux + (y-ay)uy <= len and |(x-ax)uy - (y-ay)ux| <= r.
            double bLo = -INFINITY, bHi = INFINITY;
            auto limit = [&](double coef, double offset, double mn, double mx) {
                // mn <= coef * (x - ax) + offset <= mx
                if (std::fabs(coef) < 1e-12) {
                    if (offset < mn - eps || offset > mx + eps) bLo = INFINITY;
                    return;
                }
                double t0 = (mn - eps - offset) / coef + ax, t1 = (mx + eps - offset) / coef + ax;
                if (t0 > t1) std::swap(t0, t1);
                bLo = std::max(bLo, t0);
                bHi = std::min(bHi, t1);
            };
            limit(ux, (y - ay) * uy, 0.0, len);
            limit(uy, -(y - ay) * ux, -r, r);
            if (bLo <= bHi) {
                lo = std::min(lo, bLo);
                hi = std::max(hi, bHi);
            }
        }
        if (lo > hi) continue;
        const double cl = std::max(std::ceil(lo), -1.0), ch = std::min(std::floor(hi), double(p.width));
        if (cl > ch) continue;
        p.span(y, static_cast<std::int64_t>(cl), static_cast<std::int64_t>(ch));
    }
}

}  // namespace

void tsRectangle(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness) {
    const char* fn = "tsRectangle";
    Painter p;
    if (!makePainter(image, color, fn, &p)) return;
    if (thickness == 0 || thickness > kMaxThickness) {
        fail(TS_ERR_ARG, fn, "thickness %d, expected 1 to %d or negative to fill", thickness, kMaxThickness);
        return;
    }
    const std::int64_t x0 = std::min(pt1.x, pt2.x), x1 = std::max(pt1.x, pt2.x);
    const std::int64_t y0 = std::min(pt1.y, pt2.y), y1 = std::max(pt1.y, pt2.y);
    if (thickness < 0) {
        p.fill(x0, y0, x1, y1);
        return;
    }
    const std::int64_t lo = (thickness - 1) / 2, hi = thickness - 1 - lo;
    if (x0 + hi + 1 > x1 - hi - 1 || y0 + hi + 1 > y1 - hi - 1) {  // no hole left
        p.fill(x0 - lo, y0 - lo, x1 + lo, y1 + lo);
        return;
    }
    p.fill(x0 - lo, y0 - lo, x1 + lo, y0 + hi);
    p.fill(x0 - lo, y1 - hi, x1 + lo, y1 + lo);
    p.fill(x0 - lo, y0 + hi + 1, x0 + hi, y1 - hi - 1);
    p.fill(x1 - hi, y0 + hi + 1, x1 + lo, y1 - hi - 1);
}

void tsLine(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness, int connectivity) {
    const char* fn = "tsLine";
    Painter p;
    if (!makePainter(image, color, fn, &p)) return;
    if (thickness < 1 || thickness > kMaxThickness) {
        fail(TS_ERR_ARG, fn, "thickness %d, expected 1 to %d", thickness, kMaxThickness);
        return;
    }
    if (connectivity != 8 && connectivity != 4) {
        fail(TS_ERR_ARG, fn, "connectivity %d, expected 8 or 4", connectivity);
        return;
    }
    if (thickness == 1) {
        thinLine(p, pt1.x, pt1.y, pt2.x, pt2.y, connectivity == 4);
        return;
    }
    thickLine(p, pt1.x, pt1.y, pt2.x, pt2.y, thickness / 2.0);
}
