// The Bouncing Ball picture: a disc that moves at a constant speed and bounces off the frame's edges,
// as a pure function of time and settings, drawn into B,G,R rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quensa/camshift.h"

namespace bouncingball {

// The image sizes the source offers, smallest first.
struct Size {
    int width, height;
};
inline constexpr Size kSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}};
inline constexpr std::int64_t kFramePeriod100ns = 333333;  // 30 frames a second

inline constexpr BouncingBallSettings kDefaultSettings{0xE02020, 0x505050, 20, 120, 320, 240};

bool isOfferedSize(int width, int height);
// Checks ranges and the size; false for a setting the source refuses.
bool validSettings(const BouncingBallSettings& s);
// The radius as drawn: at most a third of the smaller side.
int drawnRadius(const BouncingBallSettings& s);
// Centre at stream time t, picture pixels (x right, y down from the top-left corner).
void ballPosition(const BouncingBallSettings& s, std::int64_t time100ns, float* x, float* y);
// Draws the frame at time t into rows of B,G,R pixels, step bytes apart; the first row is the top of
// the picture when topDown, else its bottom.
void drawFrame(const BouncingBallSettings& s, std::int64_t time100ns, std::uint8_t* rows, std::ptrdiff_t step,
               bool topDown);

}  // namespace bouncingball
