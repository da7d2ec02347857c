// Gaussian pyramid step down: 5x5 kernel (1 4 6 4 1) x (1 4 6 4 1) / 256, every second pixel kept.
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tarsel/internal/core.h"

using tarsel::checkImage;
using tarsel::fail;
using tarsel::Region;
using tarsel::regionOf;

namespace {

// Reflection about the edge pixel without repeating it (-1 -> 1, n -> n - 2).
int reflect(int i, int n) {
    // With a single row or column the loop below would swing between -1 and 1 forever.
    if (n == 1) return 0;
    // The loop matters for tiny images, where one reflection can land beyond the other edge: for n
    // = 2, i = -2 becomes 2 and then 0, while i = 3 becomes -1 and then 1.
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
    }
    return i;
}

// SSE2 is part of x86-64, so these kernels need no run-time check.
#if defined(__SSE2__)
#define TARSEL_PYR_SSE2 1
#endif

// Vertical pass over a band of five rows into t (at most 16 * 255 per element).
void verticalPass(const unsigned char* r0, const unsigned char* r1, const unsigned char* r2,
                  const unsigned char* r3, const unsigned char* r4, std::uint16_t* t, int n) {
    int i = 0;
#ifdef TARSEL_PYR_SSE2
    const __m128i zero = _mm_setzero_si128();
    auto ld = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 16 <= n; i += 16) {
        const __m128i a = ld(r0 + i), b = ld(r1 + i), c = ld(r2 + i), d = ld(r3 + i), e = ld(r4 + i);
        // Widens one half of the 16 bytes to 16-bit lanes and sums a + 4b + 6c + 4d + e. The low
        // and high halves go through the same code, so the unpack step is passed in.
        auto half = [&](auto unpack) {
            const __m128i ae = _mm_add_epi16(unpack(a, zero), unpack(e, zero));
            const __m128i bd = _mm_slli_epi16(_mm_add_epi16(unpack(b, zero), unpack(d, zero)), 2);
            const __m128i c1 = unpack(c, zero);
            // 6c is formed as 4c + 2c, two shifts and an add instead of a multiplication.
            const __m128i c6 = _mm_add_epi16(_mm_slli_epi16(c1, 2), _mm_slli_epi16(c1, 1));
            return _mm_add_epi16(_mm_add_epi16(ae, bd), c6);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i),
                         half([](__m128i x, __m128i z) { return _mm_unpacklo_epi8(x, z); }));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i + 8),
                         half([](__m128i x, __m128i z) { return _mm_unpackhi_epi8(x, z); }));
    }
#endif
    // Finishes the elements left after the last full group of 16, or the whole row without SSE2.
    // It uses the same integer formula, so the split point does not show in the result.
    for (; i < n; ++i) t[i] = static_cast<std::uint16_t>(r0[i] + r4[i] + 4 * (r1[i] + r3[i]) + 6 * r2[i]);
}

// Horizontal pass at every position, rounded to bytes in h. t has two reflected pixels on each side
// (t[-2C .. n+2C) is valid); the sum is at most 256 * 255 and fits 16 bits.
template <int C>
void horizontalPass(const std::uint16_t* t, unsigned char* h, int n) {
    int i = 0;
#ifdef TARSEL_PYR_SSE2
    const __m128i round = _mm_set1_epi16(128);
    auto ld = [](const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto sum8 = [&](const std::uint16_t* p) {
        const __m128i ae = _mm_add_epi16(ld(p - 2 * C), ld(p + 2 * C));
        const __m128i bd = _mm_slli_epi16(_mm_add_epi16(ld(p - C), ld(p + C)), 2);
        const __m128i c1 = ld(p);
        const __m128i c6 = _mm_add_epi16(_mm_slli_epi16(c1, 2), _mm_slli_epi16(c1, 1));
        // With the rounding term the sum reaches at most 16 * 4080 + 128 = 65408, which is above
        // the signed 16-bit range. The shift must therefore be the logical one; it leaves at most
        // 255, so the later pack never saturates.
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(ae, bd), c6), round), 8);
    };
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i), _mm_packus_epi16(sum8(t + i), sum8(t + i + 8)));
#endif
    for (; i < n; ++i) {
        // A neighbouring pixel's same channel is C elements away, so the taps sit at -2C, -C, 0, C
        // and 2C. Adding 128 before the shift by 8 rounds the division by 256 to nearest.
        const unsigned v = t[i - 2 * C] + t[i + 2 * C] + 4u * (t[i - C] + t[i + C]) + 6u * t[i] + 128u;
        h[i] = static_cast<unsigned char>(v >> 8);
    }
}

