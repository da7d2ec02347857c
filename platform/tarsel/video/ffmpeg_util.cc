/*
 * Limits FFmpeg's logging, turns its error codes into text and keeps a swscale context matched to
 * the frames; a caller splits a J format with plainPixelFormat, then hands the plain format and
 * range flag to cachedScaler.
 */
#include "ffmpeg_util.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace tarsel::detail {

void initFfmpegLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        // AV_LOG_INFO is FFmpeg's default, so any other level counts as the caller's choice and
        // stays.
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVPixelFormat plainPixelFormat(AVPixelFormat format, bool* fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            // *fullRange keeps the caller's value here, so a range already read from the frame
            // survives.
            return format;
    }
}

SwsContext* cachedScaler(SwsContext* context, int srcW, int srcH, AVPixelFormat srcFormat, bool srcFullRange,
                         int dstW, int dstH, AVPixelFormat dstFormat, bool dstFullRange, int extraFlags) {
    // 640x480 to 640x480 gets point sampling, 640x480 to 320x240 bilinear.
    const int flags = ((srcW == dstW && srcH == dstH) ? SWS_POINT : SWS_BILINEAR) | extraFlags;
    // On a mismatch this frees the old context, so the caller must replace its pointer with the
    // result, even when null.
    context = sws_getCachedContext(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, nullptr,
                                   nullptr, nullptr);
    if (!context) return nullptr;
    int* invTable = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(context, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int wantSrc = srcFullRange ? 1 : 0;
        const int wantDst = dstFullRange ? 1 : 0;
        // A reused context still has the ranges set earlier; matching ones skip the setup.
        if (srcRange != wantSrc || dstRange != wantDst) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(context, coefficients, wantSrc, coefficients, wantDst, brightness,
                                     contrast, saturation);
        }
    }
    return context;
}

}  // namespace tarsel::detail
