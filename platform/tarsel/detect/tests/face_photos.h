// Test photographs with marked faces (examples/faces/training.xml of the dlib examples, fetched by
// scripts/setup): the list of images and boxes, a JPEG reader into B,G,R images, resampling, and the
// scoring of detections against the marked faces that the tests and tarsel-face-eval share.
#pragma once

#include <string>
#include <vector>

#include "tarsel/core.h"

namespace tarsel::test {

struct MarkedImage {
    std::string file;  // full path
    std::vector<TsRect> faces;
};

// The folder the build was told about (QUENSA_FACE_PHOTOS_DIR); empty list and a message on failure.
std::vector<MarkedImage> loadMarkedFaces(std::string* error);
// A list in the same XML form; image files are relative to the list's folder.
std::vector<MarkedImage> loadMarkedFaces(const std::string& xmlPath, std::string* error);

// The full path of one photograph of that folder (e.g. "2008_002079.jpg"); empty when it is not there.
std::string facePhotoPath(const std::string& name);

// Decodes a JPEG file into a new 3-channel B,G,R image; null on failure.
PxlImage* readJpeg(const std::string& path);

// A new image of round(width * f) x round(height * f): the average over each output pixel's footprint
// when reducing (as a camera of fewer pixels sees it), bilinear when enlarging.
PxlImage* resampled(const PxlImage* src, double f);
// A marked face in an image resampled by f.
TsRect scaledRect(const TsRect& r, double f);

// The photograph as the detector is given it with its median face `size` pixels wide: resampled, or
// with half, reduced to twice that and then halved with tsPyrDown as the face program halves a frame
// (null when that would enlarge the photograph: an enlarged photograph is blurred, not a camera's
// frame). size 0 takes the photograph at its own size (halved with half). faces gets the marked
// faces in the image made.
PxlImage* photoWithFaceSize(const PxlImage* photo, const MarkedImage& marked, int size, bool half,
                            std::vector<TsRect>* faces);

double iou(const TsRect& a, const TsRect& b);

// A face counts as found by a detection with intersection over union >= kMatchIou (each detection
// used once).
constexpr double kMatchIou = 0.4;

struct Score {
    int images = 0;
    int faces = 0, found = 0;  // faces asked for (at least minFace wide) and found
    int falseBoxes = 0;        // detections that match no face and lie on none
    int worstFalse = 0;        // most false detections in one image
    std::string log;           // one line per image
};

// Adds one image's detections to s. Faces narrower than minFace are not asked for (a match still uses
// up its detection). A detection is false when it matches no face and its centre lies in no marked
// face (a face found with a loose box is not a false detection).
void score(const std::string& name, const std::vector<TsRect>& faces, const std::vector<TsRect>& found,
           int minFace, Score* s);

}  // namespace tarsel::test
