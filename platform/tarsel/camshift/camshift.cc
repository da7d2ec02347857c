// CamShift colour tracker: histogram back projection, mean shift, window from the moments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tarsel/hueward.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tarsel/internal/core.h"

using tarsel::fail;

namespace {

// A layout of 128 x 128 x 64 bins just fits, while 256 in each of three channels would be 16 times
// too many. The limit also bounds the lookup table, which has three times as many entries as there
// are bins.
constexpr int kMaxBins = 1 << 20;       // product of the bin counts
constexpr double kMinMass = 4 * 255.0;  // below four full-weight pixels nothing is there
// The gap between the two shares keeps the state from flickering. With a usual mass of 10000, a
// tracked object is lost below 1000 but a lost one is only accepted again from 2500.
constexpr double kLoseShare = 0.1;      // lost below this share of the usual mass ...
constexpr double kFindShare = 0.25;     // ... and found again above this share
constexpr double kMargin = 1.5;         // window size over the object's extent (4 standard deviations)
// Smallest side of a resized window and smallest search margin, so that a tiny object still leaves
// mean shift some room to move.
constexpr int kMinWindow = 8;
constexpr int kSizeRounds = 4;     // mean shift and resize rounds per frame
constexpr int kGrowStep = 8;       // pixels added to each side's length when lost, besides x1.5
constexpr int kCoarseRowStep = 4;  // rows a lost object's search over the whole frame steps by
// A window whose area grows beyond this many times the object's usual one has spread over background.
constexpr double kGrowLimit = 4.0;
constexpr double kSizeFollow = 0.2;  // how fast the usual size follows the object's, per frame
constexpr int kShareStep = 4;        // rows and columns the colour shares step by

// The right and bottom edges are summed in 64 bits, because a window set from outside may have x +
// width beyond the int range. An empty overlap gives four zeros, so callers need only test the
// width.
TsRect intersect(TsRect a, TsRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const long long x1 =
        std::min<long long>(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
    const long long y1 =
        std::min<long long>(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
    if (a.width <= 0 || a.height <= 0 || x1 <= x0 || y1 <= y0) return tsRect(0, 0, 0, 0);
    return tsRect(x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

// An empty outer rectangle contains nothing. That is what lets m_bpRect be set to zeros to make
// the next ensureBackProjected compute afresh.
bool contains(TsRect outer, TsRect inner) {
    return outer.width > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

// Serves two decisions: mean shift stops when the window no longer moves, and track_object notices
// a window set from outside because it differs from the last one it stored.
bool operator==(const TsRect& a, const TsRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A w x h window centred on pixel position (cx, cy) as nearly as the frame allows, wholly inside it.
TsRect placeWindow(double cx, double cy, int w, int h, int frameW, int frameH) {
    // The size is cut to the frame first, which keeps frameW - w and frameH - h from going
    // negative; the clamps below need an upper bound that is not below 0.
    w = std::clamp(w, 1, frameW);
    h = std::clamp(h, 1, frameH);
    // Pixel centres sit on whole numbers, so a window of 5 centred on 10 starts at 10 - 2 = 8 and
    // covers 8 to 12.
    const long x = std::lround(cx - (w - 1) / 2.0), y = std::lround(cy - (h - 1) / 2.0);
    return tsRect(static_cast<int>(std::clamp<long>(x, 0, frameW - w)),
                  static_cast<int>(std::clamp<long>(y, 0, frameH - h)), w, h);
}

// Hue (0..179), saturation and value of one pixel. The SSE2 kernel below does the same float
// operations in the same order, so both give the same bytes.
inline void hsvPixel(int b, int g, int r, unsigned char* h, unsigned char* s, unsigned char* v) {
    const int mx = std::max(r, std::max(g, b));
    const int d = mx - std::min(r, std::min(g, b));
    // Ties go to red, then green. The vector kernels build their masks in the same order, so a
    // change here has to be made there too.
    const int diff = mx == r ? g - b : mx == g ? b - r : r - g;  // grey: mx == r and diff == 0
    const int base = mx == r ? 0 : mx == g ? 60 : 120;
    float hf =
        static_cast<float>(base) + 30.0f * static_cast<float>(diff) / static_cast<float>(d > 0 ? d : 1);
    // Reds leaning towards blue come out negative and wrap round: r = 200, g = 100, b = 150 gives
    // 30 * -50 / 100 = -15, hence 165.
    if (hf < 0.0f) hf += 180.0f;
    int hi = static_cast<int>(hf + 0.5f);
    // Rounding can reach 180, which is the same hue as 0: r = 200, g = 100, b = 101 gives 179.7,
    // rounds to 180 and becomes 0.
    if (hi > 179) hi -= 180;
    // For black, d is 0 and the divisor is replaced by 1, so the saturation is 0 rather than a
    // division by zero.
    const float sf = 255.0f * static_cast<float>(d) / static_cast<float>(mx > 0 ? mx : 1);
    *h = static_cast<unsigned char>(hi);
    *s = static_cast<unsigned char>(static_cast<int>(sf + 0.5f));
    *v = static_cast<unsigned char>(mx);
}

#if defined(__SSE2__)
// Sixteen pixels given as B, G, R registers.
inline void hsv16(__m128i B, __m128i G, __m128i R, unsigned char* hp, unsigned char* sp, unsigned char* vp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i V = _mm_max_epu8(R, _mm_max_epu8(G, B));
    const __m128i D = _mm_subs_epu8(V, _mm_min_epu8(R, _mm_min_epu8(G, B)));
    // The three masks exclude one another and cover every pixel, red before green before blue,
    // just as the chained conditions in hsvPixel do.
    const __m128i isR = _mm_cmpeq_epi8(V, R);
    const __m128i isG = _mm_andnot_si128(isR, _mm_cmpeq_epi8(V, G));
    const __m128i isB = _mm_andnot_si128(_mm_or_si128(isR, isG), _mm_set1_epi8(-1));
    const __m128 thirty = _mm_set1_ps(30.0f), full = _mm_set1_ps(255.0f), turn = _mm_set1_ps(180.0f);
    const __m128 half = _mm_set1_ps(0.5f), fzero = _mm_setzero_ps();
    const __m128i one16 = _mm_set1_epi16(1), last = _mm_set1_epi32(179), turnI = _mm_set1_epi32(180);
    __m128i hue16[2], sat16[2];
    for (int part = 0; part < 2; ++part) {
        auto widen = [&](__m128i x) {
            return part == 0 ? _mm_unpacklo_epi8(x, zero) : _mm_unpackhi_epi8(x, zero);
        };
        // Doubling each mask byte turns 0xFF into 0xFFFF. Widening with zeros would give 0x00FF
        // and cut off the upper half of the differences.
        auto mask = [&](__m128i m) { return part == 0 ? _mm_unpacklo_epi8(m, m) : _mm_unpackhi_epi8(m, m); };
        const __m128i b = widen(B), g = widen(G), r = widen(R), d = widen(D), v = widen(V);
        const __m128i mR = mask(isR), mG = mask(isG), mB = mask(isB);
        // The differences lie between -255 and 255 and fit signed 16-bit lanes. Only one of the
        // three masked terms is set per pixel, so OR acts as a selection.
        const __m128i diff = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(mR, _mm_sub_epi16(g, b)), _mm_and_si128(mG, _mm_sub_epi16(b, r))),
            _mm_and_si128(mB, _mm_sub_epi16(r, g)));
        const __m128i base =
            _mm_or_si128(_mm_and_si128(mG, _mm_set1_epi16(60)), _mm_and_si128(mB, _mm_set1_epi16(120)));
        // A divisor of at least 1 stands for the scalar code's tests for zero; the numerator is 0
        // in those cases, so the quotient is too.
        const __m128i dSafe = _mm_max_epi16(d, one16), vSafe = _mm_max_epi16(v, one16);
        __m128i hue32[2], sat32[2];
        for (int q = 0; q < 2; ++q) {
            auto lo32 = [&](__m128i x) {
                return q == 0 ? _mm_unpacklo_epi16(x, zero) : _mm_unpackhi_epi16(x, zero);
            };
            // The difference can be negative, so it needs sign extension: each value is doubled
            // into the upper half of a 32-bit lane and shifted back arithmetically. The other
            // inputs are never negative and are extended with zeros.
            const __m128i diff32 =
                _mm_srai_epi32(q == 0 ? _mm_unpacklo_epi16(diff, diff) : _mm_unpackhi_epi16(diff, diff), 16);
            __m128 hf = _mm_add_ps(
                _mm_cvtepi32_ps(lo32(base)),
                _mm_div_ps(_mm_mul_ps(thirty, _mm_cvtepi32_ps(diff32)), _mm_cvtepi32_ps(lo32(dSafe))));
            hf = _mm_add_ps(hf, _mm_and_ps(_mm_cmplt_ps(hf, fzero), turn));
            // Truncation after adding a half matches the cast in hsvPixel. A rounding conversion
            // would send exact halves to the even number and give other bytes.
            __m128i hi = _mm_cvttps_epi32(_mm_add_ps(hf, half));
            hi = _mm_sub_epi32(hi, _mm_and_si128(_mm_cmpgt_epi32(hi, last), turnI));
            const __m128 sf =
                _mm_div_ps(_mm_mul_ps(full, _mm_cvtepi32_ps(lo32(d))), _mm_cvtepi32_ps(lo32(vSafe)));
            hue32[q] = hi;
            sat32[q] = _mm_cvttps_epi32(_mm_add_ps(sf, half));
        }
        // The values lie between 0 and 255, so neither this pack nor the one to bytes saturates;
        // they only join the halves again in pixel order.
        hue16[part] = _mm_packs_epi32(hue32[0], hue32[1]);
        sat16[part] = _mm_packs_epi32(sat32[0], sat32[1]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hp), _mm_packus_epi16(hue16[0], hue16[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sp), _mm_packus_epi16(sat16[0], sat16[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vp), V);
}

inline void hsv16(const unsigned char* bp, const unsigned char* gp, const unsigned char* rp,
                  unsigned char* hp, unsigned char* sp, unsigned char* vp) {
    hsv16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bp)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(gp)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rp)), hp, sp, vp);
}

// Byte shuffles that gather channel k of 16 B,G,R pixels from the three 16-byte thirds of 48 bytes.
struct Deinterleave {
    // An entry of -1 has its top bit set, for which the byte shuffle writes 0. Each output byte
    // therefore comes from just one third, and the three shuffled parts can be joined with OR.
    alignas(16) signed char mask[3][3][16];  // [channel][third][output byte]
    Deinterleave() {
        for (int k = 0; k < 3; ++k)
            for (int t = 0; t < 3; ++t)
                for (int i = 0; i < 16; ++i) {
                    // Green (k = 1) of pixel 5 is byte 16, so it is entry 0 of the second third
                    // and -1 in the other two.
                    const int byte = 3 * i + k;
                    mask[k][t][i] = static_cast<signed char>(byte / 16 == t ? byte % 16 : -1);
                }
    }
};
const Deinterleave kDeinterleave;

// Whole blocks of 16 pixels of a packed B,G,R row; returns how many pixels it did.
__attribute__((target("ssse3"))) int packedRowToHsv(const unsigned char* src, int n, unsigned char* h,
                                                    unsigned char* s, unsigned char* v) {
    __m128i m[3][3];
    for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 3; ++t)
            m[k][t] = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[k][t]));
    int x = 0;
    // Each step reads exactly the 48 bytes of its 16 pixels, so the loop never reads past the row.
    // Up to 15 pixels are left for the caller.
    for (; x + 16 <= n; x += 16) {
        const unsigned char* p = src + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        __m128i ch[3];
        for (int k = 0; k < 3; ++k)
            ch[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
                                 _mm_shuffle_epi8(c, m[k][2]));
        hsv16(ch[0], ch[1], ch[2], h + x, s + x, v + x);
    }
    return x;
}

