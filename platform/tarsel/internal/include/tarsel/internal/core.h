// Helpers shared by the vision library's own sources (tarsel_core, tarsel_aux) and its benchmarks: error
// reporting, argument checks, CPU features. Not for users of the library.
#pragma once

#include <cstdint>

#include "tarsel/core.h"

namespace tarsel {

// Sets the thread's error status, prints "fn: message" on standard error and returns false.
bool fail(int status, const char* fn, const char* format, ...) __attribute__((format(printf, 3, 4)));

// True for a header that can be read or written: not null, 8-bit, 1 to 4 channels, positive size,
// pixels attached, a row step that holds a row. Reports the fault as fn otherwise.
bool checkImage(const PxlImage* image, const char* fn, const char* what = "image");

// The pixels an operation works on: the region of interest, or the whole image.
struct Region {
    unsigned char* data;
    int step;
    int width;
    int height;
    int channels;
};
Region regionOf(const PxlImage* image);

// The colour of a drawing call as channel values; false for a colour that is not 0..0xFFFFFF.
bool colorToChannels(double color, int channels, unsigned char out[4], const char* fn);

// Instruction-set extensions the kernels may use beyond the x86-64 baseline (SSE2), found at first
// use. Tests clear them to run the baseline kernels on any machine; nothing else writes them.
struct CpuFeatures {
    bool ssse3;
    bool avx2;
    bool avx512vbmi = false;  // AVX-512 with byte permutes (F, BW, VL, VBMI)
};
CpuFeatures& cpuFeatures();

// Cores this process may run on (its affinity mask, so a process pinned to two cores starts two
// workers, not one per core of the machine); at least 1. Any thread.
unsigned usableCores();

}  // namespace tarsel
