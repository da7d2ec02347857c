// The face network's kernels with AVX-512 F and VL (this file is compiled with -mavx512f -mavx512vl
// -mfma): the first convolution on 16-lane vectors, the others on 8 lanes with 32 registers.
#define TARSEL_KERNEL_TABLE kAvx512Kernels
#include "facenet_kernels.inc"
