// A round object's centre from the share of each edge pixel it covers (tarsel/outline.h).
#include "tarsel/outline.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tarsel/internal/core.h"

using tarsel::fail;

namespace {

// Half the width of the band around the outline where pixels are mixed: anti-aliasing, and a blur of
// up to about one pixel, spread an edge over less than this either side.
constexpr double kEdgeHalfWidth = 2.2;
// Once the outline is known to a fraction of a pixel, only pixels this close to it are measured.
constexpr double kTransitionHalfWidth = 1.5;
// A narrow pass moves the estimate about half the way to where it settles (pixels just outside the
// band count as the estimate has them); going on past it that much settles it in fewer passes.
constexpr double kRelax = 1.3;
// The colour samples lie this far inside and outside the band, clear of the mixed pixels.
constexpr double kSampleGap = 1.0;
constexpr double kMinRadius = 2.0;
// How strongly an edge pixel's brightness is held to the object's colour sampled inside (relative to
// its squared length): weak, so that shading at the edge costs nothing against a clear background.
constexpr float kBrightnessPull = 0.02f;
// Two background samples further apart than this (squared distance of their B, G, R) show an edge in
// the background: a board's square, a tile's grout, another object.
constexpr int kMaxBackgroundSpread = 3 * 20 * 20;
// A share further than this from what the disc of the estimate gives the pixel is another colour's
// doing (a background that changes between the pixel and its sample), not the object's edge.
constexpr float kMaxShareMiss = 0.5f;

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

// The outline's shape as the box has it, for judging edge pixels: its radius in direction (ux, uy) is
// radius (1 + e cos 2(phi - angle)), an ellipse to first order (perspective and the lens stretch a
// ball's image towards the picture's edges).
struct Shape {
    float e = 0, c2 = 1, s2 = 0;
    float at(float ux, float uy) const { return 1 + e * ((ux * ux - uy * uy) * c2 + 2 * ux * uy * s2); }
};

// A direction from the centre as a number in [0, 4): 0 along +x, 1 along +y, 2 along -x, 3 along -y,
// linear in the slope within each quarter (one division, no arc tangent).
inline float diamondAngle(float x, float y) {
    if (y >= 0) return x >= 0 ? (x + y > 0 ? y / (x + y) : 0) : 1 - x / (y - x);
    return x < 0 ? 2 - y / (-x - y) : 3 + x / (x - y);
}

// One direction's colour samples and what the share of its edge pixels needs from them. The share of a
// pixel p comes from the object's colour f (at some brightness) and the background's b:
// p - b = a f - share b, least squares over the three channels, with a weak pull of the brightness
// a / share towards f's own (kBrightnessPull). Against a dark or grey background of f's direction the
// data cannot tell coverage from brightness, and the pull then gives the plain mix of f and b; against
// a clear background it leaves the brightness free.
struct Direction {
    float f[3], b[3];
    float fb, bb;         // f·b, b·b
    float m00, m01, inv;  // the normal equations' terms and 1 / determinant
    float ux, uy;         // the direction
    float outline;        // the estimate's radius this way, pixels
    bool reliable;        // the background is one colour here and the colours tell apart
    bool weak;            // f and b alike: nothing to measure
};

Direction direction(const Pixels& px, float cx, float cy, float ux, float uy, float inner, float outer,
                    float further) {
    const auto at = [&](float x, float y) { return px.at(long(x + 0.5f), long(y + 0.5f)); };
    const unsigned char* f = at(cx + ux * inner, cy + uy * inner);
    const unsigned char* b = at(cx + ux * outer, cy + uy * outer);
    const unsigned char* b2 = at(cx + ux * further, cy + uy * further);
    Direction d{};
    float ff = 0;
    int spread = 0;
    for (int c = 0; c < 3; ++c) {
        d.f[c] = f[c];
        d.b[c] = b[c];
        ff += d.f[c] * d.f[c];
        d.bb += d.b[c] * d.b[c];
        d.fb += d.f[c] * d.b[c];
        spread += (int(b[c]) - int(b2[c])) * (int(b[c]) - int(b2[c]));
    }
    // Normal equations of |q - a f + share b|² + pull ff (a - share)².
    const float pull = kBrightnessPull * ff;
    d.m00 = ff + pull;
    d.m01 = -d.fb - pull;
    const float m11 = d.bb + pull, det = d.m00 * m11 - d.m01 * d.m01;
    // det = pull |f - b|² ff / ff for the plain mix alone; far below it nothing tells the colours apart.
    const float dd = ff - 2 * d.fb + d.bb;
    d.weak = !(det > 0.25f * pull * dd) || !(dd > 3 * 16 * 16);
    d.inv = d.weak ? 0 : 1 / det;
    d.reliable = !d.weak && spread <= kMaxBackgroundSpread;
    return d;
}

// One pass: the covered area's centre and radius over the disc of radius + halfWidth around e; the
// pixels within radius - halfWidth count whole. The colour samples are taken once per direction, as
// many directions as the outline has pixels round. An edge pixel whose background is not one colour
// (the two samples outside it disagree: a board's squares, another object) or whose share comes out
// far from what the estimate's outline gives it says nothing reliable; it counts with the estimate's
// share, so it neither pulls the centre nor hides the others. False when the samples leave the frame,
// or when the colours cannot be told apart in most directions. With sample false the colour samples
// of the last pass are used again.
bool outlinePass(const Pixels& px, const Estimate& e, const Shape& shape, double halfWidth,
                 double sampleWidth, bool sample, std::vector<Direction>& directions, Estimate* out) {
    const double rin = std::max(0.0, e.radius - halfWidth), rout = e.radius + halfWidth;
    const float inner = float(std::max(0.0, e.radius - sampleWidth - kSampleGap));
    const float outer = float(e.radius + sampleWidth + kSampleGap);
    const float further = outer + float(kSampleGap);
    if (e.cx - further < 1 || e.cy - further < 1 || e.cx + further > px.width() - 2 ||
        e.cy + further > px.height() - 2)
        return false;
    const float cx = float(e.cx), cy = float(e.cy), radius = float(e.radius);
    if (!sample) {
        // The estimate moved by a fraction of a pixel since the colours were sampled: the same samples.
        for (Direction& d : directions) d.outline = radius * shape.at(d.ux, d.uy);
    }
    const int count =
        sample ? std::clamp(int(2 * std::numbers::pi * rout), 16, 4096) : int(directions.size());
    if (sample) directions.resize(static_cast<std::size_t>(count));
    int weakCount = 0;
    for (int k = 0; k < count && sample; ++k) {
        const float a = (float(k) + 0.5f) * 4.0f / float(count);
        const int quarter = std::min(3, int(a));
        const float t = a - float(quarter);
        float ux = 1 - t, uy = t;
        for (int q = 0; q < quarter; ++q) std::swap(ux, uy), ux = -ux;  // a quarter turn each
        const float norm = 1 / std::sqrt(ux * ux + uy * uy);
        ux *= norm, uy *= norm;
        directions[k] = direction(px, cx, cy, ux, uy, inner, outer, further);
        directions[k].ux = ux;
        directions[k].uy = uy;
        directions[k].outline = radius * shape.at(ux, uy);
        weakCount += directions[k].weak;
    }
    if (weakCount * 2 > count) return false;
    const float perQuarter = float(count) / 4;

    const double rin2 = rin * rin, rout2 = rout * rout;
    double sx = 0, sy = 0, area = 0;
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
        const float fy = float(dy);
        float rowArea = 0, rowX = 0;
        const auto edgePixel = [&](long x) {
            const float dx = float(x) - cx;
            const int k = std::min(count - 1, int(diamondAngle(dx, fy) * perQuarter));
            const Direction& dir = directions[static_cast<std::size_t>(k)];
            const float disc = std::clamp(dir.outline - std::sqrt(dx * dx + fy * fy) + 0.5f, 0.0f, 1.0f);
            float share = disc;
            if (dir.reliable) {
                const unsigned char* p = px.at(x, y);
                const float fp = dir.f[0] * p[0] + dir.f[1] * p[1] + dir.f[2] * p[2];
                const float bp = dir.b[0] * p[0] + dir.b[1] * p[1] + dir.b[2] * p[2];
                const float fq = fp - dir.fb, bq = bp - dir.bb;
                const float measured = (dir.m00 * -bq - dir.m01 * fq) * dir.inv;
                if (std::abs(measured - disc) < kMaxShareMiss) share = measured;
            }
            rowArea += share;
            rowX += share * dx;
        };
        for (long x = xa; x < std::min(ia, xb + 1); ++x) edgePixel(x);
        for (long x = std::max(ib + 1, ia); x <= xb; ++x) edgePixel(x);
        area += rowArea;
        sx += rowX;
        sy += double(rowArea) * dy;
    }
    if (!(area > std::numbers::pi * kMinRadius * kMinRadius)) return false;
    *out = {e.cx + sx / area, e.cy + sy / area, std::sqrt(area / std::numbers::pi)};
    return std::isfinite(out->cx) && std::isfinite(out->cy);
}

}  // namespace