// The same as hsv16 on 32 pixels with AVX2: every step works within 128-bit lanes, and the packs
// undo the widening lane by lane, so the bytes come out in pixel order and equal hsv16's.
__attribute__((target("avx2"))) inline __m256i widen8(__m256i x, int part) {
    return part == 0 ? _mm256_unpacklo_epi8(x, _mm256_setzero_si256())
                     : _mm256_unpackhi_epi8(x, _mm256_setzero_si256());
}
__attribute__((target("avx2"))) inline __m256i widenMask8(__m256i m, int part) {
    return part == 0 ? _mm256_unpacklo_epi8(m, m) : _mm256_unpackhi_epi8(m, m);
}
__attribute__((target("avx2"))) inline __m256i zeroExtend16(__m256i x, int q) {
    return q == 0 ? _mm256_unpacklo_epi16(x, _mm256_setzero_si256())
                  : _mm256_unpackhi_epi16(x, _mm256_setzero_si256());
}

// color_transform may use this kernel, hsv16 and hsvPixel within one row, so tie order, rounding
// and the order of the float operations must stay the same in all three, or the colours would
// change at block borders.
__attribute__((target("avx2"))) void hsv32(__m256i B, __m256i G, __m256i R, unsigned char* hp,
                                           unsigned char* sp, unsigned char* vp) {
    const __m256i V = _mm256_max_epu8(R, _mm256_max_epu8(G, B));
    const __m256i D = _mm256_subs_epu8(V, _mm256_min_epu8(R, _mm256_min_epu8(G, B)));
    const __m256i isR = _mm256_cmpeq_epi8(V, R);
    const __m256i isG = _mm256_andnot_si256(isR, _mm256_cmpeq_epi8(V, G));
    const __m256i isB = _mm256_andnot_si256(_mm256_or_si256(isR, isG), _mm256_set1_epi8(-1));
    const __m256 thirty = _mm256_set1_ps(30.0f), full = _mm256_set1_ps(255.0f), turn = _mm256_set1_ps(180.0f);
    const __m256 half = _mm256_set1_ps(0.5f), fzero = _mm256_setzero_ps();
    const __m256i one16 = _mm256_set1_epi16(1), last = _mm256_set1_epi32(179), turnI = _mm256_set1_epi32(180);
    __m256i hue16[2], sat16[2];
    for (int part = 0; part < 2; ++part) {
        const __m256i b = widen8(B, part), g = widen8(G, part), r = widen8(R, part), d = widen8(D, part),
                      v = widen8(V, part);
        const __m256i mR = widenMask8(isR, part), mG = widenMask8(isG, part), mB = widenMask8(isB, part);
        const __m256i diff = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(mR, _mm256_sub_epi16(g, b)),
                                                             _mm256_and_si256(mG, _mm256_sub_epi16(b, r))),
                                             _mm256_and_si256(mB, _mm256_sub_epi16(r, g)));
        const __m256i base = _mm256_or_si256(_mm256_and_si256(mG, _mm256_set1_epi16(60)),
                                             _mm256_and_si256(mB, _mm256_set1_epi16(120)));
        const __m256i dSafe = _mm256_max_epi16(d, one16), vSafe = _mm256_max_epi16(v, one16);
        __m256i hue32[2], sat32[2];
        for (int q = 0; q < 2; ++q) {
            const __m256i diff32 = _mm256_srai_epi32(
                q == 0 ? _mm256_unpacklo_epi16(diff, diff) : _mm256_unpackhi_epi16(diff, diff), 16);
            __m256 hf = _mm256_add_ps(_mm256_cvtepi32_ps(zeroExtend16(base, q)),
                                      _mm256_div_ps(_mm256_mul_ps(thirty, _mm256_cvtepi32_ps(diff32)),
                                                    _mm256_cvtepi32_ps(zeroExtend16(dSafe, q))));
            hf = _mm256_add_ps(hf, _mm256_and_ps(_mm256_cmp_ps(hf, fzero, _CMP_LT_OQ), turn));
            __m256i hi = _mm256_cvttps_epi32(_mm256_add_ps(hf, half));
            hi = _mm256_sub_epi32(hi, _mm256_and_si256(_mm256_cmpgt_epi32(hi, last), turnI));
            const __m256 sf = _mm256_div_ps(_mm256_mul_ps(full, _mm256_cvtepi32_ps(zeroExtend16(d, q))),
                                            _mm256_cvtepi32_ps(zeroExtend16(vSafe, q)));
            hue32[q] = hi;
            sat32[q] = _mm256_cvttps_epi32(_mm256_add_ps(sf, half));
        }
        hue16[part] = _mm256_packs_epi32(hue32[0], hue32[1]);
        sat16[part] = _mm256_packs_epi32(sat32[0], sat32[1]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hp), _mm256_packus_epi16(hue16[0], hue16[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sp), _mm256_packus_epi16(sat16[0], sat16[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vp), V);
}

