// Image headers, allocation, region of interest, copy, fill, flip and colour conversion.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tarsel/internal/core.h"
#include "tarsel/picture.h"

using tarsel::checkImage;
using tarsel::fail;
using tarsel::Region;
using tarsel::regionOf;

namespace {

// Creates, describes and releases images, and copies, fills, flips and converts their pixels. The
// pixel operations validate headers with checkImage, reduce them to Region views that honour the
// region of interest, compare shapes, and then pick a template by channel count. On x86 the flip
// and red-blue swap templates run SSSE3 or AVX2 block kernels chosen from cpuFeatures, and plain
// loops finish the pixels left over. Ownership hangs on imageDataOrigin: tsCreateImage sets it,
// tsSetData leaves it alone and tsReleaseImage frees it. Functions that return nothing report
// failure only through the thread's error status.
constexpr std::size_t kPixelAlign = 32;  // base alignment of owned pixel buffers (one AVX register)

// Fills the header fields that depend only on the format; no pixels.
bool initHeader(PxlImage* h, TsSize size, int depth, int channels, int origin, int align, const char* fn) {
    if (depth != TS_DEPTH_8U) return fail(TS_ERR_FORMAT, fn, "depth %d, only 8 is supported", depth);
    if (channels != 1 && channels != 3 && channels != 4)
        return fail(TS_ERR_FORMAT, fn, "%d channels, not 1, 3 or 4", channels);
    if (origin != TS_ORIGIN_TL && origin != TS_ORIGIN_BL) return fail(TS_ERR_FORMAT, fn, "origin %d", origin);
    // A power of two shares no bit with the number below it: 48 & 47 is 32, so 48 is refused. The
    // rounding mask used for the row step relies on this.
    if (align <= 0 || align > 64 || (align & (align - 1)) != 0)
        return fail(TS_ERR_ARG, fn, "row alignment %d is not a power of two up to 64", align);
    if (size.width <= 0 || size.height <= 0)
        return fail(TS_ERR_ARG, fn, "size %dx%d", size.width, size.height);
    // Rounds the row up to a multiple of align: 5 pixels of 3 channels with align 4 give (15 + 3)
    // & ~3 = 16 bytes. The sum is done in 64 bits because width * channels may not fit an int.
    const std::int64_t step =
        (static_cast<std::int64_t>(size.width) * channels + align - 1) & ~std::int64_t(align - 1);
    if (step * size.height > std::numeric_limits<int>::max())
        return fail(TS_ERR_ARG, fn, "size %dx%d is too large", size.width, size.height);
    // Clearing first leaves both pixel pointers null and no region of interest, so a fresh header
    // owns nothing and releasing it frees no pixels.
    std::memset(h, 0, sizeof *h);
    h->nSize = sizeof(PxlImage);
    h->nChannels = channels;
    h->depth = depth;
    std::strcpy(h->colorModel, channels == 1 ? "GRAY" : channels == 3 ? "RGB" : "RGBA");
    // channelSeq gives the byte order in memory, blue first, which is the order the BGR conversion
    // codes and the grey weights count on.
    std::strcpy(h->channelSeq, channels == 1 ? "G" : channels == 3 ? "BGR" : "BGRA");
    h->origin = origin;
    h->align = align;
    h->width = size.width;
    h->height = size.height;
    h->widthStep = static_cast<int>(step);
    h->imageSize = static_cast<int>(step * size.height);
    return true;
}

// The first region is the reference and the second is the one that "what" names in the message, so
// the argument order decides which size is reported as expected.
bool sameSize(const Region& a, const Region& b, const char* fn, const char* what) {
    if (a.width != b.width || a.height != b.height)
        return fail(TS_ERR_SIZE, fn, "%s is %dx%d, expected %dx%d", what, b.width, b.height, a.width,
                    a.height);
    return true;
}

bool sameShape(const Region& a, const Region& b, const char* fn, const char* what) {
    if (!sameSize(a, b, fn, what)) return false;
    if (a.channels != b.channels)
        return fail(TS_ERR_SIZE, fn, "%s has %d channels, expected %d", what, b.channels, a.channels);
    return true;
}

// The offset is computed in pointer width, so y * step is not limited to the range of int.
inline unsigned char* row(const Region& r, int y) { return r.data + static_cast<std::ptrdiff_t>(y) * r.step; }

// The mask has one byte per pixel, and any nonzero value copies all C channels. Pixels that are
// off get their own value stored back, so the whole destination region is written to, not just the
// masked part.
template <int C>
void copyMasked(const Region& s, const Region& d, const Region& m) {
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* sp = row(s, y);
        unsigned char* dp = row(d, y);
        const unsigned char* mp = row(m, y);
        for (int x = 0; x < s.width; ++x) {
            const bool on = mp[x] != 0;
            for (int c = 0; c < C; ++c) dp[x * C + c] = on ? sp[x * C + c] : dp[x * C + c];
        }
    }
}

