// Tarsel core: image headers, image operations, drawing, memory storage and sequences, timing.
//
// Errors: every function checks its arguments. On a bad argument (a null image, mismatched sizes, an
// unsupported depth or channel count) it changes nothing, sets the calling thread's error status
// (tsGetErrStatus) and prints one line naming the function and the fault on standard error.
#pragma once

#include <cstdint>

// ---- Basic value types -------------------------------------------------------------------------
struct TsPoint {
    int x;
    int y;
};
struct TsSize {
    int width;
    int height;
};
struct TsRect {
    int x;
    int y;
    int width;
    int height;
};
inline TsPoint tsPoint(int x, int y) { return {x, y}; }
inline TsSize tsSize(int w, int h) { return {w, h}; }
inline TsRect tsRect(int x, int y, int w, int h) { return {x, y, w, h}; }

// ---- Error status --------------------------------------------------------------------------------
constexpr int TS_OK = 0;
constexpr int TS_ERR_NULL = -1;     // a required pointer was null
constexpr int TS_ERR_ARG = -2;      // a value out of its range
constexpr int TS_ERR_SIZE = -3;     // image sizes or channel counts do not match
constexpr int TS_ERR_FORMAT = -4;   // unsupported depth, channel count or origin
constexpr int TS_ERR_MEMORY = -5;   // allocation failed
constexpr int TS_ERR_INTERNAL = -6;

// Status of the last failing call on this thread (TS_OK if none since the last reset).
int tsGetErrStatus();
void tsSetErrStatus(int status);
const char* tsErrorStr(int status);

// ---- Images ------------------------------------------------------------------------------------------
constexpr int TS_DEPTH_8U = 8;
constexpr int TS_ORIGIN_TL = 0;  // first row of the buffer is the top of the picture
constexpr int TS_ORIGIN_BL = 1;  // first row of the buffer is the bottom of the picture
constexpr int TS_DEFAULT_ALIGN = 4;

// Image header. Pixels are interleaved channels of `depth` bits; rows are `widthStep` bytes apart.
struct PxlImage {
    int nSize;              // sizeof(PxlImage)
    int nChannels;          // 1, 3 or 4
    int depth;              // TS_DEPTH_8U (other depths are reserved)
    char colorModel[5];     // "GRAY", "RGB", "RGBA"
    char channelSeq[5];     // "G", "BGR", "BGRA"
    int origin;             // TS_ORIGIN_TL or TS_ORIGIN_BL
    int align;              // row alignment in bytes (4 or 8)
    int width;
    int height;
    bool hasRoi;            // a region of interest is set
    TsRect roi;             // region of interest, inside the image when hasRoi
    int imageSize;          // widthStep * height
    unsigned char* imageData;
    int widthStep;          // bytes per row
    unsigned char* imageDataOrigin;  // owned allocation, or null when the header lies over a caller's buffer
};

// Allocates a header and pixels (rows aligned to 4 bytes, origin top-left, contents zero).
// Null on failure.
PxlImage* tsCreateImage(TsSize size, int depth, int channels);
// Allocates a header only; attach pixels with tsSetData.
PxlImage* tsCreateImageHeader(TsSize size, int depth, int channels);
// Frees header and owned pixels, and nulls *image. Null and *image == null are allowed.
void tsReleaseImage(PxlImage** image);
// Frees a header made by tsCreateImageHeader without touching the pixels it points to.
void tsReleaseImageHeader(PxlImage** image);
PxlImage* tsCloneImage(const PxlImage* image);
// Fills a caller's header (no allocation). Returns header, or null on a bad argument.
PxlImage* tsInitImageHeader(PxlImage* header, TsSize size, int depth, int channels,
                            int origin = TS_ORIGIN_TL, int align = TS_DEFAULT_ALIGN);
