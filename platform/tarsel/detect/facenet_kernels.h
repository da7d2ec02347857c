// The face network's compute kernels. One source (facenet_kernels.inc) is compiled three times: for
// the x86-64 baseline (SSE2), with AVX2 and FMA, and with AVX-512 (F, VL); Network picks one table by
// CPU feature at run time.
#pragma once

#include "facenet_tensor.h"

namespace tarsel::facenet {

struct Kernels {
    // 3x3 valid convolution of the 3-channel input, 2x2 max pooling (stride 2), bias, leaky ReLU;
    // pooled rows [rowBegin, rowEnd). convW x convH is the convolution's size (input size - 2).
    void (*conv0Pool)(const Tensor& in, const Tensor& out, const float* w, const float* bias, int convW,
                      int convH, int rowBegin, int rowEnd);
    // 3x3 depthwise convolution with zero padding, no bias; rows [rowBegin, rowEnd).
    void (*depthwise)(const Tensor& in, const Tensor& out, const float* w, int rowBegin, int rowEnd);
    // 1x1 convolution of 16 output channels (block cb), 2x2 max pooling (stride 2), bias, leaky ReLU;
    // one pooled row.
    void (*pointwisePool)(const Tensor& in, const Tensor& out, const float* w, const float* bias, int row,
                          int cb);
    // 1x1 convolution of 16 output channels (block cb) and bias, with or without leaky ReLU; one row.
    void (*pointwise)(const Tensor& in, const Tensor& out, const float* w, const float* bias, bool leaky,
                      int row, int cb);
    // 2x2 max pooling with stride 1 ("same": the last row and column see only what exists); one row.
    void (*maxPool1)(const Tensor& in, const Tensor& out, int row);
    // 2x2 max pooling with stride 2 whose windows start at (offset, offset), offset 0 or 1 ("same": the
    // last row and column see only what exists); one row.
    void (*maxPool2)(const Tensor& in, const Tensor& out, int row, int offset);
};

extern const Kernels kGenericKernels;
#if defined(__x86_64__)
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;
#endif

}  // namespace tarsel::facenet