#if defined(__SSE2__)
// Byte shuffles for SSSE3, picked at run time: mirror 16 / C pixels of 1 or 4 channels, swap
// channels 0 and 2 of 4 pixels of 4 channels, and both for 16 pixels of 3 channels.
struct Shuffles {
    // Only the entries for 1, 3 and 4 channels are filled in; the outer size of 5 lets C be the
    // index directly.
    alignas(16) signed char mirror[5][16];  // indexed by C
    alignas(16) signed char swap[5][16];
    // 16 B,G,R pixels (48 bytes in three thirds): [output third][input third][byte].
    alignas(16) signed char swap3[3][3][16];
    alignas(16) signed char mirror3[3][3][16];
    // Splits a 48-byte permutation into nine masks. from maps an output byte to its input byte,
    // and only the mask of the input third holding that byte gets an index. The others get -1, for
    // which the shuffle yields zero, so ORing the partial results assembles the output.
    template <typename From>
    static void permutation(signed char (&m)[3][3][16], From from) {
        for (int t = 0; t < 3; ++t)
            for (int u = 0; u < 3; ++u)
                for (int i = 0; i < 16; ++i) {
                    const int f = from(16 * t + i);
                    m[t][u][i] = static_cast<signed char>(f / 16 == u ? f % 16 : -1);
                }
    }
    Shuffles() {
        // Example: output byte 15 is channel 0 of pixel 5 and comes from byte 17, so the mask for
        // output third 0 and input third 1 holds 1 at position 15.
        permutation(swap3, [](int o) { return o % 3 == 0 ? o + 2 : o % 3 == 2 ? o - 2 : o; });
        // Output byte 0 reads byte 45, channel 0 of pixel 15, and output byte 47 reads 45 - 47 + 4
        // = 2, channel 2 of pixel 0. The 2 * (o % 3) term keeps the channels in order within each
        // pixel.
        permutation(mirror3, [](int o) { return 45 - o + 2 * (o % 3); });  // pixel k from pixel 15 - k
        for (int c : {1, 3, 4}) {
            const int n = 16 / c;
            for (int i = 0; i < 16; ++i) {
                // For 4 channels n is 4, so output bytes 0 to 3 take input bytes 12 to 15: pixels
                // are reversed while their channels stay in order.
                mirror[c][i] = static_cast<signed char>(i < n * c ? (n - 1 - i / c) * c + i % c : -1);
                const int k = i % c;
                const bool inBlock = i < n * c && c > 1;
                // For 4 channels each pixel becomes bytes 2, 1, 0, 3, which leaves the fourth
                // channel in place.
                swap[c][i] = static_cast<signed char>(inBlock && k == 0   ? i + 2
                                                      : inBlock && k == 2 ? i - 2
                                                                          : i);
            }
        }
    }
};
// Filled by a constructor at program start, unlike kMirror96, which is a compile-time constant.
// The SSSE3 kernels read these masks and depend on that constructor having run.
const Shuffles kShuffles;

// An aligned load, which faults on an address that is not a multiple of 16; the alignas on the
// tables in Shuffles is what permits it.
inline __m128i loadMask(const signed char* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// A fixed byte permutation of 48 bytes (16 pixels of 3 channels), all loaded before anything is
// stored. Output third t draws on input thirds t - 1 .. t + 1 (swap) or 2 - t - 1 .. 2 - t + 1
// (mirror); masks of thirds it does not draw on are all -1 and skipped.
template <bool Mirror>
struct Permute48 {
    __m128i m[3][3];
    __attribute__((target("ssse3"))) explicit Permute48(const signed char (&masks)[3][3][16]) {
        for (int t = 0; t < 3; ++t)
            for (int u = 0; u < 3; ++u) m[t][u] = loadMask(masks[t][u]);
    }
    __attribute__((target("ssse3"))) void run(const unsigned char* src, unsigned char* dst, int blocks,
                                              std::ptrdiff_t srcStep, std::ptrdiff_t dstStep) const {
        // Local copies let the masks stay in registers. Read through the member, they might have
        // to be reloaded after each store, since the compiler must assume that dst can alias them.
        const __m128i m00 = m[0][0], m01 = m[0][1], m02 = m[0][2], m10 = m[1][0], m11 = m[1][1],
                      m12 = m[1][2];
        const __m128i m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
        for (int k = 0; k < blocks; ++k, src += srcStep, dst += dstStep) {
            const __m128i* p = reinterpret_cast<const __m128i*>(src);
            const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
            __m128i* q = reinterpret_cast<__m128i*>(dst);
            // Mirrored output bytes 0 to 15 come from pixels 15 down to 10, that is input bytes 30
            // to 47, so the first input third is not needed. By symmetry the last output third
            // does not need the last input third.
            if constexpr (Mirror) {
                _mm_storeu_si128(q, _mm_or_si128(_mm_shuffle_epi8(b, m01), _mm_shuffle_epi8(c, m02)));
                _mm_storeu_si128(
                    q + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                        _mm_shuffle_epi8(c, m12)));
                _mm_storeu_si128(q + 2, _mm_or_si128(_mm_shuffle_epi8(a, m20), _mm_shuffle_epi8(b, m21)));
            } else {
                // A swap moves a byte by at most 2 places, so an outer third needs only itself and
                // the middle one: byte 15 comes from 17, and byte 32 from 30.
                _mm_storeu_si128(q, _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01)));
                _mm_storeu_si128(
                    q + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                        _mm_shuffle_epi8(c, m12)));
                _mm_storeu_si128(q + 2, _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22)));
            }
        }
        (void)m02;
        (void)m20;
        (void)m00;
        (void)m22;
    }
};

