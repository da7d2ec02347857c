/*
 * Converts one line of packed 4:2:2 video to three-byte B,G,R pixels in fixed-point arithmetic.
 * yuv422LineToBgr picks the coefficients by sample range and the path by what the processor
 * supports. The SSSE3 path takes sixteen pixels at a time and hands the rest of the line to the
 * scalar loop, which does the whole line elsewhere. Both saturate at the same points, so the
 * output does not depend on the path. No state is kept between lines.
 */
#include "yuv422_to_bgr.h"

#include <algorithm>

#include "tarsel/internal/core.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENSA_YUV422_SSSE3 1
#endif

namespace tarsel::detail {

namespace {

// Fixed point with 6 fractional bits: luma from mulhi(Y << 8, yScale) - yOffset, chroma terms
// coefficient * (C - 128). The scalar and vector paths compute the same integers.
struct Coefficients {
    int yScale, yOffset, rFromV, gFromU, gFromV, bFromU;
};
// Black, Y = 16, gives 16 * 256 * 19072 >> 16 = 1192, which the offset brings to 0. White, Y =
// 235, gives 17507 - 1192 = 16315, which rounds to 255.
constexpr Coefficients kLimited{19072, 1192, 102, -25, -52, 129};  // 255/219 luma, BT.601 chroma
// 16384 scales luma by exactly 64, which is 1.0 with six fractional bits, so grey input keeps its
// value.
constexpr Coefficients kFull{16384, 0, 90, -22, -46, 113};

// The vector path's saturating 16-bit sums, for identical results at the extremes.
int saturate16(int v) { return std::clamp(v, -32768, 32767); }
// Adding 32, half of 64, rounds to nearest. The sum saturates before the shift, as the vector
// addition does.
std::uint8_t toByte(int sum) {
    return static_cast<std::uint8_t>(std::clamp(saturate16(sum + 32) >> 6, 0, 255));
}

// from and width must be even, because each pass reads four source bytes and writes two whole
// pixels.
void scalarPixels(const std::uint8_t* src, std::uint8_t* dst, int from, int width, bool uyvy,
                  const Coefficients& k) {
    for (int x = from; x < width; x += 2) {
        const std::uint8_t* p = src + 2 * x;
        const int y0 = uyvy ? p[1] : p[0], y1 = uyvy ? p[3] : p[2];
        // Both pixels of a pair share these two chroma values.
        const int d = (uyvy ? p[0] : p[1]) - 128, e = (uyvy ? p[2] : p[3]) - 128;
        for (int i = 0; i < 2; ++i) {
            const int y = (((i ? y1 : y0) << 8) * k.yScale >> 16) - k.yOffset;
            std::uint8_t* out = dst + 3 * (x + i);
            out[0] = toByte(saturate16(y + k.bFromU * d));
            // Saturates after each term, in the vector path's order. The limit is reached in
            // practice: limited-range Y = 255 with U = 255 gives 17805 + 129 * 127 = 34188 for
            // blue, which is cut to 32767.
            out[1] = toByte(saturate16(saturate16(y + k.gFromU * d) + k.gFromV * e));
            out[2] = toByte(saturate16(y + k.rFromV * e));
        }
    }
}

#ifdef QUENSA_YUV422_SSSE3
// Byte j of output vector k (of three) takes byte (16k + j) / 3 of the B, G or R vector, by (16k + j) % 3.
struct InterleaveMasks {
    alignas(16) std::int8_t m[3][3][16];  // [output vector][channel][byte]
    constexpr InterleaveMasks() : m{} {
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < 16; ++j) {
                    const int n = 16 * k + j;
                    // The shuffle writes zero for an index of -1, so the three shuffled channels
                    // can simply be ORed. Example: vector 1, byte 0 has n = 16, so it takes G (16
                    // % 3 = 1) of pixel 5.
                    m[k][c][j] = static_cast<std::int8_t>(n % 3 == c ? n / 3 : -1);
                }
    }
};
constexpr InterleaveMasks kInterleave;

// The lanes of a vector path's constants.
struct Ssse3Constants {
    __m128i yMask, uMask, vMask, yScale, yOffset, half, round, rV, gU, gV, bU;
};

// Eight pixels of `in` (16 bytes of packed 4:2:2) as B, G and R in 16-bit lanes.
__attribute__((target("ssse3"))) inline void ssse3Eight(const Ssse3Constants& c, __m128i in, __m128i* b,
                                                        __m128i* g, __m128i* r) {
    // The mask puts each Y in the low byte of a lane. Shifted up it reaches 65280, so the high
    // multiply has to be the unsigned one.
    const __m128i y =
        _mm_sub_epi16(_mm_mulhi_epu16(_mm_slli_epi16(_mm_shuffle_epi8(in, c.yMask), 8), c.yScale), c.yOffset);
    // Centred chroma lies in -128..127, and the largest product, 129 * -128 = -16512, fits 16
    // bits, so the low multiply loses nothing.
    const __m128i d = _mm_sub_epi16(_mm_shuffle_epi8(in, c.uMask), c.half);
    const __m128i e = _mm_sub_epi16(_mm_shuffle_epi8(in, c.vMask), c.half);
    *b = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(d, c.bU)), c.round), 6);
    *g = _mm_srai_epi16(
        _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(d, c.gU)), _mm_mullo_epi16(e, c.gV)),
                       c.round),
        6);
    *r = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(e, c.rV)), c.round), 6);
}

