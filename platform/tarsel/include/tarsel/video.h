// Tarsel video input/output: camera and file capture, the AVI writer.
//
// Captured frames are 8-bit B,G,R images with origin top-left, owned by the capture and valid until
// the next tsQueryFrame or tsReleaseCapture on it. Every call takes a null handle as a no-op (and
// returns null, 0 or false). Files that do not exist or do not decode give a null capture and one
// line on standard error; nothing crashes on bad input. A capture or writer is used by one thread at a
// time. Built on the readers of tarsel/video_reader.h.
#pragma once

#include "tarsel/core.h"

struct TsCapture;
struct TsVideoWriter;

// ---- Capture ------------------------------------------------------------------------------------
constexpr int TS_CAP_ANY = -1;

// Opens a camera at its default size (640 x 480 when offered) with 4 memory-mapped buffers.
// index -1: the first camera that opens; n >= 0: the n-th capture device, counting the V4L2
// devices first and then the simulated cameras of the scene named by $QUENSA_SIM_SCENE.
// Null when there is no such camera or it does not start.
TsCapture* tsCaptureFromCAM(int index);
// Opens a video file of any container and codec FFmpeg reads. Null when it does not open or its first
// frame does not decode.
TsCapture* tsCaptureFromAVI(const char* path);

// The next frame, or null at the end of a file (or when a camera gives none in time).
PxlImage* tsQueryFrame(TsCapture* capture);

// Capture properties (doubles).
constexpr int TS_CAP_PROP_POS_FRAMES = 1;     // index of the frame the next query returns (read, set)
constexpr int TS_CAP_PROP_POS_AVI_RATIO = 2;  // relative position 0..1 of that frame (read, set)
constexpr int TS_CAP_PROP_FRAME_WIDTH = 3;    // read only
constexpr int TS_CAP_PROP_FRAME_HEIGHT = 4;   // read only
constexpr int TS_CAP_PROP_FPS = 5;            // read only; 0 when unknown
constexpr int TS_CAP_PROP_FRAME_COUNT = 7;    // read only; files only

// Value of a property; 0 for an unknown property or a null capture.
double tsGetCaptureProperty(TsCapture* capture, int property);
// Sets a property; files seek accurately to the frame asked for (values are clamped to the file).
// Returns 1 on success, 0 when the property cannot be set on this capture.
int tsSetCaptureProperty(TsCapture* capture, int property, double value);
// Releases the capture and nulls *capture; null and *capture == null are allowed.
void tsReleaseCapture(TsCapture** capture);

// ---- Writer ---------------------------------------------------------------------------------------
constexpr int TS_FOURCC(char a, char b, char c, char d) {
    return static_cast<int>(static_cast<unsigned>(static_cast<unsigned char>(a)) |
                            (static_cast<unsigned>(static_cast<unsigned char>(b)) << 8) |
                            (static_cast<unsigned>(static_cast<unsigned char>(c)) << 16) |
                            (static_cast<unsigned>(static_cast<unsigned char>(d)) << 24));
}
constexpr int TS_FOURCC_DEFAULT = -1;  // Motion-JPEG

// Creates an AVI file. fourcc -1: Motion-JPEG; 0: uncompressed B,G,R; another four-character code:
// that codec, when an encoder for it is present. Null when the file cannot be made or no encoder fits.
TsVideoWriter* tsCreateAVIWriter(const char* path, int fourcc, double fps, TsSize frameSize);
// Appends an 8-bit image of 1, 3 (B,G,R) or 4 channels, either origin (its region of interest when set;
// scaled when its size differs from the file's). Returns 1 on success, 0 on failure.
int tsWriteToAVI(TsVideoWriter* writer, const PxlImage* image);
// Finishes the file (index and headers), frees the writer and nulls *writer; null allowed.
void tsReleaseAVIWriter(TsVideoWriter** writer);
// As tsReleaseAVIWriter, and returns 1 when the file was finished completely, 0 when it was not (or
// *writer was null).
int tsCloseAVIWriter(TsVideoWriter** writer);