// Whole blocks of 32 pixels of a packed B,G,R row with AVX2: each lane holds 16 pixels, deinterleaved
// by the SSSE3 masks; returns how many pixels it did.
__attribute__((target("avx2"))) int packedRowToHsvAvx2(const unsigned char* src, int n, unsigned char* h,
                                                       unsigned char* s, unsigned char* v) {
    __m256i m[3][3];
    // Both lanes get the same masks, because the AVX2 byte shuffle picks bytes only from within
    // its own 128-bit lane.
    for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 3; ++t)
            m[k][t] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[k][t])));
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const unsigned char* p = src + 3 * x;
        auto two = [](const unsigned char* lo) { return reinterpret_cast<const __m128i*>(lo); };
        // The low lane holds a third of the first 48 bytes and the high lane the same third of the
        // next 48. Loading 32 bytes in a row instead would put different thirds into the two lanes
        // and the masks would no longer fit.
        const __m256i a = _mm256_loadu2_m128i(two(p + 48), two(p));
        const __m256i b = _mm256_loadu2_m128i(two(p + 64), two(p + 16));
        const __m256i c = _mm256_loadu2_m128i(two(p + 80), two(p + 32));
        __m256i ch[3];
        for (int k = 0; k < 3; ++k)
            ch[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, m[k][0]), _mm256_shuffle_epi8(b, m[k][1])),
                _mm256_shuffle_epi8(c, m[k][2]));
        hsv32(ch[0], ch[1], ch[2], h + x, s + x, v + x);
    }
    return x;
}

#endif

// Sum of p[x] and of x * p[x] over one row; with cols, also adds p[x] to cols[x].
inline void rowSums(const unsigned char* p, int n, std::uint32_t* cols, std::uint64_t* s0,
                    std::uint64_t* s1) {
    int x = 0;
    std::uint64_t a0 = 0, a1 = 0;
#if defined(__SSE2__)
    if (n <= 4096) {  // keeps the 32-bit lanes of x * p from overflowing
        const __m128i zero = _mm_setzero_si128(), step = _mm_set1_epi16(16);
        __m128i idxLo = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                idxHi = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
        __m128i sum0 = zero, sum1 = zero;
        for (; x + 16 <= n; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            // The sum of absolute differences against zero adds eight bytes into each 64-bit half,
            // so the plain sum needs no widening.
            sum0 = _mm_add_epi64(sum0, _mm_sad_epu8(v, zero));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            // x up to 4095 times p up to 255 stays within the signed 16-bit products madd takes.
            sum1 = _mm_add_epi32(sum1, _mm_add_epi32(_mm_madd_epi16(lo, idxLo), _mm_madd_epi16(hi, idxHi)));
            // Moves the sixteen column numbers on to the next block, so they continue from 15 to
            // 16 and so forth.
            idxLo = _mm_add_epi16(idxLo, step);
            idxHi = _mm_add_epi16(idxHi, step);
            // Each byte is widened to 32 bits and added to its own column, so the sixteen bytes
            // fill four registers of four columns.
            if (cols) {
                __m128i* c = reinterpret_cast<__m128i*>(cols + x);
                _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(lo, zero)));
                _mm_storeu_si128(c + 1, _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(lo, zero)));
                _mm_storeu_si128(c + 2, _mm_add_epi32(_mm_loadu_si128(c + 2), _mm_unpacklo_epi16(hi, zero)));
                _mm_storeu_si128(c + 3, _mm_add_epi32(_mm_loadu_si128(c + 3), _mm_unpackhi_epi16(hi, zero)));
            }
        }
        alignas(16) std::uint64_t l0[2];
        alignas(16) std::uint32_t l1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l0), sum0);
        _mm_store_si128(reinterpret_cast<__m128i*>(l1), sum1);
        a0 = l0[0] + l0[1];
        a1 = std::uint64_t(l1[0]) + l1[1] + l1[2] + l1[3];
    }
#endif
    // Does the last columns after the blocks, or the whole row when it is too wide for them; x
    // goes on from where the blocks stopped, so no column is counted twice.
    for (; x < n; ++x) {
        a0 += p[x];
        a1 += static_cast<std::uint64_t>(x) * p[x];
        if (cols) cols[x] += p[x];
    }
    *s0 = a0;
    *s1 = a1;
}

#if defined(__SSE2__)
using tarsel::detail::BackProjectBytes;

// Each channel's offset as a byte function of its value v = 16 h + l: base[h], plus delta_j[h] for each
// step j with l > at_j[h] (bytes wrap, so any byte values can be reached). An ignored value (offset bins
// or more) becomes 0x80, which the saturating sum of the three channels keeps in the top bit, and a byte
// shuffle turns a set top bit into 0: the kernel needs no branch for it either. False (and unusable)
// when the histogram has too many bins or a channel too many steps.
bool buildBackProjectBytes(const int offset[TsHueward::kChannels][256], const unsigned char* value, int bins,
                           BackProjectBytes* t) {
    constexpr int kMaxSteps = BackProjectBytes::kMaxSteps;
    // Cleared before the checks, so after an early return backProject falls back to the plain
    // table lookup and never reads half-built tables.
    t->usable = false;
    // The value table is searched as two byte shuffles of 16 entries each, which limits it to 32
    // bins.
    if (bins > 32) return false;
    for (int c = 0; c < TsHueward::kChannels; ++c) {
        // Offsets in use are below 32 here, so 0x80 cannot be mistaken for one.
        auto byteOf = [&](int v) { return offset[c][v] >= bins ? 0x80 : offset[c][v]; };
        int steps = 0;
        for (int h = 0; h < 16; ++h) {
            t->base[c][h] = static_cast<unsigned char>(byteOf(16 * h));
            int j = 0;
            for (int l = 1; l < 16; ++l) {
                // Records where the offset changes within the sixteen values that share the high
                // half h. With 20 bins over hues 0 to 179, each bin spans 9 hues: for h = 0 the
                // base is 0, and the step from 8 to 9 is stored as at = 8 with delta 1.
                const int d = byteOf(16 * h + l) - byteOf(16 * h + l - 1);
                if (d == 0) continue;
                // A channel with more changes than this in one group of sixteen cannot be
                // described, so the whole shortcut is given up.
                if (j == kMaxSteps) return false;
                t->at[c][j][h] = static_cast<unsigned char>(l - 1);
                // Keeping only the low byte allows steps down as well: going from 0x80 back to 0
                // is stored as 0x80, and adding it wraps to 0.
                t->delta[c][j][h] = static_cast<unsigned char>(d & 0xFF);
                ++j;
            }
            // The kernel runs the same number of steps for all pixels, so the largest count over
            // the sixteen groups is kept, and shorter groups are filled up with steps that do
            // nothing.
            steps = std::max(steps, j);
            for (; j < kMaxSteps; ++j) {
                t->at[c][j][h] = 15;  // l > 15 never holds
                t->delta[c][j][h] = 0;
            }
        }
        t->steps[c] = steps;
    }
    // Entries past the last bin are zeroed, so all 32 are defined whatever the bin count.
    for (int i = 0; i < 32; ++i) t->value[i] = i < bins ? value[i] : 0;
    t->usable = true;
    return true;
}

