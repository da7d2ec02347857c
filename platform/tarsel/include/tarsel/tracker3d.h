// Records of the multi-camera tracker: 2D and 3D objects, camera calibration and intrinsics.
// Fields in this order; every module uses these declarations.
#pragma once

#include <cstdint>

struct TrackedObject2d {
    std::int32_t id;  // -1 = empty slot
    std::int32_t x;   // pixel column
    std::int32_t y;   // pixel row, counted from the start of the image buffer
};

// A 2D position with a fraction: the same object and grid as TrackedObject2d, the centre of pixel (i, j)
// at (i, j). The location functions take either record.
struct TrackedPosition2d {
    std::int32_t id;  // -1 = empty slot
    float x;
    float y;
};

struct TrackedObject3d {
    std::int32_t id;
    float x;
    float y;
    float z;
};

struct CameraInfo {
    std::uint8_t valid;
    float matrix[4][4];  // row-major; see docs/camera-model.md
    float principalPoint[2];
};

struct CameraIntrinsics {
    float principalPoint[2];
    float focalLength[2];
    float distortion[4];  // k1, k2, p1, p2
};
