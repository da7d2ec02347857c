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
// docs/camera-model.md. Returns false, writing nothing, when the board is absent, partly hidden or has
// an inner corner outside the image (outer squares cut by the border are fine), or when an argument
// is bad (null pointer, fewer than 2 corners along a side, unsupported image); *cornerCount, when
// given, receives the number of corners written (0 on failure).
bool tsFindCheckerboardCorners(const PxlImage* image, TsSize innerCorners, TsBoardPoint* corners,
                               int* cornerCount = nullptr);

// Calibrates n cameras from one synchronised view of a checkerboard each: finds the board in every
// image, undistorts the corners with each camera's intrinsics, estimates each camera's pose relative to
// the board (homography, then Levenberg-Marquardt on the reprojection error) and fills infos[i].
// innerCorners: corners per row and column (squares - 1); squareSize: side of one square, which sets
// the unit of the world frame. True only when the board was found in every image and every pose was
// estimated; on false, infos is left unchanged.
bool ts3dTrackerCalibrateCameras(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners,
                                 float squareSize, PxlImage** images, CameraInfo* infos);

// Locates objects seen by several cameras. objects2d holds n rows of m records, camera-major (camera
// i's row starts at i * m), id -1 = empty; x, y in picture coordinates (rows from the top). For every id
// seen by at least two cameras whose infos are valid, writes the point nearest (least squares) to their
// rays to objects3d, in order of first appearance; returns the count written (at most m). An id that
// appears twice in one row uses the first. Rays whose cameras see the object along parallel lines give
// no point.
int ts3dTrackerLocateObjects(int n, int m, const CameraInfo* infos, const TrackedObject2d* objects2d,
                             TrackedObject3d* objects3d);
// The same with sub-pixel positions; whole-number positions give exactly the result above.
int ts3dTrackerLocateObjects(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                             TrackedObject3d* objects3d);

// ---- Robust location and calibration figures ---------------------------------------------------------

// What one ts3dTrackerLocateObjectsRobust call did, summed over its objects.
struct TsLocateCounts {
    int camerasLeftOut;  // rays left out as inconsistent with the others
    int objectsRefused;  // ids seen by two or more valid cameras that got no point
};

// ts3dTrackerLocateObjects with a consistency test. After the least-squares point of an id is found,
// each ray's residual is the distance in pixels between the position its camera reported and the point
// projected through that camera (lens model included). While the largest residual exceeds
// residualLimitPixels and three or more rays remain, the ray whose removal leaves the smallest largest
// residual is left out and the point found again; an id whose remaining rays still disagree (with two
// cameras: rays passing further apart than the limit allows) gives no point. residualLimitPixels <= 0
// (or not a number) uses every ray, exactly as ts3dTrackerLocateObjects. counts, when given, is set.
int ts3dTrackerLocateObjectsRobust(int n, int m, const CameraInfo* infos, const TrackedObject2d* objects2d,
                                   TrackedObject3d* objects3d, float residualLimitPixels,
                                   TsLocateCounts* counts = nullptr);
// The same with sub-pixel positions.
int ts3dTrackerLocateObjectsRobust(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                                   TrackedObject3d* objects3d, float residualLimitPixels,
                                   TsLocateCounts* counts = nullptr);

// How one camera's report of an id agrees with a point located for it.
struct TsRayResidual {
    int camera;
    float pixels;    // between the reported position and the point projected through the camera (lens
                     // model included); infinite for a point behind the camera
    float distance;  // of the point from the camera's ray, in world units
};

// For point (an id and a position), one record per camera whose info is valid and whose row of
// objects2d (n rows of m records, as ts3dTrackerLocateObjects takes them) holds that id, in camera
// order, written to residuals (room for n); returns the count.
int ts3dTrackerRayResiduals(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                            const TrackedObject3d& point, TsRayResidual* residuals);

// How well one camera's calibration explains the board it saw.
struct TsCameraFit {
    int boardFound;  // 1 when the board was found in the camera's image
    float rmsError;  // reprojection error of the board corners, pixels (root mean square); 0 without board
    float maxError;  // largest corner error, pixels
    // The focal length the board's perspective suggests, as a ratio to the one given (0: the view does
    // not tell, e.g. a board seen face on), and the corners' RMS error with the focal lengths scaled by it.
    float focalRatio;
    float rmsWithFocalRatio;
};

// ts3dTrackerCalibrateCameras that also fills fits[i] for every camera: whether its board was found and
// the reprojection error of the corners with the pose found and the intrinsics given, and the focal
// length the board suggests (from the homography's rotation constraints, known principal point). Every
// camera is examined even when one misses the board (infos is then left unchanged and false returned).
// A focal length 10 % off leaves, on a board of a few hundred pixels seen at an angle, a tenth of a
// pixel or more where true intrinsics leave a few hundredths, and its focal ratio far from 1 with a
// much smaller error; the decision is the caller's.
bool ts3dTrackerCalibrateCamerasFit(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners,
                                    float squareSize, PxlImage** images, CameraInfo* infos,
                                    TsCameraFit* fits);

// ---- Spheres -----------------------------------------------------------------------------------------

// A sphere's image is not centred on the projection of its centre: perspective stretches it away from
// the principal point and the lens moves it further, more towards the picture's edges. Given the
// sphere's centre (world frame) and radius, writes the picture position of the centre of the area its
// image covers (the outline, the circle where the cone from the camera touches the sphere, through the
// lens) to *outline and the projection of its centre to *centre. False when the info is not valid, the
// sphere holds the camera or part of its outline lies behind it.
bool tsSphereOutlineCentre(const CameraInfo& info, const float world[3], float radius, TsBoardPoint* outline,
                           TsBoardPoint* centre);

// ts3dTrackerLocateObjectsRobust for balls whose 2D positions are the centres of their outlines
// (tsOutlineCentre): locates, moves every camera's position by the offset between the outline's centre
// and the centre's projection at the point found, and locates again. radius is the balls' radius in
// world units; 0 takes each ball's from its apparent radii (apparentRadii, pixels, laid out as
// objects2d; 0 = not known) and its distance from each camera; a ball whose radius is not known keeps
// its first point. residualLimitPixels and counts as for ts3dTrackerLocateObjectsRobust (counts are the
// final location's).
int ts3dTrackerLocateSpheres(int n, int m, const CameraInfo* infos, const TrackedPosition2d* objects2d,
                             const float* apparentRadii, float radius, TrackedObject3d* objects3d,
                             float residualLimitPixels, TsLocateCounts* counts = nullptr);

// ---- Positions with a second reading --------------------------------------------------------------

// Some positions may have a second reading (a moving object's path that turned between two frames of
// its camera, so that where it was at the instant asked for depends on when it turned): alternatives is
// laid out as objects2d, id -1 where a position has none. For each id seen by two or more valid
// cameras, every combination of positions and alternatives is located by least squares and the one
// leaving the smallest largest residual (pixels, as in ts3dTrackerLocateObjectsRobust) is written into
// objects2d; the positions stay unless the alternatives lower that residual by more than marginPixels.
// Rays that miss the others' point by more than residualLimitPixels are first left out as robust
// location would (0: none). At most 4 alternatives of an id are weighed (those of the first cameras).
// Returns the number of positions replaced.
int ts3dTrackerChooseAlternatives(int n, int m, const CameraInfo* infos, TrackedPosition2d* objects2d,
                                  const TrackedPosition2d* alternatives, float marginPixels,
                                  float residualLimitPixels);
