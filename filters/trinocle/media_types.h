// The camera media types the filter accepts and proposes, and the image header built from one.
#pragma once

#include "media/mediatype.h"
#include "tarsel/core.h"

namespace trinocle {

// The vision library's header for frames of type mt (imageData null):
//   RGB24 / RGB32: bit count / 8 channels, rows bottom-up (origin 1) unless the height is negative;
//   YV12 / YVU9 / IYUV: the first plane only, 1 channel, top-down (origin 0).
// E_FAIL for another major type, format type or subtype, a short format block, a bit count that does
// not match an RGB subtype, or an empty size.
HRESULT headerFromMediaType(const AM_MEDIA_TYPE& mt, PxlImage& header);

// Number of proposals and the proposal at position (0 <= position < kProposalCount):
//   0 IYUV 640x480, 1 RGB24 640x480, 2 YV12 640x480, 3 RGB32 640x480, then the same at 320x240.
constexpr int kProposalCount = 8;
CMediaType proposedMediaType(int position);

}  // namespace trinocle
