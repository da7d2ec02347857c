// Motion-JPEG coding without the entropy coder: JFIF YCbCr, 4:2:0 chroma, 8 × 8 DCT, quantisation
// with the JPEG standard's example tables (Annex K) scaled by quality as the common encoders do, then
// the decoder's way back. Blocks at the picture's edges are padded by repeating the last pixel.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "sim/camera_effects.h"

namespace sim {

namespace {

// Steps are stored row by row, vertical frequency by row and horizontal by column, because
// codePlane reads step v * 8 + u. This is not the zigzag order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<float, 64> scaledTable(const int* base, int quality) {
    quality = std::clamp(quality, 1, 100);
    // Quality 50 gives scale 100 and leaves the table as it is. Quality 25 gives 200 and doubles
    // the steps; quality 90 gives 20, so 16 becomes (16 * 20 + 50) / 100 = 3. At 100 the scale is
    // 0 and the lower clamp makes each step 1, which keeps codePlane from dividing by zero.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<float, 64> q;
    for (int i = 0; i < 64; ++i)
        q[static_cast<size_t>(i)] = static_cast<float>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
    return q;
}

// The factors a(u) make the basis orthonormal, so its inverse is its transpose: codePlane uses
// this one table in both directions and swaps the index it sums over.
struct Dct {
    float c[8][8];  // c[u][x] = a(u) cos((2x + 1) u π / 16)
    Dct() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.125) : 0.5) *
                                             std::cos((2 * x + 1) * u * M_PI / 16));
    }
};

// One plane (values 0..255) through DCT, quantisation and inverse DCT, in place.
void codePlane(std::vector<float>& plane, int w, int h, const std::array<float, 64>& q) {
    static const Dct dct;
    // Rounded up so that a partial block still counts: a width of 10 gives 2 blocks.
    const int bw = (w + 7) / 8, bh = (h + 7) / 8;
    float block[8][8], tmp[8][8], coef[8][8];
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // The repeated edge pixel lies in the same block, so no block reads pixels
                    // that an earlier block has overwritten, and the plane can be coded in place.
                    const int sx = std::min(bx * 8 + x, w - 1), sy = std::min(by * 8 + y, h - 1);
                    block[y][x] = plane[static_cast<size_t>(sy) * w + sx] - 128;
                }
            for (int y = 0; y < 8; ++y)
                for (int u = 0; u < 8; ++u) {
                    float s = 0;
                    for (int x = 0; x < 8; ++x) s += dct.c[u][x] * block[y][x];
                    tmp[y][u] = s;
                }
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    float s = 0;
                    for (int y = 0; y < 8; ++y) s += dct.c[v][y] * tmp[y][u];
                    // Rounding to a multiple of the step is where detail is lost: with step 16, s
                    // = 37 gives 2.31, rounded to 2, and a coefficient of 32.
                    const float step = q[static_cast<size_t>(v * 8 + u)];
                    coef[v][u] = std::nearbyint(s / step) * step;
                }
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    float s = 0;
                    for (int u = 0; u < 8; ++u) s += dct.c[u][x] * coef[v][u];
                    tmp[v][x] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    float s = 0;
                    for (int v = 0; v < 8; ++v) s += dct.c[v][y] * tmp[v][x];
                    const int sx = bx * 8 + x, sy = by * 8 + y;
                    if (sx < w && sy < h)
                        plane[static_cast<size_t>(sy) * w + sx] = std::clamp(s + 128, 0.0f, 255.0f);
                }
        }
}

}  // namespace

// Works in place on B, G, R and leaves a fourth channel alone. rowStep may be negative, which is
// how render passes a bottom-up picture. A quality of zero or less leaves the pixels unchanged.
void jpegRoundTrip(int quality, std::uint8_t* pixels, int width, int height, int rowStep, int channels) {
    if (quality <= 0 || width <= 0 || height <= 0) return;
    // Rounded up so that an odd last column or row gets its own chroma sample: width 5 gives cw =
    // 3, and x = 4 maps to column 2.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<float> luma(static_cast<size_t>(width) * height), cb(static_cast<size_t>(cw) * ch, 0),
        cr(cb.size(), 0);
    // Pixels summed per chroma sample: 4 inside, but 2 or 1 at an odd edge, so the average needs
    // the real count. Each sample covers at least one pixel, so the count is not zero.
    std::vector<int> count(cb.size(), 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; ++x) {
            const float b = row[x * channels], g = row[x * channels + 1], r = row[x * channels + 2];
            luma[static_cast<size_t>(y) * width + x] = 0.299f * r + 0.587f * g + 0.114f * b;
            const size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
            cb[c] += 128 - 0.168736f * r - 0.331264f * g + 0.5f * b;
            cr[c] += 128 + 0.5f * r - 0.418688f * g - 0.081312f * b;
            ++count[c];
        }
    }
    for (size_t i = 0; i < cb.size(); ++i) {
        cb[i] /= static_cast<float>(count[i]);
        cr[i] /= static_cast<float>(count[i]);
    }
    codePlane(luma, width, height, scaledTable(kLuma, quality));
    const std::array<float, 64> qc = scaledTable(kChroma, quality);
    codePlane(cb, cw, ch, qc);
    codePlane(cr, cw, ch, qc);
    const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    // The pixels of a 2 × 2 group read back the same chroma sample, without interpolation between
    // neighbouring samples.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; ++x) {
            const float l = luma[static_cast<size_t>(y) * width + x];
            const size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
            const float u = cb[c] - 128, v = cr[c] - 128;
            row[x * channels] = byte(l + 1.772f * u);
            row[x * channels + 1] = byte(l - 0.344136f * u - 0.714136f * v);
            row[x * channels + 2] = byte(l + 1.402f * v);
        }
    }
}

}  // namespace sim
