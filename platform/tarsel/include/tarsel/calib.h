// Tarsel aux: checkerboard corners, multi-camera calibration and 3D location.
//
// Camera model, world frame, the CameraInfo matrix and the corner ordering rule are described in
// docs/camera-model.md. Pixel coordinates are picture coordinates: x to the right, y down from the top
// of the picture whatever the image's origin, the centre of pixel (i, j) at (i, j).
// All functions are reentrant: they keep no state between calls.
#pragma once

#include "tarsel/core.h"
#include "tarsel/tracker3d.h"

// A sub-pixel image position.
struct TsBoardPoint {
    float x;
    float y;
};

// Finds the inner corners of a checkerboard with innerCorners.width × innerCorners.height corners
// (one less than its squares along each side) in an 8-bit grey, B,G,R or B,G,R,X image; the region of
// interest is ignored. On success returns true and writes all width × height corners to corners, row by
// row (corner (i, j) at index j * width + i), refined to sub-pixel accuracy and ordered by the rule of
// docs/camera-model.md. Returns false, writing nothing, when the board is absent, partly hidden or cut
// by the image border, or when an argument is bad (null pointer, fewer than 2 corners along a side,
// unsupported image); *cornerCount, when given, receives the number of corners written (0 on failure).
bool tsFindCheckerboardCorners(const PxlImage* image, TsSize innerCorners, TsBoardPoint* corners,
                               int* cornerCount = nullptr);

// Calibrates n cameras from one synchronised view of a checkerboard each: finds the board in every
// image, undistorts the corners with each camera's intrinsics, estimates each camera's pose relative to
// the board (homography, then Levenberg-Marquardt on the reprojection error) and fills infos[i].
// innerCorners: corners per row and column (squares - 1); squareSize: side of one square, which sets
// the unit of the world frame. True only when the board was found in every image and every pose was
// estimated; on false, infos is left unchanged.
bool ts3dTrackerCalibrateCameras(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners, float squareSize,
                                 PxlImage** images, CameraInfo* infos);

// Locates objects seen by several cameras. objects2d holds n rows of m records, camera-major (camera
// i's row starts at i * m), id -1 = empty; x, y in picture coordinates (rows from the top). For every id
// seen by at least two cameras whose infos are valid, writes the point nearest (least squares) to their
// rays to objects3d, in order of first appearance; returns the count written (at most m). An id that
// appears twice in one row uses the first. Rays whose cameras see the object along parallel lines give
// no point.
int ts3dTrackerLocateObjects(int n, int m, const CameraInfo* infos, const TrackedObject2d* objects2d,
                             TrackedObject3d* objects3d);
