// Packed 4:2:2 (YUYV, UYVY) lines to B,G,R lines, with SSSE3 where the CPU has it: swscale has no
// vector code for this step, and this kernel, reading and writing exactly a line, runs at memory speed.
#pragma once

#include <cstdint>

namespace tarsel::detail {

// Converts `width` pixels (even) of one packed 4:2:2 line to B,G,R; `uyvy` for U Y V Y order, else
// Y U Y V. fullRange: samples span 0..255 (else 16..235 luma, 16..240 chroma, BT.601 either way).
// Reads width * 2 bytes from src and writes width * 3 bytes to dst, nothing more.
void yuv422LineToBgr(const std::uint8_t* src, std::uint8_t* dst, int width, bool uyvy, bool fullRange);

}  // namespace tarsel::detail