// Mirrors whole blocks of source pixels from the start of the row (reading forwards); returns how
// many pixels it did, which are the last ones of dst. src and dst differ.
template <int C>
__attribute__((target("ssse3"))) int mirrorBlocks(const unsigned char* src, unsigned char* dst, int width) {
    if constexpr (C == 3) {
        const int blocks = width / 16;
        // The first block lands at the end of dst and later ones step back by 48 bytes. With width
        // 40, source pixels 0-15 go to 24-39 and 16-31 to 8-23. The function returns 32, and dst
        // pixels 0-7 are left to the caller.
        if (blocks > 0) Permute48<true>(kShuffles.mirror3).run(src, dst + (width - 16) * 3, blocks, 48, -48);
        return blocks * 16;
    } else {
        constexpr int n = 16 / C;
        const __m128i mask = loadMask(kShuffles.mirror[C]);
        int j = 0;
        // Stops while a whole vector still fits, so neither the load nor the store reaches past
        // the row. Block j is written n pixels before the place where the previous one began.
        for (; j + n <= width; j += n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j * C));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (width - j - n) * C),
                             _mm_shuffle_epi8(v, mask));
        }
        return j;
    }
}

// AVX2, 32 B,G,R pixels (96 bytes) loaded as A, B, C, 16-byte lanes 0..5 (A = lanes 0 and 1). The
// 16 bytes of output lane j come from 18 input bytes in two or three input lanes; a byte shuffle only
// reads within a lane, so each output part (two lanes) ORs shuffles of vectors that hold the lanes it
// needs in the right halves: A, B, C, the three with their halves swapped, and C's low half beside
// A's high one. kMirror96Sources lists them per shuffle as (input lane in the low half, in the high).
constexpr int kMirror96Sources[8][2] = {{4, 5}, {5, 4}, {2, 3},   // output part 0: C, swapped C, B
                                        {4, 1}, {3, 2},           // part 1: C and A blended, swapped B
                                        {0, 1}, {1, 0}, {2, 3}};  // part 2: A, swapped A, B
constexpr int kMirror96Part[8] = {0, 0, 0, 1, 1, 2, 2, 2};
struct Mirror96 {
    alignas(32) signed char mask[8][32] = {};
};
constexpr Mirror96 makeMirror96() {
    Mirror96 t;
    for (int s = 0; s < 8; ++s)
        for (int i = 0; i < 32; ++i) {
            // Output byte 0 reads byte 93, channel 0 of pixel 31, which is byte 13 of input lane
            // 5.
            const int o = 32 * kMirror96Part[s] + i, from = 93 - o + 2 * (o % 3);  // pixel p from 31 - p
            // A byte is drawn only by a shuffle that has its source lane in the matching half. For
            // output byte 0, shuffle 0 holds lane 4 there and gets -128, which yields zero, while
            // shuffle 1 holds lane 5 and gets 13.
            t.mask[s][i] =
                static_cast<signed char>(kMirror96Sources[s][i / 16] == from / 16 ? from % 16 : -128);
        }
    return t;
}
constexpr Mirror96 kMirror96 = makeMirror96();
// Every output byte is drawn by one of its part's shuffles.
constexpr bool coversEveryByte(const Mirror96& t) {
    for (int o = 0; o < 96; ++o) {
        bool drawn = false;
        for (int s = 0; s < 8; ++s) drawn = drawn || (kMirror96Part[s] == o / 32 && t.mask[s][o % 32] >= 0);
        if (!drawn) return false;
    }
    return true;
}
// An output byte that no shuffle draws would come out as zero in every block. After a change to
// the source or part tables, this stops the build instead.
static_assert(coversEveryByte(kMirror96));

// Unaligned, because a region of interest may start at any pixel and tsSetData accepts any
// address.
__attribute__((target("avx2"))) inline __m256i loadu256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// As mirrorBlocks with AVX2: 32 pixels of 1 or 3 channels, or 8 of 4, per block, reading only the
// block. Three channels take three lane swaps, one blend and eight in-lane shuffles per 96 bytes, in
// place of the SSSE3 kernel's fourteen shuffles, and fetch the same place of the row written next
// (nextRow bytes on, 0 for none): rows of a mirror are written from their ends, which the hardware's
// own prefetching follows less well than a plain copy.
template <int C>
__attribute__((target("avx2"), always_inline)) inline int mirrorBlocksAvx2(const unsigned char* src,
                                                                           unsigned char* dst, int width,
                                                                           std::ptrdiff_t nextRow) {
    if constexpr (C == 3) {
        __m256i m[8];
        for (int k = 0; k < 8; ++k)
            m[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMirror96.mask[k]));
        const int blocks = width / 32;
        for (int b = 0; b < blocks; ++b) {
            const unsigned char* sp = src + 96 * b;
            // Blocks fill dst from its end: with width 70, block 0 goes to pixels 38-69 and block
            // 1 to 6-37, leaving pixels 0-5 for the tail.
            unsigned char* dp = dst + (width - 32 * (b + 1)) * 3;
            if (nextRow != 0) {
                // On the last row this address can lie outside the image. A prefetch is only a
                // hint and does not fault, so no check for the final row is needed.
                _mm_prefetch(reinterpret_cast<const char*>(dp + nextRow), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(dp + nextRow + 64), _MM_HINT_T0);
            }
            const __m256i a = loadu256(sp), bb = loadu256(sp + 32), c = loadu256(sp + 64);
            // The permutation exchanges the two 16-byte halves. The blend keeps the low half of C
            // and takes the high half of A, giving lanes 4 and 1 as kMirror96Sources lists for
            // shuffle 3.
            const __m256i sa = _mm256_permute4x64_epi64(a, 0x4E), sb = _mm256_permute4x64_epi64(bb, 0x4E),
                          sc = _mm256_permute4x64_epi64(c, 0x4E), ca = _mm256_blend_epi32(c, a, 0xF0);
            // These eight shuffles must use the same vectors in the same order as
            // kMirror96Sources. The static_assert checks the masks alone and would not notice two
            // vectors exchanged here.
            const __m256i o0 =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c, m[0]), _mm256_shuffle_epi8(sc, m[1])),
                                _mm256_shuffle_epi8(bb, m[2]));
            const __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(ca, m[3]), _mm256_shuffle_epi8(sb, m[4]));
            const __m256i o2 =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m[5]), _mm256_shuffle_epi8(sa, m[6])),
                                _mm256_shuffle_epi8(bb, m[7]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), o0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 32), o1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + 64), o2);
        }
        return blocks * 32;
    } else if constexpr (C == 4) {
        (void)nextRow;
        // This permutation moves whole 32-bit pixels across lanes, so four channels need one
        // instruction per block and no lane swap.
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        int j = 0;
        for (; j + 8 <= width; j += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + (width - j - 8) * 4),
                                _mm256_permutevar8x32_epi32(loadu256(src + j * 4), reverse));
        return j;
    } else {
        (void)nextRow;
        // The byte shuffle reverses each 16-byte lane on its own; exchanging the lanes afterwards
        // completes the reversal of all 32 bytes.
        const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                                 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        int j = 0;
        for (; j + 32 <= width; j += 32)
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(dst + (width - j - 32)),
                _mm256_permute4x64_epi64(_mm256_shuffle_epi8(loadu256(src + j), reverse), 0x4E));
        return j;
    }
}

