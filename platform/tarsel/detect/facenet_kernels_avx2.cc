// The face network's kernels with AVX2 and FMA (this file is compiled with -mavx2 -mfma).
#define TARSEL_KERNEL_TABLE kAvx2Kernels
#include "facenet_kernels.inc"
