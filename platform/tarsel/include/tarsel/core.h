// Tarsel core: image headers, image operations, drawing, memory storage and sequences, timing.
//
// Errors: every function checks its arguments. On a bad argument (a null image, mismatched sizes, an
// unsupported depth or channel count, a colour or value out of range) it writes nothing, sets the
// calling thread's error status (tsGetErrStatus) and prints one line "tarsel: <function>: <fault>" on
// standard error; functions that return a pointer return null. Successful calls leave the status as
// it was, so a caller resets it (tsSetErrStatus(TS_OK)) before a batch of calls and reads it after.
//
// Coordinates: the core's rectangles and points (regions of interest, drawing) and the CamShift
// tracker's window are in the image's own row order: x counts pixels along a row, y counts rows from
// the first row of the buffer. For an image with origin bottom-left that first row is the bottom of
// the picture (the coordinate origin is the bottom-left corner), so a figure drawn at (x, y) shows x
// from the left and y from the bottom once the picture is displayed upright, and lands on whatever
// sits at (x, y) in the buffer, e.g. a tracked object. Results that other modules document as
// picture coordinates (y from the top, whatever the origin: detection, checkerboard corners) map to
// these as y' = height - 1 - y on a bottom-left image. Operations copy buffers row for row and never
// reconcile two origins; tsFlip(mode 0) turns one row order into the other.
//
// Threads: functions on distinct images may run on any threads at once; one image, storage or
// sequence is used by one thread at a time.
#pragma once

#include <cstddef>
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
constexpr int TS_ERR_NULL = -1;    // a required pointer was null
constexpr int TS_ERR_ARG = -2;     // a value out of its range
constexpr int TS_ERR_SIZE = -3;    // image sizes or channel counts do not match
constexpr int TS_ERR_FORMAT = -4;  // unsupported depth, channel count or origin
constexpr int TS_ERR_MEMORY = -5;  // allocation failed
constexpr int TS_ERR_INTERNAL = -6;

// Status of the last failing call on this thread (TS_OK if none since the last reset with
// tsSetErrStatus).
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
    int nSize;           // sizeof(PxlImage)
    int nChannels;       // 1, 3 or 4
    int depth;           // TS_DEPTH_8U (other depths are reserved)
    char colorModel[5];  // "GRAY", "RGB", "RGBA"
    char channelSeq[5];  // "G", "BGR", "BGRA"
    int origin;          // TS_ORIGIN_TL or TS_ORIGIN_BL
    int align;           // row alignment in bytes (a power of two up to 64; 4 by default)
    int width;
    int height;
    bool hasRoi;    // a region of interest is set
    TsRect roi;     // region of interest, inside the image when hasRoi
    int imageSize;  // widthStep * height
    unsigned char* imageData;
    int widthStep;                   // bytes per row
    unsigned char* imageDataOrigin;  // owned allocation, or null when the header lies over a caller's buffer
};

// Allocates a header and pixels (rows aligned to 4 bytes, buffer aligned to 32, origin top-left,
// contents zero). depth must be 8 and channels 1, 3 or 4. Null on failure.
PxlImage* tsCreateImage(TsSize size, int depth, int channels);
// Allocates a header only; attach pixels with tsSetData.
PxlImage* tsCreateImageHeader(TsSize size, int depth, int channels);
// Frees header and owned pixels, and nulls *image. Null and *image == null are allowed.
void tsReleaseImage(PxlImage** image);
// Frees a header made by tsCreateImageHeader without touching the pixels it points to.
void tsReleaseImageHeader(PxlImage** image);
PxlImage* tsCloneImage(const PxlImage* image);
// Fills a caller's header (no allocation, no pixels; imageData null). align is a power of two up to
// 64. Returns header, or null on a bad argument (the header is then left as it was).
PxlImage* tsInitImageHeader(PxlImage* header, TsSize size, int depth, int channels, int origin = TS_ORIGIN_TL,
                            int align = TS_DEFAULT_ALIGN);
// Lays the header over a caller's buffer without copying; step is the row step in bytes and must
// hold a row. The buffer stays the caller's (tsReleaseImage does not free it). Null data detaches.
void tsSetData(PxlImage* image, void* data, int step);
// Pointer to the first pixel of the region of interest (or the image), its row step and size.
void tsGetRawData(const PxlImage* image, unsigned char** data, int* step = nullptr,
                  TsSize* roiSize = nullptr);

// The region of interest's size when one is set, else the image size.
TsSize tsGetSize(const PxlImage* image);
// The rectangle is clipped to the image; an empty intersection is an error.
void tsSetImageROI(PxlImage* image, TsRect rect);
void tsResetImageROI(PxlImage* image);
TsRect tsGetImageROI(const PxlImage* image);