// A real function compiled for AVX2 is needed here: the always_inline kernel cannot be inlined
// into mirrorRow, which is built for the baseline target. The 0 turns prefetching off, as a single
// row has no known successor.
template <int C>
__attribute__((target("avx2"))) int mirrorRowBlocksAvx2(const unsigned char* src, unsigned char* dst,
                                                        int width) {
    return mirrorBlocksAvx2<C>(src, dst, width, 0);
}

// The pixels of a row the AVX2 blocks left (from done on), with the SSSE3 kernel and one at a time.
template <int C>
__attribute__((target("avx2"))) void mirrorRowTail(const unsigned char* src, unsigned char* dst, int width,
                                                   int done) {
    _mm256_zeroupper();  // before the SSSE3 kernel's legacy encoding
    done += mirrorBlocks<C>(src + done * C, dst, width - done);
    for (int i = 0; i < width - done; ++i) std::memcpy(dst + i * C, src + (width - 1 - i) * C, C);
}

// GCC 12's AVX-512 intrinsics start from an undefined register and then warn that it may be used
// uninitialised; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Mirrors whole blocks with AVX-512 byte permutes (VBMI): 64 pixels of 1 or 3 channels, or 16 of 4,
// per block. Each 64-byte part of a mirrored block of three channels draws from a 128-byte window of
// the block, so it is one two-source permute: three loads, two shifts, three permutes and three
// stores per 64 pixels, about a copy's work. Returns the pixels done, from the row's start.
template <int C>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) int mirrorBlocksAvx512(
    const unsigned char* src, unsigned char* dst, int width) {
    if constexpr (C == 3) {
        // Output byte o of a 192-byte block comes from source byte 189 - o + 2 (o % 3). Part 0 reads
        // bytes 126..191, part 1 63..128, part 2 0..65: each from a 128-byte window of the block (at
        // 64, 60 and 0; the middle one shifted together from the loaded parts), whose two halves a
        // two-source permute takes (bit 6 of an index picks the second).
        constexpr int kWindow[3] = {64, 60, 0};
        alignas(64) unsigned char idx[3][64];
        for (int part = 0; part < 3; ++part)
            for (int i = 0; i < 64; ++i) {
                const int o = 64 * part + i, from = 189 - o + 2 * (o % 3);
                idx[part][i] = static_cast<unsigned char>(from - kWindow[part]);
            }
        const __m512i i0 = _mm512_load_si512(idx[0]), i1 = _mm512_load_si512(idx[1]),
                      i2 = _mm512_load_si512(idx[2]);
        const int blocks = width / 64;
        for (int b = 0; b < blocks; ++b) {
            const unsigned char* sp = src + 192 * b;
            unsigned char* dp = dst + (width - 64 * (b + 1)) * 3;
            const __m512i a = _mm512_loadu_si512(sp), bb = _mm512_loadu_si512(sp + 64),
                          c = _mm512_loadu_si512(sp + 128), m0 = _mm512_alignr_epi32(bb, a, 15),
                          m1 = _mm512_alignr_epi32(c, bb, 15);
            _mm512_storeu_si512(dp, _mm512_permutex2var_epi8(bb, i0, c));
            _mm512_storeu_si512(dp + 64, _mm512_permutex2var_epi8(m0, i1, m1));
            _mm512_storeu_si512(dp + 128, _mm512_permutex2var_epi8(a, i2, bb));
        }
        return blocks * 64;
    } else if constexpr (C == 4) {
        const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        int j = 0;
        for (; j + 16 <= width; j += 16)
            _mm512_storeu_si512(dst + (width - j - 16) * 4,
                                _mm512_permutexvar_epi32(reverse, _mm512_loadu_si512(src + j * 4)));
        return j;
    } else {
        alignas(64) unsigned char order[64];
        for (int i = 0; i < 64; ++i) order[i] = static_cast<unsigned char>(63 - i);
        const __m512i reverse = _mm512_load_si512(order);
        int j = 0;
        for (; j + 64 <= width; j += 64)
            _mm512_storeu_si512(dst + (width - j - 64),
                                _mm512_permutexvar_epi8(reverse, _mm512_loadu_si512(src + j)));
        return j;
    }
}

