// Test support for window tests: display check, screenshots into RGB buffers, PNG files.
// Link quensa_ui_testing. Works with any FLTK window; HWND helpers need quensa_ui.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/window.h"

class Fl_Window;

namespace ui::testing {

// True when $DISPLAY names a server that answers; otherwise why (if given) says what is missing.
bool haveDisplay(std::string* why = nullptr);

// GoogleTest: skip the current test with a clear message when there is no display.
#define QUENSA_REQUIRE_DISPLAY()                                                  \
    do {                                                                          \
        std::string quensaWhy_;                                                   \
        if (!::ui::testing::haveDisplay(&quensaWhy_)) GTEST_SKIP() << quensaWhy_; \
    } while (0)

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // R, G, B per pixel, rows top-down, no padding
    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    std::uint32_t pixel(int x, int y) const {  // 0xRRGGBB
        const std::uint8_t* p = at(x, y);
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
};

// Shows nothing itself: waits (bounded, driving FLTK's loop) until the window is mapped and its
// drawing reached the server. False when it did not become viewable within timeoutSeconds.
bool settle(Fl_Window* window, double timeoutSeconds = 3.0);
// The window's client area as the server shows it (its sub-windows included).
bool grabWindow(Fl_Window* window, Image& out);
bool grabXWindow(unsigned long xid, Image& out);
bool grabRoot(Image& out);
// The window of a handle of the window system (top-level FLTK window of that handle).
bool grabHwnd(HWND hwnd, Image& out);
Fl_Window* fltkWindowOf(HWND hwnd);

bool savePng(const Image& image, const std::string& path);
// Where tests write their screenshots: $QUENSA_SHOT_DIR, else the build tree's ui-shots folder
// (created); name is a file name such as "dialog130.png".
std::string shotPath(const std::string& name);

// Synthetic input delivered through FLTK's own dispatch (as a person's mouse and keys would be),
// in window coordinates. Buttons: 1 left, 3 right. mouseDown/mouseUp keep Fl::event_state's
// button bits right so drags work.
void mouseDown(Fl_Window* window, int x, int y, int button = 1, int keyState = 0);
void mouseDrag(Fl_Window* window, int x, int y, int button = 1, int keyState = 0);
void mouseUp(Fl_Window* window, int x, int y, int button = 1, int keyState = 0);
void clickAt(Fl_Window* window, int x, int y, int keyState = 0);
// A key press with its text ("" for keys without text); keyState e.g. FL_CTRL, FL_SHIFT.
void keyPress(Fl_Window* window, int key, const std::string& text = "", int keyState = 0);
// Types each character of text as a key press to the focused widget.
void typeKeys(Fl_Window* window, const std::string& text);
// A sub-rectangle (clamped to the image).
Image crop(const Image& image, int x, int y, int w, int h);

}  // namespace ui::testing
