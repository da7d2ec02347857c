#include "ball.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bouncingball {

namespace {

// Position along a segment of length span, bouncing at both ends, after travelling s from its start.
double bounce(double s, double span) {
    if (span <= 0) return 0;
    double m = std::fmod(s, 2 * span);
    if (m < 0) m += 2 * span;
    return m <= span ? m : 2 * span - m;
}

}  // namespace

bool isOfferedSize(int width, int height) {
    for (const Size& s : kSizes)
        if (s.width == width && s.height == height) return true;
    return false;
}

bool validSettings(const BouncingBallSettings& s) {
    return s.radius >= 2 && s.radius <= 200 && s.speed >= 0 && s.speed <= 2000 && s.ballColour <= 0xFFFFFF &&
           s.backgroundColour <= 0xFFFFFF && isOfferedSize(s.imageWidth, s.imageHeight);
}

int drawnRadius(const BouncingBallSettings& s) {
    return std::max(1, std::min(s.radius, std::min(s.imageWidth, s.imageHeight) / 3));
}

void ballPosition(const BouncingBallSettings& s, std::int64_t time100ns, float* x, float* y) {
    const double r = drawnRadius(s);
    const double t = double(time100ns) / 1e7;
    // Different speeds along the axes so the ball visits the whole frame; a fixed start off-centre.
    const double spanX = s.imageWidth - 1 - 2 * r, spanY = s.imageHeight - 1 - 2 * r;
    *x = float(r + bounce(0.3 * spanX + s.speed * t, spanX));
    *y = float(r + bounce(0.2 * spanY + 0.75 * s.speed * t, spanY));
}

void drawFrame(const BouncingBallSettings& s, std::int64_t time100ns, std::uint8_t* rows, std::ptrdiff_t step,
               bool topDown) {
    const int w = s.imageWidth, h = s.imageHeight;
    const std::uint8_t bg[3] = {std::uint8_t(s.backgroundColour), std::uint8_t(s.backgroundColour >> 8),
                                std::uint8_t(s.backgroundColour >> 16)};
    const std::uint8_t fg[3] = {std::uint8_t(s.ballColour), std::uint8_t(s.ballColour >> 8),
                                std::uint8_t(s.ballColour >> 16)};
    auto row = [&](int y) { return rows + (topDown ? y : h - 1 - y) * step; };  // y: picture row
    // The background: one row built once, copied to every row.
    std::uint8_t* first = row(0);
    for (int x = 0; x < w; ++x) std::memcpy(first + 3 * x, bg, 3);
    for (int y = 1; y < h; ++y) std::memcpy(row(y), first, std::size_t(w) * 3);

    float cx, cy;
    ballPosition(s, time100ns, &cx, &cy);
    const double r = drawnRadius(s);
    const int x0 = std::max(0, int(std::floor(cx - r - 1))), x1 = std::min(w - 1, int(std::ceil(cx + r + 1)));
    const int y0 = std::max(0, int(std::floor(cy - r - 1))), y1 = std::min(h - 1, int(std::ceil(cy + r + 1)));
    const double inner = (r - 0.5) * (r - 0.5), outer = (r + 0.5) * (r + 0.5);
    for (int y = y0; y <= y1; ++y) {
        std::uint8_t* p = row(y);
        const double dy = y - cy;
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, d2 = dx * dx + dy * dy;
            if (d2 >= outer) continue;
            std::uint8_t* px = p + 3 * x;
            if (d2 <= inner) {
                std::memcpy(px, fg, 3);
                continue;
            }
            // The rim: coverage from the distance to the edge, so the ball moves smoothly.
            const double a = r + 0.5 - std::sqrt(d2);
            for (int c = 0; c < 3; ++c) px[c] = std::uint8_t(std::lround(bg[c] + a * (fg[c] - bg[c])));
        }
    }
}

}  // namespace bouncingball