// mirrorRows between two images with AVX-512 blocks, then the AVX2 ones for what is left of a row.
template <int C>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void mirrorRowsAvx512(const Region& s,
                                                                                      const Region& d,
                                                                                      bool upsideDown) {
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* src = row(s, y);
        unsigned char* dst = row(d, upsideDown ? s.height - 1 - y : y);
        int done = mirrorBlocksAvx512<C>(src, dst, s.width);
        if (done < s.width) {
            _mm256_zeroupper();
            done += mirrorRowBlocksAvx2<C>(src + done * C, dst, s.width - done);
            if (done < s.width) mirrorRowTail<C>(src + done * C, dst, s.width - done, 0);
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// mirrorRows between two images with AVX2: one function for all rows, so the masks stay in registers.
template <int C>
__attribute__((target("avx2"))) void mirrorRowsAvx2(const Region& s, const Region& d, bool upsideDown) {
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* src = row(s, y);
        unsigned char* dst = row(d, upsideDown ? s.height - 1 - y : y);
        // Upside down, the rows of d are written from the last to the first, so the row written
        // next lies one step before this one.
        const int done = mirrorBlocksAvx2<C>(src, dst, s.width, upsideDown ? -d.step : d.step);
        if (done < s.width) mirrorRowTail<C>(src, dst, s.width, done);
    }
}

// Swaps channels 0 and 2 of whole blocks of a row (16 pixels of 3 channels, or 4 of 4); returns the
// first pixel left to do. src and dst are the same row or do not overlap; each block is loaded whole
// before it is stored.
template <int C>
__attribute__((target("ssse3"))) int swapBlocks(const unsigned char* src, unsigned char* dst, int width) {
    // Blocks are done from the start of the row, so the return value doubles as the index where
    // the caller's pixel loop resumes.
    int i = 0;
    if constexpr (C == 3) {
        const int blocks = width / 16;
        Permute48<false>(kShuffles.swap3).run(src, dst, blocks, 48, 48);
        i = blocks * 16;
    } else {
        const __m128i mask = loadMask(kShuffles.swap[C]);
        for (; i + 16 / C <= width; i += 16 / C) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * C));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * C), _mm_shuffle_epi8(v, mask));
        }
    }
    return i;
}
#endif

// Reverses the pixel order of one row into another row.
template <int C>
void mirrorRow(const unsigned char* src, unsigned char* dst, int width) {
    int done = 0;
#if defined(__SSE2__)
    // The block kernels take the row's first pixels to the end of dst; what they leave is a shorter
    // row of the same kind.
    if (tarsel::cpuFeatures().avx2) done = mirrorRowBlocksAvx2<C>(src, dst, width);
    if (tarsel::cpuFeatures().ssse3) done += mirrorBlocks<C>(src + done * C, dst, width - done);
#endif
    for (int i = 0; i < width - done; ++i) std::memcpy(dst + i * C, src + (width - 1 - i) * C, C);
}

template <int C>
void mirrorRows(const Region& s, const Region& d, bool upsideDown) {
    const bool inPlace = s.data == d.data;
#if defined(__SSE2__)
    if (!inPlace && tarsel::cpuFeatures().avx512vbmi && tarsel::cpuFeatures().ssse3) {
        mirrorRowsAvx512<C>(s, d, upsideDown);
        return;
    }
    if (!inPlace && tarsel::cpuFeatures().avx2 && tarsel::cpuFeatures().ssse3) {
        mirrorRowsAvx2<C>(s, d, upsideDown);
        return;
    }
#endif
    std::vector<unsigned char> tmp;
    if (inPlace) tmp.resize(static_cast<std::size_t>(s.width) * C);
    // In place, each row (or pair of rows y, h-1-y) goes through a temporary row.
    const int rows = inPlace && upsideDown ? (s.height + 1) / 2 : s.height;
    for (int y = 0; y < rows; ++y) {
        const int ty = upsideDown ? s.height - 1 - y : y;
        if (inPlace) {
            mirrorRow<C>(row(s, y), tmp.data(), s.width);
            if (ty != y) mirrorRow<C>(row(s, ty), row(d, y), s.width);
            std::memcpy(row(d, ty), tmp.data(), tmp.size());
        } else {
            mirrorRow<C>(row(s, y), row(d, ty), s.width);
        }
    }
}

template <int C>
void swapRedBlue(const Region& s, const Region& d) {
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* sp = row(s, y);
        unsigned char* dp = row(d, y);
        int x = 0;
#if defined(__SSE2__)
        if (tarsel::cpuFeatures().ssse3) x = swapBlocks<C>(sp, dp, s.width);
#endif
        for (; x < s.width; ++x) {
            // All three values are read before any is stored, so the loop also works when sp and
            // dp are the same row.
            const unsigned char b = sp[x * C], g = sp[x * C + 1], r = sp[x * C + 2];
            dp[x * C] = r;
            dp[x * C + 1] = g;
            dp[x * C + 2] = b;
            if constexpr (C == 4) dp[x * C + 3] = sp[x * C + 3];
        }
    }
}