bool tsOutlineCentre(const PxlImage* image, const TsBox2D& estimate, TsOutline* outline) {
    const char* fn = "tsOutlineCentre";
    if (!tarsel::checkImage(image, fn)) return false;
    if (!outline) return fail(TS_ERR_NULL, fn, "outline is null");
    if (image->nChannels < 3)
        return fail(TS_ERR_FORMAT, fn, "image has %d channels, expected B,G,R", image->nChannels);
    const Estimate start{estimate.cx, estimate.cy, (estimate.length + estimate.width) / 4.0};
    if (!std::isfinite(start.cx) || !std::isfinite(start.cy) || !(start.radius >= kMinRadius)) return false;
    const Pixels px(image);
    // A wide band first, as the box's size is only roughly the outline's.
    Estimate e;
    Shape shape;
    if (estimate.length + estimate.width > 0) {
        const double a = estimate.angle * std::numbers::pi / 90;  // twice the angle
        shape = {float((estimate.length - estimate.width) / (estimate.length + estimate.width)),
                 float(std::cos(a)), float(std::sin(a))};
    }
    const double wide = std::max(kEdgeHalfWidth, 0.12 * start.radius);
    std::vector<Direction> directions;
    if (!outlinePass(px, start, shape, wide, wide, true, directions, &e)) return false;
    // Then only the pixels near the outline found: those further out or in are background or object
    // whole, and measuring them would only add the background's texture as noise.
    for (int pass = 0; pass < 5; ++pass) {
        Estimate next;
        if (!outlinePass(px, e, shape, kTransitionHalfWidth, kEdgeHalfWidth, pass == 0, directions, &next))
            return false;
        const double moved = std::hypot(next.cx - e.cx, next.cy - e.cy) + std::abs(next.radius - e.radius);
        const double relax = pass + 1 < 5 ? kRelax : 1.0;
        e = {e.cx + relax * (next.cx - e.cx), e.cy + relax * (next.cy - e.cy),
             e.radius + relax * (next.radius - e.radius)};
        if (moved < 0.03) break;
    }
    if (std::hypot(e.cx - start.cx, e.cy - start.cy) > start.radius / 2 || !(e.radius >= kMinRadius))
        return false;
    *outline = {static_cast<float>(e.cx), static_cast<float>(e.cy), static_cast<float>(e.radius)};
    return true;
}