__attribute__((target("avx2"))) inline __m256i broadcast16(const unsigned char* p) {
    // The load needs an address aligned to 16 bytes, so the rows of the byte tables and both
    // halves of the value table have to stay aligned.
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// The back projection of n pixels from their three feature planes through the byte tables, 32 pixels a
// step; returns how many it did. The same bytes as the table lookup it stands for.
__attribute__((target("avx2"))) std::size_t backProjectAvx2(const unsigned char* const planes[3],
                                                            unsigned char* out, std::size_t n,
                                                            const BackProjectBytes& t) {
    constexpr int kMaxSteps = BackProjectBytes::kMaxSteps;
    __m256i base[3], at[3][kMaxSteps], delta[3][kMaxSteps];
    for (int c = 0; c < 3; ++c) {
        base[c] = broadcast16(t.base[c]);
        for (int j = 0; j < kMaxSteps; ++j) {
            at[c][j] = broadcast16(t.at[c][j]);
            delta[c][j] = broadcast16(t.delta[c][j]);
        }
    }
    const __m256i value0 = broadcast16(t.value), value1 = broadcast16(t.value + 16);
    const __m256i low = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i sum = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[c] + i));
            // There is no shift for single bytes, so the 16-bit shift drags bits in from the
            // neighbouring byte; the mask removes them.
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low), lo = _mm256_and_si256(v, low);
            __m256i f = _mm256_shuffle_epi8(base[c], hi);
            for (int j = 0; j < t.steps[c]; ++j) {
                // Both sides lie between 0 and 15, so the signed comparison is correct. The deltas
                // of all steps already passed add up to the offset at this value.
                const __m256i past = _mm256_cmpgt_epi8(lo, _mm256_shuffle_epi8(at[c][j], hi));
                f = _mm256_add_epi8(f, _mm256_and_si256(past, _mm256_shuffle_epi8(delta[c][j], hi)));
            }
            // Saturation is what keeps ignored pixels ignored: two channels at 0x80 give 0xFF,
            // while a wrapping sum would give 0 and look like the first bin.
            sum = _mm256_adds_epu8(sum, f);
        }
        // sum is the bin (below 32) or has its top bit set; bit 4 picks the table half.
        const __m256i r = _mm256_blendv_epi8(_mm256_shuffle_epi8(value0, sum),
                                             _mm256_shuffle_epi8(value1, sum), _mm256_slli_epi16(sum, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    }
    return i;
}
#endif

}  // namespace

// Sums the back projection over win, with x and y counted from the window's own corner, so a
// centroid needs win.x and win.y added. bp covers bpRect only, and win must lie wholly inside it.
// The second-order sums are left out for mean shift, which needs only the centroid.
TsHueward::Moments TsHueward::windowMoments(const unsigned char* bp, int bpStep, TsRect bpRect, TsRect win,
                                            bool second, std::vector<std::uint32_t>& cols) {
    Moments m;
    if (second) cols.assign(static_cast<std::size_t>(win.width), 0);
    for (int y = 0; y < win.height; ++y) {
        const unsigned char* p =
            bp + static_cast<std::ptrdiff_t>(win.y - bpRect.y + y) * bpStep + (win.x - bpRect.x);
        std::uint64_t s0, s1;
        rowSums(p, win.width, second ? cols.data() : nullptr, &s0, &s1);
        m.m00 += static_cast<double>(s0);
        m.m10 += static_cast<double>(s1);
        m.m01 += static_cast<double>(y) * static_cast<double>(s0);
        if (second) {
            m.m11 += static_cast<double>(y) * static_cast<double>(s1);
            m.m02 += static_cast<double>(y) * y * static_cast<double>(s0);
        }
    }
    // The sum over x * x comes from the column totals, so it costs one multiplication per column
    // instead of one per pixel.
    if (second)
        for (int x = 0; x < win.width; ++x) m.m20 += static_cast<double>(x) * x * cols[x];
    return m;
}

TsHueward::TsHueward() {
    m_layout.dims = 1;
    // The start is a hue histogram with one dimension. The bin ranges exclude their upper end (180
    // for hue, 256 otherwise), while the channel limits include theirs, which is why those stop at
    // 255.
    for (int c = 0; c < kChannels; ++c) {
        m_layout.sizes[c] = 1;
        m_layout.lower[c] = 0;
        m_layout.upper[c] = c == 0 ? 180 : 256;
        m_lowerLimit[c] = 0;
        m_upperLimit[c] = 255;
    }
    m_layout.sizes[0] = 20;
    m_hist.assign(20, 0.0);
    m_threshold = 0;
    m_window = tsRect(0, 0, 0, 0);
}

TsHueward::~TsHueward() = default;

bool TsHueward::set_hist_dims(int dims, const int* sizes) {
    const char* fn = "TsHueward::set_hist_dims";
    if (dims < 1 || dims > kChannels)
        return fail(TS_ERR_ARG, fn, "%d dimensions, expected 1 to %d", dims, kChannels);
    if (!sizes) return fail(TS_ERR_NULL, fn, "bin counts are null");
    long long total = 1;
    // With each count held to 256, the product of up to three stays far within 64 bits, so the
    // total can be checked after the loop.
    for (int i = 0; i < dims; ++i) {
        if (sizes[i] < 1 || sizes[i] > 256)
            return fail(TS_ERR_ARG, fn, "dimension %d has %d bins", i, sizes[i]);
        total *= sizes[i];
    }
    if (total > kMaxBins) return fail(TS_ERR_ARG, fn, "%lld bins in all, at most %d", total, kMaxBins);
    // Taken only after the arguments have passed, so a refused call changes nothing.
    std::lock_guard<std::mutex> lock(m_lock);
    const int oldDims = m_layout.dims;
    m_layout.dims = dims;
    for (int c = 0; c < kChannels; ++c) {
        m_layout.sizes[c] = c < dims ? sizes[c] : 1;
        // A channel that was already in use keeps the range set for it; only newly added ones get
        // the default. Going from one dimension to two leaves the hue range alone and gives
        // saturation 0 to 256.
        if (c >= oldDims) {
            m_layout.lower[c] = 0;
            m_layout.upper[c] = c == 0 ? 180 : 256;
        }
    }
    // Counts gathered under another layout mean nothing in this one. Until update_histogram runs
    // again the total stays 0 and buildTables returns false.
    m_hist.assign(static_cast<std::size_t>(total), 0.0);
    m_histTotal = 0;
    return true;
}