// Grey = (299 R + 587 G + 114 B + 500) / 1000; r is the index of the red channel (0 or 2).
template <int C>
void toGray(const Region& s, const Region& d, int r) {
    // Red and blue sit at indices 0 and 2 in either order, so 2 - r gives the other one; green is
    // index 1 in both. A fourth channel is ignored.
    const int b = 2 - r;
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* sp = row(s, y);
        unsigned char* dp = row(d, y);
        for (int x = 0; x < s.width; ++x) {
            // The largest sum is 255 * 1000 + 500 = 255500, which divides down to 255, so the
            // narrowing below loses nothing.
            const unsigned v = 299u * sp[x * C + r] + 587u * sp[x * C + 1] + 114u * sp[x * C + b] + 500u;
            dp[x] = static_cast<unsigned char>(v / 1000u);
        }
    }
}

template <int C>
void fromGray(const Region& s, const Region& d) {
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* sp = row(s, y);
        unsigned char* dp = row(d, y);
        for (int x = 0; x < s.width; ++x) {
            dp[x * C] = dp[x * C + 1] = dp[x * C + 2] = sp[x];
            // Grey has no alpha to carry over, so the result is made fully opaque.
            if constexpr (C == 4) dp[x * C + 3] = 255;
        }
    }
}

}  // namespace

// Makes a header without pixels; tsSetData attaches them and they remain the caller's. The header
// is built in a local first, so bad arguments fail before anything is allocated. Release it with
// tsReleaseImageHeader.
PxlImage* tsCreateImageHeader(TsSize size, int depth, int channels) {
    PxlImage tmp;
    if (!initHeader(&tmp, size, depth, channels, TS_ORIGIN_TL, TS_DEFAULT_ALIGN, "tsCreateImageHeader"))
        return nullptr;
    auto* h = static_cast<PxlImage*>(std::malloc(sizeof(PxlImage)));
    if (!h) {
        fail(TS_ERR_MEMORY, "tsCreateImageHeader", "no memory for a header");
        return nullptr;
    }
    *h = tmp;
    return h;
}

PxlImage* tsCreateImage(TsSize size, int depth, int channels) {
    PxlImage tmp;
    if (!initHeader(&tmp, size, depth, channels, TS_ORIGIN_TL, TS_DEFAULT_ALIGN, "tsCreateImage"))
        return nullptr;
    // The picture rule's slack after the last row, so that a converter fills the image in place.
    const std::size_t bytes =
        (static_cast<std::size_t>(tmp.imageSize) + tarsel::kPictureSlack + kPixelAlign - 1) &
        ~(kPixelAlign - 1);
    auto* pixels = static_cast<unsigned char*>(std::aligned_alloc(kPixelAlign, bytes));
    auto* h = static_cast<PxlImage*>(std::malloc(sizeof(PxlImage)));
    if (!pixels || !h) {
        std::free(pixels);
        std::free(h);
        fail(TS_ERR_MEMORY, "tsCreateImage", "no memory for %dx%dx%d", size.width, size.height, channels);
        return nullptr;
    }
    std::memset(pixels, 0, bytes);
    *h = tmp;
    h->imageData = h->imageDataOrigin = pixels;
    return h;
}

// Frees imageDataOrigin rather than imageData, so a buffer attached with tsSetData is left to its
// owner. The caller's pointer is cleared, which makes a second call do nothing.
void tsReleaseImage(PxlImage** image) {
    if (!image || !*image) return;
    std::free((*image)->imageDataOrigin);
    std::free(*image);
    *image = nullptr;
}

// Frees the header alone. An image from tsCreateImage needs tsReleaseImage instead, because its
// pixel block is reachable only through the header.
void tsReleaseImageHeader(PxlImage** image) {
    if (!image || !*image) return;
    std::free(*image);
    *image = nullptr;
}

PxlImage* tsCloneImage(const PxlImage* image) {
    if (!checkImage(image, "tsCloneImage")) return nullptr;
    PxlImage* copy = tsCreateImage(tsSize(image->width, image->height), image->depth, image->nChannels);
    if (!copy) return nullptr;
    const int rowBytes = image->width * image->nChannels;
    // Copies the full image even when a region is set, and row by row because the source may have
    // a different step from the new image.
    for (int y = 0; y < image->height; ++y)
        std::memcpy(copy->imageData + static_cast<std::ptrdiff_t>(y) * copy->widthStep,
                    image->imageData + static_cast<std::ptrdiff_t>(y) * image->widthStep, rowBytes);
    // tsCreateImage has set a top-left origin and no region, so these come afterwards. Rows were
    // copied in memory order, so the source's origin still describes them.
    copy->origin = image->origin;
    copy->hasRoi = image->hasRoi;
    copy->roi = image->roi;
    return copy;
}

// The header is overwritten only after every check has passed, so a failure leaves it unchanged.
// Pointers it held are dropped without being freed, so it should not own pixels at this point.
PxlImage* tsInitImageHeader(PxlImage* header, TsSize size, int depth, int channels, int origin, int align) {
    if (!header) {
        fail(TS_ERR_NULL, "tsInitImageHeader", "header is null");
        return nullptr;
    }
    PxlImage tmp;
    if (!initHeader(&tmp, size, depth, channels, origin, align, "tsInitImageHeader")) return nullptr;
    *header = tmp;
    return header;
}

