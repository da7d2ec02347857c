// Fuzzes the intrinsics file grammar with arbitrary text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader sees at most the first 500 bytes of a file.
    const std::string_view text(reinterpret_cast<const char*>(data),
                                std::min(size, trinocle::kIntrinsicsReadLimit));
    CameraIntrinsics intrinsics{};
    std::string error;
    if (SUCCEEDED(trinocle::parseIntrinsics(text, intrinsics, &error))) {
        for (float v : {intrinsics.principalPoint[0], intrinsics.principalPoint[1], intrinsics.focalLength[0],
                        intrinsics.focalLength[1], intrinsics.distortion[0], intrinsics.distortion[3]})
            if (!std::isfinite(v)) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
