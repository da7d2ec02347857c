// The face network's activation tensors (kept free of includes: the kernels include it with AVX2 on).
#pragma once

namespace tarsel::facenet {

// A tensor of h rows by w pixels by c channels (c a multiple of 8), with a zero border of one pixel
// all round: at(-1, -1) .. at(h, w) are valid.
struct Tensor {
    float* data = nullptr;  // at(0, 0)
    int w = 0, h = 0, c = 0;
    long rowStride = 0;  // floats between rows
    float* at(int y, int x) const { return data + y * rowStride + static_cast<long>(x) * c; }
};

}  // namespace tarsel::facenet
