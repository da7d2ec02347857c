/*
 * Turns an agreed video media type into an image header without pixels, and builds the types to
 * propose during negotiation. The two directions share no state. Every proposed type is one the
 * header conversion accepts; YVU9 is accepted too but not proposed.
 */
#include "media_types.h"

#include <cstdlib>
#include <cstring>

namespace trinocle {

HRESULT headerFromMediaType(const AM_MEDIA_TYPE& mt, PxlImage& header) {
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_FAIL;
    VIDEOINFOHEADER vih;
    // Copied out because pbFormat is a bare byte pointer with no promised alignment for the
    // struct.
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    const BITMAPINFOHEADER& bmi = vih.bmiHeader;
    const int width = bmi.biWidth;
    // A negative biHeight marks a top-down RGB image; the sign is used again below to choose the
    // origin.
    const int height = std::abs(bmi.biHeight);
    if (width <= 0 || height <= 0) return E_FAIL;

    int channels, origin;
    if (mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32) {
        // The subtype fixes the pixel layout; a bit count that disagrees with it describes no real frame.
        const int bits = mt.subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
        if (bmi.biBitCount != bits) return E_FAIL;
        channels = bits / 8;
        origin = bmi.biHeight > 0 ? TS_ORIGIN_BL : TS_ORIGIN_TL;
    } else if (mt.subtype == MEDIASUBTYPE_YV12 || mt.subtype == MEDIASUBTYPE_YVU9 ||
               mt.subtype == MEDIASUBTYPE_IYUV) {
        // For the planar formats the header describes only the full-size first plane, as 8-bit
        // grey.
        channels = 1;
        origin = TS_ORIGIN_TL;
    } else {
        return E_FAIL;
    }
    PxlImage built{};
    if (!tsInitImageHeader(&built, tsSize(width, height), TS_DEPTH_8U, channels, origin, TS_DEFAULT_ALIGN))
        return E_FAIL;
    // The header is a template: Engine::setFormat requires null imageData. The caller's header is
    // assigned only after every check has passed, so failure leaves it untouched.
    built.imageData = nullptr;
    header = built;
    return S_OK;
}

CMediaType proposedMediaType(int position) {
    struct Row {
        const GUID* subtype;
        DWORD compression;
        WORD bitCount;
    };
    // Positions 2 and 6 propose planar YV12, the one first-plane format the header table knows beside
    // IYUV, so that no two positions repeat a type.
    static const Row rows[4] = {
        {&MEDIASUBTYPE_IYUV, MAKEFOURCC('I', 'Y', 'U', 'V'), 12},
        {&MEDIASUBTYPE_RGB24, BI_RGB, 24},
        {&MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12},
        {&MEDIASUBTYPE_RGB32, BI_RGB, 32},
    };
    // Position must not be negative. 0 to 3 give the rows at 640x480, 4 to 7 the same rows at
    // 320x240; 5 is RGB24 at 320x240.
    const Row& row = rows[position % 4];
    const LONG width = position < 4 ? 640 : 320;
    const LONG height = position < 4 ? 480 : 240;
    // Multiplying before dividing keeps 12-bit formats exact: 640 * 480 * 12 / 8 = 460800 bytes.
    const DWORD imageSize = DWORD(width) * height * row.bitCount / 8;

    VIDEOINFOHEADER vih{};
    vih.dwBitRate = DWORD(width) * height * row.bitCount * 30;
    // In 100 ns units, about 30 frames per second, matching the factor 30 in the bit rate.
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = row.bitCount;
    vih.bmiHeader.biCompression = row.compression;
    vih.bmiHeader.biSizeImage = imageSize;

    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(row.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    mt.SetSampleSize(imageSize);
    // SetFormat copies the block, so the local vih may go out of scope.
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    return mt;
}

}  // namespace trinocle