// Copies src to dst row for row (regions of interest honoured; sizes and channels must match; the
// origins are not looked at). With a mask (1 channel, same size), copies only pixels whose mask is
// non-zero. src and dst must not overlap unless they are the same pixels.
void tsCopy(const PxlImage* src, PxlImage* dst, const PxlImage* mask = nullptr);
// Sets every channel of every pixel (in the region of interest) to value.
void tsSet(PxlImage* image, unsigned char value);

// mode 0: upside down; 1: left-right; -1: both. dst null or equal to src flips in place. Regions of
// interest are honoured; sizes and channels must match; the origin fields are not changed.
void tsFlip(const PxlImage* src, PxlImage* dst = nullptr, int mode = 0);

constexpr int TS_BGR2RGB = 4;  // swaps the first and third channel (also RGB2BGR)
constexpr int TS_RGB2BGR = 4;
constexpr int TS_BGR2GRAY = 6;  // 3 or 4 channels to 1: 0.299 R + 0.587 G + 0.114 B, rounded
constexpr int TS_RGB2GRAY = 7;
constexpr int TS_GRAY2BGR = 8;
// Colour conversion; src == dst allowed when the channel counts agree (code 4). Regions of interest
// are honoured. Grey is (299 R + 587 G + 114 B + 500) / 1000; from grey, a 4th channel becomes 255.
void tsCvtColor(const PxlImage* src, PxlImage* dst, int code);

constexpr int TS_GAUSSIAN_5x5 = 7;
// Smooths with the 5x5 Gaussian (1 4 6 4 1)/16 in each direction, borders reflected without repeating
// the edge pixel, and keeps every second pixel: dst(x, y) = round(sum k[i] k[j] src(2x+i-2, 2y+j-2) /
// 256), dst is (src.width / 2, src.height / 2) (regions of interest; src at least 2x2).
void tsPyrDown(const PxlImage* src, PxlImage* dst, int filter = TS_GAUSSIAN_5x5);

// ---- Drawing ---------------------------------------------------------------------------------------
// Colours are 0xRRGGBB in a double (0 to 16777215): BB goes to channel 0, GG to 1, RR to 2, a 4th
// channel is left as it is; a 1-channel image gets the grey value of the colour. Coordinates are in
// the image's own row order (see the top of this file), so on a bottom-left image y counts up from
// the bottom of the picture. Figures may lie partly or wholly outside the image: they are clipped to
// the image (never to the region of interest) and nothing outside the buffer is written.
inline double tsRGB(int r, int g, int b) { return static_cast<double>((r << 16) | (g << 8) | b); }
// Outline of width thickness (1 to 1000) centred on the edges from pt1 to pt2 (both included; an even
// thickness puts the extra pixel inside); thickness < 0 fills the rectangle.
void tsRectangle(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness = 1);
// Thickness 1 to 1000. Thickness 1 draws the end points and the pixels between them, 8- or
// 4-connected; thicker lines are filled strokes with round ends: every pixel within thickness / 2 of
// the segment.
void tsLine(PxlImage* image, TsPoint pt1, TsPoint pt2, double color, int thickness = 1, int connectivity = 8);

// ---- Memory storage and sequences ----------------------------------------------------------------------
struct TsMemStorage;
struct TsSeq {
    int total;     // element count
    int elemSize;  // bytes per element
    TsMemStorage* storage;
    void* impl;  // the library's own bookkeeping
};
// A storage is an arena: sequences and blocks taken from it live until it is cleared or released.
// One thread at a time. blockSize 0 picks the default (64 KiB).
TsMemStorage* tsCreateMemStorage(int blockSize = 0);
// Frees every sequence and block made in the storage (their pointers become invalid); the storage
// itself stays usable and keeps its memory for reuse.
void tsClearMemStorage(TsMemStorage* storage);
// Frees the storage and nulls *storage; null allowed.
void tsReleaseMemStorage(TsMemStorage** storage);
// Scratch memory (16-byte aligned) that lives until the storage is cleared; null on failure.
void* tsMemStorageAlloc(TsMemStorage* storage, std::size_t bytes);
// An empty sequence of elemSize-byte elements in the storage; null on failure.
TsSeq* tsCreateSeq(int elemSize, TsMemStorage* storage);
// Appends a copy of elem (elemSize bytes; null appends zeros); returns the stored element, which
// never moves. Null on failure.
void* tsSeqPush(TsSeq* seq, const void* elem);
// Element at index (negative counts from the end); null when out of range.
void* tsGetSeqElem(const TsSeq* seq, int index);

// ---- Timing -----------------------------------------------------------------------------------------------
// Monotonic tick count (nanoseconds of the monotonic clock).
std::int64_t tsGetTickCount();
// Ticks per microsecond.
double tsGetTickFrequency();
