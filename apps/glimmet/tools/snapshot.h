// Screen grabs of an X display as RGB, saved as PNG: for the window test and the headless demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glimmet {

struct ScreenGrab {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes, top row first
};

// Grabs the root window of the display named (null: $DISPLAY). False when it cannot be opened.
bool grabScreen(const char* displayName, ScreenGrab* grab);
// Writes grab to path as a PNG file (tarsel::writePng); false when it cannot be written whole.
bool savePng(const ScreenGrab& grab, const std::string& path);

}  // namespace glimmet