#ifdef TARSEL_PYR_SSE2
// AVX2 forms of the two passes, picked at run time.
__attribute__((target("avx2"))) inline __m256i ld(const unsigned char* p) {
    // Zero-extends 16 bytes into 16 lanes in their original order, so the AVX2 vertical pass needs
    // no separate low and high halves.
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The overload for 16-bit input only loads, because the sums from the vertical pass already have
// the lane width.
__attribute__((target("avx2"))) inline __m256i ld(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The target attribute enables AVX2 for this function alone, so the caller must have checked the
// CPU first. Results equal those of verticalPass for the same rows.
__attribute__((target("avx2"))) void verticalPassAvx2(const unsigned char* r0, const unsigned char* r1,
                                                      const unsigned char* r2, const unsigned char* r3,
                                                      const unsigned char* r4, std::uint16_t* t, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i ae = _mm256_add_epi16(ld(r0 + i), ld(r4 + i));
        const __m256i bd = _mm256_slli_epi16(_mm256_add_epi16(ld(r1 + i), ld(r3 + i)), 2);
        const __m256i c1 = ld(r2 + i);
        const __m256i c6 = _mm256_add_epi16(_mm256_slli_epi16(c1, 2), _mm256_slli_epi16(c1, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i),
                            _mm256_add_epi16(_mm256_add_epi16(ae, bd), c6));
    }
    for (; i < n; ++i) t[i] = static_cast<std::uint16_t>(r0[i] + r4[i] + 4 * (r1[i] + r3[i]) + 6 * r2[i]);
}

template <int C>
__attribute__((target("avx2"))) void horizontalPassAvx2(const std::uint16_t* t, unsigned char* h, int n) {
    int i = 0;
    const __m256i round = _mm256_set1_epi16(128);
    for (; i + 16 <= n; i += 16) {
        const std::uint16_t* p = t + i;
        const __m256i ae = _mm256_add_epi16(ld(p - 2 * C), ld(p + 2 * C));
        const __m256i bd = _mm256_slli_epi16(_mm256_add_epi16(ld(p - C), ld(p + C)), 2);
        const __m256i c1 = ld(p);
        const __m256i c6 = _mm256_add_epi16(_mm256_slli_epi16(c1, 2), _mm256_slli_epi16(c1, 1));
        const __m256i v =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(ae, bd), c6), round), 8);
        // The 256-bit pack works within each 128-bit lane and would leave the bytes out of order.
        // Packing the two extracted halves with the 128-bit form keeps pixels in sequence.
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i), packed);
    }
    for (; i < n; ++i) {
        const unsigned v = t[i - 2 * C] + t[i + 2 * C] + 4u * (t[i - C] + t[i + C]) + 6u * t[i] + 128u;
        h[i] = static_cast<unsigned char>(v >> 8);
    }
}

#endif

// Keeps every second pixel of h.
template <int C>
void decimate(const unsigned char* h, unsigned char* out, int dw) {
    // The loop for C == 3 leaves out the last pixel, whose fourth byte would land past the end of
    // the output row. For dw = 4, pixels 0 to 2 move four bytes each and the loop below copies
    // pixel 3 with exactly three.
    int x = 0;
    if constexpr (C == 3) {
        // Four-byte moves; each one's extra byte is overwritten by the next pixel.
        for (; x + 1 < dw; ++x) std::memcpy(out + 3 * x, h + 6 * x, 4);
    }
    for (; x < dw; ++x) std::memcpy(out + C * x, h + 2 * C * x, C);
}