__attribute__((target("ssse3"))) void ssse3Line(const std::uint8_t* src, std::uint8_t* dst, int width,
                                                bool uyvy, const Coefficients& k) {
    Ssse3Constants c;
    c.yMask = uyvy ? _mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1)
                   : _mm_setr_epi8(0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1);
    // Each chroma byte is picked twice, once for each pixel of its pair.
    c.uMask = uyvy ? _mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1)
                   : _mm_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    c.vMask = uyvy ? _mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1)
                   : _mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    c.yScale = _mm_set1_epi16(static_cast<short>(k.yScale));
    c.yOffset = _mm_set1_epi16(static_cast<short>(k.yOffset));
    c.half = _mm_set1_epi16(128);
    c.round = _mm_set1_epi16(32);
    c.rV = _mm_set1_epi16(static_cast<short>(k.rFromV));
    c.gU = _mm_set1_epi16(static_cast<short>(k.gFromU));
    c.gV = _mm_set1_epi16(static_cast<short>(k.gFromV));
    c.bU = _mm_set1_epi16(static_cast<short>(k.bFromU));
    __m128i masks[3][3];
    // The aligned load relies on the alignas(16) of the table, whose rows are 16 bytes each.
    for (int v = 0; v < 3; ++v)
        for (int ch = 0; ch < 3; ++ch)
            masks[v][ch] = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[v][ch]));
    int x = 0;
    // Each pass reads 32 bytes and writes 48, exactly sixteen pixels, so neither access goes past
    // the line.
    for (; x + 16 <= width; x += 16) {
        __m128i b0, g0, r0, b1, g1, r1;
        ssse3Eight(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x)), &b0, &g0, &r0);
        ssse3Eight(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16)), &b1, &g1, &r1);
        // Packing with unsigned saturation clamps to 0..255, the counterpart of the clamp in
        // toByte.
        const __m128i b = _mm_packus_epi16(b0, b1), g = _mm_packus_epi16(g0, g1),
                      r = _mm_packus_epi16(r0, r1);
        for (int v = 0; v < 3; ++v) {
            const __m128i out =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, masks[v][0]), _mm_shuffle_epi8(g, masks[v][1])),
                             _mm_shuffle_epi8(r, masks[v][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 16 * v), out);
        }
    }
    // x is a multiple of 16 here and so starts on a pair. For a width of 40, two passes cover 32
    // pixels and this does the last 8.
    scalarPixels(src, dst, x, width, uyvy, k);
}

#endif

}  // namespace

void yuv422LineToBgr(const std::uint8_t* src, std::uint8_t* dst, int width, bool uyvy, bool fullRange) {
    const Coefficients& k = fullRange ? kFull : kLimited;
#ifdef QUENSA_YUV422_SSSE3
    // Checked at run time because only the marked functions are compiled for SSSE3; on a processor
    // without it they would hit an illegal instruction.
    if (cpuFeatures().ssse3) return ssse3Line(src, dst, width, uyvy, k);
#endif
    scalarPixels(src, dst, 0, width, uyvy, k);
}

}  // namespace tarsel::detail
