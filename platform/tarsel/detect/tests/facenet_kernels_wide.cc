// The kernels with the first convolution on 16-lane vectors, as the AVX-512 build has it, compiled
// for AVX2 so that the 16-lane code is tested on machines without AVX-512.
#include "facenet_kernels.h"

namespace tarsel::facenet {
extern const Kernels kWideConv0Kernels;
}

#define TARSEL_KERNEL_TABLE kWideConv0Kernels
#define TARSEL_CONV0_LANES 16
#include "facenet_kernels.inc"
