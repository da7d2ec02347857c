// PNG files of 8-bit R,G,B pictures: the one PNG writer of the tree (screenshots, rendered frames).
// Any thread may call it; it keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarsel {

// Writes a width x height picture (pixels R,G,B, three bytes each; rows top first, rowStep bytes
// apart) to path as a PNG file, replacing any file there as a whole (a temporary beside it, synced and
// renamed: com/files.h). Returns 0, or an errno: EINVAL for a null picture, a size outside 1..65535
// or a row step shorter than a row, ENOMEM when the encoder fails, else the error of the file step
// that failed; path is then left as it was.
int writePng(const std::string& path, int width, int height, const std::uint8_t* rgb, std::size_t rowStep);

}  // namespace tarsel