bool TsHueward::set_hist_dims(int dims, std::initializer_list<int> sizes) {
    if (static_cast<int>(sizes.size()) != dims)
        return fail(TS_ERR_ARG, "TsHueward::set_hist_dims", "%d dimensions but %zu bin counts", dims,
                    sizes.size());
    return set_hist_dims(dims, sizes.begin());
}

bool TsHueward::set_hist_bin_range(int dim, int lower, int upper) {
    const char* fn = "TsHueward::set_hist_bin_range";
    std::lock_guard<std::mutex> lock(m_lock);
    // Checked under the lock, because the number of dimensions can be changed by set_hist_dims.
    if (dim < 0 || dim >= m_layout.dims)
        return fail(TS_ERR_ARG, fn, "dimension %d, the histogram has %d", dim, m_layout.dims);
    if (lower < 0 || upper > 256 || lower >= upper) return fail(TS_ERR_ARG, fn, "range %d..%d", lower, upper);
    m_layout.lower[dim] = lower;
    m_layout.upper[dim] = upper;
    // Moving the range moves the bin borders, so the old counts no longer belong to their bins and
    // have to be learnt again.
    std::fill(m_hist.begin(), m_hist.end(), 0.0);
    m_histTotal = 0;
    return true;
}

// Forgets the learnt colours but keeps the layout, ranges and limits, so update_histogram can
// start again at once.
void TsHueward::reset_histogram() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::fill(m_hist.begin(), m_hist.end(), 0.0);
    m_histTotal = 0;
}

std::vector<unsigned char> TsHueward::histogram_values() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty histogram gives an empty list, which also keeps the peak below from being 0 in the
    // division. The scaling matches buildTables, but the threshold is not applied.
    if (m_histTotal <= 0) return {};
    const double peak = *std::max_element(m_hist.begin(), m_hist.end());
    std::vector<unsigned char> values(m_hist.size());
    for (std::size_t i = 0; i < m_hist.size(); ++i)
        values[i] = static_cast<unsigned char>(std::lround(m_hist[i] * 255.0 / peak));
    return values;
}

bool TsHueward::back_project(const PxlImage* image, PxlImage* dst) {
    const char* fn = "TsHueward::back_project";
    if (!checkFrame(image, fn) || !tarsel::checkImage(dst, fn, "destination")) return false;
    if (dst->nChannels != 1 || dst->width != image->width || dst->height != image->height)
        return fail(TS_ERR_SIZE, fn, "destination is %dx%dx%d for a frame of %dx%d", dst->width, dst->height,
                    dst->nChannels, image->width, image->height);
    if (!buildTables()) return false;
    // This replaces the tracker's own back projection, which does no harm because track_object
    // discards m_bpRect at the start of each frame.
    backProject(image, tsRect(0, 0, image->width, image->height));
    // Copied row by row, because rows in m_backProject follow each other without gaps while the
    // destination's may be padded.
    for (int y = 0; y < image->height; ++y)
        std::memcpy(dst->imageData + static_cast<std::ptrdiff_t>(y) * dst->widthStep,
                    m_backProject.data() + static_cast<std::size_t>(y) * image->width,
                    static_cast<std::size_t>(image->width));
    return true;
}

// Images with more than three channels pass; the first three are read as B, G, R and the rest are
// skipped.
bool TsHueward::checkFrame(const PxlImage* image, const char* fn) const {
    if (!tarsel::checkImage(image, fn)) return false;
    if (image->nChannels < 3)
        return fail(TS_ERR_FORMAT, fn, "image has %d channels, expected B,G,R", image->nChannels);
    return true;
}

void TsHueward::color_transform(const PxlImage* image, TsRect region, PxlImage* const planes[kChannels]) {
    const char* fn = "TsHueward::color_transform";
    if (!checkFrame(image, fn)) return;
    if (!planes) {
        fail(TS_ERR_NULL, fn, "planes are null");
        return;
    }
    if (!contains(tsRect(0, 0, image->width, image->height), region)) {
        fail(TS_ERR_ARG, fn, "region (%d,%d %dx%d) is not inside the image", region.x, region.y, region.width,
             region.height);
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (!tarsel::checkImage(planes[c], fn, "plane")) return;
        if (planes[c]->nChannels != 1 || planes[c]->width != region.width ||
            planes[c]->height != region.height) {
            fail(TS_ERR_SIZE, fn, "plane %d is %dx%dx%d for a region of %dx%d", c, planes[c]->width,
                 planes[c]->height, planes[c]->nChannels, region.width, region.height);
            return;
        }
    }
    const int cn = image->nChannels;
    // Scratch space for one row in three separate planes, needed for the pixels that the packed
    // kernels do not do.
    m_rowScratch.resize(static_cast<std::size_t>(region.width) * 3);
    unsigned char* b = m_rowScratch.data();
    unsigned char* g = b + region.width;
    unsigned char* r = g + region.width;
    for (int y = 0; y < region.height; ++y) {
        const unsigned char* src = image->imageData +
                                   static_cast<std::ptrdiff_t>(region.y + y) * image->widthStep +
                                   static_cast<std::ptrdiff_t>(region.x) * cn;
        unsigned char* out[kChannels];
        for (int c = 0; c < kChannels; ++c)
            out[c] = planes[c]->imageData + static_cast<std::ptrdiff_t>(y) * planes[c]->widthStep;
        int x = 0;
#if defined(__SSE2__)
        // The kernels take turns along the row, each starting where the last one stopped. At a
        // width of 60 with both features, AVX2 does 32 pixels, SSSE3 the next 16, and the
        // remaining 12 go one by one.
        if (cn == 3 && tarsel::cpuFeatures().avx2)
            x = packedRowToHsvAvx2(src, region.width, out[0], out[1], out[2]);
        if (cn == 3 && tarsel::cpuFeatures().ssse3)
            x += packedRowToHsv(src + 3 * x, region.width - x, out[0] + x, out[1] + x, out[2] + x);
#endif
        // Only the pixels not yet done are split into planes. For an image with four channels that
        // is the whole row, which the SSE2 loop below then takes in blocks of 16.
        for (int i = x; i < region.width; ++i) {
            b[i] = src[i * cn];
            g[i] = src[i * cn + 1];
            r[i] = src[i * cn + 2];
        }
#if defined(__SSE2__)
        for (; x + 16 <= region.width; x += 16)
            hsv16(b + x, g + x, r + x, out[0] + x, out[1] + x, out[2] + x);
#endif
        for (; x < region.width; ++x) hsvPixel(b[x], g[x], r[x], out[0] + x, out[1] + x, out[2] + x);
    }
}

// A pixel outside the limits or the bin range gets the offset `ignored` (the bin count) in its
// channel, which sends the sum of the three offsets past the last bin, into a zero tail of the
// back-projection table: no branch per pixel.
void TsHueward::buildOffsets(const Layout& layout, int offset[kChannels][256]) const {
    int ignored = 1;
    for (int c = 0; c < layout.dims; ++c) ignored *= layout.sizes[c];
    int stride = 1;
    for (int c = 0; c < kChannels; ++c) {
        // The limits are inclusive and are applied to all three channels, even those without a
        // histogram dimension. A hue-only histogram can therefore still reject pixels that are too
        // dark or too grey.
        const int lo = std::max(0, m_lowerLimit[c]), hi = std::min(255, m_upperLimit[c]);
        for (int v = 0; v < 256; ++v) {
            // A channel without a dimension adds nothing to the bin number, or sends the pixel
            // past the last bin when its value is outside the limits.
            int o = v >= lo && v <= hi ? 0 : ignored;
            if (c < layout.dims && o == 0) {
                // The upper end of the bin range is exclusive, so v - lower stays below the width
                // of the range and the division below never reaches the bin count. Hue 95 with 20
                // bins over 0 to 180 gives 1900 / 180 = bin 10.
                if (v < layout.lower[c] || v >= layout.upper[c])
                    o = ignored;
                else
                    o = (v - layout.lower[c]) * layout.sizes[c] / (layout.upper[c] - layout.lower[c]) *
                        stride;
            }
            offset[c][v] = o;
        }
        // The first channel varies fastest. With sizes 20 and 8, hue bin 10 and saturation bin 3
        // give 10 + 3 * 20 = 70.
        if (c < layout.dims) stride *= layout.sizes[c];
    }
}