// Each output row is built from five source rows: a vertical pass into 16-bit sums, reflected
// padding at both ends of those sums, a horizontal pass back to bytes, then decimation. For a
// source 9 pixels wide the output has 4, the last one kept is at 6, and the horizontal pass covers
// 7 positions.
template <int C>
void pyrDown(const Region& s, const Region& d) {
    const int w = s.width, h = s.height, n = w * C;
    // Only even pixels are kept, so the horizontal pass stops at the last one (2 * (d.width - 1)).
    const int hn = (2 * d.width - 1) * C;
    // Holds the w pixels of sums plus two pixels of padding on each side, which the horizontal
    // taps reach at the row ends.
    std::vector<std::uint16_t> buf(static_cast<std::size_t>(w + 4) * C);
    std::vector<unsigned char> hbuf(static_cast<std::size_t>(n));
    std::uint16_t* t = buf.data() + 2 * C;  // t[-2C .. (w+2)C)
    const int sideIdx[4] = {-2, -1, w, w + 1};
    int sideSrc[4];
    // The sources depend only on the width, so they are worked out once per image. All of them
    // fall inside 0..w-1, so the padding never copies from other padding.
    for (int k = 0; k < 4; ++k) sideSrc[k] = reflect(sideIdx[k], w);
#ifdef TARSEL_PYR_SSE2
    const bool avx2 = tarsel::cpuFeatures().avx2;
#endif
    for (int y = 0; y < d.height; ++y) {
        // The five rows are centred on source row 2y. For y = 0 and a tall enough source the
        // reflected indices are 2, 1, 0, 1, 2.
        const unsigned char* rows[5];
        for (int j = 0; j < 5; ++j)
            rows[j] = s.data + static_cast<std::ptrdiff_t>(reflect(2 * y - 2 + j, h)) * s.step;
#ifdef TARSEL_PYR_SSE2
        if (avx2)
            verticalPassAvx2(rows[0], rows[1], rows[2], rows[3], rows[4], t, n);
        else
#endif
            verticalPass(rows[0], rows[1], rows[2], rows[3], rows[4], t, n);
        // The vertical pass fills only t[0..n), so the padding must be refreshed for every row
        // after it and before the horizontal pass. Reflecting the sums gives the same values as
        // summing reflected pixels.
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < C; ++c) t[sideIdx[k] * C + c] = t[sideSrc[k] * C + c];
#ifdef TARSEL_PYR_SSE2
        if (avx2)
            horizontalPassAvx2<C>(t, hbuf.data(), hn);
        else
#endif
            horizontalPass<C>(t, hbuf.data(), hn);
        decimate<C>(hbuf.data(), d.data + static_cast<std::ptrdiff_t>(y) * d.step, d.width);
    }
}

}  // namespace

void tsPyrDown(const PxlImage* src, PxlImage* dst, int filter) {
    const char* fn = "tsPyrDown";
    if (!checkImage(src, fn, "source") || !checkImage(dst, fn, "destination")) return;
    if (filter != TS_GAUSSIAN_5x5) {
        fail(TS_ERR_ARG, fn, "filter %d, only %d (5x5 Gaussian) is supported", filter, TS_GAUSSIAN_5x5);
        return;
    }
    const Region s = regionOf(src), d = regionOf(dst);
    if (s.channels != d.channels) {
        fail(TS_ERR_SIZE, fn, "destination has %d channels, expected %d", d.channels, s.channels);
        return;
    }
    // Halving rounds down, so a 9x7 source needs a 4x3 destination. A source side below 2 would
    // give an empty destination.
    if (s.width < 2 || s.height < 2 || d.width != s.width / 2 || d.height != s.height / 2) {
        fail(TS_ERR_SIZE, fn, "destination is %dx%d, expected %dx%d from a source of %dx%d", d.width,
             d.height, s.width / 2, s.height / 2, s.width, s.height);
        return;
    }
    // The work cannot be done in place: writing output row 0 would overwrite source row 0, which
    // output row 1 still reads.
    if (s.data == d.data) {
        fail(TS_ERR_ARG, fn, "source and destination share pixels");
        return;
    }
    // The channel count becomes a template argument so that tap offsets and copy sizes are
    // compile-time constants. Any count other than 1 or 3 takes the four-channel form.
    switch (s.channels) {
        case 1:
            pyrDown<1>(s, d);
            break;
        case 3:
            pyrDown<3>(s, d);
            break;
        default:
            pyrDown<4>(s, d);
            break;
    }
}
