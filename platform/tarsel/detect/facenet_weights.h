// The built-in face detector's weights as embedded by the build (see tools/facemodel_pack.cc):
// uint8 values in file order; a tensor's value i is bytes[offset + i] * scale + min.
#pragma once

#include <cstddef>

namespace tarsel::facenet {

struct QuantizedTensor {
    const char* name;
    std::size_t offset;
    std::size_t count;
    double scale;
    double min;
};

constexpr int kTensorCount = 19;
extern const QuantizedTensor kQuantizedTensors[kTensorCount];
extern const unsigned char kQuantizedBytes[];
extern const std::size_t kQuantizedByteCount;

}  // namespace tarsel::facenet
