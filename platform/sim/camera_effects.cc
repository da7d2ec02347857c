// Vignetting, exposure and white-balance drift, exposure time and rolling shutter.
#include "sim/camera_effects.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "effects_internal.h"
#include "sim/scene.h"

namespace sim {

namespace {

// exposeFrame adds this many bytes into 16-bit sums: 4 · 255 = 1020 fits, and 257 samples would be
// the limit.
constexpr int kExposureSamples = 4;
constexpr int kShutterBands = 8;

double principalX(const CameraDesc& c) { return c.cx < 0 ? (c.width - 1) / 2.0 : c.cx; }
double principalY(const CameraDesc& c) { return c.cy < 0 ? (c.height - 1) / 2.0 : c.cy; }

// Clamps before narrowing, since 256 would otherwise wrap to 0.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The larger distance to an edge on each axis gives the farthest corner, so the gain falls from 1
// at the principal point to 1 - v there and no lower inside the picture. A single-pixel picture
// with a centred principal point has no such distance and gets gain 1.
double vignettingGain(const CameraDesc& c, double x, double y) {
    const double px = principalX(c), py = principalY(c);
    const double farX = std::max(px, c.width - 1 - px), farY = std::max(py, c.height - 1 - py);
    const double corner2 = farX * farX + farY * farY;
    const double r2 = (x - px) * (x - px) + (y - py) * (y - py);
    return corner2 > 0 ? 1 - c.effects.vignetting * r2 / corner2 : 1;
}

// The phase shift means time 0 is not neutral: with a white-balance drift of 0.1 and no exposure
// drift, the gains there are about 0.913, 1 and 1.087. driftPeriod must not be 0.
void channelGains(const CameraDesc& c, double t, double gains[3]) {
    const double phase = 2 * M_PI * t / c.effects.driftPeriod;
    const double e = 1 + c.effects.exposureDrift * std::sin(phase);
    const double w = c.effects.whiteBalanceDrift * std::sin(phase + M_PI / 3);
    gains[0] = e * (1 - w);
    gains[1] = e;
    gains[2] = e * (1 + w);
}

double rowTime(const CameraDesc& c, double t, int row) {
    // A single row would divide by zero below.
    if (c.effects.rollingShutter <= 0 || c.height < 2) return t;
    return t + c.effects.rollingShutter * (static_cast<double>(row) / (c.height - 1) - 0.5);
}

// The offsets are symmetric, so blur stays centred on the row's time: an exposure of 0.04 s gives
// -0.015, -0.005, 0.005 and 0.015. There is at least one offset, which exposeFrame relies on when
// it divides by their number.
std::vector<double> exposureOffsets(const CameraDesc& c) {
    if (c.effects.exposureTime <= 0) return {0.0};
    std::vector<double> out;
    for (int k = 0; k < kExposureSamples; ++k)
        out.push_back(((k + 0.5) / kExposureSamples - 0.5) * c.effects.exposureTime);
    return out;
}

namespace detail {

// Works in three passes: list which rows need which instant, draw each instant once and add it to
// those rows, then divide by the number of samples. drawAt has to fill the whole picture, because
// the buffer is reused without being cleared.
void exposeFrame(const CameraDesc& c, double t, const DrawAt& drawAt, std::uint8_t* pixels, int rowStep,
                 bool bottomUp, int channels) {
    const int w = c.width, h = c.height;
    const std::size_t line = static_cast<std::size_t>(w) * 3;
    // No more bands than rows, so that no band is empty.
    const int bands = c.effects.rollingShutter > 0 ? std::min(h, kShutterBands) : 1;
    const std::vector<double> offsets = exposureOffsets(c);
    std::vector<std::uint16_t> sum(line * static_cast<std::size_t>(h), 0);
    std::vector<std::uint8_t> picture(line * static_cast<std::size_t>(h));
    // Pictures by instant, so that bands sharing an instant share its drawing.
    std::map<double, std::vector<std::pair<int, int>>> rowsAt;
    for (int b = 0; b < bands; ++b) {
        // Each band ends where the next begins, so every row falls in exactly one even when the
        // division is uneven: 10 rows in 8 bands start at 0, 1, 2, 3, 5, 6, 7 and 8.
        const int first = b * h / bands, end = (b + 1) * h / bands;
        const double middle = rowTime(c, t, (first + end - 1) / 2);
        // Instants are shared only when the sums are exactly equal; otherwise each gets its own
        // drawing, up to 32 a frame.
        for (double o : offsets) rowsAt[middle + o].push_back({first, end});
    }
    for (const auto& [instant, spans] : rowsAt) {
        drawAt(instant, picture.data());
        for (const auto& [first, end] : spans)
            for (std::size_t i = static_cast<std::size_t>(first) * line;
                 i < static_cast<std::size_t>(end) * line; ++i)
                sum[i] = static_cast<std::uint16_t>(sum[i] + picture[i]);
    }
    const double n = static_cast<double>(offsets.size());
    for (int y = 0; y < h; ++y) {
        // The sums are top-down; only here does the caller's row order apply. Bytes between the
        // last pixel and rowStep are left alone.
        std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(bottomUp ? h - 1 - y : y) * rowStep;
        const std::uint16_t* in = sum.data() + static_cast<std::size_t>(y) * line;
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) out[x * channels + k] = toByte(in[3 * x + k] / n);
            if (channels == 4) out[x * 4 + 3] = 255;
        }
    }
}

void applyGains(const CameraDesc& c, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                int channels) {
    double gains[3] = {1, 1, 1};
    // Without drift the gains stay exactly 1, which lets the test below return with the pixels
    // untouched.
    if (c.effects.exposureDrift > 0 || c.effects.whiteBalanceDrift > 0) channelGains(c, t, gains);
    const bool vignette = c.effects.vignetting > 0;
    if (!vignette && gains[0] == 1 && gains[1] == 1 && gains[2] == 1) return;
    // vignettingGain, unrolled: 1 - v ((x - px)² + (y - py)²) / r²corner.
    const double px = principalX(c), py = principalY(c);
    const double farX = std::max(px, c.width - 1 - px), farY = std::max(py, c.height - 1 - py);
    const float k = vignette ? static_cast<float>(c.effects.vignetting / (farX * farX + farY * farY)) : 0.0f;
    // The horizontal part of r² is the same in every row, so it is computed once per column.
    std::vector<float> dx2(static_cast<size_t>(c.width));
    for (int x = 0; x < c.width; ++x) dx2[static_cast<size_t>(x)] = static_cast<float>((x - px) * (x - px));
    const float g0 = static_cast<float>(gains[0]), g1 = static_cast<float>(gains[1]),
                g2 = static_cast<float>(gains[2]);
    for (int y = 0; y < c.height; ++y) {
        // y counts picture rows from the top in either layout, so the vignette is not flipped with
        // the buffer.
        std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(bottomUp ? c.height - 1 - y : y) * rowStep;
        const float dy2 = static_cast<float>((y - py) * (y - py));
        for (int x = 0; x < c.width; ++x) {
            const float lens = 1 - k * (dx2[static_cast<size_t>(x)] + dy2);
            std::uint8_t* p = row + x * channels;
            // Adding 0.5 before the truncating cast rounds to nearest: 101 · 0.75 = 75.75 becomes
            // 76. A fourth channel is not touched.
            p[0] = static_cast<std::uint8_t>(std::clamp(p[0] * lens * g0 + 0.5f, 0.0f, 255.0f));
            p[1] = static_cast<std::uint8_t>(std::clamp(p[1] * lens * g1 + 0.5f, 0.0f, 255.0f));
            p[2] = static_cast<std::uint8_t>(std::clamp(p[2] * lens * g2 + 0.5f, 0.0f, 255.0f));
        }
    }
}

}  // namespace detail

}  // namespace sim
