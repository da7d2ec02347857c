// Small helpers shared by the FFmpeg reader and writer.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace tarsel::detail {

// Quietens FFmpeg's own logging to errors once per process, unless the caller changed the level first.
void initFfmpegLogging();

// FFmpeg's error code as text.
std::string avErrorText(int code);

// The full-range "J" formats are deprecated aliases; swscale wants the plain format plus a range flag.
// Returns the plain format and sets *fullRange when the alias implied full range.
AVPixelFormat plainPixelFormat(AVPixelFormat format, bool* fullRange);

// A cached scaler between the two formats and sizes, with the YUV side's range applied.
// srcFullRange / dstFullRange describe the YUV side (RGB is always full range). extraFlags are added
// to swscale's flags: SWS_ACCURATE_RND is needed towards YUV, whose fast path ignores the range.
SwsContext* cachedScaler(SwsContext* context, int srcW, int srcH, AVPixelFormat srcFormat, bool srcFullRange,
                         int dstW, int dstH, AVPixelFormat dstFormat, bool dstFullRange, int extraFlags = 0);

}  // namespace tarsel::detail
