// The face network's kernels for any CPU (the x86-64 baseline: SSE2).
#define TARSEL_KERNEL_TABLE kGenericKernels
#include "facenet_kernels.inc"
