// Camera intrinsics files (docs/formats/intrinsics.md): the one reader and the one writer of the
// grammar, for the 3D tracker, the calibration tool and the simulator. Pure functions and file I/O on
// the C library alone; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace intrinsics_file {

// Only this much of a file is read.
constexpr std::size_t kReadLimit = 500;

// One camera's lens in pixels of its full frame: focal lengths, principal point, distortion
// (k1, k2, p1, p2 of docs/camera-model.md).
struct Lens {
    double fx = 0, fy = 0, cx = 0, cy = 0;
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;
};

// Parses the text of a file (already cut to what is read): the matrix entries M[r.c] (or M[r,c]) for
// 0.0 ... 2.2 in this order, each followed somewhere by "=" and a number, then D[0] ... D[3] likewise.
// Numbers are read as float in the "C" locale's syntax. False on the first missing or out-of-order
// entry, or a number that is not a finite float; error, when given, names the entry at fault. out
// changes only on success.
bool parse(std::string_view text, Lens& out, std::string* error = nullptr);

// Reads the first kReadLimit bytes of the file and parses them. False for a null or empty path, a file
// that cannot be opened or read, or text that parse refuses; error names the file.
bool read(const char* path, Lens& out, std::string* error = nullptr);

// The text of a file: each of before as a comment line, the entries (the matrix with six decimals, the
// distortion with nine significant digits), then each of after as a comment line. Comment lines lose
// line breaks and the characters the reader could take for an entry ('[', ']', '='), and the lines
// before the entries are cut to 100 bytes each, at most two of them, so the entries stay within what
// is read.
std::string text(const Lens& lens, const std::vector<std::string>& before = {},
                 const std::vector<std::string>& after = {});

// Replaces the file whole with text(lens, before, after) through the atomic writer (a temporary file,
// synced and renamed over it; a planted link is neither followed nor replaced), mode 0644. False, with
// error naming the file and the reason, when it cannot be written; an existing file stays as it was.
bool write(const std::string& path, const Lens& lens, const std::vector<std::string>& before = {},
           const std::vector<std::string>& after = {}, std::string* error = nullptr);

}  // namespace intrinsics_file