bool TsHueward::update_histogram(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::update_histogram")) return false;
    // Learns from the part of the current window that lies in the frame, so the window has to be
    // set first; with no overlap nothing is learnt and the result is false.
    const TsRect region = intersect(m_window, tsRect(0, 0, image->width, image->height));
    if (region.width <= 0) return false;
    const unsigned char* planes[kChannels];
    transformRegion(image, region, planes);

    std::lock_guard<std::mutex> lock(m_lock);
    // The offsets are rebuilt here because the limits and ranges may have changed since they were
    // last used.
    buildOffsets(m_layout, m_tables.offset);
    const std::size_t n = static_cast<std::size_t>(region.width) * region.height;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t idx = static_cast<std::size_t>(m_tables.offset[0][planes[0][i]]) +
                                m_tables.offset[1][planes[1][i]] + m_tables.offset[2][planes[2][i]];
        // A pixel ignored in at least one channel has a sum at or past the bin count and is
        // dropped. The counts add to the existing ones, so several calls learn from several views
        // until the histogram is reset.
        if (idx < m_hist.size()) {
            m_hist[static_cast<std::size_t>(idx)] += 1.0;
            m_histTotal += 1.0;
        }
    }
    return true;
}

// Prepares the lookups that backProject needs, and has to run before it. Tracking then works from
// these tables, so a change to the histogram or ranges shows only at the next call.
bool TsHueward::buildTables() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_histTotal <= 0) return false;
    const double peak = *std::max_element(m_hist.begin(), m_hist.end());
    // All three channels can be ignored at once, which makes the largest sum three times the bin
    // count: with 20 bins the last index is 60, so 61 entries are needed. Those from 20 on stay 0.
    m_tables.value.assign(3 * m_hist.size() + 1, 0);
    for (std::size_t i = 0; i < m_hist.size(); ++i) {
        // The fullest bin becomes 255 and the others follow in proportion: 100 counts against a
        // peak of 400 give 64. The threshold on the next line works on this scaled value, not on
        // the counts.
        const long v = std::lround(m_hist[i] * 255.0 / peak);
        m_tables.value[i] = static_cast<unsigned char>(v < m_threshold ? 0 : v);
    }
    buildOffsets(m_layout, m_tables.offset);
#if defined(__SSE2__)
    // The result is not needed, since the tables carry their own usable flag and backProject tests
    // that.
    buildBackProjectBytes(m_tables.offset, m_tables.value.data(), static_cast<int>(m_hist.size()),
                          &m_tables.bytes);
#endif
    return true;
}

// Converts a region into the shared m_planes and returns pointers into it. The next call
// overwrites the buffer and may move it, so the pointers must be used before then.
void TsHueward::transformRegion(const PxlImage* image, TsRect region,
                                const unsigned char* planes[kChannels]) {
    const std::size_t n = static_cast<std::size_t>(region.width) * region.height;
    m_planes.resize(n * kChannels);
    PxlImage headers[kChannels];
    PxlImage* ptrs[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        // The headers only wrap the buffer and own no pixels. The row step equals the width, so
        // the planes have no gaps and callers can run through them with a single index.
        tsInitImageHeader(&headers[c], tsSize(region.width, region.height), 8, 1, image->origin, 1);
        tsSetData(&headers[c], m_planes.data() + c * n, region.width);
        ptrs[c] = &headers[c];
        planes[c] = m_planes.data() + c * n;
    }
    color_transform(image, region, ptrs);
}

void TsHueward::backProject(const PxlImage* image, TsRect region) {
    // Records which part of the frame m_backProject holds; windowMoments and ensureBackProjected
    // rely on it matching the buffer. The region must not be empty, as its width is a divisor
    // below.
    m_bpRect = region;
    m_backProject.resize(static_cast<std::size_t>(region.width) * region.height);
    // A band of rows at a time, so the planes stay in the cache between the two passes.
    const int band = std::max(1, 8192 / region.width);
    const unsigned char* value = m_tables.value.data();
    const int* o0 = m_tables.offset[0];
    const int* o1 = m_tables.offset[1];
    const int* o2 = m_tables.offset[2];
    for (int y0 = 0; y0 < region.height; y0 += band) {
        const TsRect part = tsRect(region.x, region.y + y0, region.width, std::min(band, region.height - y0));
        const unsigned char* planes[kChannels];
        transformRegion(image, part, planes);
        unsigned char* out = m_backProject.data() + static_cast<std::size_t>(y0) * region.width;
        const std::size_t n = static_cast<std::size_t>(part.width) * part.height;
        const unsigned char* __restrict p0 = planes[0];
        const unsigned char* __restrict p1 = planes[1];
        const unsigned char* __restrict p2 = planes[2];
        unsigned char* __restrict o = out;
        std::size_t i = 0;
#if defined(__SSE2__)
        if (m_tables.bytes.usable && tarsel::cpuFeatures().avx2)
            i = backProjectAvx2(planes, o, n, m_tables.bytes);
#endif
        // Does what the byte kernel left over, or everything when that cannot be used. Ignored
        // pixels need no test, because their sum falls into the zero tail of the value table.
        for (; i < n; ++i) o[i] = value[o0[p0[i]] + o1[p1[i]] + o2[p2[i]]];
    }
}

void TsHueward::ensureBackProjected(const PxlImage* image, TsRect window) {
    // Moves within the area already computed cost nothing, which is why the area is made larger
    // than the window.
    if (contains(m_bpRect, window)) return;
    // Room for the window to move by half its size before the next back projection.
    const int mx = std::max(kMinWindow, window.width / 2), my = std::max(kMinWindow, window.height / 2);
    // A window of 40 x 30 gets margins of 20 and 15, so 80 x 60 pixels are computed, less what
    // falls outside the frame.
    const TsRect wide = tsRect(window.x - mx, window.y - my, window.width + 2 * mx, window.height + 2 * my);
    backProject(image, intersect(wide, tsRect(0, 0, m_frameWidth, m_frameHeight)));
}

TsRect TsHueward::meanShift(const PxlImage* image, TsRect win) {
    // Moves the window onto the centroid of the colour it covers until it stands still. The
    // iteration limit ends a walk that does not settle.
    for (int it = 0; it < kMaxIterations; ++it) {
        ensureBackProjected(image, win);
        const Moments m = windowMoments(m_backProject.data(), m_bpRect.width, m_bpRect, win, false, m_cols);
        // With no matching colour there is no centroid to divide out, so the window stays where it
        // is and the caller sees the missing mass.
        if (m.m00 <= 0) break;
        const TsRect next = placeWindow(win.x + m.m10 / m.m00, win.y + m.m01 / m.m00, win.width, win.height,
                                        m_frameWidth, m_frameHeight);
        // Windows are compared after rounding to whole pixels, so a shift too small to move the
        // window ends the loop.
        if (next == win) break;
        win = next;
    }
    return win;
}