void tsSetData(PxlImage* image, void* data, int step) {
    const char* fn = "tsSetData";
    if (!image) {
        fail(TS_ERR_NULL, fn, "image is null");
        return;
    }
    if (image->nSize != static_cast<int>(sizeof(PxlImage))) {
        fail(TS_ERR_ARG, fn, "image is not an initialised header");
        return;
    }
    if (!data) {  // detaches the pixels
        // imageDataOrigin is untouched, so pixels the image owns are still freed on release. Until
        // new data is set, checkImage rejects the image.
        image->imageData = nullptr;
        return;
    }
    const std::int64_t rowBytes = static_cast<std::int64_t>(image->width) * image->nChannels;
    // The product is formed in 64 bits, and the limit ensures that the int multiplication for
    // imageSize below cannot overflow. The step need not be a multiple of the header's align.
    if (step < rowBytes ||
        static_cast<std::int64_t>(step) * image->height > std::numeric_limits<int>::max()) {
        fail(TS_ERR_ARG, fn, "row step %d for rows of %lld bytes", step, static_cast<long long>(rowBytes));
        return;
    }
    image->imageData = static_cast<unsigned char*>(data);
    image->widthStep = step;
    image->imageSize = step * image->height;
}

// Each output pointer may be null if its value is not wanted. The address refers into the image
// and starts at the region of interest, but the step is still the full row's. On failure the
// outputs are zeroed, so a caller that ignores the status sees an empty image.
void tsGetRawData(const PxlImage* image, unsigned char** data, int* step, TsSize* roiSize) {
    if (!checkImage(image, "tsGetRawData")) {
        if (data) *data = nullptr;
        if (step) *step = 0;
        if (roiSize) *roiSize = tsSize(0, 0);
        return;
    }
    const Region r = regionOf(image);
    if (data) *data = r.data;
    if (step) *step = r.step;
    if (roiSize) *roiSize = tsSize(r.width, r.height);
}

// Checks only for null, so it also answers for a header that has no pixels yet.
TsSize tsGetSize(const PxlImage* image) {
    if (!image) {
        fail(TS_ERR_NULL, "tsGetSize", "image is null");
        return tsSize(0, 0);
    }
    if (image->hasRoi) return tsSize(image->roi.width, image->roi.height);
    return tsSize(image->width, image->height);
}

void tsSetImageROI(PxlImage* image, TsRect rect) {
    const char* fn = "tsSetImageROI";
    if (!image) {
        fail(TS_ERR_NULL, fn, "image is null");
        return;
    }
    // Clips the rectangle to the image: on 100x80, (-10,70 30x30) becomes (0,70 20x10). The 64-bit
    // sums keep x + width from overflowing for extreme rectangles.
    const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0), y0 = std::max<std::int64_t>(rect.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(rect.x) + rect.width, image->width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(rect.y) + rect.height, image->height);
    // A rectangle that misses the image is an error, and any region set earlier stays in force.
    // What gets stored is therefore never empty and lies inside the image, as checkImage demands.
    if (rect.width <= 0 || rect.height <= 0 || x1 <= x0 || y1 <= y0) {
        fail(TS_ERR_ARG, fn, "rectangle (%d,%d %dx%d) does not meet the %dx%d image", rect.x, rect.y,
             rect.width, rect.height, image->width, image->height);
        return;
    }
    image->hasRoi = true;
    image->roi = tsRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

void tsResetImageROI(PxlImage* image) {
    if (!image) {
        fail(TS_ERR_NULL, "tsResetImageROI", "image is null");
        return;
    }
    image->hasRoi = false;
    image->roi = tsRect(0, 0, 0, 0);
}

// Without a region this returns the full image, so the result does not tell a region covering
// everything from none at all.
TsRect tsGetImageROI(const PxlImage* image) {
    if (!image) {
        fail(TS_ERR_NULL, "tsGetImageROI", "image is null");
        return tsRect(0, 0, 0, 0);
    }
    if (image->hasRoi) return image->roi;
    return tsRect(0, 0, image->width, image->height);
}

void tsCopy(const PxlImage* src, PxlImage* dst, const PxlImage* mask) {
    const char* fn = "tsCopy";
    if (!checkImage(src, fn, "source") || !checkImage(dst, fn, "destination")) return;
    const Region s = regionOf(src), d = regionOf(dst);
    if (!sameShape(s, d, fn, "destination")) return;
    if (mask) {
        if (!checkImage(mask, fn, "mask")) return;
        const Region m = regionOf(mask);
        if (m.channels != 1) {
            fail(TS_ERR_FORMAT, fn, "mask has %d channels, expected 1", m.channels);
            return;
        }
        if (!sameSize(s, m, fn, "mask")) return;
        // checkImage admits only 1, 3 or 4 channels, so default means 4 here and in tsFlip.
        switch (s.channels) {
            case 1:
                copyMasked<1>(s, d, m);
                break;
            case 3:
                copyMasked<3>(s, d, m);
                break;
            default:
                copyMasked<4>(s, d, m);
                break;
        }
        return;
    }
    // Source and destination are the same pixels, so there is nothing to move.
    if (s.data == d.data && s.step == d.step) return;
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * s.channels;
    // Holds only when rows have no padding and the region spans full rows, so the pixels form one
    // block. memmove also copes with overlapping blocks, whereas the row-wise memcpy below needs
    // rows that do not overlap.
    if (s.step == d.step && rowBytes == static_cast<std::size_t>(s.step)) {
        std::memmove(d.data, s.data, rowBytes * s.height);
        return;
    }
    for (int y = 0; y < s.height; ++y) std::memcpy(row(d, y), row(s, y), rowBytes);
}

