// A round object's centre from the share of each edge pixel it covers (tarsel/outline.h).
#include "tarsel/outline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarsel/internal/core.h"

using tarsel::fail;

namespace {

// Half the width of the band around the outline where pixels are mixed: anti-aliasing, and a blur of
// up to about one pixel, spread an edge over less than this either side.
constexpr double kEdgeHalfWidth = 3.0;
// The colour samples lie this far inside and outside the band, clear of the mixed pixels.
constexpr double kSampleGap = 1.5;
constexpr double kMinRadius = 2.0;
// Object and background colours closer in direction than this (sine squared of the angle between
// them) cannot tell coverage from brightness; such pixels take the plain two-colour mix instead.
constexpr double kMinSeparation = 0.02;

class Pixels {
  public:
    explicit Pixels(const PxlImage* image)
        : m_data(image->imageData),
          m_step(image->widthStep),
          m_channels(image->nChannels),
          m_width(image->width),
          m_height(image->height) {}
    const unsigned char* at(long x, long y) const { return m_data + y * m_step + x * m_channels; }
    int width() const { return m_width; }
    int height() const { return m_height; }

  private:
    const unsigned char* m_data;
    long m_step;
    long m_channels;
    int m_width, m_height;
};

struct Estimate {
    double cx, cy, radius;
};

// The share of pixel p covered by the object, from the object's colour f (at some brightness) and the
// background's b: p - b = a f - share b, least squares over the three channels. Sets *mixed when the
// two colours are too alike in direction and the plain mix of f and b was used.
double coveredShare(const unsigned char* p, const unsigned char* f, const unsigned char* b, bool* mixed) {
    double ff = 0, bb = 0, fb = 0, fq = 0, bq = 0;
    for (int c = 0; c < 3; ++c) {
        const double fc = f[c], bc = b[c], q = double(p[c]) - bc;
        ff += fc * fc;
        bb += bc * bc;
        fb += fc * bc;
        fq += fc * q;
        bq += bc * q;
    }
    const double det = ff * bb - fb * fb;
    *mixed = !(det > kMinSeparation * ff * bb);
    if (!*mixed) return (fb * fq - ff * bq) / det;
    // p = b + share (f - b)
    const double dd = ff - 2 * fb + bb, dq = fq - bq;
    return dd > 1 ? dq / dd : 0.5;
}

// One pass: the covered area's centre and radius over the disc of radius + halfWidth around e; the
// pixels within radius - halfWidth count whole. False when the samples leave the frame or too many
// pixels could not be told apart.
bool outlinePass(const Pixels& px, const Estimate& e, double halfWidth, Estimate* out) {
    const double rin = std::max(0.0, e.radius - halfWidth), rout = e.radius + halfWidth;
    const double inner = std::max(0.0, rin - kSampleGap), outer = rout + kSampleGap;
    if (e.cx - outer < 1 || e.cy - outer < 1 || e.cx + outer > px.width() - 2 || e.cy + outer > px.height() - 2)
        return false;
    const double rin2 = rin * rin, rout2 = rout * rout;
    double sx = 0, sy = 0, area = 0;
    long band = 0, mixed = 0;
    const long y0 = std::lround(std::ceil(e.cy - rout)), y1 = std::lround(std::floor(e.cy + rout));
    for (long y = y0; y <= y1; ++y) {
        const double dy = double(y) - e.cy, dy2 = dy * dy;
        if (dy2 > rout2) continue;
        const double half = std::sqrt(rout2 - dy2);
        const long xa = std::lround(std::ceil(e.cx - half)), xb = std::lround(std::floor(e.cx + half));
        long ia = xb + 1, ib = xb;  // the whole pixels, none by default
        if (dy2 < rin2) {
            const double h = std::sqrt(rin2 - dy2);
            ia = std::max(xa, std::lround(std::ceil(e.cx - h)));
            ib = std::min(xb, std::lround(std::floor(e.cx + h)));
            if (ib < ia) ia = xb + 1, ib = xb;
        }
        if (ib >= ia) {
            const double n = double(ib - ia + 1);
            area += n;
            sx += n * ((ia + ib) / 2.0 - e.cx);
            sy += n * dy;
        }
        const auto edgePixel = [&](long x) {
            const double dx = double(x) - e.cx, d = std::sqrt(dx * dx + dy2);
            const double ux = d > 1e-9 ? dx / d : 0, uy = d > 1e-9 ? dy / d : 0;
            const unsigned char* f = px.at(std::lround(e.cx + ux * inner), std::lround(e.cy + uy * inner));
            const unsigned char* b = px.at(std::lround(e.cx + ux * outer), std::lround(e.cy + uy * outer));
            bool wasMixed = false;
            // Bounded, so that a neighbour of quite another colour cannot outweigh the rest.
            const double share = std::clamp(coveredShare(px.at(x, y), f, b, &wasMixed), -0.5, 1.5);
            ++band;
            mixed += wasMixed;
            area += share;
            sx += share * dx;
            sy += share * dy;
        };
        for (long x = xa; x < std::min(ia, xb + 1); ++x) edgePixel(x);
        for (long x = std::max(ib + 1, ia); x <= xb; ++x) edgePixel(x);
    }
    if (mixed * 2 > band || !(area > std::numbers::pi * kMinRadius * kMinRadius)) return false;
    *out = {e.cx + sx / area, e.cy + sy / area, std::sqrt(area / std::numbers::pi)};
    return std::isfinite(out->cx) && std::isfinite(out->cy);
}

}  // namespace

bool tsOutlineCentre(const PxlImage* image, const TsBox2D& estimate, TsOutline* outline) {
    const char* fn = "tsOutlineCentre";
    if (!tarsel::checkImage(image, fn)) return false;
    if (!outline) return fail(TS_ERR_NULL, fn, "outline is null");
    if (image->nChannels < 3) return fail(TS_ERR_FORMAT, fn, "image has %d channels, expected B,G,R", image->nChannels);
    const Estimate start{estimate.cx, estimate.cy, (estimate.length + estimate.width) / 4.0};
    if (!std::isfinite(start.cx) || !std::isfinite(start.cy) || !(start.radius >= kMinRadius)) return false;
    const Pixels px(image);
    // A wide band first, as the box's size is only roughly the outline's, then a narrow one about the
    // outline found; again while the centre still moves.
    Estimate e;
    if (!outlinePass(px, start, std::max(kEdgeHalfWidth, 0.2 * start.radius), &e)) return false;
    for (int pass = 0; pass < 3; ++pass) {
        Estimate next;
        if (!outlinePass(px, e, kEdgeHalfWidth, &next)) return false;
        const double moved = std::hypot(next.cx - e.cx, next.cy - e.cy);
        e = next;
        if (moved < 0.05) break;
    }
    if (std::hypot(e.cx - start.cx, e.cy - start.cy) > start.radius / 2 || !(e.radius >= kMinRadius))
        return false;
    *outline = {static_cast<float>(e.cx), static_cast<float>(e.cy), static_cast<float>(e.radius)};
    return true;
}
