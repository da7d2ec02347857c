// Test photographs with marked faces (examples/faces/training.xml of the dlib examples, fetched by
// scripts/setup): the list of images and boxes, and a JPEG reader into B,G,R images.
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

// The full path of one photograph of that folder (e.g. "2008_002079.jpg"); empty when it is not there.
std::string facePhotoPath(const std::string& name);

// Decodes a JPEG file into a new 3-channel B,G,R image; null on failure.
PxlImage* readJpeg(const std::string& path);

double iou(const TsRect& a, const TsRect& b);

}  // namespace tarsel::test