// Lays the header over a caller's buffer without copying; step is the row step in bytes.
void tsSetData(PxlImage* image, void* data, int step);
// Pointer to the first pixel of the region of interest (or the image), its row step and size.
void tsGetRawData(const PxlImage* image, unsigned char** data, int* step = nullptr, TsSize* roiSize = nullptr);

// The region of interest's size when one is set, else the image size.
TsSize tsGetSize(const PxlImage* image);
// The rectangle is clipped to the image; an empty intersection is an error.
void tsSetImageROI(PxlImage* image, TsRect rect);
void tsResetImageROI(PxlImage* image);
TsRect tsGetImageROI(const PxlImage* image);

// Copies src to dst (regions of interest honoured; sizes and channels must match). With a mask
// (1 channel, same size), copies only pixels whose mask is non-zero.
void tsCopy(const PxlImage* src, PxlImage* dst, const PxlImage* mask = nullptr);
// Sets every channel of every pixel (in the region of interest) to value.
void tsSet(PxlImage* image, unsigned char value);

// mode 0: upside down; 1: left-right; -1: both. dst null or equal to src flips in place.
void tsFlip(const PxlImage* src, PxlImage* dst = nullptr, int mode = 0);

constexpr int TS_BGR2RGB = 4;   // swaps the first and third channel (also RGB2BGR)
constexpr int TS_RGB2BGR = 4;
constexpr int TS_BGR2GRAY = 6;  // 3 or 4 channels to 1: 0.299 R + 0.587 G + 0.114 B, rounded
constexpr int TS_RGB2GRAY = 7;
constexpr int TS_GRAY2BGR = 8;
// Colour conversion; src == dst allowed when the channel counts agree.
void tsCvtColor(const PxlImage* src, PxlImage* dst, int code);

constexpr int TS_GAUSSIAN_5x5 = 7;
// Smooths with the 5x5 Gaussian (1 4 6 4 1)/16 in each direction, borders reflected without repeating
// the edge pixel, and keeps every second pixel: dst is (src.width / 2, src.height / 2).
void tsPyrDown(const PxlImage* src, PxlImage* dst, int filter = TS_GAUSSIAN_5x5);

// ---- Drawing ---------------------------------------------------------------------------------------
// Colours are 0xRRGGBB in a double: BB goes to channel 0, GG to 1, RR to 2; a 1-channel image gets the
// grey value of the colour. Coordinates are picture coordinates (x right, y down from the top of the
// picture), whatever the origin. Figures are clipped to the image (never to the region of interest).
inline double tsRGB(int r, int g, int b) { return static_cast<double>((r << 16) | (g << 8) | b); }
// Outline of width thickness (>= 1); thickness < 0 fills the rectangle.
void tsRectangle(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness = 1);
// connectivity 8 or 4 for thickness 1; thicker lines are drawn as filled strokes with round ends.
void tsLine(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness = 1, int connectivity = 8);

// ---- Memory storage and sequences ----------------------------------------------------------------------
struct TsMemStorage;
struct TsSeq {
    int total;      // element count
    int elemSize;   // bytes per element
    TsMemStorage* storage;
    void* impl;     // the library's own bookkeeping
};
// blockSize 0 picks the default.
TsMemStorage* tsCreateMemStorage(int blockSize = 0);
// Frees every sequence made in the storage; the storage itself stays usable.
void tsClearMemStorage(TsMemStorage* storage);
void tsReleaseMemStorage(TsMemStorage** storage);
TsSeq* tsCreateSeq(int elemSize, TsMemStorage* storage);
// Appends a copy of elem (elemSize bytes); returns the stored element.
void* tsSeqPush(TsSeq* seq, const void* elem);
// Element at index (negative counts from the end); null when out of range.
void* tsGetSeqElem(const TsSeq* seq, int index);

// ---- Timing -----------------------------------------------------------------------------------------------
// Monotonic tick count.
std::int64_t tsGetTickCount();
// Ticks per microsecond.
double tsGetTickFrequency();
