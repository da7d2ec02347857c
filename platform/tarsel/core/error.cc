// Per-thread error status and the one-line diagnostics on standard error.
#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "tarsel/internal/core.h"

namespace {
// Holds each thread's last failure code and the shared checks that set it. An image passes through
// checkImage first, and the first rule it breaks goes to fail, which stores the code, prints one
// line and returns false for the caller to hand on. Success leaves the code alone, so an old
// failure stays until tsSetErrStatus or a later failure overwrites it. After the check, regionOf
// and colorToChannels turn the header and a packed colour into plain pointers and bytes.
thread_local int t_status = TS_OK;
}

int tsGetErrStatus() { return t_status; }

void tsSetErrStatus(int status) { t_status = status; }

const char* tsErrorStr(int status) {
    switch (status) {
        case TS_OK:
            return "no error";
        case TS_ERR_NULL:
            return "null pointer";
        case TS_ERR_ARG:
            return "bad argument";
        case TS_ERR_SIZE:
            return "sizes or channel counts do not match";
        case TS_ERR_FORMAT:
            return "unsupported format";
        case TS_ERR_MEMORY:
            return "out of memory";
        case TS_ERR_INTERNAL:
            return "internal error";
        default:
            return "unknown error";
    }
}

namespace tarsel {

bool fail(int status, const char* fn, const char* format, ...) {
    t_status = status;
    char text[256];
    va_list args;
    va_start(args, format);
    // Bounded by the buffer, so a message over 255 characters is cut rather than overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "tarsel: %s: %s (%s)\n", fn, text, tsErrorStr(status));
    return false;
}

unsigned usableCores() {
    cpu_set_t set;
    // The affinity mask counts only the CPUs this thread may run on: pinned to 2 of 16, the result
    // is 2. If the call fails, the hardware count is used, which may be 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

CpuFeatures& cpuFeatures() {
    // Detected once, on the first call; callers share this one object by reference, so a change
    // made through it is seen by all.
    static CpuFeatures features = [] {
        CpuFeatures f{false, false};
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.ssse3 = __builtin_cpu_supports("ssse3");
        f.avx2 = __builtin_cpu_supports("avx2");
        f.avx512vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#endif
        return f;
    }();
    return features;
}

bool checkImage(const PxlImage* image, const char* fn, const char* what) {
    if (!image) return fail(TS_ERR_NULL, fn, "%s is null", what);
    if (image->nSize != static_cast<int>(sizeof(PxlImage)))
        return fail(TS_ERR_ARG, fn, "%s is not an initialised header", what);
    if (image->depth != TS_DEPTH_8U)
        return fail(TS_ERR_FORMAT, fn, "%s has depth %d, only 8 is supported", what, image->depth);
    if (image->nChannels != 1 && image->nChannels != 3 && image->nChannels != 4)
        return fail(TS_ERR_FORMAT, fn, "%s has %d channels, not 1, 3 or 4", what, image->nChannels);
    if (image->width <= 0 || image->height <= 0)
        return fail(TS_ERR_ARG, fn, "%s has size %dx%d", what, image->width, image->height);
    if (!image->imageData) return fail(TS_ERR_NULL, fn, "%s has no pixels", what);
    if (image->widthStep < image->width * image->nChannels)
        return fail(TS_ERR_ARG, fn, "%s has row step %d, shorter than a row of %d bytes", what,
                    image->widthStep, image->width * image->nChannels);
    if (image->hasRoi) {
        const TsRect& r = image->roi;
        // Subtracting keeps the test free of overflow for a huge x; with width 64 and a region 10
        // wide, x may be at most 54.
        if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x > image->width - r.width ||
            r.y > image->height - r.height)
            return fail(TS_ERR_ARG, fn, "%s has region of interest (%d,%d %dx%d) outside it", what, r.x, r.y,
                        r.width, r.height);
    }
    return true;
}

Region regionOf(const PxlImage* image) {
    Region r{image->imageData, image->widthStep, image->width, image->height, image->nChannels};
    if (image->hasRoi) {
        // The step stays that of the whole image; with step 192 and 3 channels, a region at (2,3)
        // starts at byte 3 * 192 + 2 * 3 = 582.
        r.data +=
            static_cast<std::ptrdiff_t>(image->roi.y) * image->widthStep + image->roi.x * image->nChannels;
        r.width = image->roi.width;
        r.height = image->roi.height;
    }
    return r;
}

bool colorToChannels(double color, int channels, unsigned char out[4], const char* fn) {
    // Negated so that NaN, which fails both comparisons, is refused too.
    if (!(color >= 0.0 && color <= 16777215.0))
        return fail(TS_ERR_ARG, fn, "colour %g is not 0x000000..0xFFFFFF", color);
    const auto rgb = static_cast<std::uint32_t>(color);
    const unsigned b = rgb & 0xFF, g = (rgb >> 8) & 0xFF, r = (rgb >> 16) & 0xFF;
    if (channels == 1) {
        // The weights sum to 1000 and 500 rounds to nearest: 0xFF0000 gives 76745 / 1000 = 76.
        // Only out[0] is set here.
        out[0] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
    } else {
        out[0] = static_cast<unsigned char>(b);
        out[1] = static_cast<unsigned char>(g);
        out[2] = static_cast<unsigned char>(r);
        // Written for 3 channels as well, so out must have room for four bytes.
        out[3] = 255;
    }
    return true;
}

}  // namespace tarsel