void tsSet(PxlImage* image, unsigned char value) {
    if (!checkImage(image, "tsSet")) return;
    const Region r = regionOf(image);
    // Writes only inside the region of interest and gives every channel the same value, alpha
    // included. Row padding is left alone.
    for (int y = 0; y < r.height; ++y)
        std::memset(row(r, y), value, static_cast<std::size_t>(r.width) * r.channels);
}

void tsFlip(const PxlImage* src, PxlImage* dst, int mode) {
    const char* fn = "tsFlip";
    // A null destination means flip in place, so src must then refer to a writable image despite
    // the const. If both are null, checkImage reports the source.
    if (!dst) dst = const_cast<PxlImage*>(src);
    if (!checkImage(src, fn, "source") || !checkImage(dst, fn, "destination")) return;
    if (mode != 0 && mode != 1 && mode != -1) {
        fail(TS_ERR_ARG, fn, "mode %d, expected 0, 1 or -1", mode);
        return;
    }
    const Region s = regionOf(src), d = regionOf(dst);
    if (!sameShape(s, d, fn, "destination")) return;
    // In-place flips pair up rows by address, which works only if row y is at the same place in
    // both views.
    if (s.data == d.data && s.step != d.step) {
        fail(TS_ERR_ARG, fn, "source and destination share pixels with different row steps");
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * s.channels;
    if (mode == 0) {
        if (s.data == d.data) {
            std::vector<unsigned char> tmp(rowBytes);
            // Rows are exchanged from the outside in, and the loop ends before y meets z, so the
            // middle row of an odd height stays where it is.
            for (int y = 0, z = s.height - 1; y < z; ++y, --z) {
                std::memcpy(tmp.data(), row(s, y), rowBytes);
                std::memcpy(row(d, y), row(s, z), rowBytes);
                std::memcpy(row(d, z), tmp.data(), rowBytes);
            }
        } else {
            for (int y = 0; y < s.height; ++y) std::memcpy(row(d, s.height - 1 - y), row(s, y), rowBytes);
        }
        return;
    }
    // Mode 1 mirrors left to right; -1 also reverses the row order, which together is a half turn.
    const bool upsideDown = mode == -1;
    switch (s.channels) {
        case 1:
            mirrorRows<1>(s, d, upsideDown);
            break;
        case 3:
            mirrorRows<3>(s, d, upsideDown);
            break;
        default:
            mirrorRows<4>(s, d, upsideDown);
            break;
    }
}

void tsCvtColor(const PxlImage* src, PxlImage* dst, int code) {
    const char* fn = "tsCvtColor";
    if (!checkImage(src, fn, "source") || !checkImage(dst, fn, "destination")) return;
    const Region s = regionOf(src), d = regionOf(dst);
    if (!sameSize(s, d, fn, "destination")) return;
    const bool shared = s.data == d.data;
    switch (code) {
        case TS_BGR2RGB:
            // The channel count must match too, as this conversion only reorders bytes. Swapping
            // is its own inverse, so the same code also turns RGB back into BGR.
            if (!sameShape(s, d, fn, "destination")) return;
            if (s.channels == 1) {
                fail(TS_ERR_FORMAT, fn, "code %d needs 3 or 4 channels, not 1", code);
                return;
            }
            // Sharing pixels is fine with equal steps because blocks and pixels are read before
            // they are written. Otherwise break leads to the shared-pixels error after the switch.
            if (shared && s.step != d.step) break;
            if (s.channels == 3)
                swapRedBlue<3>(s, d);
            else
                swapRedBlue<4>(s, d);
            return;
        case TS_BGR2GRAY:
        case TS_RGB2GRAY:
            if (s.channels == 1 || d.channels != 1) {
                fail(TS_ERR_FORMAT, fn, "code %d converts 3 or 4 channels to 1, not %d to %d", code,
                     s.channels, d.channels);
                return;
            }
            if (shared) break;
            if (s.channels == 3)
                toGray<3>(s, d, code == TS_BGR2GRAY ? 2 : 0);
            else
                toGray<4>(s, d, code == TS_BGR2GRAY ? 2 : 0);
            return;
        case TS_GRAY2BGR:
            if (s.channels != 1 || d.channels == 1) {
                fail(TS_ERR_FORMAT, fn, "code %d converts 1 channel to 3 or 4, not %d to %d", code,
                     s.channels, d.channels);
                return;
            }
            // Expanding in place would destroy unread input: writing grey pixel 0 as three bytes
            // covers grey pixels 1 and 2.
            if (shared) break;
            if (d.channels == 3)
                fromGray<3>(s, d);
            else
                fromGray<4>(s, d);
            return;
        default:
            fail(TS_ERR_ARG, fn, "unknown conversion code %d", code);
            return;
    }
    // Reached only by the break statements above; every other path has already returned.
    fail(TS_ERR_ARG, fn, "source and destination share pixels; code %d needs separate images", code);
}