// Grows the search around its old centre: a width of 100 becomes 158, then 245. Frame after frame
// it reaches the full frame size, where the sides stop growing. The 64-bit product keeps a large
// width from overflowing.
TsRect TsHueward::grownSearch(TsRect r) const {
    const int w = static_cast<int>(std::min<long long>(m_frameWidth, r.width * 3LL / 2 + kGrowStep));
    const int h = static_cast<int>(std::min<long long>(m_frameHeight, r.height * 3LL / 2 + kGrowStep));
    return placeWindow(r.x + (r.width - 1) / 2.0, r.y + (r.height - 1) / 2.0, w, h, m_frameWidth,
                       m_frameHeight);
}

// Sizes the window from the spread of the colour in it, so it needs second-order moments and a
// mass above 0. The moments are relative to win, which must be the window they were taken over.
TsRect TsHueward::sizedWindow(const Moments& m, TsRect win) const {
    const double xr = m.m10 / m.m00, yr = m.m01 / m.m00;
    // Rounding can leave a tiny negative variance for a very narrow object; the square root must
    // not see it.
    const double mu20 = std::max(0.0, m.m20 / m.m00 - xr * xr);
    const double mu02 = std::max(0.0, m.m02 / m.m00 - yr * yr);
    // A uniform patch 40 pixels wide has a standard deviation of about 11.5, so the window becomes
    // 1.5 * 4 * 11.5, about 69 pixels wide, and leaves room around the object.
    const int w = std::max(kMinWindow, static_cast<int>(std::lround(kMargin * 4 * std::sqrt(mu20))));
    const int h = std::max(kMinWindow, static_cast<int>(std::lround(kMargin * 4 * std::sqrt(mu02))));
    return placeWindow(win.x + xr, win.y + yr, w, h, m_frameWidth, m_frameHeight);
}

// A reference size of 0 means that none has been learnt yet, and any size is accepted. With a
// usual window of 50 x 40, an area above 8000 pixels counts as too large.
bool TsHueward::grewTooLarge(TsRect win) const {
    return m_refWidth > 0 && m_refHeight > 0 &&
           static_cast<double>(win.width) * win.height > kGrowLimit * m_refWidth * m_refHeight;
}

TsRect TsHueward::bestUsualWindow(const std::vector<unsigned char>& rows, TsRect region, int phase,
                                  double* mass) const {
    const int width = region.width;
    const int count = static_cast<int>(rows.size() / static_cast<std::size_t>(width));
    const int w = std::clamp(static_cast<int>(std::lround(m_refWidth)), 1, width);
    const int h = std::clamp(static_cast<int>(std::lround(m_refHeight)), 1, region.height);
    // The window's height counted in coarse rows: a usual height of 40 covers 10 of them. It is
    // limited to the rows present, so that a region lower than the window still offers one
    // position.
    const int hc =
        std::clamp(static_cast<int>(std::lround(m_refHeight / kCoarseRowStep)), 1, std::max(1, count));
    // Summed-area table of the coarse rows.
    std::vector<std::uint64_t> sat(static_cast<std::size_t>(count + 1) * (width + 1), 0);
    // Row 0 and column 0 of the table stay zero, so windows touching the top or left edge need no
    // special case.
    const auto at = [&](int r, int x) -> std::uint64_t& {
        return sat[static_cast<std::size_t>(r) * (width + 1) + x];
    };
    for (int r = 0; r < count; ++r) {
        std::uint64_t line = 0;
        for (int x = 0; x < width; ++x) {
            line += rows[static_cast<std::size_t>(r) * width + x];
            at(r + 1, x + 1) = at(r, x + 1) + line;
        }
    }
    std::uint64_t best = 0;
    int bestRow = 0, bestX = 0;
    for (int r = 0; r + hc <= count; ++r)
        for (int x = 0; x + w <= width; ++x) {
            // The sum over the window comes from its four corners, so the cost per position does
            // not depend on the window's size.
            const std::uint64_t s = at(r + hc, x + w) - at(r, x + w) - at(r + hc, x) + at(r, x);
            // Only a larger sum replaces the best, so among equals the topmost and then leftmost
            // wins. If no colour is found, the mass stays 0 and the caller refuses the place.
            if (s > best) best = s, bestRow = r, bestX = x;
        }
    *mass = static_cast<double>(best) * kCoarseRowStep;
    const double cx = region.x + bestX + (w - 1) / 2.0;
    // Turns coarse rows back into frame rows. With region.y = 0, phase 1, best row 5 and 10 rows
    // in height, the window starts at row 21 and its centre is 21 + 39 / 2.0 = 40.5.
    const double cy = region.y + phase + bestRow * kCoarseRowStep + (hc * kCoarseRowStep - 1) / 2.0;
    return placeWindow(cx, cy, w, h, m_frameWidth, m_frameHeight);
}

bool TsHueward::coarseSearch(const PxlImage* image, TsRect region, TsRect* window) {
    // The starting row moves on by one with each search, so four searches in a row look at all
    // rows, and an object lying between the sampled rows of one frame is met in another.
    const int phase = m_coarsePhase;
    m_coarsePhase = (m_coarsePhase + 1) % kCoarseRowStep;
    Moments m;
    m_cols.assign(static_cast<std::size_t>(region.width), 0);
    m_coarseRows.clear();
    for (int y = phase; y < region.height; y += kCoarseRowStep) {
        // Each one-row call overwrites m_backProject, so the row is copied to m_coarseRows for
        // bestUsualWindow before the next one.
        backProject(image, tsRect(region.x, region.y + y, region.width, 1));
        m_coarseRows.insert(m_coarseRows.end(), m_backProject.begin(), m_backProject.end());
        std::uint64_t s0, s1;
        rowSums(m_backProject.data(), region.width, m_cols.data(), &s0, &s1);
        m.m00 += static_cast<double>(s0);
        m.m10 += static_cast<double>(s1);
        m.m01 += static_cast<double>(y) * static_cast<double>(s0);
        m.m02 += static_cast<double>(y) * y * static_cast<double>(s0);
    }
    m_bpRect = tsRect(0, 0, 0, 0);  // the rows left in m_backProject are no window's
    for (int x = 0; x < region.width; ++x) m.m20 += static_cast<double>(x) * x * m_cols[x];
    // One row in four was summed, so the sum is multiplied by 4 to be comparable with kMinMass and
    // the usual mass, which refer to full windows.
    const double mass = m.m00 * kCoarseRowStep;  // the whole region's, estimated
    // A cheap first test: if the whole region holds too little colour, no window in it can hold
    // enough.
    if (mass < kMinMass || (m_refMass > 0 && mass < kFindShare * m_refMass)) return false;
    if (m_refWidth > 0 && !m_coarseRows.empty()) {
        // Where a window of the object's usual size holds the most of its colour, so that colour spread
        // over the background does not make one huge window of it.
        double best = 0;
        const TsRect usual = bestUsualWindow(m_coarseRows, region, phase, &best);
        // The same limits again for the best window alone, since enough colour in all may be
        // scattered over the region without an object being there.
        if (best < kMinMass || (m_refMass > 0 && best < kFindShare * m_refMass)) return false;
        *window = usual;
        return true;
    }
    *window = sizedWindow(m, region);
    return true;
}

