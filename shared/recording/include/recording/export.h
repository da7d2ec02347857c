// Results of a replay (or a live run) for analysis tools: tidy CSV, TRC (tab-separated marker text)
// and C3D (the binary motion-capture format, float form, Intel byte order). Positions are written at
// full precision (9 significant digits, enough to give back every float).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quensa/trinoclequality.h"
#include "tarsel/tracker3d.h"

namespace recording {

// One object in one frame set.
struct ResultRow {
    double time = 0;  // seconds from the recording's start (the set's reference frame time)
    std::int32_t object = 0;
    float x = 0, y = 0, z = 0;  // scene units
    bool valid = true;
    std::uint32_t camerasUsed = 0;  // bit i: camera i saw the object; 0: not known
    double residual = -1;           // pixels; negative: not known
};

// The rows of one frame set from what the 3D tracker called back: each located object's place, and
// from the set's quality (null when the tracker offers none) which cameras saw it and its ray
// residual. Objects no two cameras placed are not rows: the results never show them as positions.
std::vector<ResultRow> resultRows(double time, const std::vector<TrackedObject3d>& objects,
                                  const TrinocleSetQuality* quality);

// One frame set: its time and the objects located in it.
struct ResultFrame {
    double time = 0;
    std::vector<ResultRow> objects;
};

// The CSV header line (with its line end).
std::string csvHeader();
// One CSV row: time (s from start), wall time (s since 1970), object, x, y, z, valid, cameras used (as
// "0;2;3"), residual (empty when unknown).
std::string csvRow(const ResultRow& row, double startedUnixSeconds);

// Whole files; false with *error naming the file when it cannot be written (written whole through a
// temporary, so a failure leaves no half file).
bool writeCsv(const std::string& path, const std::vector<ResultFrame>& frames, double startedUnixSeconds,
              std::string* error);
// TRC and C3D need a frame rate and one marker per object id (named "object<id>"); frames are written
// in order, an object missing from a frame as a missing marker. rate: frames per second.
bool writeTrc(const std::string& path, const std::vector<ResultFrame>& frames, double rate,
              const std::string& units, std::string* error);
bool writeC3d(const std::string& path, const std::vector<ResultFrame>& frames, double rate,
              const std::string& units, std::string* error);

// Reads a CSV written by writeCsv or Trinoview's --csv back into frames (rows of one time form one
// frame) and the wall time of time 0. False with "FILE: line N: ..." in *error for anything else.
bool readCsv(const std::string& path, std::vector<ResultFrame>& frames, double* startedUnixSeconds,
             std::string* error);

// The object ids that occur in frames, sorted (the marker order of TRC and C3D).
std::vector<std::int32_t> markerIds(const std::vector<ResultFrame>& frames);

}  // namespace recording