// Samples every fourth pixel of every fourth row, so a 640 x 480 frame gives 160 * 120 = 19200
// samples. A negative minValue counts the pixels that fall into some bin; otherwise those whose
// back projection reaches minValue are counted. The caller must have built the offsets, and for
// the second use the value table too.
double TsHueward::sampledShare(const PxlImage* image, int minValue) {
    int bins = 1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int c = 0; c < m_layout.dims; ++c) bins *= m_layout.sizes[c];
    }
    long counted = 0, total = 0;
    for (int y = 0; y < image->height; y += kShareStep) {
        const unsigned char* planes[kChannels];
        transformRegion(image, tsRect(0, y, image->width, 1), planes);
        for (int x = 0; x < image->width; x += kShareStep) {
            const std::size_t idx = static_cast<std::size_t>(m_tables.offset[0][planes[0][x]]) +
                                    m_tables.offset[1][planes[1][x]] + m_tables.offset[2][planes[2][x]];
            ++total;
            if (minValue < 0 ? idx < static_cast<std::size_t>(bins) : m_tables.value[idx] >= minValue)
                ++counted;
        }
    }
    return total > 0 ? static_cast<double>(counted) / total : 0.0;
}

double TsHueward::usable_share(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::usable_share")) return -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the offsets are needed, so this works before anything has been learnt and can help
        // to choose limits and ranges. A return of -1 marks a refused frame and is distinct from a
        // share of 0.
        buildOffsets(m_layout, m_tables.offset);
    }
    return sampledShare(image, -1);
}

double TsHueward::learnt_share(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::learnt_share") || !buildTables()) return -1;
    // 64 is about a quarter of the peak value of 255, so colours seen only rarely while learning
    // do not count. Without a learnt histogram the result is -1.
    return sampledShare(image, 64);
}

bool TsHueward::track_object(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::track_object")) return false;
    m_frameWidth = image->width;
    m_frameHeight = image->height;
    // The stored back projection belongs to the previous frame, so it is dropped before anything
    // can reuse it.
    m_bpRect = tsRect(0, 0, 0, 0);
    if (!buildTables()) {
        m_lost = true;
        return false;
    }
    const TsRect frame = tsRect(0, 0, m_frameWidth, m_frameHeight);
    // The two differ only when the window was set from outside since the last call. The old mass
    // and size might describe another object and would wrongly reject this one.
    if (!(m_window == m_lastWindow)) {
        // A new selection: learn its mass and size afresh.
        m_refMass = 0;
        m_refWidth = m_refHeight = 0;
    }
    TsRect start = intersect(m_window, frame);
    // A window that is empty or wholly outside the frame means searching the whole frame.
    if (start.width <= 0) start = frame;
    // Kept apart from start, which the coarse search may replace, so that a failed attempt widens
    // the search from where it really was.
    const TsRect lostWindow = start;
    // A window freshly set by the caller skips the coarse search even while the object is lost,
    // because its place is worth a full look, unless it covers the whole frame.
    if (m_lost && (start == frame || m_window == m_lastWindow)) {
        // The tracker's own search for a lost object: look at a quarter of the rows of the window and
        // the margin mean shift would reach, and track only where the colour shows.
        const int mx = std::max(kMinWindow, start.width / 2), my = std::max(kMinWindow, start.height / 2);
        const TsRect reach =
            intersect(tsRect(start.x - mx, start.y - my, start.width + 2 * mx, start.height + 2 * my), frame);
        TsRect seen;
        if (!coarseSearch(image, reach, &seen)) {
            // The object stays lost, and the wider window is stored as the last one too, so the
            // next call takes it for the tracker's own search and not for a new selection.
            m_window = grownSearch(lostWindow);
            m_lastWindow = m_window;
            return false;
        }
        start = seen;
    }

    // CamShift: mean shift at a fixed size, then the size from the moments of what the window
    // covers; again while the size still changes much (a window started smaller than the object).
    TsRect win = start;
    Moments m;
    for (int round = 0; round < kSizeRounds; ++round) {
        win = meanShift(image, win);
        // Mean shift can end on its iteration limit just after moving, so the window may have left
        // the computed area and has to be checked again before its moments are read.
        ensureBackProjected(image, win);
        m = windowMoments(m_backProject.data(), m_bpRect.width, m_bpRect, win, true, m_cols);
        if (m.m00 < kMinMass) break;
        const TsRect sized = sizedWindow(m, win);
        // Sizes count as equal within 2 pixels or a tenth, whichever is more: 69 against 64
        // passes, because 5 is within 6.
        const auto close = [](int a, int b) { return std::abs(a - b) <= std::max(2, b / 10); };
        if (close(sized.width, win.width) && close(sized.height, win.height)) break;
        // After the last round the new size is not taken over, so that m still describes win when
        // both are used below.
        if (round + 1 < kSizeRounds) win = sized;
    }
    bool found = m.m00 >= kMinMass;
    // The share depends on the earlier state: a lost object must show more of its usual mass than
    // one that was just being followed. A new selection has no usual mass and only has to pass the
    // fixed minimum.
    if (found && m_refMass > 0) found = m.m00 >= (m_lost ? kFindShare : kLoseShare) * m_refMass;
    // Enough mass is not proof of the object: a window that would spread to more than four times
    // the usual area has taken in background of a similar colour.
    if (found && grewTooLarge(sizedWindow(m, win))) found = false;
    if (!found) {
        // Lost: keep the centre, widen the search until it covers the frame (from where the search
        // was, not from a place the coarse search only thought promising).
        m_window = grownSearch(lostWindow);
        m_lost = true;
        m_lastWindow = m_window;
        return false;
    }

    // Centroid and covariance, in pixel positions.
    const double xr = m.m10 / m.m00, yr = m.m01 / m.m00;
    const double mu20 = std::max(0.0, m.m20 / m.m00 - xr * xr);
    const double mu02 = std::max(0.0, m.m02 / m.m00 - yr * yr);
    const double mu11 = m.m11 / m.m00 - xr * yr;
    const double cx = win.x + xr, cy = win.y + yr;
    // half + spread and half - spread are the variances along the long and the short axis of the
    // colour patch, the eigenvalues of its covariance matrix.
    const double half = (mu20 + mu02) / 2,
                 spread = std::sqrt((mu20 - mu02) * (mu20 - mu02) / 4 + mu11 * mu11);
    m_box.cx = static_cast<float>(cx);
    m_box.cy = static_cast<float>(cy);
    m_box.length = static_cast<float>(4 * std::sqrt(half + spread));
    // Rounding can push the smaller variance just below 0 when the colour lies along a line, so it
    // is clamped before the root.
    m_box.width = static_cast<float>(4 * std::sqrt(std::max(0.0, half - spread)));
    // The angle of the long axis in degrees, from the x axis towards growing y. Halving atan2
    // gives -90 to 90, and since an axis has no direction, -90 is turned into 90 so that each
    // direction has one value.
    double angle = 0.5 * std::atan2(2 * mu11, mu20 - mu02) * 180 / std::numbers::pi;
    if (angle <= -90) angle += 180;
    m_box.angle = static_cast<float>(angle);

    m_window = sizedWindow(m, win);
    // The usual mass follows slowly, so one poor frame does not lower the bar much: 10000 followed
    // by 8000 gives 9800. The first find sets it directly.
    m_refMass = m_refMass > 0 ? 0.9 * m_refMass + 0.1 * m.m00 : m.m00;
    // The first size is taken over whole; later ones pull the usual size a fifth of the way, so a
    // width of 60 followed by 70 gives 62.
    const double follow = m_refWidth > 0 ? kSizeFollow : 1.0;
    m_refWidth += follow * (m_window.width - m_refWidth);
    m_refHeight += follow * (m_window.height - m_refHeight);
    m_lost = false;
    // Remembers the window as the tracker's own, so that the next call can tell whether the caller
    // has set another.
    m_lastWindow = m_window;
    return true;
}
